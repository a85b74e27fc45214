#include "echunkreserve.h"

#include <ehugepages.h>
#include <ethreadfanout.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

namespace {

constexpr size_t Piece = EHugePages::HugePageBytes;
// A store expected to take fewer full chunks than this starts no thread early.
constexpr qint64 EarlyStartChunks = 4;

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
    : m_fullBytes(fullChunkBytes),
      m_pieces(int((fullChunkBytes + Piece - 1) / Piece)),
      m_ring(size_t(workerCount()) + 1)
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
    for (size_t index = 0; index < m_aheadCount; ++index)
        release(ahead(index).chunk, m_fullBytes);
}

int EChunkReserve::workerCount()
{
    return EThreadFanOut::coreShare(4, 1, 4);
}

void EChunkReserve::expect(qint64 bytes)
{
    if (bytes < EarlyStartChunks * qint64(m_fullBytes))
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_workers.empty())
            return;
        startWorker();
    }
    m_workQueued.notify_all();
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
    bool behind = !m_workers.empty();
    if (m_aheadCount > 0) {
        // No piece of it starts any more; the ones running end first, so that
        // from here on the chunk is the caller's alone. Pieces not started are
        // provided as the caller writes them.
        Ahead &next = ahead(0);
        behind = next.started < m_pieces;
        next.started = m_pieces;
        m_pieceDone.wait(lock, [&next] { return next.running == 0; });
        chunk = next.chunk;
        m_aheadFirst = (m_aheadFirst + 1) % m_ring.size();
        --m_aheadCount;
    } else {
        lock.unlock();
        chunk = static_cast<char *>(EHugePages::allocate(m_fullBytes));
        if (!chunk)
            throw std::bad_alloc();
        lock.lock();
    }

    // A thread more for every four chunks the store has taken: each keeps a chunk
    // ahead, which a store of a few chunks would not fill.
    m_mapFailed = false;
    ++m_fullTaken;
    const size_t allowed = std::clamp<size_t>(m_fullTaken / 4, 1, size_t(workerCount()));
    if (m_workers.empty() || (behind && m_workers.size() < allowed))
        startWorker();
    lock.unlock();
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

bool EChunkReserve::mapsAhead() const
{
    return !m_mapFailed && m_aheadCount + m_mapping < chunksWanted();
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
            if (m_stopping || mapsAhead())
                return true;
            for (size_t index = 0; index < m_aheadCount; ++index) {
                if (ahead(index).started < m_pieces) {
                    piece = &ahead(index);
                    return true;
                }
            }
            return false;
        });
        if (m_stopping)
            return;
        if (!piece) {
            // The next chunk, mapped here rather than on the store's thread: a
            // mapping waits for every thread that is being given pages.
            ++m_mapping;
            lock.unlock();
            void *chunk = EHugePages::allocate(m_fullBytes);
            lock.lock();
            --m_mapping;
            // Where no memory can be had ahead, the store maps its own.
            m_mapFailed = !chunk;
            if (chunk)
                ahead(m_aheadCount++) = Ahead{static_cast<char *>(chunk), 0, 0};
            m_workQueued.notify_all();
            continue;
        }
        // The chunk leaves the ring only once no piece of it runs.
        const size_t offset = size_t(piece->started++) * Piece;
        ++piece->running;
        lock.unlock();
        provide(piece->chunk + offset, std::min(Piece, m_fullBytes - offset));
        lock.lock();
        if (--piece->running == 0)
            m_pieceDone.notify_all();
    }
}
