#include "efilewindows.h"

#include "epreadfile.h"
#include "ereadahead.h"

#include <cstdlib>

namespace {

// The window past the end: the sentinel alone.
const char endSentinel[EPreadFile::Padding] = {'\n'};

} // namespace

EFileWindows::EFileWindows(const EPreadFile &file, qint64 windowBytes, int threads)
    : m_file(file),
      m_windowBytes(windowBytes),
      m_buffer(static_cast<char *>(std::calloc(static_cast<size_t>(windowBytes + EPreadFile::Padding), 1)))
{
    if (m_buffer && threads > 0) {
        m_readAhead = std::make_unique<EReadAhead>(m_file, m_windowBytes, threads);
        if (!m_readAhead->isRunning())
            m_readAhead.reset();
    }
}

EFileWindows::~EFileWindows()
{
    // The workers stop and are joined before the file they read is closed.
    m_readAhead.reset();
    std::free(m_buffer);
}

EFileWindows::Window EFileWindows::ended(qint64 offset, bool readError)
{
    if (m_endOffset < 0 || offset < m_endOffset) {
        m_endOffset = offset;
        m_failed = readError;
    }
    return {endSentinel, 0, nullptr, nullptr, nullptr};
}

EFileWindows::Window EFileWindows::at(qint64 offset)
{
    if (m_endOffset >= 0 && offset >= m_endOffset)
        return {endSentinel, 0, nullptr, nullptr, nullptr};
    if (m_readAhead && offset / m_windowBytes >= m_readAhead->oldestHeld()) {
        const EReadAhead::Segment segment = m_readAhead->segment(offset / m_windowBytes);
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
EFileWindows::Window EFileWindows::fromBuffer(qint64 offset)
{
    if (offset >= m_bufferStart && offset < m_bufferStart + m_bufferSize)
        return {m_buffer + (offset - m_bufferStart), m_bufferStart + m_bufferSize - offset, nullptr, nullptr, nullptr};
    // With workers, a window never reaches past its segment: the segments
    // after it are theirs.
    const qint64 bytes = m_readAhead ? (offset / m_windowBytes + 1) * m_windowBytes - offset : m_windowBytes;
    bool readError = false;
    const qint64 n = m_file.read(m_buffer, bytes, offset, &readError);
    if (n == 0)
        return ended(offset, readError);
    m_bufferStart = offset;
    m_bufferSize = n;
    m_buffer[n] = '\n';
    return {m_buffer, n, nullptr, nullptr, nullptr};
}
