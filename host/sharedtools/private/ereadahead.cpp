#include "ereadahead.h"

#include "epreadfile.h"
#include "ethreadfanout.h"
#include "etapebuilder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

#include <utility>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Ring memory of one reader at most, and the segments in flight per worker.
constexpr qint64 MaxRingBytes = qint64(64) << 20;
constexpr int SlotsPerThread = 2;
// A worker builds a segment in two to three times the reader's time for it
// (bench/README.md): from this many on, the workers keep ahead of the reader.
constexpr size_t MinWorkersAhead = 4;
// A worker first reads this far past its segment for the end of its last
// line, and reads on only for a line that goes on.
constexpr qint64 FirstReach = 4096;
// A line that goes on further past the segment than its size (but at least
// this) is left to the serial path.
constexpr qint64 MinReach = 64;

// The usual element lines are taken in runs of at most this many bytes and lines.
constexpr qint64 IntegerRunBytes = 8192;
constexpr qint64 IntegerRunLines = 256;

std::atomic<qint64> failingTapesFrom{-1};

qint64 reachOf(qint64 segmentBytes)
{
    return std::max(segmentBytes, MinReach);
}

// The '\n' sentinel after the bytes read, and zeros after it for the wide reads.
void seal(char *data, qint64 size)
{
    data[size] = '\n';
    std::memset(data + size + 1, 0, 8);
}

} // namespace

template <typename T>
EReadAhead::PagedArray<T>::~PagedArray()
{
    release();
}

template <typename T>
void EReadAhead::PagedArray<T>::lend(T *data, qint64 capacity)
{
    release();
    m_data = data;
    m_capacity = capacity;
    m_lent = true;
}

template <typename T>
void EReadAhead::PagedArray<T>::release()
{
    if (m_data && !m_lent)
        ::munmap(m_data, size_t(m_capacity) * sizeof(T));
    m_data = nullptr;
    m_capacity = 0;
    m_lent = false;
}

template <typename T>
EReadAhead::PagedArray<T>::PagedArray(PagedArray &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_lent(std::exchange(other.m_lent, false))
{
}

template <typename T>
bool EReadAhead::PagedArray<T>::grow(qint64 wanted, qint64 kept)
{
    static const qint64 page = qint64(::sysconf(_SC_PAGESIZE));
    const qint64 bytes = (std::max(wanted, 2 * m_capacity) * qint64(sizeof(T)) + page - 1) / page * page;
    void *grown = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED)
        return false;
    if (m_data)
        std::memcpy(grown, m_data, size_t(kept) * sizeof(T));
    release();
    m_data = static_cast<T *>(grown);
    m_capacity = bytes / qint64(sizeof(T));
    return true;
}

EReadAhead::EReadAhead(const EPreadFile &file, qint64 segmentBytes, int threads)
    : m_file(file), m_segmentBytes(segmentBytes)
{
    // The reader holds one segment; each worker builds one and has one built.
    const qint64 capacity = 1 + segmentBytes + reachOf(segmentBytes);
    const qint64 slotBytes = capacity + EPreadFile::Padding;
    const qint64 wantedSlots = qint64(threads) * SlotsPerThread + 1;
    const qint64 slotCount = std::max<qint64>(2, std::min(wantedSlots, MaxRingBytes / slotBytes));
    // A slot's first entries and lines: those of usual decks (an entry for
    // every 6 to 9 bytes, a line of 40 bytes or more) and the room that a run
    // of lines asks for; a segment of shorter fields or lines grows its own.
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const auto pages = [](size_t bytes) { return (bytes + page - 1) / page * page; };
    const qint64 firstEntries = segmentBytes * 3 / 16 + IntegerRunBytes + 128;
    const qint64 firstLines = segmentBytes / 32 + IntegerRunLines + 2;
    const size_t entriesAt = pages(size_t(slotBytes));
    const size_t linesAt = entriesAt + pages(size_t(firstEntries) * sizeof(quint64));
    m_slotStride = linesAt + pages(size_t(firstLines) * sizeof(ETape::Line));
    m_slots.resize(static_cast<size_t>(slotCount));
    m_ringBytes = m_slotStride * size_t(slotCount);
    void *const ring = ::mmap(nullptr, m_ringBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED)
        return; // no workers: the reader reads alone
    m_ring = static_cast<char *>(ring);
#if defined(MADV_HUGEPAGE)
    // The importing thread reads every entry the workers wrote: on 4 KiB
    // pages a TLB miss every 70-odd records of tape.
    ::madvise(ring, m_ringBytes, MADV_HUGEPAGE);
#endif
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        char *const at = m_ring + i * m_slotStride;
        slot.bytes = at;
        slot.capacity = capacity;
        slot.entries.lend(reinterpret_cast<quint64 *>(at + entriesAt), firstEntries);
        slot.lines.lend(reinterpret_cast<ETape::Line *>(at + linesAt), firstLines);
    }

    const int count = static_cast<int>(std::min<qint64>(threads, slotCount - 1));
    // Room made before the first starts: a worker whose push_back failed would
    // be joined at once, while it waits for slots the reader never frees.
    try {
        m_workers.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        try {
            m_workers.push_back(EThreadFanOut::startThread([this] { work(); }));
        } catch (const std::system_error &) {
            break; // fewer workers, or none: then the reader reads alone
        } catch (const std::bad_alloc &) {
            break;
        }
    }
}

EReadAhead::~EReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_freed.notify_all();
    for (EThreadFanOut::Thread &worker : m_workers)
        worker.join();
    for (Slot &slot : m_slots)
        release(slot);
    if (m_ring)
        ::munmap(m_ring, m_ringBytes);
}

void EReadAhead::giveBack()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_givenBack = true;
    }
    m_freed.notify_all();
    for (EThreadFanOut::Thread &worker : m_workers)
        worker.join();
    m_workers.clear();
    char *held = nullptr;
    for (Slot &slot : m_slots) {
        if (slot.index != m_released || !slot.ready)
            release(slot);
        else
            held = slot.bytes;
    }
    // The ring's memory but the held slot's.
    if (!m_ring)
        return;
    char *const end = m_ring + m_ringBytes;
    if (held != m_ring)
        ::munmap(m_ring, size_t((held ? held : end) - m_ring));
    if (held && held + m_slotStride != end)
        ::munmap(held + m_slotStride, size_t(end - (held + m_slotStride)));
    m_ring = held;
    m_ringBytes = held ? m_slotStride : 0;
}

void EReadAhead::release(Slot &slot)
{
    slot.bytes = nullptr;
    slot.entries.release();
    slot.lines.release();
    slot.index = -1;
    slot.ready = false;
}

void EReadAhead::work()
{
    // A name of its own in top, perf and debuggers.
    pthread_setname_np(pthread_self(), "eskain-ahead");
    const qint64 slotCount = qint64(m_slots.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    // A slot is free once the reader has passed its segment and no worker
    // still builds it (the reader may jump ahead of the workers).
    const auto slotFree = [&] {
        return m_nextToBuild < m_released + slotCount && (m_lastSegment < 0 || m_nextToBuild <= m_lastSegment)
               && !m_slots[static_cast<size_t>(m_nextToBuild % slotCount)].building;
    };
    for (;;) {
        m_freed.wait(lock, [&] { return m_stopping || slotFree(); });
        if (m_stopping)
            return;
        const qint64 index = m_nextToBuild++;
        Slot &slot = m_slots[static_cast<size_t>(index % slotCount)];
        slot.index = index;
        slot.ready = false;
        slot.building = true;
        // The reader wakes one worker for the slots it freed; each passes the
        // wake on while slots are left, so that the reader's thread pays one.
        const bool more = slotFree();
        lock.unlock();
        if (more)
            m_freed.notify_one();

        build(slot, index);

        lock.lock();
        slot.ready = true;
        slot.building = false;
        if (slot.last && (m_lastSegment < 0 || index < m_lastSegment))
            m_lastSegment = index;
        // The reader waits for this segment, or for its slot, or for the end.
        if (m_waitedFor >= 0)
            m_readied.notify_one();
        if (index < m_released)
            m_freed.notify_all(); // the reader jumped past it: a worker may wait for its slot
    }
}

// A tape that cannot get its memory is no failure of the scan: the serial path
// needs none, so the reader reads from that segment on by itself.
void EReadAhead::build(Slot &slot, qint64 index) const
{
    const qint64 failFrom = failingTapesFrom.load(std::memory_order_relaxed);
    const bool built = !(failFrom >= 0 && index >= failFrom) && buildTape(slot, index);
    slot.serialOnly = !built;
    if (!built)
        slot.last = true;
}

void EReadAhead::failTapesFrom(qint64 index)
{
    failingTapesFrom.store(index);
}

bool EReadAhead::buildTape(Slot &slot, qint64 index) const
{
    using namespace NumberGrammar;
    const qint64 segmentStart = index * m_segmentBytes;
    const qint64 dataStart = index == 0 ? 0 : segmentStart - 1;
    const qint64 own = segmentStart + m_segmentBytes - dataStart; // bytes to the segment's end
    char *const data = slot.bytes;
    slot.entryCount = 0;
    slot.lineCount = 0;
    // Room for the entries of `bytes` bytes of lines: a field takes a byte at least.
    const auto room = [&slot](qint64 bytes) {
        return slot.entries.reserve(slot.entryCount + bytes + 2, slot.entryCount);
    };
    const auto add = [&slot, &room](quint64 entry) {
        if (!room(0))
            return false;
        slot.entries.data()[slot.entryCount++] = entry;
        return true;
    };
    const auto addLine = [&slot](ETape::Line record) {
        if (!slot.lines.reserve(slot.lineCount + 1, slot.lineCount))
            return false;
        slot.lines.data()[slot.lineCount++] = record;
        return true;
    };

    const qint64 firstRead = std::min(slot.capacity, own + FirstReach);
    bool failed = false;
    qint64 size = m_file.read(data, firstRead, dataStart, &failed);
    bool ended = failed || size < firstRead;
    seal(data, size);

    // The first line that starts in the segment.
    const char *line = nullptr;
    if (index == 0) {
        line = data;
    } else if (size >= 1) {
        if (data[0] == '\n') {
            line = data + 1;
        } else {
            const auto *newline =
                static_cast<const char *>(std::memchr(data + 1, '\n', size_t(std::min(own, size) - 1)));
            line = newline ? newline + 1 : nullptr;
        }
    }
    const char *const segmentEnd = data + own;
    while (line && line < segmentEnd) {
        const ETape::Line record{static_cast<quint32>(line - data), static_cast<quint32>(slot.entryCount)};
        if (line >= data + size) {
            // Nothing read at the line's start: the end of the file, or a
            // failed read that the serial path meets there.
            if (failed && !(addLine(record) && add(ETape::make(ETape::Serial))))
                return false;
            break;
        }
        // The usual element lines, as many as follow one another (a run of
        // bytes at a time, so that the room asked for stays small): their ends
        // found with their fields, in one pass.
        const char *const runEnd = std::min(segmentEnd, line + IntegerRunBytes);
        if (!room(runEnd - line + 64) || !slot.lines.reserve(slot.lineCount + IntegerRunLines, slot.lineCount))
            return false;
        ETapeBuilder::Tape tape{data,
                                slot.entries.data(),
                                slot.entries.data() + slot.entryCount,
                                slot.entries.data() + slot.entries.capacity(),
                                slot.lines.data() + slot.lineCount,
                                slot.lines.data() + slot.lines.capacity()};
        if (const char *const taken = ETapeBuilder::integerLines(line, runEnd, data + size, tape); taken != line) {
            slot.entryCount = tape.out - slot.entries.data();
            slot.lineCount = tape.lines - slot.lines.data();
            line = taken;
            continue;
        }
        const char *newline = static_cast<const char *>(std::memchr(line, '\n', size_t(data + size - line)));
        if (!newline && !ended) {
            // The last line goes on past the bytes read: read on, as far as the reach.
            const qint64 before = size;
            const qint64 more = m_file.read(data + size, slot.capacity - size, dataStart + size, &failed);
            size += more;
            ended = failed || size < slot.capacity;
            seal(data, size);
            newline = static_cast<const char *>(std::memchr(data + before, '\n', size_t(size - before)));
        }
        if (!addLine(record))
            return false;
        if (newline) {
            if (!room(newline - line))
                return false;
            slot.entryCount =
                ETapeBuilder::fieldLineEntries(line, newline, data + size, slot.entries.data() + slot.entryCount)
                - slot.entries.data();
            line = newline + 1;
            continue;
        }
        if (ended && !failed) {
            // The file's last line, without a line end.
            if (!room(data + size - line))
                return false;
            slot.entryCount = ETapeBuilder::lastLineEntries(line, data + size, slot.entries.data() + slot.entryCount)
                              - slot.entries.data();
            line = data + size;
            break;
        }
        // Cut by a failed read, or longer than the reach.
        if (!add(ETape::make(ETape::Serial)))
            return false;
        break;
    }
    const qint64 after = line ? line - data : 0;
    if (!addLine({static_cast<quint32>(after), static_cast<quint32>(slot.entryCount)})
        || !add(ETape::make(ETape::SegmentEnd)))
        return false;
    slot.size = size;
    slot.last = size < own;
    // The segment's own bytes are new to the scan; the one before and those
    // past its end are another segment's.
    m_file.count(std::min(size, own) - (dataStart < segmentStart ? 1 : 0));
    return true;
}

ETape::Segment EReadAhead::segment(qint64 index)
{
    static const quint64 noEntries[] = {ETape::make(ETape::SegmentEnd)};
    static const ETape::Line noLines[] = {{0, 0}};
    const ETape::Segment none{index, index * m_segmentBytes, nullptr, 0, true, noEntries, noLines, 0};

    const qint64 slotCount = qint64(m_slots.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_givenBack) {
        // The reader is past the segment it held.
        for (Slot &slot : m_slots)
            release(slot);
        return none;
    }
    if (index > m_released)
        m_released = index;
    Slot &slot = m_slots[static_cast<size_t>(index % slotCount)];
    const auto built = [&] { return slot.index == index && slot.ready; };
    const auto pastTheEnd = [&] { return m_lastSegment >= 0 && index > m_lastSegment; };
    const auto claim = [&](qint64 claimed) {
        // Built by the reader itself, as a worker builds it.
        Slot &into = m_slots[static_cast<size_t>(claimed % slotCount)];
        m_nextToBuild = claimed + 1;
        into.index = claimed;
        into.ready = false;
        into.building = true;
        lock.unlock();
        build(into, claimed);
        lock.lock();
        into.ready = true;
        into.building = false;
        if (into.last && (m_lastSegment < 0 || claimed < m_lastSegment))
            m_lastSegment = claimed;
    };
    if (!built()) {
        // All the workers are woken whenever the reader would wait.
        m_releaseTold = m_released;
        m_freed.notify_all();
    }
    while (!built()) {
        if (pastTheEnd())
            return none;
        // Rather than wait, the reader builds a segment no worker has taken
        // yet: the one it needs, or while a worker builds that, the next, where
        // the workers are too few to keep ahead of it (so that on two cores the
        // reader's core works too); more of them soon have the one it needs.
        const qint64 next = m_nextToBuild;
        if (next <= index) {
            if (!slot.building) {
                claim(index);
                continue;
            }
        } else if (m_workers.size() < MinWorkersAhead && next < m_released + slotCount
                   && (m_lastSegment < 0 || next <= m_lastSegment)
                   && !m_slots[static_cast<size_t>(next % slotCount)].building) {
            claim(next);
            continue;
        }
        m_waitedFor = index;
        m_readied.wait(lock, [&] { return built() || pastTheEnd() || (m_nextToBuild <= index && !slot.building); });
        m_waitedFor = -1;
    }
    const ETape::Segment held = slot.serialOnly ? none
                                                : ETape::Segment{index,
                                                                 index == 0 ? 0 : index * m_segmentBytes - 1,
                                                                 slot.bytes,
                                                                 slot.size,
                                                                 slot.last,
                                                                 slot.entries.data(),
                                                                 slot.lines.data(),
                                                                 slot.lineCount - 1};
    // The workers are woken half the ring at a time (each wake is an
    // interrupt of another core that the reader's thread pays for; the half
    // still built ahead outlasts a worker's build): one of them, after the
    // lock is released (it takes the lock first thing), and it wakes the next.
    const bool wake = m_released - m_releaseTold >= std::max<qint64>(1, slotCount / 2);
    if (wake)
        m_releaseTold = m_released;
    lock.unlock();
    if (wake)
        m_freed.notify_one();
    return held;
}
