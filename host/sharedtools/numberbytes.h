#ifndef NUMBERBYTES_H
#define NUMBERBYTES_H

#include <cstdint>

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

} // namespace NumberBytes

#endif // NUMBERBYTES_H
