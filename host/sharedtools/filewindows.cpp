#include "filewindows.h"

#include "escanwatch.h"
#include "readahead.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <unistd.h>

static_assert(sizeof(off_t) == 8, "files over 4 GiB need 64-bit file offsets");

namespace {

std::atomic<qint64> failingOffset{std::numeric_limits<qint64>::max()};

// The window past the end: the sentinel alone.
const char endSentinel[FileWindows::Padding] = {'\n'};

} // namespace

FileWindows::FileWindows(int file, qint64 bytes, int threads, EScanWatch *watch)
    : fd(file),
      threadsTaken(threads),
      scanWatch(watch),
      windowBytes(bytes),
      buffer(static_cast<char *>(std::calloc(static_cast<size_t>(bytes + Padding), 1)))
{
    if (buffer && threads > 0) {
        readAhead = std::make_unique<ReadAhead>(fd, windowBytes, threads, scanWatch);
        if (!readAhead->isRunning())
            readAhead.reset();
    }
}

FileWindows::~FileWindows()
{
    // The workers stop and are joined before the file they read is closed.
    readAhead.reset();
    ReadAhead::giveBackThreads(threadsTaken);
    ::close(fd);
    std::free(buffer);
}

qint64 FileWindows::readAt(int file, char *into, qint64 bytes, qint64 offset, bool *readError, EScanWatch *watch)
{
    *readError = false;
    const qint64 failing = failingOffset.load(std::memory_order_relaxed);
    qint64 done = 0;
    while (done < bytes) {
        const qint64 at = offset + done;
        // A cancel ends the file here: a line of any length ends at once.
        if (watch && watch->cancelled())
            break;
        if (at >= failing) {
            *readError = true;
            break;
        }
        const qint64 want = std::min(bytes - done, failing - at);
        const ssize_t n = ::pread(file, into + done, static_cast<size_t>(want), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *readError = true;
            break;
        }
        if (n == 0)
            break;
        done += n;
    }
    if (watch)
        watch->addBytesRead(done);
    return done;
}

void FileWindows::failReadsFrom(qint64 offset)
{
    failingOffset.store(offset < 0 ? std::numeric_limits<qint64>::max() : offset);
}

FileWindows::Window FileWindows::ended(qint64 offset, bool readError)
{
    if (endOffset < 0 || offset < endOffset) {
        endOffset = offset;
        failed = readError;
    }
    return {endSentinel, 0, nullptr, nullptr, nullptr};
}

FileWindows::Window FileWindows::at(qint64 offset)
{
    if (endOffset >= 0 && offset >= endOffset)
        return {endSentinel, 0, nullptr, nullptr, nullptr};
    if (readAhead && offset / windowBytes >= readAhead->oldestHeld()) {
        const ReadAhead::Segment segment = readAhead->segment(offset / windowBytes);
        const qint64 inside = offset - segment.start;
        if (inside < segment.size)
            return {segment.data + inside, segment.size - inside, segment.data, segment.reals, segment.realsEnd};
        // Only the last segment is short: it ends the file, at its end or at
        // the read that failed.
        return ended(offset, segment.failed);
    }
    return fromBuffer(offset);
}

// Reads in the caller: without workers, and for a field gone back to before the
// segments that the workers still hold.
FileWindows::Window FileWindows::fromBuffer(qint64 offset)
{
    if (offset >= bufferStart && offset < bufferStart + bufferSize)
        return {buffer + (offset - bufferStart), bufferStart + bufferSize - offset, nullptr, nullptr, nullptr};
    // With workers, a window never reaches past its segment: the segments
    // after it are theirs.
    const qint64 bytes = readAhead ? (offset / windowBytes + 1) * windowBytes - offset : windowBytes;
    bool readError = false;
    const qint64 n = readAt(fd, buffer, bytes, offset, &readError, scanWatch);
    if (n == 0)
        return ended(offset, readError);
    bufferStart = offset;
    bufferSize = n;
    buffer[n] = '\n';
    return {buffer, n, nullptr, nullptr, nullptr};
}
