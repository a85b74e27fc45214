#include "echunkreserve.h"

#include <ehugepages.h>
#include <ethreadfanout.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

namespace {

constexpr size_t Piece = EHugePages::HugePageBytes;
// Full chunks mapped at most at once: address space only, until written.
constexpr size_t MaxRegionChunks = 32;

// Cleared once a system answers that it has no call to provide pages: they are
// then written to, which only a chunk that no one else uses allows.
std::atomic<bool> systemPopulates{true};

void provide(char *memory, size_t bytes)
{
    if (systemPopulates.load(std::memory_order_relaxed)) {
        if (EHugePages::populate(memory, bytes))
            return;
        systemPopulates.store(false, std::memory_order_relaxed);
    }
    EHugePages::touch(memory, bytes);
}

} // namespace

EChunkReserve::EChunkReserve(size_t fullChunkBytes)
    : m_fullBytes(fullChunkBytes), m_pieces(int((fullChunkBytes + Piece - 1) / Piece))
{
}

EChunkReserve::~EChunkReserve()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_workQueued.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
    for (const Ahead &ahead : m_ahead)
        release(ahead.chunk, m_fullBytes);
    if (m_regionNext != m_regionEnd)
        release(m_regionNext, size_t(m_regionEnd - m_regionNext));
}

int EChunkReserve::workerCount()
{
    return EThreadFanOut::coreShare(4, 1, 4);
}

void *EChunkReserve::take(size_t chunkBytes)
{
    if (chunkBytes != m_fullBytes) {
        void *chunk = EHugePages::allocate(chunkBytes);
        if (!chunk)
            throw std::bad_alloc();
        return chunk;
    }

    std::unique_lock<std::mutex> lock(m_mutex);
    char *chunk = nullptr;
    bool behind = false;
    if (!m_ahead.empty()) {
        // No piece of it starts any more; the ones running end first, so that
        // from here on the chunk is the caller's alone. Pieces not started are
        // provided as the caller writes them.
        Ahead &next = m_ahead.front();
        behind = next.started < m_pieces;
        next.started = m_pieces;
        m_pieceDone.wait(lock, [&next] { return next.running == 0; });
        chunk = next.chunk;
        m_ahead.pop_front();
    } else {
        chunk = cutChunk();
        if (!chunk)
            throw std::bad_alloc();
    }

    // A chunk that cannot be had ahead leaves the store to its own faults.
    bool queued = false;
    while (m_ahead.size() < chunksWanted()) {
        char *ahead = cutChunk();
        if (!ahead)
            break;
        try {
            m_ahead.push_back(Ahead{ahead, 0, 0});
        } catch (const std::bad_alloc &) {
            release(ahead, m_fullBytes);
            break;
        }
        queued = true;
    }
    // A thread more for every four chunks the store has taken: each keeps a chunk
    // ahead, which a store of a few chunks would not fill.
    ++m_fullTaken;
    const size_t allowed = std::clamp<size_t>(m_fullTaken / 4, 1, size_t(workerCount()));
    if (m_workers.empty() || (behind && m_workers.size() < allowed))
        startWorker();
    lock.unlock();
    if (queued)
        m_workQueued.notify_all();
    return chunk;
}

void EChunkReserve::release(void *chunk, size_t chunkBytes)
{
    EHugePages::release(chunk, chunkBytes);
}

size_t EChunkReserve::chunksWanted() const
{
    return std::max<size_t>(m_workers.size(), 1);
}

char *EChunkReserve::cutChunk()
{
    if (m_regionNext == m_regionEnd) {
        // Each region twice the one before, up to MaxRegionChunks: few mappings
        // for a large store, little address space for a small one. Where the
        // system refuses a large one, a single chunk may still be had.
        // A region is released chunk by chunk, which the system must allow.
        const bool inParts = EHugePages::ReleasesInParts && m_fullBytes % Piece == 0;
        m_regionChunks = std::clamp<size_t>(2 * m_regionChunks, 1, inParts ? MaxRegionChunks : 1);
        void *region = EHugePages::allocate(m_regionChunks * m_fullBytes);
        if (!region) {
            m_regionChunks = 1;
            region = EHugePages::allocate(m_fullBytes);
        }
        if (!region)
            return nullptr;
        m_regionNext = static_cast<char *>(region);
        m_regionEnd = m_regionNext + m_regionChunks * m_fullBytes;
    }
    char *chunk = m_regionNext;
    m_regionNext += m_fullBytes;
    return chunk;
}

void EChunkReserve::startWorker()
{
    try {
        m_workers.emplace_back(&EChunkReserve::work, this);
    } catch (const std::system_error &) {
        // Fewer threads, or none: the store then meets the pages it writes first.
    } catch (const std::bad_alloc &) {
    }
}

void EChunkReserve::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Ahead *piece = nullptr;
        m_workQueued.wait(lock, [this, &piece] {
            if (m_stopping)
                return true;
            for (Ahead &ahead : m_ahead) {
                if (ahead.started < m_pieces) {
                    piece = &ahead;
                    return true;
                }
            }
            return false;
        });
        if (m_stopping)
            return;
        // A deque keeps its elements in place as it grows, and the element is
        // removed only once no piece of it runs.
        const size_t offset = size_t(piece->started++) * Piece;
        ++piece->running;
        lock.unlock();
        provide(piece->chunk + offset, std::min(Piece, m_fullBytes - offset));
        lock.lock();
        if (--piece->running == 0)
            m_pieceDone.notify_all();
    }
}
