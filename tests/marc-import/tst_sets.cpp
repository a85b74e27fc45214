// The deck's sets in the --mesh file: which are written (--sets), how they are
// said, and the wrong ways.
#include "marcimporttest.h"

#include <QTemporaryDir>

#include <vector>

namespace {

// Two tetrahedra of IDs 7 and 9 over four nodes, in a pre-processor's dialect.
const QByteArray Mesh = "connectivity\n0\n7 134 1 2 3 4\n9 134 4 3 2 1\n"
                        "coordinates\n3 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n";

// The values of the legacy file's array `name`, one a line, as text ("0 1 1").
QByteArray arrayOf(const QByteArray &vtk, const QByteArray &name)
{
    // The blank after the name is part of the search, so that set:g6 does not match the line of
    // set:g64. The first match is taken: where a node set and an element set share a name, the
    // values are those of the array written first.
    const auto at = vtk.indexOf("SCALARS " + name + " ");
    if (at < 0)
        return "absent";
    const QList<QByteArray> lines = vtk.mid(at).split('\n');
    // Gathering stops at an empty line, at a line with a blank in it or at the end of the text, so
    // an array must be written one value a line to be read back whole.
    QByteArray values;
    // The header and LOOKUP_TABLE lines, then values up to the next section.
    for (auto line = lines.begin() + 2; line != lines.end() && !line->isEmpty() && !line->contains(' '); ++line)
        values += (values.isEmpty() ? "" : " ") + *line;
    return values;
}

// The names of the legacy file's set arrays, in order.
QList<QByteArray> setArraysOf(const QByteArray &vtk)
{
    QList<QByteArray> names;
    // The name starts after the 8 characters of "SCALARS " and runs to the next blank, so it keeps
    // its prefix: in "SCALARS set:a unsigned_char" the blank is at 13, and the 5 characters from 8
    // on are "set:a".
    for (const QByteArray &line : vtk.split('\n')) {
        if (line.startsWith("SCALARS set:"))
            names << line.mid(8, line.indexOf(' ', 8) - 8);
    }
    return names;
}

// What one run of the tool left behind, copied out of its temporary folder so that it can be
// compared after the folder is gone.
struct Written {
    Result run;
    QByteArray vtk; // the legacy file, or "none" when none was written
};

// Runs the tool with --mesh on a deck written to a folder of its own and takes the results before
// the folder is removed on return. The options go ahead of --mesh, the output name and the deck
// name.
Written meshOf(const QByteArray &deck, const QStringList &options)
{
    QTemporaryDir dir;
    const QString deckName = dir.filePath(QStringLiteral("d.dat"));
    const QString out = dir.filePath(QStringLiteral("out.vtk"));
    writeFile(deckName, deck);
    // The text "none" stands until a file is found, so a test can tell a run that wrote nothing
    // from one that wrote an empty file.
    Written written{runTool(QStringList(options) << QStringLiteral("--mesh") << out << deckName), "none"};
    if (QFile::exists(out))
        written.vtk = readFile(out);
    // Messages name the deck and the file by their folder: without it, they compare.
    written.run.err.replace(dir.path().toUtf8() + '/', "");
    return written;
}

// The element set stands before the connectivity block and lists 9 before 7, so it can only be
// matched to cells once the mesh is read. Its range 7 to 8 also names element 8, which the mesh
// lacks; the run still exits 0.
TEST(MarcImportSets, EachSetIsAnArrayOfItsMembersAndTheSummarySaysThem)
{
    const QByteArray deck = "define element set early\n9 c\n7 to 8\n" + Mesh
                            + "define node set corners\n4 1\n"
                              "define facemt set faces\n7:1 9:2\n";
    const Written mesh = meshOf(deck, {});
    ASSERT_EQ(mesh.run.exitCode, 0) << mesh.run.err.toStdString();
    EXPECT_TRUE(mesh.run.err.contains("Mesh of d.dat: 4 nodes and 2 cells (type 134: 2); 1 element set, 1 node set, "
                                      "1 face set, read in "))
        << mesh.run.err.toStdString();
    EXPECT_TRUE(mesh.run.err.contains(
        "\nnote: a VTK file has no place for face and edge sets; not written: faces (read_mesh_arrays gives them)\n"))
        << mesh.run.err.toStdString();
    // Values follow the order of the mesh, not of the set: the cells are 7 and 9, both members,
    // and of the nodes 1 2 3 4 the set "4 1" marks the first and the last.
    EXPECT_EQ(arrayOf(mesh.vtk, "set:early"), "1 1");
    EXPECT_EQ(arrayOf(mesh.vtk, "set:corners"), "1 0 0 1");
    // Node set arrays come before element set arrays although the deck defines the element set
    // first. The face set has no array.
    EXPECT_EQ(setArraysOf(mesh.vtk), (QList<QByteArray>{"set:corners", "set:early"}));
    EXPECT_TRUE(mesh.vtk.contains("unsigned_char")) << mesh.vtk.toStdString();
}

// One choice of sets: the options given and the set arrays expected, in the order of the file. The
// case's name belongs to the base and comes first in the braces.
struct ChoiceCase : cases::Named<ChoiceCase> {
    QStringList options;
    QList<QByteArray> arrays;
};

class MarcImportSetChoice : public testing::TestWithParam<ChoiceCase>
{};

TEST_P(MarcImportSetChoice, WritesTheSetsChosen)
{
    // The two kinds alternate and share the name a, so the expected lists show both rules of
    // order: node sets first (b, a), then element sets (a, c), each kind in the order of the deck.
    const QByteArray deck = Mesh
                            + "define element set a\n7\ndefine node set b\n1\ndefine element set c\n9\n"
                              "define node set a\n2\n";
    const Written mesh = meshOf(deck, QStringList{QStringLiteral("--quiet")} + GetParam().options);
    ASSERT_EQ(mesh.run.exitCode, 0) << mesh.run.err.toStdString();
    EXPECT_EQ(setArraysOf(mesh.vtk), GetParam().arrays);
}

// Four sets lie under the default limit of 64, so no option and "all" give the same list. "c,a"
// yields a, a, c: the order of the names in the option does not change the order of the arrays.
INSTANTIATE_TEST_SUITE_P(
    , MarcImportSetChoice,
    testing::Values(
        ChoiceCase{"ByDefaultAll", {}, {"set:b", "set:a", "set:a", "set:c"}},
        ChoiceCase{"All", {QStringLiteral("--sets"), QStringLiteral("all")}, {"set:b", "set:a", "set:a", "set:c"}},
        ChoiceCase{"None", {QStringLiteral("--sets"), QStringLiteral("none")}, {}},
        // A name picks the sets of that name of either kind.
        ChoiceCase{"Named", {QStringLiteral("--sets"), QStringLiteral("c,a")}, {"set:a", "set:a", "set:c"}}),
    cases::ByName());

TEST(MarcImportSets, ByDefaultTheFirst64AndANoteNamesTheRest)
{
    QByteArray deck = Mesh;
    // Odd sets hold element 7 and even ones element 9, so neighbouring arrays differ and a value
    // set under the wrong name would show.
    for (int s = 0; s < 70; ++s)
        deck += "define element set g" + QByteArray::number(s) + "\n" + (s % 2 ? "7\n" : "9\n");
    const Written first = meshOf(deck, {QStringLiteral("--quiet")});
    ASSERT_EQ(first.run.exitCode, 0) << first.run.err.toStdString();
    QList<QByteArray> expected;
    for (int s = 0; s < 64; ++s)
        expected << "set:g" + QByteArray::number(s);
    EXPECT_EQ(setArraysOf(first.vtk), expected);
    // The note counts all 70 sets and names the 6 past the limit. It is printed under --quiet too,
    // as its last line.
    EXPECT_EQ(lastLine(first.run.err), "note: out.vtk holds the first 64 of the deck's 70 element and node sets "
                                       "(--sets all or --sets NAME,... chooses others); not written: g64, g65, g66, "
                                       "g67, g68, g69");
    const Written all = meshOf(deck, {QStringLiteral("--quiet"), QStringLiteral("--sets"), QStringLiteral("all")});
    EXPECT_EQ(setArraysOf(all.vtk).size(), 70);
    // Set g69 is odd and holds element 7, the first of the two cells, hence "1 0".
    EXPECT_EQ(arrayOf(all.vtk, "set:g69"), "1 0");
}

// Past the 64 written, 9936 sets are left. The note names 20 of them, g64 to g83, and gives the
// other 9916 as a number, so its length does not grow with the deck.
TEST(MarcImportSets, TenThousandSetsAreReadAndTheNoteStaysALine)
{
    QByteArray deck = Mesh;
    for (int s = 0; s < 10000; ++s)
        deck += "define element set g" + QByteArray::number(s) + "\n7\n";
    const Written mesh = meshOf(deck, {QStringLiteral("--quiet")});
    ASSERT_EQ(mesh.run.exitCode, 0) << mesh.run.err.toStdString();
    EXPECT_EQ(setArraysOf(mesh.vtk).size(), 64);
    EXPECT_TRUE(lastLine(mesh.run.err)
                    .endsWith("not written: g64, g65, g66, g67, g68, g69, g70, g71, g72, g73, g74, "
                              "g75, g76, g77, g78, g79, g80, g81, g82, g83 and 9916 more"))
        << lastLine(mesh.run.err).toStdString();
}

// One unknown name refuses the whole run, though set a exists: exit code 2, where a deck that
// cannot be read gives 1, and no file. The second run covers the singular wording and a deck
// without sets.
TEST(MarcImportSets, ANameTheDeckLacksIsRefusedWithTheNamesItHas)
{
    const Written mesh = meshOf(Mesh + "define element set a\n7\ndefine node set b\n1\n",
                                {QStringLiteral("--quiet"), QStringLiteral("--sets"), QStringLiteral("a,x,y")});
    EXPECT_EQ(mesh.run.exitCode, 2);
    EXPECT_EQ(lastLine(mesh.run.err), "error: --sets names sets that d.dat does not define: x, y (its sets: a, b)");
    EXPECT_EQ(mesh.vtk, "none");
    const Written none = meshOf(Mesh, {QStringLiteral("--quiet"), QStringLiteral("--sets"), QStringLiteral("x")});
    EXPECT_EQ(lastLine(none.run.err), "error: --sets names a set that d.dat does not define: x (it defines no set)");
}

TEST(MarcImportSets, MembersThatNameNothingAreSaidAndStrictExits3)
{
    // Element 8 is in no block, element 5 of a type outside the table, node 6 in no coordinates block.
    const QByteArray deck =
        Mesh + "connectivity\n0\n5 98 1 2\ndefine element set a\n7 to 9 5\ndefine node set b\n6 1\n";
    // Three members are missing: 8 from the range 7 to 9, the single 5, and node 6. The one
    // message covers both sets, and it names element 5 first although the range stands before it
    // in the deck.
    const Written mesh = meshOf(deck, {QStringLiteral("--quiet")});
    EXPECT_EQ(mesh.run.exitCode, 0);
    EXPECT_TRUE(mesh.run.err.contains(
        "\nout.vtk: left out 3 set members that name nothing in the mesh; the first: element 5 of element set a\n"))
        << mesh.run.err.toStdString();
    EXPECT_EQ(arrayOf(mesh.vtk, "set:a"), "1 1");
    EXPECT_EQ(arrayOf(mesh.vtk, "set:b"), "1 0 0 0");
    // The same deck exits 0 without --strict: missing members do not stop the mesh from being
    // written, they only change the exit code when it is asked for.
    EXPECT_EQ(meshOf(deck, {QStringLiteral("--quiet"), QStringLiteral("--strict")}).run.exitCode, 3);
    // Sets not written are not looked up.
    EXPECT_EQ(meshOf(deck, {QStringLiteral("--quiet"), QStringLiteral("--strict"), QStringLiteral("--sets"),
                            QStringLiteral("b")})
                  .run.err.count("set member"),
              1);
}

TEST(MarcImportSets, SetsOfNoItemsAndADeckOfSetsWithoutAMeshAreSaid)
{
    // Set a ends at a blank line and set b at the next keyword line; both count as empty, not as
    // errors. An empty set still gets its array, all zeros.
    const Written empty = meshOf(Mesh + "define node set a\n\ndefine element set b\ndefine node set c\n1\n", {});
    ASSERT_EQ(empty.run.exitCode, 0) << empty.run.err.toStdString();
    EXPECT_TRUE(empty.run.err.contains("\nnote: 2 sets hold no items: a, b\n")) << empty.run.err.toStdString();
    EXPECT_EQ(arrayOf(empty.vtk, "set:a"), "0 0 0 0");

    // A deck with sets alone is no failure either. The range 1 to 3 counts as three missing
    // members, not as one.
    const Written none = meshOf("define element set a\n1 to 3\n", {});
    EXPECT_EQ(none.run.exitCode, 0) << none.run.err.toStdString();
    EXPECT_TRUE(none.run.err.contains("\nnote: d.dat holds sets and no mesh: no coordinates or connectivity block\n"))
        << none.run.err.toStdString();
    EXPECT_TRUE(none.run.err.contains("out.vtk: left out 3 set members that name nothing in the mesh; the first: "
                                      "element 1 of element set a"))
        << none.run.err.toStdString();
}

// Lines that follow Mesh in the deck, and the message expected from the position on; the test puts
// the deck's name before it.
struct WrongSet : cases::Named<WrongSet> {
    QByteArray lines;
    QByteArray error;
};

class MarcImportSetErrors : public testing::TestWithParam<WrongSet>
{};

// A set line the reader cannot read is an error at its place; nothing is
// written, and --sets none reads the mesh without the sets.
TEST_P(MarcImportSetErrors, FailAtTheirPlaceAndWriteNothing)
{
    const QByteArray deck = Mesh + GetParam().lines;
    const Written mesh = meshOf(deck, {QStringLiteral("--quiet")});
    EXPECT_EQ(mesh.run.exitCode, 1);
    EXPECT_EQ(lastLine(mesh.run.err), "d.dat:" + GetParam().error);
    EXPECT_EQ(mesh.vtk, "none");
    const Written without = meshOf(deck, {QStringLiteral("--quiet"), QStringLiteral("--sets"), QStringLiteral("none")});
    EXPECT_EQ(without.run.exitCode, 0) << without.run.err.toStdString();
    EXPECT_TRUE(setArraysOf(without.vtk).isEmpty());
}

// Columns count from 1 and point at the item at fault: in "9 to 7" the 7 is at column 6, and in
// "define node set a:b" the name starts at column 17. 2147483648 is one past the largest 32-bit
// integer.
INSTANTIATE_TEST_SUITE_P(
    , MarcImportSetErrors,
    testing::Values(
        WrongSet{"RangeBackwards", "define element set a\n9 to 7\n",
                 "12:6: error: Format Error: Set range 9 to 7 runs backwards(Row:12, Col:6)"},
        WrongSet{"RangePast2To31", "define element set a\n1 to 2147483648\n",
                 "12:6: error: Format Error: Set item 2147483648 must lie within 32-bit integers(Row:12, Col:6)"},
        WrongSet{"NameWithABlank", "define element set two words\n7\n",
                 "11:20: error: Format Error: Set name must hold no blank: \"two words\"(Row:11, Col:20)"},
        WrongSet{"NameWithAColon", "define node set a:b\n1\n",
                 "11:17: error: Format Error: Set name must hold no ':': \"a:b\"(Row:11, Col:17)"},
        WrongSet{"TwoSetsOfOneName", "define node set a\n1\ndefine node set a\n2\n",
                 "13:17: error: Format Error: Set name a must name one node set; the first is defined at line "
                 "11(Row:13, Col:17)"}),
    cases::ByName());

} // namespace
