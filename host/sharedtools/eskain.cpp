#include "eskain.h"

#include "aheadreal.h"
#include "edeckfile.h"
#include "filewindows.h"
#include "numbergrammar.h"
#include "readahead.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace NumberGrammar;

namespace {

// Larger requests are cut to this: one read of it is already far past the
// point where a bigger window reads faster.
constexpr qint64 MaxWindowBytes = qint64(64) << 20;

// Passes over separators inside a window; stops at the first other byte, at
// the latest at the sentinel. A plain byte loop: on blank runs of fixed-column
// decks it measured faster than 8- and 16-byte compares, whose results the
// next field's address must wait for.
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

// The file's bytes through window after window; used where a field or line
// meets the end of a window.
struct ESkain::RefillingBytes {
    static constexpr bool Wide = false;
    ESkain &scanner;

    int peek() { return scanner.peekByte(); }
    int peekAfter() { return scanner.peekAfter(); }
    void advance() { ++scanner.cursor; }
    qint64 position() const { return scanner.offset(); }
    void goBack(qint64 at) { scanner.seekTo(at); }
};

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

    const qint64 windowBytes = std::min(bufferBytes, MaxWindowBytes);
    // A file of one window leaves the workers nothing to read ahead.
    const qint64 windows = (qint64(status.st_size) + windowBytes - 1) / windowBytes;
    const int threads =
        sequential && windows > 1
            ? ReadAhead::takeThreads(static_cast<int>(std::min<qint64>(windows - 1, ReadAhead::MaxWorkersPerReader)))
            : 0;
    auto *windowsOfFile = new FileWindows(fd, windowBytes, threads);
    if (!windowsOfFile->isValid()) {
        delete windowsOfFile;
        return false;
    }
    file = windowsOfFile;
    windowStart = 0;
    window = cursor = end = nullptr;
    showWindow(0);
    lineStart = 0;
    mark = 0;
    line = 1;
    fieldsRead = 0;
    return true;
}

void ESkain::close()
{
    delete file;
    file = nullptr;
    window = cursor = end = nullptr;
    aheadSegment = nullptr;
    aheadReals = aheadRealsEnd = nullptr;
}

bool ESkain::isOpen() const
{
    return file != nullptr;
}

bool ESkain::readFailed() const
{
    return file && file->readFailed();
}

void ESkain::setReadAheadThreads(int threads)
{
    ReadAhead::setThreadBudget(threads);
}

int ESkain::readAheadThreads()
{
    return ReadAhead::threadBudget();
}

void ESkain::failReadsFrom(qint64 offset)
{
    FileWindows::failReadsFrom(offset);
}

// Makes the window that starts at a file offset the current one.
void ESkain::showWindow(qint64 position)
{
    const FileWindows::Window next = file->at(position);
    windowStart = position;
    window = cursor = next.data;
    end = window + next.size;
    aheadSegment = next.segment;
    aheadReals = next.reals;
    aheadRealsEnd = next.realsEnd;
}

// Moves on to the window after the current one, all consumed.
bool ESkain::refill()
{
    showWindow(windowStart + (end - window));
    return cursor != end;
}

// Moves to a file offset; only a field that failed after a refill goes back
// past the window's first byte.
void ESkain::seekTo(qint64 position)
{
    if (position >= windowStart && position <= windowStart + (end - window)) {
        cursor = window + (position - windowStart);
        return;
    }
    showWindow(position);
}

int ESkain::peekByte()
{
    if (cursor == end && !refill())
        return file->readFailed() ? ReadError : EndOfFile;
    return static_cast<unsigned char>(*cursor);
}

int ESkain::peekAfter()
{
    if (cursor + 1 < end)
        return static_cast<unsigned char>(cursor[1]);
    const qint64 here = offset();
    ++cursor;
    const int next = peekByte();
    // Back to the current byte, and into its window again, so that advance() may pass it.
    seekTo(here);
    peekByte();
    return next;
}

bool ESkain::noLineLeft()
{
    const int c = peekByte();
    return (c == EndOfFile || c == ReadError) && offset() == lineStart;
}

// A field from `from` on, inside the window as long as it lasts; where the field
// meets the window's end, again from its start through refills.
template <typename Value>
bool ESkain::fieldFrom(const char *from, Value *value)
{
    WindowBytes s{from, end};
    const SkipResult skipped = skipSeparators(s);
    if (skipped == SkipNeedsMore) {
        cursor = s.p;
        return refillingField(value);
    }
    const char *start = s.p;
    mark = windowStart + (start - window);
    if (skipped == NoField) {
        cursor = start;
        return false;
    }
    const int parsed = parseField(s, value);
    if (parsed == NeedMore) {
        cursor = start;
        return refillingField(value);
    }
    if (parsed == 0) {
        cursor = start;
        return false;
    }
    cursor = s.p;
    ++fieldsRead;
    return true;
}

template <typename Value>
bool ESkain::refillingField(Value *value)
{
    RefillingBytes s{*this};
    const SkipResult skipped = skipSeparators(s);
    const qint64 start = offset();
    mark = start;
    if (skipped != FieldHere)
        return false;
    if (parseField(s, value) != 1) {
        seekTo(start);
        return false;
    }
    ++fieldsRead;
    return true;
}

bool ESkain::getLongFrom(const char *from, int *value)
{
    return fieldFrom(from, value);
}

bool ESkain::getReal(double *value)
{
    if (!file || !value)
        return false;
    const char *start = skipSeparatorsInWindow(cursor);
    // A real that a worker read ahead from the same bytes by the same rules.
    if (aheadReals != aheadRealsEnd) {
        const auto at = static_cast<quint32>(start - aheadSegment);
        while (aheadReals != aheadRealsEnd && aheadReals->start < at)
            ++aheadReals;
        if (aheadReals != aheadRealsEnd && aheadReals->start == at) {
            mark = windowStart + (start - window);
            *value = aheadReals->value;
            cursor = aheadSegment + aheadReals->end;
            ++aheadReals;
            ++fieldsRead;
            return true;
        }
    }
    return fieldFrom(start, value);
}

int ESkain::readLineFrom(char *out, int size)
{
    if (!file)
        return -1;
    if (noLineLeft())
        return -1;
    const char *newline = static_cast<const char *>(std::memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    if (!newline)
        return refillingReadLine(out, size);

    const char *last = newline;
    if (last > cursor && last[-1] == '\r')
        --last;
    while (last > cursor && (last[-1] == ' ' || last[-1] == '\t'))
        --last;
    int delivered = 0;
    if (out && size >= 1) {
        delivered = static_cast<int>(std::min<qint64>(last - cursor, size - 1));
        std::memcpy(out, cursor, static_cast<size_t>(delivered));
        out[delivered] = '\0';
    }
    cursor = newline + 1;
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
        if (cursor == end && !refill()) {
            if (heldReturn)
                take(&carriageReturn, &carriageReturn + 1);
            break;
        }
        if (heldReturn) {
            heldReturn = false;
            if (*cursor == '\n') {
                ++cursor;
                break;
            }
            take(&carriageReturn, &carriageReturn + 1);
        }
        const char *newline = static_cast<const char *>(std::memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
        const char *stop = newline ? newline : end;
        if (stop > cursor && stop[-1] == '\r') {
            --stop;
            heldReturn = !newline;
        }
        take(cursor, stop);
        if (newline) {
            cursor = newline + 1;
            break;
        }
        cursor = end;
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
    WindowBytes s{cursor, end};
    quint64 fields = 0;
    for (;;) {
        const SkipResult skipped = skipSeparators(s);
        if (skipped == SkipNeedsMore)
            break;
        if (skipped == NoField) {
            // The line end, '\n' or "\r\n", lies inside the window.
            if (*s.p == '\r')
                ++s.p;
            cursor = s.p + 1;
            nextLine();
            return fields;
        }
        const char *field = s.p;
        if (passField(s) == NeedMore) {
            s.p = field;
            break;
        }
        ++fields;
    }
    // The rest of the line meets the window's end: from the first field not
    // passed over, through refills.
    cursor = s.p;
    return fields + refillingPassLine();
}

quint64 ESkain::refillingPassLine()
{
    RefillingBytes s{*this};
    quint64 fields = 0;
    while (skipSeparators(s) == FieldHere) {
        passField(s);
        ++fields;
    }
    if (peekByte() == '\r')
        ++cursor;
    if (peekByte() == '\n')
        ++cursor;
    nextLine();
    return fields;
}

void ESkain::skipRecord()
{
    if (!file)
        return;
    quint64 fields = fieldsRead;
    // Fixed-column decks write at most 16 fields on a line; a record with more
    // goes on in the next line.
    while (!noLineLeft()) {
        fields += passLine();
        if (fields != 16)
            break;
        fields = 0;
    }
    mark = lineStart;
}

int ESkain::row() const
{
    if (!file)
        return 0;
    return static_cast<int>(std::min<qint64>(line, INT_MAX));
}

int ESkain::column() const
{
    if (!file)
        return 0;
    return static_cast<int>(std::min<qint64>(mark - lineStart + 1, INT_MAX));
}
