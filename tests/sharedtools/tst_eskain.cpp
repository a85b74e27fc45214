/*
 * Writes small decks into temporary folders, reads them through ESkain and checks the answers, the
 * text left on the line, and the row and column. Single rules come as value tables, run by
 * fixtures that open a deck and share one scanner with the test body. The refill and read-ahead
 * tests compare instead: a pseudo-random sequence of calls writes down each answer, first read
 * serially and then with tiny buffers, worker threads, failing reads or memory given back midway,
 * and both texts must be equal. The others read decks of known content directly, among them a file
 * changed during the read and one larger than 4 GiB.
 */
#include <ehugepages.h>
#include <eskain.h>
#include <namedcase.h>
#include <scannerseams.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// A deck written to a file of its own for the life of the object.
class TempDeck
{
public:
    // The stream is a local of the constructor, so the content is flushed and the file closed
    // before a caller can open the deck by name(). Binary mode writes the bytes as given, which
    // the CRLF and NUL cases depend on.
    explicit TempDeck(const std::string &content, const char *fileName = "deck.dat")
        : path(dir.path().toLocal8Bit() + '/' + fileName)
    {
        std::ofstream out(path.constData(), std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    const char *name() const { return path.constData(); }
    QByteArray folder() const { return dir.path().toLocal8Bit(); }

private:
    // Must stay declared before path: members are initialised in the order of declaration, and
    // path is built from dir.path(). The folder and the deck in it are removed when this object
    // ends, so pointers from name() are good just that long.
    QTemporaryDir dir;
    QByteArray path;
};

// Reals are compared as bit patterns because == is too weak here: -0.0 == 0.0 is true, while their
// words are 0x8000000000000000 and 0. A result that is one unit off in the last place shows as
// well.
std::uint64_t bits(double value)
{
    std::uint64_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// The rest of the current line as readLine delivers it to the importer.
std::string restOfLine(ESkain &scanner, int size = 512)
{
    // At least one byte is allocated, so data() points to real storage even for size 0 or less.
    // The size itself is passed on unchanged, since readLine has rules of its own for such sizes.
    std::vector<char> buffer(static_cast<size_t>(std::max(size, 1)), 'Z');
    const int n = scanner.readLine(buffer.data(), size);
    // The end of the file gets a text of its own, so that a test can tell it from an empty line,
    // which comes back as "".
    if (n < 0)
        return "<none>";
    // Built from the returned count and not up to the first NUL, so NUL bytes inside a line reach
    // the comparison.
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// A scanner opened on a deck of the test's own, as the importer opens it.
class OpenedDeck : public testing::Test
{
protected:
    // Writes `content` as the deck and opens the scanner on it.
    void open(const std::string &content)
    {
        // emplace() destroys a deck from an earlier call together with its folder. gtest's ASSERT
        // macros need a function that returns void, which is why this helper gives no result; a
        // failure leaves this function but not the test that called it.
        m_deck.emplace(content);
        ASSERT_TRUE(scanner.open(deckName(), true, 256)) << deckName();
    }
    const char *deckName() const { return m_deck ? m_deck->name() : ""; }

    // Declared before m_deck and therefore destroyed after it: the deck's folder is removed while
    // the scanner may still have the file open, which a POSIX system allows.
    ESkain scanner;

private:
    std::optional<TempDeck> m_deck;
};

// Joins the shared deck and scanner with gtest's parameter interface, so a table-driven suite has
// open(), scanner and GetParam() in one fixture. Each case gets a fresh fixture object, hence a
// scanner with no state from the case before.
template <typename Case>
class OpenedDeckWithParam : public OpenedDeck, public testing::WithParamInterface<Case>
{
};

// An aggregate with a base: in LongCase{"Plain", "42", true, 42} the first value initialises the
// Named base and the others the fields in order. For a rejected field the value is not looked at,
// and the tables put 0 there.
struct LongCase : cases::Named<LongCase> {
    std::string field;
    bool accepted;
    int value;
};

class ESkainLongForms : public OpenedDeckWithParam<LongCase>
{};

// The blank before the field puts it in column 2, and the 9 after it shows where reading went on.
// An accepted field must leave the scanner so that the next getLong gives 9. A rejected one must
// leave the value, the position and the text as they were: for "12a" the rest of the line is still
// "12a 9".
TEST_P(ESkainLongForms, ReadsOrRejectsWithoutMoving)
{
    const LongCase &c = GetParam();
    open(" " + c.field + " 9\n");
    // A value that no case expects, so a failed read that stored part of a number would be seen.
    int value = -12345;
    if (c.accepted) {
        ASSERT_TRUE(scanner.getLong(&value));
        EXPECT_EQ(value, c.value);
        ASSERT_TRUE(scanner.getLong(&value)) << "the field ends where the next one starts";
        EXPECT_EQ(value, 9);
    } else {
        EXPECT_FALSE(scanner.getLong(&value));
        EXPECT_EQ(value, -12345) << "no half value";
        EXPECT_EQ(scanner.row(), 1);
        EXPECT_EQ(scanner.column(), 2);
        EXPECT_EQ(restOfLine(scanner), c.field + " 9") << "the position stays at the field";
    }
}

// The zero-padded cases have more digits than an int can have, so the length of a field alone must
// not decide about overflow. The minimum is written as -2147483647 - 1 because the literal
// 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Accepted, ESkainLongForms,
                         testing::Values(LongCase{"Plain", "42", true, 42}, LongCase{"PlusSign", "+7", true, 7},
                                         LongCase{"MinusSign", "-7", true, -7}, LongCase{"NegativeZero", "-0", true, 0},
                                         LongCase{"LeadingZeros", "0000000000000000000012", true, 12},
                                         LongCase{"Max", "2147483647", true, 2147483647},
                                         LongCase{"MaxWithLeadingZeros", "0002147483647", true, 2147483647},
                                         LongCase{"Min", "-2147483648", true, -2147483647 - 1}),
                         cases::ByName());

// 4294967297 is 2^32 + 1 and would come out as 1 if the digits were gathered in 32 bits without a
// check. In "NulInside" the literal is split before the 3, because "\03" would be read as one
// octal escape; the field is the four bytes 1, 2, NUL, 3.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ESkainLongForms,
    testing::Values(LongCase{"OneOverMax", "2147483648", false, 0}, LongCase{"OneUnderMin", "-2147483649", false, 0},
                    LongCase{"WrapsToSmallValue", "4294967297", false, 0},
                    LongCase{"TwentyDigits", "99999999999999999999", false, 0}, LongCase{"TrailingDot", "5.", false, 0},
                    LongCase{"Decimal", "1.0", false, 0}, LongCase{"LeadingDot", ".5", false, 0},
                    LongCase{"Exponent", "5e3", false, 0}, LongCase{"TrailingLetter", "12a", false, 0},
                    LongCase{"Hex", "0x10", false, 0}, LongCase{"SignOnly", "-", false, 0},
                    LongCase{"PlusOnly", "+", false, 0}, LongCase{"TwoSigns", "--5", false, 0},
                    LongCase{"LoneReturnInside", "12\rx", false, 0}, LongCase{"NulInside", "12\0"s + "3", false, 0}),
    cases::ByName());

struct RealCase : cases::Named<RealCase> {
    std::string field;
    std::string eForm; // the same number written for strtod; empty: rejected
};

class ESkainRealForms : public OpenedDeckWithParam<RealCase>
{};

// strtod is the reference, but it knows neither a D exponent nor one without a letter, so each
// case also carries the number in a form strtod reads: "5-1" is checked against "5e-1". The 9
// after the field is read as an integer to show that the real took none of it.
TEST_P(ESkainRealForms, MatchesStrtodBitForBit)
{
    const RealCase &c = GetParam();
    open(" " + c.field + " 9\n");
    double value = -12345.0;
    if (!c.eForm.empty()) {
        ASSERT_TRUE(scanner.getReal(&value));
        EXPECT_EQ(bits(value), bits(std::strtod(c.eForm.c_str(), nullptr))) << value;
        int next = 0;
        ASSERT_TRUE(scanner.getLong(&next)) << "the field ends where the next one starts";
        EXPECT_EQ(next, 9);
    } else {
        EXPECT_FALSE(scanner.getReal(&value));
        EXPECT_EQ(value, -12345.0) << "no half value";
        EXPECT_EQ(scanner.column(), 2);
        // 4096 bytes and not the usual 512, because one of the rejected fields is over a thousand
        // characters long and would be cut before the comparison.
        EXPECT_EQ(restOfLine(scanner, 4096), c.field + " 9") << "the position stays at the field";
    }
}

// 999 digits and a dot, about 1.1e299: within the range of a double as it stands, and far beyond
// it with the exponent that the rejected case adds.
const std::string thousandDigits = std::string(300, '1') + "." + std::string(699, '2');
const std::string zeros900 = std::string(900, '0');

// Underflow is accepted and gives a zero with the sign of the field, so "-1d-400" must be -0.0.
// The exponent may have more digits than a 64-bit integer holds. "ThousandLeadingZeros" has its 1
// in the 1001st decimal place, so 1e-1001 times 1e1000 is 0.1: neither the zeros nor the exponent
// may be judged alone. Half the smallest subnormal lies between the two 2.47e-324 cases, so one
// gives that subnormal and the other 0.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ESkainRealForms,
    testing::Values(
        RealCase{"Integer", "5", "5"}, RealCase{"TrailingDot", "5.", "5."}, RealCase{"LeadingDot", ".5", ".5"},
        RealCase{"Negative", "-1.25", "-1.25"}, RealCase{"PlusSign", "+2", "2"}, RealCase{"LowerE", "1.5e3", "1.5e3"},
        RealCase{"UpperESignedExponent", "1.5E+03", "1.5E+03"}, RealCase{"LowerD", "1.5d3", "1.5e3"},
        RealCase{"UpperDNegativeExponent", "1.5D-3", "1.5e-3"},
        RealCase{"FortranNegativeExponent", "5.000000000000000-1", "5.000000000000000e-1"},
        RealCase{"FortranPositiveExponent", "-4.000000000000000+1", "-4.000000000000000e+1"},
        RealCase{"FortranZero", "0.000000000000000+0", "0.0"},
        RealCase{"FortranThirds", "6.666666666666666-1", "6.666666666666666e-1"},
        RealCase{"FortranWithoutDot", "5-1", "5e-1"}, RealCase{"NegativeZero", "-0.0", "-0.0"},
        RealCase{"NotExactInBinary", "0.1", "0.1"},
        RealCase{"SeventeenDigits", "1.2345678901234567", "1.2345678901234567"},
        RealCase{"UnderflowToZero", "1e-400", "1e-400"}, RealCase{"NegativeUnderflowToZero", "-1d-400", "-1e-400"},
        RealCase{"SmallestSubnormal", "4.9406564584124654e-324", "4.9406564584124654e-324"},
        RealCase{"JustAboveHalfSmallestSubnormal", "2.4703282292062328e-324", "2.4703282292062328e-324"},
        RealCase{"JustBelowHalfSmallestSubnormal", "2.4703282292062327e-324", "2.4703282292062327e-324"},
        RealCase{"Subnormal", "4e-320", "4e-320"},
        RealCase{"MaxDouble", "1.7976931348623157e308", "1.7976931348623157e308"},
        RealCase{"ZeroWithHugeExponent", "0e99999999999", "0"},
        RealCase{"HugeNegativeExponent", "1e-99999999999999999999", "0"},
        RealCase{"ExponentWithManyZeros", "1e000000000000000000000000003", "1e3"},
        RealCase{"ThousandDigits", thousandDigits, thousandDigits},
        RealCase{"ThousandFractionDigits", "0." + std::string(1000, '7'), "0." + std::string(1000, '7')},
        RealCase{"ThousandLeadingZeros", "0." + std::string(1000, '0') + "1e1000", "0.1"},
        // 2^53 + 1 is halfway between two doubles; a 1 far past the 800th digit
        // puts it above, and must round up.
        RealCase{"HalfwayThenDistantOne", "9007199254740993." + zeros900 + "1", "9007199254740994"},
        RealCase{"ExactlyHalfwayRoundsToEven", "9007199254740993" + zeros900 + "e-900", "9007199254740992"}),
    cases::ByName());

// Where the conversion changes its way: the exact product (mantissa below 2^53,
// exponent within 22), Eisel-Lemire (19 digits at most, or 20 and more cut to
// 19), and the complete conversion for what neither settles.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, ESkainRealForms,
    testing::Values(RealCase{"TwoPow53Less1", "9007199254740991", "9007199254740991"},
                    RealCase{"TwoPow53", "9007199254740992", "9007199254740992"},
                    RealCase{"TwoPow53Plus1", "9007199254740993", "9007199254740993"},
                    RealCase{"TwoPow53Plus3", "9007199254740995", "9007199254740995"},
                    RealCase{"TwoPow53Less1TimesE22", "9007199254740991e22", "9007199254740991e22"},
                    RealCase{"TwoPow53Less1TimesE23", "9007199254740991e23", "9007199254740991e23"},
                    RealCase{"TwoPow53Less1OverE22", "9007199254740991e-22", "9007199254740991e-22"},
                    RealCase{"TwoPow53Less1OverE23", "9007199254740991e-23", "9007199254740991e-23"},
                    RealCase{"OneE22", "1e22", "1e22"}, RealCase{"OneE23", "1e23", "1e23"},
                    RealCase{"OneEMinus22", "1e-22", "1e-22"}, RealCase{"OneEMinus23", "1e-23", "1e-23"},
                    RealCase{"FortranE22", "1.5+22", "1.5e22"}, RealCase{"FortranE23", "1.5+23", "1.5e23"},
                    RealCase{"FortranEMinus23", "7.000000000000001-23", "7.000000000000001e-23"},
                    RealCase{"FortranSubnormal", "4.940656458412465-324", "4.940656458412465e-324"},
                    RealCase{"NineteenDigits", "1234567890123456789", "1234567890123456789"},
                    RealCase{"NineteenNines", "9999999999999999999", "9999999999999999999"},
                    RealCase{"TwentyDigits", "12345678901234567890", "12345678901234567890"},
                    RealCase{"UInt64Max", "18446744073709551615", "18446744073709551615"},
                    RealCase{"UInt64MaxPlus1", "18446744073709551616", "18446744073709551616"},
                    RealCase{"SeventeenDigitsPointThree", "0.30000000000000004", "0.30000000000000004"},
                    RealCase{"Epsilon", "2.2204460449250313e-16", "2.2204460449250313e-16"},
                    // 1 + 2^-53 is halfway between 1 and the next double: ties to even, and one
                    // unit in the last of 55 digits either way decides.
                    RealCase{"HalfwayAfterOneTiesToEven", "1.00000000000000011102230246251565404236316680908203125",
                             "1.00000000000000011102230246251565404236316680908203125"},
                    RealCase{"JustAboveHalfwayAfterOne", "1.00000000000000011102230246251565404236316680908203126",
                             "1.00000000000000011102230246251565404236316680908203126"},
                    RealCase{"JustBelowHalfwayAfterOne", "1.00000000000000011102230246251565404236316680908203124",
                             "1.00000000000000011102230246251565404236316680908203124"},
                    RealCase{"HalfwayTwentyDigits", "9007199254740993.0", "9007199254740993.0"},
                    RealCase{"LargestSubnormal", "2.2250738585072009e-308", "2.2250738585072009e-308"},
                    RealCase{"SmallestNormal", "2.2250738585072014e-308", "2.2250738585072014e-308"},
                    RealCase{"BetweenSubnormalAndNormal", "2.2250738585072011e-308", "2.2250738585072011e-308"},
                    RealCase{"TwoSmallestSubnormals", "1e-323", "1e-323"},
                    RealCase{"MaxDoubleAsDigits", "17976931348623157e292", "17976931348623157e292"},
                    RealCase{"NearMaxDoubleRoundsDown", "1.7976931348623158e308", "1.7976931348623158e308"},
                    RealCase{"ThirtyDigits", "123456789012345678901234567890", "123456789012345678901234567890"},
                    RealCase{"ThirtyDigitsFraction", "0.123456789012345678901234567890e-300",
                             "0.123456789012345678901234567890e-300"}),
    cases::ByName());

// Overflow is refused where underflow is not: a result that would round to infinity is no field.
// "1.7976931348623159e308" lies past the point halfway above the largest double, while the same
// digits ending in 8 are accepted above. Words such as "nan" and "inf" and hexadecimal numbers,
// which strtod would take, are refused too.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ESkainRealForms,
    testing::Values(RealCase{"Overflow", "1e999", ""}, RealCase{"NegativeOverflow", "-1D999", ""},
                    RealCase{"JustOverMaxDouble", "1.7976931348623159e308", ""},
                    RealCase{"FortranOverflow", "1.0+999", ""},
                    RealCase{"ThousandDigitsTimesHugeExponent", thousandDigits + "e99999", ""},
                    RealCase{"ThousandDigitsPastMaxDouble", "1" + std::string(999, '0'), ""},
                    RealCase{"Nan", "nan", ""}, RealCase{"Inf", "inf", ""}, RealCase{"MinusInfinity", "-infinity", ""},
                    RealCase{"ExponentWithoutDigits", "1e", ""}, RealCase{"ExponentSignWithoutDigits", "1e+", ""},
                    RealCase{"DWithoutDigits", "1d", ""}, RealCase{"TrailingLetter", "1.5x", ""},
                    RealCase{"DotOnly", ".", ""}, RealCase{"SignAndDot", "+.", ""}, RealCase{"ExponentOnly", "e5", ""},
                    RealCase{"DotAfterExponent", "1.5e3.2", ""}, RealCase{"DotAfterFortranExponent", "1.5-3.0", ""},
                    RealCase{"Hex", "0x1p3", ""}, RealCase{"TwoDots", "1..2", ""}, RealCase{"TwoSigns", "--1", ""},
                    RealCase{"LoneReturnAfter", "1.5\r", ""}),
    cases::ByName());

// One line of a fixed-column deck, read as an integer and then as many reals as the list holds.
// endColumn counts from 1.
struct FixedColumnCase : cases::Named<FixedColumnCase> {
    std::string line;
    int id;
    std::vector<double> reals;
    int endColumn; // where the next getReal finds no field
};

class ESkainFixedColumns : public OpenedDeckWithParam<FixedColumnCase>
{};

// No blank stands between the fields, so the sign has to end one and start the next. In "NodeLine"
// the id fills 10 columns and three reals 20 each, 70 in all, so the read that finds nothing
// reports column 71. Each real has an exponent sign as well, which must not be taken for the next
// field: "-1.600000000000000+1" is -16.
TEST_P(ESkainFixedColumns, NegativeRealsTouchTheFieldBefore)
{
    const FixedColumnCase &c = GetParam();
    open(c.line + "\n");
    int id = 0;
    ASSERT_TRUE(scanner.getLong(&id));
    EXPECT_EQ(id, c.id);
    for (double expected : c.reals) {
        double value = 0;
        ASSERT_TRUE(scanner.getReal(&value));
        EXPECT_EQ(bits(value), bits(expected));
    }
    double value = 0;
    EXPECT_FALSE(scanner.getReal(&value));
    EXPECT_EQ(scanner.column(), c.endColumn);
}

// Fixed 10/20 columns: each negative coordinate touches the field before it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ESkainFixedColumns,
    testing::Values(
        FixedColumnCase{"NodeLine",
                        "        46-1.600000000000000+1-1.000000000000000+1-5.000000000000000-1",
                        46,
                        {-16.0, -10.0, -0.5},
                        71},
        FixedColumnCase{
            "IntegerThenFortranReals", "         1-4.000000000000000+1-1.000000000000000+1", 1, {-40.0, -10.0}, 51}),
    cases::ByName());

using ESkainAbutting = OpenedDeck;

TEST_F(ESkainAbutting, SignsSplitIntegersAndEndReals)
{
    // Integers touching; a real whose exponent is followed by a sign; a real
    // followed by a sign that no digit follows, so it is no exponent.
    open("1-4+5-6\n1.5e3-2 7.5D1+3\n2.5-x\n");
    // An integer ends at a sign, so "1-4+5-6" is the four fields 1, -4, 5 and -6.
    int a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(scanner.getLong(&a) && scanner.getLong(&b) && scanner.getLong(&c) && scanner.getLong(&d));
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({1, -4, 5, -6}));
    scanner.readLine(nullptr, 0);

    // Once a real has an exponent, the next sign starts a new field: "1.5e3-2" is 1500 and then
    // -2, and "7.5D1+3" is 75 and then 3. Without the written exponent the same sign and digit
    // would belong to the real.
    double x = 0, y = 0;
    ASSERT_TRUE(scanner.getReal(&x));
    ASSERT_TRUE(scanner.getLong(&a));
    ASSERT_TRUE(scanner.getReal(&y));
    ASSERT_TRUE(scanner.getLong(&b));
    EXPECT_EQ(x, 1500.0);
    EXPECT_EQ(a, -2);
    EXPECT_EQ(y, 75.0);
    EXPECT_EQ(b, 3);
    scanner.readLine(nullptr, 0);

    // Here the sign has no digit after it, so the real ends at 2.5 and the next field is "-x",
    // which starts in column 4 and is no number.
    ASSERT_TRUE(scanner.getReal(&x));
    EXPECT_EQ(x, 2.5);
    EXPECT_FALSE(scanner.getReal(&x));
    EXPECT_EQ(scanner.column(), 4);
    EXPECT_EQ(restOfLine(scanner), "-x");
}

using ESkainLineEnds = OpenedDeck;

// The return of a CRLF belongs to the line end: the missing third field is reported in column 4,
// right after the 2, and the rest of the line is empty. The row changes when readLine passes the
// line end, not when a field is missing. After the last line end readLine gives -1, and the
// position is row 3, column 1.
TEST_F(ESkainLineEnds, CrLfEndsLineForFieldsAndLines)
{
    open("1 2\r\n3\r\n");
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(scanner.getLong(&value)) << "a field never crosses a line end";
    EXPECT_FALSE(scanner.getLong(&value)) << "and a failed read does not move to the next line";
    EXPECT_EQ(scanner.row(), 1);
    EXPECT_EQ(scanner.column(), 4);
    EXPECT_EQ(restOfLine(scanner), "");
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(scanner.readLine(nullptr, 0), 0);
    EXPECT_EQ(scanner.readLine(nullptr, 0), -1);
    EXPECT_EQ(scanner.row(), 3);
    EXPECT_EQ(scanner.column(), 1);
}

// Just the return directly before the newline belongs to the line end, so "x\r\r\n" delivers
// "x\r". A return inside a field does not separate either: "1\r2" is one field, no integer, and
// the failed read stays in column 1.
TEST_F(ESkainLineEnds, LoneReturnIsAnOrdinaryByte)
{
    open("a\rb\nx\r\r\n1\r2\n");
    EXPECT_EQ(restOfLine(scanner), "a\rb");
    EXPECT_EQ(restOfLine(scanner), "x\r");
    int value = 0;
    EXPECT_FALSE(scanner.getLong(&value));
    EXPECT_EQ(scanner.column(), 1);
    EXPECT_EQ(restOfLine(scanner), "1\r2");
}

// The end of the file ends a field and a line as a newline would. readLine passes over the rest
// and returns 0, then returns -1, and the row has moved on to 2 although no newline was read.
TEST_F(ESkainLineEnds, LastLineWithoutLineEnd)
{
    open("1 2");
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_FALSE(scanner.getLong(&value));
    EXPECT_EQ(scanner.row(), 1);
    EXPECT_EQ(scanner.column(), 4);
    EXPECT_EQ(scanner.readLine(nullptr, 0), 0) << "the unterminated last line is a line";
    EXPECT_EQ(scanner.readLine(nullptr, 0), -1);
    EXPECT_FALSE(scanner.getLong(&value));
    EXPECT_EQ(scanner.row(), 2);
    EXPECT_EQ(scanner.column(), 1);
}

// At the end of the file readLine returns -1 and does not touch the buffer, not even to write a
// NUL. skipRecord has nothing to pass over, so the position stays at row 1, column 1.
TEST_F(ESkainLineEnds, EmptyFileHasNoLine)
{
    open("");
    char text[8] = "Z";
    EXPECT_EQ(scanner.readLine(text, 8), -1);
    EXPECT_EQ(text[0], 'Z');
    int value = 0;
    double real = 0;
    EXPECT_FALSE(scanner.getLong(&value));
    EXPECT_FALSE(scanner.getReal(&real));
    scanner.skipRecord();
    EXPECT_EQ(scanner.row(), 1);
    EXPECT_EQ(scanner.column(), 1);
}

// The counterpart of the empty file: 0 with a terminated empty text means an empty line, and -1
// means there is none. Callers that loop on readLine have to test for a negative result and not
// for 0.
TEST_F(ESkainLineEnds, NewlineAloneIsOneEmptyLine)
{
    open("\n");
    char text[8] = "Z";
    EXPECT_EQ(scanner.readLine(text, 8), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(scanner.readLine(text, 8), -1);
    EXPECT_EQ(scanner.row(), 2);
}

struct LineCase : cases::Named<LineCase> {
    std::string line; // followed by "\nnext\n" in the deck
    int size;
    std::string delivered;
};

class ESkainReadLine : public OpenedDeckWithParam<LineCase>
{};

// The buffer has four bytes more than the size passed on, all filled with Z. A terminator written
// one place too far would hit buffer[size], the first of them. The call has to consume the whole
// line even when it delivers a part, so the following call must give "next".
TEST_P(ESkainReadLine, DeliversAndPassesOverTheRest)
{
    const LineCase &c = GetParam();
    open(c.line + "\nnext\n");
    std::vector<char> buffer(static_cast<size_t>(c.size) + 4, 'Z');
    const int n = scanner.readLine(buffer.data(), c.size);
    ASSERT_EQ(n, static_cast<int>(c.delivered.size()));
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), c.delivered);
    EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
    EXPECT_EQ(buffer[static_cast<size_t>(c.size)], 'Z') << "nothing written past size bytes";
    EXPECT_EQ(restOfLine(scanner), "next");
}

// Trailing blanks go first and the cut to size - 1 bytes comes second. With size 5, "AB  CD   "
// becomes "AB  CD" and then "AB  ": blanks that end up last through the cut are kept. A NUL is not
// a blank, so one at the end of the line is delivered and counted.
INSTANTIATE_TEST_SUITE_P(
    Rules, ESkainReadLine,
    testing::Values(LineCase{"Keyword", "COORDINATES", 512, "COORDINATES"},
                    LineCase{"KeywordWithTrailingBlanksAndCrLf", "COORDINATES \t  \r", 512, "COORDINATES"},
                    LineCase{"LeadingBlanksKept", "   x y", 512, "   x y"},
                    LineCase{"TrailingCommaKept", "a, ", 512, "a,"}, LineCase{"EmptyLine", "", 512, ""},
                    LineCase{"BlanksOnly", " \t ", 512, ""}, LineCase{"CutToSizeLessOne", "ABCDEFGH", 4, "ABC"},
                    LineCase{"ExactFit", "ABC", 4, "ABC"}, LineCase{"TrimmedBeforeCut", "AB    ", 4, "AB"},
                    LineCase{"CutKeepsInnerBlanks", "AB  CD   ", 5, "AB  "},
                    LineCase{"SizeOneDeliversEmptyText", "abc", 1, ""},
                    LineCase{"LongLineCut", std::string(3000, 'q'), 512, std::string(511, 'q')},
                    LineCase{"NulBytesDelivered", "a\0b\0"s, 512, "a\0b\0"s}),
    cases::ByName());

using ESkainReadLineOther = OpenedDeck;

// A size of 0, a null buffer and a negative size each pass over one line, return 0 and write
// nothing. The three calls use up the three lines, so the fourth gives -1.
TEST_F(ESkainReadLineOther, NoBufferPassesOverTheLine)
{
    open("first\nsecond\nthird\n");
    char text[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(scanner.readLine(text, 0), 0);
    EXPECT_EQ(text[0], 'Z');
    EXPECT_EQ(scanner.readLine(nullptr, 512), 0);
    EXPECT_EQ(scanner.readLine(text, -3), 0);
    EXPECT_EQ(scanner.readLine(text, 0), -1);
}

// The rest starts directly after the last character of the field, so the blank before "rest" is
// delivered, while the blanks at the end of the line are trimmed.
TEST_F(ESkainReadLineOther, DeliversTheRestAfterFields)
{
    open("  7 rest of line  \n");
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_EQ(restOfLine(scanner), " rest of line");
    EXPECT_EQ(scanner.row(), 2);
    EXPECT_EQ(scanner.column(), 1);
}

// Numbers counting up from first, with four blanks before each one, so the text can be put right
// after another field. Different starting values show which line a field came from: fields(200, 3)
// gives 200, 201 and 202.
std::string fields(int first, int count)
{
    std::string line;
    for (int i = 0; i < count; ++i)
        line += "    " + std::to_string(first + i);
    return line;
}

struct SkipCase : cases::Named<SkipCase> {
    std::string record; // lines of one record, read as id and type, then skipped
    int nextRow;        // the row of the record after it
};

class ESkainSkipRecord : public OpenedDeckWithParam<SkipCase>
{};

// The record of the case is followed by one with id 77. If skipRecord stops a line early, the next
// id is one of the continuation's numbers; if it goes a line too far, there is none. The id and
// the type are already read at that point and still count towards the line's 16 fields.
TEST_P(ESkainSkipRecord, PassesOverContinuationLines)
{
    const SkipCase &c = GetParam();
    open(c.record + "      77       134 1 2 3 4\n");
    int id = 0, type = 0;
    ASSERT_TRUE(scanner.getLong(&id));
    ASSERT_TRUE(scanner.getLong(&type));
    scanner.skipRecord();
    EXPECT_EQ(scanner.row(), c.nextRow);
    EXPECT_EQ(scanner.column(), 1);
    ASSERT_TRUE(scanner.getLong(&id));
    EXPECT_EQ(id, 77);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ESkainSkipRecord,
    testing::Values(
        SkipCase{"FifteenFieldsIsOneLine", "1 7" + fields(100, 13) + "\n", 2},
        SkipCase{"SixteenFieldsGoOn", "1 7" + fields(100, 14) + "\n" + fields(200, 3) + "\n", 3},
        // A 20-node brick: 16 fields, then 6 on the next line.
        SkipCase{"TwentyTwoFields", "1 21" + fields(100, 14) + "\n" + fields(200, 6) + "\n", 3},
        SkipCase{"ChainOf16And16And3", "1 21" + fields(100, 14) + "\n" + fields(200, 16) + "\n" + fields(300, 3) + "\n",
                 4},
        SkipCase{"SeventeenFieldsIsOneLine", "1 21" + fields(100, 15) + "\n", 2},
        SkipCase{"CrLfLines", "1 21" + fields(100, 14) + "\r\n" + fields(200, 6) + "\r\n", 3},
        SkipCase{"CommasAndTabs", "1,21" + std::string(",\t,1") + fields(100, 13) + "\n" + fields(200, 6) + "\n", 3},
        // 15 blank-separated words, one of them two integers touching: 16 fields.
        SkipCase{"TouchingIntegersCountTwice", "1 21" + fields(100, 12) + " 5-6\n" + fields(200, 6) + "\n", 3},
        // A real with a letterless exponent is one field: 15.
        SkipCase{"FortranRealCountsOnce", "1 21" + fields(100, 12) + " 5.0-6\n", 2},
        // A mantissa and a sign that no digit follows are two fields: 16.
        SkipCase{"RealThenBareSignCountTwice", "1 21" + fields(100, 12) + " 5.0-\n" + fields(200, 6) + "\n", 3},
        // Text that is no number is one field up to the next separator: 15.
        SkipCase{"TextWithSignsCountsOnce", "1 21" + fields(100, 12) + " a-1-2\n", 2}),
    cases::ByName());

using ESkainSkipRecordOther = OpenedDeck;

// The full line asks for a continuation that the file does not have. skipRecord must stop at the
// end and leave the scanner as after any last line, at row 2, column 1.
TEST_F(ESkainSkipRecordOther, SixteenFieldsOnTheLastLine)
{
    open("1 21" + fields(100, 14));
    scanner.skipRecord();
    EXPECT_EQ(scanner.readLine(nullptr, 0), -1);
    EXPECT_EQ(scanner.row(), 2);
    EXPECT_EQ(scanner.column(), 1);
}

// The failed getLong does not move past "x", so skipRecord meets it again and has to count it
// once: 1, 21, x and 13 more are 16. Counted twice or left out, the continuation line would not be
// skipped, and the next integer would be 200 and not 9.
TEST_F(ESkainSkipRecordOther, FailedFieldIsCountedWithTheRest)
{
    // The third field fails as an integer; it still is one of the line's 16.
    open("1 21 x" + fields(100, 13) + "\n" + fields(200, 6) + "\n9\n");
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    ASSERT_TRUE(scanner.getLong(&value));
    ASSERT_FALSE(scanner.getLong(&value));
    scanner.skipRecord();
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_EQ(value, 9);
}

using ESkainPosition = OpenedDeck;

// After a field that was read, the position is where that field starts and not where reading goes
// on; after one that failed, it is where the failed one starts. A message about a bad value can
// therefore use row() and column() directly in both cases.
TEST_F(ESkainPosition, FailedFieldMidLine)
{
    // "1x4" is no integer; it starts in column 18 of line 2.
    open("CONNECTIVITY\n         1       1x4\n");
    EXPECT_EQ(restOfLine(scanner), "CONNECTIVITY");
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_EQ(scanner.row(), 2);
    EXPECT_EQ(scanner.column(), 10) << "a field read: where it starts";
    EXPECT_FALSE(scanner.getLong(&value));
    EXPECT_EQ(scanner.row(), 2);
    EXPECT_EQ(scanner.column(), 18);
}

// Two blanks, the 5 and two more blanks are five characters, so the missing field is reported in
// column 6.
TEST_F(ESkainPosition, MissingFieldJustPastTheLastCharacter)
{
    // Trailing blanks are characters of the line; the line end is not.
    open("  5  \r\n");
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_FALSE(scanner.getLong(&value));
    EXPECT_EQ(scanner.row(), 1);
    EXPECT_EQ(scanner.column(), 6);
}

TEST_F(ESkainPosition, EndOfFileIsTheLineAfterTheLast)
{
    open("COORDINATES\n3 1\n");
    scanner.readLine(nullptr, 0);
    scanner.readLine(nullptr, 0);
    int value = 0;
    EXPECT_FALSE(scanner.getLong(&value));
    EXPECT_EQ(scanner.row(), 3);
    EXPECT_EQ(scanner.column(), 1);
}

using ESkainOpen = OpenedDeck;

// Each scanner is opened on a good deck first, so that the failing open has something to close;
// openWithBufferBytes then fails on a scanner that is already closed. A plain blocking open of a
// FIFO for reading waits for a writer, and here none comes, so a scanner that opened it that way
// would hang the test.
TEST_F(ESkainOpen, FailsAndLeavesNothingOpen)
{
    const TempDeck deck("1\n");
    // The three names are kept in variables because the table below holds bare pointers into them.
    const QByteArray folder = deck.folder();
    const QByteArray missing = folder + "/missing.dat";
    const QByteArray fifo = deck.folder() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    struct Case {
        const char *what;
        const char *name;
    } targets[] = {
        {"null name", nullptr},
        {"empty name", ""},
        {"missing file", missing.constData()},
        {"directory", folder.constData()},
        {"FIFO (no writer: must not wait for one)", fifo.constData()},
    };
    for (const Case &c : targets) {
        SCOPED_TRACE(c.what);
        ESkain fresh;
        ASSERT_TRUE(fresh.open(deck.name(), true, 1));
        EXPECT_FALSE(fresh.open(c.name, true, 256));
        EXPECT_FALSE(fresh.isOpen()) << "what was open before is closed";
        EXPECT_FALSE(fresh.openWithBufferBytes(c.name, false, 1));
        EXPECT_FALSE(fresh.isOpen());
    }
}

// Whether a user other than root can open the file: in a child process that,
// when the suite runs as root, becomes the user nobody first. -1 when that
// cannot be arranged.
int opensAsAnotherUser(const char *fileName)
{
    // The user is changed in a child, since a process that has given up root cannot go back and
    // the tests after this one still need their rights. The answer comes back as the exit status:
    // 1 opened, 0 not opened, 2 the user could not be changed.
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Root can read a file whatever its mode, so the check would mean nothing under that user.
        // The order matters: groups first, then the group id, the user id last, because without
        // root's user id the other two can no longer be changed.
        if (::geteuid() == 0) {
            const gid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
                || ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(2);
        }
        // _exit ends the child without running exit handlers or flushing stream buffers copied
        // from the parent, so the test output is not written twice.
        ESkain scanner;
        ::_exit(scanner.open(fileName, true, 256) ? 1 : 0);
    }
    int status = 0;
    // Status 2, a death by signal and a failed wait all become -1, which matches neither of the
    // answers the caller expects.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return WEXITSTATUS(status);
}

// The readable deck is the control: it shows that the other user gets as far as the file, so the
// refusal of the second deck comes from its mode 0. The folders are opened to 0755 because
// QTemporaryDir makes them accessible to their owner alone.
TEST_F(ESkainOpen, FailsForUnreadableFile)
{
    const TempDeck deck("1\n");
    const TempDeck readable("1\n");
    for (const TempDeck *d : {&deck, &readable})
        ASSERT_EQ(::chmod(d->folder().constData(), 0755), 0);
    ASSERT_EQ(::chmod(deck.name(), 0), 0);
    ASSERT_EQ(::chmod(readable.name(), 0644), 0);
    EXPECT_EQ(opensAsAnotherUser(readable.name()), 1) << "the other user reaches the folder";
    EXPECT_EQ(opensAsAnotherUser(deck.name()), 0);
}

// A scanner that was closed and one that was never open must behave the same: reads fail, readLine
// gives -1, and the caller's variables keep their values. Row and column are 0, which an open
// scanner does not report, since its positions start at 1.
TEST_F(ESkainOpen, ClosedScannerDoesNothing)
{
    const TempDeck deck("1 2.5\nline\n");
    ESkain opened;
    ASSERT_TRUE(opened.open(deck.name(), false, 0));
    opened.close();
    ESkain never;
    for (ESkain *each : {&opened, &never}) {
        int value = 7;
        double real = 7.0;
        char text[4] = "ZZZ";
        EXPECT_FALSE(each->isOpen());
        EXPECT_FALSE(each->getLong(&value));
        EXPECT_FALSE(each->getReal(&real));
        EXPECT_EQ(each->readLine(text, 4), -1);
        each->skipRecord();
        EXPECT_EQ(value, 7);
        EXPECT_EQ(real, 7.0);
        EXPECT_EQ(text[0], 'Z');
        EXPECT_EQ(each->row(), 0);
        EXPECT_EQ(each->column(), 0);
    }
}

TEST_F(ESkainOpen, ReopenStartsAgain)
{
    open("first\n 1 x\n");
    scanner.readLine(nullptr, 0);
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    ASSERT_FALSE(scanner.getLong(&value));
    EXPECT_EQ(scanner.column(), 4);
    ASSERT_TRUE(scanner.openWithBufferBytes(deckName(), true, 3));
    EXPECT_EQ(scanner.row(), 1);
    EXPECT_EQ(scanner.column(), 1);
    EXPECT_EQ(restOfLine(scanner), "first");
}

// With nowhere to store a value, the call fails before it consumes anything: the next getLong
// still gives the first field, 5.
TEST_F(ESkainOpen, NullValuePointerReadsNothing)
{
    open("5 6\n");
    EXPECT_FALSE(scanner.getLong(nullptr));
    EXPECT_FALSE(scanner.getReal(nullptr));
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_EQ(value, 5);
}

// A deck that has every rule in it: CRLF and lone CR, abutting fields, letterless
// exponents, long lines and fields, 16-field records with continuations, failing
// fields, NUL bytes, and a last line without a line end.
std::string everythingDeck()
{
    std::string deck;
    deck += "title  with trailing blanks   \r\n";
    deck += "COORDINATES\n";
    deck += "         3         4         0         1\n";
    deck += "        46-1.600000000000000+1-1.000000000000000+1-5.000000000000000-1\n";
    deck += "         2 4.166666666666666-1 0.000000000000000+0 4.166666666666666-1\r\n";
    deck += "  3,1.5d3,\t-2.5E-2 , .5 5. +7\n";
    deck += "  4 1e-400 1e999 nan 0x10 1.5-x 2147483648 -2147483648 2147483647\n";
    // Two reals that go beyond both a small buffer and the digits a double can hold: a thousand
    // nines scaled down by 990 places, about 1e10, and a 1 in the 901st decimal place scaled up by
    // 901, which is exactly 1.
    deck += "  5 " + std::string(1000, '9') + ".5e-990 " + "0." + std::string(900, '0') + "1e901\n";
    deck += "a\rb\r\r\n\n\r\n   \t \n";
    deck += std::string(1500, 'L') + "  \n";
    deck += "CONNECTIVITY\n";
    deck += "         3         0         1\n";
    deck += "         1        21" + fields(100, 14) + "\n" + fields(200, 6) + "\n";
    deck += "         2       134         1         9        21        13\n";
    deck += "         3         7" + fields(300, 14) + "\r\n" + fields(400, 16) + "\r\n" + fields(500, 3) + "\n";
    deck += "         4       134 1 2 x 4\n";
    // The s suffix makes a std::string that knows its length. Appended as a plain literal, the
    // line would end at its first NUL and lose its newline.
    deck += "nul\0inside 12\0 3\n"s;
    deck += "1-2+3-4 5.0-6 5.0- a-1 12\r3 1e5-2\n";
    deck += "-0 -00 +0 7-0 1 ,  \n 2 3\t \r\n";
    deck += "last 1 2.5";
    return deck;
}

// Runs a fixed pseudo-random sequence of calls and writes down every answer.
// `relieveAt`: before that call, a shortage of memory on the reader's thread
// (EHugePages::relieve), as the store's allocation meets one between two calls.
std::string transcript(const char *fileName, int bufferBytes, unsigned seed, int relieveAt = -1)
{
    ESkain scanner;
    // A bufferBytes of 0 stands for the ordinary open(), which the callers use for the reference;
    // other values set the buffer size directly.
    const bool opened =
        bufferBytes > 0 ? scanner.openWithBufferBytes(fileName, true, bufferBytes) : scanner.open(fileName, true, 256);
    if (!opened)
        return "open failed";
    std::string out;
    unsigned state = seed;
    // A generator of its own keeps the sequence the same for a given seed on every system.
    // Unsigned arithmetic wraps by definition, and the result is taken from the upper bits, which
    // repeat less quickly than the low ones in this kind of generator.
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFFu;
    };
    // 1024 is a marker and not a size: it makes the call pass a null buffer with size 512.
    static const int sizes[] = {512, 0, 1, 2, 7, 16, 512, 1024};
    for (int call = 0; call < 600; ++call) {
        if (call == relieveAt)
            EHugePages::relieve();
        // Of 20 numbers, 9 read an integer, 8 a real, 2 a line and 1 skips a record. Changing
        // these shares changes what each seed reaches in the deck, and the reference checks in the
        // tests rely on the sequence getting to the end.
        const unsigned op = next() % 20;
        if (op < 9) {
            int value = -1;
            const bool ok = scanner.getLong(&value);
            out += ok ? "L" + std::to_string(value) : "L-";
        } else if (op < 17) {
            double value = -1;
            const bool ok = scanner.getReal(&value);
            out += ok ? "R" + std::to_string(bits(value)) : "R-";
        } else if (op < 19) {
            const int size = sizes[next() % 8];
            std::vector<char> text(static_cast<size_t>(size) + 1, 'Z');
            const int n = scanner.readLine(size == 1024 ? nullptr : text.data(), size == 1024 ? 512 : size);
            out += "T" + std::to_string(n);
            // One byte more than the count is written down, so the terminating NUL becomes part of
            // the transcript. If it were missing, the Z from the filling would stand there and the
            // comparison would fail.
            if (n >= 0 && size >= 1 && size != 1024)
                out += ":" + std::string(text.data(), static_cast<size_t>(n) + 1);
        } else {
            scanner.skipRecord();
            out += "S";
        }
        // The position is written after each call, failed ones too, so a wrong row or column shows
        // at the call that caused it and not later.
        out += "@" + std::to_string(scanner.row()) + "," + std::to_string(scanner.column()) + "\n";
    }
    return out + (scanner.readFailed() ? "read failed\n" : "read to the end\n");
}

// Where two transcripts part, or empty when they are the same.
std::string firstDifference(const std::string &expected, const std::string &got)
{
    if (got == expected)
        return std::string();
    // Walks to the first byte that differs, then back to the start of that line of the transcript,
    // so the message shows the answer from its beginning. The number of newlines before it is the
    // number of calls before it, counted from 0; the texts are cut to 80 characters.
    size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i])
        ++i;
    const size_t lineStart = expected.rfind('\n', i);
    const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    return "first difference at call "
           + std::to_string(std::count(expected.begin(), expected.begin() + static_cast<long>(from), '\n'))
           + ": expected " + expected.substr(from, 80) + " got " + got.substr(from, 80);
}

// The reference is read serially through open(). The same calls then run with buffers from 1 to
// 4096 bytes and with 0, 2 and 7 threads, so that fields, line ends and exponents are split at
// many different places. The answers must not depend on any of that.
TEST(ESkainRefill, TinyBuffersReadExactlyAsALargeOne)
{
    const TempDeck deck(everythingDeck());
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::string expected;
        {
            const seams::ReadAheadThreads serial(0);
            expected = transcript(deck.name(), 0, seed);
        }
        // The sequence reads the deck to its end, with every kind of answer.
        ASSERT_NE(expected.find("L1@"), std::string::npos);
        // These checks keep the comparison from passing on an empty reference: an integer 1, a
        // real whose bit pattern starts with a 4, as that of 1.0 (4607182418800017408) does, and a
        // readLine at the end of the file must all occur.
        ASSERT_NE(expected.find("R4"), std::string::npos);
        ASSERT_NE(expected.find("T-1@"), std::string::npos);
        // The same through the read-ahead workers, segment by segment.
        for (int threads : {0, 2, 7}) {
            const seams::ReadAheadThreads readAhead(threads);
            for (int bytes : {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 17, 31, 64, 100, 509, 4096}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads)
                             + " read-ahead threads, buffer of " + std::to_string(bytes) + " bytes");
                const std::string difference = firstDifference(expected, transcript(deck.name(), bytes, seed));
                if (!difference.empty())
                    FAIL() << difference;
            }
        }
    }
}

// What the read-ahead workers convert ahead reads as the field rules read it: a
// negative zero and an integer followed by a signed digit (Fortran's exponent)
// are other reals than integers, readLine delivers a comma after the last
// field, skipRecord counts the fields of 16-field lines, and row and column
// are those of the field last read.
TEST(ESkainReadAhead, ConvertedFieldsAnswerAsTheRules)
{
    std::string content;
    constexpr int Records = 300;
    // Both lines begin with the same text and are read in different ways: getReal takes "5-1" as
    // 0.5, getLong takes it as 5 and then -1, and "-0" is -0.0 or 0. What a worker has converted
    // must therefore still fit either call, since the kind is known only when the reader asks.
    const std::string first = "  -0 5-1 7 1.5e1 ,\n";
    const std::string second = "  -0 5-1 7\r\n";
    const std::string record = first + second + fields(1, 16) + "\n 9\n";
    for (int i = 0; i < Records; ++i)
        content += record;
    const TempDeck deck(content);
    for (int threads : {0, 3}) {
        for (int bytes : {64, 4096}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, windows of " + std::to_string(bytes));
            const seams::ReadAheadThreads readAhead(threads);
            ESkain scanner;
            ASSERT_TRUE(scanner.openWithBufferBytes(deck.name(), true, bytes));
            for (int i = 0; i < Records; ++i) {
                // A record is four lines long: first, second, the line with 16 fields, and its
                // continuation with the 9. The row and byte offset of each record follow from i,
                // so an error that adds up over the windows shows in a later record.
                const int row = 4 * i + 1;
                const qint64 start = qint64(record.size()) * i;
                int value = 0;
                double real = 0;
                EXPECT_EQ(scanner.lineOffset(), start);
                ASSERT_TRUE(scanner.getReal(&real));
                EXPECT_EQ(bits(real), bits(-0.0));
                ASSERT_TRUE(scanner.getReal(&real));
                EXPECT_EQ(real, 0.5);
                ASSERT_TRUE(scanner.getLong(&value));
                EXPECT_EQ(value, 7);
                EXPECT_EQ(scanner.row(), row);
                EXPECT_EQ(scanner.column(), 10);
                ASSERT_TRUE(scanner.getReal(&real));
                EXPECT_EQ(real, 15.0);
                EXPECT_EQ(scanner.lineOffset(), start);
                EXPECT_EQ(restOfLine(scanner), " ,");
                EXPECT_EQ(scanner.lineOffset(), start + qint64(first.size()));
                ASSERT_TRUE(scanner.getLong(&value));
                EXPECT_EQ(value, 0);
                ASSERT_TRUE(scanner.getLong(&value));
                EXPECT_EQ(value, 5);
                ASSERT_TRUE(scanner.getLong(&value));
                EXPECT_EQ(value, -1);
                EXPECT_EQ(scanner.column(), 7);
                // The first skipRecord ends the second line, which has too few fields to go on,
                // and leads to row + 2. The second starts on the line with 16 fields and takes its
                // continuation along, which leads to row + 4, the next record.
                scanner.skipRecord();
                EXPECT_EQ(scanner.row(), row + 2);
                scanner.skipRecord();
                EXPECT_EQ(scanner.row(), row + 4);
                EXPECT_EQ(scanner.column(), 1);
            }
            EXPECT_EQ(scanner.lineOffset(), qint64(content.size()));
            EXPECT_EQ(scanner.readLine(nullptr, 0), -1);
            EXPECT_FALSE(scanner.readFailed());
        }
    }
}

TEST(ESkainReadError, FieldCutByAFailedReadIsNoField)
{
    // "12 34\n56\n": a read fails at byte 4 (inside "34"), or at 6 (the second
    // line's start); the bytes before it read as ever.
    const TempDeck deck("12 34\n56\n");
    for (int threads : {0, 2}) {
        for (int bytes : {1, 3, 262144}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, windows of " + std::to_string(bytes));
            const seams::ReadAheadThreads readAhead(threads);
            int value = 0;
            {
                // Bytes 0 to 3, "12 3", can be read. The 3 is a number by itself, but its end was
                // not seen, so getLong must refuse it and leave the 12 in value. The text stays
                // available to readLine, which delivers "3" before it reports the end.
                const seams::FailingReads failing(4);
                ESkain scanner;
                ASSERT_TRUE(scanner.openWithBufferBytes(deck.name(), true, bytes));
                ASSERT_TRUE(scanner.getLong(&value));
                EXPECT_EQ(value, 12);
                EXPECT_FALSE(scanner.getLong(&value)) << "the 3 that the failed read cut off is no field";
                EXPECT_EQ(value, 12);
                EXPECT_EQ(scanner.column(), 4);
                EXPECT_TRUE(scanner.readFailed());
                EXPECT_EQ(restOfLine(scanner), "3");
                EXPECT_EQ(scanner.readLine(nullptr, 0), -1);
                EXPECT_EQ(scanner.row(), 2);
                EXPECT_TRUE(scanner.readFailed());
            }
            {
                // Here the newline at byte 5 is read, so 34 is complete. readFailed() stays false
                // until a call needs byte 6, even if a worker has already met the failure. close()
                // then clears the state.
                const seams::FailingReads failing(6);
                ESkain scanner;
                ASSERT_TRUE(scanner.openWithBufferBytes(deck.name(), true, bytes));
                ASSERT_TRUE(scanner.getLong(&value) && scanner.getLong(&value));
                EXPECT_EQ(value, 34) << "a line end before the failed read ends the field";
                EXPECT_FALSE(scanner.readFailed());
                EXPECT_EQ(restOfLine(scanner), "");
                EXPECT_FALSE(scanner.getLong(&value));
                EXPECT_EQ(scanner.row(), 2);
                EXPECT_EQ(scanner.column(), 1);
                EXPECT_TRUE(scanner.readFailed());
                scanner.skipRecord();
                EXPECT_EQ(scanner.readLine(nullptr, 0), -1);
                scanner.close();
                EXPECT_FALSE(scanner.readFailed());
            }
            {
                // The deck has 9 bytes, so a failure set at byte 100 is not reached, and the file
                // ends in the normal way.
                const seams::FailingReads pastTheEnd(100);
                ESkain scanner;
                ASSERT_TRUE(scanner.openWithBufferBytes(deck.name(), true, bytes));
                EXPECT_EQ(restOfLine(scanner), "12 34");
                EXPECT_EQ(restOfLine(scanner), "56");
                EXPECT_EQ(scanner.readLine(nullptr, 0), -1);
                EXPECT_FALSE(scanner.readFailed()) << "the end came first";
            }
        }
    }
}

// Goes through the deck in steps of 97 bytes, so the failure falls into different kinds of lines.
// It is in force for the reference as well: serial and parallel reading must give the same answers
// up to the failing byte and the same ones after it.
TEST(ESkainReadError, EveryOffsetReadsTheSameSeriallyAndAhead)
{
    const std::string content = everythingDeck();
    const TempDeck deck(content);
    for (qint64 failAt = 0; failAt <= qint64(content.size()); failAt += 97) {
        const seams::FailingReads failing(failAt);
        std::string expected;
        {
            const seams::ReadAheadThreads serial(0);
            expected = transcript(deck.name(), 0, 3);
        }
        // Makes sure that the sequence got as far as the failure; otherwise the comparison would
        // say nothing about it.
        EXPECT_NE(expected.find("read failed"), std::string::npos) << failAt;
        for (int threads : {0, 3}) {
            const seams::ReadAheadThreads readAhead(threads);
            for (int bytes : {1, 16, 509}) {
                SCOPED_TRACE("fails at " + std::to_string(failAt) + ", " + std::to_string(threads)
                             + " threads, windows of " + std::to_string(bytes));
                const std::string difference = firstDifference(expected, transcript(deck.name(), bytes, 3));
                if (!difference.empty())
                    FAIL() << difference;
            }
        }
    }
}

TEST(ESkainReadAhead, TapeWithoutMemoryReadsTheSameSerially)
{
    // A tape that cannot get its memory (a worker's bad_alloc) hands that
    // segment and the rest of the file to the serial path: the same answers,
    // no end of the process.
    const std::string content = everythingDeck();
    const TempDeck deck(content);
    std::string expected;
    {
        const seams::ReadAheadThreads serial(0);
        expected = transcript(deck.name(), 0, 3);
    }
    // The setting is static in ESkain, so it reaches past a single scanner. FAIL() leaves the test
    // from inside the loops, and the destructor then still puts back -1 for the tests that follow.
    struct FailingTapes {
        explicit FailingTapes(qint64 index) { ESkain::failTapesFrom(index); }
        ~FailingTapes() { ESkain::failTapesFrom(-1); }
    };
    const seams::ReadAheadThreads readAhead(3);
    // From segment 0 on, no tape gets its memory. With the larger values the workers deliver some
    // segments first, and the change to serial reading comes in the middle of the file, where
    // position and unfinished fields have to be carried over.
    for (qint64 failFrom : {0, 1, 2, 7, 40}) {
        const FailingTapes failing(failFrom);
        for (int bytes : {16, 64, 509}) {
            SCOPED_TRACE("tapes fail from segment " + std::to_string(failFrom) + ", windows of "
                         + std::to_string(bytes));
            const std::string difference = firstDifference(expected, transcript(deck.name(), bytes, 3));
            if (!difference.empty())
                FAIL() << difference;
        }
    }
}

TEST(ESkainReadAhead, ShortageOnTheReadersThreadReadsTheRestSerially)
{
    // The workers stop and their ring goes back to the system; the reader goes
    // on from the segment it holds, then serially: the same answers.
    const std::string content = everythingDeck();
    const TempDeck deck(content);
    std::string expected;
    {
        const seams::ReadAheadThreads serial(0);
        expected = transcript(deck.name(), 0, 3);
    }
    const seams::ReadAheadThreads readAhead(3);
    {
        // With an open scanner that reads ahead there is memory to give back, and relieve()
        // reports it once. The second call finds none, and neither does the one after the block,
        // when the scanner has ended.
        ESkain scanner;
        ASSERT_TRUE(scanner.openWithBufferBytes(deck.name(), true, 64));
        EXPECT_TRUE(EHugePages::relieve()) << "the read-ahead gives its memory back";
        EXPECT_FALSE(EHugePages::relieve()) << "once";
    }
    EXPECT_FALSE(EHugePages::relieve()) << "nothing left to give back once the scanner is closed";
    // The transcript makes 600 calls numbered from 0, so these values cover the time before the
    // first call, several points on the way, and the last call.
    for (int relieveAt : {0, 1, 37, 200, 599}) {
        for (int bytes : {16, 64, 509}) {
            SCOPED_TRACE("relieved before call " + std::to_string(relieveAt) + ", windows of " + std::to_string(bytes));
            const std::string difference = firstDifference(expected, transcript(deck.name(), bytes, 3, relieveAt));
            if (!difference.empty())
                FAIL() << difference;
        }
    }
}

TEST(ESkainReadAhead, ShortageFarIntoALargeDeckReadsTheRestSerially)
{
    // A deck of many segments: the reader holds one of any slot of the ring
    // when the ring goes back to the system, all of it but that slot.
    std::string content;
    // The lines add up to about 3 MB, more than twenty windows of 128 KiB. The numbers differ from
    // line to line, so a segment repeated, lost or overwritten after the memory was given back
    // changes the answers.
    for (int i = 1; i <= 140000; ++i)
        content += std::to_string(i) + " " + std::to_string(i % 977) + ".25 -1.5e3 " + std::to_string(i % 7) + "\n";
    const TempDeck deck(content);
    // Reads the deck record by record and returns all answers as one text, with the reals as bit
    // patterns and the final row at the end. restOfLine both records the last field and moves to
    // the next line; the loop ends when no further id can be read.
    const auto answers = [&deck](int relieveAt) {
        ESkain scanner;
        if (!scanner.openWithBufferBytes(deck.name(), true, 128 << 10))
            return std::string("open failed");
        std::string out;
        for (int record = 0;; ++record) {
            if (record == relieveAt)
                EHugePages::relieve();
            int id = -1;
            double x = -1, y = -1;
            if (!scanner.getLong(&id))
                break;
            const bool reals = scanner.getReal(&x) && scanner.getReal(&y);
            out += std::to_string(id) + (reals ? " " + std::to_string(bits(x)) + " " + std::to_string(bits(y)) : " -")
                   + " " + restOfLine(scanner) + "\n";
        }
        return out + "@" + std::to_string(scanner.row()) + (scanner.readFailed() ? " failed" : "");
    };
    std::string expected;
    {
        const seams::ReadAheadThreads serial(0);
        expected = answers(-1);
    }
    const seams::ReadAheadThreads readAhead(3);
    // -1 matches no record, so that round reads ahead undisturbed; 139999 is the last record of
    // the deck.
    for (int relieveAt : {-1, 0, 10000, 26000, 60000, 139999}) {
        SCOPED_TRACE("relieved before record " + std::to_string(relieveAt));
        const std::string difference = firstDifference(expected, answers(relieveAt));
        if (!difference.empty())
            FAIL() << difference;
    }
}

TEST(ESkainReadAhead, StopsAnywhereAndStartsAgain)
{
    // The workers read on to a read that fails; the reader that stops before it
    // sees nothing of it, and closing or reopening mid-file joins them.
    std::string content;
    for (int i = 0; i < 200; ++i)
        content += std::to_string(i) + " line\n";
    const TempDeck deck(content);
    const seams::ReadAheadThreads readAhead(3);
    // The failure lies four bytes before the end, inside the last line. The reader gets at most 19
    // * 9 = 171 lines far, well before it, so readFailed() must stay false whatever the workers
    // have met.
    const seams::FailingReads failing(qint64(content.size()) - 4);
    ESkain scanner;
    for (int round = 0; round < 20; ++round) {
        // Opening again on the same scanner has to stop the workers of the round before, wherever
        // they are. The buffer grows by one byte a round, so the segments end at other places each
        // time.
        ASSERT_TRUE(scanner.openWithBufferBytes(deck.name(), true, 16 + round));
        for (int i = 0; i < round * 9; ++i)
            ASSERT_EQ(restOfLine(scanner), std::to_string(i) + " line");
        EXPECT_FALSE(scanner.readFailed());
    }
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_EQ(value, 171);
}

// A deck of node lines, cut short or grown by another thread while it is read.
void readWhileAnotherThreadChangesTheFile(bool cut)
{
    constexpr int Lines = 60000;
    // Each value of a line follows from its number, so the reader can check a node by its id
    // alone. The last field uses an exponent without a letter: for i = 12 the line is "12 12.25
    // -12.5 1.0-3".
    auto nodeLine = [](int i) {
        return std::to_string(i) + " " + std::to_string(i) + ".25 -" + std::to_string(i) + ".5 1.0-"
               + std::to_string(i % 9) + "\n";
    };
    std::string content;
    for (int i = 1; i <= Lines; ++i)
        content += nodeLine(i);
    const TempDeck deck(content);
    for (int threads : {0, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " read-ahead threads");
        const seams::ReadAheadThreads readAhead(threads);
        {
            // The round before has changed the file, so the full content is written again. The
            // block closes the stream before the scanner opens the deck.
            std::ofstream reset(deck.name(), std::ios::binary | std::ios::trunc);
            reset.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        ESkain scanner;
        ASSERT_TRUE(scanner.open(deck.name(), true, 16));
        int read = 0;
        bool lastDiffered = false;
        for (;;) {
            int id = 0;
            double x = 0, y = 0, z = 0;
            if (!(scanner.getLong(&id) && scanner.getReal(&x) && scanner.getReal(&y) && scanner.getReal(&z)))
                break;
            // Every node read is the node written, but for a last one that the
            // file's new end may have cut short.
            ASSERT_FALSE(lastDiffered) << "node " << read << " was cut short, yet more followed";
            ++read;
            const double expectedZ = std::strtod(("1.0e-" + std::to_string(id % 9)).c_str(), nullptr);
            // id + 0.25 and id + 0.5 are exact in a double for numbers of this size, so their bits
            // can be compared directly. The third value is not exact in binary in general and is
            // taken from strtod.
            lastDiffered =
                id != read || bits(x) != bits(id + 0.25) || bits(y) != bits(-(id + 0.5)) || bits(z) != bits(expectedZ);
            scanner.readLine(nullptr, 0);
            // By now the reader is in the middle of the deck. It waits in join() while the file
            // changes, so it is the workers, if there are any, that can be reading at that moment.
            if (read == 1000) {
                // Cut or grow the file while the workers read ahead.
                std::thread changer([&] {
                    if (cut) {
                        // Half the size and 7 bytes: the new end is not chosen to fall on a line
                        // end, so the last node may be cut within a field and still read as a
                        // shorter number. That is the one differing node the loop allows.
                        EXPECT_EQ(::truncate(deck.name(), off_t(content.size() / 2 + 7)), 0);
                    } else {
                        std::ofstream more(deck.name(), std::ios::binary | std::ios::app);
                        for (int i = Lines + 1; i <= Lines + 100; ++i)
                            more << nodeLine(i);
                    }
                });
                changer.join();
            }
        }
        // The rest of a line cut short, then the end.
        if (scanner.readLine(nullptr, 0) >= 0) {
            EXPECT_EQ(scanner.readLine(nullptr, 0), -1) << "the file ends cleanly";
        }
        EXPECT_FALSE(scanner.readFailed());
        if (cut) {
            // The 1000 nodes were read before the cut, so they count in any case. Fewer than all
            // must follow, since the second half is gone from the file.
            EXPECT_GE(read, 1000);
            EXPECT_LT(read, Lines);
        } else {
            // All the original nodes must be there. How many of the 100 appended ones are read as
            // well depends on when the end of the file was looked at, so both limits are accepted
            // and anything between them.
            EXPECT_GE(read, Lines);
            EXPECT_LE(read, Lines + 100);
        }
    }
}

TEST(ESkainReadAhead, FileCutWhileReadEndsCleanly)
{
    readWhileAnotherThreadChangesTheFile(true);
}

TEST(ESkainReadAhead, FileGrownWhileReadEndsCleanly)
{
    readWhileAnotherThreadChangesTheFile(false);
}

TEST(ESkainRefill, ImporterSequenceThroughTinyBuffers)
{
    // The importer's calls on a fixed-column deck, with every buffer size.
    const std::string deck = "COORDINATES\n         3         2         0         1\n"
                             "         1-4.000000000000000+1-1.000000000000000+1 5.000000000000000-1\n"
                             "         2 1.250000000000000+1 0.000000000000000+0-2.5D-3\r\n"
                             "CONNECTIVITY\n         2         0         1\n"
                             "         1        21"
                             + fields(10, 14) + "\n" + fields(30, 6)
                             + "\n"
                               "         2       134         1         9        21        13\n";
    const TempDeck file(deck);
    for (int bytes : {1, 2, 3, 5, 8, 64, 262144}) {
        SCOPED_TRACE(bytes);
        ESkain scanner;
        ASSERT_TRUE(scanner.openWithBufferBytes(file.name(), true, bytes));
        EXPECT_EQ(restOfLine(scanner), "COORDINATES");
        scanner.readLine(nullptr, 0);
        int id = 0;
        double x = 0, y = 0, z = 0;
        ASSERT_TRUE(scanner.getLong(&id) && scanner.getReal(&x) && scanner.getReal(&y) && scanner.getReal(&z));
        EXPECT_EQ(id, 1);
        EXPECT_EQ(bits(x), bits(-40.0));
        EXPECT_EQ(bits(y), bits(-10.0));
        EXPECT_EQ(bits(z), bits(0.5));
        EXPECT_EQ(restOfLine(scanner), "");
        ASSERT_TRUE(scanner.getLong(&id) && scanner.getReal(&x) && scanner.getReal(&y) && scanner.getReal(&z));
        EXPECT_EQ(bits(x), bits(12.5));
        EXPECT_EQ(bits(z), bits(-2.5e-3));
        EXPECT_EQ(restOfLine(scanner), "");
        EXPECT_EQ(restOfLine(scanner), "CONNECTIVITY");
        scanner.readLine(nullptr, 0);
        int type = 0;
        ASSERT_TRUE(scanner.getLong(&id) && scanner.getLong(&type));
        EXPECT_EQ(type, 21);
        scanner.skipRecord();
        ASSERT_TRUE(scanner.getLong(&id) && scanner.getLong(&type));
        EXPECT_EQ(id, 2);
        EXPECT_EQ(type, 134);
        int nodes[4] = {};
        for (int &node : nodes)
            ASSERT_TRUE(scanner.getLong(&node));
        EXPECT_EQ(nodes[3], 13);
        EXPECT_FALSE(scanner.getLong(&id));
        EXPECT_EQ(scanner.row(), 9);
        EXPECT_EQ(scanner.column(), 61);
    }
}

// Regression: looking at the byte after a sign or '\r' at the buffer's last byte
// refilled the buffer and lost the current byte, so the sign after a mantissa
// was skipped unread. Every buffer size puts each byte of the line last once.
TEST(ESkainRefill, LookaheadAtBufferEndKeepsTheCurrentByte)
{
    // The first line has 38 characters: 10 for the id, 20 and 6 for the reals that touch it, and 2
    // for the 7, so the missing field is in column 39. "-1.5-2" is -0.015. The whole deck has 44
    // bytes, so the largest buffers of the loop hold it at once and the smaller ones have to
    // refill.
    const TempDeck deck("         1-4.000000000000000+1-1.5-2 7\r\n 8\r\n");
    for (int bytes = 1; bytes <= 48; ++bytes) {
        SCOPED_TRACE(bytes);
        ESkain scanner;
        ASSERT_TRUE(scanner.openWithBufferBytes(deck.name(), true, bytes));
        int id = 0, last = 0;
        double x = 0, y = 0;
        ASSERT_TRUE(scanner.getLong(&id));
        ASSERT_TRUE(scanner.getReal(&x));
        ASSERT_TRUE(scanner.getReal(&y));
        ASSERT_TRUE(scanner.getLong(&last));
        EXPECT_EQ(id, 1);
        EXPECT_EQ(x, -40.0);
        EXPECT_EQ(y, -0.015);
        EXPECT_EQ(last, 7);
        EXPECT_FALSE(scanner.getLong(&last));
        EXPECT_EQ(scanner.column(), 39);
        EXPECT_EQ(scanner.readLine(nullptr, 0), 0);
        ASSERT_TRUE(scanner.getLong(&last));
        EXPECT_EQ(last, 8);
        EXPECT_EQ(restOfLine(scanner), "");
    }
}

// Reads 4 GiB of a file's hole, most of the suite's time: a *LargeFile* suite,
// which ./test leaves out and .ci/run runs (the CTest label large).
TEST(ESkainLargeFile, OffsetsPastFourGiB)
{
    // A sparse file: one short line, a line of 4 GiB + 5 NUL bytes, then fields.
    TempDeck deck("first\n");
    // O_APPEND makes the later write go to the end of the file as it is then. ftruncate does not
    // move the descriptor's offset, so without the flag the tail would land at the start, over
    // "first".
    const int file = ::open(deck.name(), O_WRONLY | O_APPEND);
    ASSERT_GE(file, 0);
    // The line end after the hole is at byte 2^32 + 11. An offset kept in 32 bits would come out
    // as 11 there and lead back into the hole.
    const off_t hole = (off_t(1) << 32) + 5;
    ASSERT_EQ(::ftruncate(file, 6 + hole), 0);
    const char tail[] = "\n  17 x\n";
    ASSERT_EQ(::write(file, tail, sizeof tail - 1), static_cast<ssize_t>(sizeof tail - 1));
    ::close(file);

    // Two workers copy the hole's pages while the reader looks for its end.
    const seams::ReadAheadThreads readAhead(2);
    ESkain scanner;
    ASSERT_TRUE(scanner.open(deck.name(), true, 16384));
    EXPECT_EQ(restOfLine(scanner), "first");
    char text[8];
    // The buffer takes 7 bytes and the terminator, but the call has to pass over the whole line of
    // more than 4 GiB to reach the fields after it. The NUL bytes are text and are delivered, not
    // trimmed.
    EXPECT_EQ(scanner.readLine(text, 8), 7);
    EXPECT_EQ(std::string(text, 7), std::string(7, '\0'));
    int value = 0;
    ASSERT_TRUE(scanner.getLong(&value));
    EXPECT_EQ(value, 17);
    EXPECT_FALSE(scanner.getLong(&value));
    // The long line counts as one, so the fields are in row 3, and the x of "  17 x" stands in
    // column 6.
    EXPECT_EQ(scanner.row(), 3);
    EXPECT_EQ(scanner.column(), 6);
}

} // namespace
