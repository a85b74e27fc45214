/*
 * Writes small decks to temporary folders, reads them and compares the mesh, the error or the
 * account of what was left out. Most tests go through readDeck, which gathers a read's results
 * into one value, and expectBlocks, which compares cell blocks in order. Tables of cases cover the
 * element types, the ends of blocks and the format errors. The tests at the end watch the reading
 * itself: the offsets reported on the way, and the lines that EDeckWalk hands to a handler.
 */
#include <edeckwalk.h>
#include <eelementtable.h>
#include <emeshreader.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Everything a test may ask about one read, copied out because the reader and the deck are gone
// when readDeck returns.
struct Reading {
    bool read;
    EMesh mesh;
    QString error;
    int row;
    int column;
    QStringList account;
};

// Reads the text as a deck file. The result is returned whether the read worked or not, so callers
// check read before they rely on the mesh.
Reading readDeck(const QByteArray &text, bool readSets = true)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.dat"));
    QFile file(deck);
    // EXPECT and not ASSERT: GoogleTest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(text), text.size());
    // Closing flushes the text to the disk before the reader opens the file by its name.
    file.close();
    EMeshReader reader;
    reader.setReadSets(readSets);
    Reading reading{false, {}, {}, 0, 0, {}};
    reading.read = reader.read(deck, &reading.mesh);
    reading.error = reader.errorString();
    reading.row = reader.row();
    reading.column = reader.column();
    // The account is asked for with the mesh just filled; it is the list of sentences on records
    // left out and on counts that do not hold.
    reading.account = reader.account(reading.mesh);
    return reading;
}

// One cell block as plain values: the nodes of all its cells in a row, and one element ID and one
// Marc type for each cell.
struct ExpectedBlock {
    int vtkType;
    std::vector<int> nodes; // in VTK's order
    std::vector<int> elementIds;
    std::vector<int> marcTypes;
};

// Compares the blocks in order, so the order in which the mesh holds them is part of what is
// tested.
void expectBlocks(const EMesh &mesh, const std::vector<ExpectedBlock> &expected)
{
    // The sizes must agree before the loop indexes both lists by the same number. A failure here
    // leaves this function only; the calling test goes on.
    ASSERT_EQ(mesh.blocks.size(), expected.size());
    for (size_t b = 0; b < expected.size(); ++b) {
        // Adds the block's number to the failures below, which would otherwise not say which block
        // differs.
        SCOPED_TRACE("block " + std::to_string(b));
        const EMesh::CellBlock &block = mesh.blocks[b];
        EXPECT_EQ(block.vtkType, expected[b].vtkType);
        EXPECT_EQ(std::vector<int>(block.nodes.begin(), block.nodes.end()), expected[b].nodes);
        EXPECT_EQ(std::vector<int>(block.elementIds.begin(), block.elementIds.end()), expected[b].elementIds);
        EXPECT_EQ(std::vector<int>(block.marcTypes.begin(), block.marcTypes.end()), expected[b].marcTypes);
    }
}

// Two elements of each type in the table, written by hand as decks hold them: the
// cells in VTK's node order.
struct TypeCase {
    const char *name;
    // The lines of a connectivity block after its header, line ends included; the test puts the
    // header before them and a coordinates block after them.
    const char *records;
    ExpectedBlock block;
};

// Each case has two elements, so that a reader that took one node too many or too few would go
// wrong at the second. Most pairs share nodes. The cases also vary the form: blanks, commas and
// columns of ten. Type 84 has a ninth node that the cell drops, 99 and 98 here. The wedge swaps
// the second and third node of each triangle: 1 2 3 4 5 6 becomes 1 3 2 4 6 5. Element IDs keep
// the order of the deck, as 9108 before 124 shows.
const TypeCase TypeCases[] = {
    {"triangle6", "1 6 1 2 3\n2 6 3 2 4\n", {5, {1, 2, 3, 3, 2, 4}, {1, 2}, {6, 6}}},
    {"triangle125",
     "1 125 1 2 3 4 5 6\n2,125,3,2,7,5,8,9\n",
     {22, {1, 2, 3, 4, 5, 6, 3, 2, 7, 5, 8, 9}, {1, 2}, {125, 125}}},
    {"quad11", "1 11 1 2 3 4\n2 11 2 5 6 3\n", {9, {1, 2, 3, 4, 2, 5, 6, 3}, {1, 2}, {11, 11}}},
    {"quad114", "7 114 1 2 3 4\n9 114 2 5 6 3\n", {9, {1, 2, 3, 4, 2, 5, 6, 3}, {7, 9}, {114, 114}}},
    {"shell75", "1 75 1 2 3 4\n2 75 4 3 5 6\n", {9, {1, 2, 3, 4, 4, 3, 5, 6}, {1, 2}, {75, 75}}},
    {"quad27",
     "1 27 1 2 3 4 5 6 7 8\n2 27 2 9 10 3 11 12 13 6\n",
     {23, {1, 2, 3, 4, 5, 6, 7, 8, 2, 9, 10, 3, 11, 12, 13, 6}, {1, 2}, {27, 27}}},
    {"hexahedron7",
     "         1         7         1         2         3         4         5         6         7         8\n"
     "         2         7         5         6         7         8         9        10        11        12\n",
     {12, {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2}, {7, 7}}},
    {"hexahedron84",
     "1 84 1 2 3 4 5 6 7 8 99\n2 84 5 6 7 8 9 10 11 12 98\n",
     {12, {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2}, {84, 84}}},
    // 16 fields on a line, the record's last four nodes on the next.
    {"hexahedron21",
     "         1        21         1         2         3         4         5         6         7         8"
     "         9        10        11        12        13        14\n"
     "        15        16        17        18        19        20\n"
     "         2        21        21        22        23        24        25        26        27        28"
     "        29        30        31        32        33        34\n"
     "        35        36        37        38        39        40\n",
     {25,
      {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
       21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
      {1, 2},
      {21, 21}}},
    {"hexahedron57",
     "3 57 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n15 16 17 18 19 20\n"
     "4 57 21 22 23 24 25 26 27 28 29 30 31 32 33 34\n35 36 37 38 39 40\n",
     {25,
      {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
       21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
      {3, 4},
      {57, 57}}},
    {"tetra134", "1 134 1 2 3 4\n2 134 2 3 4 5\n", {10, {1, 2, 3, 4, 2, 3, 4, 5}, {1, 2}, {134, 134}}},
    {"tetra127",
     "1 127 1 2 3 4 5 6 7 8 9 10\n2 127 2 3 4 11 12 13 14 15 16 17\n",
     {24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2, 3, 4, 11, 12, 13, 14, 15, 16, 17}, {1, 2}, {127, 127}}},
    // VTK winds the first triangle the other way round.
    {"wedge136",
     "1 136 1 2 3 4 5 6\n2 136 4 5 6 7 8 9\n",
     {13, {1, 3, 2, 4, 6, 5, 4, 6, 5, 7, 9, 8}, {1, 2}, {136, 136}}},
    {"quad3",
     "         1         3         1         2         3         4\n"
     "         2         3         2         5         6         3\n",
     {9, {1, 2, 3, 4, 2, 5, 6, 3}, {1, 2}, {3, 3}}},
    {"quad54",
     "1 54 1 2 3 4 5 6 7 8\n2 54 2 9 10 3 11 12 13 6\n",
     {23, {1, 2, 3, 4, 5, 6, 7, 8, 2, 9, 10, 3, 11, 12, 13, 6}, {1, 2}, {54, 54}}},
    // The fifth node has no coordinates: the cell is the first four.
    {"quad118", "1 118 1 2 3 4 97\n2 118 2 5 6 3 98\n", {9, {1, 2, 3, 4, 2, 5, 6, 3}, {1, 2}, {118, 118}}},
    {"hexahedron117",
     "9108 117 1 2 3 4 5 6 7 8\n124 117 5 6 7 8 9 10 11 12\n",
     {12, {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 9, 10, 11, 12}, {9108, 124}, {117, 117}}},
    {"truss9", "1 9 1 2\n2 9 2 3\n", {3, {1, 2, 2, 3}, {1, 2}, {9, 9}}},
    {"beam52",
     "         5        52         1         2\n         6        52         2         3\n",
     {3, {1, 2, 2, 3}, {5, 6}, {52, 52}}},
};

// GoogleTest finds this by argument lookup and prints the case by its name instead of its bytes.
void PrintTo(const TypeCase &typeCase, std::ostream *out)
{
    *out << typeCase.name;
}

class MeshReaderTypes : public testing::TestWithParam<TypeCase>
{};

// The header's count is 0, so the records run up to the coordinates keyword. That block defines
// nodes 1 and 2 only: cells may name nodes without coordinates, and the read neither fails nor
// puts that in the account.
TEST_P(MeshReaderTypes, ReadsEachTypeAsItsVtkCell)
{
    const TypeCase &type = GetParam();
    const Reading reading =
        readDeck(QByteArray("connectivity\n0 0 1\n") + type.records + "coordinates\n3 2 0 1\n1 0 0 0\n2 1 0 0\n");
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    expectBlocks(reading.mesh, {type.block});
    EXPECT_TRUE(reading.account.isEmpty()) << reading.account.join(QLatin1Char('\n')).toStdString();
}

// The names become part of the test names, so they must be unique and hold letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(EveryType, MeshReaderTypes, testing::ValuesIn(TypeCases),
                         [](const testing::TestParamInfo<TypeCase> &param) { return std::string(param.param.name); });

// Guards the list above: a type added to the element table without a case fails here by its
// number. The comparison takes a case's first Marc type, so marcTypes must not be empty.
TEST(MeshReaderTable, EveryTypeHasACase)
{
    for (const EElementType *type = EElementTable::begin(); type != EElementTable::end(); ++type) {
        bool found = false;
        for (const TypeCase &typeCase : TypeCases)
            found = found || typeCase.block.marcTypes.front() == type->marcType;
        EXPECT_TRUE(found) << "type " << type->marcType;
    }
}

// The last line shows the fixed form without an exponent letter and without blanks between fields:
// 5.000000000000000-1 is 0.5, and the minus sign after its exponent starts the next number, -0.25.
TEST(MeshReader, ReadsNodesBitForBitInEitherDialect)
{
    // Upper-case keywords with counts, then a lower-case block without: one mesh.
    const Reading reading = readDeck("COORDINATES\n"
                                     "3 2\n"
                                     "5 0.1 -2.5e-3 1e300\n"
                                     "7,3,4,5\n"
                                     "$ a comment ends nothing here: the count does\n"
                                     "  Coordinates  \n"
                                     "         3         0         0         1\n"
                                     "         9 5.000000000000000-1 5.000000000000000-1-2.500000000000000-1\n"
                                     "define node set fixed\n");
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    EXPECT_EQ(reading.mesh.nodeIds, (EMesh::Array<qint32>{5, 7, 9}));
    const std::vector<double> expected{0.1, -2.5e-3, 1e300, 3, 4, 5, 0.5, 0.5, -0.25};
    // memcmp would read past the shorter array if the sizes differed. It compares the bytes
    // because == would let 0.0 pass for -0.0.
    ASSERT_EQ(reading.mesh.coordinates.size(), expected.size());
    EXPECT_EQ(std::memcmp(reading.mesh.coordinates.data(), expected.data(), expected.size() * sizeof(double)), 0);
}

// The carriage return must not become part of the last field of a line, be it the keyword, a node
// or a coordinate. The lone element of type 98 also gives the singular wording of the account.
TEST(MeshReader, ReadsADeckWithCarriageReturnLineEnds)
{
    // As a pre-processor on Windows writes it: "\r\n" line ends, a type the table does not hold.
    const Reading reading = readDeck("connectivity\r\n"
                                     "         0         0         1\r\n"
                                     "         1       134         1         2         3         4\r\n"
                                     "         2        98         1         2\r\n"
                                     "coordinates\r\n"
                                     "         3         1         0         1\r\n"
                                     "         1 1.000000000000000-1-2.000000000000000+0 0.000000000000000+0\r\n");
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    expectBlocks(reading.mesh, {{10, {1, 2, 3, 4}, {1}, {134}}});
    EXPECT_EQ(reading.mesh.coordinates, (EMesh::Array<double>{0.1, -2.0, 0.0}));
    EXPECT_EQ(reading.account,
              QStringList{QStringLiteral("1 element of type 98 is not in the element table and was left out")});
}

// Cells of one VTK type share a block wherever they stand in the deck: types 7 and 84 both become
// hexahedra, 11 and 114 quads. Blocks come in the order in which their VTK type first appears, and
// cells within a block in the order of the deck.
TEST(MeshReader, GroupsCellsByVtkTypeAcrossBlocks)
{
    const Reading reading = readDeck("CONNECTIVITY\n"
                                     "3 0 1\n"
                                     "1 7 1 2 3 4 5 6 7 8\n"
                                     "2 134 1 2 3 5\n"
                                     "3 11 1 2 3 4\n"
                                     "coordinates\n3 0\n"
                                     "connectivity\n0\n"
                                     "4 134 2 3 4 5\n"
                                     "5 84 1 2 3 4 5 6 7 8 9\n"
                                     "6 114 5 6 7 8\n");
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    expectBlocks(reading.mesh, {{12, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 5}, {7, 84}},
                                {10, {1, 2, 3, 5, 2, 3, 4, 5}, {2, 4}, {134, 134}},
                                {9, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 6}, {11, 114}}});
}

// Element 4 fills 16 fields, so "15 16" belongs to it; taken as a record of its own it would count
// as element 15 of type 16.
TEST(MeshReader, CountsTypesNotInTheTableByType)
{
    // Type 98 (a beam) and type 5 are not in the table; a 16-field record of an
    // unknown type goes on over the next line, as the importer passes it over.
    const Reading reading = readDeck("connectivity\n0\n"
                                     "1 98 1 2\n"
                                     "2 134 1 2 3 4\n"
                                     "3 98 2 3\n"
                                     "4 5 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n"
                                     "15 16\n"
                                     "5 134 2 3 4 5\n");
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    expectBlocks(reading.mesh, {{10, {1, 2, 3, 4, 2, 3, 4, 5}, {2, 5}, {134, 134}}});
    // The account goes by type number, not by first appearance: type 98 comes first in the deck,
    // type 5 in the list.
    EXPECT_EQ(reading.account,
              (QStringList{
                  QStringLiteral("1 element of type 5 is not in the element table and was left out"),
                  QStringLiteral("2 elements of type 98 are not in the element table and were left out"),
              }));
}

// The line named in the account is the one with the count, one below the keyword. "2 follow"
// includes the record that was taken, so 1 is past the count.
TEST(MeshReader, TakesTheHeaderCountAndNotesWhatFollowsIt)
{
    // The header announces one node and one element; a second record follows each.
    const Reading reading = readDeck("coordinates\n3 1\n1 0 0 0\n2 1 0 0\n"
                                     "connectivity\n1 0 1\n1 134 1 2 3 4\n2 134 2 3 4 5\n");
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    EXPECT_EQ(reading.mesh.nodeIds, (EMesh::Array<qint32>{1}));
    expectBlocks(reading.mesh, {{10, {1, 2, 3, 4}, {1}, {134}}});
    EXPECT_EQ(reading.account,
              (QStringList{QStringLiteral("line 2: the COORDINATES block announces 1 node; 2 follow: the 1 past the "
                                          "count was left out, as the importer leaves it"),
                           QStringLiteral("line 6: the CONNECTIVITY block announces 1 element; 2 follow: the 1 past "
                                          "the count was left out, as the importer leaves it")}));
}

// A block's records end at a line that is none of record, `$` comment or blank
// line; a header count above 0 is taken as the importer takes it, and what is
// past it or missing is said.
struct BlockCase {
    // One deck and what must come of it: the nodes and elements kept, in order, and the account,
    // which is empty where the count is 0 or holds.
    const char *name;
    const char *deck;
    std::vector<qint32> nodeIds;
    std::vector<int> elementIds;
    QStringList account;
};

void PrintTo(const BlockCase &blockCase, std::ostream *out)
{
    *out << blockCase.name;
}

// In LoneIntegerEndsTheBlock the 5 ends the first block, so element 2 is lost, and the -1 ends the
// second before element 4; 1 and 3 remain. In FileEndsInsideABlock the last node line has no line
// end and is still read. In the last case the records past the count are counted across a comment
// and whatever their type: three follow, two are left out.
const BlockCase BlockCases[] = {
    {"CommentAndBlankInsideACountZeroBlock",
     "connectivity\n0 0 1\n1 134 1 2 3 4\n$ a comment\n\n  \t\n2 134 2 3 4 5\n"
     "coordinates\n3 0\n1 0 0 0\n$\n2 1 0 0\n",
     {1, 2},
     {1, 2},
     {}},
    {"CommentInsideACountedBlock",
     "COORDINATES\n3 2\n1 0 0 0\n$ between\n2 1 0 0\nCONNECTIVITY\n1\n\n5 134 1 2 1 2\n",
     {1, 2},
     {5},
     {}},
    {"FewerRecordsThanAnnounced",
     "coordinates\n3 3\n1 0 0 0\n2 0 0 0\nconnectivity\n2\n1 134 1 2 1 2\ndefine element set all\n",
     {1, 2},
     {1},
     {QStringLiteral("line 2: the COORDINATES block announces 3 nodes; 2 follow"),
      QStringLiteral("line 6: the CONNECTIVITY block announces 2 elements; 1 follows")}},
    {"FileEndsInsideABlock",
     "connectivity\n0\n1 134 1 2 1 2\ncoordinates\n3 4\n1 0 0 0\n2 0 0 0",
     {1, 2},
     {1},
     {QStringLiteral("line 5: the COORDINATES block announces 4 nodes; 2 follow, then the file ends")}},
    // A line of one integer is no record, nor a comment or blank line, whatever follows it.
    {"LoneIntegerEndsTheBlock",
     "connectivity\n0\n1 134 1 2 1 2\n5\n2 134 1 2 1 2\nconnectivity\n0\n3 134 1 2 1 2\n  -1 $ end\n4 134 1 2 1 2\n"
     "coordinates\n3 0\n1 0 0 0\n2 1 0 0\n",
     {1, 2},
     {1, 3},
     {}},
    {"MoreRecordsThanAnnouncedAcrossAComment",
     "connectivity\n1\n1 134 1 2 1 2\n$\n2 134 1 2 1 2\n3 7 1 2 1 2 1 2 1 2\ncoordinates\n3 1\n1 0 0 0\n\n2 0 0 0\n",
     {1},
     {1},
     {QStringLiteral("line 2: the CONNECTIVITY block announces 1 element; 3 follow: the 2 past the count were left "
                     "out, as the importer leaves them"),
      QStringLiteral("line 8: the COORDINATES block announces 1 node; 2 follow: the 1 past the count was left out, as "
                     "the importer leaves it")}},
};

class MeshReaderBlocks : public testing::TestWithParam<BlockCase>
{};

TEST_P(MeshReaderBlocks, EndsBlocksAndTakesCountsAsTheImporter)
{
    const BlockCase &blockCase = GetParam();
    const Reading reading = readDeck(blockCase.deck);
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    EXPECT_EQ(std::vector<qint32>(reading.mesh.nodeIds.begin(), reading.mesh.nodeIds.end()), blockCase.nodeIds);
    // The IDs are joined over the blocks. The elements kept in these cases are all of type 134 and
    // form one block, so the joined list is in the order of the deck.
    std::vector<int> elementIds;
    for (const EMesh::CellBlock &block : reading.mesh.blocks)
        elementIds.insert(elementIds.end(), block.elementIds.begin(), block.elementIds.end());
    EXPECT_EQ(elementIds, blockCase.elementIds);
    EXPECT_EQ(reading.account, blockCase.account) << reading.account.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Blocks, MeshReaderBlocks, testing::ValuesIn(BlockCases),
                         [](const testing::TestParamInfo<BlockCase> &param) { return std::string(param.param.name); });

// The "c" after "1 2" says that the set goes on, but the next line is a keyword; the set ends
// there and the coordinates are read as usual.
TEST(MeshReader, ReadsTheSetsBeforeAndAfterTheBlocks)
{
    // A set may name elements before their block; a set's last line going on
    // into a keyword line ends there.
    const Reading reading = readDeck("define element set early\n1 to 2\n"
                                     "connectivity\n0\n1 134 1 2 3 4\n2 134 1 2 3 4\n"
                                     "define node set corners\n1 2   c\n"
                                     "coordinates\n3 0\n1 0 0 0\n2 1 0 0\n"
                                     "define facemt set faces\n1:2 2:3\nisotropic\n");
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    expectBlocks(reading.mesh, {{10, {1, 2, 3, 4, 1, 2, 3, 4}, {1, 2}, {134, 134}}});
    EXPECT_EQ(reading.mesh.nodeIds, (EMesh::Array<qint32>{1, 2}));
    ASSERT_EQ(reading.mesh.sets.size(), size_t(3));
    const EMesh::Set &early = reading.mesh.sets[0];
    EXPECT_EQ(early.name, "early");
    EXPECT_EQ(early.row, 1);
    // A range stays a range with its two ends, not a list of its members; single items go into
    // ids.
    ASSERT_EQ(early.ranges.size(), size_t(1));
    EXPECT_EQ(early.ranges[0].first, 1);
    EXPECT_EQ(early.ranges[0].last, 2);
    const EMesh::Set &corners = reading.mesh.sets[1];
    EXPECT_EQ(int(corners.kind), int(EMesh::Set::Kind::Nodes));
    EXPECT_EQ(corners.name, "corners");
    EXPECT_EQ(corners.ids, (std::vector<qint32>{1, 2}));
    const EMesh::Set &faces = reading.mesh.sets[2];
    // The row is that of the define line. A face item splits into two lists of one length: 1:2 and
    // 2:3 give the IDs 1, 2 and the sides 2, 3.
    EXPECT_EQ(faces.row, 13);
    EXPECT_EQ(faces.ids, (std::vector<qint32>{1, 2}));
    EXPECT_EQ(faces.sides, (std::vector<qint32>{2, 3}));
}

// The error points at the end of the range, the 1 at column 6 of row 5. With sets passed over the
// same deck is read, and the coordinates after the bad line still arrive.
TEST(MeshReader, ASetLineItCannotReadFailsAtItsPositionUnlessSetsArePassedOver)
{
    const QByteArray deck = "connectivity\n0\n1 134 1 2 3 4\ndefine element set a\n5 to 1\ncoordinates\n3 0\n1 0 0 0\n";
    const Reading failed = readDeck(deck);
    EXPECT_FALSE(failed.read);
    EXPECT_EQ(failed.error.toStdString(), "Format Error: Set range 5 to 1 runs backwards(Row:5, Col:6)");
    EXPECT_EQ(failed.row, 5);
    EXPECT_EQ(failed.column, 6);

    const Reading passed = readDeck(deck, false);
    ASSERT_TRUE(passed.read) << passed.error.toStdString();
    EXPECT_TRUE(passed.mesh.sets.empty());
    EXPECT_EQ(passed.mesh.nodeIds, (EMesh::Array<qint32>{1}));
}

TEST(MeshReader, ASetLineLongerThanTheLineBufferIsReadWhole)
{
    // 80 IDs of 8 columns, past the 511 bytes of the scanner's line buffer.
    QByteArray items;
    // An ID has 7 digits and a blank, so the line is 640 bytes long. Cut at 511 it would still
    // hold 64 whole IDs and read without an error; the count and the last ID, 1000080, show that
    // nothing was lost.
    for (int id = 1; id <= 80; ++id)
        items += QByteArray::number(1000000 + id) + ' ';
    const Reading reading = readDeck("define node set long\n" + items + "\n");
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    ASSERT_EQ(reading.mesh.sets.size(), size_t(1));
    EXPECT_EQ(reading.mesh.sets[0].ids.size(), size_t(80));
    EXPECT_EQ(reading.mesh.sets[0].ids.back(), 1000080);
}

// A deck that cannot be read and the full message, position included.
struct ErrorCase {
    const char *name;
    const char *deck;
    const char *error;
};

void PrintTo(const ErrorCase &errorCase, std::ostream *out)
{
    *out << errorCase.name;
}

// A field that is missing is reported just past the end of its line: "1 7 1 2 3 4 5" has 13
// characters, hence column 14, and "15 16 17" has 8, hence column 9. A field of the wrong kind is
// reported where it starts, as the x at column 11.
const ErrorCase ErrorCases[] = {
    // The line ends three nodes short and holds fewer than 16 fields: no continuation.
    {"RecordShorterThanItsType", "connectivity\n0\n1 7 1 2 3 4 5\n",
     "Format Error: Element Node must be integer(Row:3, Col:14)"},
    // The continuation line of a 20-node record is missing: the next record's ID is no node.
    {"ContinuationLineShort", "connectivity\n0\n1 21 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n15 16 17\n2 134 1 2 3 4\n",
     "Format Error: Element Node must be integer(Row:4, Col:9)"},
    {"NodeOfAnotherKind", "connectivity\n0\n1 134 1 2 x 4\n",
     "Format Error: Element Node must be integer(Row:3, Col:11)"},
    {"CoordinateNotReal", "coordinates\n3 0\n1 0.5 y 0\n",
     "Format Error: Node Y coordinate must be real(Row:3, Col:7)"},
    {"ElementHeaderWithoutCount", "connectivity\nnone\n", "Format Error: Element number must be integer(Row:2, Col:1)"},
};

class MeshReaderErrors : public testing::TestWithParam<ErrorCase>
{};

TEST_P(MeshReaderErrors, FailsWithTheImportersMessageAtThePosition)
{
    const Reading reading = readDeck(GetParam().deck);
    EXPECT_FALSE(reading.read);
    EXPECT_EQ(reading.error.toStdString(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(BadRecords, MeshReaderErrors, testing::ValuesIn(ErrorCases),
                         [](const testing::TestParamInfo<ErrorCase> &param) { return std::string(param.param.name); });

// Calls the reader directly, since readDeck would create the file. The kind of failure is kept
// apart from the message, so a caller can tell a deck that does not open without comparing texts.
TEST(MeshReader, MissingDeckIsAnOpenFailure)
{
    EMeshReader reader;
    EMesh mesh;
    EXPECT_FALSE(reader.read(QStringLiteral("/nonexistent/deck.dat"), &mesh));
    EXPECT_EQ(reader.failure(), EMeshReader::Failure::Open);
    EXPECT_EQ(reader.errorString(), QStringLiteral("Can not open data file: /nonexistent/deck.dat"));
}

} // namespace

namespace {

TEST(MeshReader, ReportsTheOffsetReachedAsItReads)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("big.dat"));
    QByteArray text("coordinates\n3 0\n");
    // The deck is long so that progress is reported part-way too; a short one might give the first
    // and the last report only.
    for (int i = 1; i <= 40000; ++i)
        text += QByteArray::number(i) + " 0.5 0.25 1\n";
    QFile file(deck);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text), text.size());
    file.close();

    std::vector<qint64> offsets;
    EMeshReader reader;
    // The lambda holds offsets by reference, so the vector must live until the read is over. The
    // second argument is the size of the whole deck in every call.
    reader.setProgress([&](qint64 bytesRead, qint64 deckBytes) {
        EXPECT_EQ(deckBytes, text.size());
        offsets.push_back(bytesRead);
    });
    EMesh mesh;
    ASSERT_TRUE(reader.read(deck, &mesh));
    EXPECT_EQ(mesh.nodeIds.size(), 40000u);
    // At least one report must lie between the first and the last, or the middle one taken below
    // would not be part-way.
    ASSERT_GE(offsets.size(), 3u);
    EXPECT_EQ(offsets.front(), 0);
    EXPECT_EQ(offsets.back(), text.size());
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    // Part-way, the start of a node line.
    const qint64 middle = offsets[offsets.size() / 2];
    EXPECT_GT(middle, 0);
    EXPECT_LT(middle, text.size());
    // The byte before the offset ends a line, so the offset itself is the start of the next one.
    EXPECT_EQ(text[int(middle) - 1], '\n');
}

} // namespace

namespace {

// Lines between blocks reach a handler as the scanner delivers them; a line
// longer than its buffer is said to be cut, and can be had whole.
struct LineRecorder : EDeckWalk::Handler {
    explicit LineRecorder(EDeckWalk &deckWalk) : walk(deckWalk) {}
    // The text is copied, so the record outlasts the call. Whether the line is cut, and its whole,
    // are asked here, while the walk is at this line.
    bool otherLine(const char *text, int size, qint64 row)
    {
        lines.push_back(
            {row, QByteArray(text, size), walk.lineCut(), walk.lineCut() ? walk.wholeLine() : QByteArray()});
        return true;
    }
    struct Line {
        qint64 row;
        QByteArray text;
        bool cut;
        QByteArray whole;
    };
    // A reference to the walk that runs the recorder: the walk must be made first and live as
    // long.
    EDeckWalk &walk;
    std::vector<Line> lines;
};

TEST(DeckWalk, HandsOnLinesBetweenBlocksAndTheWholeOfACutOne)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("lines.dat"));
    // The line has 626 characters: 24 up to the tab, 600 digits and " c". The buffer takes 511 of
    // them, so the end of the line can only come from wholeLine.
    const QByteArray longLine = "define element set long\t" + QByteArray(600, '7') + " c";
    const QByteArray exact = QByteArray(511, 'x');
    QFile file(deck);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The blanks and the carriage return after the long line are in neither form of it. The last
    // line has no line end and must still be delivered and counted.
    file.write("title\ncoordinates\n3 0\n1 0 0 0\n" + longLine + "  \r\n" + exact + "   \nend");
    file.close();
    EDeckWalk walk;
    LineRecorder recorder(walk);
    ASSERT_TRUE(walk.run(deck, recorder)) << walk.errorString().toStdString();
    // Seven lines are read and four delivered: the keyword, its header and the node record belong
    // to the block and do not reach otherLine.
    ASSERT_EQ(recorder.lines.size(), 4u);
    EXPECT_EQ(recorder.lines[0].row, 1);
    EXPECT_EQ(recorder.lines[0].text, QByteArray("title"));
    EXPECT_FALSE(recorder.lines[0].cut);
    // The line that ended the node block, then the ones after it.
    EXPECT_EQ(recorder.lines[1].row, 5);
    EXPECT_EQ(recorder.lines[1].text, longLine.left(511));
    EXPECT_TRUE(recorder.lines[1].cut);
    EXPECT_EQ(recorder.lines[1].whole, longLine);
    // 511 bytes and trailing blanks: delivered whole, not cut.
    EXPECT_EQ(recorder.lines[2].text, exact);
    EXPECT_FALSE(recorder.lines[2].cut);
    EXPECT_EQ(recorder.lines[3].text, QByteArray("end"));
    EXPECT_EQ(walk.lineCount(), 7);
}

} // namespace
