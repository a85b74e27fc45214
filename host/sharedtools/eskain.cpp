#include "eskain.h"

#include "edeckedits.h"
#include "edeckfile.h"
#include "efilewindows.h"
#include "epreadfile.h"
#include "ereadahead.h"
#include "escanwatch.h"
#include "eskainrefilling.h"
#include "ethreadfanout.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace NumberGrammar;

namespace {

// Larger requests are cut to this (bench/README.md).
constexpr qint64 MaxWindowBytes = qint64(64) << 20;

// Passes over separators inside a window; stops at the first other byte, at
// the latest at the sentinel. A plain byte loop (bench/README.md).
inline const char *skipSeparatorsInWindow(const char *p)
{
    for (;;) {
        while (*p == ' ')
            ++p;
        if (*p != '\t' && *p != ',')
            return p;
        ++p;
    }
}

} // namespace

ESkain::ESkain() = default;

ESkain::~ESkain()
{
    close();
}

bool ESkain::open(const char *fileName, bool sequential, int bufferKiB)
{
    return openWindows(fileName, sequential, qint64(std::max(bufferKiB, 1)) * 1024);
}

bool ESkain::openWithBufferBytes(const char *fileName, bool sequential, int bufferBytes)
{
    return openWindows(fileName, sequential, std::max(bufferBytes, 1));
}

bool ESkain::openWindows(const char *fileName, bool sequential, qint64 bufferBytes)
{
    close();
    int error = 0;
    const int fd = EDeckFile::open(fileName, &error);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return false;
    }
    if (sequential)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A deck that the host bound to edits is read through them.
    std::shared_ptr<const EDeckEdits> edits = EDeckEdits::boundTo(fileName);
    const qint64 fileSize = edits ? edits->size() : qint64(status.st_size);
    // The scan watch hook: the calling thread's watch goes with the file to
    // every read of it.
    m_file = new EPreadFile(fd, EScanWatch::current(), std::move(edits));

    const qint64 windowBytes = std::min(bufferBytes, MaxWindowBytes);
    // A file of one window leaves the workers nothing to read ahead.
    const qint64 windows = (fileSize + windowBytes - 1) / windowBytes;
    m_threadsTaken = sequential && windows > 1 ? EThreadFanOut::takeWorkers(
                         static_cast<int>(std::min<qint64>(windows - 1, EReadAhead::MaxWorkersPerReader)))
                                               : 0;
    if (m_threadsTaken > 0) {
        // Where memory is short the serial path reads alone: it needs but its window.
        try {
            m_readAhead = new EReadAhead(*m_file, windowBytes, m_threadsTaken);
        } catch (const std::bad_alloc &) {
            dropReadAhead();
        }
        if (m_readAhead && !m_readAhead->isRunning())
            dropReadAhead();
    }
    m_windows = new EFileWindows(*m_file, windowBytes, !m_readAhead);
    if (!m_windows->isValid() && m_readAhead) {
        // No memory for both: the serial path alone, in the room the ring leaves.
        delete m_windows;
        dropReadAhead();
        m_windows = new EFileWindows(*m_file, windowBytes, true);
    }
    if (!m_windows->isValid()) {
        close();
        return false;
    }
    m_windowStart = 0;
    m_window = m_cursor = m_end = nullptr;
    m_lineStart = 0;
    m_mark = 0;
    m_line = 1;
    m_fieldsRead = 0;
    if (m_readAhead)
        enterTape();
    else
        showWindow(0);
    return true;
}

void ESkain::close()
{
    // The workers stop and are joined before the file they read is closed.
    dropReadAhead();
    delete m_windows;
    m_windows = nullptr;
    delete m_file;
    m_file = nullptr;
    m_window = m_cursor = m_end = nullptr;
    m_entry = &ETape::OffTapeEntry;
    m_tapeLine = nullptr;
    m_segment = ETape::Segment();
}

bool ESkain::isOpen() const
{
    return m_file != nullptr;
}

bool ESkain::readFailed() const
{
    return m_windows && m_windows->readFailed();
}

void ESkain::failReadsFrom(qint64 offset)
{
    EPreadFile::failReadsFrom(offset);
}

// Makes the window that starts at a file offset the current one: in the
// segment that the tape holds where it has the bytes, else read in the caller.
// Where the caller's reads met the end of the file (or a cancel), the file
// ends for both.
void ESkain::showWindow(qint64 position)
{
    const qint64 inside = position - m_segment.dataStart;
    if (m_segment.data && inside >= 0 && inside < m_segment.size && !m_windows->endedBy(position)) {
        m_windowStart = position;
        m_window = m_cursor = m_segment.data + inside;
        m_end = m_segment.data + m_segment.size;
        return;
    }
    const EFileWindows::Window next = m_windows->at(position);
    m_windowStart = position;
    m_window = m_cursor = next.data;
    m_end = m_window + next.size;
}

// Moves on to the window after the current one, all consumed.
bool ESkain::refill()
{
    showWindow(m_windowStart + (m_end - m_window));
    return m_cursor != m_end;
}

// Moves to a file offset; only a field that failed after a refill goes back
// past the window's first byte.
void ESkain::seekTo(qint64 position)
{
    if (position >= m_windowStart && position <= m_windowStart + (m_end - m_window)) {
        m_cursor = m_window + (position - m_windowStart);
        return;
    }
    showWindow(position);
}

int ESkain::peekByte()
{
    if (m_cursor == m_end && !refill())
        return m_windows->readFailed() ? ReadError : EndOfFile;
    return static_cast<unsigned char>(*m_cursor);
}

int ESkain::peekAfter()
{
    if (m_cursor + 1 < m_end)
        return static_cast<unsigned char>(m_cursor[1]);
    const qint64 here = offset();
    ++m_cursor;
    const int next = peekByte();
    // Back to the current byte, and into its window again, so that advance() may pass it.
    seekTo(here);
    peekByte();
    return next;
}

bool ESkain::noLineLeft()
{
    const int c = peekByte();
    return (c == EndOfFile || c == ReadError) && offset() == m_lineStart;
}

// A field from `from` on, inside the window as long as it lasts; where the field
// meets the window's end, again from its start through refills.
template <typename Value>
bool ESkain::fieldFrom(const char *from, Value *value)
{
    WindowBytes s{from, m_end};
    const Scan skipped = skipSeparators(s);
    if (skipped == Scan::NeedMore) {
        m_cursor = s.p;
        return refillingField(value);
    }
    const char *start = s.p;
    m_mark = m_windowStart + (start - m_window);
    if (skipped == Scan::No) {
        m_cursor = start;
        return false;
    }
    const Scan parsed = parseField(s, value);
    if (parsed == Scan::NeedMore) {
        m_cursor = start;
        return refillingField(value);
    }
    if (parsed == Scan::No) {
        m_cursor = start;
        return false;
    }
    m_cursor = s.p;
    ++m_fieldsRead;
    return true;
}

template <typename Value>
bool ESkain::refillingField(Value *value)
{
    RefillingBytes s{*this};
    const Scan skipped = skipSeparators(s);
    const qint64 start = offset();
    m_mark = start;
    if (skipped != Scan::Yes)
        return false;
    if (parseField(s, value) != Scan::Yes) {
        seekTo(start);
        return false;
    }
    ++m_fieldsRead;
    return true;
}

qint64 ESkain::longFrom(const char *from)
{
    int value = 0;
    return fieldFrom(from, &value) ? value : NoLong;
}

double ESkain::realFrom(const char *from)
{
    double value = 0;
    return fieldFrom(skipSeparatorsInWindow(from), &value) ? value : std::numeric_limits<double>::quiet_NaN();
}

int ESkain::readLineFrom(char *out, int size)
{
    if (!m_file)
        return -1;
    if (noLineLeft())
        return -1;
    const char *newline = static_cast<const char *>(std::memchr(m_cursor, '\n', static_cast<size_t>(m_end - m_cursor)));
    if (!newline)
        return refillingReadLine(out, size);

    const char *last = newline;
    if (last > m_cursor && last[-1] == '\r')
        --last;
    while (last > m_cursor && (last[-1] == ' ' || last[-1] == '\t'))
        --last;
    int delivered = 0;
    if (out && size >= 1) {
        delivered = static_cast<int>(std::min<qint64>(last - m_cursor, size - 1));
        std::memcpy(out, m_cursor, static_cast<size_t>(delivered));
        out[delivered] = '\0';
    }
    m_cursor = newline + 1;
    nextLine();
    return delivered;
}

// The line meets the end of the window: window by window through refills. A '\r'
// at a window's end is held back until the next byte shows whether it is part of
// the line end.
int ESkain::refillingReadLine(char *out, int size)
{
    const bool writes = out && size >= 1;
    const qint64 room = writes ? size - 1 : 0;
    qint64 seen = 0;    // bytes of the line so far
    qint64 trimmed = 0; // bytes up to its last one that is no blank or tab
    auto take = [&](const char *from, const char *to) {
        const qint64 n = to - from;
        if (seen < room)
            std::memcpy(out + seen, from, static_cast<size_t>(std::min(n, room - seen)));
        const char *last = to;
        while (last > from && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        if (last > from)
            trimmed = seen + (last - from);
        seen += n;
    };
    static const char carriageReturn = '\r';
    bool heldReturn = false;
    for (;;) {
        if (m_cursor == m_end && !refill()) {
            if (heldReturn)
                take(&carriageReturn, &carriageReturn + 1);
            break;
        }
        if (heldReturn) {
            heldReturn = false;
            if (*m_cursor == '\n') {
                ++m_cursor;
                break;
            }
            take(&carriageReturn, &carriageReturn + 1);
        }
        const char *newline =
            static_cast<const char *>(std::memchr(m_cursor, '\n', static_cast<size_t>(m_end - m_cursor)));
        const char *stop = newline ? newline : m_end;
        if (stop > m_cursor && stop[-1] == '\r') {
            --stop;
            heldReturn = !newline;
        }
        take(m_cursor, stop);
        if (newline) {
            m_cursor = newline + 1;
            break;
        }
        m_cursor = m_end;
    }
    int delivered = 0;
    if (writes) {
        delivered = static_cast<int>(std::min(trimmed, room));
        out[delivered] = '\0';
    }
    nextLine();
    return delivered;
}

// Passes over the rest of the current line and its line end; returns the number
// of fields it held, split by the field rules.
quint64 ESkain::passLine()
{
    WindowBytes s{m_cursor, m_end};
    quint64 fields = 0;
    for (;;) {
        const Scan skipped = skipSeparators(s);
        if (skipped == Scan::NeedMore)
            break;
        if (skipped == Scan::No) {
            // The line end lies inside the window.
            passLineEnd(s);
            m_cursor = s.p;
            nextLine();
            return fields;
        }
        const char *field = s.p;
        if (passField(s) == Scan::NeedMore) {
            s.p = field;
            break;
        }
        ++fields;
    }
    // The rest of the line meets the window's end: from the first field not
    // passed over, through refills.
    m_cursor = s.p;
    return fields + refillingPassLine();
}

quint64 ESkain::refillingPassLine()
{
    RefillingBytes s{*this};
    quint64 fields = 0;
    while (skipSeparators(s) == Scan::Yes) {
        passField(s);
        ++fields;
    }
    passLineEnd(s);
    nextLine();
    return fields;
}

void ESkain::skipRecord()
{
    if (!m_file)
        return;
    // Fixed-column decks write at most 16 fields on a line; a record with more
    // goes on in the next line.
    bool firstLine = true;
    for (;;) {
        quint64 fields = 0;
        if (passSegmentEnds() && ETape::tag(*m_entry) != ETape::Serial) {
            // The line's field count is in its line end.
            const ETape::Line *next = tapeLine() + 1;
            const quint64 *lineEnd = m_segment.entries + next->firstEntry - 1;
            fields = static_cast<quint32>(*lineEnd);
            m_entry = lineEnd + 1;
            m_tapeLine = next;
        } else {
            if (onTape())
                leaveTape();
            if (noLineLeft())
                break;
            fields = (firstLine ? m_fieldsRead : 0) + passLine();
        }
        if (fields != 16)
            break;
        firstLine = false;
    }
    if (!onTape())
        m_mark = m_lineStart;
}
