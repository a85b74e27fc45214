/*
 * Reads the deck with pread, or through its edits, looping over short reads. End of file, failure
 * and cancel all give a count that may fall short, and *readError is set for a failure alone.
 * Counting is a separate call, as the callers track which bytes are new.
 */
#include "epreadfile.h"

#include "edeckedits.h"
#include "escanwatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

#include <unistd.h>

static_assert(sizeof(off_t) == 8, "files over 4 GiB need 64-bit file offsets");

namespace {

std::atomic<qint64> failingOffset{std::numeric_limits<qint64>::max()};

} // namespace

EPreadFile::EPreadFile(int fd, EScanWatch *watch, std::shared_ptr<const EDeckEdits> edits)
    : m_fd(fd), m_watch(watch), m_edits(std::move(edits))
{
}

EPreadFile::~EPreadFile()
{
    ::close(m_fd);
}

qint64 EPreadFile::read(char *into, qint64 bytes, qint64 offset, bool *readError) const
{
    *readError = false;
    const qint64 failing = failingOffset.load(std::memory_order_relaxed);
    qint64 done = 0;
    while (done < bytes) {
        const qint64 at = offset + done;
        // A cancel ends the file here: a line of any length ends at once.
        if (m_watch && m_watch->cancelled())
            break;
        if (at >= failing) {
            *readError = true;
            break;
        }
        // Stops at the failing offset, so the bytes before it still arrive: failing at 100, 50
        // bytes asked for at 80 give 20, and the next pass fails.
        const qint64 want = std::min(bytes - done, failing - at);
        const qint64 n = m_edits ? m_edits->read(m_fd, into + done, want, at)
                                 : ::pread(m_fd, into + done, static_cast<size_t>(want), static_cast<off_t>(at));
        // Nothing was added to done, so the same bytes are asked for again, after another look at
        // the cancel flag.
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
    return done;
}

void EPreadFile::count(qint64 bytes) const
{
    if (m_watch && bytes > 0)
        m_watch->addBytesRead(bytes);
}

void EPreadFile::failReadsFrom(qint64 offset)
{
    failingOffset.store(offset < 0 ? std::numeric_limits<qint64>::max() : offset);
}
