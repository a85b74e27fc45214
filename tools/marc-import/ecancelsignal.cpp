#include "ecancelsignal.h"

#include <pthread.h>

namespace {

// Written only while no handler is installed or SIGINT is blocked, so the
// handler reads a settled value (rearm runs when the tool has no other thread).
std::atomic<bool> *cancelFlag = nullptr;
volatile std::sig_atomic_t interrupted = 0;

// Only async-signal-safe work: a store to a lock-free atomic, or signal() and raise().
void onInterrupt(int signalNumber)
{
    if (interrupted || !cancelFlag) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    interrupted = 1;
    cancelFlag->store(true, std::memory_order_relaxed);
}

} // namespace

ECancelSignal::ECancelSignal(std::atomic<bool> *flag)
{
    cancelFlag = flag;
    interrupted = 0;
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads and writes: the import goes on to its next record test.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_previous);
}

void ECancelSignal::rearm(std::atomic<bool> *flag)
{
    sigset_t interrupt, previousMask;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previousMask);
    cancelFlag = flag;
    interrupted = 0;
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

ECancelSignal::~ECancelSignal()
{
    sigaction(SIGINT, &m_previous, nullptr);
    cancelFlag = nullptr;
}
