/*
 * Chooses by size where memory comes from: malloc below MinBytes, whole huge pages from there on.
 * No size is kept with a block, so the releasing call needs the byte count of the allocation to
 * choose between free and munmap. When allocate() finds no memory, it empties the calling thread's
 * list of Reliefs through relieve() and tries once more.
 */
#include "ehugepages.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

#if defined(Q_OS_UNIX)
#  include <sys/mman.h>
#  include <unistd.h>
#endif

namespace {

constexpr size_t HugePage = EHugePages::HugePageBytes;

// Up to the next multiple of unit: 3 MiB in units of 2 MiB gives 4 MiB.
size_t roundUp(size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

size_t pageBytes()
{
#if defined(Q_OS_UNIX)
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
#else
    return 4096;
#endif
}

// The calling thread's Reliefs, the last made first. Initial-exec: a thread's
// first look at a loaded library's dynamic TLS would malloc, where memory is short.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local EHugePages::Relief *threadReliefs = nullptr;

void *mapAligned(size_t bytes);

} // namespace

void *EHugePages::allocate(size_t bytes)
{
    void *memory = mapAligned(bytes);
    if (!memory && relieve())
        memory = mapAligned(bytes);
    return memory;
}

bool EHugePages::relieve()
{
    bool relieved = false;
    while (Relief *relief = threadReliefs) {
        // Unlinked before the call, so that an allocation inside giveBack cannot run the same
        // Relief again, and the loop ends. The Relief is not touched after the call.
        relief->unlink();
        relief->m_giveBack(relief->m_owner);
        relieved = true;
    }
    return relieved;
}

EHugePages::Relief::Relief(void (*giveBack)(void *owner), void *owner)
    : m_giveBack(giveBack), m_owner(owner), m_next(threadReliefs), m_linked(true)
{
    threadReliefs = this;
}

EHugePages::Relief::~Relief()
{
    unlink();
}

void EHugePages::Relief::unlink()
{
    if (!m_linked)
        return;
    // Walks the links themselves, so the head needs no case of its own and Reliefs may go in any
    // order.
    for (Relief **at = &threadReliefs; *at; at = &(*at)->m_next) {
        if (*at == this) {
            *at = m_next;
            break;
        }
    }
    m_linked = false;
}

namespace {

void *mapAligned(size_t bytes)
{
    // malloc(0) may give null, which would look like a lack of memory.
    if (bytes < EHugePages::MinBytes)
        return std::malloc(bytes ? bytes : 1);
    // Leaves room for the rounding and the extra huge page below; a sum that wrapped round would
    // map far too little.
    if (bytes > SIZE_MAX - 2 * HugePage)
        return nullptr;
    const size_t size = roundUp(bytes, HugePage);
#if defined(Q_OS_UNIX)
    // Mapped one huge page larger, then trimmed to a huge page's alignment, so
    // that every 2 MiB of it can be one huge page.
    const size_t mapped = size + HugePage;
    void *map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    char *start = static_cast<char *>(map);
    // For 4 MiB, 6 are mapped: if they start at 5 MiB, the aligned part is 6 to 10, and 1 MiB is
    // cut off at each end.
    char *aligned = reinterpret_cast<char *>(roundUp(reinterpret_cast<std::uintptr_t>(start), HugePage));
    if (aligned > start)
        munmap(start, size_t(aligned - start));
    if (char *end = aligned + size; end < start + mapped)
        munmap(end, size_t(start + mapped - end));
#  if defined(MADV_HUGEPAGE)
    // Only advice: the mapping is usable whether or not the system follows it.
    madvise(aligned, size, MADV_HUGEPAGE);
#  endif
    return aligned;
#else
    return std::aligned_alloc(HugePage, size);
#endif
}

} // namespace

void *EHugePages::allocateFreeable(size_t bytes)
{
    if (bytes < EHugePages::MinBytes)
        return std::malloc(bytes ? bytes : 1);
    if (bytes > SIZE_MAX - 2 * HugePage)
        return nullptr;
    const size_t size = roundUp(bytes, HugePage);
    // The size is already a multiple of the alignment, as aligned_alloc asks.
    void *memory = std::aligned_alloc(HugePage, size);
#if defined(Q_OS_UNIX) && defined(MADV_HUGEPAGE)
    if (memory)
        madvise(memory, size, MADV_HUGEPAGE);
#endif
    return memory;
}

void EHugePages::release(void *memory, size_t bytes)
{
    if (!memory)
        return;
    if (bytes < MinBytes) {
        std::free(memory);
        return;
    }
#if defined(Q_OS_UNIX)
    // Rounded as in mapAligned, so that the tail past the bytes asked for is unmapped too.
    munmap(memory, roundUp(bytes, HugePage));
#else
    std::free(memory);
#endif
}

void *EHugePages::allocateMapped(size_t bytes)
{
#if defined(Q_OS_UNIX)
    if (bytes < MinBytes) {
        void *map = mmap(nullptr, roundUp(bytes ? bytes : 1, pageBytes()), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return map == MAP_FAILED ? nullptr : map;
    }
    // From MinBytes on this is a fresh anonymous mapping, which the system gives zeroed.
    return allocate(bytes);
#else
    return std::calloc(1, bytes ? bytes : 1);
#endif
}

void EHugePages::releaseMapped(void *memory, size_t bytes)
{
#if defined(Q_OS_UNIX)
    // The same bound as in allocateMapped: these small blocks are mappings, which release() would
    // hand to free.
    if (memory && bytes < MinBytes) {
        munmap(memory, roundUp(bytes ? bytes : 1, pageBytes()));
        return;
    }
    release(memory, bytes);
#else
    std::free(memory);
#endif
}

void EHugePages::touch(void *memory, size_t bytes)
{
    const size_t page = pageBytes();
    // Volatile, so that the compiler keeps each write, though nothing here reads it.
    auto *bytesAt = static_cast<volatile char *>(memory);
    for (size_t offset = 0; offset < bytes; offset += page)
        bytesAt[offset] = 0;
}
