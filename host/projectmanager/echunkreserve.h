#ifndef ECHUNKRESERVE_H
#define ECHUNKRESERVE_H

#include "projectmanager_global.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Hands out a store's memory chunks. Chunks below the full size, a store's first
// ones, are made where they are asked for: a small store costs no thread. Once a
// store has taken its first full chunk, a worker thread allocates the next one
// and touches its pages, so the system clears that memory on another core while
// the store fills the current chunk. Chunks of more than half a 2 MiB huge page
// are made of whole huge pages and asked to be backed by them. Chunks are
// released with std::free.
class PROJECTMANAGER_EXPORT EChunkReserve
{
public:
    static constexpr size_t HugePageBytes = size_t(1) << 21;

    explicit EChunkReserve(size_t fullChunkBytes);
    ~EChunkReserve();
    EChunkReserve(const EChunkReserve &) = delete;
    EChunkReserve &operator=(const EChunkReserve &) = delete;

    // A chunk of chunkBytes (at most the full size), owned by the caller; throws
    // std::bad_alloc when no memory can be had.
    void *take(size_t chunkBytes);

private:
    static void *allocate(size_t chunkBytes);
    void prepare();

    const size_t fullBytes;
    std::mutex mutex;
    std::condition_variable changed;
    void *spare = nullptr;
    bool wanted = false;
    bool preparing = false;
    bool stopping = false;
    std::thread worker;
};

#endif // ECHUNKRESERVE_H
