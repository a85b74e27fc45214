#include "etapebuilder.h"

#include "numbergrammar.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#  include <emmintrin.h>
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

#if defined(__SSE2__)
// Element lines are blanks and integers only: a line of up to 64 bytes that
// holds nothing else, and no integer of more than 9 digits, has its entries
// written from masks of its digits and blanks, 16 bytes at a time. Null when
// the line is another.
quint64 *ETapeBuilder::integerLineEntries(const char *p, const char *lineEnd, quint64 *out)
{
    const qint64 length = lineEnd - p;
    if (length > 64)
        return nullptr;
    quint64 digits = 0;
    quint64 blanks = 0;
    const __m128i belowDigits = _mm_set1_epi8('0' - 1);
    const __m128i aboveDigits = _mm_set1_epi8('9' + 1);
    const __m128i blank = _mm_set1_epi8(' ');
    // The reads past the line's end stay inside the buffer's padding.
    for (qint64 at = 0; at < length; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, belowDigits), _mm_cmplt_epi8(bytes, aboveDigits));
        digits |= quint64(quint32(_mm_movemask_epi8(digit))) << at;
        blanks |= quint64(quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank)))) << at;
    }
    const quint64 inLine = length == 64 ? ~quint64(0) : (quint64(1) << length) - 1;
    digits &= inLine;
    if ((digits | (blanks & inLine)) != inLine)
        return nullptr;
    quint64 starts = digits & ~(digits << 1);
    quint64 ends = digits & ~(digits >> 1);
    quint64 *const first = out;
    while (starts != 0) {
        const int start = __builtin_ctzll(starts);
        const int digitCount = __builtin_ctzll(ends) - start + 1;
        if (digitCount > 9)
            return nullptr;
        // Nine digits: the first, then eight.
        const bool nine = digitCount == 9;
        const quint64 value = (nine ? quint64(p[start] - '0') * 100000000u : 0)
                              + NumberBytes::digitsValue(NumberBytes::eightBytes(p + start + nine), digitCount - nine);
        *out++ = ETape::make(ETape::Integer, value);
        starts &= starts - 1;
        ends &= ends - 1;
    }
    *out = ETape::make(ETape::LineEnd, quint64(1) << 32 | quint64(out - first));
    return out + 1;
}
#else
quint64 *ETapeBuilder::integerLineEntries(const char *, const char *, quint64 *)
{
    return nullptr;
}
#endif

namespace {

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
    *value = digits == 0 ? 0 : NumberBytes::digitsValue(word, digits);
    return digits;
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
    // Whether the byte at e ends a number: a separator, a sign, the line end.
    const auto endsAt = [lineEnd](const char *e) {
        return endsNumber(static_cast<unsigned char>(*e)) ? e <= lineEnd : *e == '\r' && e + 1 == lineEnd && !atFileEnd;
    };
    if (quint64 *const written = ETapeBuilder::integerLineEntries(p, lineEnd, out))
        return written;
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
        if (e != digits && e - digits <= 9 && endsAt(e)) {
            // An integer.
            const bool readsOtherwise = (negative && mantissa == 0) || (isSign(*e) && e < lineEnd && isDigit(e[1]));
            const auto value = static_cast<quint32>(negative ? 0 - mantissa : mantissa);
            entry = ETape::make(readsOtherwise ? ETape::IntegerOnly : ETape::Integer, value);
            quick = true;
        } else if (e - digits < 20 && (*e == '.' || isExponentLetter(*e))) {
            // A real (digits ended by anything that ends a number are an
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

} // namespace

quint64 *ETapeBuilder::lineEntries(const char *p, const char *lineEnd, const char *bytesEnd, quint64 *out)
{
    return anyLineEntries<NumberGrammar::WindowBytes>(p, lineEnd, bytesEnd, out);
}

quint64 *ETapeBuilder::lastLineEntries(const char *p, const char *fileEnd, quint64 *out)
{
    return anyLineEntries<NumberGrammar::FileTailBytes>(p, fileEnd, fileEnd, out);
}
