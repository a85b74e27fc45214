#include "ereadahead.h"

#include "epreadfile.h"
#include "numbergrammar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>

#include <signal.h>

namespace {

// Ring memory of one reader at most, and the segments in flight per worker.
constexpr qint64 MaxRingBytes = qint64(64) << 20;
constexpr int SlotsPerThread = 2;
// A worker first reads this far past its segment for the end of its last
// line, and reads on only for a line that goes on.
constexpr qint64 FirstReach = 4096;
// A line that goes on further past the segment than its size (but at least
// this) is left to the serial path.
constexpr qint64 MinReach = 64;

int defaultBudget()
{
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(hardware - 1, 0);
}

std::atomic<int> budget{defaultBudget()};
std::atomic<int> inUse{0};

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

// The entries of one whole line, read from `s` at its first byte: a field
// each, then the line end.
template <typename Source>
void lineEntries(Source s, std::vector<quint64> &entries)
{
    using namespace NumberGrammar;
    quint64 count = 0;
    const char *afterField = s.p;
    while (skipSeparators(s) == Scan::Yes) {
        SplitField field;
        splitField(s, field);
        quint64 entry = ETape::make(ETape::Other);
        if (field.kind == SplitField::Integer) {
            int value = 0;
            if (intValue(field.negative, field.magnitude, &value)) {
                const bool readsOtherwise =
                    (field.negative && field.magnitude == 0) || (isSign(s.peek()) && isDigit(s.peekAfter()));
                entry = ETape::make(readsOtherwise ? ETape::IntegerOnly : ETape::Integer, static_cast<quint32>(value));
            }
        } else if (field.kind == SplitField::Real) {
            double value = 0;
            if (field.real.toDouble(&value))
                std::memcpy(&entry, &value, sizeof entry);
        }
        entries.push_back(entry);
        ++count;
        afterField = s.p;
    }
    const bool clean = !std::memchr(afterField, ',', static_cast<size_t>(s.p - afterField));
    entries.push_back(ETape::make(ETape::LineEnd, quint64(clean) << 32 | count));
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

EReadAhead::EReadAhead(const EPreadFile &file, qint64 segmentBytes, int threads)
    : m_file(file), m_segmentBytes(segmentBytes)
{
    // The reader holds one segment; each worker builds one and has one built.
    const qint64 capacity = 1 + segmentBytes + reachOf(segmentBytes);
    const qint64 slotBytes = capacity + EPreadFile::Padding;
    const qint64 wantedSlots = qint64(threads) * SlotsPerThread + 1;
    const qint64 slotCount = std::max<qint64>(2, std::min(wantedSlots, MaxRingBytes / slotBytes));
    m_slots.resize(static_cast<size_t>(slotCount));
    for (Slot &slot : m_slots) {
        slot.bytes.reset(new (std::nothrow) char[static_cast<size_t>(slotBytes)]);
        if (!slot.bytes)
            return; // no workers: the reader reads alone
        slot.capacity = capacity;
    }

    // Workers block every signal: the process's handlers run on its own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int count = static_cast<int>(std::min<qint64>(threads, slotCount - 1));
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
    const qint64 slotCount = qint64(m_slots.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A slot is free once the reader has passed its segment and no worker
        // still builds it (the reader may jump ahead of the workers).
        m_freed.wait(lock, [&] {
            return m_stopping
                   || (m_nextToBuild < m_released + slotCount && (m_lastSegment < 0 || m_nextToBuild <= m_lastSegment)
                       && !m_slots[static_cast<size_t>(m_nextToBuild % slotCount)].building);
        });
        if (m_stopping)
            return;
        const qint64 index = m_nextToBuild++;
        Slot &slot = m_slots[static_cast<size_t>(index % slotCount)];
        slot.index = index;
        slot.ready = false;
        slot.building = true;
        lock.unlock();

        build(slot, index);

        lock.lock();
        slot.ready = true;
        slot.building = false;
        const bool endFound = slot.last && (m_lastSegment < 0 || index < m_lastSegment);
        if (endFound)
            m_lastSegment = index;
        if (m_waitedFor == index || (endFound && m_waitedFor > index))
            m_readied.notify_one();
        if (index < m_released)
            m_freed.notify_all(); // the reader jumped past it: a worker may wait for its slot
    }
}

void EReadAhead::build(Slot &slot, qint64 index) const
{
    using namespace NumberGrammar;
    const qint64 segmentStart = index * m_segmentBytes;
    const qint64 dataStart = index == 0 ? 0 : segmentStart - 1;
    const qint64 own = segmentStart + m_segmentBytes - dataStart; // bytes to the segment's end
    char *const data = slot.bytes.get();
    slot.entries.clear();
    slot.lines.clear();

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
        const ETape::Line record{static_cast<quint32>(line - data), static_cast<quint32>(slot.entries.size())};
        if (line >= data + size) {
            // Nothing read at the line's start: the end of the file, or a
            // failed read that the serial path meets there.
            if (failed) {
                slot.lines.push_back(record);
                slot.entries.push_back(ETape::make(ETape::Serial));
            }
            break;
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
        slot.lines.push_back(record);
        if (newline) {
            lineEntries(WindowBytes{line, data + size}, slot.entries);
            line = newline + 1;
            continue;
        }
        if (ended && !failed) {
            // The file's last line, without a line end.
            lineEntries(FileTailBytes{line, data + size}, slot.entries);
            line = data + size;
            break;
        }
        // Cut by a failed read, or longer than the reach.
        slot.entries.push_back(ETape::make(ETape::Serial));
        break;
    }
    const qint64 after = line ? line - data : 0;
    slot.lines.push_back({static_cast<quint32>(after), static_cast<quint32>(slot.entries.size())});
    slot.entries.push_back(ETape::make(ETape::SegmentEnd));
    slot.size = size;
    slot.last = size < own;
    // The segment's own bytes are new to the scan; the one before and those
    // past its end are another segment's.
    m_file.count(std::min(size, own) - (dataStart < segmentStart ? 1 : 0));
}

ETape::Segment EReadAhead::segment(qint64 index)
{
    static const quint64 noEntries[] = {ETape::make(ETape::SegmentEnd)};
    static const ETape::Line noLines[] = {{0, 0}};
    const ETape::Segment none{index, index * m_segmentBytes, nullptr, 0, true, noEntries, noLines, 0};

    const qint64 slotCount = qint64(m_slots.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    if (index > m_released)
        m_released = index;
    Slot &slot = m_slots[static_cast<size_t>(index % slotCount)];
    const auto built = [&] { return slot.index == index && slot.ready; };
    const auto pastTheEnd = [&] { return m_lastSegment >= 0 && index > m_lastSegment; };
    if (!built()) {
        // The workers are woken a quarter of the ring at a time, and whenever
        // the reader would wait.
        m_releaseTold = m_released;
        m_freed.notify_all();
        m_waitedFor = index;
        m_readied.wait(lock, [&] { return built() || pastTheEnd(); });
        m_waitedFor = -1;
        if (!built())
            return none;
    } else if (m_released - m_releaseTold >= std::max<qint64>(1, slotCount / 4)) {
        m_releaseTold = m_released;
        m_freed.notify_all();
    }
    return {index,
            index == 0 ? 0 : index * m_segmentBytes - 1,
            slot.bytes.get(),
            slot.size,
            slot.last,
            slot.entries.data(),
            slot.lines.data(),
            qint64(slot.lines.size()) - 1};
}
