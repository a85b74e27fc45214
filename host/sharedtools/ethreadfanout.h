#ifndef ETHREADFANOUT_H
#define ETHREADFANOUT_H

#include "sharedtools_global.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define MARC_SANITIZED_STACKS 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#    define MARC_SANITIZED_STACKS 1
#  endif
#endif
#ifndef MARC_SANITIZED_STACKS
#  define MARC_SANITIZED_STACKS 0
#endif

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

    // The process-wide budget of background workers (the scanner's read-ahead),
    // which concurrent users share: by default the cores less the caller's own.
    // A negative count restores the default.
    static void setWorkerBudget(int threads);
    static int workerBudget();
    // Takes up to `wanted` workers from the budget (maybe 0); give them back.
    static int takeWorkers(int wanted);
    static void giveBackWorkers(int threads);

    // For a program's main(), before it starts threads: under an address-space
    // limit (ulimit -v) every thread takes from one malloc arena. glibc gives a
    // thread that mallocs an arena of its own, 64 MiB of address space kept for
    // the life of the process, far more than the threads here take from it
    // (the pre-processor survey's threads: 5 arenas, 320 MiB of the limit).
    // Without a limit glibc's choice stands (one arena slows the compressed
    // VTU's threads). Not for a library in another program's process.
    static void oneMallocArenaUnderAddressLimit();

    // The stack of the threads started here: work of a few calls deep (a
    // loop over records, a tape's conversion, a mapping's pages) needs a few
    // KiB; the system's default of 8 MiB would take that much address space
    // for each, which a process under a memory limit (ulimit -v) cannot spare.
    // Sanitizers' frames and runtime take several times more.
    static constexpr size_t WorkerStackBytes = size_t(MARC_SANITIZED_STACKS ? 1024 : 256) << 10;
    // The system's default stack, for a thread that runs a host's whole work
    // (an import, a reader inside an application).
    static constexpr size_t SystemStackBytes = 0;

    // A thread that runs work() with every signal blocked, so that the
    // process's handlers (Ctrl-C) run on its own threads; join it (its
    // destruction does). Throws std::system_error where no thread can be
    // started, as std::thread does, and std::bad_alloc.
    class Thread;
    template <typename Work>
    static Thread startThread(Work &&work, size_t stackBytes = WorkerStackBytes);

    // Calls work(part) for each part from 0 to parts - 1, part 0 on the calling
    // thread and every other on a thread of its own, and returns when all have
    // returned, its threads started as startThread starts one. A part whose
    // thread cannot be started runs on the calling thread.
    // The first exception that a part throws is thrown again once all are done.
    template <typename Work>
    static void run(int parts, const Work &work);
    // Calls work(begin, end) over [0, items) in threadsFor(items, minItems,
    // maxThreads) slices, as run calls its parts: the first slice on the calling
    // thread. No items make one empty slice.
    template <typename Work>
    static void forSlices(qint64 items, qint64 minItems, int maxThreads, const Work &work);

    // Every signal blocked in the calling thread while it lives: the threads
    // started meanwhile inherit the mask.
    class SignalsBlocked
    {
    public:
        SignalsBlocked()
        {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &m_previous);
        }
        ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
        SignalsBlocked(const SignalsBlocked &) = delete;
        SignalsBlocked &operator=(const SignalsBlocked &) = delete;

    private:
        sigset_t m_previous;
    };
};

// Unlike std::thread, which frees its state on the new thread as it ends (and
// glibc then gives that thread an arena of its own, 64 MiB of address space
// kept for the life of the process), a Thread's work is held and released on
// the side that starts and joins it: a thread whose work allocates nothing
// never touches malloc.
class EThreadFanOut::Thread
{
public:
    Thread() = default;
    ~Thread() { join(); }
    Thread(Thread &&other) noexcept : m_work(std::move(other.m_work)), m_thread(other.m_thread) {}
    Thread &operator=(Thread &&other) noexcept
    {
        join();
        m_work = std::move(other.m_work);
        m_thread = other.m_thread;
        return *this;
    }

    bool joinable() const { return m_work != nullptr; }
    void join()
    {
        if (!m_work)
            return;
        pthread_join(m_thread, nullptr);
        m_work.reset();
    }

private:
    friend class EThreadFanOut;
    struct Work {
        virtual ~Work() = default;
        virtual void run() = 0;
    };
    template <typename Function>
    struct Holding : Work {
        explicit Holding(Function &&function) : m_function(std::move(function)) {}
        void run() override { m_function(); }
        Function m_function;
    };
    // A stack of the size asked for (at least the system's least), or the
    // default one for SystemStackBytes.
    class Attributes
    {
    public:
        explicit Attributes(size_t stackBytes)
        {
            if (stackBytes == SystemStackBytes || pthread_attr_init(&m_attributes) != 0)
                return;
            m_set = true;
            const long least = ::sysconf(_SC_THREAD_STACK_MIN);
            pthread_attr_setstacksize(&m_attributes, std::max(stackBytes, size_t(least > 0 ? least : 0)));
        }
        ~Attributes()
        {
            if (m_set)
                pthread_attr_destroy(&m_attributes);
        }
        Attributes(const Attributes &) = delete;
        Attributes &operator=(const Attributes &) = delete;
        const pthread_attr_t *get() const { return m_set ? &m_attributes : nullptr; }

    private:
        pthread_attr_t m_attributes;
        bool m_set = false;
    };
    static void *enter(void *work)
    {
        static_cast<Work *>(work)->run();
        return nullptr;
    }

    std::unique_ptr<Work> m_work;
    pthread_t m_thread{};
};

template <typename Work>
EThreadFanOut::Thread EThreadFanOut::startThread(Work &&work, size_t stackBytes)
{
    using Function = std::decay_t<Work>;
    auto held = std::make_unique<Thread::Holding<Function>>(Function(std::forward<Work>(work)));
    Thread thread;
    const Thread::Attributes attributes(stackBytes);
    const SignalsBlocked blocked;
    const int error = pthread_create(&thread.m_thread, attributes.get(), &Thread::enter, held.get());
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_create");
    thread.m_work = std::move(held);
    return thread;
}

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
    // Both reserved before the first thread starts: no allocation but a thread's own can fail while one runs.
    std::vector<Thread> threads;
    threads.reserve(size_t(parts - 1));
    std::vector<int> here;
    here.reserve(size_t(parts));
    here.push_back(0);
    for (int part = 1; part < parts; ++part) {
        try {
            threads.push_back(startThread([&guarded, part] { guarded(part); }));
        } catch (const std::system_error &) {
            here.push_back(part);
        } catch (const std::bad_alloc &) {
            here.push_back(part);
        }
    }
    for (int part : here)
        guarded(part);
    for (Thread &thread : threads)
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
