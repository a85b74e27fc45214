#include "etapebuilder.h"

#include "numbergrammar.h"

#include <atomic>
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

#if defined(__SSE2__)
namespace {

// Which of the 64 bytes from p on are digits, blanks and line ends.
struct LineMasks {
    quint64 digits;
    quint64 blanks;
    quint64 newlines;
};

inline LineMasks sse2Masks(const char *p)
{
    LineMasks masks{0, 0, 0};
    const __m128i belowDigits = _mm_set1_epi8('0' - 1);
    const __m128i aboveDigits = _mm_set1_epi8('9' + 1);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i newline = _mm_set1_epi8('\n');
    for (int at = 0; at < 64; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, belowDigits), _mm_cmplt_epi8(bytes, aboveDigits));
        masks.digits |= quint64(quint32(_mm_movemask_epi8(digit))) << at;
        masks.blanks |= quint64(quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank)))) << at;
        masks.newlines |= quint64(quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)))) << at;
    }
    return masks;
}

#  if defined(__x86_64__) || defined(__i386__)
#    define ETAPEBUILDER_AVX2 1
__attribute__((target("avx2"))) inline LineMasks avx2Masks(const char *p)
{
    LineMasks masks{0, 0, 0};
    const __m256i belowDigits = _mm256_set1_epi8('0' - 1);
    const __m256i aboveDigits = _mm256_set1_epi8('9' + 1);
    const __m256i blank = _mm256_set1_epi8(' ');
    const __m256i newline = _mm256_set1_epi8('\n');
    for (int at = 0; at < 64; at += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at));
        const __m256i digit =
            _mm256_and_si256(_mm256_cmpgt_epi8(bytes, belowDigits), _mm256_cmpgt_epi8(aboveDigits, bytes));
        masks.digits |= quint64(quint32(_mm256_movemask_epi8(digit))) << at;
        masks.blanks |= quint64(quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, blank)))) << at;
        masks.newlines |= quint64(quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, newline)))) << at;
    }
    return masks;
}

// Shuffles that right-align the first n bytes of 16 (n from 0 to 9) and
// clear the others.
struct RightAlign {
    alignas(16) signed char table[10][16];
    constexpr RightAlign() : table()
    {
        for (int n = 0; n < 10; ++n)
            for (int i = 0; i < 16; ++i)
                table[n][i] = static_cast<signed char>(i >= 16 - n ? i - (16 - n) : -128);
    }
};
constexpr RightAlign rightAlign;

// The value of the `count` digits (1 to 9) at p, in vector steps: right-aligned
// in 16 bytes, then pairs, fours and eights of digits multiplied and added.
__attribute__((target("avx2"))) inline quint64 ssse3DigitsValue(const char *p, int count)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(rightAlign.table[count])));
    v = _mm_subs_epu8(v, _mm_set1_epi8('0')); // the cleared bytes stay 0
    v = _mm_maddubs_epi16(v, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
    v = _mm_madd_epi16(v, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    v = _mm_packus_epi32(v, v);
    v = _mm_madd_epi16(v, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
    const quint64 eights = quint64(_mm_cvtsi128_si64(v));
    return (eights & 0xFFFFFFFFu) * 100000000u + (eights >> 32);
}

// The 16 digits of a 20-column real from its first digit at d ("d.ddd..."):
// the 15 after the point loaded with the point, which becomes the first.
__attribute__((target("avx2"))) quint64 ssse3FixedMantissa(const char *d)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 1));
    v = _mm_insert_epi8(v, d[0], 0);
    v = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    v = _mm_maddubs_epi16(v, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
    v = _mm_madd_epi16(v, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    v = _mm_packus_epi32(v, v);
    v = _mm_madd_epi16(v, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
    const quint64 eights = quint64(_mm_cvtsi128_si64(v));
    return (eights & 0xFFFFFFFFu) * 100000000u + (eights >> 32);
}

// Whether the processor has AVX2, asked once; and whether its ways are taken.
const bool processorHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
std::atomic<bool> takesAvx2{processorHasAvx2};
#  endif

// The entries of the integer line at p, from the masks of its 64 bytes.
inline quint64 swarDigitsValue(const char *p, int count)
{
    // Nine digits: the first, then eight.
    const bool nine = count == 9;
    return (nine ? quint64(p[0] - '0') * 100000000u : 0)
           + NumberBytes::digitsValue(NumberBytes::eightBytes(p + nine), count - nine);
}

template <LineMasks (*masksAt)(const char *), quint64 (*digitsValueAt)(const char *, int)>
__attribute__((always_inline)) inline quint64 *integerLine(const char *p, const char *bytesEnd, quint64 *out,
                                                           const char **lineEnd)
{
    const LineMasks masks = masksAt(p);
    if (masks.newlines == 0)
        return nullptr;
    const int length = __builtin_ctzll(masks.newlines);
    if (p + length >= bytesEnd)
        return nullptr; // the '\n' after the bytes read: the line may go on
    const quint64 inLine = (quint64(1) << length) - 1;
    const quint64 digits = masks.digits & inLine;
    if ((digits | (masks.blanks & inLine)) != inLine)
        return nullptr;
    quint64 starts = digits & ~(digits << 1);
    quint64 ends = digits & ~(digits >> 1);
    quint64 *const first = out;
    while (starts != 0) {
        const int start = __builtin_ctzll(starts);
        const int digitCount = __builtin_ctzll(ends) - start + 1;
        if (digitCount > 9)
            return nullptr;
        const quint64 value = digitsValueAt(p + start, digitCount);
        *out++ = ETape::make(ETape::Integer, value);
        starts &= starts - 1;
        ends &= ends - 1;
    }
    *out = ETape::make(ETape::LineEnd, quint64(1) << 32 | quint64(out - first));
    *lineEnd = p + length;
    return out + 1;
}

quint64 *sse2IntegerLine(const char *p, const char *bytesEnd, quint64 *out, const char **lineEnd)
{
    return integerLine<sse2Masks, swarDigitsValue>(p, bytesEnd, out, lineEnd);
}

#  if defined(ETAPEBUILDER_AVX2)
__attribute__((target("avx2"))) quint64 *avx2IntegerLine(const char *p, const char *bytesEnd, quint64 *out,
                                                         const char **lineEnd)
{
    return integerLine<avx2Masks, ssse3DigitsValue>(p, bytesEnd, out, lineEnd);
}
#  endif

} // namespace

quint64 *ETapeBuilder::integerLineEntries(const char *p, const char *bytesEnd, quint64 *out, const char **lineEnd)
{
#  if defined(ETAPEBUILDER_AVX2)
    if (takesAvx2.load(std::memory_order_relaxed))
        return avx2IntegerLine(p, bytesEnd, out, lineEnd);
#  endif
    return sse2IntegerLine(p, bytesEnd, out, lineEnd);
}
#else
quint64 *ETapeBuilder::integerLineEntries(const char *, const char *, quint64 *, const char **)
{
    return nullptr;
}
#endif

namespace {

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
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 2));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
    return (_mm_movemask_epi8(digit) & 0x7FFF) == 0x7FFF;
#else
    return NumberBytes::eightDigits(d + 2) && NumberBytes::leadingDigits(NumberBytes::eightBytes(d + 10)) >= 7;
#endif
}

// The 16 digits' value of a real of that shape.
inline quint64 fixedMantissa(const char *d)
{
#if defined(ETAPEBUILDER_AVX2)
    if (takesAvx2.load(std::memory_order_relaxed))
        return ssse3FixedMantissa(d);
#endif
    return quint64(d[0] - '0') * 1000000000000000u + NumberBytes::eightDigitsValue(d + 2) * 10000000u
           + NumberBytes::digitsValue(NumberBytes::eightBytes(d + 10), 7);
}

// The entry of a real of that shape (`negative`: its sign), where its first
// digit is no 0 or all its digits are: else false, and the field rules read it.
inline bool fixedRealEntry(const char *d, bool negative, quint64 *entry)
{
    EDecimalReal real;
    real.negative = negative;
    real.mantissa = fixedMantissa(d);
    if (d[0] == '0' && real.mantissa != 0)
        return false;
    real.count = real.mantissa == 0 ? 0 : 16;
    const int written = d[18] - '0';
    real.exponent = (d[17] == '-' ? -written : written) - 15;
    double value = 0;
    if (!real.toDouble(&value))
        return false;
    std::memcpy(entry, &value, sizeof value);
    return true;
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
            if (fixedRealEntry(digits, negative, &entry)) {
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
    const char *integerLineEnd = nullptr;
    if (quint64 *const written = integerLineEntries(p, bytesEnd, out, &integerLineEnd))
        return written;
    return fieldLineEntries(p, lineEnd, bytesEnd, out);
}

quint64 *ETapeBuilder::fieldLineEntries(const char *p, const char *lineEnd, const char *bytesEnd, quint64 *out)
{
    return anyLineEntries<NumberGrammar::WindowBytes>(p, lineEnd, bytesEnd, out);
}

quint64 *ETapeBuilder::lastLineEntries(const char *p, const char *fileEnd, quint64 *out)
{
    return anyLineEntries<NumberGrammar::FileTailBytes>(p, fileEnd, fileEnd, out);
}

bool ETapeBuilder::setAvx2(bool on)
{
#if defined(ETAPEBUILDER_AVX2)
    takesAvx2.store(on && processorHasAvx2);
    return on == processorHasAvx2 || !on;
#else
    return !on;
#endif
}
