// The parser of a deck's set lines on its own: lines in, sets or an error out.
#include <esetlines.h>
#include <namedcase.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <string>
#include <vector>

namespace {

using Kind = EMesh::Set::Kind;

// What one run of the parser leaves behind. If a line fails, `sets` stays empty and `notTaken`
// holds just the rows before that line; if closing the last set fails, `error` is set and the sets
// are still handed over.
struct Parsed {
    std::vector<EMesh::Set> sets;
    QByteArray notTaken; // the rows of the lines the parser left to the caller, "3 5"
    QString error;
};

// Offers each line of `text` in turn, as a deck walk would between blocks, and ends the last set.
Parsed parse(const QByteArray &text)
{
    // One parser sees all lines of the text in order, because whether a line of numbers belongs to
    // a set depends on the lines before it.
    ESetLines lines;
    Parsed parsed;
    qint64 row = 0;
    for (const QByteArray &line : text.split('\n')) {
        ++row;
        // Splitting "a\n" gives "a" and an empty piece that is no line of the deck. With one line
        // end in the text the last row is 2, so the empty piece at row 2 is dropped, while a blank
        // line further up is still offered to the parser.
        if (row == text.count('\n') + 1 && line.isEmpty())
            break;
        // Rows count from 1, as the rows in the sets and in the error messages do.
        const ESetLines::Taken taken = lines.line(line.constData(), int(line.size()), row);
        if (taken == ESetLines::Taken::Error) {
            parsed.error = lines.errorString();
            return parsed;
        }
        // The blank goes in front of each row but the first, so rows 3 and 5 give "3 5" with
        // nothing trailing to upset the comparison.
        if (taken == ESetLines::Taken::No)
            parsed.notTaken += (parsed.notTaken.isEmpty() ? "" : " ") + QByteArray::number(row);
    }
    // No further line comes to close the last set, so the parser is told; a failure found at this
    // point would go unnoticed if the result were ignored.
    if (!lines.end())
        parsed.error = lines.errorString();
    parsed.sets = std::move(lines.sets());
    return parsed;
}

// The set a case expects. `row` is the row of its define line, and `sides` runs parallel to `ids`:
// 7:3 and 8:2 become ids {7, 8} and sides {3, 2}. Node and element sets leave `sides` empty.
struct ExpectedSet {
    Kind kind;
    const char *name;
    qint64 row;
    std::vector<qint32> ids;
    std::vector<qint32> sides;
    // A range without sides has side 0, so "1 to 64" is {1, 64, 0}. The face range "1:0 to 100:0"
    // gives {1, 100, 0} in the same form, and only the set's kind tells the two apart.
    std::vector<std::vector<qint32>> ranges; // first, last, side
};

// The cases are written as plain brace lists with the name of the base first, so a constructor
// added here or a changed order of members would break them.
struct SetCase : cases::Named<SetCase> {
    QByteArray lines;
    std::vector<ExpectedSet> sets;
    QByteArray notTaken;
};

class SetLines : public testing::TestWithParam<SetCase>
{};

TEST_P(SetLines, GiveTheSetsOfTheDeck)
{
    const Parsed parsed = parse(GetParam().lines);
    // Stops at an error and prints its message, since comparing sets after a failed parse would
    // only bury the cause.
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.notTaken.toStdString(), GetParam().notTaken.toStdString());
    const std::vector<ExpectedSet> &expected = GetParam().sets;
    // The loop below indexes both lists with one counter, so unequal sizes must end the test here.
    // The order of the sets counts too.
    ASSERT_EQ(parsed.sets.size(), expected.size());
    for (size_t s = 0; s < expected.size(); ++s) {
        const EMesh::Set &set = parsed.sets[s];
        SCOPED_TRACE(set.name.toStdString());
        // Compared as int so that a mismatch prints two plain numbers.
        EXPECT_EQ(int(set.kind), int(expected[s].kind));
        EXPECT_EQ(set.name.toStdString(), expected[s].name);
        EXPECT_EQ(set.row, expected[s].row);
        EXPECT_EQ(set.ids, expected[s].ids);
        EXPECT_EQ(set.sides, expected[s].sides);
        // Copied into plain vectors so that one comparison covers all ranges, their order and
        // their sides, and a failure prints the values.
        std::vector<std::vector<qint32>> ranges;
        for (const EMesh::Set::Range &range : set.ranges)
            ranges.push_back({range.first, range.last, range.side});
        EXPECT_EQ(ranges, expected[s].ranges);
    }
}

// An empty `notTaken` demands that the parser take every line, blank and comment lines included.
// In FreeFormat, "7 to c" is completed by the 9 of the next line to {7, 9, 0}, "12 TO 12" stays a
// range of one, and the comment line does not end the continuation, so -3 still joins the set.
INSTANTIATE_TEST_SUITE_P(
    , SetLines,
    testing::Values(
        // As the pre-processor writes them: 20-column keyword fields, 12-column IDs, 13 a full line and the `c`.
        SetCase{"ContinuedLines",
                "define              element             set                 ply1\n"
                "          81          82          83          84          85          86          87          88"
                "          89         180         181         182         183   c\n"
                "         184         520         521\n",
                {{Kind::Elements,
                  "ply1",
                  1,
                  {81, 82, 83, 84, 85, 86, 87, 88, 89, 180, 181, 182, 183, 184, 520, 521},
                  {},
                  {}}},
                ""},
        SetCase{"RangeAndSingleIds",
                "define              element             set                 grain0_elements\n"
                "           1          to          64\n"
                "define              node                set                 fix-xy_nodes\n"
                "         142\n",
                {{Kind::Elements, "grain0_elements", 1, {}, {}, {{1, 64, 0}}},
                 {Kind::Nodes, "fix-xy_nodes", 3, {142}, {}, {}}},
                ""},
        SetCase{"FacesAndEdges",
                "define              facemt              set                 ushear_faces\n"
                "              11:1              12:1              23:1              24:1\n"
                "define              facemt              set                 pressure_faces\n"
                "               1:0                to             100:0\n"
                "define              edgemt              set                 Uniform_load_edges\n"
                "               7:3   c\n"
                "               8:2\n",
                {{Kind::Faces, "ushear_faces", 1, {11, 12, 23, 24}, {1, 1, 1, 1}, {}},
                 {Kind::Faces, "pressure_faces", 3, {}, {}, {{1, 100, 0}}},
                 {Kind::Edges, "Uniform_load_edges", 5, {7, 8}, {3, 2}, {}}},
                ""},
        // Any letter case, blanks, tabs or commas between fields; a range that goes on over the `c`.
        SetCase{"FreeFormat",
                "DEFINE Node SET Pull\n5,6\t7 to c\n  9, 12 TO 12 C\n$ a comment between the lines\n-3\n",
                {{Kind::Nodes, "Pull", 1, {5, 6, -3}, {}, {{7, 9, 0}, {12, 12, 0}}}},
                ""},
        // A set of no items: its define line followed by a blank line (as one real deck has them), by
        // another define line, or by a line of another block, which stays the caller's.
        SetCase{"SetsOfNoItems",
                "define node set unten\n\ndefine element set domain1\ndefine element set domain2\nhypoelastic\n",
                {{Kind::Nodes, "unten", 1, {}, {}, {}},
                 {Kind::Elements, "domain1", 3, {}, {}, {}},
                 {Kind::Elements, "domain2", 4, {}, {}, {}}},
                "5"},
        // After a line that does not end in `c`, a line of numbers is another block's; so are other
        // define lines and other lines.
        SetCase{"LinesThatAreNotTheSets",
                "isotropic\ndefine element set a\n1 2\n3 4\ndefine material set b\ndefine element group c\n"
                "definesomething\n",
                {{Kind::Elements, "a", 2, {1, 2}, {}, {}}},
                "1 4 5 6 7"},
        // One name may be a set of each kind.
        SetCase{"OneNameForTwoKinds",
                "define element set top\n1\ndefine node set top\n2\n",
                {{Kind::Elements, "top", 1, {1}, {}, {}}, {Kind::Nodes, "top", 3, {2}, {}, {}}},
                ""},
        SetCase{"IdsAtTheLimits",
                "define element set wide\n2147483647 -2147483648 0 to 2147483647\n",
                {{Kind::Elements, "wide", 1, {2147483647, -2147483648}, {}, {{0, 2147483647, 0}}}},
                ""}),
    cases::ByName());

// A deck text that must fail, with the whole message expected, position included.
struct ErrorCase : cases::Named<ErrorCase> {
    QByteArray lines;
    const char *error;
};

class SetLineErrors : public testing::TestWithParam<ErrorCase>
{};

// Compares the error alone, whether it came from a line or from closing the last set. An empty
// error fails too, as does any change to a message's wording.
TEST_P(SetLineErrors, FailAtThePositionAndSayWhy)
{
    const Parsed parsed = parse(GetParam().lines);
    EXPECT_EQ(parsed.error.toStdString(), GetParam().error);
}

// Columns count from 1 and point at the offending field: in "1 2x 3" the field 2x is at column 3.
// A missing name is placed one past the line's end, column 19 after 18 characters. A range without
// an end is placed at its start, the 5 in column 3 of row 2, and not at the define line that
// follows.
INSTANTIATE_TEST_SUITE_P(
    , SetLineErrors,
    testing::Values(
        ErrorCase{"NoName", "define element set\n", "Format Error: Set name must follow \"set\"(Row:1, Col:19)"},
        ErrorCase{"NameWithABlank", "define   element   set   my set\n1\n",
                  "Format Error: Set name must hold no blank: \"my set\"(Row:1, Col:26)"},
        ErrorCase{"NameWithAColon", "define node set a:b\n1\n",
                  "Format Error: Set name must hold no ':': \"a:b\"(Row:1, Col:17)"},
        ErrorCase{"NameNotText", "define node set a\xff\n1\n",
                  "Format Error: Set name must be printable UTF-8 text(Row:1, Col:17)"},
        ErrorCase{"TwoSetsOfOneName", "define node set fix\n1\nisotropic\ndefine node set fix\n2\n",
                  "Format Error: Set name fix must name one node set; the first is defined at line 1(Row:4, Col:17)"},
        ErrorCase{"RangeBackwards", "define element set a\n1 64 to 1\n",
                  "Format Error: Set range 64 to 1 runs backwards(Row:2, Col:9)"},
        ErrorCase{"RangePastTheIds", "define element set a\n1 to 2147483648\n",
                  "Format Error: Set item 2147483648 must lie within 32-bit integers(Row:2, Col:6)"},
        ErrorCase{"RangeWithoutAStart", "define element set a\n1 to to 5\n",
                  "Format Error: Set range must have an ID before \"to\"(Row:2, Col:6)"},
        ErrorCase{"RangeWithoutAnEnd", "define element set a\n1 5 to\ndefine node set b\n",
                  "Format Error: Set range must have an ID after \"to\"(Row:2, Col:3)"},
        ErrorCase{"ItemNotAnId", "define element set a\n1 2x 3\n",
                  "Format Error: Set item must be integer(Row:2, Col:3)"},
        ErrorCase{"StepNotRead", "define element set a\n1 to 9 by 2\n",
                  "Format Error: Set item must be integer(Row:2, Col:8)"},
        ErrorCase{"FaceWithoutItsNumber", "define facemt set f\n1:1 2\n",
                  "Format Error: Set item must be element:face(Row:2, Col:5)"},
        ErrorCase{"ElementWithAFace", "define element set a\n1 2:1\n",
                  "Format Error: Set item must be integer(Row:2, Col:3)"},
        ErrorCase{"FaceRangeThatChangesTheFace", "define facemt set f\n1:0 to 100:2\n",
                  "Format Error: Set range 1:0 to 100:2 must keep its face number(Row:2, Col:8)"}),
    cases::ByName());

// The answer of `wants` for the same text changes with the lines taken so far, so the order of
// these calls is the test itself.
TEST(SetLineWants, DefineLinesAndTheLinesOfAnOpenSet)
{
    ESetLines lines;
    EXPECT_TRUE(lines.wants("  DEFINE node set a", 19));
    // A longer word that merely begins with the keyword is no define line.
    EXPECT_FALSE(lines.wants("defined", 7));
    // No set is open yet, so a line of numbers is not wanted.
    EXPECT_FALSE(lines.wants("1 2 3", 5));
    ASSERT_EQ(lines.line("define node set a", 17, 1), ESetLines::Taken::Yes);
    EXPECT_TRUE(lines.wants("1 2 3", 5));
    ASSERT_EQ(lines.line("1 2 3", 5, 2), ESetLines::Taken::Yes);
    // The line before did not end in `c`, so the set accepts no further numbers.
    EXPECT_FALSE(lines.wants("1 2 3", 5));
}

} // namespace
