// marc-import --pre-processor through the real executable: the deck is read
// through the rewrite's edits, and nothing is written, in TMPDIR or anywhere.
#include <namedcase.h>
#include <toolrun.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <charconv>
#include <csignal>
#include <thread>

#include <signal.h>

namespace {

using toolrun::entriesOf;
using toolrun::readFile;
using toolrun::Result;
using toolrun::Tool;
using toolrun::writeFile;
const QString Examples = QStringLiteral(EXAMPLES_DIR);

// The tool with TMPDIR set to `tmpdir`.
void startTool(QProcess &process, const QStringList &arguments, const QString &tmpdir)
{
    // The child inherits the test's whole environment with only TMPDIR replaced, so a difference
    // in behaviour can be put down to that folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmpdir);
    process.setProcessEnvironment(environment);
    // Returns without waiting. The caller either collects the result through toolrun::finish or,
    // as the signal tests do, keeps the process to act on it while it runs.
    process.start(Tool, arguments);
}

Result runTool(const QStringList &arguments, const QString &tmpdir)
{
    QProcess process;
    startTool(process, arguments, tmpdir);
    return toolrun::finish(process);
}

TEST(MarcImportPreProcessor, ImportsThePreProcessorsDeckThroughItsEdits)
{
    QTemporaryDir tmpdir;
    const QString deck = Examples + QStringLiteral("/pre-processor.dat");
    // Read before the run and compared after it, so that a rewrite of the deck in place would
    // show.
    const QByteArray before = readFile(deck);
    const Result run = runTool({QStringLiteral("--dump"), QStringLiteral("--pre-processor"), deck}, tmpdir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, readFile(Examples + QStringLiteral("/pre-processor.dump")));
    // Only the start of stderr is compared, as other messages may follow the line about the
    // rewrite.
    EXPECT_TRUE(run.err.startsWith("Rewrote " + deck.toLocal8Bit()
                                   + " for the importer: 2 keyword lines and 1 element count changed\n"))
        << run.err.toStdString();
    EXPECT_EQ(entriesOf(tmpdir.path()), QStringList());
    EXPECT_EQ(readFile(deck), before);
}

// A format error names the deck the user gave, at its own row, also after a comment line left out.
TEST(MarcImportPreProcessor, FailureNamesTheDeckAndLeavesNothing)
{
    // The deck and TMPDIR get folders of their own, so TMPDIR can be expected to be empty
    // afterwards.
    QTemporaryDir dir;
    QTemporaryDir tmpdir;
    const QString deck = dir.filePath(QStringLiteral("bad.dat"));
    // The bad coordinate is on row 6, at column 3, of this text; the comment line is row 5. If
    // rows were counted after that line is dropped, the error would name row 5 instead.
    writeFile(deck, "title\ncoordinates\n3 2\n1 0 0 0\n$ left out\n2 x 0 0\n");
    const Result run = runTool({QStringLiteral("-q"), QStringLiteral("--pre-processor"), deck}, tmpdir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.toStdString(),
              (deck + QStringLiteral(":6:3: error: Format Error: Node X coordinate must be real(Row:6, Col:3)\n"))
                  .toStdString());
    EXPECT_EQ(entriesOf(tmpdir.path()), QStringList());
}

// A count above 0 is the importer's: left as it is and said, and that many records are imported.
TEST(MarcImportPreProcessor, KeepsACountAboveZeroAndSaysSo)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("counted.dat"));
    writeFile(deck, "coordinates\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nconnectivity\n2\n"
                    "1 134 1 2 3 4\n2 134 1 2 3 4\n3 134 1 2 3 4\n");
    // Run without -q, because both the rewrite's message and the closing totals are checked.
    const Result run = runTool({QStringLiteral("--pre-processor"), deck}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QByteArray said = "Rewrote " + deck.toLocal8Bit()
                            + " for the importer: 2 keyword lines and 0 element counts changed\n"
                              "line 8: the CONNECTIVITY block announces 2 elements; 3 follow: left as it is\n";
    EXPECT_TRUE(run.err.startsWith(said)) << run.err.toStdString();
    // Two elements, although the deck holds three records: the announced count decides.
    EXPECT_TRUE(run.err.contains("Project now holds 4 nodes and 2 elements")) << run.err.toStdString();
}

// How each wrong way is told: the deck's own reason; TMPDIR plays no part.
struct WrongWay : cases::Named<WrongWay> {
    const char *deck;   // @DIR stands for a folder of the test's, @DECK for a good deck in it
    const char *tmpdir; // likewise
    int exitCode;
    // Compared with the whole of stderr, after the same placeholders are filled in.
    const char *err;
};

// What the import of the good deck accounts for.
constexpr char PassedOver[] = "Passed over 2 of 5 element records (type 7: 1, type 21: 1): the plugin imports type 134 "
                              "only\nhint: the whole mesh, with the types passed over, is written by --mesh OUT.vtu\n";

class MarcImportPreProcessorWrongWay : public testing::TestWithParam<WrongWay>
{};

TEST_P(MarcImportPreProcessorWrongWay, SaysWhyWithTheSystemsReason)
{
    const WrongWay &c = GetParam();
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("deck.dat"));
    // Works on a copy, so that the final listing of the folder also covers files left beside the
    // deck.
    QFile::copy(Examples + QStringLiteral("/pre-processor.dat"), good);
    writeFile(dir.filePath(QStringLiteral("file")), "x\n");
    // Takes its text by value, since replace() changes the string in place, and returns a copy
    // because the deduced return type drops the reference. "@DIR/absent.dat" becomes the temporary
    // folder's path followed by "/absent.dat".
    auto expand = [&](QString text) {
        return text.replace(QStringLiteral("@DECK"), good).replace(QStringLiteral("@DIR"), dir.path());
    };
    const Result run =
        runTool({QStringLiteral("-q"), QStringLiteral("--pre-processor"), expand(QString::fromLatin1(c.deck))},
                expand(QString::fromLatin1(c.tmpdir)));
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.toStdString(), expand(QString::fromLatin1(c.err)).toStdString());
    // The folder is the deck's, or the one that holds TMPDIR, in these cases, so this one listing
    // finds stray files in either place. Just the two files set up above may be there.
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{QStringLiteral("deck.dat"), QStringLiteral("file")}));
}

// The empty prefix keeps the suite's name without a leading part; the last argument names the
// cases. The two good decks expect exit code 0 and the passed-over note even with -q.
INSTANTIATE_TEST_SUITE_P(
    , MarcImportPreProcessorWrongWay,
    testing::Values(WrongWay{"MissingDeck", "@DIR/absent.dat", "@DIR", 1,
                             "error: Can not open data file: @DIR/absent.dat (No such file or directory)\n"},
                    WrongWay{"DeckIsAFolder", "@DIR", "@DIR", 1,
                             "error: Can not open data file: @DIR (Is a directory)\n"},
                    WrongWay{"DeckIsADevice", "/dev/null", "@DIR", 1,
                             "error: Can not open data file: /dev/null (not a regular file)\n"},
                    // Nothing goes into TMPDIR: where it cannot be written the deck is imported all the same.
                    WrongWay{"MissingTmpdir", "@DECK", "@DIR/none", 0, PassedOver},
                    WrongWay{"TmpdirIsAFile", "@DECK", "@DIR/file", 0, PassedOver}),
    cases::ByName());

// Nodes enough to be interrupted while the deck is rewritten or imported: about 170 MB.
void writeLargeDeck(const QString &name)
{
    // The function returns void because the ASSERT macros leave it with a plain return. The file
    // is closed when the QFile goes out of scope, before the deck is used.
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    constexpr int Nodes = 3'000'000;
    QByteArray text = "coordinates\n3 " + QByteArray::number(Nodes) + "\n";
    char number[16];
    for (int id = 1; id <= Nodes; ++id) {
        // std::to_chars writes no terminating zero, so the length comes from the end pointer it
        // returns. The largest id, 3000000, needs 7 of the 16 characters.
        const char *end = std::to_chars(number, number + sizeof number, id).ptr;
        text.append(number, int(end - number));
        text.append(" 12345.678901 -0.000123456789 98765.4321012\n");
        // Written out each time the buffer passes 4 MiB (1 << 22 bytes), which keeps memory small.
        // What is left at the end goes out with the connectivity block.
        if (text.size() > (1 << 22)) {
            ASSERT_EQ(file.write(text), text.size());
            text.clear();
        }
    }
    text += "connectivity\n0\n1 134 1 2 3 4\n";
    ASSERT_EQ(file.write(text), text.size());
}

// Whether the process holds `file` open.
bool holdsOpen(qint64 pid, const QString &file)
{
    // Linux lists a process's open descriptors here as symbolic links. If the process has gone,
    // the list is empty and the answer is false.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        // The kernel gives the resolved path, so `file` must be canonical too, or an open file
        // would not be recognised.
        if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) == file)
            return true;
    }
    return false;
}

struct WayOut : cases::Named<WayOut> {
    int signalNumber;
    const char *during; // signalled once stderr holds it; empty: once the deck is open
};

// The large deck is written once and shared by the whole suite. The cases only read it, and each
// one checks that it is still alone in its folder.
class MarcImportPreProcessorWayOut : public testing::TestWithParam<WayOut>
{
protected:
    static void SetUpTestSuite()
    {
        // The folder must exist before deck() is called, since deck() goes through this pointer.
        dir = new QTemporaryDir;
        writeLargeDeck(deck());
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir removes the folder and the large deck in it.
        delete dir;
        dir = nullptr;
    }
    static QString deck() { return dir->filePath(QStringLiteral("large.dat")); }
    static QTemporaryDir *dir;
};

QTemporaryDir *MarcImportPreProcessorWayOut::dir = nullptr;

TEST_P(MarcImportPreProcessorWayOut, WritesNothing)
{
    const WayOut &c = GetParam();
    QTemporaryDir tmpdir;
    QProcess process;
    startTool(process, {QStringLiteral("--pre-processor"), deck()}, tmpdir.path());
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    bool opened = false;
    // waitForReadyRead() watches the current read channel, which is stdout unless changed; the
    // progress text looked for here comes on stderr.
    process.setReadChannel(QProcess::StandardError);
    for (;;) {
        // Ends the loop if the tool finishes before the awaited moment, which would otherwise
        // never come.
        ASSERT_EQ(process.state(), QProcess::Running) << err.toStdString();
        // Stays true once seen: the descriptors are not scanned again, and the deck may be closed
        // by the time the awaited text arrives.
        opened = opened || holdsOpen(process.processId(), QFileInfo(deck()).canonicalFilePath());
        // An empty `during` is contained in any output, so those cases go on as soon as the deck
        // is open.
        if (opened && err.contains(c.during))
            break;
        // A timeout of 0 takes in what has arrived without blocking, so the descriptors are looked
        // at again at once.
        process.waitForReadyRead(0);
        err += process.readAllStandardError();
    }
    // Looked at while the tool still runs: a temporary file that is removed on the way out would
    // escape the check after the end.
    EXPECT_EQ(entriesOf(tmpdir.path()), QStringList());
    ::kill(pid_t(process.processId()), c.signalNumber);
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();
    // SIGINT is caught and ends in a normal exit with 130, that is 128 plus signal number 2. The
    // other signals end the process themselves, which QProcess reports as CrashExit.
    if (c.signalNumber == SIGINT) {
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130);
        EXPECT_TRUE(err.endsWith("Cancelled by user!\n")) << err.toStdString();
    } else {
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    }
    EXPECT_EQ(entriesOf(tmpdir.path()), QStringList());
    EXPECT_EQ(entriesOf(dir->path()), QStringList{QStringLiteral("large.dat")});
}

// Each of the three signals is sent at two moments: once the deck is open, and once the node
// import has been announced.
INSTANTIATE_TEST_SUITE_P(, MarcImportPreProcessorWayOut,
                         testing::Values(WayOut{"SigintInTheSurvey", SIGINT, ""},
                                         WayOut{"SigintInTheImport", SIGINT, "Importing node data"},
                                         WayOut{"SigtermInTheSurvey", SIGTERM, ""},
                                         WayOut{"SigtermInTheImport", SIGTERM, "Importing node data"},
                                         WayOut{"SighupInTheSurvey", SIGHUP, ""},
                                         WayOut{"SighupInTheImport", SIGHUP, "Importing node data"}),
                         cases::ByName());

// The hint for a deck of another name names this command, pasted as it stands.
TEST(MarcImportPreProcessor, TheHintedCommandImportsTheDeck)
{
    QTemporaryDir dir;
    // The space, the parentheses and the apostrophe all mean something to a shell, so the hint
    // works only if it quotes the name.
    const QString deck = dir.filePath(QStringLiteral("my deck (it's v2).dat"));
    QFile::copy(Examples + QStringLiteral("/pre-processor.dat"), deck);
    const Result refused = runTool({deck}, dir.path());
    EXPECT_EQ(refused.exitCode, 2);
    const QByteArray marker = "hint: to import it, run: ";
    const auto at = refused.err.indexOf(marker);
    ASSERT_GE(at, 0) << refused.err.toStdString();
    // Takes everything after the marker, so the command has to be the last thing on stderr.
    const QByteArray command = refused.err.mid(at + marker.size()).trimmed();
    EXPECT_TRUE(command.contains(" --pre-processor ")) << command.toStdString();
    QProcess shell;
    // A real shell splits the line, which puts the hint's quoting to the test; --dump gives output
    // that can be compared with the stored dump.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(command + " --quiet --dump")});
    ASSERT_TRUE(shell.waitForFinished(120000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_EQ(shell.readAllStandardOutput(), readFile(Examples + QStringLiteral("/pre-processor.dump")));
}

} // namespace
