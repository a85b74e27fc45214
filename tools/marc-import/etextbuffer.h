#ifndef ETEXTBUFFER_H
#define ETEXTBUFFER_H

#include <QtGlobal>

#include <charconv>
#include <cstring>
#include <functional>
#include <vector>

// Collects text in one large buffer and hands it to a sink when full: exports
// of millions of records make one write per MiB, not one per line. Numbers are
// written with std::to_chars, doubles in the shortest form that reads back to
// the same double.
class ETextBuffer
{
public:
    // Takes the bytes; false when they could not be written.
    using Sink = std::function<bool(const char *data, qint64 size)>;

    explicit ETextBuffer(Sink sink);
    ETextBuffer(const ETextBuffer &) = delete;
    ETextBuffer &operator=(const ETextBuffer &) = delete;

    void append(char c)
    {
        reserve(1);
        *end++ = c;
    }
    void append(const char *text) { append(text, std::strlen(text)); }
    void append(const char *text, size_t size);
    void appendNumber(double value) { appendChars(value); }
    void appendNumber(int value) { appendChars(value); }
    void appendNumber(quint32 value) { appendChars(value); }
    void appendNumber(qint64 value) { appendChars(value); }

    // Hands what is held to the sink. False from the first failed write on;
    // what is appended after a failure is dropped.
    bool flush();
    bool failed() const { return sinkFailed; }

private:
    // Room for any number: the longest shortest-form double has 24 characters.
    static constexpr size_t NumberRoom = 32;

    template <typename T>
    void appendChars(T value)
    {
        reserve(NumberRoom);
        end = std::to_chars(end, end + NumberRoom, value).ptr;
    }
    void reserve(size_t size)
    {
        if (size_t(buffer.data() + buffer.size() - end) < size)
            flush();
    }

    std::vector<char> buffer;
    char *end;
    Sink sink;
    bool sinkFailed;
};

#endif // ETEXTBUFFER_H
