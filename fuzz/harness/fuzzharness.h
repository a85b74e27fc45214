#ifndef FUZZHARNESS_H
#define FUZZHARNESS_H

// What the fuzz targets share: the deck each input is written to, the checks
// that end a run on a broken invariant or on two answers that differ, and the
// guard that ends a call cycle stuck in one place.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace fuzzing {

// One in-memory file for the process, named `label` (it shows in the
// descriptor's link), rewritten with every input and opened by its name
// "/proc/self/fd/N" like any deck. The first call's label names it.
inline const char *writeDeck(const void *bytes, size_t size, const char *label = "deck.marc")
{
    static const int fd = memfd_create(label, 0);
    static char name[64];
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size)) {
        std::fprintf(stderr, "the deck in memory could not be written\n");
        std::abort();
    }
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return name;
}

// Ends the run when an invariant does not hold.
inline void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Two ways that must answer alike (a scanner and its model, the read-ahead
// and the serial path), by their names in the report of a difference.
struct Differ {
    const char *first;
    const char *second;

    [[noreturn]] void mismatch(const char *what, long long step, long long a, long long b) const
    {
        std::fprintf(stderr, "mismatch at step %lld: %s: %s %lld, %s %lld\n", step, what, first, a, second, b);
        std::abort();
    }
    void expectEqual(const char *what, long long step, long long a, long long b) const
    {
        if (a != b)
            mismatch(what, step, a, b);
    }
};

// Whether the row and column have stayed where they are for a few cycles of
// calls: a cycle of calls that fail where they are (on a field of a thousand
// digits, through windows of one byte) reads nothing new, and the run ends.
struct StuckCycle {
    int row = -1;
    int column = -1;
    size_t steps = 0;

    bool still(int nowRow, int nowColumn, size_t cycleLength)
    {
        if (nowRow != row || nowColumn != column) {
            row = nowRow;
            column = nowColumn;
            steps = 0;
        }
        return ++steps > 3 * cycleLength + 8;
    }
};

} // namespace fuzzing

#endif // FUZZHARNESS_H
