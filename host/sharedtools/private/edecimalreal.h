#ifndef EDECIMALREAL_H
#define EDECIMALREAL_H

#include <cstdint>

// A real as the field rules read it: sign, significant digits (leading zeros
// dropped) and a decimal exponent; its value is digits * 10^exponent.
struct EDecimalReal {
    // Every value halfway between two doubles has at most 767 significant
    // digits, so keeping this many and noting whether any dropped digit was
    // not 0 rounds the same as keeping them all.
    static constexpr int MaxDigits = 800;

    // A 64-bit mantissa holds any 19 decimal digits.
    static constexpr int MantissaDigits = 19;

    bool negative = false;
    bool sticky = false; // a dropped digit was not 0
    int count = 0;       // digits kept
    std::int64_t exponent = 0;
    std::uint64_t mantissa = 0; // the value of the first MantissaDigits digits
    // The digits past the first MantissaDigits at their places (the first
    // ones are written from the mantissa only when needed); one more for the
    // sticky digit.
    char digits[MaxDigits + 1];

    // Appends one digit that is kept.
    void addDigit(int c)
    {
        if (count < MantissaDigits)
            mantissa = mantissa * 10u + static_cast<unsigned>(c - '0');
        else
            digits[count] = static_cast<char>(c);
        ++count;
    }

    // The nearest double, ties to even. False when it is not finite.
    bool toDouble(double *value);

    // Clinger's fast path: where both w and 10^q are exact doubles, one
    // correctly rounded multiplication or division is the nearest double of
    // w * 10^q; false otherwise.
    static bool exactProduct(bool negative, std::uint64_t w, std::int64_t q, double *value)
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

    // The nearest double of w * 10^q (w of at most 19 digits) where the quick
    // ways (Clinger's, Eisel-Lemire's) decide it and it is finite; false
    // otherwise (rare halfway cases, out of range): toDouble decides those.
    static bool quickDouble(bool negative, std::uint64_t w, std::int64_t q, double *value);
};

#endif // EDECIMALREAL_H
