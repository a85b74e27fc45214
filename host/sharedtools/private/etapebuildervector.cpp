#include "etapebuilder.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#  include <immintrin.h>
#endif

// The tape builder's vector ways: the usual element line from masks of its
// bytes; AVX2 where the processor has it
// (asked once, when the library loads), SSE2 and SWAR otherwise.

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

// Fixed-column decks write integers right-aligned in 10 columns. Bits of the
// top (last) column of each of the first k columns, and of the two columns a
// field of 9 or 10 digits would start in.
struct TenColumns {
    quint64 tops[7];
    quint64 heads[7];
    constexpr TenColumns() : tops(), heads()
    {
        for (int k = 1; k < 7; ++k) {
            tops[k] = tops[k - 1] | quint64(1) << (10 * k - 1);
            heads[k] = heads[k - 1] | quint64(3) << (10 * (k - 1));
        }
    }
};
constexpr TenColumns tenColumns;

// The count of 10-column fields of an integer line of that shape (`length`
// bytes; the bits of its fields' first and last digits in `starts` and
// `ends`): every field of 1 to 8 digits at the right of its 10 columns,
// blanks before it. 0 for any other line.
inline int tenColumnFields(int length, quint64 starts, quint64 ends)
{
    const int columns = length / 10;
    if (length != 10 * columns || columns == 0 || ends != tenColumns.tops[columns]
        || (starts & tenColumns.heads[columns]) != 0)
        return 0;
    return columns;
}

// The entries of such a line (null for any other), field by field: each
// field's last 8 bytes with its blanks made '0'.
inline quint64 *swarTenColumnIntegers(const char *p, int length, quint64 starts, quint64 ends, quint64 *out)
{
    const int columns = tenColumnFields(length, starts, ends);
    if (columns == 0)
        return nullptr;
    for (int column = 0; column < columns; ++column) {
        const quint64 word = NumberBytes::eightBytes(p + 2 + 10 * column) | 0x1010101010101010ull;
        out[column] = ETape::make(ETape::Integer, NumberBytes::digitsValue(word, 8));
    }
    return out + columns;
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

// As swarTenColumnIntegers, four fields at once: each field's last 8 bytes
// in a 64-bit lane, the blanks made 0 as the digits' '0' is taken off
// (saturating), then pairs, fours and eights of digits multiplied and added;
// up to 8 entries are stored (those past the fields are written over).
__attribute__((target("avx2"))) inline quint64 *avx2TenColumnIntegers(const char *p, int length, quint64 starts,
                                                                      quint64 ends, quint64 *out)
{
    const int columns = tenColumnFields(length, starts, ends);
    if (columns == 0)
        return nullptr;
    const __m256i zeros = _mm256_set1_epi8('0');
    const __m256i tens = _mm256_set1_epi16(0x010A);         // the bytes 10, 1
    const __m256i hundreds = _mm256_set1_epi32(0x00010064); // the words 100, 1
    const __m256i tenThousands = _mm256_set1_epi64x(10000);
    const __m256i tag = _mm256_set1_epi64x(qint64(ETape::make(ETape::Integer)));
    for (int column = 0; column < columns; column += 4) {
        // Past the last field, the first field's bytes again.
        const auto lastEight = [p, columns](int at) {
            return qint64(NumberBytes::eightBytes(p + 2 + 10 * (at < columns ? at : 0)));
        };
        __m256i v =
            _mm256_set_epi64x(lastEight(column + 3), lastEight(column + 2), lastEight(column + 1), lastEight(column));
        v = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_subs_epu8(v, zeros), tens), hundreds);
        v = _mm256_add_epi64(_mm256_mul_epu32(v, tenThousands), _mm256_srli_epi64(v, 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + column), _mm256_or_si256(v, tag));
    }
    return out + columns;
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

template <LineMasks (*masksAt)(const char *), quint64 (*digitsValueAt)(const char *, int),
          quint64 *(*columnsAt)(const char *, int, quint64, quint64, quint64 *)>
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
    if (quint64 *const written = columnsAt(p, length, starts, ends, out)) {
        *written = ETape::make(ETape::LineEnd, quint64(1) << 32 | quint64(written - first));
        *lineEnd = p + length;
        return written + 1;
    }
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

// A run of such lines, each as integerLine takes it.
template <LineMasks (*masksAt)(const char *), quint64 (*digitsValueAt)(const char *, int),
          quint64 *(*columnsAt)(const char *, int, quint64, quint64, quint64 *)>
__attribute__((always_inline)) inline const char *integerLinesOf(const char *p, const char *before,
                                                                 const char *bytesEnd, ETapeBuilder::Tape &tape)
{
    quint64 *out = tape.out;
    ETape::Line *lines = tape.lines;
    while (p < before && tape.outEnd - out >= ETapeBuilder::MaxIntegerLineEntries && lines != tape.linesEnd) {
        const char *lineEnd = nullptr;
        quint64 *const written = integerLine<masksAt, digitsValueAt, columnsAt>(p, bytesEnd, out, &lineEnd);
        if (!written)
            break;
        *lines++ = {static_cast<quint32>(p - tape.data), static_cast<quint32>(out - tape.entries)};
        out = written;
        p = lineEnd + 1;
    }
    tape.out = out;
    tape.lines = lines;
    return p;
}

__attribute__((noinline)) const char *sse2IntegerLines(const char *p, const char *before, const char *bytesEnd,
                                                       ETapeBuilder::Tape &tape)
{
    return integerLinesOf<sse2Masks, swarDigitsValue, swarTenColumnIntegers>(p, before, bytesEnd, tape);
}

__attribute__((noinline)) quint64 *sse2IntegerLine(const char *p, const char *bytesEnd, quint64 *out,
                                                   const char **lineEnd)
{
    return integerLine<sse2Masks, swarDigitsValue, swarTenColumnIntegers>(p, bytesEnd, out, lineEnd);
}

#  if defined(ETAPEBUILDER_AVX2)
__attribute__((target("avx2"))) quint64 *avx2IntegerLine(const char *p, const char *bytesEnd, quint64 *out,
                                                         const char **lineEnd)
{
    return integerLine<avx2Masks, ssse3DigitsValue, avx2TenColumnIntegers>(p, bytesEnd, out, lineEnd);
}

__attribute__((target("avx2"))) const char *avx2IntegerLines(const char *p, const char *before, const char *bytesEnd,
                                                             ETapeBuilder::Tape &tape)
{
    return integerLinesOf<avx2Masks, ssse3DigitsValue, avx2TenColumnIntegers>(p, before, bytesEnd, tape);
}
#  endif

} // namespace

const char *ETapeBuilder::integerLines(const char *p, const char *before, const char *bytesEnd, Tape &tape)
{
#  if defined(ETAPEBUILDER_AVX2)
    if (takesAvx2.load(std::memory_order_relaxed))
        return avx2IntegerLines(p, before, bytesEnd, tape);
#  endif
    return sse2IntegerLines(p, before, bytesEnd, tape);
}

quint64 *ETapeBuilder::integerLineEntries(const char *p, const char *bytesEnd, quint64 *out, const char **lineEnd)
{
#  if defined(ETAPEBUILDER_AVX2)
    if (takesAvx2.load(std::memory_order_relaxed))
        return avx2IntegerLine(p, bytesEnd, out, lineEnd);
#  endif
    return sse2IntegerLine(p, bytesEnd, out, lineEnd);
}
#else
const char *ETapeBuilder::integerLines(const char *p, const char *, const char *, Tape &)
{
    return p;
}

quint64 *ETapeBuilder::integerLineEntries(const char *, const char *, quint64 *, const char **)
{
    return nullptr;
}
#endif

bool ETapeBuilder::setAvx2(bool on)
{
#if defined(ETAPEBUILDER_AVX2)
    takesAvx2.store(on && processorHasAvx2);
    return on == processorHasAvx2 || !on;
#else
    return !on;
#endif
}
