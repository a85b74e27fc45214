/*
 * Turns the host's texts and error numbers into Python exceptions. The exception object is made by
 * Python code, set as the interpreter's pending error and then thrown as error_already_set, so
 * callers must hold the GIL.
 */
#include "epythonerror.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <edeckname.h>

#include <cerrno>

namespace py = pybind11;

namespace {

py::object positionOrNone(qint64 value)
{
    return value > 0 ? py::object(py::int_(value)) : py::object(py::none());
}

} // namespace

py::str pythonText(const QString &text)
{
    const QByteArray bytes = localBytes(text);
    PyObject *decoded = PyUnicode_DecodeFSDefaultAndSize(bytes.constData(), bytes.size());
    // A null result means Python has already set its own error, which the throw passes on.
    if (!decoded)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

void raisePythonError(const char *kind, const QString &text, const py::object &filename, qint64 row, qint64 column,
                      int errorNumber, const QStringList &notes)
{
    py::list noteList;
    for (const QString &note : notes)
        noteList.append(pythonText(note));
    const py::object errors = py::module_::import("marc_import._errors");
    // The number is passed only when positive, the reason whenever it is nonzero: -1 gives None
    // with a reason, 0 gives None twice.
    const py::object error = errors.attr("failure")(
        kind, pythonText(text), filename, positionOrNone(row), positionOrNone(column),
        errorNumber > 0 ? py::object(py::int_(errorNumber)) : py::object(py::none()),
        errorNumber != 0 ? py::object(py::str(EDeckFile::reason(errorNumber).toStdString())) : py::object(py::none()),
        noteList);
    // Must come before the throw: error_already_set picks up the pending error when constructed.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void raiseNoMemory(const EDeckName &deck, const py::object &filename)
{
    raisePythonError("memory", QStringLiteral("%1: %2").arg(deck.displayName(), EDeckFile::reason(ENOMEM)), filename);
}
