#include "etapebuilder.h"

#include "numbergrammar.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#  include <immintrin.h>
#endif

// The entry of a field that the field rules split off: the kinds that the
// tape tells apart.
quint64 ETapeBuilder::fieldEntry(NumberGrammar::SplitField &field, int next, int afterNext)
{
    using namespace NumberGrammar;
    if (field.kind == SplitField::Integer) {
        int value = 0;
        if (!intValue(field.negative, field.magnitude, &value))
            return ETape::make(ETape::Other);
        const bool readsOtherwise = (field.negative && field.magnitude == 0) || (isSign(next) && isDigit(afterNext));
        return ETape::make(readsOtherwise ? ETape::IntegerOnly : ETape::Integer, static_cast<quint32>(value));
    }
    double value = 0;
    if (field.kind == SplitField::Real && field.real.toDouble(&value)) {
        quint64 entry;
        std::memcpy(&entry, &value, sizeof entry);
        return entry;
    }
    return ETape::make(ETape::Other);
}

namespace {

#if defined(__SSE2__)
// Which of the 16 bytes are digits, a bit each.
inline unsigned digitBits(__m128i bytes)
{
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    return unsigned(_mm_movemask_epi8(digit));
}

// The value of 16 digits, '0' already taken off each: pairs, fours and
// eights of digits multiplied and added (8 words of 0 to 99, 4 of 0 to 9999,
// then 2 double words of 8 digits).
inline quint64 sixteenDigitsValue(__m128i digits)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i tens = _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1);
    __m128i v = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(digits, zero), tens),
                                _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero), tens));
    v = _mm_madd_epi16(v, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    v = _mm_packs_epi32(v, v);
    v = _mm_madd_epi16(v, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
    const quint64 eights = quint64(_mm_cvtsi128_si64(v));
    return (eights & 0xFFFFFFFFu) * 100000000u + (eights >> 32);
}
#endif

// Fixed-column decks write reals in 20 columns: a sign or blank, then
// "d.ddddddddddddddd" and an exponent of a sign and one digit
// ("-4.166666666666666-1"). Whether the bytes from the first digit at d have
// that shape, the 15 digits after the point checked at once.
inline bool fixedRealShape(const char *d)
{
    // The bytes that other reals fail at most, first.
    if (!NumberBytes::isSign(d[17]) || d[1] != '.' || !NumberBytes::isDigit(d[0]) || !NumberBytes::isDigit(d[18]))
        return false;
#if defined(__SSE2__)
    return (digitBits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 2))) & 0x7FFF) == 0x7FFF;
#else
    return NumberBytes::eightDigits(d + 2) && NumberBytes::leadingDigits(NumberBytes::eightBytes(d + 10)) >= 7;
#endif
}

// The 16 digits' value of such a real from its first digit at d
// ("d.ddddddddddddddd"): with SSE2 the 15 after the point loaded with the
// point, which the first digit takes the place of.
inline quint64 fixedMantissa(const char *d)
{
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 1));
    v = _mm_insert_epi16(v, (static_cast<unsigned char>(d[2]) << 8) | static_cast<unsigned char>(d[0]), 0);
    return sixteenDigitsValue(_mm_sub_epi8(v, _mm_set1_epi8('0')));
#else
    return quint64(d[0] - '0') * 1000000000000000u + NumberBytes::eightDigitsValue(d + 2) * 10000000u
           + NumberBytes::digitsValue(NumberBytes::eightBytes(d + 10), 7);
#endif
}

// The entry of a real of that shape (`negative`: its sign), where its first
// digit is no 0 or all its digits are, and Clinger's or Eisel-Lemire's way
// decides it: else false, and the field rules read it.
inline bool fixedRealEntry(const char *d, bool negative, quint64 *entry)
{
    const quint64 mantissa = fixedMantissa(d);
    const int written = d[18] - '0';
    const int exponent = (d[17] == '-' ? -written : written) - 15;
    double value = negative ? -0.0 : 0.0;
    if (mantissa != 0) {
        if (d[0] == '0')
            return false;
        if (!EDecimalReal::exactProduct(negative, mantissa, exponent, &value)
            && !EDecimalReal::quickDouble(negative, mantissa, exponent, &value))
            return false;
    }
    std::memcpy(entry, &value, sizeof value);
    return true;
}

// As fixedRealEntry, out of the line: for the field by field way, which
// meets such reals outside node lines only.
__attribute__((noinline)) bool fixedRealField(const char *d, bool negative, quint64 *entry)
{
    return fixedRealEntry(d, negative, entry);
}

// Fixed decks' node lines whole: an ID right-aligned in 10 columns (1 to 8
// digits, blanks before them), then only 20-column reals of that shape, each
// after a sign or blank, up to the '\n' at `lineEnd`. The entries the field
// by field way writes; null for any other line (what was written does not
// count).
inline quint64 *fixedNodeLine(const char *p, const char *lineEnd, quint64 *out)
{
    using namespace NumberBytes;
    const long length = lineEnd - p;
    if (length < 30 || (length - 10) % 20 != 0 || p[0] != ' ' || p[1] != ' ')
        return nullptr;
    const quint64 word = eightBytes(p + 2);
    const quint64 others = word ^ 0x2020202020202020ull; // a byte that is no blank is not 0
    if (others == 0)
        return nullptr;
    const int blanks = __builtin_ctzll(others) >> 3;
    if (leadingDigits(word >> (8 * blanks)) != 8 - blanks)
        return nullptr;
    const quint64 id = digitsValue(word | 0x1010101010101010ull, 8); // the blanks made '0'
    // An integer that a sign and a digit follow reads otherwise as a real.
    quint64 *o = out;
    *o++ = ETape::make(isSign(p[10]) ? ETape::IntegerOnly : ETape::Integer, id);
    for (const char *c = p + 10; c != lineEnd; c += 20) {
        if (c[0] != ' ' && !isSign(c[0]))
            return nullptr;
        if (!fixedRealShape(c + 1) || !fixedRealEntry(c + 1, c[0] == '-', o))
            return nullptr;
        ++o;
    }
    *o = ETape::make(ETape::LineEnd, quint64(1) << 32 | quint64(o - out));
    return o + 1;
}

// Past the blanks from p on, 8 bytes at a time (the '\n' at the line's end
// stops it, and the buffer's padding makes the reads safe).
inline const char *pastBlanks(const char *p)
{
    for (;;) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        const quint64 others = word ^ 0x2020202020202020ull; // a byte that is no blank is not 0
        if (others != 0)
            return p + (__builtin_ctzll(others) >> 3);
        p += 8;
    }
}

constexpr quint64 powersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The digits at p, up to 8: how many (*value their value).
inline int digitRun(const char *p, quint64 *value)
{
    const quint64 word = NumberBytes::eightBytes(p);
    const int digits = NumberBytes::leadingDigits(word);
    *value = NumberBytes::digitsValue(word, digits);
    return digits;
}

// A real as C writes it, of up to 19 digits in all, from its point on
// ("-0.4526295730313817", "3.9e-05": the shortest round-trip decimals of free
// decks), given its first digit at `digits` and the value of the digits before
// the point: where it is one and fast_float's quick ways round it, the place
// after it; else null, and the general way below reads it.
template <typename EndsAt>
inline const char *pointRealEntry(const char *digits, const char *point, quint64 mantissa, bool negative,
                                  const char *lineEnd, const EndsAt &endsAt, quint64 *entry)
{
    using namespace NumberBytes;
    // The digits after the point: the first 16 at once where they are (free
    // decks write 15 to 17; by SSE2 where the processor has it, else two
    // 8-byte words), then up to 8 at a time.
    const char *const f = point + 1;
    const char *e = f;
    int count = int(point - digits);
#if defined(__SSE2__)
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f));
    if (digitBits(first) == 0xFFFF) {
        mantissa = mantissa * 10000000000000000u + sixteenDigitsValue(_mm_sub_epi8(first, _mm_set1_epi8('0')));
#else
    if (eightDigits(f) && eightDigits(f + 8)) {
        mantissa = (mantissa * 100000000u + eightDigitsValue(f)) * 100000000u + eightDigitsValue(f + 8);
#endif
        count += 16;
        e += 16;
    }
    for (;;) {
        quint64 value = 0;
        const int run = digitRun(e, &value);
        count += run;
        if (count > EDecimalReal::MantissaDigits)
            return nullptr;
        mantissa = mantissa * powersOfTen[run] + value;
        e += run;
        if (run < 8)
            break;
    }
    if (count == 0)
        return nullptr;
    std::int64_t exponent = -(e - f);
    if (*e == 'e' || *e == 'E') {
        const char *x = e + 1;
        const bool exponentNegative = *x == '-';
        x += isSign(*x);
        quint64 written = 0;
        const int run = digitRun(x, &written);
        if (run == 0 || run > 4)
            return nullptr;
        exponent += exponentNegative ? -std::int64_t(written) : std::int64_t(written);
        e = x + run;
    }
    // Ended as the field rules end it, with no Fortran exponent (a sign that
    // digits follow) after it.
    double value = 0;
    if (!endsAt(e) || (isSign(*e) && e < lineEnd && isDigit(e[1]))
        || !EDecimalReal::quickDouble(negative, mantissa, exponent, &value))
        return nullptr;
    std::memcpy(entry, &value, sizeof value);
    return e;
}

// Whether the byte at e ends a number: a separator, a sign, the line end
// at `lineEnd` ('\n', or the file's end where `atFileEnd`).
template <bool atFileEnd>
struct EndsNumberAt {
    const char *lineEnd;
    bool operator()(const char *e) const
    {
        return NumberBytes::endsNumber(static_cast<unsigned char>(*e)) ? e <= lineEnd
                                                                       : *e == '\r' && e + 1 == lineEnd && !atFileEnd;
    }
};

// Free decks' node lines whole: an ID of 1 to 8 digits, then reals with a
// point that pointRealEntry takes ("-0.4526295730313817"), each after one
// blank, up to the '\n' at `lineEnd`. The entries the field by field way
// writes; null for any other line (what was written does not count).
inline quint64 *freeNodeLine(const char *p, const char *lineEnd, quint64 *out)
{
    using namespace NumberBytes;
    const EndsNumberAt<false> endsAt{lineEnd};
    quint64 value = 0;
    const int idDigits = digitRun(p, &value);
    if (idDigits == 0 || p[idDigits] != ' ')
        return nullptr;
    quint64 *o = out;
    *o++ = ETape::make(ETape::Integer, value);
    for (const char *c = p + idDigits; c != lineEnd;) {
        // One blank, then the real's sign or first digit.
        if (*c != ' ' || c + 1 == lineEnd)
            return nullptr;
        ++c;
        const bool negative = *c == '-';
        const char *const digits = c + negative;
        // Fewer than 8 digits before the point (the field by field way reads
        // no more of them either); most often one.
        int run = 1;
        if (isDigit(digits[0]) && digits[1] == '.')
            value = quint64(digits[0] - '0');
        else if (run = digitRun(digits, &value); run == 8 || digits[run] != '.')
            return nullptr;
        c = pointRealEntry(digits, digits + run, value, negative, lineEnd, endsAt, o);
        if (!c || (c != lineEnd && *c != ' '))
            return nullptr;
        ++o;
    }
    if (o - out == 1)
        return nullptr;
    *o = ETape::make(ETape::LineEnd, quint64(1) << 32 | quint64(o - out));
    return o + 1;
}

// The quick way of the usual fields, for the whole line from `p` to its end
// at `lineEnd` ('\n', or the file's end at `lineEnd` where `atFileEnd`): blanks,
// integers of up to 9 digits and reals of up to 19 significant digits, ended
// by a separator, a sign or the line end. It answers as the field rules do;
// whatever it does not take, the rules read (`Source`: the bytes up to the
// end of those read).
template <typename Source>
quint64 *anyLineEntries(const char *p, const char *lineEnd, const char *bytesEnd, quint64 *out)
{
    using namespace NumberGrammar;
    constexpr bool atFileEnd = std::is_same_v<Source, FileTailBytes>;
    const EndsNumberAt<atFileEnd> endsAt{lineEnd};

    quint64 count = 0;
    bool comma = false; // among the separators after the last field
    for (;;) {
        p = pastBlanks(p);
        while (isSeparator(*p))
            comma |= *p++ == ',';
        if (p == lineEnd || (*p == '\r' && p + 1 == lineEnd && !atFileEnd))
            break;
        const char *const start = p;
        const bool negative = *p == '-';
        const char *digits = p + (negative || *p == '+');
        if (fixedRealShape(digits) && endsAt(digits + 19)) {
            quint64 entry = 0;
            if (fixedRealField(digits, negative, &entry)) {
                *out++ = entry;
                ++count;
                comma = false;
                p = digits + 19;
                continue;
            }
        }
        const char *e = digits;
        quint64 mantissa = 0;
        e += digitRun(e, &mantissa);
        if (e - digits == 8) {
            // Eight digits or more.
            while (isDigit(*e) && e - digits < 20) {
                mantissa = mantissa * 10 + static_cast<unsigned>(*e - '0');
                ++e;
            }
        }
        quint64 entry = 0;
        bool quick = false;
        const char *pointReal = nullptr;
        if (e != digits && e - digits <= 9 && endsAt(e)) {
            // An integer.
            const bool readsOtherwise = (negative && mantissa == 0) || (isSign(*e) && e < lineEnd && isDigit(e[1]));
            const auto value = static_cast<quint32>(negative ? 0 - mantissa : mantissa);
            entry = ETape::make(readsOtherwise ? ETape::IntegerOnly : ETape::Integer, value);
            quick = true;
        } else if (*e == '.' && e - digits < 20
                   && (pointReal = pointRealEntry(digits, e, mantissa, negative, lineEnd, endsAt, &entry))) {
            e = pointReal;
            quick = true;
        } else if (e - digits < 20 && (*e == '.' || isExponentLetter(*e))) {
            // Any other real (digits ended by anything that ends a number are an
            // integer of any size): its digits gathered as the field rules
            // gather them.
            EDecimalReal real;
            real.negative = negative;
            const char *d = digits;
            bool fits = true;
            for (; d != e; ++d)
                if (real.count != 0 || *d != '0')
                    real.addDigit(*d);
            bool anyDigit = e != digits;
            if (*e == '.') {
                ++e;
                while (real.count == 0 && *e == '0') {
                    --real.exponent;
                    ++e;
                    anyDigit = true;
                }
                // Fixed-column decks write 15 fraction digits: up to 8 at a time.
                for (;;) {
                    quint64 value = 0;
                    const int run = digitRun(e, &value);
                    if (run == 0)
                        break;
                    anyDigit = true;
                    if (real.count + run > EDecimalReal::MantissaDigits) {
                        fits = false;
                        break;
                    }
                    real.mantissa = real.mantissa * powersOfTen[run] + value;
                    real.count += run;
                    real.exponent -= run;
                    e += run;
                    if (run < 8)
                        break;
                }
            }
            const bool letter = isExponentLetter(*e);
            if (fits && anyDigit && (letter || (isSign(*e) && e < lineEnd && isDigit(e[1])))) {
                const char *x = e + letter;
                const bool exponentNegative = *x == '-';
                x += isSign(*x);
                const char *firstDigit = x;
                int written = 0;
                while (isDigit(*x) && x - firstDigit < 6)
                    written = written * 10 + (*x++ - '0');
                if (x != firstDigit && !isDigit(*x))
                    real.exponent += exponentNegative ? -written : written;
                else
                    fits = false;
                e = x;
            }
            double value = 0;
            if (fits && anyDigit && e <= lineEnd && endsAt(e) && real.toDouble(&value)) {
                std::memcpy(&entry, &value, sizeof entry);
                quick = true;
            }
        }
        if (quick) {
            p = e;
        } else {
            Source s{start, bytesEnd};
            SplitField field;
            splitField(s, field);
            entry = ETapeBuilder::fieldEntry(field, s.peek(), s.p < lineEnd ? s.peekAfter() : EndOfFile);
            p = s.p;
        }
        *out++ = entry;
        ++count;
        comma = false;
    }
    *out++ = ETape::make(ETape::LineEnd, quint64(!comma) << 32 | count);
    return out;
}

// A fixed deck's node line whole, any other line field by field.
__attribute__((noinline)) quint64 *nodeOrFieldLineEntries(const char *p, const char *lineEnd, const char *bytesEnd,
                                                          quint64 *out)
{
    if (quint64 *const written = fixedNodeLine(p, lineEnd, out))
        return written;
    return anyLineEntries<NumberGrammar::WindowBytes>(p, lineEnd, bytesEnd, out);
}

// A free deck's node line whole, any other line field by field.
__attribute__((noinline)) quint64 *freeNodeOrFieldLineEntries(const char *p, const char *lineEnd, const char *bytesEnd,
                                                              quint64 *out)
{
    if (quint64 *const written = freeNodeLine(p, lineEnd, out))
        return written;
    return anyLineEntries<NumberGrammar::WindowBytes>(p, lineEnd, bytesEnd, out);
}

} // namespace

quint64 *ETapeBuilder::lineEntries(const char *p, const char *lineEnd, const char *bytesEnd, quint64 *out)
{
    const char *integerLineEnd = nullptr;
    if (quint64 *const written = integerLineEntries(p, bytesEnd, out, &integerLineEnd))
        return written;
    return fieldLineEntries(p, lineEnd, bytesEnd, out);
}

quint64 *ETapeBuilder::fieldLineEntries(const char *p, const char *lineEnd, const char *bytesEnd, quint64 *out)
{
    // A fixed deck's node line starts with two blanks, a free deck's with a digit.
    if (p[0] == ' ' && p[1] == ' ')
        return nodeOrFieldLineEntries(p, lineEnd, bytesEnd, out);
    if (NumberBytes::isDigit(p[0]))
        return freeNodeOrFieldLineEntries(p, lineEnd, bytesEnd, out);
    return anyLineEntries<NumberGrammar::WindowBytes>(p, lineEnd, bytesEnd, out);
}

quint64 *ETapeBuilder::lastLineEntries(const char *p, const char *fileEnd, quint64 *out)
{
    return anyLineEntries<NumberGrammar::FileTailBytes>(p, fileEnd, fileEnd, out);
}
