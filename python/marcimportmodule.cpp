// The C++ side of the Python package marc_import: imports a deck through the
// plugin and hands its records to NumPy. The package's __init__.py makes the
// meshio mesh and registers the format.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "emeshbinding.h"
#include "eprojectarrays.h"

#include <eimportrun.h>
#include <epluginlocation.h>
#include <eproject.h>

#include <chrono>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace py = pybind11;

namespace {

// marc_import.ImportError_, made once when the module is loaded.
PyObject *importErrorType = nullptr;

// One import into a project of its own, kept for the arrays made from it. The
// run goes after the project: the importer, then the plugin, outlive it.
struct DeckImport {
    EImportRun run;
    EProject project;
};

[[noreturn]] void raiseImportError(const QString &message, qint64 row = 0, qint64 column = 0)
{
    py::object error = py::reinterpret_borrow<py::object>(importErrorType)(message.toStdString());
    error.attr("row") = row > 0 ? py::object(py::int_(row)) : py::none();
    error.attr("column") = column > 0 ? py::object(py::int_(column)) : py::none();
    PyErr_SetObject(importErrorType, error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raiseImportError(const EImportRun &run)
{
    raiseImportError(run.errorText(), run.errorRow(), run.errorColumn());
}

// Imports the deck on a thread of its own while the caller's thread, without
// the GIL, looks for Ctrl-C every few milliseconds: Python runs its SIGINT
// handler only on the main thread, between bytecodes, so a KeyboardInterrupt
// is seen here and turned into the importer's cancel flag.
void importDeck(DeckImport &deckImport, const QString &fileName, const std::optional<std::string> &plugin)
{
    const QString pluginPath = plugin ? QString::fromStdString(*plugin) : EPluginLocation::defaultImportPlugin();
    EImportRun &run = deckImport.run;
    // A library reports nothing on its own: no status texts or counts.
    if (!run.loadPlugin(pluginPath) || !run.acceptsName(fileName) || !run.createImportor(&deckImport.project, nullptr))
        raiseImportError(run);

    bool imported = false;
    std::exception_ptr failure;
    PyObject *interruptType = nullptr, *interruptValue = nullptr, *interruptTrace = nullptr;
    {
        py::gil_scoped_release release;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread worker([&] {
            // The host's exceptions (no memory for a store's chunk) reach the caller.
            try {
                imported = run.importData(fileName);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (finished.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; }) || interruptType)
                continue;
            lock.unlock();
            {
                py::gil_scoped_acquire gil;
                if (PyErr_CheckSignals() != 0) {
                    PyErr_Fetch(&interruptType, &interruptValue, &interruptTrace);
                    run.cancelFlag().store(true, std::memory_order_relaxed);
                }
            }
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (interruptType) {
        // A Ctrl-C that stopped the import carries the importer's word on it, "Cancelled by user!".
        if (!imported && !failure && PyErr_GivenExceptionMatches(interruptType, PyExc_KeyboardInterrupt)) {
            PyErr_NormalizeException(&interruptType, &interruptValue, &interruptTrace);
            const py::tuple args = py::make_tuple(run.errorText().toStdString());
            PyObject_SetAttrString(interruptValue, "args", args.ptr());
        }
        PyErr_Restore(interruptType, interruptValue, interruptTrace);
        throw py::error_already_set();
    }
    if (failure)
        std::rethrow_exception(failure);
    // A Ctrl-C after the last look still ends the call.
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    if (!imported)
        raiseImportError(run);
}

// Hands the array to NumPy without a copy: the capsule frees it with the last view.
template <typename T>
py::array_t<T> ownedArray(EArray<T> data, std::vector<py::ssize_t> shape)
{
    T *values = data.release();
    py::capsule owner(values, [](void *memory) { EArrayFree()(memory); });
    return py::array_t<T>(shape, values, owner);
}

py::dict readArrays(const std::string &path, const std::optional<std::string> &plugin)
{
    DeckImport deckImport;
    importDeck(deckImport, QString::fromStdString(path), plugin);
    const EProjectArrays arrays(deckImport.project);
    const auto n = py::ssize_t(arrays.nodeCount());
    const auto m = py::ssize_t(arrays.brickCount());

    EProjectArrays::Nodes nodes;
    EProjectArrays::Bricks bricks;
    {
        py::gil_scoped_release release;
        nodes = arrays.nodes();
        bricks = arrays.bricks();
    }
    py::dict result;
    result["node_id"] = ownedArray(std::move(nodes.ids), {n});
    result["node_flag"] = ownedArray(std::move(nodes.flags), {n});
    result["points"] = ownedArray(std::move(nodes.points), {n, 3});
    result["element_id"] = ownedArray(std::move(bricks.ids), {m});
    result["element_flag"] = ownedArray(std::move(bricks.flags), {m});
    result["type_code"] = ownedArray(std::move(bricks.typeCodes), {m});
    result["slots"] = ownedArray(std::move(bricks.nodeSlots), {m, 8});
    return result;
}

py::tuple readMesh(const std::string &path, const std::optional<std::string> &plugin)
{
    DeckImport deckImport;
    importDeck(deckImport, QString::fromStdString(path), plugin);
    const EProjectArrays arrays(deckImport.project);
    const auto n = py::ssize_t(arrays.nodeCount());
    const auto m = py::ssize_t(arrays.brickCount());

    EProjectArrays::Tetrahedra tetrahedra;
    EProjectArrays::Nodes nodes;
    QString error;
    {
        py::gil_scoped_release release;
        tetrahedra = arrays.tetrahedra(&error);
        if (tetrahedra.cells)
            nodes = arrays.nodes();
    }
    if (!tetrahedra.cells)
        raiseImportError(error);
    return py::make_tuple(ownedArray(std::move(nodes.points), {n, 3}), ownedArray(std::move(tetrahedra.cells), {m, 4}),
                          ownedArray(std::move(nodes.ids), {n}), ownedArray(std::move(tetrahedra.ids), {m}));
}

} // namespace

PYBIND11_MODULE(_core, module)
{
    module.doc() = "Imports Marc input decks through the Marc data-import plugin.";

    importErrorType = PyErr_NewExceptionWithDoc(
        "marc_import.ImportError_",
        "A deck that could not be imported: the importer's message, with `row` and `column` (None where the "
        "message names no position).",
        PyExc_Exception, nullptr);
    if (!importErrorType)
        throw py::error_already_set();
    module.attr("ImportError_") = py::handle(importErrorType);

    module.def("read_arrays", &readArrays, py::arg("path"), py::kw_only(), py::arg("plugin") = py::none(),
               "The deck's records as NumPy arrays, in store order.");
    module.def("read_mesh", &readMesh, py::arg("path"), py::kw_only(), py::arg("plugin") = py::none(),
               "(points, tetra cells as point indices, node IDs, element IDs) of the deck.");
    module.def(
        "default_plugin", [] { return EPluginLocation::defaultImportPlugin().toStdString(); },
        "Where the plugin is loaded from when none is named.");
    addMeshBinding(module);
}
