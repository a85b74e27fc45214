/*
 * Sizes thread use from the cores this process may run on and from one process-wide worker budget.
 * takeWorkers grants what the budget leaves, possibly none, without waiting. The caller hands the
 * granted count back through giveBackWorkers.
 */
#include "ethreadfanout.h"

#include <algorithm>
#include <atomic>

#if defined(Q_OS_LINUX)
#  include <malloc.h>
#  include <sched.h>
#  include <sys/resource.h>
#endif

namespace {

int defaultWorkerBudget()
{
    return EThreadFanOut::cores() - 1;
}

std::atomic<int> workerBudgetNow{defaultWorkerBudget()};
std::atomic<int> workersInUse{0};

} // namespace

int EThreadFanOut::cores()
{
#if defined(Q_OS_LINUX)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

int EThreadFanOut::coreShare(int divisor, int minimum, int maximum)
{
    return std::clamp(cores() / std::max(divisor, 1), minimum, std::max(minimum, maximum));
}

int EThreadFanOut::threadsFor(qint64 items, qint64 minItems, int maxThreads)
{
    // 2500 items with minItems 1000 make 2 parts; 900 make 0, raised to 1 thread.
    const qint64 parts = items / std::max<qint64>(minItems, 1);
    return int(std::clamp<qint64>(parts, 1, std::max(1, std::min(maxThreads, cores()))));
}

void EThreadFanOut::setWorkerBudget(int threads)
{
    workerBudgetNow.store(threads < 0 ? defaultWorkerBudget() : threads);
}

int EThreadFanOut::workerBudget()
{
    return workerBudgetNow.load();
}

int EThreadFanOut::takeWorkers(int wanted)
{
    int used = workersInUse.load();
    for (;;) {
        // Negative when the budget was lowered below the workers in use; the clamp then grants 0.
        const int taken = std::clamp(std::min(wanted, workerBudgetNow.load() - used), 0, wanted);
        if (taken == 0)
            return 0;
        // A failed exchange reloads used, so the share is computed anew.
        if (workersInUse.compare_exchange_weak(used, used + taken))
            return taken;
    }
}

void EThreadFanOut::giveBackWorkers(int threads)
{
    workersInUse.fetch_sub(threads);
}

void EThreadFanOut::oneMallocArenaUnderAddressLimit()
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    // Each glibc arena reserves address space, which counts against RLIMIT_AS even while unused.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 1);
#endif
}
