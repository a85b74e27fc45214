#ifndef EPYTHONERROR_H
#define EPYTHONERROR_H

#include <pybind11/pybind11.h>

#include <QString>
#include <QStringList>

class EDeckName;

// The one way the module's functions fail: raises the exception that
// marc_import._errors.failure makes for `kind` ("open" and "write": the OSError
// of `errorNumber`; "memory": MemoryError; "cancelled": KeyboardInterrupt; any
// other: MarcImportError), with the host's text, the position of a format error
// (0: none) and `notes` added to it (as marc-import prints them after the error).
// A host text as Python's str: a name's bytes that are no text (the lone
// surrogates of fileNameFromBytes) come back as os.fsdecode gives them, so that
// os.fsencode of the text gives the user's bytes.
pybind11::str pythonText(const QString &text);

[[noreturn]] void raisePythonError(const char *kind, const QString &text, const pybind11::object &filename,
                                   qint64 row = 0, qint64 column = 0, int errorNumber = 0,
                                   const QStringList &notes = QStringList());
// MemoryError naming the deck, with the system's reason ("deck.marc: Cannot
// allocate memory"), for a shortage while the module gathers or builds arrays.
[[noreturn]] void raiseNoMemory(const EDeckName &deck, const pybind11::object &filename);

#endif // EPYTHONERROR_H
