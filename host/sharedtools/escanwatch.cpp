#include "escanwatch.h"

namespace {
// In the static TLS block, not the dynamic one: in a library loaded after the
// start (Python's module, a ParaView plugin) a thread's first look at a dynamic
// one mallocs its block, which gives every short-lived worker that looks (a
// cancel poll) a malloc arena of its own, 64 MiB of address space each.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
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
