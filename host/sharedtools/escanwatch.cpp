/*
 * Keeps a per-thread pointer to the current watch, which nested scopes swap and restore.
 */
#include "escanwatch.h"

namespace {
thread_local EScanWatch *currentWatch = nullptr;
} // namespace

EScanWatch::EScanWatch(const std::atomic<bool> *cancelFlag) : m_cancelFlag(cancelFlag)
{
}

EScanWatch *EScanWatch::current()
{
    return currentWatch;
}

EScanWatch::Scope::Scope(EScanWatch *watch) : m_previous(currentWatch)
{
    currentWatch = watch;
}

EScanWatch::Scope::~Scope()
{
    // Scopes must end innermost first, on their own thread.
    currentWatch = m_previous;
}
