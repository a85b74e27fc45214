#include "eskain.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "files over 4 GiB need 64-bit file offsets");

namespace {

// Larger requests are cut to this: one read(2) of it is already far past the
// point where a bigger buffer reads faster.
constexpr qint64 MaxBufferBytes = qint64(64) << 20;
// A real of at most this many bytes is converted on the quick path, which
// copies its parts QuickCopyBytes at a time.
constexpr long MaxQuickLength = 60;
constexpr size_t QuickCopyBytes = 64;
// Room after the valid bytes for the sentinel and those copies.
constexpr qint64 BufferPadding = 80;

// What a byte source gives besides a byte.
constexpr int EndOfFile = -1;
constexpr int NeedMore = -2; // only the in-buffer source: the buffer ends here

// A real keeps this many significant digits and notes whether any dropped digit
// was not 0: every value halfway between two doubles has at most 767
// significant digits, so the rounding comes out the same as for all of them.
constexpr int MaxRealDigits = 800;
// The written exponent saturates here, and the decimal exponent handed to the
// conversion is clamped to +-ExponentClamp: well past any double for up to
// MaxRealDigits + 1 digits, so the result stays the same (0 or overflow).
constexpr qint64 ExponentCap = 100000000;
constexpr qint64 ExponentClamp = 100000;

inline bool isSeparator(int c)
{
    return c == ' ' || c == '\t' || c == ',';
}

inline bool isDigit(int c)
{
    return static_cast<unsigned>(c - '0') <= 9u;
}

inline bool isSign(int c)
{
    return c == '+' || c == '-';
}

inline bool isExponentLetter(int c)
{
    return c == 'e' || c == 'E' || c == 'd' || c == 'D';
}

// ' ', '\t', ',', '+', '-' and '\n': the bytes that may follow a number (a '\n'
// only where it is no sentinel, and "\r\n" checked apart).
inline bool endsNumber(unsigned c)
{
    constexpr std::uint64_t ends = (1ull << ' ') | (1ull << '\t') | (1ull << ',') | (1ull << '+') | (1ull << '-')
        | (1ull << '\n');
    return c < 64 && ((ends >> c) & 1u) != 0;
}

// Passes over separators inside the buffer; stops at the first other byte, at
// the latest at the sentinel. A plain byte loop: on blank runs of fixed-column
// decks it measured faster than 8- and 16-byte compares, whose results the
// next field's address must wait for.
inline const char *skipSeparatorsInBuffer(const char *p)
{
    for (;;) {
        while (*p == ' ')
            ++p;
        if (*p != '\t' && *p != ',')
            return p;
        ++p;
    }
}

// Reads bytes of the current buffer only; NeedMore at its end, where the caller
// goes on with the refilling source.
struct FastSource
{
    const char *p;
    const char *end;

    int peek() const { return p == end ? NeedMore : static_cast<unsigned char>(*p); }
    // The byte after the current one (which must exist).
    int peekAfter() const { return p + 1 == end ? NeedMore : static_cast<unsigned char>(p[1]); }
    void advance() { ++p; }
};

enum SkipResult { FieldHere, NoField, SkipNeedsMore };

// Passes over separators; stops at the first byte of a field or at the line end.
template <typename Source>
SkipResult skipSeparators(Source &s)
{
    for (;;) {
        const int c = s.peek();
        if (isSeparator(c)) {
            s.advance();
            continue;
        }
        if (c == NeedMore)
            return SkipNeedsMore;
        if (c == EndOfFile || c == '\n')
            return NoField;
        if (c == '\r') {
            const int next = s.peekAfter();
            if (next == NeedMore)
                return SkipNeedsMore;
            return next == '\n' ? NoField : FieldHere;
        }
        return FieldHere;
    }
}

// 1 when the byte at the position ends a number (separator, line end, end of file,
// or a sign that starts the next field), 0 when it does not, or NeedMore.
template <typename Source>
int numberEndsHere(Source &s)
{
    const int c = s.peek();
    if (c == NeedMore)
        return NeedMore;
    if (c == EndOfFile || isSeparator(c) || c == '\n' || isSign(c))
        return 1;
    if (c == '\r') {
        const int next = s.peekAfter();
        if (next == NeedMore)
            return NeedMore;
        return next == '\n' ? 1 : 0;
    }
    return 0;
}

// 1 with *value set and the source just past the digits, 0 (not an integer) or
// NeedMore; the caller puts the position back after 0.
template <typename Source>
int parseLong(Source &s, int *value)
{
    int c = s.peek();
    bool negative = false;
    if (isSign(c)) {
        negative = c == '-';
        s.advance();
        c = s.peek();
    }
    if (c == NeedMore)
        return NeedMore;
    if (!isDigit(c))
        return 0;
    quint64 magnitude = 0;
    do {
        magnitude = magnitude * 10u + static_cast<unsigned>(c - '0');
        if (magnitude > 2147483648u)
            return 0;
        s.advance();
        c = s.peek();
    } while (isDigit(c));
    const int ended = numberEndsHere(s);
    if (ended != 1)
        return ended;
    if (!negative && magnitude > 2147483647u)
        return 0;
    const qint64 signedValue = negative ? -static_cast<qint64>(magnitude) : static_cast<qint64>(magnitude);
    *value = static_cast<int>(signedValue);
    return 1;
}

// Converts sign, significant digits and decimal exponent (value = digits * 10^exponent)
// through std::from_chars, which rounds correctly.
bool convertReal(bool negative, char *digits, int count, bool sticky, qint64 exponent, double *value)
{
    if (count == 0) {
        *value = negative ? -0.0 : 0.0;
        return true;
    }
    if (sticky) {
        digits[count++] = '1';
        --exponent;
    }
    exponent = std::clamp(exponent, -ExponentClamp, ExponentClamp);

    char text[1 + MaxRealDigits + 1 + 1 + 24];
    char *out = text;
    if (negative)
        *out++ = '-';
    std::memcpy(out, digits, static_cast<size_t>(count));
    out += count;
    *out++ = 'e';
    out = std::to_chars(out, text + sizeof text, exponent).ptr;

    double result = 0.0;
    const std::from_chars_result r = std::from_chars(text, out, result, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == out && std::isfinite(result)) {
        *value = result;
        return true;
    }
    // libstdc++ reports a value that rounds to 0 as out of range; strtod gives
    // that 0, and so does this.
    if (r.ec == std::errc::result_out_of_range && exponent + count <= 0) {
        *value = negative ? -0.0 : 0.0;
        return true;
    }
    return false;
}

// Whether the 8 bytes at p are all digits (the padding makes reading them safe;
// the sentinel is no digit).
inline bool eightDigits(const char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // Each byte's high nibble, and that of the byte + 6, must be 3.
    return ((word & 0xF0F0F0F0F0F0F0F0ull) | (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4))
        == 0x3333333333333333ull;
}

// The usual real, inside the buffer and short: checked against the forms, then
// handed to std::from_chars as it stands or, for '+', d/D and the letterless
// exponent, rewritten into a small buffer. False for anything else (other
// forms, a field at the buffer's end, long fields, out of range, not a real):
// the general way then decides.
bool quickReal(const char *start, const char *end, const char **last, double *value)
{
    const char *p = start;
    const bool plus = *p == '+';
    if (plus || *p == '-')
        ++p;
    const char *mantissa = p;
    while (isDigit(static_cast<unsigned char>(*p)))
        ++p;
    bool anyDigit = p != mantissa;
    if (*p == '.') {
        const char *fraction = ++p;
        // Fixed-column decks write 15 fraction digits.
        while (eightDigits(p))
            p += 8;
        while (isDigit(static_cast<unsigned char>(*p)))
            ++p;
        anyDigit |= p != fraction;
    }
    if (!anyDigit || p == end)
        return false;
    const char *mantissaEnd = p;
    bool rewrite = plus;
    const char *exponent = nullptr; // the exponent's sign or first digit
    const int c = static_cast<unsigned char>(*p);
    if (isExponentLetter(c)) {
        rewrite |= c == 'd' || c == 'D';
        exponent = ++p;
        if (isSign(static_cast<unsigned char>(*p)))
            ++p;
        const char *digits = p;
        while (isDigit(static_cast<unsigned char>(*p)))
            ++p;
        if (p == digits)
            return false;
    } else if (isSign(c)) {
        if (p + 1 == end)
            return false;
        if (isDigit(static_cast<unsigned char>(p[1]))) {
            rewrite = true;
            exponent = p++;
            while (isDigit(static_cast<unsigned char>(*p)))
                ++p;
        }
    }
    if (p == end || !endsNumber(static_cast<unsigned char>(*p)) || p - start > MaxQuickLength)
        return false;

    const char *text = start;
    const char *textEnd = p;
    // Copies of a fixed size, no calls: the buffer's padding covers what
    // they read past the field, and the rewritten text's room what they write.
    char rewritten[2 * QuickCopyBytes + 1];
    if (rewrite) {
        char *out = rewritten;
        const char *from = plus ? start + 1 : start;
        std::memcpy(out, from, QuickCopyBytes);
        out += mantissaEnd - from;
        if (exponent) {
            *out++ = 'e';
            std::memcpy(out, exponent, QuickCopyBytes);
            out += p - exponent;
        }
        text = rewritten;
        textEnd = out;
    }
    double result = 0.0;
    const std::from_chars_result r = std::from_chars(text, textEnd, result, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != textEnd || !std::isfinite(result))
        return false;
    *value = result;
    *last = p;
    return true;
}

// 1 with *value set and the source just past the real, 0 (not a real) or NeedMore.
template <typename Source>
int parseReal(Source &s, double *value)
{
    int c = s.peek();
    bool negative = false;
    if (isSign(c)) {
        negative = c == '-';
        s.advance();
        c = s.peek();
    }

    char digits[MaxRealDigits + 1];
    int count = 0;
    bool sticky = false;
    bool anyDigit = false;
    qint64 exponent = 0;
    while (isDigit(c)) {
        anyDigit = true;
        if (count == 0 && c == '0') {
        } else if (count < MaxRealDigits) {
            digits[count++] = static_cast<char>(c);
        } else {
            ++exponent;
            sticky |= c != '0';
        }
        s.advance();
        c = s.peek();
    }
    if (c == '.') {
        s.advance();
        c = s.peek();
        while (isDigit(c)) {
            anyDigit = true;
            if (count == 0 && c == '0') {
                --exponent;
            } else if (count < MaxRealDigits) {
                digits[count++] = static_cast<char>(c);
                --exponent;
            } else {
                sticky |= c != '0';
            }
            s.advance();
            c = s.peek();
        }
    }
    if (c == NeedMore)
        return NeedMore;
    if (!anyDigit)
        return 0;

    bool hasExponent = false;
    if (isExponentLetter(c)) {
        s.advance();
        c = s.peek();
        hasExponent = true;
    } else if (isSign(c)) {
        // Fortran's exponent without a letter, when digits follow the sign;
        // otherwise the sign starts the next field.
        const int next = s.peekAfter();
        if (next == NeedMore)
            return NeedMore;
        hasExponent = isDigit(next);
    }
    if (hasExponent) {
        bool exponentNegative = false;
        if (isSign(c)) {
            exponentNegative = c == '-';
            s.advance();
            c = s.peek();
        }
        if (c == NeedMore)
            return NeedMore;
        if (!isDigit(c))
            return 0;
        qint64 written = 0;
        do {
            if (written < ExponentCap)
                written = written * 10 + (c - '0');
            s.advance();
            c = s.peek();
        } while (isDigit(c));
        exponent += exponentNegative ? -written : written;
    }

    const int ended = numberEndsHere(s);
    if (ended != 1)
        return ended;
    return convertReal(negative, digits, count, sticky, exponent, value) ? 1 : 0;
}

// Counts the fields of a line fed byte by byte (line end excluded), split as
// getLong and getReal split them: an integer ends at a sign, a real at a sign
// that is not its exponent; text that is neither runs to the next separator.
struct FieldCounter
{
    enum State : unsigned char {
        Between, Signed, Integer, DotOnly, Mantissa, FortranSign, FortranExponent,
        ExponentLetter, ExponentSign, Exponent, Other
    };
    State state = Between;
    quint64 count = 0;

    static State after(State s, int c)
    {
        switch (s) {
        case Between:
        case Signed:
            if (isDigit(c))
                return Integer;
            if (c == '.')
                return DotOnly;
            if (s == Between && isSign(c))
                return Signed;
            return Other;
        case Integer:
            if (isDigit(c))
                return Integer;
            if (c == '.')
                return Mantissa;
            if (isExponentLetter(c))
                return ExponentLetter;
            return Other;
        case DotOnly:
            return isDigit(c) ? Mantissa : Other;
        case Mantissa:
            if (isDigit(c))
                return Mantissa;
            if (isExponentLetter(c))
                return ExponentLetter;
            if (isSign(c))
                return FortranSign;
            return Other;
        case FortranSign:
            return isDigit(c) ? FortranExponent : Other;
        case FortranExponent:
        case Exponent:
            return isDigit(c) ? s : Other;
        case ExponentLetter:
            if (isSign(c))
                return ExponentSign;
            return isDigit(c) ? Exponent : Other;
        case ExponentSign:
            return isDigit(c) ? Exponent : Other;
        case Other:
            return Other;
        }
        return Other;
    }

    void feed(int c)
    {
        if (isSeparator(c)) {
            finishField();
            return;
        }
        if (state == Between) {
            ++count;
            state = after(Between, c);
            return;
        }
        // A sign after a complete integer, exponent, or after a mantissa sign
        // that no digit followed, starts the next field.
        if (isSign(c) && (state == Integer || state == FortranExponent || state == Exponent)) {
            ++count;
            state = Signed;
            return;
        }
        if (state == FortranSign && !isDigit(c)) {
            ++count;
            state = after(Signed, c);
            return;
        }
        state = after(state, c);
    }

    void finishField()
    {
        // The mantissa's sign that no digit followed is a field of its own.
        if (state == FortranSign)
            ++count;
        state = Between;
    }

    quint64 finish()
    {
        finishField();
        return count;
    }
};

} // namespace

// Reads through the buffer and refills it; used where a field or line meets the
// end of the buffer.
struct ESkain::SlowSource
{
    ESkain &scanner;

    int peek() { return scanner.peekByte(); }
    int peekAfter() { return scanner.peekAfter(); }
    void advance() { ++scanner.cursor; }
};

ESkain::ESkain() = default;

ESkain::~ESkain()
{
    close();
}

bool ESkain::open(const char *fileName, bool sequential, int bufferKiB)
{
    return openBuffer(fileName, sequential, qint64(std::max(bufferKiB, 1)) * 1024);
}

bool ESkain::openWithBufferBytes(const char *fileName, bool sequential, int bufferBytes)
{
    return openBuffer(fileName, sequential, std::max(bufferBytes, 1));
}

bool ESkain::openBuffer(const char *fileName, bool sequential, qint64 bufferBytes)
{
    close();
    if (!fileName || !*fileName)
        return false;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int file = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return false;
    struct stat status;
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(file);
        return false;
    }
    const int flags = ::fcntl(file, F_GETFL);
    if (flags != -1)
        ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK);

    const qint64 bytes = std::min(bufferBytes, MaxBufferBytes);
    char *memory = static_cast<char *>(std::calloc(static_cast<size_t>(bytes + BufferPadding), 1));
    if (!memory) {
        ::close(file);
        return false;
    }
    if (sequential)
        ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);

    fd = file;
    buffer = memory;
    capacity = bytes;
    cursor = end = buffer;
    buffer[0] = '\n';
    windowStart = 0;
    lineStart = 0;
    mark = 0;
    line = 1;
    fieldsRead = 0;
    atEnd = false;
    return true;
}

void ESkain::close()
{
    if (fd >= 0)
        ::close(fd);
    std::free(buffer);
    fd = -1;
    buffer = nullptr;
    cursor = end = nullptr;
    capacity = 0;
}

bool ESkain::isOpen() const
{
    return fd >= 0;
}

// Replaces the buffer's bytes, all consumed, with the next ones of the file.
bool ESkain::refill()
{
    if (atEnd)
        return false;
    windowStart += end - buffer;
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, static_cast<size_t>(capacity));
    } while (n < 0 && errno == EINTR);
    // A read error ends the file where it happens.
    if (n <= 0) {
        atEnd = true;
        n = 0;
    }
    cursor = buffer;
    end = buffer + n;
    buffer[n] = '\n';
    return n > 0;
}

// Moves to a file offset; only a field that failed after a refill goes back
// past the buffer's first byte, and reads its bytes again.
void ESkain::seekTo(qint64 position)
{
    if (position >= windowStart && position <= windowStart + (end - buffer)) {
        cursor = buffer + (position - windowStart);
        return;
    }
    windowStart = position;
    cursor = end = buffer;
    buffer[0] = '\n';
    atEnd = ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0;
}

int ESkain::peekByte()
{
    if (cursor == end && !refill())
        return EndOfFile;
    return static_cast<unsigned char>(*cursor);
}

int ESkain::peekAfter()
{
    if (cursor + 1 < end)
        return static_cast<unsigned char>(cursor[1]);
    const qint64 here = offset();
    ++cursor;
    const int next = peekByte();
    // Back to the current byte, and into the buffer again, so that advance() may pass it.
    seekTo(here);
    peekByte();
    return next;
}

bool ESkain::noLineLeft()
{
    return peekByte() == EndOfFile && offset() == lineStart;
}

// The field parsers by the type they fill.
template <typename Source>
int parseField(Source &s, int *value)
{
    return parseLong(s, value);
}

template <typename Source>
int parseField(Source &s, double *value)
{
    return parseReal(s, value);
}

// A field from `from` on, inside the buffer as long as it lasts; where the field
// meets the buffer's end, again from its start through refills.
template <typename Value>
bool ESkain::fieldFrom(const char *from, Value *value)
{
    FastSource s{from, end};
    const SkipResult skipped = skipSeparators(s);
    if (skipped == SkipNeedsMore) {
        cursor = s.p;
        return slowField(value);
    }
    const char *start = s.p;
    mark = windowStart + (start - buffer);
    if (skipped == NoField) {
        cursor = start;
        return false;
    }
    const int parsed = parseField(s, value);
    if (parsed == NeedMore) {
        cursor = start;
        return slowField(value);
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
bool ESkain::slowField(Value *value)
{
    SlowSource s{*this};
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
    if (fd < 0 || !value)
        return false;
    const char *start = skipSeparatorsInBuffer(cursor);
    const char *last = nullptr;
    if (quickReal(start, end, &last, value)) {
        mark = windowStart + (start - buffer);
        cursor = last;
        ++fieldsRead;
        return true;
    }
    return fieldFrom(start, value);
}

int ESkain::readLineFrom(char *out, int size)
{
    if (fd < 0)
        return -1;
    if (noLineLeft())
        return -1;
    const char *newline = static_cast<const char *>(std::memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    if (!newline)
        return slowReadLine(out, size);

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

// The line meets the end of the buffer: window by window through refills. A '\r'
// at a window's end is held back until the next byte shows whether it is part of
// the line end.
int ESkain::slowReadLine(char *out, int size)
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

namespace {

// The fields of [from, to), a whole line inside the buffer. Element lines hold
// unsigned integers and separators only, counted at the speed of skipping them;
// a line with anything else goes through the field counter.
quint64 countPlainFields(const char *from, const char *to)
{
    quint64 count = 0;
    const char *p = from;
    for (;;) {
        p = skipSeparatorsInBuffer(p);
        if (p >= to)
            return count;
        if (!isDigit(static_cast<unsigned char>(*p)))
            break;
        ++count;
        while (isDigit(static_cast<unsigned char>(*++p))) {
        }
        if (p < to && !isSeparator(static_cast<unsigned char>(*p)))
            break;
    }
    FieldCounter counter;
    for (p = from; p < to; ++p)
        counter.feed(static_cast<unsigned char>(*p));
    return counter.finish();
}

} // namespace

// Passes over the rest of the current line and its line end; returns the number
// of fields it held.
quint64 ESkain::passLine()
{
    FieldCounter counter;
    const char *newline = static_cast<const char *>(std::memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    if (newline) {
        const char *last = newline;
        if (last > cursor && last[-1] == '\r')
            --last;
        const quint64 fields = countPlainFields(cursor, last);
        cursor = newline + 1;
        nextLine();
        return fields;
    } else {
        bool heldReturn = false;
        for (;;) {
            const int c = peekByte();
            if (c == EndOfFile) {
                if (heldReturn)
                    counter.feed('\r');
                break;
            }
            ++cursor;
            if (heldReturn) {
                heldReturn = false;
                if (c == '\n')
                    break;
                counter.feed('\r');
            }
            if (c == '\n')
                break;
            if (c == '\r') {
                heldReturn = true;
                continue;
            }
            counter.feed(c);
        }
    }
    nextLine();
    return counter.finish();
}

void ESkain::skipRecord()
{
    if (fd < 0)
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
    if (fd < 0)
        return 0;
    return static_cast<int>(std::min<qint64>(line, INT_MAX));
}

int ESkain::column() const
{
    if (fd < 0)
        return 0;
    return static_cast<int>(std::min<qint64>(mark - lineStart + 1, INT_MAX));
}
