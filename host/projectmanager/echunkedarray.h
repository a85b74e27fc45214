#ifndef ECHUNKEDARRAY_H
#define ECHUNKEDARRAY_H

#include <QtGlobal>

#include <memory>
#include <vector>

// Records in fixed-size chunks: growing never moves or copies what is held, so
// memory stays close to the records' own bytes even for tens of millions.
template <typename T>
class EChunkedArray
{
public:
    static constexpr qint64 ChunkSize = qint64(1) << 16;

    qint64 size() const { return count; }
    const T &at(qint64 index) const { return chunks[size_t(index / ChunkSize)][size_t(index % ChunkSize)]; }

    // Throws std::bad_alloc when no memory can be had; then nothing changes.
    void append(const T &record)
    {
        const qint64 slot = count % ChunkSize;
        if (slot == 0) {
            if (chunks.size() == chunks.capacity())
                chunks.reserve(chunks.size() * 2 + 16);
            chunks.emplace_back(new T[ChunkSize]);
        }
        chunks.back()[size_t(slot)] = record;
        ++count;
    }

private:
    std::vector<std::unique_ptr<T[]>> chunks;
    qint64 count = 0;
};

#endif // ECHUNKEDARRAY_H
