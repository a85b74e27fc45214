#ifndef ESKAIN_H
#define ESKAIN_H

#include "etape.h"
#include "numberbytes.h"
#include "sharedtools_global.h"

#include <QtGlobal>

#include <cmath>
#include <cstring>
#include <limits>

class EFileWindows;
class EPreadFile;
class EReadAhead;

// Reads a text file by lines and by fields, in windows of a fixed size.
//
// A line ends at "\n" or "\r\n". Fields are separated by runs of blanks, tabs and
// commas, and never cross a line end. Fixed-column decks write numbers with no
// blank between them: a '+' or '-' after a complete number starts the next field.
class SHAREDTOOLS_EXPORT ESkain
{
public:
    ESkain();
    ~ESkain();
    ESkain(const ESkain &) = delete;
    ESkain &operator=(const ESkain &) = delete;

    // Opens a file for reading; closes what was open before. `sequential`: the file
    // is read once from start to end, so the system is asked to read ahead and
    // the read-ahead workers read it and convert its fields ahead of the calls
    // (see setReadAheadThreads); every answer stays the same.
    // `bufferKiB`: the size of a window (of the one read buffer, and of each
    // read-ahead segment) in KiB (values below 1 mean 1).
    // False, with nothing open, for a missing file, a directory or an unreadable one.
    bool open(const char *fileName, bool sequential, int bufferKiB);
    // As open(), with the buffer size in bytes (at least 1): lets tests make
    // fields and lines straddle buffer refills.
    bool openWithBufferBytes(const char *fileName, bool sequential, int bufferBytes);
    void close();
    bool isOpen() const;

    // Copies the rest of the current line, without its line end and trailing blanks
    // and tabs, into `out` as NUL-terminated text of at most size bytes including
    // the NUL, and moves to the start of the next line. A longer rest is cut to
    // size-1 bytes and the remainder passed over. Returns the number of bytes
    // delivered, or -1 when no line is left.
    int readLine(char *out, int size);

    // Reads the next field of the current line as a signed 32-bit integer.
    bool getLong(int *value);
    // Reads the next field of the current line as a finite double: 5, 5., .5,
    // 1.5e3, 1.5D-3, and Fortran's 5.0-1 (exponent sign right after the mantissa).
    bool getReal(double *value);
    // Passes over the rest of the current element record: the rest of the line,
    // and while the line passed over held exactly 16 fields, the next line too.
    void skipRecord();

    // 1-based line number and column of the field last read or failed (for a
    // missing field, just past the line's last character; at the end of the file,
    // the line after the last one, column 1).
    int row() const;
    int column() const;
    // File offset of the current line's first byte (at the end of the file,
    // the file's size, or where a failed read ended it); 0 when closed.
    qint64 lineOffset() const;

    // Whether the file open ended at a read that failed (a disk or network
    // file system error) rather than at its end: what was read before it is
    // all the scanner gave. False after open() and close().
    bool readFailed() const;

    // Worker threads that read files opened for sequential reading ahead of
    // their reader and convert their fields, for the whole process: concurrent
    // scanners share them, and one scanner takes up to eight of those free.
    // 0 reads in the caller only; a negative count restores the default (the
    // processors the process may run on, less one).
    // Applies to files opened from then on.
    static void setReadAheadThreads(int threads);
    static int readAheadThreads();
    // The most workers that one scanner takes.
    static int readAheadThreadsPerScanner();

    // Test seam: every read of a file at or past `offset` fails from now on, in
    // every scanner of the process (a negative offset: none fails).
    static void failReadsFrom(qint64 offset);
    // Test seam: the read-ahead tapes of segment `index` and after find no
    // memory from now on, in every scanner of the process (negative: none).
    static void failTapesFrom(qint64 index);

private:
    // Plain members rather than a pimpl: getLong and getReal run once per field of
    // decks of hundreds of MB and reach their state without an indirection.
    // Not exported: calls among them stay direct and may be inlined.
    struct RefillingBytes;
    Q_DECL_HIDDEN bool openWindows(const char *fileName, bool sequential, qint64 bufferBytes);
    // Stops and releases the read-ahead, if any, and gives its workers back.
    Q_DECL_HIDDEN void dropReadAhead();
    Q_DECL_HIDDEN bool refill();
    Q_DECL_HIDDEN void showWindow(qint64 position);
    Q_DECL_HIDDEN void seekTo(qint64 position);
    Q_DECL_HIDDEN int peekByte();
    Q_DECL_HIDDEN int peekAfter();
    Q_DECL_HIDDEN qint64 offset() const { return m_windowStart + (m_cursor - m_window); }
    Q_DECL_HIDDEN bool noLineLeft();
    // The general ways of the calls, where the inline quick paths below do not
    // reach; exported because those paths are compiled into callers. They give
    // a field's value back (NoLong, NaN: no field) rather than through the
    // caller's pointer, which then never leaves the caller: its variable may
    // stay in a register.
    static constexpr qint64 NoLong = std::numeric_limits<qint64>::min();
    qint64 longFrom(const char *from);
    double realFrom(const char *from);
    int readLineFrom(char *out, int size);
    qint64 tapeLong();
    double tapeReal();
    int tapeReadLine(char *out, int size);
    void enterTape();
    template <typename Value>
    Q_DECL_HIDDEN bool fieldFrom(const char *from, Value *value);
    template <typename Value>
    Q_DECL_HIDDEN bool refillingField(Value *value);
    Q_DECL_HIDDEN int refillingReadLine(char *out, int size);
    Q_DECL_HIDDEN quint64 passLine();
    Q_DECL_HIDDEN quint64 refillingPassLine();
    // The tape: the next segment held, and the serial path from the place it
    // would be at.
    Q_DECL_HIDDEN void holdSegment(qint64 index);
    Q_DECL_HIDDEN bool passSegmentEnds();
    Q_DECL_HIDDEN void leaveTape();
    Q_DECL_HIDDEN void leaveTapeAt(qint64 lineStart, qint64 row);
    Q_DECL_HIDDEN void emptyWindowAt(qint64 position);
    Q_DECL_HIDDEN qint64 tapeLineStart() const;
    Q_DECL_HIDDEN bool onTape() const { return m_entry != &ETape::OffTapeEntry; }
    Q_DECL_HIDDEN const ETape::Line *tapeLine() const;
    Q_DECL_HIDDEN quint64 tapeFieldsOnLine() const
    {
        return static_cast<quint64>(m_entry - (m_segment.entries + tapeLine()->firstEntry));
    }
    void nextLine()
    {
        ++m_line;
        m_lineStart = offset();
        m_mark = m_lineStart;
        m_fieldsRead = 0;
        if (m_readAhead)
            enterTape();
    }

    EPreadFile *m_file = nullptr;      // the open file; null when closed
    EFileWindows *m_windows = nullptr; // its bytes in windows for the serial path
    EReadAhead *m_readAhead = nullptr; // its tape, when workers build one
    int m_threadsTaken = 0;            // read-ahead workers taken from the budget

    // The serial path.
    const char *m_window = nullptr; // the window of the file's bytes being read
    const char *m_cursor = nullptr; // the current position inside the window
    const char *m_end = nullptr;    // end of the window's bytes; *m_end is a '\n' sentinel
    qint64 m_windowStart = 0;       // file offset of m_window[0]
    qint64 m_lineStart = 0;         // file offset of the current line's first byte
    qint64 m_mark = 0;              // file offset on the current line that column() reports
    qint64 m_line = 1;              // 1-based number of the current line
    quint64 m_fieldsRead = 0;       // fields read by getLong/getReal on the current line

    // The tape. On it, the position is the next entry; the line, its field
    // and the column are worked out from it only when asked.
    const quint64 *m_entry = &ETape::OffTapeEntry; // the next entry; OffTapeEntry off the tape
    // The current line's record where it was last looked up (tapeLine()):
    // the calls that pass a line end leave it behind, so that a record's
    // reads touch nothing but the entry pointer.
    mutable const ETape::Line *m_tapeLine = nullptr;
    ETape::Segment m_segment;     // the segment held
    qint64 m_segmentFirstRow = 0; // row of its first line
    qint64 m_tapeEnd = 0;         // file offset after the last line on the tape
};

// getLong, getReal and readLine run once per field and once per record of decks
// with millions of records: their usual cases are inline in the caller, without
// a call into the library. On the tape each is one load and one compare; off
// it the entry loaded is OffTapeEntry, whose tag sends the call on.

inline bool ESkain::getLong(int *value)
{
    if (!value)
        return false;
    const quint64 entry = *m_entry;
    if (Q_LIKELY(ETape::isInteger(entry))) {
        *value = static_cast<int>(static_cast<quint32>(entry));
        ++m_entry;
        return true;
    }
    const auto gives = [value](qint64 field) {
        if (field == NoLong)
            return false;
        *value = static_cast<int>(field);
        return true;
    };
    if (ETape::tag(entry) != ETape::OffTape)
        return gives(tapeLong());
    if (!m_file)
        return false;
    // The usual field: blanks, then up to 9 digits ended inside the window by a
    // separator, a sign that starts the next field or the line end. The window's
    // '\n' sentinel ends every loop here. A byte loop (bench/README.md).
    const char *start = m_cursor;
    while (*start == ' ')
        ++start;
    const bool negative = *start == '-';
    const char *p = start + (negative || *start == '+');
    const char *digits = p;
    quint64 magnitude = 0;
    unsigned digit;
    while ((digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0')) <= 9) {
        magnitude = magnitude * 10 + digit;
        ++p;
    }
    if (p != digits && p - digits <= 9 && p != m_end && NumberBytes::endsNumber(static_cast<unsigned char>(*p))) {
        m_mark = m_windowStart + (start - m_window);
        *value = static_cast<int>(negative ? -static_cast<qint64>(magnitude) : static_cast<qint64>(magnitude));
        m_cursor = p;
        ++m_fieldsRead;
        return true;
    }
    return gives(longFrom(start));
}

inline bool ESkain::getReal(double *value)
{
    if (!value)
        return false;
    const quint64 entry = *m_entry;
    if (Q_LIKELY(ETape::isReal(entry))) {
        std::memcpy(value, &entry, sizeof entry);
        ++m_entry;
        return true;
    }
    if (ETape::tag(entry) == ETape::Integer) {
        *value = static_cast<int>(static_cast<quint32>(entry));
        ++m_entry;
        return true;
    }
    if (ETape::tag(entry) == ETape::OffTape && !m_file)
        return false;
    const double field = ETape::tag(entry) != ETape::OffTape ? tapeReal() : realFrom(m_cursor);
    if (std::isnan(field))
        return false;
    *value = field;
    return true;
}

inline int ESkain::readLine(char *out, int size)
{
    // After the last field of a line nothing but its line end, or blanks.
    const quint64 entry = *m_entry;
    const bool writes = out && size >= 1;
    if (Q_LIKELY((entry >> 32) == (ETape::CleanLineEnd >> 32)) || (!writes && ETape::tag(entry) == ETape::LineEnd)) {
        if (writes)
            out[0] = '\0';
        ++m_entry;
        return 0;
    }
    if (ETape::tag(entry) != ETape::OffTape)
        return tapeReadLine(out, size);
    // After the last field of a line the rest is mostly just its line end.
    if (m_cursor != m_end && *m_cursor == '\n') {
        if (out && size >= 1)
            out[0] = '\0';
        ++m_cursor;
        nextLine();
        return 0;
    }
    return readLineFrom(out, size);
}

#endif // ESKAIN_H
