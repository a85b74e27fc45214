#ifndef NUMBERBYTES_H
#define NUMBERBYTES_H

#include <cstdint>
#include <cstring>

// The classes of bytes that the scanner's field rules are written in. Inline and
// in a header of their own: the quick paths that eskain.h compiles into callers
// use them too.
namespace NumberBytes {

constexpr bool isSeparator(int c)
{
    return c == ' ' || c == '\t' || c == ',';
}

constexpr bool isDigit(int c)
{
    return static_cast<unsigned>(c - '0') <= 9u;
}

constexpr bool isSign(int c)
{
    return c == '+' || c == '-';
}

constexpr bool isExponentLetter(int c)
{
    return c == 'e' || c == 'E' || c == 'd' || c == 'D';
}

// The bytes that may follow a number: separators, a sign that starts the next
// field, and '\n'. A '\n' ends the number only where it is no window's
// sentinel, and a '\r' only before a '\n': callers check those two apart.
constexpr std::uint64_t NumberEndMask =
    (1ull << ' ') | (1ull << '\t') | (1ull << ',') | (1ull << '+') | (1ull << '-') | (1ull << '\n');

constexpr bool endsNumber(unsigned c)
{
    return c < 64 && ((NumberEndMask >> c) & 1u) != 0;
}

// Eight bytes at once (SWAR), as the readers of numbers take runs of digits;
// the bytes at p are read whole, so a buffer's padding must follow its end.

// The 8 bytes at p as one word, the first in the lowest byte.
inline std::uint64_t eightBytes(const char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// How many of a word's bytes, from the first on, are digits (0 to 8).
constexpr int leadingDigits(std::uint64_t word)
{
    // Each byte's high nibble, and that of the byte + 6, is 3 for a digit; a
    // carry out of a byte past 0xF9 only changes the bytes after it.
    const std::uint64_t nibbles =
        (word & 0xF0F0F0F0F0F0F0F0ull) | (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4);
    const std::uint64_t others = nibbles ^ 0x3333333333333333ull;
    return others == 0 ? 8 : __builtin_ctzll(others) >> 3;
}

// Whether the 8 bytes at p are all digits.
inline bool eightDigits(const char *p)
{
    return leadingDigits(eightBytes(p)) == 8;
}

// The value of a word's first `count` bytes (0 to 8, all digits), the first
// the most significant.
constexpr std::uint64_t digitsValue(std::uint64_t word, int count)
{
    // The digits' values in the top bytes, zeros before them: a shift of
    // 64 - 8 * count in two halves, so that a count of 0 clears the word.
    const int half = 32 - 4 * count;
    std::uint64_t t = ((word - 0x3030303030303030ull) << half) << half;
    t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FFull;
    t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFFull;
    return (t * 10000 + (t >> 32)) & 0xFFFFFFFFull;
}

// The value of the 8 digits at p.
inline std::uint64_t eightDigitsValue(const char *p)
{
    return digitsValue(eightBytes(p), 8);
}

} // namespace NumberBytes

#endif // NUMBERBYTES_H
