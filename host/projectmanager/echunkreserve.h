#ifndef ECHUNKRESERVE_H
#define ECHUNKRESERVE_H

#include "projectmanager_global.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Hands out a store's memory chunks, and keeps the next full one ready: once a
// store takes chunks of at least half the full size, a worker thread allocates
// the next full chunk and touches its pages, so the system clears that memory
// on another core while the store fills the current chunk. Smaller chunks are
// made where they are asked for: they cost less than a thread. Chunks of whole
// 2 MiB huge pages are asked to be backed by huge pages. Chunks are released
// with std::free.
class PROJECTMANAGER_EXPORT EChunkReserve
{
public:
    explicit EChunkReserve(size_t fullChunkBytes);
    ~EChunkReserve();
    EChunkReserve(const EChunkReserve &) = delete;
    EChunkReserve &operator=(const EChunkReserve &) = delete;

    // A chunk of chunkBytes (at most the full size), owned by the caller; throws
    // std::bad_alloc when no memory can be had.
    void *take(size_t chunkBytes);

private:
    static void *allocate(size_t chunkBytes);
    void prepareNext();
    void prepare();

    const size_t bytes;
    std::mutex mutex;
    std::condition_variable changed;
    void *spare = nullptr;
    bool wanted = false;
    bool preparing = false;
    bool stopping = false;
    std::thread worker;
};

#endif // ECHUNKRESERVE_H
