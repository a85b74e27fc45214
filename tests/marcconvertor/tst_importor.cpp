/*
 * Runs the importer directly, without the plugin, on small decks written to files and checks four
 * results: the return value, the message, the records stored in the project and the reports in the
 * log. The fixture ties one importer to one project and one log. Hooks on the log and on the
 * stores' append observers let a test set the cancel flag at an exact point of the import. The
 * tests cover the accepted syntax first, then failures of format, reading and storage, and last
 * cancelling; after a failure the records stored before it must still be there.
 */
#include "importfixture.h"

#include <emarcimportor.h>
#include <eskain.h>
#include <namedcase.h>
#include <scannerseams.h>

#include <cstring>
#include <functional>

namespace {

// Logs like the host and lets a test act at a report, as a user would at that moment.
class ScriptedLog : public EImportLog
{
public:
    // Both hooks may stay empty. They run after the base class has logged the report, so a report
    // at which a test cancels is still among the entries.
    std::function<void(const QString &)> onStatus;
    std::function<void(const QString &, int)> onItem;

    void statusText(EDataConvertor *convertor, const QString &text) override
    {
        EImportLog::statusText(convertor, text);
        if (onStatus)
            onStatus(text);
    }
    void dataItemInfo(EDataConvertor *convertor, const QString &label, int count) override
    {
        EImportLog::dataItemInfo(convertor, label, count);
        if (onItem)
            onItem(label, count);
    }
};

// Holds all that one import needs. The importer gets the addresses of the project and the log in
// the constructor, and a test may point it at another project between imports.
class ImportTest : public ::testing::Test
{
protected:
    ImportTest()
    {
        importor.project = &project;
        importor.setReporter(&log);
    }

    bool import(const QByteArray &deck) { return importor.importData(files.write(deck)); }

    QString message() { return importor.errorMessage(); }
    std::vector<NodeRecord> nodes() const { return storedNodes(project); }
    std::vector<BrickRecord> bricks() const { return storedBricks(project); }
    EProjectElementStore &brickStore() { return *project.elementManager.manager(6); }
    // Sets the cancel flag from inside the append of the k-th node. The index counts from zero, so
    // k = 2 acts at index 1, when the node is already in the store.
    void cancelAfterStored(EProjectNodeStore &store, qint64 k)
    {
        store.setAppendObserver([this, k](qint64 index) {
            if (index + 1 == k)
                importor.cancelled = true;
        });
    }

    DeckFiles files;
    EProject project;
    ScriptedLog log;
    // Declared last and therefore destroyed first, while the project and the log it points to
    // still exist. It is made with a null plugin.
    EMarcImportor importor{nullptr};
};

// Two node blocks and two element blocks; the second element block mixes in
// other types, one of them a 20-node record that continues on the next line.
const QByteArray TwoBlocksEach = R"($ a comment, and a line of another block
title               two blocks
COORDINATES
         3         2
         1 0.5 -1.25 3
         2 1e-3 2.5D+2 -4.000000000000000+1
CONNECTIVITY
2 ignored fields
17 134 3 9 4 12
18 134 1 2 3 4 extra fields
COORDINATES
3 1
3 0.1 0.2 0.3
CONNECTIVITY
5
20 134 1 2 3 4
21 7 1 2 3 4 5 6 7 8
22 134 5 6 7 8
23 11 1 2 3 4
24 134 9 10 11 12
)";

TEST_F(ImportTest, ReadsEveryBlockInFileOrder)
{
    ASSERT_TRUE(import(TwoBlocksEach)) << qPrintable(message());
    // Reals may have a D exponent or a bare sign as exponent: 2.5D+2 is 250 and
    // -4.000000000000000+1 is -40.
    EXPECT_EQ(nodes(),
              (std::vector<NodeRecord>{node(1, 0.5, -1.25, 3.0), node(2, 1e-3, 250.0, -40.0), node(3, 0.1, 0.2, 0.3)}));
    // Elements 21 and 23 are missing because their types are not 134. Their lines still have to be
    // consumed, or the elements after them would be misread.
    EXPECT_EQ(bricks(), (std::vector<BrickRecord>{tet(17, 3, 9, 4, 12), tet(18, 1, 2, 3, 4), tet(20, 1, 2, 3, 4),
                                                  tet(22, 5, 6, 7, 8), tet(24, 9, 10, 11, 12)}));
    // The count reported is the one from the block header, not the number stored: the last block
    // reports 5 although three of its elements become bricks.
    EXPECT_EQ(log.entries(),
              (QList<EImportLog::Entry>{NodeStatus, item("Node Data", 2), ElementStatus, item("Element Data", 2),
                                        NodeStatus, item("Node Data", 1), ElementStatus, item("Element Data", 5)}));
    EXPECT_TRUE(message().isEmpty());
}

TEST_F(ImportTest, BrickKeepsItsCreationValuesBesideTheWrittenFields)
{
    // The observer copies the brick as it lies in the store, since the record helpers do not
    // compare these members. A default-constructed brick gives the values to expect, so the test
    // does not repeat them as numbers.
    EBrick8Element seen;
    brickStore().setAppendObserver(
        [this, &seen](qint64 index) { seen = static_cast<const EBrick8Element &>(brickStore().at(index)); });
    ASSERT_TRUE(import("CONNECTIVITY\n1\n17 134 3 9 4 12\n"));
    const EBrick8Element fresh;
    EXPECT_EQ(seen.weight, fresh.weight);
    EXPECT_EQ(seen.edgeCount, fresh.edgeCount);
    EXPECT_EQ(seen.lineStyle, fresh.lineStyle);
    EXPECT_EQ(seen.faceStyle, fresh.faceStyle);
    EXPECT_EQ(seen.faceCount, fresh.faceCount);
    EXPECT_EQ(seen.group, 0u);
    EXPECT_EQ(seen.reserved, 0u);
}

// The stored word has the id in its lower 31 bits and a flag in the top bit. For -1 all bits are
// set, so the id reads as 2147483647. For -2147483648 the id part is 0 and the flag alone remains,
// 0x80000000. An element id of 2147483647 with the flag set gives the same word as -1, which is
// why both bricks compare equal.
TEST_F(ImportTest, NegativeIdsLoseTheirSignBitNotTheFlag)
{
    ASSERT_TRUE(import("COORDINATES\n3 2\n-1 0 0 0\n-2147483648 0 0 0\n"
                       "CONNECTIVITY\n2\n-1 134 1 2 3 4\n2147483647 134 1 2 3 4\n"));
    ASSERT_EQ(nodes().size(), 2u);
    EXPECT_EQ(nodes()[0].word, 0xFFFFFFFFu);
    EXPECT_EQ(project.nodeStore.at(0).id, 2147483647u);
    EXPECT_EQ(nodes()[1].word, 0x80000000u);
    ASSERT_EQ(bricks().size(), 2u);
    EXPECT_EQ(bricks()[0].word, 0xFFFFFFFFu);
    EXPECT_EQ(bricks()[1].word, 0xFFFFFFFFu);
}

TEST_F(ImportTest, CountsOfZeroOrLessReadNoRecordButAreReported)
{
    // The lines after each header are ordinary lines again for the line scan.
    ASSERT_TRUE(import("COORDINATES\n3 0\n1 0 0 0\nCOORDINATES\n3 -3\nCONNECTIVITY\n0\n1 134 1 2 3 4\n"
                       "CONNECTIVITY\n-3\n"));
    EXPECT_TRUE(nodes().empty());
    EXPECT_TRUE(bricks().empty());
    // The count is passed on as read, so a negative one reaches the log as -3 and is not turned
    // into 0.
    EXPECT_EQ(log.entries(), (QList<EImportLog::Entry>{NodeStatus, item("Node Data", 0), NodeStatus,
                                                       item("Node Data", -3), ElementStatus, item("Element Data", 0),
                                                       ElementStatus, item("Element Data", -3)}));
}

TEST_F(ImportTest, FixedColumnsGiveTheSameRecordsAsFreeFormat)
{
    const QByteArray free = "COORDINATES\n3 3\n1 -40 -10 0.5\n2 1.25e-7 -3.5 12345.678\n3 0 0 -0.001\n"
                            "CONNECTIVITY\n2\n1 134 1 2 3 1\n2 21 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n";
    // Neighbouring fields touch here, so they can be told apart by width alone:
    // "1-4.000000000000000+1-1.000000000000000+1" holds id 1, X = -40 and Y = -10. Element 2 has
    // 20 nodes, of which 14 fit on its first line. Its second line is made to look like element 15
    // of type 134, which a reader that ignores continuation lines would store as a brick.
    const QByteArray fixed =
        "COORDINATES\n"
        "         3         3\n"
        "         1-4.000000000000000+1-1.000000000000000+1 5.000000000000000-1\n"
        "         2 1.250000000000000-7-3.500000000000000+0 1.234567800000000+4\n"
        "         3 0.000000000000000+0 0.000000000000000+0-1.000000000000000-3\n"
        "CONNECTIVITY\n"
        "         2         0         1\n"
        "         1       134         1         2         3         1\n"
        "         2        21         1         2         3         4         5         6         7         8"
        "         9        10        11        12        13        14\n"
        "        15       134        17        18        19        20\n";
    ASSERT_TRUE(import(free)) << qPrintable(message());
    const auto freeNodes = nodes();
    const auto freeBricks = bricks();
    EProject second;
    // A fresh project keeps the second import apart; in the first one the records would be added
    // to those already there.
    importor.project = &second;
    ASSERT_TRUE(importor.importData(files.write(fixed, QStringLiteral("fixed.marc")))) << qPrintable(message());
    EXPECT_EQ(storedNodes(second), freeNodes);
    EXPECT_EQ(storedBricks(second), freeBricks);
    EXPECT_EQ(freeBricks.size(), 1u) << "the continuation line is no tetrahedron";
}

// The header count alone ends a block. The surplus line "2 0 0 0" is then compared with the
// keywords like any other line, matches none and is passed over.
TEST_F(ImportTest, ExtraRecordsAfterTheCountAreLeftToTheLineScan)
{
    ASSERT_TRUE(import("COORDINATES\n3 1\n1 0 0 0\n2 0 0 0\nCONNECTIVITY\n1\n1 134 1 2 3 4\n2 134 1 2 3 4\n"));
    EXPECT_EQ(nodes().size(), 1u);
    EXPECT_EQ(bricks().size(), 1u);
}

// A leading blank, lower case or further text on the line each prevent a match. The valid blocks
// also show that a carriage return is tolerated on header and record lines, not just after the
// keyword.
TEST_F(ImportTest, KeywordLinesAreMatchedWhole)
{
    // Only the last two lines are keyword lines: line ends and trailing blanks are not part of the text.
    ASSERT_TRUE(import("coordinates\n3 1\n1 0 0 0\nCOORDINATES 3 1\n CONNECTIVITY\nCONNECTIVITY2\n"
                       "COORDINATES\r\n3 1\r\n5 1 2 3\r\nCONNECTIVITY \t\n1\n9 134 5 5 5 5\n"));
    EXPECT_EQ(nodes(), (std::vector<NodeRecord>{node(5, 1, 2, 3)}));
    EXPECT_EQ(bricks(), (std::vector<BrickRecord>{tet(9, 5, 5, 5, 5)}));
}

TEST_F(ImportTest, NulInsideAKeywordLineIsNoKeyword)
{
    // The length is given because a QByteArray made from the bare literal would end at the NUL.
    // The 29 bytes include the record lines, so a match on the text before the NUL would store a
    // node and be noticed.
    ASSERT_TRUE(import(QByteArray("COORDINATES\0 3 1\n3 1\n1 0 0 0\n", 29)));
    EXPECT_TRUE(nodes().empty());
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST_F(ImportTest, DeckWithoutKeywordsImportsNothingAndSucceeds)
{
    EXPECT_TRUE(import("coordinates\n3 1\n1 0 0 0\n"));
    EXPECT_TRUE(message().isEmpty());
    EXPECT_TRUE(log.entries().isEmpty());
}

// Unlike a deck without keywords, an empty file is a failure, and one without text: a caller has
// to go by the return value, not by the message.
TEST_F(ImportTest, EmptyFileFailsWithoutMessage)
{
    EXPECT_FALSE(import(""));
    EXPECT_TRUE(message().isEmpty());
}

TEST_F(ImportTest, MissingFileNamesTheFileAsGiven)
{
    const QString name = files.path(QStringLiteral("missing.marc"));
    EXPECT_FALSE(importor.importData(name));
    EXPECT_EQ(message(), QStringLiteral("Can not open data file: %1").arg(name));
}

TEST_F(ImportTest, DirectoryAndEmbeddedNulCannotBeOpened)
{
    // A valid deck under the shorter name. If the name below were cut at its NUL, this file would
    // be opened and its node stored, which the last check would show.
    const QString deck = files.write("COORDINATES\n3 1\n1 0 0 0\n", QStringLiteral("a"));
    const QString dir = files.path(QString());
    EXPECT_FALSE(importor.importData(dir));
    EXPECT_EQ(message(), QStringLiteral("Can not open data file: %1").arg(dir));
    // "a\0.marc" must not open "a".
    const QString withNul = deck + QChar(0) + QStringLiteral(".marc");
    EXPECT_FALSE(importor.importData(withNul));
    EXPECT_EQ(message(), QStringLiteral("Can not open data file: %1").arg(withNul));
    EXPECT_TRUE(nodes().empty());
}

// The message is not cleared by a later import that succeeds, so it says nothing about the latest
// result unless that result was false.
TEST_F(ImportTest, SuccessLeavesAnEarlierMessage)
{
    EXPECT_FALSE(import("COORDINATES\nx\n"));
    const QString first = message();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_TRUE(import("COORDINATES\n3 1\n1 0 0 0\n"));
    EXPECT_EQ(message(), first);
}

// One faulty deck with the full message expected and the number of records that must survive.
struct FormatErrorCase : cases::Named<FormatErrorCase> {
    const char *deck;
    const char *message;
    size_t nodesStored;
    size_t bricksStored;
};

class FormatErrorTest : public ImportTest, public ::testing::WithParamInterface<FormatErrorCase>
{};

TEST_P(FormatErrorTest, StopsWithThePositionAndKeepsWhatWasStored)
{
    const FormatErrorCase &c = GetParam();
    EXPECT_FALSE(import(c.deck));
    EXPECT_EQ(message().toStdString(), c.message);
    EXPECT_EQ(nodes().size(), c.nodesStored);
    EXPECT_EQ(bricks().size(), c.bricksStored);
    // The count is reported after a block has been read to its end, so a block that fails leaves
    // just its status text. The decks therefore have no complete block before the faulty one.
    for (const EImportLog::Entry &e : log.entries())
        EXPECT_NE(e.kind, EImportLog::Entry::DataItemInfo) << "no count is reported: " << e;
}

// Rows and columns count from 1. A field that is absent is placed just behind the line's text: "1
// 0 0" has 5 characters, so its missing Z is at column 6. A file that ends after row 3 with a node
// outstanding fails at row 4, column 1. The node number 2147483648 is one above the largest 32-bit
// int and is refused as if it were no integer.
const FormatErrorCase FormatErrors[] = {
    {"NodeDimension", "COORDINATES\n3.0 2\n", "Format Error: Node dimension must be integer(Row:2, Col:1)", 0, 0},
    {"NodeNumberMissing", "COORDINATES\n3\n", "Format Error: Node number must be integer(Row:2, Col:2)", 0, 0},
    // The keyword line that follows a short block is taken as a node line.
    {"NodeIdIsKeyword", "COORDINATES\n3 2\n1 0 0 0\nCONNECTIVITY\n1\n",
     "Format Error: Node ID must be integer(Row:4, Col:1)", 1, 0},
    {"NodeX", "COORDINATES\n3 1\n1 x 0 0\n", "Format Error: Node X coordinate must be real(Row:3, Col:3)", 0, 0},
    {"NodeY", "COORDINATES\n3 2\n1 0.0 0.0 0.0\n2 0.0 abc 0.0\n",
     "Format Error: Node Y coordinate must be real(Row:4, Col:7)", 1, 0},
    {"NodeZMissing", "COORDINATES\n3 1\n1 0 0\n", "Format Error: Node Z coordinate must be real(Row:3, Col:6)", 0, 0},
    {"NodeCutOffAtEndOfFile", "COORDINATES\n3 2\n1 0 0 0\n", "Format Error: Node ID must be integer(Row:4, Col:1)", 1,
     0},
    {"ElementNumber", "CONNECTIVITY\nmany\n", "Format Error: Element number must be integer(Row:2, Col:1)", 0, 0},
    {"ElementId", "CONNECTIVITY\n2\n1 134 1 2 3 4\n2.5 134 1 2 3 4\n",
     "Format Error: Element ID must be integer(Row:4, Col:1)", 0, 1},
    {"ElementType", "CONNECTIVITY\n1\n1 tet 1 2 3 4\n", "Format Error: Element Type must be integer(Row:3, Col:3)", 0,
     0},
    {"FourthElementNode", "CONNECTIVITY\n2\n1 134 1 2 3 4\n2 134 1 2 3 x\n",
     "Format Error: Element Node must be integer(Row:4, Col:13)", 0, 1},
    {"ElementNodeOutOfRange", "CONNECTIVITY\n1\n1 134 1 2147483648 3 4\n",
     "Format Error: Element Node must be integer(Row:3, Col:9)", 0, 0},
    // The first block fails; the second is never read.
    {"FirstOfTwoBlocks", "COORDINATES\n3 2\n1 0 0 0\n2 0 0\nCOORDINATES\n3 1\n3 0 0 0\n",
     "Format Error: Node Z coordinate must be real(Row:4, Col:6)", 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Decks, FormatErrorTest, ::testing::ValuesIn(FormatErrors), cases::ByName());

// A read of the deck fails (a disk or network file system error) at a chosen
// offset: the import fails with a message of its own and keeps every record
// whose line ended before it. The deck is larger than one read window, so that
// with read-ahead workers the failure is met by a worker first.
constexpr int ReadErrorDeckCount = 20000;

struct ReadErrorCase : cases::Named<ReadErrorCase> {
    const char *after; // the failing read's first byte: after this text, or after the whole deck
    int nodesKept;
    int bricksKept;
};

// Each case read in the importer's thread only and with read-ahead workers.
struct ThreadCount : cases::Named<ThreadCount> {
    // Read-ahead workers to use; 0 leaves all reading to the importing thread. Both settings must
    // give identical results.
    int threads;
};

class ReadErrorTest : public ImportTest, public ::testing::WithParamInterface<std::tuple<ReadErrorCase, ThreadCount>>
{};

TEST_P(ReadErrorTest, FailsAndKeepsTheRecordsBefore)
{
    const ReadErrorCase &c = std::get<0>(GetParam());
    constexpr int Count = ReadErrorDeckCount;
    QByteArray deck = "COORDINATES\n3 " + QByteArray::number(Count) + "\n";
    for (int i = 1; i <= Count; ++i)
        deck += QByteArray::number(i) + " 0.5 -0.25 " + QByteArray::number(i) + ".125\n";
    deck += "CONNECTIVITY\n" + QByteArray::number(Count) + "\n";
    for (int i = 1; i <= Count; ++i)
        deck += QByteArray::number(i) + " 134 1 2 3 " + QByteArray::number(i) + "\n";
    // Finds the offset of the first byte that cannot be read: the byte behind the text searched
    // for. The texts start with an id and the field after it, so they fit one line: " 0.5" follows
    // an id in the node block, " 134" in the element block. The word "end" stands for the deck's
    // size, where all bytes are readable and the next read fails.
    const qint64 failAt =
        std::strcmp(c.after, "end") == 0 ? deck.size() : deck.indexOf(c.after) + qint64(std::strlen(c.after));
    ASSERT_GT(failAt, 0);
    ASSERT_GT(deck.size(), 256 * 1024);

    // Named locals live until the test ends and so span the import; unnamed temporaries would be
    // gone at the end of their own statement.
    const seams::ReadAheadThreads readAhead(std::get<1>(GetParam()).threads);
    const seams::FailingReads failing(failAt);
    const QString name = files.write(deck);
    EXPECT_FALSE(importor.importData(name));
    EXPECT_EQ(message(), QStringLiteral("Can not read data file: %1").arg(name));
    const std::vector<NodeRecord> stored = nodes();
    ASSERT_EQ(stored.size(), size_t(c.nodesKept));
    if (c.nodesKept > 0) {
        // Comparing with == is sound here because 0.125 is a power of two: id + 0.125 is exact in
        // a double, and so is the value parsed from the text. The last record is checked since it
        // is the one a cut-off line would damage.
        EXPECT_EQ(stored.back(), node(quint32(c.nodesKept), 0.5, -0.25, c.nodesKept + 0.125));
    }
    const std::vector<BrickRecord> storedBricks = bricks();
    ASSERT_EQ(storedBricks.size(), size_t(c.bricksKept));
    if (c.bricksKept > 0) {
        EXPECT_EQ(storedBricks.back(), tet(quint32(c.bricksKept), 1, 2, 3, c.bricksKept));
    }
}

// Four offsets with two thread settings make eight tests. The cuts inside a record leave text that
// would still parse: "12000.1" is a valid real and "150" a valid node number, but both are wrong
// values. A record may therefore be stored only when its line end has been read, which is why
// 11999 nodes and 14999 bricks are kept.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ReadErrorTest,
    ::testing::Combine(::testing::Values(
                           // Inside the last coordinate of node 12000: that node is not stored.
                           ReadErrorCase{"InsideANode", "12000 0.5 -0.25 12000.1", 11999, 0},
                           // Right after node 12000's line end.
                           ReadErrorCase{"AtALineStart", "12000 0.5 -0.25 12000.125\n", 12000, 0},
                           ReadErrorCase{"InsideAnElement", "15000 134 1 2 3 150", ReadErrorDeckCount, 14999},
                           // Every record read, and the read that would tell the end fails.
                           ReadErrorCase{"AtTheEnd", "end", ReadErrorDeckCount, ReadErrorDeckCount}),
                       ::testing::Values(ThreadCount{"Serial", 0}, ThreadCount{"ReadAhead", 3})),
    cases::ByName());

TEST_F(ImportTest, RefusedNodeKeepsTheNodesBefore)
{
    // With room for two nodes the append of the third is refused. The import then stops with the
    // memory message and without a count report.
    project.nodeStore.setCapacity(2);
    EXPECT_FALSE(import("COORDINATES\n3 3\n1 0 0 0\n2 0 0 0\n3 0 0 0\n"));
    EXPECT_EQ(message(), QStringLiteral("No enough memory!"));
    EXPECT_EQ(nodes().size(), 2u);
    EXPECT_EQ(log.entries(), QList<EImportLog::Entry>{NodeStatus});
}

TEST_F(ImportTest, RefusedBrickKeepsTheBricksBefore)
{
    brickStore().setCapacity(1);
    EXPECT_FALSE(import("CONNECTIVITY\n3\n1 134 1 2 3 4\n2 134 1 2 3 4\n3 134 1 2 3 4\n"));
    EXPECT_EQ(message(), QStringLiteral("No enough memory!"));
    EXPECT_EQ(bricks(), (std::vector<BrickRecord>{tet(1, 1, 2, 3, 4)}));
}

// The store is needed when the first type 134 element arrives, not when the block begins. The node
// block before it is imported as usual, so its node remains.
TEST_F(ImportTest, MissingBrickStoreIsNoEnoughMemory)
{
    project.elementManager.setStore(6, nullptr);
    // Other types need no store: the record of type 7 is passed over first.
    EXPECT_FALSE(import("COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n2\n1 7 1 2 3 4 5 6 7 8\n2 134 1 2 3 4\n"));
    EXPECT_EQ(message(), QStringLiteral("No enough memory!"));
    EXPECT_EQ(nodes().size(), 1u);
}

// The flag is set while node 2 is being appended and takes effect before node 3 is stored.
TEST_F(ImportTest, CancelAfterTheKthNodeKeepsKNodes)
{
    cancelAfterStored(project.nodeStore, 2);
    EXPECT_FALSE(import("COORDINATES\n3 4\n1 0 0 0\n2 0 0 0\n3 0 0 0\n4 0 0 0\n"));
    EXPECT_EQ(message(), QStringLiteral("Cancelled by user!"));
    EXPECT_EQ(nodes().size(), 2u);
    EXPECT_EQ(log.entries(), QList<EImportLog::Entry>{NodeStatus});
}

// Index 1 is the second and last brick, so no record is left at which the cancel could be noticed.
// It must still be seen before the count is reported, and the node block that follows must not be
// started.
TEST_F(ImportTest, CancelAfterTheLastBrickStopsBeforeTheReport)
{
    brickStore().setAppendObserver([this](qint64 index) {
        if (index == 1)
            importor.cancelled = true;
    });
    EXPECT_FALSE(import("CONNECTIVITY\n2\n1 134 1 2 3 4\n2 134 1 2 3 4\nCOORDINATES\n3 1\n1 0 0 0\n"));
    EXPECT_EQ(message(), QStringLiteral("Cancelled by user!"));
    EXPECT_EQ(bricks().size(), 2u);
    EXPECT_TRUE(nodes().empty());
    EXPECT_EQ(log.entries(), QList<EImportLog::Entry>{ElementStatus});
}

// The status text comes before the first node is stored, so a cancel at that moment leaves the
// project empty although the deck is valid.
TEST_F(ImportTest, CancelAtTheStatusTextStillReadsTheHeader)
{
    log.onStatus = [this](const QString &) { importor.cancelled = true; };
    EXPECT_FALSE(import("COORDINATES\n3 2\n1 0 0 0\n"));
    EXPECT_EQ(message(), QStringLiteral("Cancelled by user!"));
    EXPECT_TRUE(nodes().empty());
}

TEST_F(ImportTest, CancelReplacesAFormatErrorOfTheSameBlock)
{
    cancelAfterStored(project.nodeStore, 1);
    // The cancel is seen before the faulty second node is read; a bad header shows
    // that the message is replaced even when the reader failed first.
    EXPECT_FALSE(import("COORDINATES\n3 2\n1 0 0 0\nbad\n"));
    EXPECT_EQ(message(), QStringLiteral("Cancelled by user!"));

    EProject other;
    importor.project = &other;
    // This time the flag is set before the faulty header is parsed, so a format error and a cancel
    // meet in the same block and the cancel decides the message.
    log.onStatus = [this](const QString &) { importor.cancelled = true; };
    // The importer does not reset the flag itself. Left set, it would stop the next import before
    // its first block, and the faulty header would never be reached.
    importor.cancelled = false;
    EXPECT_FALSE(importor.importData(files.write("COORDINATES\nbad\n", QStringLiteral("b.marc"))));
    EXPECT_EQ(message(), QStringLiteral("Cancelled by user!"));
}

// The count report is the last event of a block, so this cancel falls between two blocks. The
// first block stays complete, with its report, and the second gives not even a status text.
TEST_F(ImportTest, CancelBetweenBlocksStopsTheLineScan)
{
    log.onItem = [this](const QString &, int) { importor.cancelled = true; };
    EXPECT_FALSE(import("COORDINATES\n3 1\n1 0 0 0\nCOORDINATES\n3 1\n2 0 0 0\n"));
    EXPECT_EQ(message(), QStringLiteral("Cancelled by user!"));
    EXPECT_EQ(nodes().size(), 1u);
    EXPECT_EQ(log.entries(), (QList<EImportLog::Entry>{NodeStatus, item("Node Data", 1)}));
}

TEST_F(ImportTest, CancelSetBeforeTheImportReadsNoBlock)
{
    importor.cancelled = true;
    EXPECT_FALSE(import("COORDINATES\n3 1\n1 0 0 0\n"));
    EXPECT_EQ(message(), QStringLiteral("Cancelled by user!"));
    EXPECT_TRUE(log.entries().isEmpty());
}

// An import neither empties the project nor looks for ids already present: node 1 and element 1
// are each stored twice.
TEST_F(ImportTest, RepeatedImportsOnOneImporterAddUp)
{
    const QByteArray deck = "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n1\n1 134 1 1 1 1\n";
    ASSERT_TRUE(import(deck));
    ASSERT_TRUE(import(deck));
    EXPECT_EQ(nodes().size(), 2u);
    EXPECT_EQ(bricks().size(), 2u);
}

} // namespace
