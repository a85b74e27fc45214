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

EChunkReserve::EChunkReserve(size_t chunkBytes)
    : bytes(chunkBytes)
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

void *EChunkReserve::allocate() const
{
    const bool huge = bytes % HugePage == 0;
    void *memory = huge ? std::aligned_alloc(HugePage, bytes) : std::malloc(bytes);
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (memory && huge)
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return memory;
}

void *EChunkReserve::take()
{
    void *chunk = nullptr;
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
    if (!chunk)
        chunk = allocate();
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
        auto *chunk = static_cast<char *>(allocate());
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
