#include <etapebuilder.h>
#include <namedcase.h>
#include <numberbytes.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// One line into its tape entries, on its own: bytes in, entries out.

namespace {

quint64 integer(int value)
{
    return ETape::make(ETape::Integer, static_cast<quint32>(value));
}
quint64 integerOnly(int value)
{
    return ETape::make(ETape::IntegerOnly, static_cast<quint32>(value));
}
quint64 real(double value)
{
    quint64 entry;
    std::memcpy(&entry, &value, sizeof entry);
    return entry;
}
const quint64 other = ETape::make(ETape::Other);
// The line end; `clean`: nothing but blanks and tabs after its last field.
quint64 lineEnd(quint64 fields, bool clean = true)
{
    return ETape::make(ETape::LineEnd, quint64(clean) << 32 | fields);
}

// The entries of the first line of `bytes`, laid out as a segment's buffer:
// the bytes, the '\n' sentinel, the padding. `fileEnd`: the bytes are the
// file's last line, without a line end.
std::vector<quint64> entriesOf(const std::string &bytes, bool fileEnd = false)
{
    std::string buffer = bytes + '\n' + std::string(80, '\0');
    const char *data = buffer.data();
    const char *end = data + bytes.size();
    std::vector<quint64> out(bytes.size() + 2);
    quint64 *written = nullptr;
    if (fileEnd) {
        written = ETapeBuilder::lastLineEntries(data, end, out.data());
    } else {
        const char *newline = static_cast<const char *>(std::memchr(data, '\n', bytes.size() + 1));
        written = ETapeBuilder::lineEntries(data, newline, end, out.data());
    }
    out.resize(static_cast<size_t>(written - out.data()));
    return out;
}

struct LineCase : cases::Named<LineCase> {
    std::string bytes;
    std::vector<quint64> entries;
    bool fileEnd = false;
};

class TapeBuilderLine : public testing::TestWithParam<LineCase>
{};

// The vector ways of the processor (AVX2 where it has it) and SSE2 alike.
TEST_P(TapeBuilderLine, WritesItsEntries)
{
    for (const bool avx2 : {true, false}) {
        if (!ETapeBuilder::setAvx2(avx2))
            continue;
        EXPECT_EQ(entriesOf(GetParam().bytes, GetParam().fileEnd), GetParam().entries) << (avx2 ? "AVX2" : "SSE2");
    }
    ETapeBuilder::setAvx2(true);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TapeBuilderLine,
    testing::Values(
        // The usual element line, from the masks of its bytes.
        LineCase{"ElementLine",
                 "         1       134         1         2       123 999999999\n",
                 {integer(1), integer(134), integer(1), integer(2), integer(123), integer(999999999), lineEnd(6)}},
        // Fixed decks' integers right-aligned in 10 columns, 1 to 8 digits
        // (four at a time with AVX2), and the lines of 10-column fields that
        // are not of that shape: a field of 9 digits, one not at the right of
        // its columns, one of 10 digits.
        LineCase{"TenColumnIntegers",
                 "  12345678         0         7  99999999         1        10\n",
                 {integer(12345678), integer(0), integer(7), integer(99999999), integer(1), integer(10), lineEnd(6)}},
        LineCase{"TenColumnsOneField", "         5\n", {integer(5), lineEnd(1)}},
        LineCase{"TenColumnsNotOfThatShape",
                 " 123456789       134         1     \n",
                 {integer(123456789), integer(134), integer(1), lineEnd(3)}},
        LineCase{"TenColumnsOfTenDigits", "1234567890         1\n", {integer(1234567890), integer(1), lineEnd(2)}},
        LineCase{"EveryDigitCount",
                 "1 12 123 1234 12345 123456 1234567 87654321 987654321\n",
                 {integer(1), integer(12), integer(123), integer(1234), integer(12345), integer(123456),
                  integer(1234567), integer(87654321), integer(987654321), lineEnd(9)}},
        // Longer than the masks take: the same entries the field by field way.
        LineCase{"LongIntegerLine",
                 std::string(60, ' ') + "1 2 3 4 5\n",
                 {integer(1), integer(2), integer(3), integer(4), integer(5), lineEnd(5)}},
        LineCase{"IntegerRange",
                 "2147483647 -2147483648 2147483648 12345678901\n",
                 {integer(2147483647), integer(-2147483647 - 1), other, other, lineEnd(4)}},
        // A fixed deck's coordinates: 20 columns each, signs as field ends.
        LineCase{"FixedReals",
                 "         1 1.000000000000000+0-2.500000000000000-1 3.125000000000000+2\n",
                 {integer(1), real(1.0), real(-0.25), real(312.5), lineEnd(4)}},
        // Their edges: zeros (a negative one too), a first digit of 0 that
        // others follow, the largest 16 digits, an exponent of two digits, a
        // point or letter after them.
        LineCase{"FixedRealEdges",
                 "-0.000000000000000+0 0.000000000000000+0 0.500000000000000-1 9.999999999999999+9"
                 " 1.000000000000000+10 1.000000000000000+1.5 1.000000000000000+1e\n",
                 {real(-0.0), real(0.0), real(0.05), real(9999999999.999999), real(1e10), other, other, lineEnd(7)}},
        // Fixed decks' node lines, whole: an ID in 10 columns (a sign after
        // it: read otherwise as a real), 20-column reals after a blank or a
        // sign, 16 digits past 2^53 (Eisel-Lemire's way) and exponents past
        // Clinger's, zeros.
        LineCase{"FixedNodeLines",
                 "         1-4.526295730313817-1 6.964446282245581-1+5.710958912804478-1\n",
                 {integerOnly(1), real(-0.4526295730313817), real(0.6964446282245581), real(0.5710958912804478),
                  lineEnd(4)}},
        LineCase{"FixedNodeLineEdges",
                 "  12345678 9.007199254740993+0-1.234567890123456-9 1.000000000000000+9\n",
                 {integer(12345678), real(9.007199254740993), real(-1.234567890123456e-9), real(1e9), lineEnd(4)}},
        LineCase{
            "FixedNodeLineNegativeZero", "         7-0.000000000000000+0\n", {integerOnly(7), real(-0.0), lineEnd(2)}},
        LineCase{"FixedNodeLineZero", "       007 0.000000000000000-5\n", {integer(7), real(0.0), lineEnd(2)}},
        // Lines of a node line's length that are not of its shape, as the
        // field rules read them: blanks inside the 20 columns, Fortran's
        // exponent without a letter, D, an ID of 9 digits, a first digit of 0
        // that others follow, an exponent of two digits, a '\r' before the '\n'.
        LineCase{"FixedNodeLinesOfOtherShapes",
                 "         1  -4.5262957303138-1               5.0-1              1.5D-3\n",
                 {integer(1), real(-0.45262957303138), real(0.5), real(1.5e-3), lineEnd(4)}},
        LineCase{"FixedNodeLineNineDigitId",
                 " 123456789 1.000000000000000+0\n",
                 {integer(123456789), real(1.0), lineEnd(2)}},
        LineCase{
            "FixedNodeLineFirstDigitZero", "         1 0.500000000000000-1\n", {integer(1), real(0.05), lineEnd(2)}},
        LineCase{
            "FixedNodeLineTwoDigitExponent", "         1 1.00000000000000+10\n", {integer(1), real(1e10), lineEnd(2)}},
        LineCase{
            "FixedNodeLineCarriageReturn", "         1 1.000000000000000+0\r\n", {integer(1), real(1.0), lineEnd(2)}},
        LineCase{"FreeReals",
                 "7, 1.5e3, -.5, 5., 1.5D-3\n",
                 {integer(7), real(1500.0), real(-0.5), real(5.0), real(1.5e-3), lineEnd(5)}},
        // Reals with a point as C writes them (free decks' shortest round-trip
        // decimals), and the edges of their quick way: 17, 19 and 20 digits,
        // leading zeros past 19, a halfway case (2^53 + 1: to even), the
        // smallest subnormal and the two sides of half of it, the largest
        // double and past it, underflow to 0 and -0.
        LineCase{"PointReals",
                 "-0.4526295730313817 0.43807145069033354 +1.25 -0.0137 3.9e-05 1.5E+300 -0.0 5.\n",
                 {real(-0.4526295730313817), real(0.43807145069033354), real(1.25), real(-0.0137), real(3.9e-05),
                  real(1.5e300), real(-0.0), real(5.0), lineEnd(8)}},
        LineCase{"PointRealEdges",
                 "1.234567890123456789 0.1234567890123456789 0.000000000000000000001234 9007199254740993.0"
                 " 4.9406564584124654e-324 2.4703282292062327e-324 2.4703282292062328e-324"
                 " 1.7976931348623157e308 1.7976931348623159e308 1.0e-400 -0.0e-30\n",
                 {real(1.234567890123456789), real(0.1234567890123456789), real(1.234e-21), real(9007199254740992.0),
                  real(4.9406564584124654e-324), real(0.0), real(4.9406564584124654e-324), real(1.7976931348623157e308),
                  other, real(0.0), real(-0.0), lineEnd(11)}},
        // Free decks' node lines, whole: an ID, then reals with a point after
        // one blank each, exponents, the edges of the double range, -0, 19
        // digits, no digit before the point (a 0 before it is one of the 19).
        LineCase{"FreeNodeLines",
                 "1 -0.4526295730313817 0.43807145069033354 -3.9e-05 1.5E+3 -12.5 1234567.25\n",
                 {integer(1), real(-0.4526295730313817), real(0.43807145069033354), real(-3.9e-05), real(1500.0),
                  real(-12.5), real(1234567.25), lineEnd(7)}},
        LineCase{"FreeNodeLineEdges",
                 "12345678 4.9406564584124654e-324 -0.0 1.7976931348623157e308 .1234567890123456789 .5\n",
                 {integer(12345678), real(4.9406564584124654e-324), real(-0.0), real(1.7976931348623157e308),
                  real(0.1234567890123456789), real(0.5), lineEnd(6)}},
        // Lines that start as a free deck's node line and are not of its
        // shape, as the field rules read them: Fortran's exponent without a
        // letter, D, 20 digits (a first 0 among them), past the largest
        // double, 8 digits before the point, an ID of 9 digits, two blanks, a
        // comma, a tab, a plus sign, a blank at the end.
        LineCase{
            "FreeNodeLinesOfOtherShapes",
            "1 5.0-1 1.5D-3 0.12345678901234567891 1.7976931348623159e308 12345678.5\n",
            {integer(1), real(0.5), real(1.5e-3), real(0.12345678901234567891), other, real(12345678.5), lineEnd(6)}},
        LineCase{"FreeNodeLineNineDigitId", "123456789 1.5\n", {integer(123456789), real(1.5), lineEnd(2)}},
        LineCase{"FreeNodeLineSeparators",
                 "1  1.5 ,2.5\t-3.5 +4.5 \n",
                 {integer(1), real(1.5), real(2.5), real(-3.5), real(4.5), lineEnd(5)}},
        // What the quick way leaves to the field rules: Fortran's exponent
        // without a letter (after a point, not after an exponent), D, an
        // exponent without digits or of five, a point alone.
        LineCase{"PointRealsLeftToTheRules",
                 "5.-1 1.5-3 1.5e3-3 1.5d3 1.5e 1.5e+ 1.5e12345 1.5e-12345 .\n",
                 {real(0.5), real(1.5e-3), real(1500.0), integer(-3), real(1500.0), other, other, other, real(0.0),
                  other, lineEnd(10)}},
        // Twenty significant digits: the field rules round them exactly.
        LineCase{"ManyDigits", "0.12345678901234567891\n", {real(0.12345678901234567891), lineEnd(1)}},
        // getReal reads these otherwise than getLong: "-0", and an integer
        // that a sign and a digit follow (Fortran's exponent without a letter).
        LineCase{"IntegerOnly", "-0 5-1 x\n", {integerOnly(0), integerOnly(5), integer(-1), other, lineEnd(4)}},
        LineCase{"OtherFields", "CONNECTIVITY 1x 1.5.5\n", {other, other, other, lineEnd(3)}},
        // A comma after the last field: readLine then delivers it.
        LineCase{"TrailingComma", "1 2,\n", {integer(1), integer(2), lineEnd(2, false)}},
        LineCase{"TrailingBlanksAndTabs", "1 \t \n", {integer(1), lineEnd(1)}},
        LineCase{"CarriageReturnLineEnd", "1 2.5\r\n", {integer(1), real(2.5), lineEnd(2)}},
        // A lone '\r' is an ordinary byte.
        LineCase{"LoneCarriageReturn", "1\r2\n", {other, lineEnd(1)}}, LineCase{"Empty", "\n", {lineEnd(0)}},
        // The file's last line, without a line end; a '\r' there is a byte of it.
        LineCase{"LastLine", "3 4.5", {integer(3), real(4.5), lineEnd(2)}, true},
        LineCase{"LastLineCarriageReturn", "3\r", {other, lineEnd(1)}, true}),
    cases::ByName());

// The element line's own way finds the line's end with its fields, and
// leaves every other line to the field by field way.
TEST(TapeBuilderIntegerLine, TakesOnlyWholeIntegerLines)
{
    struct Case {
        std::string bytes;
        bool taken;
    };
    for (const Case &row : {Case{"   1   134\nnext", true}, Case{"\n", true}, Case{std::string(62, ' ') + "7\n", true},
                            Case{std::string(63, ' ') + "7\n", false}, Case{"1 1234567890\n", false},
                            Case{"1 2.5\n", false}, Case{"1\t2\n", false}, Case{"1 2\r\n", false}}) {
        for (const bool avx2 : {true, false}) {
            if (!ETapeBuilder::setAvx2(avx2))
                continue;
            std::string buffer = row.bytes + '\n' + std::string(80, '\0');
            std::vector<quint64> out(70);
            const char *lineEnd = nullptr;
            const quint64 *written =
                ETapeBuilder::integerLineEntries(buffer.data(), buffer.data() + row.bytes.size(), out.data(), &lineEnd);
            EXPECT_EQ(written != nullptr, row.taken) << row.bytes;
            if (!written)
                continue;
            const char *newline = static_cast<const char *>(std::memchr(buffer.data(), '\n', buffer.size()));
            EXPECT_EQ(lineEnd, newline) << row.bytes;
            out.resize(static_cast<size_t>(written - out.data()));
            EXPECT_EQ(out, entriesOf(row.bytes)) << row.bytes;
        }
    }
    ETapeBuilder::setAvx2(true);
    // The '\n' after the bytes read is no line end: the line may go on.
    std::string cut = "1 2\n" + std::string(80, '\0');
    std::vector<quint64> out(8);
    const char *lineEnd = nullptr;
    EXPECT_EQ(ETapeBuilder::integerLineEntries(cut.data(), cut.data() + 3, out.data(), &lineEnd), nullptr);
}

// A run of element lines in one call: the entries and line records that
// line by line would give, up to the first other line, the bound on where a
// line may start and the room for entries and records.
TEST(TapeBuilderIntegerLine, TakesARunOfLines)
{
    const std::string bytes = "1 134 2\n   4 5\n\n" + std::string(60, ' ') + "6\n7 8\n1.5 2\n9\n";
    const std::string buffer = bytes + '\n' + std::string(80, '\0');
    const char *const data = buffer.data();
    // Line by line: every line's first byte and entries.
    std::vector<qint64> starts;
    std::vector<std::vector<quint64>> lines;
    for (size_t at = 0; at < bytes.size(); at = bytes.find('\n', at) + 1) {
        starts.push_back(qint64(at));
        lines.push_back(entriesOf(bytes.substr(at)));
    }
    struct Case {
        qint64 before;     // a line starts before this byte
        qint64 entryRoom;  // room for entries
        qint64 recordRoom; // and records
        size_t taken;      // lines taken
    };
    for (const Case &row : {Case{qint64(bytes.size()), 200, 20, 5}, Case{starts[2], 200, 20, 2},
                            Case{starts[2] + 1, 200, 20, 3}, Case{qint64(bytes.size()), 200, 4, 4},
                            Case{qint64(bytes.size()), ETapeBuilder::MaxIntegerLineEntries + 3, 20, 1}}) {
        for (const bool avx2 : {true, false}) {
            if (!ETapeBuilder::setAvx2(avx2))
                continue;
            std::vector<quint64> entries(size_t(row.entryRoom));
            std::vector<ETape::Line> records(size_t(row.recordRoom));
            ETapeBuilder::Tape tape{data,           entries.data(),
                                    entries.data(), entries.data() + entries.size(),
                                    records.data(), records.data() + records.size()};
            const char *next = ETapeBuilder::integerLines(data, data + row.before, data + bytes.size(), tape);
            ASSERT_EQ(size_t(tape.lines - records.data()), row.taken) << row.before << (avx2 ? " AVX2" : " SSE2");
            EXPECT_EQ(next - data, starts[row.taken]);
            std::vector<quint64> expected;
            for (size_t i = 0; i < row.taken; ++i) {
                EXPECT_EQ(records[i].firstByte, quint32(starts[i]));
                EXPECT_EQ(records[i].firstEntry, quint32(expected.size()));
                expected.insert(expected.end(), lines[i].begin(), lines[i].end());
            }
            EXPECT_EQ(std::vector<quint64>(entries.data(), tape.out), expected);
        }
    }
    ETapeBuilder::setAvx2(true);
}

TEST(NumberBytes, DigitRunsEightBytesAtOnce)
{
    struct Run {
        const char *bytes;
        int digits;
    };
    for (const Run run :
         {Run{"12345678", 8}, Run{"1234567 ", 7}, Run{"9+......", 1}, Run{" 1234567", 0}, Run{"0000:000", 4},
          Run{"\xFA"
              "9999999",
              0}}) {
        const quint64 word = NumberBytes::eightBytes(run.bytes);
        EXPECT_EQ(NumberBytes::leadingDigits(word), run.digits) << run.bytes;
        EXPECT_EQ(NumberBytes::eightDigits(run.bytes), run.digits == 8) << run.bytes;
        const std::string digits(run.bytes, static_cast<size_t>(run.digits));
        EXPECT_EQ(NumberBytes::digitsValue(word, run.digits), digits.empty() ? 0u : std::stoull(digits)) << run.bytes;
    }
    EXPECT_EQ(NumberBytes::eightDigitsValue("90000001"), 90000001u);
}

} // namespace
