#include "echunkreserve.h"

#include <cstdlib>
#include <new>
#include <system_error>

#if defined(Q_OS_LINUX)
#  include <sys/mman.h>
#endif

namespace {
constexpr size_t HugePage = EChunkReserve::HugePageBytes;
constexpr size_t Page = 4096;
} // namespace

EChunkReserve::EChunkReserve(size_t fullChunkBytes) : fullBytes(fullChunkBytes)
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
    if (chunkBytes <= HugePage / 2)
        return std::malloc(chunkBytes);
    const size_t bytes = (chunkBytes + HugePage - 1) / HugePage * HugePage;
    void *memory = std::aligned_alloc(HugePage, bytes);
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (memory)
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return memory;
}

void *EChunkReserve::take(size_t chunkBytes)
{
    void *chunk = nullptr;
    if (chunkBytes == fullBytes) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A chunk half prepared is ready sooner than a new one made here.
            changed.wait(lock, [this] { return spare || !preparing; });
            chunk = spare;
            spare = nullptr;
            wanted = true;
            if (!worker.joinable()) {
                try {
                    worker = std::thread(&EChunkReserve::prepare, this);
                } catch (const std::system_error &) {
                    wanted = false; // no thread to be had: every chunk is made here
                }
            }
        }
        changed.notify_all();
    }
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
        changed.wait(lock, [this] { return (wanted && !spare) || stopping; });
        if (stopping)
            return;
        wanted = false;
        preparing = true;
        lock.unlock();
        auto *chunk = static_cast<char *>(allocate(fullBytes));
        // The first write to each page makes the system provide it, cleared.
        for (size_t offset = 0; chunk && offset < fullBytes; offset += Page)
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
