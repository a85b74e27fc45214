#ifndef EHUGEPAGES_H
#define EHUGEPAGES_H

#include "sharedtools_global.h"

#include <QtGlobal>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Memory for arrays of many MB. From MinBytes on (more than half a huge page)
// it is a mapping of whole 2 MiB pages of its own, which the system is asked to
// back with huge pages: one page fault for each 2 MiB instead of 512, and
// returned to the system when released. Smaller sizes come from malloc.
class SHAREDTOOLS_EXPORT EHugePages
{
public:
    static constexpr size_t HugePageBytes = size_t(1) << 21;
    static constexpr size_t MinBytes = HugePageBytes / 2 + 1;

    // bytes of memory, at least 1, or null when none can be had. Aligned to a
    // huge page from MinBytes on; its content is undefined.
    static void *allocate(size_t bytes);
    // Releases what allocate gave for the same bytes; null is ignored. Where
    // ReleasesInParts holds, memory of MinBytes or more may also be released
    // in parts, each of whole huge pages (a region cut into chunks).
    static void release(void *memory, size_t bytes);
#if defined(Q_OS_UNIX)
    static constexpr bool ReleasesInParts = true;
#else
    static constexpr bool ReleasesInParts = false;
#endif

    // As allocate, but never from malloc, and cleared: below MinBytes a mapping
    // of whole pages of its own. For a thread that must not malloc (a thread's
    // first malloc costs the process an arena, 64 MiB of address space).
    // Released with releaseMapped for the same bytes.
    static void *allocateMapped(size_t bytes);
    static void releaseMapped(void *memory, size_t bytes);

    // As allocate, for an owner that knows no size: memory that std::free
    // releases (aligned_alloc'ed from MinBytes on), not released in parts.
    static void *allocateFreeable(size_t bytes);

    // Makes the system provide the pages of [memory, memory + bytes), cleared, now
    // and on the calling thread, instead of at their first write, by writing a 0
    // at the start of each: no other thread may use the memory meanwhile. Write
    // faults of several threads run side by side, where Linux's
    // MADV_POPULATE_WRITE calls of several threads wait for one another.
    static void touch(void *memory, size_t bytes);

    // Memory that work on the calling thread holds and can do without (a
    // scanner's read-ahead, whose reading the serial path takes over). Where
    // allocate finds no memory on that thread, it has each Relief of the thread
    // give its memory back (once: the Relief is then done) and tries again.
    // Made, and destroyed, on the thread whose shortages it relieves.
    class Relief;
    // Has the calling thread's Reliefs give back what they hold; false when
    // there was none.
    static bool relieve();
};

class SHAREDTOOLS_EXPORT EHugePages::Relief
{
public:
    // giveBack(owner) releases the memory; it runs on this thread, inside an
    // allocation of the work that holds it.
    Relief(void (*giveBack)(void *owner), void *owner);
    ~Relief();
    Relief(const Relief &) = delete;
    Relief &operator=(const Relief &) = delete;

private:
    friend class EHugePages;
    void unlink();

    void (*m_giveBack)(void *);
    void *m_owner;
    Relief *m_next = nullptr;
    bool m_linked = false;
};

// EHugePages memory for std::vector, the one array type of many MB: a few
// hundred page faults where 4 KiB pages take tens of thousands. With Cleared
// false, resize() leaves new values of a trivial type unwritten, for an array
// whose every value is written next (on several threads, say), without a pass
// that clears them first.
template <typename T, bool Cleared = true>
struct EHugePageAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = EHugePageAllocator<U, Cleared>;
    };
    EHugePageAllocator() = default;
    template <typename U>
    EHugePageAllocator(const EHugePageAllocator<U, Cleared> &) noexcept
    {
    }
    T *allocate(size_t count)
    {
        if (count > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        void *memory = EHugePages::allocate(count * sizeof(T));
        if (!memory)
            throw std::bad_alloc();
        return static_cast<T *>(memory);
    }
    void deallocate(T *memory, size_t count) noexcept { EHugePages::release(memory, count * sizeof(T)); }
    template <typename U>
    void construct(U *at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        if constexpr (Cleared)
            ::new (static_cast<void *>(at)) U();
        else
            ::new (static_cast<void *>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const EHugePageAllocator<U, Cleared> &) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const EHugePageAllocator<U, Cleared> &) const noexcept
    {
        return false;
    }
};

template <typename T>
using EHugePageArray = std::vector<T, EHugePageAllocator<T>>;
// An EHugePageArray whose resize() writes nothing: each value is written after.
template <typename T>
using EHugePageBuffer = std::vector<T, EHugePageAllocator<T, false>>;

#endif // EHUGEPAGES_H
