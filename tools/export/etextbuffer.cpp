/*
 * Formats text and numbers at the end of a fixed buffer and passes the buffer to the sink when the
 * next piece would not fit. The append methods first reserve room, which may flush and move m_end
 * back to the start. A sink failure is remembered, and the sink is not called again.
 */
#include "etextbuffer.h"

#include <algorithm>

namespace {
constexpr size_t BufferSize = size_t(1) << 20;
}

ETextBuffer::ETextBuffer(Sink sink)
    : m_buffer(BufferSize), m_end(m_buffer.data()), m_sink(std::move(sink)), m_handedOver(0), m_sinkFailed(false)
{
}

void ETextBuffer::append(const char *text, size_t size)
{
    // For text longer than the whole buffer this always flushes, so handing the text over directly
    // keeps the order.
    reserve(size);
    if (size > m_buffer.size()) {
        hand(text, size);
        return;
    }
    std::memcpy(m_end, text, size);
    m_end += size;
}

void ETextBuffer::appendColumns(std::int64_t value, int width)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    appendPadded(digits, size_t(result.ptr - digits), width);
}

void ETextBuffer::appendFortranReal(double value, int width)
{
    // Scientific text "-d.ddde+XX" rewritten as "-d.ddd+X": the 'e' and the
    // exponent's leading zeros go; a precision is taken that fits the width.
    char text[64];
    size_t length = 0;
    // Each step drops one digit: in 20 columns -40 fits at once as "-4.000000000000000+1", while
    // -1e-100 would take 22 and ends at precision 13.
    for (int precision = 15; precision >= 1; --precision) {
        char scientific[64];
        const auto result =
            std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific, precision);
        const char *e = std::find(scientific, result.ptr, 'e');
        length = size_t(e - scientific);
        std::memcpy(text, scientific, length);
        text[length++] = e[1];
        const char *digit = e + 2;
        // Stops before the last digit, so that "e+00" becomes "+0".
        while (digit + 1 < result.ptr && *digit == '0')
            ++digit;
        while (digit < result.ptr)
            text[length++] = *digit++;
        if (length <= size_t(width))
            break;
    }
    appendPadded(text, length, width);
}

void ETextBuffer::appendPadded(const char *text, size_t size, int width)
{
    const size_t pad = size_t(std::max(width, 0)) > size ? size_t(width) - size : 0;
    reserve(pad + size);
    std::memset(m_end, ' ', pad);
    std::memcpy(m_end + pad, text, size);
    m_end += pad + size;
}

bool ETextBuffer::flush()
{
    const size_t size = size_t(m_end - m_buffer.data());
    m_end = m_buffer.data();
    if (size > 0)
        hand(m_buffer.data(), size);
    return !m_sinkFailed;
}

void ETextBuffer::hand(const char *data, size_t size)
{
    // Counts dropped bytes as well, as bytesWritten() tells what was appended.
    m_handedOver += std::int64_t(size);
    if (!m_sinkFailed && !m_sink(data, std::int64_t(size)))
        m_sinkFailed = true;
}
