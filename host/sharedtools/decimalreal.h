#ifndef DECIMALREAL_H
#define DECIMALREAL_H

#include <cstdint>

// A real as the field rules read it: sign, significant digits (leading zeros
// dropped) and a decimal exponent; its value is digits * 10^exponent.
struct DecimalReal
{
    // Every value halfway between two doubles has at most 767 significant
    // digits, so keeping this many and noting whether any dropped digit was
    // not 0 rounds the same as keeping them all.
    static constexpr int MaxDigits = 800;

    bool negative = false;
    bool sticky = false; // a dropped digit was not 0
    int count = 0;       // digits kept
    std::int64_t exponent = 0;
    char digits[MaxDigits + 1]; // one more for the sticky digit

    // The nearest double, ties to even. False when it is not finite.
    bool toDouble(double *value);
};

#endif // DECIMALREAL_H
