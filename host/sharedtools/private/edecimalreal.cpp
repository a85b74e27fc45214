#include "edecimalreal.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

// The exponent handed on is clamped to this: well past any double for up to
// MaxDigits + 1 digits, so the result stays the same (0 or overflow).
constexpr std::int64_t ExponentClamp = 100000;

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
    char text[1 + EDecimalReal::MaxDigits + 1 + 1 + 24];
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

bool EDecimalReal::quickDouble(bool negative, std::uint64_t w, std::int64_t q, double *value)
{
    // Clinger's way only for up to 15 digits, where it always holds (at 16
    // and 17, as free decks write, it would hold for some and not others:
    // a branch that goes both ways at random costs more than Eisel-Lemire).
    if (w < 1000000000000000u && EDecimalReal::exactProduct(negative, w, q, value))
        return true;
    return eiselLemire(negative, w, q, false, value) == Decision::Finite;
}

bool EDecimalReal::toDouble(double *value)
{
    if (count == 0) {
        *value = negative ? -0.0 : 0.0;
        return true;
    }
    const std::int64_t q = std::clamp(exponent, -ExponentClamp, ExponentClamp);
    if (count <= MantissaDigits) {
        const std::uint64_t w = mantissa;
        if (EDecimalReal::exactProduct(negative, w, q, value))
            return true;
        const Decision decided = eiselLemire(negative, w, q, false, value);
        if (decided != Decision::Undecided)
            return decided == Decision::Finite;
    } else {
        const std::int64_t dropped =
            std::clamp<std::int64_t>(q + (count - MantissaDigits), -ExponentClamp, ExponentClamp);
        const Decision decided = eiselLemire(negative, mantissa, dropped, true, value);
        if (decided != Decision::Undecided)
            return decided == Decision::Finite;
    }
    // The first digits as text too, before the rest: the mantissa's first
    // digit is no 0, so it has all of its places.
    const int first = std::min(count, MantissaDigits);
    std::uint64_t rest = mantissa;
    for (int i = first - 1; i >= 0; --i, rest /= 10)
        digits[i] = static_cast<char>('0' + rest % 10);
    int n = count;
    std::int64_t e = q;
    if (sticky) {
        digits[n++] = '1';
        --e;
    }
    return fromText(negative, digits, n, e, value);
}
