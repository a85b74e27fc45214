/*
 * Implements the out-of-line half of the buffer: text gathers between the buffer's start and
 * `end`, and goes to the sink when room runs out or flush() is called.
 */
#include "etextbuffer.h"

namespace {
constexpr size_t BufferSize = size_t(1) << 20;
}

ETextBuffer::ETextBuffer(Sink output)
    : buffer(BufferSize), end(buffer.data()), sink(std::move(output)), sinkFailed(false)
{
}

void ETextBuffer::append(const char *text, size_t size)
{
    // Also keeps the order for oversized text: what is held goes out before the direct write
    // below.
    reserve(size);
    if (size > buffer.size()) {
        if (!sinkFailed && !sink(text, qint64(size)))
            sinkFailed = true;
        return;
    }
    std::memcpy(end, text, size);
    end += size;
}

bool ETextBuffer::flush()
{
    const qint64 size = end - buffer.data();
    // Emptied even after a failure, so later appends always find room.
    end = buffer.data();
    if (!sinkFailed && size > 0 && !sink(buffer.data(), size))
        sinkFailed = true;
    return !sinkFailed;
}
