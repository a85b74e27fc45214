#include "echunkreserve.h"

#include <cstdlib>
#include <new>
#include <system_error>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace {
constexpr size_t HugePage = size_t(1) << 21;
constexpr size_t Page = 4096;
} // namespace

EChunkReserve::EChunkReserve(size_t fullChunkBytes)
    : bytes(fullChunkBytes)
{
}

EChunkReserve::~EChunkReserve()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
    std::free(spare);
}

void *EChunkReserve::allocate(size_t chunkBytes)
{
    const bool huge = chunkBytes % HugePage == 0;
    void *memory = huge ? std::aligned_alloc(HugePage, chunkBytes) : std::malloc(chunkBytes);
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (memory && huge)
        madvise(memory, chunkBytes, MADV_HUGEPAGE);
#endif
    return memory;
}

void *EChunkReserve::take(size_t chunkBytes)
{
    void *chunk = nullptr;
    if (chunkBytes < bytes) {
        chunk = allocate(chunkBytes);
        if (chunk && 2 * chunkBytes >= bytes)
            prepareNext();
    } else {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A chunk half prepared is ready sooner than a new one made here.
            changed.wait(lock, [this] { return spare || !preparing; });
            chunk = spare;
            spare = nullptr;
        }
        prepareNext();
        if (!chunk)
            chunk = allocate(bytes);
    }
    if (!chunk)
        throw std::bad_alloc();
    return chunk;
}

void EChunkReserve::prepareNext()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        wanted = true;
        if (!worker.joinable()) {
            try {
                worker = std::thread(&EChunkReserve::prepare, this);
            } catch (const std::system_error &) {
                wanted = false; // no thread to be had: every chunk is made in take()
            }
        }
    }
    changed.notify_all();
}

void EChunkReserve::prepare()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return (wanted && !spare) || stopping; });
        if (stopping)
            return;
        wanted = false;
        preparing = true;
        lock.unlock();
        auto *chunk = static_cast<char *>(allocate(bytes));
        // The first write to each page makes the system provide it, cleared.
        for (size_t offset = 0; chunk && offset < bytes; offset += Page)
            static_cast<volatile char *>(chunk)[offset] = 0;
        lock.lock();
        preparing = false;
        if (stopping) {
            std::free(chunk);
            return;
        }
        spare = chunk;
        changed.notify_all();
    }
}
