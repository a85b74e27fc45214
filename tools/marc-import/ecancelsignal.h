#ifndef ECANCELSIGNAL_H
#define ECANCELSIGNAL_H

#include <atomic>
#include <csignal>

// While an object lives, the first SIGINT sets the given cancel flag and the
// second ends the process at once, as SIGINT does by default. One at a time.
class ECancelSignal
{
public:
    explicit ECancelSignal(std::atomic<bool> *flag);
    ~ECancelSignal();
    // From now on the first SIGINT sets `flag` instead, and the second ends
    // the process: a new stage may be cancelled on its own.
    void rearm(std::atomic<bool> *flag);
    ECancelSignal(const ECancelSignal &) = delete;
    ECancelSignal &operator=(const ECancelSignal &) = delete;

private:
    struct sigaction m_previous; // the SIGINT action before this object
};

#endif // ECANCELSIGNAL_H
