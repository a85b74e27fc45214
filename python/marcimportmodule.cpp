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

#include <decodestring.h>
#include <ebrick8element.h>
#include <edeckedits.h>
#include <edeckfile.h>
#include <edeckrewriter.h>
#include <edialecthint.h>
#include <eimportaccount.h>
#include <eimportrun.h>
#include <epluginlocation.h>
#include <eproject.h>
#include <eoutputfile.h>
#include <escanwatch.h>
#include <evtkgrid.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

namespace py = pybind11;

namespace {

// One import into a project of its own, kept for the arrays made from it, and
// what the host says of it afterwards. The run goes after the project: the
// importer, then the plugin, outlive it.
struct DeckImport {
    EImportRun run;
    EProject project;
    // marc-import's account of the import and its hint on why nothing was stored.
    QStringList account;
    // After a format error where a block's records ran out, the note on its header.
    QString note;
    // pre_processor=True: the private copy that is imported, named in the texts as the deck.
    QString copyPath;
    QString deckShown;
    // Why the rewrite into the copy failed, and the deck's open error then.
    QString rewriteError;
    int rewriteOpenError = 0;
};

QString shownText(const DeckImport &deckImport, QString text)
{
    return deckImport.copyPath.isEmpty() ? text : text.replace(deckImport.copyPath, deckImport.deckShown);
}

const char *failureKind(const EImportRun &run)
{
    switch (run.failure()) {
    case EImportRun::Failure::CannotOpen: return "open";
    case EImportRun::Failure::Cancelled: return "cancelled";
    case EImportRun::Failure::Format: return "format";
    default:
        // The importer's stores that ran out of memory: Python's MemoryError, as for the arrays.
        return run.errorText() == run.importorText("No enough memory!") ? "memory" : "import";
    }
}

[[noreturn]] void raiseFailure(const char *kind, const QString &text, const py::object &filename, qint64 row = 0,
                               qint64 column = 0, int openError = 0, const QString &note = QString())
{
    raisePythonError(kind, text, filename, row, column, openError, note.isEmpty() ? QStringList() : QStringList{note});
}

[[noreturn]] void raiseFailure(const DeckImport &deckImport, const py::object &filename)
{
    const EImportRun &run = deckImport.run;
    if (!deckImport.rewriteError.isEmpty())
        raiseFailure(deckImport.rewriteOpenError != 0 ? "open" : "import", deckImport.rewriteError, filename, 0, 0,
                     deckImport.rewriteOpenError);
    raiseFailure(failureKind(run), shownText(deckImport, run.errorText()), filename, run.errorRow(), run.errorColumn(),
                 run.openError(), deckImport.note);
}

// The import, and after it what marc-import says of it: the account, the hint
// or the block note. On the thread that runs the import: its scans end their
// reads at a cancel.
bool importAndAccount(DeckImport &deckImport, const EDeckName &userDeck, bool preProcessor)
{
    EImportRun &run = deckImport.run;
    EScanWatch watch(&run.cancelFlag());
    const EScanWatch::Scope watching(&watch);
    // pre_processor=True: the deck read through the rewrite's edits (as
    // marc-import --pre-processor), bound to a descriptor while this runs; nothing is written.
    std::optional<EEditedDeck> editedDeck;
    std::optional<EDeckName> copyName;
    if (preProcessor) {
        EDeckRewriter rewriter(userDeck.fileName(), &run.cancelFlag());
        if (!rewriter.survey()) {
            deckImport.rewriteOpenError = rewriter.deckError();
            if (run.cancelFlag().load(std::memory_order_relaxed))
                return false;
            deckImport.rewriteError = rewriter.deckError() != 0 ? QStringLiteral("%1 (%2)").arg(
                                          run.importorText("Can not open data file: %1").arg(userDeck.displayName()),
                                          EDeckFile::reason(rewriter.deckError()))
                                                                : userDeck.shown(rewriter.errorString());
            return false;
        }
        editedDeck.emplace(decodeString(userDeck.fileName()), rewriter.edits());
        if (!editedDeck->isOpen()) {
            deckImport.rewriteOpenError = editedDeck->openError();
            deckImport.rewriteError = QStringLiteral("%1 (%2)").arg(
                run.importorText("Can not open data file: %1").arg(userDeck.displayName()),
                EDeckFile::reason(editedDeck->openError()));
            return false;
        }
        copyName.emplace(editedDeck->fileName().toLocal8Bit());
        deckImport.copyPath = editedDeck->fileName();
        deckImport.deckShown = userDeck.displayName();
    }
    const EDeckName &deck = copyName ? *copyName : userDeck;
    const auto shown = [&](const QString &text) { return shownText(deckImport, deck.shown(text)); };
    const bool imported = run.importData(deck);
    if (!imported) {
        if (run.failure() == EImportRun::Failure::Format)
            deckImport.note =
                shown(EImportAccount(&run.cancelFlag()).blockNote(deck.fileName(), run.errorRow(), run.errorColumn()));
        return false;
    }
    const EProject &project = deckImport.project;
    const qint64 nodes = project.nodeStore.count();
    const EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind);
    const qint64 elements = bricks ? bricks->count() : 0;
    EImportAccount account(&run.cancelFlag());
    account.checkProject(project);
    account.countPassedOver(deck.fileName(), run.elementRecordsReported(), elements);
    for (const QString &line : account.lines())
        deckImport.account << shownText(deckImport, line);
    if (nodes == 0 || elements == 0) {
        for (const QString &line :
             EDialectHint(deck.fileName(), QStringLiteral("marc-import")).lines(nodes == 0, elements == 0))
            deckImport.account << shown(line);
    }
    return true;
}

// Imports the deck on a thread of its own while the caller's thread, without
// the GIL, looks for Ctrl-C every few milliseconds: Python runs its SIGINT
// handler only on the main thread, between bytecodes, so a KeyboardInterrupt
// is seen here and turned into the importer's cancel flag. Where no thread can
// be started, the import runs on the caller's thread, without the look.
void importDeck(DeckImport &deckImport, const py::bytes &name, const py::object &filename,
                const std::optional<std::string> &plugin, bool preProcessor)
{
    const QString pluginPath = plugin ? QString::fromStdString(*plugin) : EPluginLocation::defaultImportPlugin();
    EImportRun &run = deckImport.run;
    const EDeckName deck(QByteArray::fromStdString(std::string(name)));
    // A library reports nothing on its own: no status texts or counts.
    if (!run.loadPlugin(pluginPath))
        raiseFailure("plugin", run.errorText(), plugin ? py::object(py::str(*plugin)) : py::object(py::none()));
    if (!run.createImportor(&deckImport.project, nullptr))
        raiseFailure(deckImport, filename);
    // As marc-import: a deck that cannot be opened gets the system's reason, whatever its name, and a
    // compressed or binary file is said to be one, before anything is read.
    const int openError =
        deck.openError() != 0 ? deck.openError() : EDeckFile::check(decodeString(deck.fileName()).constData());
    if (openError != 0)
        raiseFailure(
            "open",
            QStringLiteral("%1 (%2)").arg(run.importorText("Can not open data file: %1").arg(deck.displayName()),
                                          EDeckFile::reason(openError)),
            filename, 0, 0, openError);
    const QString contentError = EDialectHint::contentError(deck.fileName());
    if (!contentError.isEmpty())
        raiseFailure("content", deck.shown(contentError), filename);
    // A pre-processor's deck may have any name: the importer reads the rewritten copy.
    if (!preProcessor && !run.acceptsName(deck.displayName()))
        raiseFailure(deckImport, filename);

    const bool imported =
        runCancellably([&] { return importAndAccount(deckImport, deck, preProcessor); }, run.cancelFlag(),
                       [&] {
                           // A cancel in the rewrite, before the importer ran, in the importer's words too.
                           return run.errorText().isEmpty() ? run.importorText("Cancelled by user!") : run.errorText();
                       });
    if (!imported)
        raiseFailure(deckImport, filename);
}

py::list accountLines(const DeckImport &deckImport)
{
    py::list lines;
    for (const QString &line : deckImport.account)
        lines.append(line.toStdString());
    return lines;
}

// Gathers arrays without the GIL; no memory for them is MemoryError with the
// system's reason.
template <typename Work>
void gather(const Work &work, const py::object &filename)
{
    bool noMemory = false;
    {
        py::gil_scoped_release release;
        try {
            work();
        } catch (const std::bad_alloc &) {
            noMemory = true;
        }
    }
    if (noMemory)
        raisePythonError("memory", QString::fromLocal8Bit(std::strerror(ENOMEM)), filename);
}

py::tuple readArrays(const py::bytes &name, const py::object &filename, const std::optional<std::string> &plugin,
                     bool preProcessor)
{
    DeckImport deckImport;
    importDeck(deckImport, name, filename, plugin, preProcessor);
    const EProjectArrays arrays(deckImport.project);
    const auto n = py::ssize_t(arrays.nodeCount());
    const auto m = py::ssize_t(arrays.brickCount());

    EProjectArrays::Nodes nodes;
    EProjectArrays::Bricks bricks;
    gather(
        [&] {
            nodes = arrays.nodes();
            bricks = arrays.bricks();
        },
        filename);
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
                   bool preProcessor)
{
    DeckImport deckImport;
    importDeck(deckImport, name, filename, plugin, preProcessor);
    EVtkGrid grid = buildGrid(
        [&](const std::atomic<bool> *cancelFlag) { return EVtkGrid::fromProject(deckImport.project, cancelFlag); },
        filename);
    const auto n = py::ssize_t(grid.pointCount());
    py::object cells = py::none();
    py::object elementIds = py::none();
    py::str cellType("tetra");
    if (!grid.blocks.empty()) {
        EVtkGrid::CellBlock &block = grid.blocks.front();
        const auto m = py::ssize_t(block.cellCount());
        if (block.cellNodes == 1)
            cellType = py::str("vertex");
        cells = ownedArray(std::move(block.nodes), {m, block.cellNodes});
        elementIds = ownedArray(std::move(block.elementIds), {m});
    }
    return py::make_tuple(ownedArray(std::move(grid.coordinates), {n, 3}), cellType, cells,
                          ownedArray(std::move(grid.nodeIds), {n}), elementIds, accountLines(deckImport));
}

} // namespace

PYBIND11_MODULE(_core, module)
{
    module.doc() = "Imports Marc input decks through the Marc data-import plugin.";
    module.attr("version") = MARC_IMPORT_VERSION;

    module.def("read_arrays", &readArrays, py::arg("name"), py::arg("filename"), py::kw_only(),
               py::arg("plugin") = py::none(), py::arg("pre_processor") = false,
               "(the deck's records as NumPy arrays in store order, the account's lines); `name` the deck's "
               "file-system bytes, `filename` as the caller gave it, for the errors.");
    module.def("read_mesh", &readMesh, py::arg("name"), py::arg("filename"), py::kw_only(),
               py::arg("plugin") = py::none(), py::arg("pre_processor") = false,
               "(points, cell type, cells as point indices or None, node IDs, element IDs, the account's lines) "
               "of the deck: its tetrahedra, or without any its nodes as vertex cells.");
    module.def(
        "default_plugin", [] { return EPluginLocation::defaultImportPlugin().toStdString(); },
        "Where the plugin is loaded from when none is named.");
    addMeshBinding(module);
    addOutputBinding(module);
}
