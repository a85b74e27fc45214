#include "readahead.h"

#include "filewindows.h"
#include "numbergrammar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <system_error>

#include <signal.h>

namespace {

// By default two workers: they take the copy out of the page cache and the
// reals of node lines off the reader's thread; one alone measured slower, and
// one reader takes no more (MaxWorkersPerReader).
constexpr int DefaultThreads = 2;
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

// The reals of the segment's whole lines, split into fields as skipRecord
// splits them: node lines, where the reader asks getReal for them. A line
// without a '.' is passed over (element lines; a real written without one is
// left to the reader), and so are the first line, which may have begun in the
// segment before, and a line that the segment's end cuts.
void findReals(const char *data, qint64 size, bool fileStart, std::vector<AheadReal> &reals)
{
    using namespace NumberGrammar;
    reals.clear();
    const char *end = data + size;
    const char *line = data;
    if (!fileStart) {
        line = static_cast<const char *>(std::memchr(data, '\n', static_cast<size_t>(size)));
        if (!line)
            return;
        ++line;
    }
    while (line < end) {
        const char *newline = static_cast<const char *>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!newline)
            return;
        if (std::memchr(line, '.', static_cast<size_t>(newline - line))) {
            WindowBytes s{line, end};
            while (skipSeparators(s) == FieldHere) {
                const char *field = s.p;
                bool negative;
                std::uint64_t magnitude;
                if (scanInteger(s, &negative, &magnitude) == 1)
                    continue;
                s.p = field;
                double value = 0;
                if (parseReal(s, &value) == 1) {
                    reals.push_back({static_cast<quint32>(field - data), static_cast<quint32>(s.p - data), value});
                    continue;
                }
                s.p = field;
                if (passField(s) != 1)
                    break;
            }
        }
        line = newline + 1;
    }
}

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

ReadAhead::ReadAhead(int file, qint64 bytes, int threads, EScanWatch *watch)
    : fd(file), segmentBytes(bytes), scanWatch(watch)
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
        const qint64 size =
            FileWindows::readAt(fd, slot.bytes.data(), segmentBytes, index * segmentBytes, &failed, scanWatch);
        slot.bytes[static_cast<size_t>(size)] = '\n';
        findReals(slot.bytes.data(), size, index == 0, slot.reals);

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
    return {index * segmentBytes, slot.bytes.data(), slot.size,
            slot.failed,          slot.reals.data(), slot.reals.data() + slot.reals.size()};
}
