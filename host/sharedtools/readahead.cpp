#include "readahead.h"

#include "filewindows.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>

#include <signal.h>

namespace {

// By default one worker: it takes the copy out of the page cache off the
// reader's thread (marc-import on the benchmark decks: 6-15% less time); more
// read further ahead than the reader's caches keep, and measured slower.
constexpr int DefaultThreads = 1;
// Ring memory of one reader at most, and the segments in flight per worker.
constexpr qint64 MaxRingBytes = qint64(64) << 20;
constexpr int SlotsPerThread = 2;

int defaultBudget()
{
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(hardware - 1, 0, DefaultThreads);
}

std::atomic<int> budget{defaultBudget()};
std::atomic<int> inUse{0};

} // namespace

void ReadAhead::setThreadBudget(int threads)
{
    budget.store(threads < 0 ? defaultBudget() : threads);
}

int ReadAhead::threadBudget()
{
    return budget.load();
}

int ReadAhead::takeThreads(int wanted)
{
    int used = inUse.load();
    for (;;) {
        const int taken = std::clamp(std::min(wanted, budget.load() - used), 0, wanted);
        if (taken == 0)
            return 0;
        if (inUse.compare_exchange_weak(used, used + taken))
            return taken;
    }
}

void ReadAhead::giveBackThreads(int threads)
{
    inUse.fetch_sub(threads);
}

ReadAhead::ReadAhead(int file, qint64 bytes, int threads)
    : fd(file)
    , segmentBytes(bytes)
{
    // The reader holds the segment it reads and the one before it.
    const qint64 wantedSlots = qint64(threads) * SlotsPerThread + 2;
    const qint64 slotCount = std::max<qint64>(3, std::min(wantedSlots, MaxRingBytes / (bytes + FileWindows::Padding)));
    slots.resize(static_cast<size_t>(slotCount));
    for (Slot &slot : slots)
        slot.bytes.assign(static_cast<size_t>(bytes + FileWindows::Padding), '\0');

    // Workers block every signal: the process's handlers run on its own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int count = static_cast<int>(std::min<qint64>(threads, slotCount - 2));
    for (int i = 0; i < count; ++i) {
        try {
            workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // fewer workers, or none: then the reader reads alone
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    freed.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

void ReadAhead::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        freed.wait(lock, [this] {
            return stopping
                || (nextToRead < released + qint64(slots.size()) && (lastSegment < 0 || nextToRead <= lastSegment));
        });
        if (stopping)
            return;
        const qint64 index = nextToRead++;
        Slot &slot = slots[static_cast<size_t>(index % qint64(slots.size()))];
        slot.index = index;
        slot.ready = false;
        lock.unlock();

        bool failed = false;
        const qint64 size = FileWindows::readAt(fd, slot.bytes.data(), segmentBytes, index * segmentBytes, &failed);
        slot.bytes[static_cast<size_t>(size)] = '\n';

        lock.lock();
        slot.size = size;
        slot.failed = failed;
        slot.ready = true;
        if (size < segmentBytes && (lastSegment < 0 || index < lastSegment))
            lastSegment = index;
        readied.notify_all();
    }
}

ReadAhead::Segment ReadAhead::segment(qint64 index)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (index - 1 > released) {
        released = index - 1;
        freed.notify_all();
    }
    Slot &slot = slots[static_cast<size_t>(index % qint64(slots.size()))];
    readied.wait(lock, [&] { return slot.index == index && slot.ready; });
    return {index * segmentBytes, slot.bytes.data(), slot.size, slot.failed};
}
