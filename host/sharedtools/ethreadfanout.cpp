/*
 * Derives thread counts from the processors available, asked afresh on each call.
 */
#include "ethreadfanout.h"

#include <algorithm>

#if defined(Q_OS_LINUX)
#  include <sched.h>
#endif

int EThreadFanOut::cores()
{
#if defined(Q_OS_LINUX)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    // hardware_concurrency() may return 0 for unknown.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

int EThreadFanOut::coreShare(int divisor, int minimum, int maximum)
{
    // std::clamp needs ordered bounds, so minimum wins over a smaller maximum.
    return std::clamp(cores() / std::max(divisor, 1), minimum, std::max(minimum, maximum));
}

int EThreadFanOut::threadsFor(qint64 items, qint64 minItems, int maxThreads)
{
    // Rounds down: 250 items with minItems 100 give 2 parts.
    const qint64 parts = items / std::max<qint64>(minItems, 1);
    return int(std::clamp<qint64>(parts, 1, std::max(1, std::min(maxThreads, cores()))));
}
