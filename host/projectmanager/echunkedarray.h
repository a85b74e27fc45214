#ifndef ECHUNKEDARRAY_H
#define ECHUNKEDARRAY_H

#include "echunkreserve.h"

#include <QtGlobal>

#include <cstdlib>
#include <new>
#include <vector>

// Records in fixed-size chunks: growing never moves or copies what is held, so
// memory stays close to the records' own bytes even for tens of millions. A
// record is constructed only when it is appended.
//
// A chunk is a whole number of 2 MiB huge pages (10 MiB for records of 40 or 80
// bytes): a deck of millions of records then costs hundreds of page faults
// instead of hundreds of thousands, and the reserve prepares the next chunk
// while this one fills.
//
// T's destructor must do nothing: the storage of the records is released without
// running it, which spares a call per record when a project is closed.
template <typename T>
class EChunkedArray
{
    static constexpr int lowZeroBits(size_t value) { return value % 2 == 0 ? 1 + lowZeroBits(value / 2) : 0; }
    static constexpr int ChunkShift = lowZeroBits(sizeof(T)) >= 11 ? 10 : 21 - lowZeroBits(sizeof(T));

public:
    static constexpr qint64 ChunkSize = qint64(1) << ChunkShift;

    EChunkedArray() = default;
    EChunkedArray(const EChunkedArray &) = delete;
    EChunkedArray &operator=(const EChunkedArray &) = delete;
    ~EChunkedArray()
    {
        for (T *chunk : chunks)
            std::free(chunk);
    }

    qint64 size() const { return count; }
    const T &at(qint64 index) const { return chunks[size_t(index >> ChunkShift)][index & (ChunkSize - 1)]; }

    // Throws std::bad_alloc when no memory can be had; then nothing changes.
    void append(const T &record)
    {
        const qint64 slot = count & (ChunkSize - 1);
        if (slot == 0)
            addChunk();
        new (chunks.back() + slot) T(record);
        ++count;
    }

private:
    void addChunk()
    {
        if (chunks.size() == chunks.capacity())
            chunks.reserve(chunks.size() * 2 + 16);
        chunks.push_back(static_cast<T *>(reserve.take()));
    }

    std::vector<T *> chunks;
    qint64 count = 0;
    EChunkReserve reserve{size_t(ChunkSize) * sizeof(T)};
};

#endif // ECHUNKEDARRAY_H
