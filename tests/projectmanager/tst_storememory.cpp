// The memory under the project's stores: huge-page allocations, pages provided
// ahead by other threads, and the fan-out helper that sizes those threads.

#include <echunkreserve.h>
#include <ehugepages.h>
#include <ethreadfanout.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t HugePage = EHugePages::HugePageBytes;

// How many of the pages of [memory, memory + bytes) the system has provided.
size_t residentPages(const void *memory, size_t bytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // mincore writes one byte per page, so a partly covered last page counts too: 10000 bytes in
    // 4096-byte pages need (10000 + 4095) / 4096 = 3.
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    // mincore accepts only a page-aligned start. A failure counts as no page provided.
    if (mincore(const_cast<void *>(memory), bytes, resident.data()) != 0)
        return 0;
    size_t count = 0;
    // Only the lowest bit says whether the page is resident; the others carry no defined meaning.
    for (unsigned char flags : resident)
        count += flags & 1;
    return count;
}

// A byte that tells chunk, offset and pass apart.
char patternAt(size_t chunk, size_t offset)
{
    // Chunk 1 at offset 4096 gives 131 + 7 + 4096 = 4234, whose low byte is 138. At steps of 512
    // the plain offset always has a low byte of 0, so there the chunk and page terms alone tell
    // places apart.
    return char((chunk * 131 + offset / 4096 * 7 + offset) & 0xFF);
}

} // namespace

TEST(HugePages, SmallAndLargeAllocationsHoldTheirBytes)
{
    // A store's second chunk is a little less than a huge page: huge pages too.
    for (size_t bytes : {size_t(0), size_t(1), size_t(80 << 10), HugePage / 2, HugePage / 2 + 1, HugePage - 32,
                         HugePage, 3 * HugePage + 5}) {
        SCOPED_TRACE(bytes);
        auto *memory = static_cast<char *>(EHugePages::allocate(bytes));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(bytes >= EHugePages::MinBytes, bytes > HugePage / 2);
        if (bytes >= EHugePages::MinBytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % HugePage, 0u);
        }
        std::memset(memory, 0x5A, bytes);
        if (bytes > 0) {
            EXPECT_EQ(memory[bytes - 1], 0x5A);
        }
        EHugePages::release(memory, bytes);
    }
    EHugePages::release(nullptr, HugePage);

    // Memory for owners that know no size: std::free releases it.
    for (size_t bytes : {size_t(0), size_t(100), HugePage - 32, 2 * HugePage + 1}) {
        SCOPED_TRACE(bytes);
        auto *memory = static_cast<char *>(EHugePages::allocateFreeable(bytes));
        ASSERT_NE(memory, nullptr);
        if (bytes >= EHugePages::MinBytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % HugePage, 0u);
        }
        std::memset(memory, 0x5A, bytes);
        std::free(memory);
    }

    // Memory for a thread that must not malloc: a mapping of its own at any size, cleared.
    for (size_t bytes : {size_t(0), size_t(100), size_t(5000), HugePage / 2 + 1, HugePage + 3}) {
        SCOPED_TRACE(bytes);
        auto *memory = static_cast<char *>(EHugePages::allocateMapped(bytes));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % size_t(sysconf(_SC_PAGESIZE)), 0u);
        EXPECT_EQ(std::count(memory, memory + bytes, 0), std::ptrdiff_t(bytes));
        std::memset(memory, 0x5A, bytes);
        EHugePages::releaseMapped(memory, bytes);
    }
}

TEST(HugePages, TouchProvidesThePages)
{
    const size_t bytes = HugePage;
    auto *memory = static_cast<char *>(EHugePages::allocate(bytes));
    ASSERT_NE(memory, nullptr);
    EHugePages::touch(memory, bytes);
    EXPECT_EQ(residentPages(memory, bytes), bytes / size_t(sysconf(_SC_PAGESIZE)));
    EHugePages::release(memory, bytes);
}

TEST(ThreadFanOut, RunsEveryPartOnceThePartZeroOnTheCallingThread)
{
    for (int parts : {0, 1, 2, 7}) {
        SCOPED_TRACE(parts);
        std::mutex mutex;
        // One counter per part shows a part that was skipped or run twice; with 0 parts the
        // function must not be called.
        std::vector<int> runs(size_t(parts), 0);
        std::set<std::thread::id> threads;
        std::thread::id partZero;
        EThreadFanOut::run(parts, [&](int part) {
            const std::lock_guard<std::mutex> lock(mutex);
            ++runs[size_t(part)];
            threads.insert(std::this_thread::get_id());
            if (part == 0)
                partZero = std::this_thread::get_id();
        });
        EXPECT_EQ(runs, std::vector<int>(size_t(parts), 1));
        // Each part runs on a thread of its own, with the calling thread as one of them: 7 parts
        // mean 6 further threads.
        EXPECT_EQ(threads.size(), size_t(parts));
        if (parts > 0) {
            EXPECT_EQ(partZero, std::this_thread::get_id());
        }
    }
}

TEST(ThreadFanOut, AnExceptionIsThrownAgainOnceEveryPartHasEnded)
{
    std::atomic<int> ended{0};
    EXPECT_THROW(EThreadFanOut::run(6,
                                    [&](int part) {
                                        ++ended;
                                        // One failure happens on the calling thread and one on
                                        // another. Parts count themselves before throwing, so a
                                        // total of 6 shows that neither failure kept the others
                                        // from running.
                                        if (part == 0 || part == 3)
                                            throw std::runtime_error("part failed");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 6);
}

TEST(ThreadFanOut, SlicesCoverTheItemsOnceInOrder)
{
    for (qint64 items : {qint64(0), qint64(5), qint64(1000), qint64(1000003)}) {
        SCOPED_TRACE(items);
        std::mutex mutex;
        std::vector<std::pair<qint64, qint64>> slices;
        EThreadFanOut::forSlices(items, 1000, 8, [&](qint64 begin, qint64 end) {
            const std::lock_guard<std::mutex> lock(mutex);
            slices.emplace_back(begin, end);
        });
        // The slices arrive in whatever order the threads run. Sorting by begin lets each one be
        // compared with the end of the one before.
        std::sort(slices.begin(), slices.end());
        // Even 0 items must yield one slice, since front and back below need an element.
        ASSERT_EQ(int(slices.size()), EThreadFanOut::threadsFor(items, 1000, 8));
        EXPECT_EQ(slices.front().first, 0);
        EXPECT_EQ(slices.back().second, items);
        for (size_t s = 1; s < slices.size(); ++s)
            EXPECT_EQ(slices[s].first, slices[s - 1].second);
    }
}

TEST(ThreadFanOut, ThreadCountsStayWithinTheCoresAndTheCaps)
{
    const int cores = EThreadFanOut::cores();
    EXPECT_GE(cores, 1);
    EXPECT_EQ(EThreadFanOut::coreShare(1, 1, 1 << 20), cores);
    const int share = EThreadFanOut::coreShare(4, 1, 4);
    EXPECT_GE(share, 1);
    EXPECT_LE(share, 4);
    // The cores are divided among 4 and kept within 1 to 4: 2 cores give 1, 10 give 2 and 64 give
    // 4.
    EXPECT_EQ(share, std::min(4, std::max(1, cores / 4)));
    EXPECT_EQ(EThreadFanOut::threadsFor(10, 100, 8), 1);
    // With a minimum of 0 items per thread the count must still come out as 1, so that value
    // cannot be used as a plain divisor.
    EXPECT_EQ(EThreadFanOut::threadsFor(0, 0, 8), 1);
    // 2^40 items do not fit in a 32-bit int, so the count has to be capped before it is narrowed.
    EXPECT_EQ(EThreadFanOut::threadsFor(qint64(1) << 40, 1, 8), std::min(8, cores));
    EXPECT_EQ(EThreadFanOut::threadsFor(qint64(1) << 40, 1, 0), 1);
    // 3000 items at 1000 per thread are worth 3 threads, unless there are fewer cores.
    EXPECT_EQ(EThreadFanOut::threadsFor(3 * 1000, 1000, 64), std::min(3, cores));
}

namespace {

void takeAndCheckChunks(bool expected)
{
    constexpr size_t Full = HugePage;
    constexpr size_t Chunks = 40;
    std::vector<char *> chunks;
    {
        EChunkReserve reserve(Full);
        if (expected)
            reserve.expect(qint64(Chunks * Full));
        char *small = static_cast<char *>(reserve.take(80 << 10));
        std::memset(small, 1, 80 << 10);
        EChunkReserve::release(small, 80 << 10);
        for (size_t chunk = 0; chunk < Chunks; ++chunk) {
            // Settled halfway, as after an import: taking goes on as at first.
            if (expected && chunk == Chunks / 2)
                reserve.settle();
            auto *memory = static_cast<char *>(reserve.take(Full));
            ASSERT_NE(memory, nullptr);
            for (size_t offset = 0; offset < Full; offset += 512)
                memory[offset] = patternAt(chunk, offset);
            chunks.push_back(memory);
        }
        // The reserve ends with chunks still ahead: it releases those itself.
    }
    std::set<char *> distinct(chunks.begin(), chunks.end());
    EXPECT_EQ(distinct.size(), Chunks);
    for (size_t chunk = 0; chunk < Chunks; ++chunk) {
        for (size_t offset = 0; offset < Full; offset += 512)
            ASSERT_EQ(chunks[chunk][offset], patternAt(chunk, offset)) << chunk << " " << offset;
        EChunkReserve::release(chunks[chunk], Full);
    }
}

} // namespace

// Full chunks one huge page each: every chunk keeps what was written into it
// while the reserve's threads map the ones ahead and provide their pages, and
// no two chunks share memory; with the threads started by expect() before the
// first chunk is taken and settle() halfway, and with neither.
TEST(ChunkReserve, FullChunksKeepTheirBytesWhilePagesAreProvidedAhead)
{
    for (const bool expected : {false, true}) {
        SCOPED_TRACE(expected ? "expected" : "not expected");
        takeAndCheckChunks(expected);
    }
    // Expected, and closed before any chunk is taken: the threads end and the
    // chunk they made ready is released.
    EChunkReserve unused(HugePage);
    unused.expect(qint64(40 * HugePage));
}
