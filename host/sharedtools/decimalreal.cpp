#include "decimalreal.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

// A 64-bit mantissa holds any 19 decimal digits.
constexpr int MantissaDigits = 19;
// The exponent handed on is clamped to this: well past any double for up to
// MaxDigits + 1 digits, so the result stays the same (0 or overflow).
constexpr std::int64_t ExponentClamp = 100000;

std::uint64_t eightDigitsValue(const char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word -= 0x3030303030303030ull;
    word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFull;
    word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFull;
    return (word * 10000 + (word >> 32)) & 0xFFFFFFFFull;
}

std::uint64_t digitsValue(const char *p, int n)
{
    std::uint64_t value = 0;
    for (; n >= 8; n -= 8, p += 8)
        value = value * 100000000u + eightDigitsValue(p);
    for (; n > 0; --n, ++p)
        value = value * 10u + static_cast<unsigned>(*p - '0');
    return value;
}

// Clinger's fast path: both the mantissa and the power of ten are exact
// doubles, so one correctly rounded multiplication or division is the answer.
bool exactProduct(bool negative, std::uint64_t w, std::int64_t q, double *value)
{
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (w >= (std::uint64_t(1) << 53) || q < -22 || q > 22)
        return false;
    double result = static_cast<double>(w);
    result = q < 0 ? result / powers[-q] : result * powers[q];
    *value = negative ? -result : result;
    return true;
}

enum class Decision { Finite, OutOfRange, Undecided };

// Eisel-Lemire through fast_float: w * 10^q, or undecided in the rare cases that
// its 128-bit product cannot settle. With `truncated`, the true mantissa lies
// between w and w + 1, and only an answer both share is taken.
Decision eiselLemire(bool negative, std::uint64_t w, std::int64_t q, bool truncated, double *value)
{
    using Format = fast_float::binary_format<double>;
    const fast_float::adjusted_mantissa am = fast_float::compute_float<Format>(q, w);
    if (am.power2 < 0)
        return Decision::Undecided;
    if (truncated && am != fast_float::compute_float<Format>(q, w + 1))
        return Decision::Undecided;
    if (am.power2 == Format::infinite_power())
        return Decision::OutOfRange;
    fast_float::to_float(negative, am, *value);
    return Decision::Finite;
}

// The complete way: the digits as text through std::from_chars, which rounds
// correctly however many there are.
bool fromText(bool negative, const char *digits, int count, std::int64_t exponent, double *value)
{
    char text[1 + DecimalReal::MaxDigits + 1 + 1 + 24];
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

} // namespace

bool DecimalReal::toDouble(double *value)
{
    if (count == 0) {
        *value = negative ? -0.0 : 0.0;
        return true;
    }
    const std::int64_t q = std::clamp(exponent, -ExponentClamp, ExponentClamp);
    if (count <= MantissaDigits) {
        const std::uint64_t w = digitsValue(digits, count);
        if (exactProduct(negative, w, q, value))
            return true;
        const Decision decided = eiselLemire(negative, w, q, false, value);
        if (decided != Decision::Undecided)
            return decided == Decision::Finite;
    } else {
        const std::int64_t dropped = std::clamp<std::int64_t>(q + (count - MantissaDigits), -ExponentClamp, ExponentClamp);
        const Decision decided = eiselLemire(negative, digitsValue(digits, MantissaDigits), dropped, true, value);
        if (decided != Decision::Undecided)
            return decided == Decision::Finite;
    }
    int n = count;
    std::int64_t e = q;
    if (sticky) {
        digits[n++] = '1';
        --e;
    }
    return fromText(negative, digits, n, e, value);
}
