/*
 * Opens a file and then judges the open descriptor by its type, so that what was checked is also
 * what gets read. check() is the same open() with the descriptor closed again, so both refuse for
 * the same reasons.
 */
#include "edeckfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int EDeckFile::open(const char *fileName, int *error)
{
    *error = 0;
    if (!fileName || !*fileName) {
        *error = ENOENT;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0)
        *error = errno;
    else if (S_ISDIR(status.st_mode))
        *error = EISDIR;
    else if (!S_ISREG(status.st_mode))
        *error = NotRegular;
    if (*error != 0) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK was for the open alone; the caller gets a blocking descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int EDeckFile::check(const char *fileName)
{
    int error = 0;
    const int fd = open(fileName, &error);
    if (fd >= 0)
        ::close(fd);
    return error;
}

QString EDeckFile::reason(int error)
{
    // NotRegular is no errno value, so strerror has no text for it.
    if (error == NotRegular)
        return QStringLiteral("not a regular file");
    return QString::fromLocal8Bit(std::strerror(error));
}
