#ifndef ECHUNKRESERVE_H
#define ECHUNKRESERVE_H

#include "projectmanager_global.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Hands out a store's memory chunks, which grow up to a full size, and keeps the
// next one ready: once a store takes chunks of a sixteenth of the full size or
// more, a worker thread allocates the next chunk and touches its pages, so the
// system clears that memory on another core while the store fills the current
// one. Smaller chunks are made where they are asked for: they cost less than a
// thread. Chunks of whole 2 MiB huge pages are asked to be backed by huge pages.
// Chunks are released with std::free.
class PROJECTMANAGER_EXPORT EChunkReserve
{
public:
    explicit EChunkReserve(size_t fullChunkBytes);
    ~EChunkReserve();
    EChunkReserve(const EChunkReserve &) = delete;
    EChunkReserve &operator=(const EChunkReserve &) = delete;

    // A chunk of chunkBytes (at most the full size), owned by the caller; the one
    // after it is expected to be twice as large, or full. Throws std::bad_alloc
    // when no memory can be had.
    void *take(size_t chunkBytes);

private:
    static void *allocate(size_t chunkBytes);
    void prepare();

    const size_t fullBytes;
    std::mutex mutex;
    std::condition_variable changed;
    void *spare = nullptr;
    size_t spareBytes = 0;
    size_t wantedBytes = 0; // the size of the chunk to prepare; 0 for none
    bool preparing = false;
    bool stopping = false;
    std::thread worker;
};

#endif // ECHUNKRESERVE_H
