// Feeds arbitrary bytes as a deck through the real importer, scanner and host
// stores. Whatever the bytes, the import must end with a result and a message
// that fit, and never crash or touch memory it does not own.
#include <ebrick8element.h>
#include <eimportlog.h>
#include <emarcimportor.h>
#include <eproject.h>
#include <fuzzharness.h>

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using fuzzing::check;
    const QString name = QString::fromLocal8Bit(fuzzing::writeDeck(data, size, "deck.marc"));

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
