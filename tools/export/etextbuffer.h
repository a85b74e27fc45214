#ifndef ETEXTBUFFER_H
#define ETEXTBUFFER_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

// Collects text in one large buffer and hands it to a sink when full: exports
// of millions of records and generated decks of gigabytes make one write per
// MiB, not one per line. Numbers are written with std::to_chars, doubles in the
// shortest form that reads back to the same double.
class ETextBuffer
{
public:
    // Takes the bytes; false when they could not be written.
    using Sink = std::function<bool(const char *data, std::int64_t size)>;

    explicit ETextBuffer(Sink sink);
    ETextBuffer(const ETextBuffer &) = delete;
    ETextBuffer &operator=(const ETextBuffer &) = delete;

    void append(char c)
    {
        reserve(1);
        *m_end++ = c;
    }
    void append(const char *text) { append(text, std::strlen(text)); }
    void append(const char *text, size_t size);
    void appendNumber(double value) { appendChars(value); }
    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
    void appendNumber(Integer value)
    {
        appendChars(value);
    }
    // Right-aligned in `width` columns; a wider number takes the room it needs.
    void appendColumns(std::int64_t value, int width);
    // Fortran style in `width` columns: 16 significant digits and an exponent
    // without a letter, `-4.000000000000000+1`; fewer digits when a long exponent
    // would not fit.
    void appendFortranReal(double value, int width);

    // Hands what is held to the sink. False from the first failed write on;
    // what is appended after a failure is dropped.
    bool flush();
    bool failed() const { return m_sinkFailed; }
    // Everything appended so far, handed to the sink or still held.
    std::int64_t bytesWritten() const { return m_handedOver + (m_end - m_buffer.data()); }

private:
    // Room for any number: the longest shortest-form double has 24 characters.
    static constexpr size_t NumberRoom = 32;

    template <typename T>
    void appendChars(T value)
    {
        reserve(NumberRoom);
        m_end = std::to_chars(m_end, m_end + NumberRoom, value).ptr;
    }
    void appendPadded(const char *text, size_t size, int width);
    void reserve(size_t size)
    {
        if (size_t(m_buffer.data() + m_buffer.size() - m_end) < size)
            flush();
    }
    void hand(const char *data, size_t size);

    std::vector<char> m_buffer;
    char *m_end;
    Sink m_sink;
    std::int64_t m_handedOver;
    bool m_sinkFailed;
};

#endif // ETEXTBUFFER_H
