#include "ereadahead.h"

#include "epreadfile.h"
#include "numbergrammar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <system_error>

#include <signal.h>

namespace {

// By default two workers: they take the copy out of the page cache and the
// reals of node lines off the reader's thread (bench/README.md).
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
void findReals(const char *data, qint64 size, bool fileStart, std::vector<EAheadReal> &reals)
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
            while (skipSeparators(s) == Scan::Yes) {
                const char *start = s.p;
                SplitField field;
                if (splitField(s, field) != Scan::Yes)
                    break;
                double value = 0;
                if (field.kind == SplitField::Real && field.real.toDouble(&value))
                    reals.push_back({static_cast<quint32>(start - data), static_cast<quint32>(s.p - data), value});
            }
        }
        line = newline + 1;
    }
}

} // namespace

void EReadAhead::setThreadBudget(int threads)
{
    budget.store(threads < 0 ? defaultBudget() : threads);
}

int EReadAhead::threadBudget()
{
    return budget.load();
}

int EReadAhead::takeThreads(int wanted)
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

void EReadAhead::giveBackThreads(int threads)
{
    inUse.fetch_sub(threads);
}

EReadAhead::EReadAhead(const EPreadFile &file, qint64 bytes, int threads) : m_file(file), m_segmentBytes(bytes)
{
    // The reader holds the segment it reads and the one before it.
    const qint64 wantedSlots = qint64(threads) * SlotsPerThread + 2;
    const qint64 slotCount = std::max<qint64>(3, std::min(wantedSlots, MaxRingBytes / (bytes + EPreadFile::Padding)));
    m_slots.resize(static_cast<size_t>(slotCount));
    for (Slot &slot : m_slots)
        slot.bytes.assign(static_cast<size_t>(bytes + EPreadFile::Padding), '\0');

    // Workers block every signal: the process's handlers run on its own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int count = static_cast<int>(std::min<qint64>(threads, slotCount - 2));
    for (int i = 0; i < count; ++i) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // fewer workers, or none: then the reader reads alone
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

EReadAhead::~EReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_freed.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

void EReadAhead::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_freed.wait(lock, [this] {
            return m_stopping
                   || (m_nextToRead < m_released + qint64(m_slots.size())
                       && (m_lastSegment < 0 || m_nextToRead <= m_lastSegment));
        });
        if (m_stopping)
            return;
        const qint64 index = m_nextToRead++;
        Slot &slot = m_slots[static_cast<size_t>(index % qint64(m_slots.size()))];
        slot.index = index;
        slot.ready = false;
        lock.unlock();

        bool failed = false;
        const qint64 size = m_file.read(slot.bytes.data(), m_segmentBytes, index * m_segmentBytes, &failed);
        slot.bytes[static_cast<size_t>(size)] = '\n';
        findReals(slot.bytes.data(), size, index == 0, slot.reals);

        lock.lock();
        slot.size = size;
        slot.failed = failed;
        slot.ready = true;
        if (size < m_segmentBytes && (m_lastSegment < 0 || index < m_lastSegment))
            m_lastSegment = index;
        m_readied.notify_all();
    }
}

EReadAhead::Segment EReadAhead::segment(qint64 index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (index - 1 > m_released) {
        m_released = index - 1;
        m_freed.notify_all();
    }
    Slot &slot = m_slots[static_cast<size_t>(index % qint64(m_slots.size()))];
    m_readied.wait(lock, [&] { return slot.index == index && slot.ready; });
    return {index * m_segmentBytes,
            slot.bytes.data(),
            slot.size,
            slot.failed,
            slot.reals.data(),
            slot.reals.data() + slot.reals.size()};
}
