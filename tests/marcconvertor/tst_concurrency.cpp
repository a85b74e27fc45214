/*
 * Loads the plugin and runs its importers on worker threads over large generated decks, to show
 * that they share no state that changes a result. Each test first imports in the main thread to
 * get reference records, then repeats the work with threads and compares project contents. In the
 * first test two importers run side by side, each with its own project and log. In the second, one
 * importer is cancelled in the middle of its bricks by another thread, and what it stored must be
 * a prefix of the full result.
 */
#include "importfixture.h"
#include "loadedplugin.h"

#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// A block of nodes on a line and tetrahedra over them; `seed` makes the decks differ.
QByteArray generatedDeck(int nodes, int tets, int seed)
{
    QByteArray deck = "title generated\nCOORDINATES\n3 " + QByteArray::number(nodes) + "\n";
    for (int i = 1; i <= nodes; ++i) {
        // Seventeen significant digits are enough to bring any double back unchanged, so the
        // coordinates exercise full-length reals.
        deck += QByteArray::number(i) + ' ' + QByteArray::number(i * 0.125 + seed, 'g', 17) + ' '
                + QByteArray::number(-i * 1e-3, 'g', 17) + ' ' + QByteArray::number(seed * 7.5 - i, 'g', 17) + '\n';
    }
    deck += "CONNECTIVITY\n" + QByteArray::number(tets) + "\n";
    for (int e = 1; e <= tets; ++e) {
        // Keeps n within 1 to nodes - 3, so that n + 3 is still an existing node; this needs more
        // than 3 nodes. With 20000 nodes and seed 1, element 1 gets 8 % 19997 + 1 = 9 and joins
        // nodes 9 to 12.
        const int n = (e * 7 + seed) % (nodes - 3) + 1;
        deck += QByteArray::number(e) + " 134 " + QByteArray::number(n) + ' ' + QByteArray::number(n + 1) + ' '
                + QByteArray::number(n + 2) + ' ' + QByteArray::number(n + 3) + '\n';
    }
    return deck;
}

class ConcurrencyTest : public LoadedPluginTest
{
protected:
    void SetUp() override
    {
        // A failed assertion in the base leaves that function alone, so the failure is asked for
        // here before the plugin is used.
        LoadedPluginTest::SetUp();
        if (HasFatalFailure())
            return;
        // Each importer reports to its own log below; the shared one is not needed.
        manager.setReporter(nullptr);
        deckA = files.write(generatedDeck(20000, 60000, 1), QStringLiteral("a.marc"));
        deckB = files.write(generatedDeck(15000, 80000, 2), QStringLiteral("b.marc"));
    }

    // The caller owns the importer, which keeps a pointer to the project: the project has to
    // outlive it.
    std::unique_ptr<EIDataImportor> importorFor(EProject &project)
    {
        std::unique_ptr<EIDataImportor> importor(importPlugin->createImportor());
        importor->project = &project;
        return importor;
    }

    DeckFiles files;
    QString deckA, deckB;
};

TEST_F(ConcurrencyTest, TwoImportsAtOnceGiveTheRecordsOfTwoImportsInTurn)
{
    EProject alone[2];
    ASSERT_TRUE(importorFor(alone[0])->importData(deckA));
    ASSERT_TRUE(importorFor(alone[1])->importData(deckB));

    EProject together[2];
    auto first = importorFor(together[0]);
    auto second = importorFor(together[1]);
    EImportLog logs[2];
    first->setReporter(&logs[0]);
    second->setReporter(&logs[1]);
    // Each thread writes its own element, and the elements are read after the joins, so plain
    // bools suffice.
    bool results[2] = {false, false};
    std::thread a([&] { results[0] = first->importData(deckA); });
    std::thread b([&] { results[1] = second->importData(deckB); });
    a.join();
    b.join();

    EXPECT_TRUE(results[0]) << qPrintable(first->errorMessage());
    EXPECT_TRUE(results[1]) << qPrintable(second->errorMessage());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(storedNodes(together[i]), storedNodes(alone[i]));
        EXPECT_EQ(storedBricks(together[i]), storedBricks(alone[i]));
        // One node block and one element block, each giving a status text and a count.
        EXPECT_EQ(logs[i].entries().size(), 4);
    }
}

TEST_F(ConcurrencyTest, CancelFromAnotherThreadStopsAtARecordBoundary)
{
    EProject full;
    ASSERT_TRUE(importorFor(full)->importData(deckA));
    const auto allBricks = storedBricks(full);

    EProject project;
    auto importor = importorFor(project);
    std::atomic<bool> halfway{false};
    EProjectElementStore *bricks = project.elementManager.manager(6);
    // The importing thread waits at the 1000th brick until the cancel is set, so that a
    // busy machine cannot let it run to the end before the other thread gets to set it.
    bricks->setAppendObserver([&halfway, &importor](qint64 index) {
        if (index == 1000) {
            halfway.store(true);
            while (!importor->cancelled)
                std::this_thread::yield();
        }
    });
    bool result = true;
    std::thread worker([&] { result = importor->importData(deckA); });
    while (!halfway.load())
        std::this_thread::yield();
    importor->cancelled = true;
    worker.join();

    EXPECT_FALSE(result);
    EXPECT_EQ(importor->errorMessage(), QStringLiteral("Cancelled by user!"));
    // The coordinate block comes first in the deck, so a cancel among the bricks leaves the nodes
    // complete.
    EXPECT_EQ(storedNodes(project), storedNodes(full));
    const auto stored = storedBricks(project);
    // The index counts from zero: at index 1000 there are already 1001 bricks stored.
    ASSERT_GT(stored.size(), 1000u);
    // Proves that the cancel cut the import short, and keeps the comparison below from reading
    // past the end of allBricks.
    ASSERT_LT(stored.size(), allBricks.size());
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), allBricks.begin()))
        << "the bricks stored before the cancel are the first ones, complete";
}

} // namespace
