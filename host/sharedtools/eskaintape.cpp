#include "eskain.h"

#include "edeckedits.h"
#include "epreadfile.h"
#include "ereadahead.h"
#include "eskainrefilling.h"
#include "ethreadfanout.h"

#include <algorithm>
#include <climits>
#include <cstring>

using namespace NumberGrammar;

// The tape side of the scanner: the read-ahead's workers, given back and
// budgeted; the calls' ways where an entry is no quick case, the segments held
// one after the other, and the steps off the tape onto the serial path and
// back (etape.h).

void ESkain::dropReadAhead()
{
    delete m_readAhead;
    m_readAhead = nullptr;
    EThreadFanOut::giveBackWorkers(m_threadsTaken);
    m_threadsTaken = 0;
}

void ESkain::setReadAheadThreads(int threads)
{
    EThreadFanOut::setWorkerBudget(threads);
}

int ESkain::readAheadThreads()
{
    return EThreadFanOut::workerBudget();
}

int ESkain::readAheadThreadsPerScanner()
{
    return EReadAhead::MaxWorkersPerReader;
}

void ESkain::failTapesFrom(qint64 index)
{
    EReadAhead::failTapesFrom(index < 0 ? -1 : index);
}

qint64 ESkain::tapeLong()
{
    if (passSegmentEnds() && ETape::isInteger(*m_entry))
        return static_cast<int>(static_cast<quint32>(*m_entry++));
    if (onTape())
        leaveTape();
    int value = 0;
    return getLong(&value) ? value : NoLong;
}

double ESkain::tapeReal()
{
    if (passSegmentEnds()) {
        const quint64 entry = *m_entry;
        if (ETape::isReal(entry)) {
            double value;
            std::memcpy(&value, &entry, sizeof entry);
            ++m_entry;
            return value;
        }
        if (ETape::tag(entry) == ETape::Integer) {
            ++m_entry;
            return static_cast<int>(static_cast<quint32>(entry));
        }
        leaveTape();
    }
    double value = 0;
    return getReal(&value) ? value : std::numeric_limits<double>::quiet_NaN();
}

int ESkain::tapeReadLine(char *out, int size)
{
    if (passSegmentEnds()) {
        const quint64 entry = *m_entry;
        const bool writes = out && size >= 1;
        if ((entry >> 32) == (ETape::CleanLineEnd >> 32) || (!writes && ETape::tag(entry) == ETape::LineEnd)) {
            if (writes)
                out[0] = '\0';
            ++m_entry;
            return 0;
        }
        leaveTape();
    }
    return readLine(out, size);
}

void ESkain::holdSegment(qint64 index)
{
    m_segment = m_readAhead->segment(index);
}

// Whether the tape goes on at the next entry, after moving past segment ends
// (waiting for the workers if need be). At the file's end, or where the next
// segment does not go on where the tape ended, the serial path takes over.
bool ESkain::passSegmentEnds()
{
    while (ETape::tag(*m_entry) == ETape::SegmentEnd) {
        if (m_segment.lineCount > 0)
            m_tapeEnd = m_segment.dataStart + m_segment.lines[m_segment.lineCount].firstByte;
        const qint64 row = m_segmentFirstRow + m_segment.lineCount;
        if (m_segment.last) {
            leaveTapeAt(m_tapeEnd, row);
            break;
        }
        holdSegment(m_segment.index + 1);
        if (m_segment.lineCount > 0 && m_segment.dataStart + m_segment.lines[0].firstByte != m_tapeEnd) {
            // The file changed between the reads of two segments.
            leaveTapeAt(m_tapeEnd, row);
            break;
        }
        m_segmentFirstRow = row;
        m_tapeLine = m_segment.lines;
        m_entry = m_segment.entries + m_tapeLine->firstEntry;
    }
    return onTape();
}

// The line of the next entry: the last whose first entry is not after it
// (after the segment's last line, the record past them). Lines are passed
// forward only, so the search goes on from where the last one ended.
const ETape::Line *ESkain::tapeLine() const
{
    const quint64 at = static_cast<quint64>(m_entry - m_segment.entries);
    const ETape::Line *last = m_segment.lines + m_segment.lineCount;
    while (m_tapeLine != last && m_tapeLine[1].firstEntry <= at)
        ++m_tapeLine;
    return m_tapeLine;
}

// The serial path from where it would be: the current line's fields read on
// the tape passed over again from the line's start.
void ESkain::leaveTape()
{
    const quint64 fields = tapeFieldsOnLine();
    const qint64 row = m_segmentFirstRow + (tapeLine() - m_segment.lines);
    leaveTapeAt(tapeLineStart(), row);
    if (fields == 0)
        return;
    RefillingBytes s{*this};
    for (quint64 i = 0; i < fields; ++i) {
        skipSeparators(s);
        if (i + 1 == fields)
            m_mark = offset();
        passField(s);
    }
    m_fieldsRead = fields;
}

// The file offset of the current line on the tape; past a segment that no
// line starts in, where the tape ended before it.
qint64 ESkain::tapeLineStart() const
{
    const ETape::Line *line = tapeLine();
    const bool afterLastLine = line == m_segment.lines + m_segment.lineCount;
    return afterLastLine && m_segment.lineCount == 0 ? m_tapeEnd : m_segment.dataStart + line->firstByte;
}

void ESkain::leaveTapeAt(qint64 lineStart, qint64 row)
{
    m_entry = &ETape::OffTapeEntry;
    m_line = row;
    m_lineStart = lineStart;
    m_mark = lineStart;
    m_fieldsRead = 0;
    emptyWindowAt(lineStart);
}

// An empty window at a file offset: the next look at a byte reads there, and
// not before, as the serial path would.
void ESkain::emptyWindowAt(qint64 position)
{
    static const char sentinel[EPreadFile::Padding] = {'\n'};
    m_windowStart = position;
    m_window = m_cursor = m_end = sentinel;
}

// At the start of a line on the serial path: onto the tape again where the
// line is on it.
void ESkain::enterTape()
{
    const qint64 position = m_lineStart;
    const qint64 index = position / m_readAhead->segmentBytes();
    if (index < m_segment.index)
        return;
    const bool moved = index != m_segment.index;
    if (moved)
        holdSegment(index);
    const ETape::Line *first = m_segment.lines;
    const ETape::Line *last = first + m_segment.lineCount;
    const qint64 inside = position - m_segment.dataStart;
    const ETape::Line *line = std::lower_bound(
        first, last, inside, [](const ETape::Line &record, qint64 at) { return qint64(record.firstByte) < at; });
    if (line != last && qint64(line->firstByte) == inside
        && ETape::tag(m_segment.entries[line->firstEntry]) != ETape::Serial) {
        m_tapeLine = line;
        m_entry = m_segment.entries + line->firstEntry;
        m_segmentFirstRow = m_line - (line - first);
        return;
    }
    // Opening reads the first window, as the serial path does; elsewhere the
    // window may have been in the segment held before.
    if (!m_window)
        showWindow(position);
    else if (moved)
        emptyWindowAt(position);
}

int ESkain::row() const
{
    if (!m_file)
        return 0;
    qint64 row = onTape() ? m_segmentFirstRow + (tapeLine() - m_segment.lines) : m_line;
    // The deck's own row where its edits left lines out before this one.
    if (const EDeckEdits *edits = m_file->edits())
        row += edits->linesLeftOutBefore(lineOffset());
    return static_cast<int>(std::min<qint64>(row, INT_MAX));
}

qint64 ESkain::lineOffset() const
{
    if (!m_file)
        return 0;
    return onTape() ? tapeLineStart() : m_lineStart;
}

int ESkain::column() const
{
    if (!m_file)
        return 0;
    if (!onTape())
        return static_cast<int>(std::min<qint64>(m_mark - m_lineStart + 1, INT_MAX));
    // On the tape: the start of the last field read, found again from the
    // line's start.
    const quint64 fields = tapeFieldsOnLine();
    if (fields == 0)
        return 1;
    const char *start = m_segment.data + tapeLine()->firstByte;
    WindowBytes s{start, m_segment.data + m_segment.size};
    for (quint64 i = 1; i < fields; ++i) {
        skipSeparators(s);
        passField(s);
    }
    skipSeparators(s);
    return static_cast<int>(std::min<qint64>(s.p - start + 1, INT_MAX));
}
