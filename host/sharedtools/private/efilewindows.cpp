/*
 * Serves the file's bytes by offset out of one reused buffer. An offset inside the window held
 * costs no read; another one replaces the window, so earlier pointers then see new bytes. The
 * first read that gives nothing fixes the end.
 */
#include "efilewindows.h"

#include "epreadfile.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The window past the end: the sentinel alone.
const char endSentinel[EPreadFile::Padding] = {'\n'};

} // namespace

EFileWindows::EFileWindows(const EPreadFile &file, qint64 windowBytes, bool counts)
    : m_file(file),
      m_windowBytes(windowBytes),
      m_counts(counts),
      m_buffer(static_cast<char *>(std::calloc(static_cast<size_t>(windowBytes + EPreadFile::Padding), 1)))
{
}

EFileWindows::~EFileWindows()
{
    std::free(m_buffer);
}

EFileWindows::Window EFileWindows::ended(qint64 offset, bool readError)
{
    if (m_endOffset < 0 || offset < m_endOffset) {
        m_endOffset = offset;
        m_failed = readError;
    }
    return {endSentinel, 0};
}

EFileWindows::Window EFileWindows::at(qint64 offset)
{
    if (m_endOffset >= 0 && offset >= m_endOffset)
        return {endSentinel, 0};
    if (offset >= m_bufferStart && offset < m_bufferStart + m_bufferSize)
        return {m_buffer + (offset - m_bufferStart), m_bufferStart + m_bufferSize - offset};
    bool readError = false;
    const qint64 n = m_file.read(m_buffer, m_windowBytes, offset, &readError);
    // An error after some bytes is not recorded yet: those bytes are served, and the end is set
    // once a read gives none.
    if (n == 0)
        return ended(offset, readError);
    // A field that goes back reads bytes again.
    if (m_counts && offset + n > m_countedTo) {
        // With m_countedTo at 100, 50 bytes read at 80 add 30.
        m_file.count(offset + n - std::max(offset, m_countedTo));
        m_countedTo = offset + n;
    }
    m_bufferStart = offset;
    m_bufferSize = n;
    m_buffer[n] = '\n';
    return {m_buffer, n};
}
