#ifndef EREADAHEAD_H
#define EREADAHEAD_H

#include "ehugepages.h"
#include "etape.h"
#include "ethreadfanout.h"

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class EPreadFile;

// Worker threads that read a file ahead of its one reader, segment by segment,
// into a ring of reused buffers, and build each segment's tape of converted
// fields (etape.h): the copy out of the page cache and every conversion leave
// the reader's thread, and memory stays at the ring's size however large the
// file. Segment k holds the lines that start in bytes [k * S, (k + 1) * S) of
// the file (S the segment size): a worker reads the byte before them, to know
// whether a line starts at their first, and past them until their last line
// ends. What the workers build changes nothing until the reader asks for it,
// so the reader may stop anywhere; destruction stops and joins the workers.
// Where memory runs short on the reader's thread (the store its records go to),
// the workers stop and the ring goes back to the system, but for the segment
// the reader holds: from the next one on the reader reads alone, as the serial
// path reads (EHugePages::Relief).
class EReadAhead
{
public:
    // Reads `file`, which must outlive it.
    EReadAhead(const EPreadFile &file, qint64 segmentBytes, int threads);
    ~EReadAhead();
    EReadAhead(const EReadAhead &) = delete;
    EReadAhead &operator=(const EReadAhead &) = delete;

    // False when no worker could be started.
    bool isRunning() const { return !m_workers.empty(); }
    qint64 segmentBytes() const { return m_segmentBytes; }
    // Segment `index` once its tape is built (waiting for it if need be); the
    // reader is done with every segment before it. Valid until the next call.
    // Past the last segment: an empty one, the last.
    ETape::Segment segment(qint64 index);

    // One reader takes at most this many workers: past it the reader's own
    // thread is what the import waits for (bench/README.md), and a second
    // scanner of the process finds workers left.
    static constexpr int MaxWorkersPerReader = 8;

    // Test seam: building the tape of segment `index` or any later one runs out
    // of memory from now on, in every read-ahead of the process; -1 ends it.
    static void failTapesFrom(qint64 index);

private:
    // A tape's array, grown by its worker in whole pages mapped from the
    // system, never from malloc: a thread's first malloc gives it an arena of
    // its own (64 MiB of address space each), which a process under a memory
    // limit cannot spare.
    template <typename T>
    class PagedArray
    {
    public:
        PagedArray() = default;
        ~PagedArray();
        PagedArray(const PagedArray &) = delete;
        PagedArray &operator=(const PagedArray &) = delete;
        PagedArray(PagedArray &&other) noexcept;
        PagedArray &operator=(PagedArray &&) = delete;

        T *data() const { return m_data; }
        qint64 capacity() const { return m_capacity; }
        // Starts on `capacity` elements at `data`, memory of the ring's that
        // it never releases (it grows into pages of its own).
        void lend(T *data, qint64 capacity);
        void release();
        // Room for at least `wanted` elements, the first `kept` kept; false
        // where the system has no more. No exception: a worker's first throw
        // takes the thread's share of a loaded library's thread-local data
        // from malloc, and where that fails the process ends.
        bool reserve(qint64 wanted, qint64 kept) { return wanted <= m_capacity || grow(wanted, kept); }

    private:
        bool grow(qint64 wanted, qint64 kept);
        T *m_data = nullptr;
        qint64 m_capacity = 0;
        bool m_lent = false;
    };

    struct Slot {
        char *bytes = nullptr; // in the ring's memory
        qint64 capacity = 0;   // of bytes, without the padding
        qint64 size = 0;
        bool last = false;
        PagedArray<quint64> entries;
        qint64 entryCount = 0;
        PagedArray<ETape::Line> lines;
        qint64 lineCount = 0; // with the record after the last line
        qint64 index = -1;    // the segment it holds or is being built into
        bool ready = false;
        bool building = false;
        // No memory for its tape: the reader reads it, and all after it, serially.
        bool serialOnly = false;
    };

    void work();
    // Stops the workers and releases every slot but the reader's; segments
    // after it are then the serial path's.
    void giveBack();
    static void release(Slot &slot);
    void build(Slot &slot, qint64 index) const;
    // False where the tape's memory cannot be had.
    bool buildTape(Slot &slot, qint64 index) const;

    const EPreadFile &m_file;
    const qint64 m_segmentBytes;
    // Every slot's bytes and first entries and lines, mapped once: the workers
    // map nothing while they read (a mapping waits for every page fault of the
    // process, and holds up the faults after it).
    char *m_ring = nullptr;
    size_t m_ringBytes = 0;
    size_t m_slotStride = 0;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_readied; // the segment the reader waits for is built
    std::condition_variable m_freed;   // slots are free, or stop
    qint64 m_nextToBuild = 0;          // guarded by m_mutex, as all below
    qint64 m_lastSegment = -1;         // the last segment, once built
    qint64 m_released = 0;             // segments below it are free
    qint64 m_releaseTold = 0;          // m_released when the workers were last woken
    qint64 m_waitedFor = -1;           // the segment the reader waits for
    bool m_stopping = false;
    bool m_givenBack = false;
    std::vector<EThreadFanOut::Thread> m_workers;
    EHugePages::Relief m_relief{[](void *owner) { static_cast<EReadAhead *>(owner)->giveBack(); }, this};
};

#endif // EREADAHEAD_H
