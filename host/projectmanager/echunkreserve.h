#ifndef ECHUNKRESERVE_H
#define ECHUNKRESERVE_H

#include "projectmanager_global.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Hands out memory chunks of one size for a store, and keeps the next one ready:
// once a store has taken its first chunk, a worker thread allocates the next and
// touches its pages, so the system clears that memory on another core while the
// store fills the current chunk. Chunks of whole 2 MiB huge pages are asked to be
// backed by huge pages. Chunks are released with std::free.
class PROJECTMANAGER_EXPORT EChunkReserve
{
public:
    explicit EChunkReserve(size_t chunkBytes);
    ~EChunkReserve();
    EChunkReserve(const EChunkReserve &) = delete;
    EChunkReserve &operator=(const EChunkReserve &) = delete;

    // A chunk of chunkBytes, owned by the caller; throws std::bad_alloc when no
    // memory can be had.
    void *take();

private:
    void *allocate() const;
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
