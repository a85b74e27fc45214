#ifndef ECHUNKEDARRAY_H
#define ECHUNKEDARRAY_H

#include <QtGlobal>

#include <memory>
#include <new>
#include <vector>

// Records in fixed-size chunks: growing never moves or copies what is held, so
// memory stays close to the records' own bytes even for tens of millions. A
// record is constructed only when it is appended.
template <typename T>
class EChunkedArray
{
public:
    static constexpr qint64 ChunkSize = qint64(1) << 16;

    EChunkedArray() = default;
    EChunkedArray(const EChunkedArray &) = delete;
    EChunkedArray &operator=(const EChunkedArray &) = delete;
    ~EChunkedArray()
    {
        for (qint64 i = 0; i < count; ++i)
            slot(i)->~T();
        for (T *chunk : chunks)
            std::allocator<T>().deallocate(chunk, size_t(ChunkSize));
    }

    qint64 size() const { return count; }
    const T &at(qint64 index) const { return *slot(index); }

    // Throws std::bad_alloc when no memory can be had; then nothing changes.
    void append(const T &record)
    {
        if (count % ChunkSize == 0) {
            if (chunks.size() == chunks.capacity())
                chunks.reserve(chunks.size() * 2 + 16);
            chunks.push_back(std::allocator<T>().allocate(size_t(ChunkSize)));
        }
        new (slot(count)) T(record);
        ++count;
    }

private:
    T *slot(qint64 index) const { return chunks[size_t(index / ChunkSize)] + index % ChunkSize; }

    std::vector<T *> chunks;
    qint64 count = 0;
};

#endif // ECHUNKEDARRAY_H
