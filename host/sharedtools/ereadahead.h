#ifndef EREADAHEAD_H
#define EREADAHEAD_H

#include "eaheadreal.h"

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Worker threads that read a file ahead of its one reader, in segments of a
// fixed size, into a ring of buffers, and read the reals of its node lines:
// the copy out of the page cache and the conversions leave the reader's thread,
// and memory stays at the ring's size however large the file.
// What the workers read changes nothing until the reader asks for it, so the
// reader may stop anywhere; destruction stops and joins the workers.
class EPreadFile;

class EReadAhead
{
public:
    struct Segment {
        qint64 start;     // file offset of data[0]
        const char *data; // data[size] is '\n', padding follows
        qint64 size;      // less than the segment size only for the last
        bool failed;      // the last, ended by a read that failed
        // The reals of its whole lines that hold a '.', in the file's order:
        // only those that the field rules decide inside the segment.
        const EAheadReal *reals;
        const EAheadReal *realsEnd;
    };

    // Reads `file`, which must outlive it.
    EReadAhead(const EPreadFile &file, qint64 segmentBytes, int threads);
    ~EReadAhead();
    EReadAhead(const EReadAhead &) = delete;
    EReadAhead &operator=(const EReadAhead &) = delete;

    // False when no worker could be started.
    bool isRunning() const { return !m_workers.empty(); }
    // Segment `index`, once read; the reader is done with every segment before
    // the one before it. Valid until the next call.
    Segment segment(qint64 index);
    // The oldest segment still held; older ones the reader reads itself.
    qint64 oldestHeld() const { return m_released; }

    // One reader gains nothing from more workers than this (bench/README.md).
    static constexpr int MaxWorkersPerReader = 2;

    // The process-wide budget of workers that all read-ahead shares.
    static void setThreadBudget(int threads);
    static int threadBudget();
    // Takes up to `wanted` workers from the budget (maybe 0); give them back.
    static int takeThreads(int wanted);
    static void giveBackThreads(int threads);

private:
    struct Slot {
        std::vector<char> bytes;
        std::vector<EAheadReal> reals;
        qint64 index = -1; // the segment it holds or is being read into
        qint64 size = 0;
        bool ready = false;
        bool failed = false;
    };

    void work();

    const EPreadFile &m_file;
    const qint64 m_segmentBytes;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_readied; // a segment has been read
    std::condition_variable m_freed;   // a slot is free, or stop
    qint64 m_nextToRead = 0;           // guarded by m_mutex
    qint64 m_lastSegment = -1;         // the first short segment, once read; guarded
    qint64 m_released = 0;             // segments below it are free; written by the reader under m_mutex
    bool m_stopping = false;           // guarded
    std::vector<std::thread> m_workers;
};

#endif // EREADAHEAD_H
