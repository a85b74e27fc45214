// Feeds arbitrary bytes as a deck through the real importer, scanner and host
// stores. Whatever the bytes, the import must end with a result and a message
// that fit, and never crash or touch memory it does not own.
#include <ebrick8element.h>
#include <eimportlog.h>
#include <emarcimportor.h>
#include <eproject.h>

#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// One in-memory file, rewritten for every input and opened by name like any deck.
int deckFile()
{
    static const int fd = memfd_create("deck.marc", 0);
    return fd;
}

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = deckFile();
    check(fd >= 0, "memfd_create");
    check(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == ssize_t(size), "write the deck");
    const QString name = QStringLiteral("/proc/self/fd/%1").arg(fd);

    EProject project;
    EImportLog log;
    EMarcImportor importor(nullptr);
    importor.project = &project;
    importor.setReporter(&log);
    const bool ok = importor.importData(name);

    const QString &message = importor.errorMessage();
    if (ok) {
        check(message.isEmpty(), "success leaves the message of a new importer empty");
    } else if (size > 0) {
        check(message.startsWith(QLatin1String("Format Error: ")) || message == QLatin1String("No enough memory!"),
              "a failure on a non-empty deck is a format error");
    } else {
        check(message.isEmpty(), "an empty deck fails without a message");
    }
    // Every stored record came from a line of its own.
    const qint64 bricks = project.elementManager.manager(EBrick8Element::Kind)->count();
    check(project.nodeStore.count() + bricks <= qint64(size / 2 + 1), "no more records than lines");
    for (qint64 i = 0; i < bricks; ++i)
        check(project.elementManager.manager(EBrick8Element::Kind)->at(i).typeCode == 80600, "bricks are tetrahedra");
    return 0;
}
