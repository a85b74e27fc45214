#ifndef ECHUNKRESERVE_H
#define ECHUNKRESERVE_H

#include "projectmanager_global.h"

#include <ethreadfanout.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

// Hands out a store's memory chunks, and has the system provide the pages of
// the next ones before the store writes them. Chunks below the full size, a
// store's first ones, are made where they are asked for: a small store costs no
// thread. From a store's first full chunk on (or from expect() on, for a store
// known to grow large), threads of the reserve's own cut each next full chunk
// from regions of a few chunks and have its pages provided, cleared, one huge
// page at a time, so that the store's thread neither maps nor clears. One
// thread starts; each time the store reaches a chunk before they have done it,
// as where the system clears fresh memory slowly, another starts (up to
// workerCount()), or at once all that the bytes expected call for. Quick memory
// keeps one thread ahead, and more would only compete with the store for it. A
// few chunks at most are ready ahead and regions are small, so that memory and
// address space stay close to the records' own bytes. Chunks are released with
// release().
class PROJECTMANAGER_EXPORT EChunkReserve
{
public:
    explicit EChunkReserve(size_t fullChunkBytes);
    ~EChunkReserve();
    EChunkReserve(const EChunkReserve &) = delete;
    EChunkReserve &operator=(const EChunkReserve &) = delete;

    // A chunk of chunkBytes (at most the full size), owned by the caller until it
    // releases it; throws std::bad_alloc when no memory can be had. Called by
    // one thread at a time.
    void *take(size_t chunkBytes);
    // Releases a chunk that take gave for the same chunkBytes.
    static void release(void *chunk, size_t chunkBytes);
    // Starts the first thread now, before the store reaches its first full chunk,
    // for a store that is expected to take bytes in all: when that is more than a
    // few full chunks, its first ones are then ready when the store gets there,
    // and where it catches the thread up, the threads those bytes call for start.
    void expect(qint64 bytes);
    // Releases the chunks made ready that no one took and leaves the threads
    // idle, when the store is not expected to grow soon (an import has ended);
    // a later take() sets them to work again.
    void settle();

    // The threads that provide the pages of the chunks ahead.
    static int workerCount();

private:
    // A chunk mapped ahead: its pages in pieces of one huge page; pieces below
    // `started` are done or being done by `running` workers.
    struct Ahead {
        char *chunk;
        int started;
        int running;
    };

    Ahead &ahead(size_t index) { return m_ring[(m_aheadFirst + index) % m_ring.size()]; }
    size_t chunksWanted() const;
    bool mapsAhead() const;
    // Cuts a full chunk from the region mapped last, mapping the next region
    // (unlocked meanwhile) when it is used up; null when no memory can be had.
    char *cutChunk(std::unique_lock<std::mutex> &lock);
    // Called with the lock held, or once no thread runs.
    void releaseAhead();
    void startWorker();
    void work();

    const size_t m_fullBytes;
    const int m_pieces;
    std::mutex m_mutex;
    std::condition_variable m_workQueued;
    std::condition_variable m_pieceDone;
    // The chunks ahead, oldest first, in a ring made once on the store's thread:
    // its threads allocate nothing (a thread's first malloc costs the process
    // 64 MiB of address space), and a chunk stays in place while pieces of it run.
    std::vector<Ahead> m_ring;
    size_t m_aheadFirst = 0;
    size_t m_aheadCount = 0;
    // What is left of the region that full chunks are cut from.
    char *m_regionNext = nullptr;
    char *m_regionEnd = nullptr;
    size_t m_regionChunks = 0;
    // Whether a thread cuts a chunk now (one at a time); a mapping that failed
    // stops the threads from mapping until the store takes a chunk again.
    bool m_mapping = false;
    bool m_mapFailed = false;
    size_t m_fullTaken = 0;
    // The threads that the bytes a store is expected to take call for, where
    // the store catches up with fewer.
    size_t m_expectedThreads = 0;
    bool m_settled = false;
    bool m_stopping = false;
    std::vector<EThreadFanOut::Thread> m_workers;
};

#endif // ECHUNKRESERVE_H
