// Imports decks through the plugin, as a host does, and counts every allocation
// made during each import: the stores take their chunks (a small one from
// malloc, then mappings of huge pages: one for the second chunk, then one for
// each full chunk of EChunkedArray::FullChunkSize records, a few of them ahead),
// and nothing else should grow with the number of records.

#include <ebrick8element.h>
#include <echunkedarray.h>
#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>
#include <eproject.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void __libc_free(void *pointer);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Allocations at least this large are counted apart: the stores' chunks.
constexpr std::size_t BigAllocation = std::size_t(1) << 20;

// How many of the chunks that hold this many records are counted as large.
template <typename T>
std::int64_t largeChunks(std::int64_t records)
{
    using Chunks = EChunkedArray<T>;
    std::int64_t large = 0;
    for (qint64 chunk = 0; chunk < Chunks::chunkCount(records); ++chunk)
        large += std::size_t(Chunks::chunkSize(chunk)) * sizeof(T) >= BigAllocation;
    return large;
}

struct Counters {
    std::atomic<std::int64_t> news{0};
    std::atomic<std::int64_t> mallocs{0};
    std::atomic<std::int64_t> big{0};
    std::atomic<std::int64_t> maps{0};
    std::atomic<std::int64_t> bytes{0};
};
Counters counters;
std::atomic<bool> counting{false};

void count(std::atomic<std::int64_t> &kind, std::size_t size)
{
    if (!counting.load(std::memory_order_relaxed))
        return;
    kind.fetch_add(1, std::memory_order_relaxed);
    counters.bytes.fetch_add(std::int64_t(size), std::memory_order_relaxed);
    if (size >= BigAllocation)
        counters.big.fetch_add(1, std::memory_order_relaxed);
}

void *newBytes(std::size_t size)
{
    count(counters.news, size);
    return __libc_malloc(size == 0 ? 1 : size);
}

} // namespace

#define EXPORTED __attribute__((visibility("default")))

extern "C" EXPORTED void *malloc(std::size_t size) noexcept
{
    count(counters.mallocs, size);
    return __libc_malloc(size);
}

extern "C" EXPORTED void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    count(counters.mallocs, size);
    return __libc_memalign(alignment, size);
}

extern "C" EXPORTED void *calloc(std::size_t n, std::size_t size) noexcept
{
    count(counters.mallocs, n * size);
    return __libc_calloc(n, size);
}

extern "C" EXPORTED void *realloc(void *pointer, std::size_t size) noexcept
{
    count(counters.mallocs, size);
    return __libc_realloc(pointer, size);
}

// Anonymous mappings of 1 MiB or more: the stores' chunks of huge pages (thread
// stacks left out); smaller ones, as the scanner's tables, count as small
// allocations. The system call is made directly, as the C library's own mmap
// would make it.
extern "C" EXPORTED void *mmap(void *address, std::size_t length, int protection, int flags, int fd,
                               off_t offset) noexcept
{
    if ((flags & MAP_ANONYMOUS) && !(flags & MAP_STACK) && counting.load(std::memory_order_relaxed)) {
        if (length >= BigAllocation)
            counters.maps.fetch_add(1, std::memory_order_relaxed);
        else
            counters.mallocs.fetch_add(1, std::memory_order_relaxed);
    }
    return reinterpret_cast<void *>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

extern "C" EXPORTED void free(void *pointer) noexcept
{
    __libc_free(pointer);
}

EXPORTED void *operator new(std::size_t size)
{
    if (void *p = newBytes(size))
        return p;
    throw std::bad_alloc();
}

EXPORTED void *operator new[](std::size_t size)
{
    return operator new(size);
}

EXPORTED void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return newBytes(size);
}

EXPORTED void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return newBytes(size);
}

EXPORTED void operator delete(void *pointer) noexcept
{
    __libc_free(pointer);
}

EXPORTED void operator delete[](void *pointer) noexcept
{
    __libc_free(pointer);
}

EXPORTED void operator delete(void *pointer, std::size_t) noexcept
{
    __libc_free(pointer);
}

EXPORTED void operator delete[](void *pointer, std::size_t) noexcept
{
    __libc_free(pointer);
}

namespace {

struct Result {
    QString deck;
    std::int64_t nodes = 0;
    std::int64_t elements = 0;
    std::int64_t news = 0;
    std::int64_t mallocs = 0;
    std::int64_t big = 0;
    std::int64_t maps = 0;
    std::int64_t bytes = 0;
    std::int64_t records() const { return nodes + elements; }
    std::int64_t all() const { return news + mallocs; }
    std::int64_t chunks() const
    {
        return EChunkedArray<EProjectNode>::chunkCount(nodes) + EChunkedArray<EBrick8Element>::chunkCount(elements);
    }
    std::int64_t bigChunks() const { return largeChunks<EProjectNode>(nodes) + largeChunks<EBrick8Element>(elements); }
    // The small allocations, the stores' small first chunks left out.
    std::int64_t small() const { return all() - big - (chunks() - bigChunks()); }
    // Each store maps its second chunk and each full chunk, and a few more
    // ahead (one for each of its reserve's threads, at most four).
    std::int64_t mapsAtMost() const { return bigChunks() + 5 * ((nodes > 0) + (elements > 0)); }
};

bool importDeck(EIDataImportPlugin *plugin, const QString &deck, Result *result)
{
    // The project and importer are made before counting starts: a host has them
    // already when the user picks a file.
    EProject project;
    std::unique_ptr<EIDataImportor> importor(plugin->createImportor());
    importor->project = &project;

    counters.news = 0;
    counters.mallocs = 0;
    counters.big = 0;
    counters.maps = 0;
    counters.bytes = 0;
    counting = true;
    const bool ok = importor->importData(deck);
    counting = false;
    if (!ok) {
        std::fprintf(stderr, "bench_import_allocs: %s: %s\n", qPrintable(deck), qPrintable(importor->errorMessage()));
        return false;
    }

    result->deck = deck;
    result->nodes = project.nodeStore.count();
    const EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind);
    result->elements = bricks ? bricks->count() : 0;
    result->news = counters.news;
    result->mallocs = counters.mallocs;
    result->big = counters.big;
    result->maps = counters.maps;
    result->bytes = counters.bytes;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QString pluginPath = QStringLiteral(MARC_PLUGIN_PATH);
    std::vector<QString> decks;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--plugin") == 0 && a + 1 < argc)
            pluginPath = QFile::decodeName(argv[++a]);
        else
            decks.push_back(QFile::decodeName(argv[a]));
    }
    if (decks.size() < 2) {
        std::fprintf(stderr, "usage: bench_import_allocs [--plugin PATH] DECK DECK...\n"
                             "  Imports each deck (of different sizes) and prints the allocations made;\n"
                             "  fails when anything but the stores' chunks grows with the record count.\n");
        return 2;
    }

    EPluginManager manager;
    EIPlugin *plugin = manager.loadPlugin(pluginPath);
    auto *importPlugin = dynamic_cast<EIDataImportPlugin *>(plugin);
    if (!importPlugin) {
        std::fprintf(stderr, "bench_import_allocs: can not load %s: %s\n", qPrintable(pluginPath),
                     qPrintable(manager.errorString()));
        return 1;
    }

    // One small import first, so that what is set up once per process (codecs,
    // translation lookups) is not counted against the first deck.
    QTemporaryDir dir;
    const QString warmUp = dir.filePath(QStringLiteral("warm-up.marc"));
    {
        QFile file(warmUp);
        if (!file.open(QIODevice::WriteOnly)
            || file.write("COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n1\n1 134 1 1 1 1\n") < 0) {
            std::fprintf(stderr, "bench_import_allocs: can not write %s\n", qPrintable(warmUp));
            return 1;
        }
    }
    Result ignored;
    if (!importDeck(importPlugin, warmUp, &ignored))
        return 1;
    // Counting must see the allocations of the libraries, not only our own.
    {
        counters.news = 0;
        counting = true;
        const QString probe = QString::number(12345678901234.5);
        counting = false;
        if (counters.news + counters.mallocs == 0) {
            std::fprintf(stderr, "bench_import_allocs: allocations in Qt are not counted\n");
            return 1;
        }
    }

    std::vector<Result> results;
    std::printf("%-40s %12s %10s %10s %8s %8s %8s %10s %14s\n", "deck", "records", "new", "malloc", "big", "mmap",
                "chunks", "small", "MB malloc'd");
    for (const QString &deck : decks) {
        Result r;
        if (!importDeck(importPlugin, deck, &r))
            return 1;
        std::printf("%-40s %12" PRId64 " %10" PRId64 " %10" PRId64 " %8" PRId64 " %8" PRId64 " %8" PRId64 " %10" PRId64
                    " %14.1f\n",
                    qPrintable(QFile::decodeName(QFile::encodeName(deck).split('/').last())), r.records(), r.news,
                    r.mallocs, r.big, r.maps, r.chunks(), r.small(), double(r.bytes) / 1e6);
        results.push_back(r);
    }

    const Result &first = results.front();
    const Result &last = results.back();
    const std::int64_t moreRecords = last.records() - first.records();
    std::printf("allocations per record: %.3g (%s), %.3g (%s)\n", double(first.all()) / double(first.records()),
                qPrintable(first.deck), double(last.all()) / double(last.records()), qPrintable(last.deck));
    if (moreRecords != 0)
        std::printf("allocations per added record, chunks left out: %.3g (%" PRId64
                    " more small allocations for %" PRId64 " more records)\n",
                    double(last.small() - first.small()) / double(moreRecords), last.small() - first.small(),
                    moreRecords);

    // The chunk tables grow by doubling: a handful more small allocations for a
    // larger deck is expected, one per record is the fault this looks for.
    bool ok = true;
    for (const Result &r : results) {
        if ((r.bigChunks() > 0 && r.maps == 0) || r.maps > r.mapsAtMost()) {
            std::printf("FAIL: %s: %" PRId64 " mappings for %" PRId64 " large store chunks\n", qPrintable(r.deck),
                        r.maps, r.bigChunks());
            ok = false;
        }
        // Large mallocs, if any, are made once an import, whatever its size.
        if (r.big != first.big) {
            std::printf("FAIL: %s: %" PRId64 " large mallocs, %" PRId64 " for %s\n", qPrintable(r.deck), r.big,
                        first.big, qPrintable(first.deck));
            ok = false;
        }
    }
    const std::int64_t smallGrowth = last.small() - first.small();
    if (smallGrowth > 64 || smallGrowth < -64) {
        std::printf("FAIL: small allocations grow with the deck\n");
        ok = false;
    }
    std::printf("%s\n", ok ? "OK: only the stores' chunks grow with the record count" : "FAIL");
    return ok ? 0 : 1;
}
