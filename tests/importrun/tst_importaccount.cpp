/*
 * Checks what EImportAccount says of an import: elements that name absent nodes, IDs that repeat,
 * deck records that were passed over, and blocks that ran short. One group of tests fills the
 * stores of an EProject directly and then calls checkProject. The other writes a deck to a
 * temporary directory, as a rule imports it with the plugin through EImportRun, and hands the
 * run's counts or error position to the account. Many results are compared as the finished text of
 * lines(), so a change of wording there fails these tests.
 */
#include <eimportaccount.h>
#include <eimportrun.h>

#include <ebrick8element.h>
#include <eproject.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

// GoogleTest finds this overload by the namespace of QString, so it has to stand outside the
// unnamed namespace below.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Returns void because ASSERT_EQ leaves the function with a bare return. A failed append ends this
// helper, not the test that called it.
void addNode(EProject &project, int id)
{
    EProjectNode node;
    // Keeps the low 31 bits. The IDs used here, up to about 2000000000, lie below 2147483647 and
    // pass unchanged.
    node.id = quint32(id) & 0x7FFFFFFFu;
    ASSERT_EQ(project.nodeStore.append(&node), 1);
}

// Stores the tetrahedron as an EBrick8Element and needs at least four corners, since the loop
// reads indices 0 to 3 unchecked. The corners may name nodes that the project does not hold; the
// tests below rely on that.
void addTetrahedron(EProject &project, int id, std::vector<int> corners)
{
    EBrick8Element brick;
    brick.id = quint32(id) & 0x7FFFFFFFu;
    for (int corner = 0; corner < 4; ++corner)
        brick.setTetraCorner(corner, corners[size_t(corner)]);
    ASSERT_EQ(project.elementManager.manager(EBrick8Element::Kind)->append(&brick), 1);
}

TEST(ImportAccountProject, CleanProjectHasNoAccount)
{
    EProject project;
    for (int id = 1; id <= 4; ++id)
        addNode(project, id);
    addTetrahedron(project, 1, {1, 2, 3, 4});
    EImportAccount account;
    account.checkProject(project);
    // A project without findings gives an empty list, not a line saying that all is well.
    EXPECT_EQ(account.lines(), QStringList());
}

TEST(ImportAccountProject, NamesTheFirstElementWithAMissingNodeAndTheFirstRepeatedId)
{
    // Dense IDs are looked up in a table, sparse ones in a sorted array.
    for (const int base : {0, 1000000000}) {
        EProject project;
        // Three IDs repeat: 2, 5 and 7. The second 5 (index 4) comes before the second 2 (index
        // 5), so 5 is the first repeated ID although 2 is smaller and was stored earlier. The
        // third 5 does not raise the count.
        for (const int id : {1, 2, 5, 3, 5, 2, 4, 7, 7, 5})
            addNode(project, base + id);
        addTetrahedron(project, 16, {base + 1, base + 2, base + 3, base + 4});
        addTetrahedron(project, 17, {base + 1, base + 2, base + 3, base + 99});
        // Two absent nodes in one element still count as one element, so elements 17 and 18 make
        // 2, not 3.
        addTetrahedron(project, 18, {base + 98, base + 97, base + 3, base + 4});
        EImportAccount account;
        account.checkProject(project);
        EXPECT_EQ(account.elementsNamingMissingNodes(), 2);
        EXPECT_EQ(account.repeatedNodeIds(), 3);
        EXPECT_EQ(account.lines(),
                  (QStringList{QStringLiteral("2 elements name nodes that are not in the project; "
                                              "the first: element 17 names node %1")
                                   .arg(base + 99),
                               QStringLiteral("3 node IDs occur more than once; the first: %1").arg(base + 5)}));
    }
}

TEST(ImportAccountProject, OneOfEachIsSaidInTheSingular)
{
    EProject project;
    // Node 3 occurs twice and nothing else repeats. With a count of one, the wording drops "the
    // first" and names the ID or element directly.
    for (const int id : {1, 2, 3, 3})
        addNode(project, id);
    addTetrahedron(project, 9, {1, 2, 3, 8});
    EImportAccount account;
    account.checkProject(project);
    EXPECT_EQ(account.lines(),
              (QStringList{QStringLiteral("1 element names a node that is not in the project: element 9 names node 8"),
                           QStringLiteral("1 node ID occurs more than once: 3")}));
}

// Millions of elements are looked through in slices: the first of all is named.
TEST(ImportAccountProject, FirstMissingNodeOfManySlicesIsTheFirstInStoreOrder)
{
    EProject project;
    for (int id = 1; id <= 4; ++id)
        addNode(project, id);
    const int count = 1200000;
    for (int i = 0; i < count; ++i) {
        // The three indices lie far apart and the last one is the final element, so a slice that
        // is skipped or cut short at the end changes the count.
        const bool missing = i == 700000 || i == 1100000 || i == count - 1;
        // Each faulty element names another node: 50 at index 700000, 56 at 1100000 and 53 at
        // 1199999. The node reported therefore shows which element it was taken from.
        addTetrahedron(project, i + 1, {1, 2, 3, missing ? 50 + i % 7 : 4});
    }
    EImportAccount account;
    account.checkProject(project);
    EXPECT_EQ(account.elementsNamingMissingNodes(), 3);
    // IDs start at 1, so index 700000 is element 700001.
    EXPECT_EQ(account.firstElementNamingAMissingNode(), 700001u);
    EXPECT_EQ(account.firstMissingNode(), 50 + 700000 % 7);
}

// A project filled as an import fills it: nodes and tetrahedra in the deck's
// order, in blocks. Thousands of records cross the stores' first chunks, some
// hundred thousand their full ones.
struct FillCase {
    const char *name;
    // Runs twice per case, on two separate projects, so it must append the same records in the
    // same order each time.
    std::function<void(EProject &)> fill;
};

void addNodes(EProject &project, int first, int count, int step = 1)
{
    for (int i = 0; i < count; ++i)
        addNode(project, first + i * step);
}

// Tetrahedra with IDs from firstId, naming the nodes 1 to nodes; `missing` at
// the indices given (from the block's first).
void addTetrahedra(EProject &project, int firstId, int count, int nodes, const std::vector<int> &at = {},
                   int missing = 0)
{
    for (int i = 0; i < count; ++i) {
        // Keeps node + 3 within the nodes: with 60000 of them, node runs from 1 to 59997 and then
        // starts over. The value of nodes must be above 3, or the remainder divides by zero.
        const int node = 1 + i % (nodes - 3);
        const bool names = std::find(at.begin(), at.end(), i) != at.end();
        // Just the fourth corner is replaced, so a chosen element names one absent node at most.
        addTetrahedron(project, firstId + i, {node, node + 1, node + 2, names ? missing : node + 3});
    }
}

// The account of a project filled while the account follows it, as during an
// import, is the account of the project looked through after the import.
TEST(ImportAccountProject, FollowingTheStoresAsTheyFillAccountsAlike)
{
    // The cases vary the order in which nodes and elements arrive and the place of the faulty
    // records. No expected numbers are written down: the account made after the fill supplies
    // them.
    const std::vector<FillCase> cases = {
        {"clean", [](EProject &p) { addNodes(p, 1, 60000), addTetrahedra(p, 1, 200000, 60000); }},
        {"missing nodes in the first chunks, a full one and the last",
         [](EProject &p) {
             addNodes(p, 1, 60000);
             // Five elements name node 70001, beyond the 60000 stored. The first is element 6,
             // since index 5 counts from ID 1.
             addTetrahedra(p, 1, 200000, 60000, {5, 1500, 30000, 170000, 199999}, 70001);
         }},
        {"a negative node and one past the table",
         [](EProject &p) {
             // Elements 2001 and 160001 name node -3. Corners are handed over as they are, without
             // the mask that addNode puts on an ID.
             addNodes(p, 1, 60000), addTetrahedra(p, 1, 170000, 60000, {2000, 160000}, -3);
         }},
        {"every element before its nodes",
         [](EProject &p) { addTetrahedra(p, 1, 200000, 60000, {190000}, 60001), addNodes(p, 1, 60000); }},
        {"some elements before their nodes, in several blocks",
         [](EProject &p) {
             addNodes(p, 1, 30000);
             // Elements 11, 50001 and 100000 name node 45000, which is absent at this point and
             // arrives with the next block of nodes. An account that settled them here would
             // report them wrongly.
             addTetrahedra(p, 1, 100000, 30000, {10, 50000, 99999}, 45000);
             addNodes(p, 30001, 30000);
             // Index 5 is element 100006. Its node 60005 never arrives, so it is the one missing
             // node left in this case.
             addTetrahedra(p, 100001, 100000, 60000, {5}, 60005);
         }},
        {"repeated node and element IDs",
         [](EProject &p) {
             // Nodes 7 to 9 are stored a second time, and so are elements 5 to 14 just after: 3
             // repeated node IDs and 10 repeated element IDs.
             addNodes(p, 1, 60000), addNodes(p, 7, 3), addTetrahedra(p, 1, 160000, 60000),
                 addTetrahedra(p, 5, 10, 60000);
         }},
        {"sparse node IDs", [](EProject &p) { addNodes(p, 1000000000, 60000), addTetrahedra(p, 1, 170000, 100); }},
        {"sparse IDs after the last full chunk",
         [](EProject &p) {
             addNodes(p, 1, 60000);
             addTetrahedra(p, 1, 170000, 60000, {169990}, 2000000000);
             // Element 169991 was waiting for this node, which now comes last of all and far from
             // the other IDs. The finished project has no missing node.
             addNodes(p, 2000000000, 1);
         }},
    };
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.name);
        EProject after;
        c.fill(after);
        // This account never follows a store, so it looks through the finished project alone and
        // serves as the reference.
        EImportAccount expected;
        expected.checkProject(after);

        EProject followed;
        EImportAccount account;
        // Must come before the fill: records appended earlier would not be seen as they arrive.
        account.follow(followed);
        c.fill(followed);
        // Ends the following as well as checking: the account is read only after this call, once
        // the project is complete.
        account.checkProject(followed);
        EXPECT_EQ(account.lines(), expected.lines());
        EXPECT_EQ(account.elementsNamingMissingNodes(), expected.elementsNamingMissingNodes());
        EXPECT_EQ(account.firstElementNamingAMissingNode(), expected.firstElementNamingAMissingNode());
        EXPECT_EQ(account.firstMissingNode(), expected.firstMissingNode());
        EXPECT_EQ(account.repeatedNodeIds(), expected.repeatedNodeIds());
        EXPECT_EQ(account.repeatedElementIds(), expected.repeatedElementIds());
    }
}

// An import that fails while the account follows it: the account ends, its
// thread with it, and the stores take records as before.
TEST(ImportAccountProject, AnAccountThatEndsWhileFollowingLeavesTheStoresAsTheyWere)
{
    EProject project;
    {
        // The inner scope destroys the account without a checkProject call, as when an import is
        // given up. The project outlives it and goes on being filled.
        EImportAccount account;
        account.follow(project);
        addNodes(project, 1, 60000);
        addTetrahedra(project, 1, 30000, 60000);
    }
    // Adds elements 30001 to 170000. The last, index 139999, names node 0, which is absent because
    // the nodes start at 1.
    addTetrahedra(project, 30001, 140000, 60000, {139999}, 0);
    // A fresh account must see the records from both phases. The single line it gives also shows
    // that none was lost or stored twice.
    EImportAccount account;
    account.checkProject(project);
    EXPECT_EQ(account.lines(),
              QStringList{QStringLiteral("1 element names a node that is not in the project: element 170000 names "
                                         "node 0")});
}

// Gives each test its own directory, as GoogleTest builds a new fixture object per test.
class ImportAccountDeck : public ::testing::Test
{
protected:
    // Returns the full path of the deck. The name is fixed, so a second call within a test
    // replaces the first deck. EXPECT_TRUE is used because the ASSERT macros do not compile in a
    // function that returns a value.
    QString write(const QByteArray &text)
    {
        const QString fileName = dir.filePath(QStringLiteral("deck.marc"));
        // Closed by its destructor on return, so the text has been written out before the importer
        // opens the file.
        QFile file(fileName);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return fileName;
    }

    // The deck imported as the tool imports it.
    bool import(const QString &deck, EImportRun &run, EProject &project)
    {
        EXPECT_TRUE(run.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH)));
        EXPECT_TRUE(run.createImportor(&project, nullptr));
        // The result is passed on unchecked, because some tests need the import to fail.
        return run.importData(deck);
    }

    QTemporaryDir dir;
};

TEST_F(ImportAccountDeck, PassedOverRecordsAreCountedByType)
{
    // A type-21 record of 16 fields goes on over the next line; the lines past a
    // header's count are no records.
    const QString deck = write("CONNECTIVITY\n6\n"
                               "1 127 1 2 3 4\n2 21 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n15 16 17 18 19 20\n"
                               "3 134 1 2 3 4\n4 127 1 2 3\n5 7 1 2 3 4 5 6 7 8\n6 127 1\n"
                               "7 7 1 2 3 4 5 6 7 8\n"
                               "CONNECTIVITY\n0\n8 7 1 2 3 4 5 6 7 8\n"
                               "connectivity\n1\n9 7 1 2 3 4 5 6 7 8\n"
                               "CONNECTIVITY\n2\n10 127 1\n11 134 1 2 3 4\n");
    EImportRun run;
    EProject project;
    ASSERT_TRUE(import(deck, run, project));
    EImportAccount account;
    // The last argument is the number of elements imported, here 3 and 11. The 8 announced records
    // less these 2 leave the 6 passed over.
    ASSERT_TRUE(account.countPassedOver(deck, run.elementRecordsReported(), 2));
    EXPECT_EQ(account.passedOver(), 6);
    // Type 127 comes from elements 1, 4, 6 and 10, type 21 from element 2 and type 7 from element
    // 5. Elements 7 and 8 lie past their blocks' counts and element 9 follows a lowercase keyword,
    // so none of them adds to type 7.
    EXPECT_EQ(account.passedOverByType(), (std::map<int, qint64>{{7, 1}, {21, 1}, {127, 4}}));
    // The record past the first block's count is said as the mesh reader says it.
    EXPECT_EQ(
        account.lines(),
        (QStringList{QStringLiteral("Passed over 6 of 8 element records (type 7: 1, type 21: 1, type 127: 4): the "
                                    "plugin imports type 134 only"),
                     QStringLiteral("line 2: the CONNECTIVITY block announces 6 elements; 7 follow: the 1 past "
                                    "the count was left out, as the importer leaves it")}));
}

TEST_F(ImportAccountDeck, TetrahedraOfMoreNodesThanTakenAreCountedByTheWalk)
{
    // The importer takes four corners of each tetrahedron and passes over the rest of its line.
    const QString deck = write("CONNECTIVITY\n3\n1 134 1 2 3 4\n2 134 1 2 3 4 5\n3 134 1 2 3 4 6 7\n"
                               "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n");
    EImportRun run;
    EProject project;
    ASSERT_TRUE(import(deck, run, project));
    EImportAccount account;
    account.checkProject(project);
    // Nothing was passed over: only a walk of every record finds them.
    ASSERT_TRUE(account.countPassedOver(deck, run.elementRecordsReported(), 3));
    EXPECT_EQ(account.longRecords(), 0);
    ASSERT_TRUE(account.countPassedOver(deck, run.elementRecordsReported(), 3, true));
    // Elements 2 and 3 hold five and six nodes. Their surplus nodes 5, 6 and 7 do not exist
    // either, yet no missing node is reported below, because those fields were never stored.
    EXPECT_EQ(account.longRecords(), 2);
    EXPECT_EQ(account.lines(), QStringList{QStringLiteral("2 element records hold more nodes than their type takes; "
                                                          "the first: element 2; the fields past them were passed "
                                                          "over")});
}

TEST(ImportAccountProject, RepeatedElementIdsAreNamed)
{
    for (const int base : {0, 1000000000}) {
        EProject project;
        for (int id = 1; id <= 4; ++id)
            addNode(project, id);
        // ID 1 is the first to come a second time (index 3), before 3 does at index 4, so 1 is
        // named although 3 was stored first. Three uses of 3 still count as one repeated ID.
        for (const int id : {3, 1, 2, 1, 3, 3})
            addTetrahedron(project, base + id, {1, 2, 3, 4});
        EImportAccount account;
        account.checkProject(project);
        EXPECT_EQ(account.repeatedElementIds(), 2);
        EXPECT_EQ(account.lines(),
                  QStringList{QStringLiteral("2 element IDs occur more than once; the first: %1").arg(base + 1)});
    }
}

TEST_F(ImportAccountDeck, FileEndingInsideABlockStandsForTheImportersRow)
{
    // The last record ends with a newline in one round and at the end of the file in the other.
    // Both must give the same texts and row.
    for (const QByteArray &end : {QByteArray("\n"), QByteArray()}) {
        const QString deck = write("TITLE\nCOORDINATES\n3 3\n1 0 0 0\n2 0 0 0" + end);
        EImportRun run;
        EProject project;
        ASSERT_FALSE(import(deck, run, project));
        const EImportAccount::BlockEnd blockEnd = EImportAccount().blockEnd(deck, run.errorRow(), run.errorColumn());
        EXPECT_EQ(blockEnd.note,
                  deck
                      + QStringLiteral(":3: note: the COORDINATES block announces 3 nodes; 2 follow, then the file "
                                       "ends"));
        EXPECT_EQ(blockEnd.fileEnd, QStringLiteral("the file ends inside the COORDINATES block of line 2"));
        // Row 5 holds the second node. A closing newline does not open a sixth row.
        EXPECT_EQ(blockEnd.lastRow, 5);
    }
}

TEST_F(ImportAccountDeck, CancelledCountKeepsTheLineWithoutTypes)
{
    QByteArray text = "CONNECTIVITY\n40000\n";
    for (int i = 0; i < 40000; ++i)
        text += QByteArray::number(i + 1) + " 127 1 2 3\n";
    const QString deck = write(text);
    // Set before the count begins, and declared before the account that keeps its address, so it
    // is destroyed after it.
    const std::atomic<bool> cancelled{true};
    EImportAccount account(&cancelled);
    // The walk that sorts the records by type is cut off and the call returns false. The totals
    // need no walk: 40000 announced less 0 imported.
    EXPECT_FALSE(account.countPassedOver(deck, 40000, 0));
    EXPECT_EQ(account.lines(), QStringList{QStringLiteral("Passed over 40000 of 40000 element records: the plugin "
                                                          "imports type 134 only")});
}

struct NoteCase {
    // Becomes part of the test's name, so it must be unique and hold letters, digits or
    // underscores only.
    const char *name;
    const char *deck;
    const char *note; // DECK for the deck's name; empty: no note
};

void PrintTo(const NoteCase &c, std::ostream *out)
{
    *out << c.name;
}

// Takes WithParamInterface instead of TestWithParam, which would bring in ::testing::Test a second
// time beside the one from ImportAccountDeck.
class ImportAccountNote : public ImportAccountDeck, public ::testing::WithParamInterface<NoteCase>
{};

TEST_P(ImportAccountNote, NamesTheBlockWhoseRecordsRanOut)
{
    const QString deck = write(GetParam().deck);
    EImportRun run;
    EProject project;
    ASSERT_FALSE(import(deck, run, project));
    // The note is worked out from the row and column of a format error, so a failure of another
    // kind stops the case here.
    ASSERT_EQ(run.failure(), EImportRun::Failure::Format) << run.errorText().toStdString();
    // The deck's path is known only at run time, hence the DECK placeholder. An empty expected
    // note matches a null QString too, as Qt compares the two as equal.
    EXPECT_EQ(EImportAccount().blockNote(deck, run.errorRow(), run.errorColumn()),
              QString::fromUtf8(GetParam().note).replace(QStringLiteral("DECK"), deck));
}

INSTANTIATE_TEST_SUITE_P(
    , ImportAccountNote,
    ::testing::Values(
        NoteCase{"CountTooHighBeforeAKeywordLine",
                 "TITLE\nCOORDINATES\n3 3\n1 0 0 0\n2 0 0 0\nCONNECTIVITY\n1\n1 134 1 2 1 2\n",
                 "DECK:3: note: the COORDINATES block announces 3 nodes; 2 follow"},
        NoteCase{"CountTooHighAtTheEnd", "COORDINATES\n3 2\n1 0 0 0\n",
                 "DECK:2: note: the COORDINATES block announces 2 nodes; 1 follows, then the file ends"},
        NoteCase{"CountTooHighBeforeAComment",
                 "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n3\n1 134 1 1 1 1\n"
                 "2 21 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1\n$ end of the elements\n",
                 "DECK:5: note: the CONNECTIVITY block announces 3 elements; 2 follow before a comment line, "
                 "which the importer reads as no record (the tools pass such lines inside a block over)"},
        NoteCase{"CountTooHighBeforeABlankLine", "CONNECTIVITY\n2\n1 7 1 2 3 4 5 6 7 8\n\n",
                 "DECK:2: note: the CONNECTIVITY block announces 2 elements; 1 follows before a blank line, "
                 "which the importer reads as no record (the tools pass such lines inside a block over)"},
        NoteCase{"SecondBlockOfTheSameKind", "COORDINATES\n3 1\n1 0 0 0\nCOORDINATES\n3 2\n2 0 0 0\nend\n",
                 "DECK:5: note: the COORDINATES block announces 2 nodes; 1 follows"},
        // A record that is there, but wrong, is the importer's message alone.
        NoteCase{"BadCoordinateInARecord", "COORDINATES\n3 2\n1 0 0 0\n2 0 x 0\n", ""},
        NoteCase{"BadIdInARecord", "COORDINATES\n3 2\n1 0 0 0\n2.5 0 0 0\n", ""},
        NoteCase{"MissingCornerInARecord", "CONNECTIVITY\n2\n1 134 1 2 3 4\n2 134 1 2 3\n", ""},
        NoteCase{"BadHeader", "COORDINATES\n3 x\n", ""}),
    [](const ::testing::TestParamInfo<NoteCase> &param) { return std::string(param.param.name); });

} // namespace
