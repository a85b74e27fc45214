#ifndef ETHREADFANOUT_H
#define ETHREADFANOUT_H

#include "sharedtools_global.h"

#include <QtGlobal>

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// How many threads a piece of work may take, and running it on them: the one
// place that knows how many cores this process has.
class SHAREDTOOLS_EXPORT EThreadFanOut
{
public:
    // Where work is bound by memory (reading or filling hundreds of MB), more
    // threads than this gain nothing.
    static constexpr int MemoryBoundThreads = 8;

    // The cores this process may run on (its CPU affinity: `taskset -c 0,1`
    // gives 2), at least 1.
    static int cores();
    // cores() / divisor, kept within [minimum, maximum].
    static int coreShare(int divisor, int minimum, int maximum);
    // The threads for items split in parts of at least minItems each: at most
    // maxThreads and cores(), at least 1.
    static int threadsFor(qint64 items, qint64 minItems, int maxThreads);

    // Calls work(part) for each part from 0 to parts - 1, part 0 on the calling
    // thread and every other on a thread of its own, and returns when all have
    // returned. A part whose thread cannot be started runs on the calling thread.
    // The first exception that a part throws is thrown again once all are done.
    template <typename Work>
    static void run(int parts, const Work &work);
    // Calls work(begin, end) over [0, items) in threadsFor(items, minItems,
    // maxThreads) slices, as run calls its parts: the first slice on the calling
    // thread. No items make one empty slice.
    template <typename Work>
    static void forSlices(qint64 items, qint64 minItems, int maxThreads, const Work &work);
};

template <typename Work>
void EThreadFanOut::run(int parts, const Work &work)
{
    if (parts <= 0)
        return;
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto guarded = [&](int part) {
        try {
            work(part);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    // Both reserved before the first thread starts: no allocation can fail while one runs.
    std::vector<std::thread> threads;
    threads.reserve(size_t(parts - 1));
    std::vector<int> here;
    here.reserve(size_t(parts));
    here.push_back(0);
    for (int part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(guarded, part);
        } catch (const std::system_error &) {
            here.push_back(part);
        }
    }
    for (int part : here)
        guarded(part);
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

template <typename Work>
void EThreadFanOut::forSlices(qint64 items, qint64 minItems, int maxThreads, const Work &work)
{
    const int slices = threadsFor(items, minItems, maxThreads);
    run(slices, [&](int slice) { work(items * slice / slices, items * (slice + 1) / slices); });
}

#endif // ETHREADFANOUT_H
