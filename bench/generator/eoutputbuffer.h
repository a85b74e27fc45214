#ifndef EOUTPUTBUFFER_H
#define EOUTPUTBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

// Builds text in one large buffer and writes it to a file in large chunks, so
// that decks of gigabytes are written at close to the disk's speed.
class EOutputBuffer
{
public:
    explicit EOutputBuffer(std::FILE *file, std::size_t capacity = std::size_t(16) << 20);
    EOutputBuffer(const EOutputBuffer &) = delete;
    EOutputBuffer &operator=(const EOutputBuffer &) = delete;

    void text(std::string_view text);
    void character(char c);
    void integer(std::int64_t value);
    // Right-aligned in `width` columns; a wider number takes the room it needs.
    void integerColumns(std::int64_t value, int width);
    // The shortest text that reads back as the same double: 0.5, -1.25, 1.5e-03.
    void realShortest(double value);
    // Fortran style in `width` columns: 16 significant digits and an exponent
    // without a letter, `-4.000000000000000+1`; fewer digits when a long exponent
    // would not fit.
    void realFortran(double value, int width);

    // Writes what is left; false when any write failed.
    bool finish();
    std::int64_t bytesWritten() const { return written + std::int64_t(used); }

private:
    // Every single append is far below this, so one check per append keeps room.
    static constexpr std::size_t MaxAppend = 256;
    void makeRoom(std::size_t bytes)
    {
        if (buffer.size() - used < bytes)
            flush();
    }
    void flush();

    std::FILE *file;
    std::vector<char> buffer;
    std::size_t used = 0;
    std::int64_t written = 0;
    bool failed = false;
};

#endif // EOUTPUTBUFFER_H
