#include "echunkreserve.h"

#include <algorithm>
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
    : fullBytes(fullChunkBytes)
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
    void *unfit = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A chunk half prepared is ready sooner than a new one made here.
        changed.wait(lock, [this] { return spare || !preparing; });
        (spareBytes == chunkBytes ? chunk : unfit) = spare;
        spare = nullptr;
        spareBytes = 0;
        if (chunkBytes >= fullBytes / 16) {
            wantedBytes = std::min(2 * chunkBytes, fullBytes);
            if (!worker.joinable()) {
                try {
                    worker = std::thread(&EChunkReserve::prepare, this);
                } catch (const std::system_error &) {
                    wantedBytes = 0; // no thread to be had: every chunk is made here
                }
            }
        }
    }
    changed.notify_all();
    std::free(unfit);
    if (!chunk)
        chunk = allocate(chunkBytes);
    if (!chunk)
        throw std::bad_alloc();
    return chunk;
}

void EChunkReserve::prepare()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return (wantedBytes > 0 && !spare) || stopping; });
        if (stopping)
            return;
        const size_t bytes = wantedBytes;
        wantedBytes = 0;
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
        spareBytes = chunk ? bytes : 0;
        changed.notify_all();
    }
}
