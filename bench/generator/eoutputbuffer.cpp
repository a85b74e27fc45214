/*
 * Collects text and formatted numbers in one memory buffer and passes them to the C stream when
 * the next piece would not fit or when finish() is called. Each append first calls makeRoom, which
 * may flush and reset `used`, so the write position must be taken after that call. A failed write
 * is only remembered, and finish() reports it. The stream is not closed here.
 */
#include "eoutputbuffer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

// The minimum of 1024 bytes ensures that an empty buffer has room for any request of MaxAppend.
EOutputBuffer::EOutputBuffer(std::FILE *output, std::size_t capacity)
    : file(output), buffer(std::max(capacity, MaxAppend * 4))
{
}

void EOutputBuffer::flush()
{
    if (used == 0)
        return;
    if (std::fwrite(buffer.data(), 1, used, file) != used)
        failed = true;
    // The bytes count as written even after a failure, and the buffer is emptied so that appends
    // can go on.
    written += std::int64_t(used);
    used = 0;
}

bool EOutputBuffer::finish()
{
    flush();
    if (std::fflush(file) != 0)
        failed = true;
    return !failed;
}

void EOutputBuffer::text(std::string_view text)
{
    while (!text.empty()) {
        makeRoom(std::min(text.size(), MaxAppend));
        // Text longer than the free space is copied in pieces. makeRoom leaves at least one free
        // byte, so every round advances.
        const std::size_t n = std::min(text.size(), buffer.size() - used);
        std::memcpy(buffer.data() + used, text.data(), n);
        used += n;
        text.remove_prefix(n);
    }
}

void EOutputBuffer::character(char c)
{
    makeRoom(1);
    buffer[used++] = c;
}

void EOutputBuffer::integer(std::int64_t value)
{
    makeRoom(MaxAppend);
    char *begin = buffer.data() + used;
    const auto result = std::to_chars(begin, begin + MaxAppend, value);
    used += std::size_t(result.ptr - begin);
}

void EOutputBuffer::integerColumns(std::int64_t value, int width)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    const std::size_t length = std::size_t(result.ptr - digits);
    // The comparison comes first because an unsigned subtraction would wrap. For 42 in 10 columns,
    // length is 2 and pad is 8.
    const std::size_t pad = std::size_t(width) > length ? std::size_t(width) - length : 0;
    makeRoom(pad + length);
    std::memset(buffer.data() + used, ' ', pad);
    std::memcpy(buffer.data() + used + pad, digits, length);
    used += pad + length;
}

void EOutputBuffer::realShortest(double value)
{
    makeRoom(MaxAppend);
    char *begin = buffer.data() + used;
    const auto result = std::to_chars(begin, begin + MaxAppend, value);
    used += std::size_t(result.ptr - begin);
}

void EOutputBuffer::realFortran(double value, int width)
{
    // Scientific text "-d.ddde+XX" rewritten as "-d.ddd+X": the 'e' and the
    // exponent's leading zeros go; a precision is taken that fits the width.
    char text[64];
    std::size_t length = 0;
    // Each round rebuilds the text with one digit fewer until it fits. At width 20, -1.5e-10 takes
    // 21 characters with precision 15 and fits with 14.
    for (int precision = 15; precision >= 1; --precision) {
        char scientific[64];
        const auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                          std::chars_format::scientific, precision);
        const char *e = std::find(scientific, result.ptr, 'e');
        length = std::size_t(e - scientific);
        std::memcpy(text, scientific, length);
        text[length++] = e[1];
        const char *digit = e + 2;
        // The last exponent digit is kept even when it is zero, so "e+00" becomes "+0".
        while (digit + 1 < result.ptr && *digit == '0')
            ++digit;
        while (digit < result.ptr)
            text[length++] = *digit++;
        if (length <= std::size_t(width))
            break;
    }
    const std::size_t pad = std::size_t(width) > length ? std::size_t(width) - length : 0;
    makeRoom(pad + length);
    std::memset(buffer.data() + used, ' ', pad);
    std::memcpy(buffer.data() + used + pad, text, length);
    used += pad + length;
}
