#ifndef ELIBRARYDEPENDENCIES_H
#define ELIBRARYDEPENDENCIES_H

#include <QByteArray>
#include <QList>
#include <QString>

// The libraries that a shared library names as its own dependencies (the ELF
// dynamic section's DT_NEEDED entries), read from the file without loading it:
// loading runs the library's constructors, and a library built against another
// Qt than the host's aborts or crashes the process right there.
class ELibraryDependencies
{
public:
    // False when the file is no ELF shared library of this machine's byte order,
    // or cannot be read; then `needed` is left empty.
    static bool read(const QString &path, QList<QByteArray> *needed);

    // The major version of the Qt that `needed` names (libQt5Core.so.5 gives 5,
    // libQtCore.so.4 gives 4), or 0 when it names none.
    static int qtMajorVersion(const QList<QByteArray> &needed);
};

#endif // ELIBRARYDEPENDENCIES_H
