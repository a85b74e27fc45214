// The C++ side of the Python package marc_import: imports a deck through the
// plugin and hands its records to NumPy. The package's __init__.py makes the
// meshio mesh and registers the format.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ecancellablecall.h"
#include "emeshbinding.h"
#include "eprojectarrays.h"

#include <edeckfile.h>
#include <edeckimport.h>
#include <edeckname.h>
#include <edialecthint.h>
#include <epluginlocation.h>
#include <eproject.h>

#include <cerrno>
#include <cstring>
#include <new>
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

const char *failureKind(EDeckImport::Kind kind)
{
    switch (kind) {
    case EDeckImport::Kind::Plugin: return "plugin";
    case EDeckImport::Kind::Open: return "open";
    case EDeckImport::Kind::Content: return "content";
    case EDeckImport::Kind::Cancelled: return "cancelled";
    case EDeckImport::Kind::Format: return "format";
    default: return "import";
    }
}

py::object positionOrNone(qint64 value)
{
    return value > 0 ? py::object(py::int_(value)) : py::object(py::none());
}

// Raises the exception that marc_import._errors makes for the failure (an
// OSError subclass, MarcImportError or KeyboardInterrupt), with marc-import's text.
[[noreturn]] void raiseFailure(const EDeckImport::Outcome &outcome, const EDeckName &deck, const py::object &filename)
{
    const int openError = outcome.kind == EDeckImport::Kind::Open ? outcome.errorNumber : 0;
    const QString note = outcome.notes.isEmpty() ? QString() : deck.shown(outcome.notes.join(QLatin1Char('\n')));
    const py::object errors = py::module_::import("marc_import._errors");
    const py::object error = errors.attr("failure")(
        failureKind(outcome.kind), deck.shown(outcome.text).toStdString(), filename, positionOrNone(outcome.row),
        positionOrNone(outcome.column), openError > 0 ? py::object(py::int_(openError)) : py::object(py::none()),
        openError != 0 ? py::object(py::str(EDeckFile::reason(openError).toStdString())) : py::object(py::none()),
        note.isEmpty() ? py::object(py::none()) : py::object(py::str(note.toStdString())));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Imports the deck on a thread of its own while the caller's thread, without
// the GIL, looks for Ctrl-C every few milliseconds: Python runs its SIGINT
// handler only on the main thread, between bytecodes, so a KeyboardInterrupt
// is seen here and turned into the session's cancel flag. Where no thread can
// be started, the import runs on the caller's thread, without the look.
void importDeck(DeckImport &deckImport, const py::bytes &name, const py::object &filename,
                const std::optional<std::string> &plugin, bool preProcessor)
{
    EDeckImport::Options options;
    options.pluginPath = plugin ? QString::fromStdString(*plugin) : EPluginLocation::defaultImportPlugin();
    // A pre-processor's deck of any name is rewritten into a private copy, which is imported.
    options.preProcessor = preProcessor;
    options.routeWords = [](const QString &deck) {
        return QStringLiteral("run: ") + EDialectHint::preProcessorCommand(QStringLiteral("marc-import"), deck);
    };
    // A library reports nothing on its own: no status texts or counts.
    EDeckImport &session = deckImport.session.emplace(&deckImport.project, options);
    const EDeckName deck(QByteArray::fromStdString(std::string(name)));
    EDeckImport::Outcome outcome;
    runCancellably(
        [&] {
            outcome = session.run(deck);
            return outcome.kind == EDeckImport::Kind::Imported;
        },
        session.cancelFlag(), [&] { return outcome.text; });
    if (outcome.kind != EDeckImport::Kind::Imported)
        raiseFailure(outcome, deck,
                     outcome.kind != EDeckImport::Kind::Plugin ? filename
                     : plugin                                  ? py::object(py::str(*plugin))
                                                               : py::object(py::none()));
    for (const QString &line : outcome.account + outcome.hints)
        deckImport.account << deck.shown(line);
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
void gather(const Work &work)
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
    if (noMemory) {
        PyErr_SetString(PyExc_MemoryError, std::strerror(ENOMEM));
        throw py::error_already_set();
    }
}

// Hands the array to NumPy without a copy: the capsule frees it with the last view.
template <typename T>
py::array_t<T> ownedArray(EArray<T> data, std::vector<py::ssize_t> shape)
{
    T *values = data.release();
    py::capsule owner(values, [](void *memory) { EArrayFree()(memory); });
    return py::array_t<T>(shape, values, owner);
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
    gather([&] {
        nodes = arrays.nodes();
        bricks = arrays.bricks();
    });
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

// (points, tetra cells as point indices, node IDs, element IDs, account): a
// tetrahedron that names a node not in the deck is left out; the account says so.
py::tuple readMesh(const py::bytes &name, const py::object &filename, const std::optional<std::string> &plugin,
                   bool preProcessor)
{
    DeckImport deckImport;
    importDeck(deckImport, name, filename, plugin, preProcessor);
    const EProjectArrays arrays(deckImport.project);
    const auto n = py::ssize_t(arrays.nodeCount());

    EProjectArrays::Tetrahedra tetrahedra;
    EProjectArrays::Nodes nodes;
    gather([&] {
        tetrahedra = arrays.tetrahedra();
        nodes = arrays.nodes();
    });
    const auto m = py::ssize_t(tetrahedra.count);
    return py::make_tuple(ownedArray(std::move(nodes.points), {n, 3}), ownedArray(std::move(tetrahedra.cells), {m, 4}),
                          ownedArray(std::move(nodes.ids), {n}), ownedArray(std::move(tetrahedra.ids), {m}),
                          accountLines(deckImport));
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
               "(points, tetra cells as point indices, node IDs, element IDs, the account's lines) of the deck.");
    module.def(
        "default_plugin", [] { return EPluginLocation::defaultImportPlugin().toStdString(); },
        "Where the plugin is loaded from when none is named.");
    addMeshBinding(module);
}
