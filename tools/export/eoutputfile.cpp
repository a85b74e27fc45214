#include "eoutputfile.h"

#include <edeckfile.h>
#include <escanwatch.h>

#include <decodestring.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written in place rather than replaced: what cp writes into as it is.
bool isWrittenInPlace(const struct stat &status)
{
    return S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode);
}

// The folder a new file of this name goes into.
QByteArray folderOf(const QByteArray &name)
{
    // "out.vtk" gives ".", "/out.vtk" gives "/" and "/data/out.vtk" gives "/data".
    const auto slash = name.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : name.left(slash);
}

// The name that a finished file is renamed to: through a symlink, its target,
// so that the link stays a link.
QByteArray renamedTarget(const QByteArray &name)
{
    struct stat status;
    if (::lstat(name.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
        return name;
    char *resolved = ::realpath(name.constData(), nullptr);
    // A link whose target does not exist cannot be resolved, so the link's own name is used.
    if (!resolved)
        return name;
    const QByteArray target(resolved);
    std::free(resolved);
    return target;
}

// The name a finished file has for a moment beside its target, between its link
// and its rename (or, on a file system without nameless files, while it is
// written): "out.vtu.marc-import-PID-N". A process killed then leaves it; a later
// run recognises it by that name and removes it (removeLeftovers).
QByteArray besideName(const QByteArray &target, qint64 pid, int attempt)
{
    return target + ".marc-import-" + QByteArray::number(pid) + '-' + QByteArray::number(attempt);
}

// Removes what processes that no longer run left beside `target` under
// besideName: never a file of another name, nor one of a process alive.
void removeLeftovers(const QByteArray &target)
{
    const QByteArray folder = folderOf(target);
    const auto slash = target.lastIndexOf('/');
    const QByteArray prefix = target.mid(slash + 1) + ".marc-import-";
    DIR *directory = ::opendir(folder.constData());
    if (!directory)
        return;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix))
            continue;
        const QList<QByteArray> numbers = name.mid(prefix.size()).split('-');
        bool pidRead = false;
        bool attemptRead = false;
        const qint64 pid = numbers.size() == 2 ? numbers[0].toLongLong(&pidRead) : 0;
        if (numbers.size() == 2)
            numbers[1].toInt(&attemptRead);
        if (!pidRead || !attemptRead || pid <= 0 || pid == ::getpid() || numbers[0] != QByteArray::number(pid))
            continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(directory), name.constData(), 0);
    }
    ::closedir(directory);
}

// Holds back the signals that end the process while a named temporary file exists.
class EndingSignalsBlocked
{
public:
    EndingSignalsBlocked()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&ending, signalNumber);
        // Only the calling thread's mask changes. A signal sent to it meanwhile stays pending
        // until the destructor puts the old mask back.
        pthread_sigmask(SIG_BLOCK, &ending, &m_previous);
    }
    ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous;
};

} // namespace

EOutputFile::EOutputFile(const QString &fileName) : m_fileName(fileName)
{
}

EOutputFile::~EOutputFile()
{
    if (m_ownsFd)
        ::close(m_fd);
    // Not committed: the named file beside the target goes, the target stays as it was.
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
}

QString EOutputFile::writeError(const QString &fileName, const QString &reason)
{
    if (fileName == QLatin1String("-"))
        return QStringLiteral("cannot write to stdout: %1").arg(reason);
    return QStringLiteral("cannot write %1: %2").arg(fileName, reason);
}

void EOutputFile::fail(int error)
{
    if (!m_failed) {
        m_error = writeError(m_fileName, EDeckFile::reason(error));
        m_errorNumber = error;
    }
    m_failed = true;
}

QString EOutputFile::placeError(const QString &fileName, int *errorNumber)
{
    const auto refused = [&](int error) {
        if (errorNumber)
            *errorNumber = error;
        return writeError(fileName, EDeckFile::reason(error));
    };
    if (errorNumber)
        *errorNumber = 0;
    if (fileName == QLatin1String("-"))
        return QString();
    const QByteArray name = decodeString(fileName);
    if (name.isEmpty())
        return refused(ENOENT);
    struct stat status;
    if (::stat(name.constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return refused(EISDIR);
        if (!S_ISREG(status.st_mode) && !isWrittenInPlace(status))
            return writeError(fileName, QStringLiteral("not a regular file, a character device or a FIFO"));
        if (::access(name.constData(), W_OK) != 0)
            return refused(errno);
        if (isWrittenInPlace(status))
            return QString();
    } else if (errno != ENOENT) {
        return refused(errno);
    }
    // A regular file is made in its folder beside the target, then renamed.
    const QByteArray folder = folderOf(renamedTarget(name));
    if (::stat(folder.constData(), &status) != 0)
        return refused(errno);
    if (!S_ISDIR(status.st_mode))
        return refused(ENOTDIR);
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return refused(errno);
    return QString();
}

bool EOutputFile::isSameFile(const QString &fileName, const QString &input)
{
    struct stat output;
    struct stat read;
    // Device and inode are compared rather than names, so symlinks, hard links and a redirected
    // stdout are recognized too. An output that does not exist yet is the same as nothing.
    const bool outputKnown = fileName == QLatin1String("-") ? ::fstat(STDOUT_FILENO, &output) == 0
                                                            : ::stat(decodeString(fileName).constData(), &output) == 0;
    return outputKnown && ::stat(decodeString(input).constData(), &read) == 0 && output.st_dev == read.st_dev
           && output.st_ino == read.st_ino;
}

QString EOutputFile::sameFileError(const QString &output, const QString &other)
{
    return QStringLiteral("%1 is the same file as %2: the output goes into a file of its own").arg(output, other);
}

bool EOutputFile::open()
{
    m_bytesWritten = 0;
    if (isStdout()) {
        m_fd = STDOUT_FILENO;
        return true;
    }
    const QByteArray name = decodeString(m_fileName);
    struct stat status;
    if (!name.isEmpty() && ::stat(name.constData(), &status) == 0 && isWrittenInPlace(status)) {
        // A FIFO waits here for its reader, as it does for cp.
        m_fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0) {
            fail(errno);
            return false;
        }
        m_ownsFd = true;
        return true;
    }
    const QString place = placeError(m_fileName, &m_errorNumber);
    if (!place.isEmpty()) {
        m_error = place;
        m_failed = true;
        return false;
    }
    return openBeside(name);
}

bool EOutputFile::openBeside(const QByteArray &name)
{
    m_target = renamedTarget(name);
    m_fd = ::open(folderOf(m_target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No nameless files there: a named one beside the target, of the name
        // that a later run recognises should this one be killed.
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            const QByteArray temporary = besideName(m_target, ::getpid(), attempt);
            m_fd = ::open(temporary.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (m_fd >= 0)
                m_temporary = temporary;
            else if (errno != EEXIST)
                break;
        }
    }
    if (m_fd < 0) {
        fail(errno);
        return false;
    }
    m_ownsFd = true;
    m_beside = true;
    struct stat status;
    if (::stat(m_target.constData(), &status) == 0)
        ::fchmod(m_fd, status.st_mode & 07777);
    return true;
}

bool EOutputFile::commitBeside()
{
    // Space and quota are often only known when the data reaches the disk:
    // synced here, where errno still tells why.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        fail(errno);
        return false;
    }
    int error = 0;
    {
        const EndingSignalsBlocked blocked;
        if (!m_temporary.isEmpty()) {
            if (::rename(m_temporary.constData(), m_target.constData()) == 0)
                m_temporary.clear();
            else
                error = errno;
        } else {
            const QByteArray descriptor = "/proc/self/fd/" + QByteArray::number(m_fd);
            for (int attempt = 0; attempt < 100; ++attempt) {
                const QByteArray temporary = besideName(m_target, ::getpid(), attempt);
                if (::linkat(AT_FDCWD, descriptor.constData(), AT_FDCWD, temporary.constData(), AT_SYMLINK_FOLLOW)
                    != 0) {
                    error = errno;
                    if (error == EEXIST)
                        continue;
                    break;
                }
                if (::rename(temporary.constData(), m_target.constData()) == 0) {
                    error = 0;
                    break;
                }
                error = errno;
                ::unlink(temporary.constData());
                break;
            }
        }
    }
    if (error != 0) {
        fail(error);
        return false;
    }
    m_ownsFd = false;
    const int fd = m_fd;
    m_fd = -1;
    ::close(fd);
    removeLeftovers(m_target);
    return true;
}

bool EOutputFile::write(const char *data, qint64 size)
{
    if (m_failed || m_fd < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        data += n;
        size -= n;
        m_bytesWritten += n;
        if (m_progress)
            m_progress->addBytesRead(n);
    }
    return true;
}

bool EOutputFile::commit()
{
    if (m_failed || m_fd < 0)
        return false;
    if (m_beside)
        return commitBeside();
    if (m_ownsFd) {
        m_ownsFd = false;
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            fail(errno);
            return false;
        }
        return true;
    }
    return true;
}

QString EOutputFile::writePath() const
{
    return m_fd >= 0 ? QStringLiteral("/proc/self/fd/%1").arg(m_fd) : QString();
}

bool EOutputFile::copyFrom(int fd, qint64 offset, qint64 size, bool *sourceEnded)
{
    *sourceEnded = false;
    if (m_failed || m_fd < 0)
        return false;
    bool kernel = true;
    std::vector<char> buffer;
    while (size > 0) {
        if (kernel) {
            loff_t from = offset;
            const ssize_t n = ::copy_file_range(fd, &from, m_fd, nullptr, size_t(size), 0);
            if (n > 0) {
                offset += n;
                size -= n;
                m_bytesWritten += n;
                continue;
            }
            if (n == 0) {
                *sourceEnded = true;
                return false;
            }
            if (errno == EINTR)
                continue;
            // Files or file systems the kernel does not copy between: through a buffer.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF
                && errno != ETXTBSY) {
                fail(errno);
                return false;
            }
            kernel = false;
            buffer.resize(size_t(1) << 20);
        }
        const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<qint64>(size, qint64(buffer.size()))), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *sourceEnded = n == 0;
            return false;
        }
        if (!write(buffer.data(), n))
            return false;
        offset += n;
        size -= n;
    }
    return true;
}
