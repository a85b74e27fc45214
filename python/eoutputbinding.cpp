/*
 * Gives Python an output object over EOutputFile, plus functions that compare two names or word an
 * error. The object takes the target's name twice: as bytes for the file system, and as the
 * caller's own object for exceptions. The calls run open(), then writing to path, then commit() or
 * discard(). The pointer m_file carries the state between them: once it is null, path is empty and
 * commit() raises.
 */
#include "eoutputbinding.h"
#include "epythonerror.h"

#include <decodestring.h>
#include <eoutputfile.h>

#include <memory>
#include <string>

namespace py = pybind11;

namespace {

QString nameOf(const py::bytes &name)
{
    return fileNameFromBytes(QByteArray::fromStdString(std::string(name)));
}

// One output written through EOutputFile by a writer that opens a name of its
// own (meshio's): it writes into path, the file EOutputFile holds open beside
// the target, which commit() makes the target; discard(), or a failure, leaves
// the target as it was and no file behind.
class EOutputTarget
{
public:
    EOutputTarget(const py::bytes &name, py::object filename)
        : m_file(std::make_unique<EOutputFile>(nameOf(name))), m_filename(std::move(filename))
    {
    }

    void open()
    {
        if (!m_file->open())
            fail();
    }
    std::string path() const { return m_file ? m_file->writePath().toStdString() : std::string(); }
    void commit()
    {
        // A null m_file, as after discard(), goes straight to fail(), which then supplies its own
        // text and error number 0.
        if (!m_file || !m_file->commit())
            fail();
        // Reached only after a successful commit, since fail() never returns. A later discard()
        // finds nothing to drop, and committed stays true.
        m_file.reset();
        m_committed = true;
    }
    bool committed() const { return m_committed; }
    void discard() { m_file.reset(); }

private:
    [[noreturn]] void fail()
    {
        // Text and number are taken before the reset below, because both come from the object it
        // destroys.
        const QString text = m_file ? m_file->errorString() : QStringLiteral("the output was discarded");
        const int error = m_file ? m_file->errorNumber() : 0;
        // Dropped before the throw, as Python may keep this object alive long after the exception.
        m_file.reset();
        raisePythonError("write", text, m_filename, 0, 0, error);
    }

    std::unique_ptr<EOutputFile> m_file;
    py::object m_filename;
    bool m_committed = false;
};

} // namespace

void addOutputBinding(py::module_ &module)
{
    py::class_<EOutputTarget>(module, "OutputFile",
                              "A file written beside its target and renamed over it when complete (a device or a "
                              "FIFO written as it is, '-' stdout); every failure an OSError with the system's reason.")
        .def(py::init<const py::bytes &, py::object>(), py::arg("name"), py::arg("filename"))
        .def("open", &EOutputTarget::open)
        .def_property_readonly("path", &EOutputTarget::path, "The name to write the open output by.")
        .def("commit", &EOutputTarget::commit)
        .def_property_readonly("committed", &EOutputTarget::committed, "Whether commit() made the file the target.")
        .def("discard", &EOutputTarget::discard);
    module.def(
        "same_file",
        [](const py::bytes &output, const py::bytes &input) {
            return EOutputFile::isSameFile(nameOf(output), nameOf(input));
        },
        py::arg("output"), py::arg("input"), "Whether the output would write into the input: device and inode.");
    module.def(
        "same_file_error",
        [](const py::bytes &output, const py::bytes &other) {
            // Goes through pythonText rather than pybind11's string conversion, which would fail
            // on name bytes that are not UTF-8.
            return pythonText(EOutputFile::sameFileError(nameOf(output), nameOf(other)));
        },
        py::arg("output"), py::arg("other"), "The refusal of an output that is the input (names as bytes).");
    module.def(
        "write_error",
        [](const py::bytes &name, const std::string &reason) {
            return pythonText(EOutputFile::writeError(nameOf(name), QString::fromStdString(reason)));
        },
        py::arg("name"), py::arg("reason"), "The text of a failure to write the file (its name as bytes).");
}
