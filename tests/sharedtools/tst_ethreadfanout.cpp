#include <ethreadfanout.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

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

namespace {

// In a child process, under an address-space limit or not: the malloc arenas
// (malloc_info's heaps) once four threads have each malloc'ed.
int arenasAfterThreadsMalloc(bool limited)
{
    const pid_t child = fork();
    if (child == 0) {
        struct rlimit generous = {rlim_t(64) << 30, rlim_t(64) << 30};
        if (limited && setrlimit(RLIMIT_AS, &generous) != 0)
            _exit(255);
        EThreadFanOut::oneMallocArenaUnderAddressLimit();
        std::atomic<int> waiting{4};
        std::vector<EThreadFanOut::Thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.push_back(EThreadFanOut::startThread([&waiting] {
                // Written, so that the compiler keeps the malloc; all held at once.
                char *volatile memory = static_cast<char *>(std::malloc(1000));
                memory[0] = 1;
                --waiting;
                while (waiting > 0)
                    std::this_thread::yield();
                std::free(memory);
            }));
        }
        threads.clear();
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        malloc_info(0, out);
        std::fclose(out);
        int heaps = 0;
        for (const char *at = text; (at = std::strstr(at, "<heap nr=")); ++at)
            ++heaps;
        _exit(heaps);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(ThreadFanOut, OneMallocArenaUnderAnAddressSpaceLimit)
{
    // ASan and TSan bring a malloc of their own, without glibc's arenas.
    if (dlsym(RTLD_DEFAULT, "__asan_init") || dlsym(RTLD_DEFAULT, "__tsan_init"))
        GTEST_SKIP() << "a sanitizer's malloc has no glibc arenas";
    EXPECT_EQ(arenasAfterThreadsMalloc(true), 1) << "each other arena holds 64 MiB of the limit";
    EXPECT_GT(arenasAfterThreadsMalloc(false), 1) << "without a limit, the arenas glibc chooses";
}
