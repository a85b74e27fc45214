#include <ethreadfanout.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>
#include <utility>

namespace {

// Notes the thread it is destroyed on (a moved-from one notes nothing).
struct Witness {
    explicit Witness(std::thread::id *destroyedOn) : m_destroyedOn(destroyedOn) {}
    Witness(Witness &&other) noexcept : m_destroyedOn(std::exchange(other.m_destroyedOn, nullptr)) {}
    Witness &operator=(Witness &&) = delete;
    ~Witness()
    {
        if (m_destroyedOn)
            *m_destroyedOn = std::this_thread::get_id();
    }
    std::thread::id *m_destroyedOn;
};

bool blocksEndingSignals()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
}

} // namespace

// A started thread takes no signal (the process's handlers run on its own
// threads), and its work is released on the side that joins it, not on the
// thread itself (which would give that thread a malloc arena of its own).
TEST(ThreadFanOutThread, BlocksSignalsAndReleasesItsWorkOnTheJoiningSide)
{
    ASSERT_FALSE(blocksEndingSignals());
    std::thread::id ranOn;
    std::thread::id destroyedOn;
    bool blocked = false;
    EThreadFanOut::Thread thread = EThreadFanOut::startThread([witness = Witness(&destroyedOn), &ranOn, &blocked] {
        ranOn = std::this_thread::get_id();
        blocked = blocksEndingSignals();
    });
    EXPECT_FALSE(blocksEndingSignals()) << "the starting thread's mask is put back";
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(blocked);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}
