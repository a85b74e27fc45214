#ifndef NUMBERGRAMMAR_H
#define NUMBERGRAMMAR_H

#include "edecimalreal.h"
#include "numberbytes.h"

#include <cstdint>
#include <cstring>

// The field rules, once, for every way the scanner reads: getLong, getReal,
// the fields that skipRecord passes over and the read-ahead workers' fields,
// inside one window or through refills.
//
// A byte source has peek() (the current byte, or one of the markers below),
// peekAfter() (the byte after the current one) and advance(). A source with
// `Wide` set also offers eightDigits(), a check of the next 8 bytes at once.
namespace NumberGrammar {

using namespace NumberBytes;

// What peek() gives besides a byte.
constexpr int EndOfFile = -1;
// A window-only source has run out: the caller goes on through refills.
constexpr int WindowEnd = -2;
// Ends a line as the end of the file does, but no number: the bytes that the
// failed read would have given might have gone on with it.
constexpr int ReadError = -3;

// What a rule found at the source's position.
enum class Scan {
    Yes,     // it holds (a field, a number, a line end), the source past it where it moves
    No,      // it does not
    NeedMore // the source ran out before the rule could tell
};

// The written exponent saturates here: far past any double.
constexpr std::int64_t ExponentCap = 100000000;

// The line-end rule: the current byte ends the line at "\n", at a '\r' right
// before a '\n', at the end of the file and where a read failed. A lone '\r'
// is an ordinary byte. The source does not move.
template <typename Source>
Scan lineEndHere(Source &s)
{
    const int c = s.peek();
    if (c == '\n' || c == EndOfFile || c == ReadError)
        return Scan::Yes;
    if (c == WindowEnd)
        return Scan::NeedMore;
    if (c != '\r')
        return Scan::No;
    const int next = s.peekAfter();
    if (next == WindowEnd)
        return Scan::NeedMore;
    return next == '\n' ? Scan::Yes : Scan::No;
}

// Passes over the line end that lineEndHere found: "\n" or "\r\n", nothing
// at the end of the file or at a failed read.
template <typename Source>
void passLineEnd(Source &s)
{
    if (s.peek() == '\r')
        s.advance();
    if (s.peek() == '\n')
        s.advance();
}

// Passes over separators: Yes at the first byte of a field, No at the line end.
template <typename Source>
Scan skipSeparators(Source &s)
{
    while (isSeparator(s.peek()))
        s.advance();
    switch (lineEndHere(s)) {
    case Scan::Yes: return Scan::No;
    case Scan::No: return Scan::Yes;
    case Scan::NeedMore: break;
    }
    return Scan::NeedMore;
}

// Whether the current byte ends a number: a separator, a sign that starts the
// next field, or the line end, but not a failed read.
template <typename Source>
Scan numberEndsHere(Source &s)
{
    const int c = s.peek();
    if (c >= 0 && endsNumber(static_cast<unsigned>(c)))
        return Scan::Yes;
    if (c == ReadError)
        return Scan::No;
    return lineEndHere(s);
}

// An integer: an optional sign and digits, ended as every number is. Yes with
// the source just past it and *negative and *magnitude set (a magnitude past
// 2^31 saturates there).
template <typename Source>
Scan scanInteger(Source &s, bool *negative, std::uint64_t *magnitude)
{
    int c = s.peek();
    *negative = false;
    if (isSign(c)) {
        *negative = c == '-';
        s.advance();
        c = s.peek();
    }
    if (c == WindowEnd)
        return Scan::NeedMore;
    if (!isDigit(c))
        return Scan::No;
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

// Whether an integer's sign and magnitude fit an int; its value in *value.
inline bool intValue(bool negative, std::uint64_t magnitude, int *value)
{
    if (magnitude > (negative ? 2147483648u : 2147483647u))
        return false;
    *value = static_cast<int>(negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude));
    return true;
}

// Yes with *value set and the source just past the digits; No for no integer
// or one out of int's range (the caller puts the position back).
template <typename Source>
Scan parseLong(Source &s, int *value)
{
    bool negative = false;
    std::uint64_t magnitude = 0;
    const Scan scanned = scanInteger(s, &negative, &magnitude);
    if (scanned != Scan::Yes)
        return scanned;
    return intValue(negative, magnitude, value) ? Scan::Yes : Scan::No;
}

// Digits of a mantissa into the real: leading zeros dropped, at most MaxDigits
// kept, the exponent moved for digits dropped before the point (`fraction`
// false) or kept after it (`fraction` true). Returns whether any digit was there.
template <typename Source>
bool scanDigits(Source &s, EDecimalReal &real, bool fraction, int *c)
{
    bool any = false;
    for (;;) {
        if constexpr (Source::Wide) {
            // Fixed-column decks write 15 fraction digits: 8 at a time while
            // they fit the mantissa.
            while (real.count != 0 && real.count + 8 <= EDecimalReal::MantissaDigits && s.eightDigits()) {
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
        } else if (real.count < EDecimalReal::MaxDigits) {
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
// Yes with the source just past it.
template <typename Source>
Scan scanReal(Source &s, EDecimalReal &real)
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
    if (c == WindowEnd)
        return Scan::NeedMore;
    if (!anyDigit)
        return Scan::No;

    bool hasExponent = false;
    if (isExponentLetter(c)) {
        s.advance();
        c = s.peek();
        hasExponent = true;
    } else if (isSign(c)) {
        // Fortran's exponent without a letter, when digits follow the sign;
        // otherwise the sign starts the next field.
        const int next = s.peekAfter();
        if (next == WindowEnd)
            return Scan::NeedMore;
        hasExponent = isDigit(next);
    }
    if (hasExponent) {
        bool exponentNegative = false;
        if (isSign(c)) {
            exponentNegative = c == '-';
            s.advance();
            c = s.peek();
        }
        if (c == WindowEnd)
            return Scan::NeedMore;
        if (!isDigit(c))
            return Scan::No;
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

// Yes with *value set and the source just past the real; No for no real or
// one out of the doubles' range.
template <typename Source>
Scan parseReal(Source &s, double *value)
{
    EDecimalReal real;
    const Scan scanned = scanReal(s, real);
    if (scanned != Scan::Yes)
        return scanned;
    return real.toDouble(value) ? Scan::Yes : Scan::No;
}

template <typename Source>
Scan parseField(Source &s, int *value)
{
    return parseLong(s, value);
}

template <typename Source>
Scan parseField(Source &s, double *value)
{
    return parseReal(s, value);
}

// One field as the scanner splits a line into fields when it passes over it:
// an integer if one is there (of any size), else a real (of any size), else
// everything up to the next separator or line end.
struct SplitField {
    enum Kind { Integer, Real, Other };
    Kind kind = Other;
    bool negative = false;       // an integer's sign
    std::uint64_t magnitude = 0; // and magnitude, saturated past 2^31
    EDecimalReal real;           // a real's digits
};

// Splits off the field at the source's first byte (a field must be there;
// `field` fresh):
// Yes with the source past it, or NeedMore. The source goes back to the
// field's start for the next try, through position() and goBack().
template <typename Source>
Scan splitField(Source &s, SplitField &field)
{
    const auto start = s.position();
    Scan scanned = scanInteger(s, &field.negative, &field.magnitude);
    if (scanned != Scan::No) {
        field.kind = SplitField::Integer;
        return scanned;
    }
    s.goBack(start);
    scanned = scanReal(s, field.real);
    if (scanned != Scan::No) {
        field.kind = SplitField::Real;
        return scanned;
    }
    s.goBack(start);
    field.kind = SplitField::Other;
    for (;;) {
        if (isSeparator(s.peek()))
            return Scan::Yes;
        scanned = lineEndHere(s);
        if (scanned != Scan::No)
            return scanned;
        s.advance();
    }
}

// Passes over one field as skipRecord counts them.
template <typename Source>
Scan passField(Source &s)
{
    SplitField field;
    return splitField(s, field);
}

// Bytes in memory up to `end`, where the source gives `AtEnd`. A '\n'
// sentinel and padding after them make the wide reads safe.
template <int AtEnd>
struct BytesUpTo {
    static constexpr bool Wide = true;
    const char *p;
    const char *end;

    int peek() const { return p == end ? AtEnd : static_cast<unsigned char>(*p); }
    // The byte after the current one (which must exist).
    int peekAfter() const { return p + 1 == end ? AtEnd : static_cast<unsigned char>(p[1]); }
    void advance() { ++p; }
    bool eightDigits() const { return NumberBytes::eightDigits(p); }
    const char *here() const { return p; }
    void skip(int n) { p += n; }
    const char *position() const { return p; }
    void goBack(const char *at) { p = at; }
};

// The bytes of one window: at its end the caller goes on with the refilling source.
using WindowBytes = BytesUpTo<WindowEnd>;
// The file's last bytes: its end after them.
using FileTailBytes = BytesUpTo<EndOfFile>;

} // namespace NumberGrammar

#endif // NUMBERGRAMMAR_H
