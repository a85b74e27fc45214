// Inputs that are no good deck, through the real marc-import executable.
#include <namedcase.h>
#include <toolrun.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <charconv>
#include <ostream>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

using toolrun::Tool;
constexpr int TimeoutMs = 60000;
constexpr size_t FiftyMB = size_t(50) << 20;

// What stands at the deck's path.
enum class Arrange {
    File,
    NoFile,
    Directory,
    Fifo,
    UnreadableFile,        // mode 000, in a directory everyone may traverse
    FileInClosedDirectory, // mode 000, in a directory of mode 000
};

struct BadInput : cases::Named<BadInput> {
    std::string (*generate)(); // the deck's bytes
    int exitCode;
    // The whole of stderr: DECK stands for the deck's path, "read in S s (R MB/s)"
    // for the summary's time and rate.
    std::string err;
    // What the project holds, as --dump writes it.
    std::string records;
    Arrange arrange = Arrange::File;
    QString fileName = QStringLiteral("deck.marc");
};

const std::string NodeStatus = "Importing node data  ... \n";
const std::string ElementStatus = "Importing element data  ... \n";
std::string cannotOpen(const char *reason)
{
    return "error: Can not open data file: DECK ("s + reason + ")\n";
}
const std::string NoSuchFile = cannotOpen("No such file or directory");
const std::string PermissionDenied = cannotOpen("Permission denied");
const std::string PassedOver = ": the plugin imports type 134 only\n";
// After records passed over of a type that the element table holds.
const std::string WholeMeshHint = "hint: the whole mesh, with the types passed over, is written by --mesh OUT.vtu\n";

// The summary line after the import: what the project holds, the time, and
// after an import that succeeded the rate.
std::string holds(int nodes, int elements, bool succeeded)
{
    auto counted = [](int count, const char *what) {
        return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
    };
    return "Project now holds " + counted(nodes, "node") + " and " + counted(elements, "element") + ", read in S s"
           + (succeeded ? " (R MB/s)\n" : "\n");
}
std::string imported(int nodes, int elements)
{
    return holds(nodes, elements, true);
}
std::string failedAfter(int nodes, int elements)
{
    return holds(nodes, elements, false);
}

// Deterministic: std::mt19937's sequence is fixed by the standard.
std::string garbage(size_t size)
{
    std::mt19937 random(20240611u);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random() & 0xFFu);
    return bytes;
}

std::string repeated(const std::string &text, size_t times)
{
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// The summary's time and rate vary from run to run.
std::string normalized(const QByteArray &err)
{
    // Not the QByteArray overload, which Qt 5 cuts at a NUL.
    QString text = QString::fromLocal8Bit(err.constData(), err.size());
    text.replace(QRegularExpression(QStringLiteral(R"(read in \d+\.\d{3} s \(\d+\.\d MB/s\))")),
                 QStringLiteral("read in S s (R MB/s)"));
    text.replace(QRegularExpression(QStringLiteral(R"(read in \d+\.\d{3} s\n)")), QStringLiteral("read in S s\n"));
    return text.toStdString();
}

class BadInputTest : public testing::TestWithParam<BadInput>
{};

TEST_P(BadInputTest, EndsWithItsStatusMessageAndRecords)
{
    const BadInput &row = GetParam();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString deck = dir.filePath(row.fileName);
    QStringList command;
    const bool otherUser = row.arrange == Arrange::UnreadableFile || row.arrange == Arrange::FileInClosedDirectory;
    if (otherUser) {
        const QStringList *prefix = toolrun::asUserWhom(toolrun::Binds::Modes);
        if (!prefix)
            GTEST_SKIP() << "running as root without setpriv to drop the capabilities that read a file of mode 000";
        command = *prefix;
    }
    switch (row.arrange) {
    case Arrange::File: toolrun::writeFile(deck, QByteArray::fromStdString(row.generate())); break;
    case Arrange::NoFile: break;
    case Arrange::Directory: ASSERT_TRUE(QDir(dir.path()).mkdir(row.fileName)); break;
    case Arrange::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(deck).constData(), 0600), 0); break;
    case Arrange::UnreadableFile:
        toolrun::writeFile(deck, QByteArray::fromStdString(row.generate()));
        ASSERT_EQ(::chmod(QFile::encodeName(deck).constData(), 0), 0);
        break;
    case Arrange::FileInClosedDirectory: {
        const QString closed = dir.filePath(QStringLiteral("closed"));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("closed")));
        deck = closed + QLatin1Char('/') + row.fileName;
        toolrun::writeFile(deck, QByteArray::fromStdString(row.generate()));
        ASSERT_EQ(::chmod(QFile::encodeName(deck).constData(), 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0), 0);
        break;
    }
    }

    command << Tool << QStringLiteral("--dump") << deck;
    QProcess process;
    process.start(command.first(), command.mid(1));
    const bool finished = process.waitForFinished(TimeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(TimeoutMs);
    }
    // A user other than root could not remove the temporary directory otherwise.
    if (row.arrange == Arrange::FileInClosedDirectory)
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("closed"))).constData(), 0700);
    ASSERT_TRUE(finished) << "marc-import did not finish in " << TimeoutMs / 1000 << " s";
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << "marc-import crashed";
    EXPECT_EQ(process.exitCode(), row.exitCode);
    std::string err = row.err;
    const std::string deckName = QFile::encodeName(deck).toStdString();
    for (size_t at = err.find("DECK"); at != std::string::npos; at = err.find("DECK", at + deckName.size()))
        err.replace(at, 4, deckName);
    EXPECT_EQ(normalized(process.readAllStandardError()), err);

    // After a failure too, the dump shows what the project kept.
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), row.records);
}

// Four nodes for the element rows.
const std::string FourNodes = "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n";
const std::string FourNodeRecords = "N 1 1 0 0 0\nN 2 1 1 0 0\nN 3 1 0 1 0\nN 4 1 0 0 1\n";

// Tetrahedra among records of types the importer passes over: 0, negative, past
// 134, the largest int, and a 20-node brick whose 16 fields on the first line
// take the next line too.
const std::string EveryElementType = FourNodes + R"(CONNECTIVITY
8
1 0 1 2 3 4
2 134 1 2 3 4
3 -134 1 2 3 4
4 135 1 2 3 4
5 2147483647 1 2 3 4
6 21 1 2 3 4 1 2 3 4 1 2 3 4 1 2
3 4 1 2 3 4
7 134 4 3 2 1
8 -2147483648
)";

const std::string Garbage = garbage(4096);

// A file name in the row's temporary directory.
BadInput named(BadInput row, const char *utf8Name)
{
    row.fileName = QString::fromUtf8(utf8Name);
    return row;
}

BadInput arranged(BadInput row, Arrange arrange)
{
    row.arrange = arrange;
    return row;
}

#define BYTES(text) [] { return std::string(text); }

INSTANTIATE_TEST_SUITE_P(
    , BadInputTest,
    testing::Values(
        // The importer's message, then the system's reason for that file.
        arranged(BadInput{"MissingFile", nullptr, 1, NoSuchFile, ""}, Arrange::NoFile),
        arranged(BadInput{"Directory", nullptr, 1, cannotOpen("Is a directory"), ""}, Arrange::Directory),
        // Opening a FIFO must neither wait for a writer nor read it.
        arranged(BadInput{"Fifo", nullptr, 1, cannotOpen("not a regular file"), ""}, Arrange::Fifo),
        arranged(BadInput{"UnreadableFile", BYTES(FourNodes), 1, PermissionDenied, ""}, Arrange::UnreadableFile),
        arranged(BadInput{"FileInClosedDirectory", BYTES(FourNodes), 1, PermissionDenied, ""},
                 Arrange::FileInClosedDirectory),
        // The importer has no message for a file without a line; the tool gives one.
        BadInput{"EmptyFile", BYTES(""), 1, "error: DECK holds no line to read\n", ""},

        // 4 KiB of pseudo-random bytes, also after a deck's first lines: the
        // first KiB says it is no text, and nothing is read.
        BadInput{"BinaryGarbage", [] { return Garbage; }, 1, "error: DECK is not a text deck\n", ""},
        BadInput{"BinaryGarbageAsNodes", [] { return "COORDINATES\n3 5\n" + Garbage; }, 1,
                 "error: DECK is not a text deck\n", ""},
        BadInput{"BinaryGarbageAsElements", [] { return FourNodes + "CONNECTIVITY\n5\n" + Garbage; }, 1,
                 "error: DECK is not a text deck\n", ""},

        // A NUL byte ends no field: the field it touches is no number.
        BadInput{"NulInsideId", [] { return "COORDINATES\n3 3\n1 0 0 0\n2\0 1 0 0\n3 0 0 1\n"s; }, 1,
                 NodeStatus + failedAfter(1, 0)
                     + "DECK:4:1: error: Format Error: Node ID must be integer(Row:4, Col:1)\n",
                 "N 1 1 0 0 0\n"},
        BadInput{"NulInsideCoordinate",
                 [] {
                     return "COORDINATES\n3 2\n1 0 0 0\n2 1\0"
                            "2 0 0\n"s;
                 },
                 1,
                 NodeStatus + failedAfter(1, 0)
                     + "DECK:4:3: error: Format Error: Node X coordinate must be real(Row:4, Col:3)\n",
                 "N 1 1 0 0 0\n"},
        BadInput{"NulInsideElementNode",
                 [] {
                     return FourNodes
                            + "CONNECTIVITY\n2\n1 134 1 2 3 4\n2 134 1 2\0"
                              "3 4\n"s;
                 },
                 1,
                 NodeStatus + "Node Data: 4\n" + ElementStatus + failedAfter(4, 1)
                     + "DECK:10:9: error: Format Error: Element Node must be integer(Row:10, Col:9)\n",
                 FourNodeRecords + "E 1 1 80600 1 2 3 3 4 4 4 4\n"},
        // "COORDINATES\0 2" is no keyword line: node 2 after it is not read.
        BadInput{"NulAfterKeyword",
                 [] {
                     return "COORDINATES\n3 1\n1 0 0 0\nCOORDINATES\0 2\n3 1\n2 1 1 1\nCONNECTIVITY\n1\n"
                            "1 134 1 1 1 1\n"s;
                 },
                 0, NodeStatus + "Node Data: 1\n" + ElementStatus + "Element Data: 1\n" + imported(1, 1),
                 "N 1 1 0 0 0\nE 1 1 80600 1 1 1 1 1 1 1 1\n"},
        // The hint quotes the line that looks like a keyword; it must not show it
        // as the bare keyword, which the importer would have read.
        BadInput{"HintQuotesAKeywordLineWithNulWhole",
                 [] { return "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\0 7\n1\n1 134 1 1 1 1\n"s; }, 0,
                 NodeStatus + "Node Data: 1\n" + imported(1, 0)
                     + "hint: no elements were stored:\n"
                       "hint:   line 4 reads \"CONNECTIVITY\\0 7\": a NUL byte inside the keyword line\n",
                 "N 1 1 0 0 0\n"},

        // A lone "\r" ends no line: the whole deck is one line, no keyword line.
        BadInput{
            "LoneCarriageReturns", BYTES("COORDINATES\r3 2\r1 0 0 0\r2 1 0 0\r"), 0,
            imported(0, 0)
                + "hint: nothing was stored, and the deck's lines end with a lone \"\\r\": the importer ends lines "
                  "only at \"\\n\" or \"\\r\\n\", so it reads the whole deck as one line.\n",
            ""},
        // Inside a block, "0\r2" is one field, and no real.
        BadInput{"LoneCarriageReturnInsideABlock", BYTES("COORDINATES\n3 2\n1 0 0 0\r2 1 0 0\n"), 1,
                 NodeStatus + "DECK:3:7: error: Format Error: Node Z coordinate must be real(Row:3, Col:7)\n", ""},

        // "COORDINATES\r\r\n" reads as "COORDINATES\r": no keyword line, and the
        // hint should name it as it names "  COORDINATES".
        BadInput{"HintNamesAKeywordLineEndingInCarriageReturn", BYTES("COORDINATES\r\r\n3 1\n1 0 0 0\n"), 0,
                 imported(0, 0)
                     + "hint: nothing was stored:\n"
                       "hint:   line 1 reads \"COORDINATES\\r\": a carriage return inside the keyword line\n",
                 ""},

        // 50 MB lines: passed over between blocks; inside a block, the fields
        // before the cut that readLine makes are read, whatever the line's length.
        BadInput{"LongLineBetweenBlocks",
                 [] { return "title\n" + std::string(FiftyMB, '7') + "\nCOORDINATES\n3 1\n1 0 0 0\n"; }, 0,
                 NodeStatus + "Node Data: 1\n" + imported(1, 0), "N 1 1 0 0 0\n"},
        BadInput{"LongCoordinate", [] { return "COORDINATES\n3 1\n2 1." + std::string(FiftyMB, '5') + " 2 3\n"; }, 0,
                 NodeStatus + "Node Data: 1\n" + imported(1, 0), "N 2 1 1.5555555555555556 2 3\n"},
        BadInput{"LongTailAfterNodeFields",
                 [] { return "COORDINATES\n3 2\n1 0 0 0 " + std::string(FiftyMB, 'x') + "\n2 1 2 3\n"; }, 0,
                 NodeStatus + "Node Data: 2\n" + imported(2, 0), "N 1 1 0 0 0\nN 2 1 1 2 3\n"},
        BadInput{"LongBlanksBeforeNodeFields",
                 [] { return "COORDINATES\n3 1\n" + std::string(FiftyMB, ' ') + "2 1 2 3\n"; }, 0,
                 NodeStatus + "Node Data: 1\n" + imported(1, 0), "N 2 1 1 2 3\n"},
        BadInput{"LongWordAsCoordinate",
                 [] { return "COORDINATES\n3 2\n1 0 0 0\n2 " + std::string(FiftyMB, 'x') + " 0 0\n"; }, 1,
                 NodeStatus + failedAfter(1, 0)
                     + "DECK:4:3: error: Format Error: Node X coordinate must be real(Row:4, Col:3)\n",
                 "N 1 1 0 0 0\n"},
        BadInput{"LongDigitRunAsId",
                 [] { return "COORDINATES\n3 2\n1 0 0 0\n" + std::string(FiftyMB, '9') + " 0 0 0\n"; }, 1,
                 NodeStatus + failedAfter(1, 0)
                     + "DECK:4:1: error: Format Error: Node ID must be integer(Row:4, Col:1)\n",
                 "N 1 1 0 0 0\n"},
        // A type-7 record of 26 million fields is passed over; the tetrahedron after it is read.
        BadInput{"LongElementRecordPassedOver",
                 [] { return FourNodes + "CONNECTIVITY\n2\n1 7 " + repeated("1 ", FiftyMB / 2) + "\n2 134 1 2 3 4\n"; },
                 0,
                 NodeStatus + "Node Data: 4\n" + ElementStatus + "Element Data: 2\n" + imported(4, 1)
                     + "Passed over 1 of 2 element records (type 7: 1)" + PassedOver + WholeMeshHint,
                 FourNodeRecords + "E 2 1 80600 1 2 3 3 4 4 4 4\n"},

        // The count promises 2147483647 nodes; three are read, then the file ends.
        BadInput{"HugeNodeCount", BYTES("COORDINATES\n3 2147483647\n1 0 0 0\n2 1 0 0\n3 0 1 0\n"), 1,
                 NodeStatus
                     + failedAfter(3, 0)
                     // At the file's last row, not at the row after it that the importer names.
                     + "DECK:5: error: the file ends inside the COORDINATES block of line 1\n"
                       "DECK:2: note: the COORDINATES block announces 2147483647 nodes; 3 follow, then the file ends\n",
                 "N 1 1 0 0 0\nN 2 1 1 0 0\nN 3 1 0 1 0\n"},

        // The deck ends inside the last node's Y: "-1.2" reads as it stands, then Z is missing.
        BadInput{"DeckCutInsideANumber", BYTES("COORDINATES\n3 2\n1 0 0 0\n2 0.5 -1.2"), 1,
                 NodeStatus + failedAfter(1, 0)
                     + "DECK:4:11: error: Format Error: Node Z coordinate must be real(Row:4, Col:11)\n",
                 "N 1 1 0 0 0\n"},
        // A mantissa with its exponent letter cut off is no real.
        BadInput{"DeckCutInsideAnExponent", BYTES("COORDINATES\n3 2\n1 0 0 0\n2 0.5 -1.2e"), 1,
                 NodeStatus + failedAfter(1, 0)
                     + "DECK:4:7: error: Format Error: Node Y coordinate must be real(Row:4, Col:7)\n",
                 "N 1 1 0 0 0\n"},

        named(BadInput{"CyrillicFileName", BYTES(FourNodes), 0, NodeStatus + "Node Data: 4\n" + imported(4, 0),
                       FourNodeRecords},
              "модель.marc"),
        named(BadInput{"ChineseFileName", BYTES(FourNodes), 0, NodeStatus + "Node Data: 4\n" + imported(4, 0),
                       FourNodeRecords},
              "模型.marc"),
        named(arranged(BadInput{"MissingCyrillicFileName", nullptr, 1, NoSuchFile, ""}, Arrange::NoFile),
              "модель.marc"),
        named(arranged(BadInput{"MissingChineseFileName", nullptr, 1, NoSuchFile, ""}, Arrange::NoFile), "模型.marc"),

        BadInput{"ElementTypesOfEveryKind", BYTES(EveryElementType), 0,
                 NodeStatus + "Node Data: 4\n" + ElementStatus + "Element Data: 8\n" + imported(4, 2)
                     + "Passed over 6 of 8 element records (type -2147483648: 1, type -134: 1, type 0: 1, type 21: 1, "
                       "type 135: 1, type 2147483647: 1)"
                     + PassedOver + WholeMeshHint,
                 FourNodeRecords + "E 2 1 80600 1 2 3 3 4 4 4 4\nE 7 1 80600 4 3 2 2 1 1 1 1\n"}),
    cases::ByName());

} // namespace
