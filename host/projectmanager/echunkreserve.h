#ifndef ECHUNKRESERVE_H
#define ECHUNKRESERVE_H

#include "projectmanager_global.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Hands out a store's memory chunks, and has the system provide the pages of
// the next ones before the store writes them. Chunks below the full size, a
// store's first ones, are made where they are asked for: a small store costs no
// thread. Full chunks are cut from regions of address space mapped a few at a
// time (a mapping waits for every thread that is being given pages), and from
// a store's first full chunk on, threads of the reserve's own have the pages
// of the chunks ahead provided, cleared, one huge page at a time. One thread
// starts; another starts (up to a quarter of the cores, 1 to 4, and one for
// every four chunks taken) each time the store reaches a chunk before they have
// done it, as where the system clears fresh memory slowly. Each thread keeps
// one chunk ahead, so memory stays close to the records' own bytes. Chunks are
// released with release().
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

    size_t chunksWanted() const;
    char *cutChunk();
    void startWorker();
    void work();

    const size_t m_fullBytes;
    const int m_pieces;
    std::mutex m_mutex;
    std::condition_variable m_workQueued;
    std::condition_variable m_pieceDone;
    std::deque<Ahead> m_ahead;
    // What is left of the region that full chunks are cut from.
    char *m_regionNext = nullptr;
    char *m_regionEnd = nullptr;
    size_t m_regionChunks = 0;
    size_t m_fullTaken = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

#endif // ECHUNKRESERVE_H
