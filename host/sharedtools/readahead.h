#ifndef READAHEAD_H
#define READAHEAD_H

#include "aheadreal.h"

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class EScanWatch;

// Worker threads that read a file ahead of its one reader, in segments of a
// fixed size, into a ring of buffers, and read the reals of its node lines:
// the copy out of the page cache and the conversions leave the reader's thread,
// and memory stays at the ring's size however large the file.
// What the workers read changes nothing until the reader asks for it, so the
// reader may stop anywhere; destruction stops and joins the workers.
class ReadAhead
{
public:
    struct Segment {
        qint64 start;     // file offset of data[0]
        const char *data; // data[size] is '\n', padding follows
        qint64 size;      // less than the segment size only for the last
        bool failed;      // the last, ended by a read that failed
        // The reals of its whole lines that hold a '.', in the file's order:
        // only those that the field rules decide inside the segment.
        const AheadReal *reals;
        const AheadReal *realsEnd;
    };

    // The workers' reads count into `watch` and end once it is cancelled (null: none).
    ReadAhead(int fd, qint64 segmentBytes, int threads, EScanWatch *watch);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // False when no worker could be started.
    bool isRunning() const { return !workers.empty(); }
    // Segment `index`, once read; the reader is done with every segment before
    // the one before it. Valid until the next call.
    Segment segment(qint64 index);
    // The oldest segment still held; older ones the reader reads itself.
    qint64 oldestHeld() const { return released; }

    // One reader gains nothing from more workers than this: a worker reads a
    // segment faster than the reader reads it, and more of them only read
    // further ahead than the reader's caches keep (marc-import with 3 to 14
    // workers measured up to 70% slower).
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
        std::vector<AheadReal> reals;
        qint64 index = -1; // the segment it holds or is being read into
        qint64 size = 0;
        bool ready = false;
        bool failed = false;
    };

    void work();

    const int fd;
    const qint64 segmentBytes;
    EScanWatch *const scanWatch;
    std::vector<Slot> slots;
    std::mutex mutex;
    std::condition_variable readied; // a segment has been read
    std::condition_variable freed;   // a slot is free, or stop
    qint64 nextToRead = 0;           // guarded by mutex
    qint64 lastSegment = -1;         // the first short segment, once read; guarded
    qint64 released = 0;             // segments below it are free; written by the reader under mutex
    bool stopping = false;           // guarded
    std::vector<std::thread> workers;
};

#endif // READAHEAD_H
