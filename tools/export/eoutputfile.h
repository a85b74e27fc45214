#ifndef EOUTPUTFILE_H
#define EOUTPUTFILE_H

#include <QByteArray>
#include <QString>

class EScanWatch;

// The one way every export and the rewrite write a file, so that none ever
// harms a file of the user's:
// - a regular file (or a new name) is written beside its target, without a
//   name (O_TMPFILE), then linked and renamed over it by commit(), keeping an
//   existing target's mode and a symlink as a link: until then the target is as
//   it was, and a failure or a cancel leaves neither a partial nor a temporary
//   file. A kill between the link and the rename (or, on a file system without
//   nameless files, during the write) leaves the file as
//   "TARGET.marc-import-PID-N", which a later run's commit of TARGET removes
//   once that process is gone;
// - a target that exists as a character device or a FIFO is opened and written
//   as it is, as cp does, never replaced by a file;
// - "-" is stdout.
// Every failure keeps the system's reason: "cannot write out.vtu: No space
// left on device".
class EOutputFile
{
public:
    explicit EOutputFile(const QString &fileName);
    ~EOutputFile(); // without commit(): a regular target stays as it was
    EOutputFile(const EOutputFile &) = delete;
    EOutputFile &operator=(const EOutputFile &) = delete;

    bool open();
    // The name under which this process writes the open output ("/proc/self/fd/N"),
    // for a writer that takes only a name and opens it itself; empty when not open.
    QString writePath() const;
    // All of the bytes, or false; after a failure every write is false.
    bool write(const char *data, qint64 size);
    // Copies `size` bytes of the file open as `fd`, from `offset` on, in the
    // kernel where both files allow it (copy_file_range), else through a buffer.
    // False when the source ends early (`*sourceEnded`) or a read or write fails
    // (errorString() has the reason for a write; errno is kept for a read).
    bool copyFrom(int fd, qint64 offset, qint64 size, bool *sourceEnded);
    // Makes the output complete: a regular file is synced and renamed over its
    // target. False, with the target left as it was, after any failure.
    bool commit();

    const QString &fileName() const { return m_fileName; }
    bool isStdout() const { return m_fileName == QLatin1String("-"); }
    qint64 bytesWritten() const { return m_bytesWritten; }
    // Every byte that write() writes is counted into `watch` too (null: none),
    // for a progress line of the pass that writes the file.
    void countInto(EScanWatch *watch) { m_progress = watch; }
    // "cannot write <name>: <reason>"; empty while nothing failed.
    QString errorString() const { return m_error; }
    // The system's error number of that failure, 0 where it gave none.
    int errorNumber() const { return m_errorNumber; }

    // Why a file of this name could not be written, as errorString() would say
    // it, checked before any work is done: the folder exists and may be
    // written, the name is not a folder, an existing target may be written.
    // Empty when the place is fine (and for "-"). `errorNumber`, where given,
    // gets the system's error number (0 where it gave none).
    static QString placeError(const QString &fileName, int *errorNumber = nullptr);
    // Whether the output would write into `input`: the same device and inode,
    // through symlinks and hard links; for "-", whether stdout is that file.
    static bool isSameFile(const QString &fileName, const QString &input);
    // The refusal of an output that would write a file the run reads or
    // writes, naming both as the caller shows them ("--vtk link.vtk", "the deck d.marc").
    static QString sameFileError(const QString &output, const QString &other);

    // The text of a failure to write `fileName` for `reason`, as all writers say it.
    static QString writeError(const QString &fileName, const QString &reason);

private:
    void fail(int error);
    bool openBeside(const QByteArray &name);
    bool commitBeside();

    QString m_fileName;
    int m_fd = -1;
    bool m_ownsFd = false;  // a device or FIFO opened here; not stdout
    bool m_beside = false;  // a regular target: written beside it, renamed over it on commit
    QByteArray m_target;    // its final name
    QByteArray m_temporary; // the named file beside it, where the file system has no nameless ones
    bool m_failed = false;
    qint64 m_bytesWritten = 0;
    EScanWatch *m_progress = nullptr;
    QString m_error;
    int m_errorNumber = 0;
};

#endif // EOUTPUTFILE_H
