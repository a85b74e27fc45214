// The C++ side of the Python package marc_import: imports a deck through the
// plugin and hands its records to NumPy. The package's __init__.py makes the
// meshio mesh and registers the format.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ecancellablecall.h"
#include "emeshbinding.h"
#include "eoutputbinding.h"
#include "eownedarray.h"
#include "eprojectarrays.h"
#include "epythonerror.h"

#include <ecancelpoll.h>
#include <edeckfile.h>
#include <edeckimport.h>
#include <edeckname.h>
#include <epluginlocation.h>
#include <eproject.h>
#include <evtkgrid.h>

#include <optional>

namespace py = pybind11;

namespace {

// One import session into a project of its own, kept for the arrays made from
// it, and what the host says of it afterwards. The session goes after the
// project: the importer, then the plugin, outlive it.
struct DeckImport {
    std::optional<EDeckImport> session;
    EProject project;
    // marc-import's account of the import and its hint on why nothing was stored.
    QStringList account;
};

// The kind of marc_import._errors.failure for the session's outcome.
const char *failureKind(const EDeckImport::Outcome &outcome)
{
    switch (outcome.kind) {
    case EDeckImport::Kind::Plugin: return "plugin";
    case EDeckImport::Kind::Open: return "open";
    case EDeckImport::Kind::Content: return "content";
    case EDeckImport::Kind::Cancelled: return "cancelled";
    case EDeckImport::Kind::Format: return "format";
    case EDeckImport::Kind::Memory: return "memory";
    // A rewrite that cannot be written: the OSError of the system's reason, where it gave one.
    case EDeckImport::Kind::Place: return outcome.errorNumber > 0 ? "write" : "import";
    default: return "import";
    }
}

// Imports the deck on a thread of its own while the caller's thread, without
// the GIL, looks for Ctrl-C every few milliseconds: Python runs its SIGINT
// handler only on the main thread, between bytecodes, so a KeyboardInterrupt
// is seen here and turned into the session's cancel flag. Where no thread can
// be started, the import runs on the caller's thread, without the look.
void importDeck(DeckImport &deckImport, const EDeckName &deck, const py::object &filename,
                const std::optional<std::string> &plugin, bool preProcessor, bool strict)
{
    EDeckImport::Options options;
    options.pluginPath = plugin ? QString::fromStdString(*plugin) : EPluginLocation::defaultImportPlugin();
    // A pre-processor's deck of any name is read through the rewrite's edits.
    options.preProcessor = preProcessor;
    // strict=True accounts as --strict does: every record read, for those of more nodes than their type takes.
    options.everyRecord = strict;
    // The route in Python's words: "hint: to import it, pass pre_processor=True".
    options.routeWords = [](const QString &) { return QStringLiteral("pass pre_processor=True"); };
    options.wholeMeshWords = QStringLiteral("the whole mesh, with the types passed over, is read by read_mesh()");
    // A library reports nothing on its own: no status texts or counts.
    EDeckImport &session = deckImport.session.emplace(&deckImport.project, options);
    EDeckImport::Outcome outcome;
    runCancellably(
        [&] {
            outcome = session.run(deck);
            return outcome.kind == EDeckImport::Kind::Imported;
        },
        session.cancelFlag(), [&] { return outcome.text; });
    // After the error, what marc-import prints after it: the block's note, the hint (for a refused .dat too).
    QStringList notes;
    for (const QString &note : outcome.notes + outcome.hints)
        notes << deck.shown(note);
    if (outcome.kind != EDeckImport::Kind::Imported)
        raisePythonError(failureKind(outcome), deck.shown(outcome.text),
                         outcome.kind != EDeckImport::Kind::Plugin ? filename
                         : plugin                                  ? py::object(py::str(*plugin))
                                                                   : py::object(py::none()),
                         outcome.row, outcome.column, outcome.errorNumber, notes);
    for (const QString &line : outcome.account + outcome.hints)
        deckImport.account << deck.shown(line);
}

py::list accountLines(const DeckImport &deckImport)
{
    py::list lines;
    for (const QString &line : deckImport.account)
        lines.append(pythonText(line));
    return lines;
}

py::tuple readArrays(const py::bytes &name, const py::object &filename, const std::optional<std::string> &plugin,
                     bool preProcessor, bool strict)
{
    const EDeckName deck(QByteArray::fromStdString(std::string(name)));
    DeckImport deckImport;
    importDeck(deckImport, deck, filename, plugin, preProcessor, strict);
    const EProjectArrays arrays(deckImport.project);
    const auto n = py::ssize_t(arrays.nodeCount());
    const auto m = py::ssize_t(arrays.brickCount());

    EProjectArrays::Nodes nodes;
    EProjectArrays::Bricks bricks;
    gatherCancellably(
        [&](const std::atomic<bool> *cancelFlag) {
            nodes = arrays.nodes(cancelFlag);
            bricks = arrays.bricks(cancelFlag);
            return !cancelFlag->load(std::memory_order_relaxed);
        },
        deck, filename);
    py::dict result;
    result["node_id"] = ownedArray(std::move(nodes.ids), {n});
    result["node_flag"] = ownedArray(std::move(nodes.flags), {n});
    result["points"] = ownedArray(std::move(nodes.points), {n, 3});
    result["element_id"] = ownedArray(std::move(bricks.ids), {m});
    result["element_flag"] = ownedArray(std::move(bricks.flags), {m});
    result["type_code"] = ownedArray(std::move(bricks.typeCodes), {m});
    result["slots"] = ownedArray(std::move(bricks.nodeSlots), {m, 8});
    return py::make_tuple(result, accountLines(deckImport));
}

// (points, cells as point indices, node IDs, element IDs, account) of the
// project as the VTK exports hold it: its tetrahedra, a tetrahedron that names a
// node not in the deck left out (the account says so); without any, the nodes as
// vertex cells of element ID 0.
py::tuple readMesh(const py::bytes &name, const py::object &filename, const std::optional<std::string> &plugin,
                   bool preProcessor, bool strict)
{
    const EDeckName deck(QByteArray::fromStdString(std::string(name)));
    DeckImport deckImport;
    importDeck(deckImport, deck, filename, plugin, preProcessor, strict);
    EVtkGrid grid = buildGrid(
        [&](const std::atomic<bool> *cancelFlag) { return EVtkGrid::fromProject(deckImport.project, cancelFlag); },
        deck, filename);
    const auto n = py::ssize_t(grid.pointCount());
    py::object vtkType = py::none();
    py::object cells = py::none();
    py::object elementIds = py::none();
    if (!grid.blocks.empty()) {
        EVtkGrid::CellBlock &block = grid.blocks.front();
        const auto m = py::ssize_t(block.cellCount());
        vtkType = py::int_(block.vtkType);
        cells = ownedArray(std::move(block.nodes), {m, block.cellNodes});
        elementIds = ownedArray(std::move(block.elementIds), {m});
    }
    return py::make_tuple(ownedArray(std::move(grid.coordinates), {n, 3}), vtkType, cells,
                          ownedArray(std::move(grid.nodeIds), {n}), elementIds, accountLines(deckImport));
}

} // namespace

PYBIND11_MODULE(_core, module)
{
    module.doc() = "Imports Marc input decks through the Marc data-import plugin.";
    module.attr("version") = MARC_IMPORT_VERSION;
    // What a cancel says where Ctrl-C stopped Python's own code, not the module's.
    module.attr("cancelled_text") = ECancelPoll::cancelledText().toStdString();

    module.def("read_arrays", &readArrays, py::arg("name"), py::arg("filename"), py::kw_only(),
               py::arg("plugin") = py::none(), py::arg("pre_processor") = false, py::arg("strict") = false,
               "(the deck's records as NumPy arrays in store order, the account's lines); `name` the deck's "
               "file-system bytes, `filename` as the caller gave it, for the errors.");
    module.def("read_mesh", &readMesh, py::arg("name"), py::arg("filename"), py::kw_only(),
               py::arg("plugin") = py::none(), py::arg("pre_processor") = false, py::arg("strict") = false,
               "(points, VTK cell type, cells as point indices or None, node IDs, element IDs, the account's lines) "
               "of the deck: its tetrahedra, or without any its nodes as vertex cells.");
    module.def(
        "default_plugin", [] { return EPluginLocation::defaultImportPlugin().toStdString(); },
        "Where the plugin is loaded from when none is named.");
    addMeshBinding(module);
    addOutputBinding(module);
}
