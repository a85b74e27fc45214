#ifndef ECHUNKEDARRAY_H
#define ECHUNKEDARRAY_H

#include "echunkreserve.h"

#include <ehugepages.h>

#include <QtGlobal>

#include <algorithm>
#include <new>
#include <vector>

#if defined(__x86_64__)
#  include <cpuid.h>
#endif

// Records in chunks: growing never moves or copies what is held, so memory
// stays close to the records' own bytes even for tens of millions. A record is
// constructed only when it is appended.
//
// A store's first chunk is small (80 KiB for records of 40 or 80 bytes), so that
// a deck of a few records costs little; the second fills one 2 MiB huge page;
// the others are full chunks of a whole number of huge pages (10 MiB), whose
// pages the reserve has provided before the store reaches them. Chunks between
// these sizes would be made of ordinary pages, each of which costs a fault.
//
// T's destructor must do nothing: the storage of the records is released without
// running it, which spares a call per record when a project is closed.
template <typename T>
class EChunkedArray
{
    static constexpr int lowZeroBits(size_t value) { return value % 2 == 0 ? 1 + lowZeroBits(value / 2) : 0; }
    static constexpr int FullShift = lowZeroBits(sizeof(T)) >= 11 ? 10 : 21 - lowZeroBits(sizeof(T));

public:
    static constexpr qint64 FullChunkSize = qint64(1) << FullShift;
    static constexpr qint64 FirstChunkSize = FullChunkSize >> 7;
    static constexpr qint64 SecondChunkSize = qint64(EHugePages::HugePageBytes / sizeof(T));
    static constexpr int StartChunks = 2;
    static constexpr qint64 StartRecords = FirstChunkSize + SecondChunkSize;

    // How many records the chunk with this number holds.
    static constexpr qint64 chunkSize(qint64 chunk)
    {
        return chunk == 0 ? FirstChunkSize : chunk == 1 ? SecondChunkSize : FullChunkSize;
    }
    // How many chunks hold this many records.
    static constexpr qint64 chunkCount(qint64 records)
    {
        qint64 chunks = 0;
        for (; chunks < StartChunks && records > 0; ++chunks)
            records -= chunkSize(chunks);
        return records > 0 ? chunks + (records + FullChunkSize - 1) / FullChunkSize : chunks;
    }

    EChunkedArray() = default;
    EChunkedArray(const EChunkedArray &) = delete;
    EChunkedArray &operator=(const EChunkedArray &) = delete;
    ~EChunkedArray()
    {
        for (size_t chunk = 0; chunk < m_chunks.size(); ++chunk)
            EChunkReserve::release(m_chunks[chunk], size_t(chunkSize(qint64(chunk))) * sizeof(T));
    }

    // Taken from the append pointer: the records of the chunks before the current
    // one and those written into it.
    qint64 size() const { return m_chunkFirst + qint64(m_next - m_chunkBegin); }
    const T &at(qint64 index) const
    {
        if (index < FirstChunkSize)
            return m_chunks[0][index];
        if (index < StartRecords)
            return m_chunks[1][index - FirstChunkSize];
        const quint64 full = quint64(index - StartRecords);
        return m_chunks[StartChunks + size_t(full >> FullShift)][full & quint64(FullChunkSize - 1)];
    }

    // Whether the record at index is the first of a chunk other than the first.
    static constexpr bool startsChunk(qint64 index) { return index > 0 && chunkEnd(index - 1) == index; }
    // Calls run(records, count) for the records [begin, end) in runs that lie
    // one after another in memory, in order. Records never move nor change once
    // appended: another thread may read them through these pointers once it has
    // been handed them after they were appended (under a lock, say).
    template <typename Run>
    void forEachRun(qint64 begin, qint64 end, const Run &run) const
    {
        while (begin < end) {
            const qint64 runEnd = std::min(end, chunkEnd(begin));
            run(&at(begin), runEnd - begin);
            begin = runEnd;
        }
    }

    // The store is expected to take about bytes in all: see EChunkReserve::expect.
    void expect(qint64 bytes) { m_reserve.expect(bytes); }
    // The store is not expected to grow soon: see EChunkReserve::settle.
    void settle() { m_reserve.settle(); }

    // Appends a copy with a single compare when the current chunk has room below
    // the limits; false, and nothing changes, when it has none: then append().
    bool tryAppend(const T &record)
    {
        if (m_next == m_limit)
            return false;
        if (m_prefetchesForWrite) {
            const quintptr ahead = reinterpret_cast<quintptr>(m_next) + PrefetchBytes;
            prefetchForWrite(ahead);
            if constexpr (sizeof(T) > 64)
                prefetchForWrite(ahead + sizeof(T) - 1);
        }
        new (m_next++) T(record);
        return true;
    }
    // Appends a copy unless maxRecords are held (false); throws std::bad_alloc
    // when no memory can be had, and then nothing changes.
    bool append(const T &record)
    {
        if (m_maxRecords >= 0 && size() >= m_maxRecords)
            return false;
        if (m_next == m_chunkEnd)
            addChunk();
        new (m_next++) T(record);
        updateLimit();
        return true;
    }
    // At most maxRecords are appended (negative: no limit); with eachAlone
    // tryAppend takes none, so that the caller sees every record (an observer).
    // Folded into the one pointer that tryAppend compares with.
    void setLimits(qint64 maxRecords, bool eachAlone)
    {
        m_maxRecords = maxRecords;
        m_eachAlone = eachAlone;
        updateLimit();
    }

private:
    // The index past the chunk that holds index.
    static constexpr qint64 chunkEnd(qint64 index)
    {
        return index < FirstChunkSize ? FirstChunkSize
               : index < StartRecords ? StartRecords
                                      : StartRecords + ((index - StartRecords) / FullChunkSize + 1) * FullChunkSize;
    }

    // The records' memory is fresh: each line's first write waits for the line
    // unless it was asked for ahead, to be written (PREFETCHW: taken for
    // writing, so that the write finds it owned), this far ahead
    // (bench/README.md, the stores' append). A record longer than a line asks
    // for the line of its last byte too: one ask a record, 80 bytes apart,
    // leaves every fifth line unasked. A prefetch never faults, past a chunk's
    // end too.
    static constexpr quintptr PrefetchBytes = 2048;
    static bool hasPrefetchForWrite()
    {
#if defined(__x86_64__)
        static const bool has = [] {
            unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
            return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & bit_PRFCHW) != 0;
        }();
        return has;
#else
        return false;
#endif
    }
    static void prefetchForWrite(quintptr address)
    {
#if defined(__x86_64__)
        asm volatile("prefetchw (%0)" : : "r"(address));
#else
        Q_UNUSED(address);
#endif
    }

    void addChunk()
    {
        if (m_chunks.size() == m_chunks.capacity())
            m_chunks.reserve(m_chunks.size() * 2 + 16);
        const qint64 records = chunkSize(qint64(m_chunks.size()));
        T *chunk = static_cast<T *>(m_reserve.take(size_t(records) * sizeof(T)));
        m_chunks.push_back(chunk);
        m_chunkFirst = size();
        m_chunkBegin = chunk;
        m_next = chunk;
        m_chunkEnd = chunk + records;
    }
    // The chunk's end, or sooner where maxRecords end, or the next record itself
    // where each record is to be seen alone.
    void updateLimit()
    {
        m_limit = m_chunkEnd;
        if (m_eachAlone)
            m_limit = m_next;
        else if (m_maxRecords >= 0)
            m_limit = m_next + std::clamp<qint64>(m_maxRecords - size(), 0, qint64(m_chunkEnd - m_next));
    }

    std::vector<T *> m_chunks;
    // The current chunk: where it begins, the next record, its end, and how many
    // records the chunks before it hold.
    T *m_chunkBegin = nullptr;
    T *m_next = nullptr;
    T *m_chunkEnd = nullptr;
    qint64 m_chunkFirst = 0;
    T *m_limit = nullptr;
    const bool m_prefetchesForWrite = hasPrefetchForWrite();
    qint64 m_maxRecords = -1;
    bool m_eachAlone = false;
    EChunkReserve m_reserve{size_t(FullChunkSize) * sizeof(T)};
};
#endif // ECHUNKEDARRAY_H
