#ifndef NUMBERGRAMMAR_H
#define NUMBERGRAMMAR_H

#include "decimalreal.h"
#include "numberbytes.h"

#include <cstdint>
#include <cstring>

// The field rules, once, for every way the scanner reads: getLong, getReal and
// the field count of skipRecord, inside one window or through refills.
//
// A byte source has peek() (the current byte, EndOfFile, ReadError where a read
// of the file failed, or NeedMore where a window-only source runs out), peekAfter() (the byte after the current one)
// and advance(). A source with `Wide` set also offers eightDigits(), a check
// of the next 8 bytes at once.
namespace NumberGrammar {

using namespace NumberBytes;

constexpr int EndOfFile = -1;
constexpr int NeedMore = -2;
// Ends a line as the end of the file does, but no number: the bytes that the
// failed read would have given might have gone on with it.
constexpr int ReadError = -3;

// The written exponent saturates here: far past any double.
constexpr std::int64_t ExponentCap = 100000000;

// Whether the 8 bytes at p are all digits (a window's padding makes reading
// them safe; its '\n' sentinel is no digit).
inline bool eightDigits(const char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // Each byte's high nibble, and that of the byte + 6, must be 3.
    return ((word & 0xF0F0F0F0F0F0F0F0ull) | (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4))
           == 0x3333333333333333ull;
}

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
        if (c == EndOfFile || c == ReadError || c == '\n')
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

// 1 when the current byte ends a number (separator, sign, line end or end of
// file), 0 when it does not, or NeedMore.
template <typename Source>
int numberEndsHere(Source &s)
{
    const int c = s.peek();
    if (c == NeedMore)
        return NeedMore;
    if (c == EndOfFile || (c >= 0 && endsNumber(static_cast<unsigned>(c))))
        return 1;
    if (c == '\r') {
        const int next = s.peekAfter();
        if (next == NeedMore)
            return NeedMore;
        return next == '\n' ? 1 : 0;
    }
    return 0;
}

// An integer: an optional sign and digits, ended as every number is. 1 with the
// source just past it and *negative and *magnitude set (a magnitude past
// 2^31 saturates there), 0 when the field is no integer, or NeedMore.
template <typename Source>
int scanInteger(Source &s, bool *negative, std::uint64_t *magnitude)
{
    int c = s.peek();
    *negative = false;
    if (isSign(c)) {
        *negative = c == '-';
        s.advance();
        c = s.peek();
    }
    if (c == NeedMore)
        return NeedMore;
    if (!isDigit(c))
        return 0;
    std::uint64_t m = 0;
    do {
        m = m * 10u + static_cast<unsigned>(c - '0');
        if (m > 2147483648u)
            m = 2147483649u;
        s.advance();
        c = s.peek();
    } while (isDigit(c));
    *magnitude = m;
    return numberEndsHere(s);
}

// 1 with *value set and the source just past the digits, 0 (no integer, or out
// of int's range) or NeedMore; the caller puts the position back after 0.
template <typename Source>
int parseLong(Source &s, int *value)
{
    bool negative = false;
    std::uint64_t magnitude = 0;
    const int scanned = scanInteger(s, &negative, &magnitude);
    if (scanned != 1)
        return scanned;
    if (magnitude > (negative ? 2147483648u : 2147483647u))
        return 0;
    *value = static_cast<int>(negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude));
    return 1;
}

// The value of 8 digits at p, the first the most significant.
inline std::uint64_t eightDigitsValue(const char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word -= 0x3030303030303030ull;
    word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFull;
    word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFull;
    return (word * 10000 + (word >> 32)) & 0xFFFFFFFFull;
}

// Digits of a mantissa into the real: leading zeros dropped, at most MaxDigits
// kept, the exponent moved for digits dropped before the point (`fraction`
// false) or kept after it (`fraction` true). Returns whether any digit was there.
template <typename Source>
bool scanDigits(Source &s, DecimalReal &real, bool fraction, int *c)
{
    bool any = false;
    for (;;) {
        if constexpr (Source::Wide) {
            // Fixed-column decks write 15 fraction digits: 8 at a time while
            // they fit the mantissa.
            while (real.count != 0 && real.count + 8 <= DecimalReal::MantissaDigits && s.eightDigits()) {
                real.mantissa = real.mantissa * 100000000u + eightDigitsValue(s.here());
                real.count += 8;
                if (fraction)
                    real.exponent -= 8;
                s.skip(8);
                any = true;
            }
            *c = s.peek();
        }
        if (!isDigit(*c))
            return any;
        any = true;
        if (real.count == 0 && *c == '0') {
            if (fraction)
                --real.exponent;
        } else if (real.count < DecimalReal::MaxDigits) {
            real.addDigit(*c);
            if (fraction)
                --real.exponent;
        } else {
            if (!fraction)
                ++real.exponent;
            real.sticky |= *c != '0';
        }
        s.advance();
        *c = s.peek();
    }
}

// A real: sign, digits with an optional point, and an optional exponent after
// e, E, d or D, or Fortran's without a letter (a sign that digits follow).
// 1 with the source just past it, 0 when the field is no real, or NeedMore.
template <typename Source>
int scanReal(Source &s, DecimalReal &real)
{
    int c = s.peek();
    if (isSign(c)) {
        real.negative = c == '-';
        s.advance();
        c = s.peek();
    }
    bool anyDigit = scanDigits(s, real, false, &c);
    if (c == '.') {
        s.advance();
        c = s.peek();
        anyDigit |= scanDigits(s, real, true, &c);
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
        std::int64_t written = 0;
        do {
            if (written < ExponentCap)
                written = written * 10 + (c - '0');
            s.advance();
            c = s.peek();
        } while (isDigit(c));
        real.exponent += exponentNegative ? -written : written;
    }
    return numberEndsHere(s);
}

// 1 with *value set and the source just past the real, 0 (no real, or out of
// the doubles' range) or NeedMore.
template <typename Source>
int parseReal(Source &s, double *value)
{
    DecimalReal real;
    const int scanned = scanReal(s, real);
    if (scanned != 1)
        return scanned;
    return real.toDouble(value) ? 1 : 0;
}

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

// Passes over one field as skipRecord counts them, from its first byte: an
// integer if one is there (of any size), else a real (of any size), else
// everything up to the next separator or line end. 1, or NeedMore; the source
// goes back to the field's start for the next try, through position() and
// goBack().
template <typename Source>
int passField(Source &s)
{
    const auto start = s.position();
    bool negative;
    std::uint64_t magnitude;
    int scanned = scanInteger(s, &negative, &magnitude);
    if (scanned != 0)
        return scanned;
    s.goBack(start);
    DecimalReal real;
    scanned = scanReal(s, real);
    if (scanned != 0)
        return scanned;
    s.goBack(start);
    for (;;) {
        const int c = s.peek();
        if (c == NeedMore)
            return NeedMore;
        if (c == EndOfFile || c == ReadError || c == '\n' || isSeparator(c))
            return 1;
        if (c == '\r') {
            const int next = s.peekAfter();
            if (next == NeedMore)
                return NeedMore;
            if (next == '\n')
                return 1;
        }
        s.advance();
    }
}

// The bytes of one window: NeedMore at its end, where the caller goes on with
// the refilling source. The window's '\n' sentinel and padding make the wide
// reads safe.
struct WindowBytes {
    static constexpr bool Wide = true;
    const char *p;
    const char *end;

    int peek() const { return p == end ? NeedMore : static_cast<unsigned char>(*p); }
    // The byte after the current one (which must exist).
    int peekAfter() const { return p + 1 == end ? NeedMore : static_cast<unsigned char>(p[1]); }
    void advance() { ++p; }
    bool eightDigits() const { return NumberGrammar::eightDigits(p); }
    const char *here() const { return p; }
    void skip(int n) { p += n; }
    const char *position() const { return p; }
    void goBack(const char *at) { p = at; }
};

} // namespace NumberGrammar

#endif // NUMBERGRAMMAR_H
