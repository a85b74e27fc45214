#include "echunkreserve.h"

#include <ehugepages.h>
#include <ethreadfanout.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace {

constexpr size_t Piece = EHugePages::HugePageBytes;
// A thread for every this many full chunks that a store is expected to take, or
// has taken: each of them keeps a chunk's pages coming, which a store of a few
// chunks would not fill. A store expected to take fewer starts no thread early.
constexpr qint64 ChunksAThread = 4;
// Full chunks ready ahead at most, however many threads provide them: memory
// beyond the records' own bytes stays within a few chunks, while the threads
// share the pieces of these few.
constexpr size_t MaxAheadChunks = 3;
// Full chunks mapped at most at once (address space only until written): few
// mappings, and little address space mapped beyond what the store uses.
constexpr size_t MaxRegionChunks = 4;

} // namespace

EChunkReserve::EChunkReserve(size_t fullChunkBytes)
    : m_fullBytes(fullChunkBytes),
      m_pieces(int((fullChunkBytes + Piece - 1) / Piece)),
      m_ring(std::min(size_t(workerCount()), MaxAheadChunks) + 1)
{
    m_workers.reserve(size_t(workerCount()));
}

EChunkReserve::~EChunkReserve()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_workQueued.notify_all();
    for (EThreadFanOut::Thread &worker : m_workers)
        worker.join();
    releaseAhead();
}

void EChunkReserve::settle()
{
    // The threads stay, idle, ready for the store's next growth.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_settled = true;
    m_pieceDone.wait(lock, [this] {
        for (size_t index = 0; index < m_aheadCount; ++index) {
            if (ahead(index).running > 0)
                return false;
        }
        return !m_mapping;
    });
    releaseAhead();
}

void EChunkReserve::releaseAhead()
{
    for (size_t index = 0; index < m_aheadCount; ++index)
        release(ahead(index).chunk, m_fullBytes);
    m_aheadCount = 0;
    if (m_regionNext != m_regionEnd)
        release(m_regionNext, size_t(m_regionEnd - m_regionNext));
    m_regionNext = m_regionEnd = nullptr;
}

int EChunkReserve::workerCount()
{
    return EThreadFanOut::coreShare(2, 1, 8);
}

void EChunkReserve::expect(qint64 bytes)
{
    const qint64 threads = bytes / (ChunksAThread * qint64(m_fullBytes));
    if (threads < 1)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_expectedThreads = size_t(std::min<qint64>(threads, workerCount()));
        if (m_workers.empty())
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
    m_settled = false;
    if (m_aheadCount > 0) {
        // The threads provide every piece of it, the caller waits: its thread,
        // the importing one, clears no page itself (on two cores it would take
        // the core of the read-ahead). Once no piece runs, the chunk is the
        // caller's alone.
        Ahead &next = ahead(0);
        behind = next.started < m_pieces;
        m_workQueued.notify_all();
        m_pieceDone.wait(lock, [this, &next] { return next.started == m_pieces && next.running == 0; });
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

    // Where the store caught the threads up: a thread more, up to one for every
    // ChunksAThread chunks it has taken, or at once all that the bytes expected
    // call for (the system clears fresh memory slowly now).
    m_mapFailed = false;
    ++m_fullTaken;
    const size_t allowed = std::clamp<size_t>(m_fullTaken / ChunksAThread, 1, size_t(workerCount()));
    const size_t wanted = std::max(std::min(m_workers.size() + 1, allowed), m_expectedThreads);
    if (m_workers.empty())
        startWorker();
    else if (behind)
        for (size_t started = m_workers.size(); started < wanted; ++started)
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
    // One a thread: a chunk ahead that quick memory does not need is cleared
    // early and has left the caches when the store reaches it.
    return std::clamp<size_t>(m_workers.size(), 1, MaxAheadChunks);
}

bool EChunkReserve::mapsAhead() const
{
    return !m_settled && !m_mapFailed && !m_mapping && m_aheadCount < chunksWanted();
}

char *EChunkReserve::cutChunk(std::unique_lock<std::mutex> &lock)
{
    if (m_regionNext == m_regionEnd) {
        // Each region twice the one before, up to MaxRegionChunks. Where the
        // system refuses a large one, a single chunk may still be had. A region
        // is released chunk by chunk, which the system must allow.
        const bool inParts = EHugePages::ReleasesInParts && m_fullBytes % Piece == 0;
        size_t chunks = std::clamp<size_t>(2 * m_regionChunks, 1, inParts ? MaxRegionChunks : 1);
        lock.unlock();
        void *region = EHugePages::allocate(chunks * m_fullBytes);
        if (!region && chunks > 1) {
            chunks = 1;
            region = EHugePages::allocate(m_fullBytes);
        }
        lock.lock();
        if (!region)
            return nullptr;
        m_regionChunks = chunks;
        m_regionNext = static_cast<char *>(region);
        m_regionEnd = m_regionNext + chunks * m_fullBytes;
    }
    char *chunk = m_regionNext;
    m_regionNext += m_fullBytes;
    return chunk;
}

void EChunkReserve::startWorker()
{
    // Room made at construction: a thread once started is never left unowned.
    if (m_workers.size() == m_workers.capacity())
        return;
    try {
        // Started as EThreadFanOut starts its threads: its work held on this side,
        // so that a thread that allocates nothing never touches malloc.
        m_workers.push_back(EThreadFanOut::startThread([this] { work(); }));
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
            if (m_settled)
                return false;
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
            // The next chunk, cut here rather than on the store's thread.
            m_mapping = true;
            char *chunk = cutChunk(lock);
            m_mapping = false;
            // Where no memory can be had ahead, the store maps its own.
            m_mapFailed = !chunk;
            if (chunk)
                ahead(m_aheadCount++) = Ahead{chunk, 0, 0};
            m_workQueued.notify_all();
            m_pieceDone.notify_all();
            continue;
        }
        // The chunk leaves the ring only once no piece of it runs.
        const size_t offset = size_t(piece->started++) * Piece;
        ++piece->running;
        lock.unlock();
        // No one else uses the chunk before it leaves the ring: its pages may be
        // written to.
        EHugePages::touch(piece->chunk + offset, std::min(Piece, m_fullBytes - offset));
        lock.lock();
        if (--piece->running == 0)
            m_pieceDone.notify_all();
    }
}
