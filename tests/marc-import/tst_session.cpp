// The run's messages and exit status: the summary, the failures and usage
// errors, --strict, the plugin, the deck's name and the terminal.
#include "marcimporttest.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(MarcImportRun, GoodDeckShowsEachReportAndASummaryOnStderr)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("good.marc"));
    writeFile(deck, GoodDeck);

    const Result run = runTool({deck});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QByteArray());
    const QList<QByteArray> lines = run.err.split('\n');
    ASSERT_EQ(lines.size(), 8) << run.err.toStdString();
    EXPECT_EQ(lines[0], "Importing node data  ... ");
    EXPECT_EQ(lines[1], "Node Data: 4");
    EXPECT_EQ(lines[2], "Importing element data  ... ");
    EXPECT_EQ(lines[3], "Element Data: 2");
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(^Project now holds 4 nodes and 1 element, read in \S+ s \(\d+\.\d MB/s\)$)"))
                    .match(QString::fromLatin1(lines[4]))
                    .hasMatch())
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], "Passed over 1 of 2 element records (type 7: 1): the plugin imports type 134 only");
    // Type 7 is in the element table, which --mesh reads.
    EXPECT_EQ(lines[6], "hint: the whole mesh, with the types passed over, is written by --mesh OUT.vtu");
    EXPECT_EQ(lines[7], "");
}

// Every option offered works: Qt's --help-all is not among them (HelpAllIsNotOffered below).
TEST(MarcImportRun, HelpOffersTheToolsOwnOptionsOnly)
{
    const Result run = runTool({QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("--rewrite <out.marc>")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("help-all")) << run.out.toStdString();
}

// Failures with --quiet, so that stderr holds the message alone.
struct FailureCase : cases::Named<FailureCase> {
    QByteArray deck;       // written as deck.marc; empty: no file
    QStringList arguments; // "DECK" and "DIR" stand for the deck's path and the temporary directory
    int exitCode;
    QString message; // the whole of stderr, after the same replacements
};

class MarcImportFailure : public testing::TestWithParam<FailureCase>
{};

TEST_P(MarcImportFailure, ExitsWithItsStatusAndMessage)
{
    const FailureCase &c = GetParam();
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    if (!c.deck.isEmpty())
        writeFile(deck, c.deck);
    auto fill = [&](const QString &text) {
        return filled(text, {{"TOOL", Tool}, {"DECK", deck}, {"DIR", dir.path()}});
    };
    QStringList arguments{QStringLiteral("--quiet")};
    for (const QString &argument : c.arguments)
        arguments << fill(argument);

    const Result run = runTool(arguments);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, QByteArray());
    const QString expected = fill(c.message);
    const QString actual = QString::fromLocal8Bit(run.err);
    EXPECT_EQ(actual.toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    , MarcImportFailure,
    testing::Values(
        // A refused name gets the rewrite hint only for a file of text; else
        // what a .marc of the same kind gets.
        FailureCase{"RefusedNameOfAFolder",
                    QByteArray(),
                    {QStringLiteral("DIR")},
                    1,
                    QStringLiteral("error: Can not open data file: DIR (Is a directory)\n")},
        FailureCase{"GzipDeck",
                    QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10),
                    {QStringLiteral("DECK")},
                    1,
                    QStringLiteral("error: DECK is compressed with gzip: decompress it first\n")},
        FailureCase{"BinaryDeck",
                    QByteArray("\x7f"
                               "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                               16),
                    {QStringLiteral("DECK")},
                    1,
                    QStringLiteral("error: DECK is not a text deck\n")},
        // The loader would wait for a FIFO's writer or read a device.
        FailureCase{"PluginThatIsAFolder",
                    GoodDeck,
                    {QStringLiteral("--plugin"), QStringLiteral("DIR"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: cannot load the plugin DIR: Is a directory\n")},
        FailureCase{"PluginThatIsADevice",
                    GoodDeck,
                    {QStringLiteral("--plugin"), QStringLiteral("/dev/null"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: cannot load the plugin /dev/null: not a regular file\n")},
        // A second value would silently win over the first; an empty one names no file.
        FailureCase{"OptionGivenTwice",
                    GoodDeck,
                    {QStringLiteral("--vtk"), QStringLiteral("DIR/a.vtk"), QStringLiteral("--vtk"),
                     QStringLiteral("DIR/b.vtk"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: --vtk is given more than once\nRun 'TOOL --help' for the options.\n")},
        FailureCase{"OptionWithAnEmptyValue",
                    GoodDeck,
                    {QStringLiteral("--vtu"), QString(), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: --vtu needs a value\nRun 'TOOL --help' for the options.\n")},
        // "--rewrite DECK OUT.marc" would have the rewrite replace the deck.
        FailureCase{
            "RewriteTheWrongWayRound",
            GoodDeck,
            {QStringLiteral("--rewrite"), QStringLiteral("DECK"), QStringLiteral("DIR/out.marc")},
            2,
            QStringLiteral("error: --rewrite takes the output first, then the deck: --rewrite <out.marc> <deck> "
                           "(DIR/out.marc does not exist; DECK does)\nRun 'TOOL --help' for the options.\n")},
        // Outputs that cannot be written fail before the import.
        FailureCase{"OutputInAMissingFolder",
                    GoodDeck,
                    {QStringLiteral("--vtk"), QStringLiteral("DIR/none/out.vtk"), QStringLiteral("DECK")},
                    1,
                    QStringLiteral("error: cannot write DIR/none/out.vtk: No such file or directory\n")},
        FailureCase{"OutputThatIsAFolder",
                    GoodDeck,
                    {QStringLiteral("--vtu"), QStringLiteral("DIR"), QStringLiteral("DECK")},
                    1,
                    QStringLiteral("error: cannot write DIR: Is a directory\n")},
        // A refused name that names no file gets no rewrite hint.
        FailureCase{"RefusedNameOfNoFile",
                    QByteArray(),
                    {QStringLiteral("DIR/deck.dat")},
                    1,
                    QStringLiteral("error: Can not open data file: DIR/deck.dat (No such file or directory)\n")},
        // The path as given and the loader's own reason, not a name variant it tried.
        FailureCase{"PluginFileMissing",
                    GoodDeck,
                    {QStringLiteral("--plugin"), QStringLiteral("DIR/absent.so"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: cannot load the plugin DIR/absent.so: cannot open shared object file: No "
                                   "such file or directory\n")},
        FailureCase{"PluginFileNoLibrary",
                    GoodDeck,
                    {QStringLiteral("--plugin"), QStringLiteral("DECK"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: cannot load the plugin DECK: invalid ELF header\n")},
        FailureCase{"LibraryWithoutEntryPoint",
                    GoodDeck,
                    {QStringLiteral("--plugin"), QStringLiteral(NO_ENTRY_LIBRARY_PATH), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: cannot load the plugin " NO_ENTRY_LIBRARY_PATH ": " NO_ENTRY_LIBRARY_PATH
                                   " has no initPlugin entry point\n")},
        FailureCase{
            "RewriteIntoTheDeckItself",
            GoodDeck,
            {QStringLiteral("--rewrite"), QStringLiteral("DECK"), QStringLiteral("DECK")},
            2,
            QStringLiteral("error: --rewrite DECK is the same file as the deck DECK: the output goes into a file "
                           "of its own\n")},
        FailureCase{
            "RewriteIntoARefusedName",
            GoodDeck,
            {QStringLiteral("--rewrite"), QStringLiteral("DIR/out.dat"), QStringLiteral("DECK")},
            2,
            QStringLiteral("error: --rewrite DIR/out.dat is imported after the rewrite, but the plugin does not "
                           "import DIR/out.dat: it reads MARC Data File(*.marc)\n")},
        // Nothing is written where the deck cannot be read.
        FailureCase{"RewriteOfAMissingDeck",
                    QByteArray(),
                    {QStringLiteral("--rewrite"), QStringLiteral("DIR/out.marc"), QStringLiteral("DIR/absent.dat")},
                    1,
                    QStringLiteral("error: Can not open data file: DIR/absent.dat (No such file or directory)\n")},
        FailureCase{"RewriteIntoAMissingFolder",
                    GoodDeck,
                    {QStringLiteral("--rewrite"), QStringLiteral("DIR/none/out.marc"), QStringLiteral("DECK")},
                    1,
                    QStringLiteral("error: cannot write DIR/none/out.marc: No such file or directory\n")},
        // Qt's --help-all would list Qt's own options, of which the tool has none: not offered.
        FailureCase{"HelpAllIsNotOffered",
                    QByteArray(),
                    {QStringLiteral("--help-all")},
                    2,
                    QStringLiteral("error: Unknown option '--help-all'\nRun 'TOOL --help' for the options.\n")},
        // Every reader after goes by the suffix: a file must hold the format its name says.
        FailureCase{"VtkNamedVtu",
                    GoodDeck,
                    {QStringLiteral("--vtk"), QStringLiteral("DIR/x.vtu"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: --vtk DIR/x.vtu would write legacy VTK into a file whose name says .vtu: "
                                   "name it *.vtk (--vtu writes VTK XML)\nRun 'TOOL --help' for the options.\n")},
        FailureCase{"VtuNamedVtk",
                    GoodDeck,
                    {QStringLiteral("--vtu"), QStringLiteral("DIR/x.VTK"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: --vtu DIR/x.VTK would write VTK XML into a file whose name says .vtk: "
                                   "name it *.vtu (--vtk writes legacy VTK)\nRun 'TOOL --help' for the options.\n")},
        FailureCase{"MeshNamedTxt",
                    GoodDeck,
                    {QStringLiteral("--mesh"), QStringLiteral("DIR/x.txt"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: --mesh DIR/x.txt: .txt names no format that --mesh writes: name it *.vtu "
                                   "(VTK XML) or *.vtk (legacy VTK)\nRun 'TOOL --help' for the options.\n")},
        FailureCase{"DumpAndVtkBothToStdout",
                    GoodDeck,
                    {QStringLiteral("--dump"), QStringLiteral("--vtk"), QStringLiteral("-"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: --vtk - and --dump both write to stdout\nRun 'TOOL --help' for the "
                                   "options.\n")},
        FailureCase{"NoDeckGiven",
                    QByteArray(),
                    {},
                    2,
                    QStringLiteral("error: no deck given\nRun 'TOOL --help' for the options.\n")},
        FailureCase{"UnknownOption",
                    QByteArray(),
                    {QStringLiteral("--fast"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: Unknown option '--fast'\nRun 'TOOL --help' for the options.\n")}),
    cases::ByName());

// With --strict, an import that passed records over or stored nothing exits 3.
struct StrictCase : cases::Named<StrictCase> {
    QByteArray deck;
    int exitCode;
};

class MarcImportStrict : public testing::TestWithParam<StrictCase>
{};

TEST_P(MarcImportStrict, ExitsWithThreeWhenTheImportIsIncomplete)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeFile(deck, GetParam().deck);
    EXPECT_EQ(runTool({QStringLiteral("--quiet"), QStringLiteral("--strict"), deck}).exitCode, GetParam().exitCode);
    // Without it the same import succeeds.
    EXPECT_EQ(runTool({QStringLiteral("--quiet"), deck}).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    , MarcImportStrict,
    testing::Values(
        StrictCase{"EverythingStored", "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n1\n1 134 1 1 1 1\n", 0},
        StrictCase{"OtherTypePassedOver", GoodDeck, 3},
        StrictCase{"NoElementsForAZeroCount", "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n0\n1 134 1 1 1 1\n", 3},
        StrictCase{"NothingStored", "title\n", 3},
        StrictCase{"ElementNamesAMissingNode", "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n1\n1 134 1 1 1 2\n", 3},
        StrictCase{"NodeIdRepeated", "COORDINATES\n3 2\n1 0 0 0\n1 1 0 0\nCONNECTIVITY\n1\n1 134 1 1 1 1\n", 3}),
    cases::ByName());

// Every byte as printf(1) reads it back in octal: a name of any bytes through the shell.
QString octal(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes)
        text += QStringLiteral("\\%1").arg(uint(static_cast<unsigned char>(c)), 3, 8, QLatin1Char('0'));
    return text;
}

// A deck's name is the bytes given, text in no encoding or not.
TEST(MarcImportNames, BytesThatAreNoUtf8)
{
    QTemporaryDir dir;
    const QByteArray name = QFile::encodeName(dir.path())
                            + "/d\xe9"
                              "ck.marc";
    {
        QFile file;
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write(readFile(Examples + QStringLiteral("/tetra-block.marc")));
    }
    // Through the shell, which hands the bytes on as they are.
    auto runWithName = [&](const QByteArray &deck) {
        QProcess process;
        process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --dump \"$(printf '%1')\"").arg(octal(deck)), Tool});
        EXPECT_TRUE(process.waitForFinished(60000));
        return Result{process.exitStatus(), process.exitCode(), process.readAllStandardOutput(),
                      process.readAllStandardError()};
    };
    const Result imported = runWithName(name);
    EXPECT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_EQ(imported.out, readFile(Examples + QStringLiteral("/tetra-block.dump")));
    const QByteArray missing = QFile::encodeName(dir.path()) + "/\xff.marc";
    const Result notThere = runWithName(missing);
    EXPECT_EQ(notThere.exitCode, 1);
    EXPECT_EQ(notThere.err, "error: Can not open data file: " + missing + " (No such file or directory)\n");

    // An output of such a name: written under those bytes, as a file of any name is.
    const QString expected = dir.filePath(QStringLiteral("expected.vtk"));
    ASSERT_EQ(runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), expected,
                       Examples + QStringLiteral("/tetra-block.marc")})
                  .exitCode,
              0);
    const QByteArray output = QFile::encodeName(dir.path()) + "/\xe9.vtk";
    QProcess exported;
    exported.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("exec \"$0\" --quiet --vtk \"$(printf '%1')\" \"$1\"").arg(octal(output)), Tool,
                    Examples + QStringLiteral("/tetra-block.marc")});
    ASSERT_TRUE(exported.waitForFinished(60000));
    EXPECT_EQ(exported.exitCode(), 0) << exported.readAllStandardError().toStdString();
    QFile written;
    const int fd = ::open(output.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "no file of that name";
    ASSERT_TRUE(written.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(written.readAll(), readFile(expected));
}

// A FIFO as the plugin: refused at once, the loader never waits for a writer.
TEST(MarcImportPlugin, FifoIsRefused)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("plugin.so"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Result run = runTool({QStringLiteral("--plugin"), fifo, Examples + QStringLiteral("/tetra-block.marc")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(QString::fromLocal8Bit(run.err).toStdString(),
              QStringLiteral("error: cannot load the plugin %1: not a regular file\n").arg(fifo).toStdString());
}

// On a terminal, a run of blocks of one kind is one line; in a log, every block
// keeps its lines and nothing is drawn in place.
TEST(MarcImportTerminal, RunsOfBlocksAreOneLine)
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    QByteArray text = "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n";
    for (int block = 0; block < 3; ++block)
        text += "CONNECTIVITY\n2\n" + QByteArray::number(2 * block + 1) + " 134 1 2 3 4\n"
                + QByteArray::number(2 * block + 2) + " 134 1 2 3 4\n";
    writeFile(deck, text);

    QProcess onTerminal;
    onTerminal.start(QStringLiteral("script"), {QStringLiteral("-qec"), QStringLiteral("'%1' '%2'").arg(Tool, deck),
                                                QStringLiteral("/dev/null")});
    ASSERT_TRUE(onTerminal.waitForFinished(60000));
    const QByteArray shown = onTerminal.readAllStandardOutput();
    EXPECT_EQ(onTerminal.exitCode(), 0) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Importing node data  ... \r\nNode Data: 4\r\n"
                               "Importing element data  ... (3 blocks, 6 records)\r\nProject now holds"))
        << shown.toStdString();

    const Result logged = runTool({deck});
    EXPECT_EQ(logged.err.count("Importing element data  ... \nElement Data: 2\n"), 3) << logged.err.toStdString();
    EXPECT_FALSE(logged.err.contains('\r') || logged.err.contains('\033')) << logged.err.toStdString();
}

// On a terminal, a writer shows a line while it writes, named after its file, and
// clears it before the next line; a log gets none of it. The export goes into a
// FIFO that is opened for reading only after a while, so that the writer waits
// and its line is drawn whatever the speed of the machine.
TEST(MarcImportTerminal, WritersShowTheirProgressAndClearIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeFile(deck, "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n1\n1 134 1 2 3 4\n");
    const QString fifo = dir.filePath(QStringLiteral("out.vtk"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QProcess onTerminal;
    onTerminal.start(QStringLiteral("script"),
                     {QStringLiteral("-qec"), QStringLiteral("'%1' --vtk '%2' '%3'").arg(Tool, fifo, deck),
                      QStringLiteral("/dev/null")});
    ASSERT_TRUE(onTerminal.waitForStarted());
    ::usleep(400 * 1000);
    QFile reader(fifo);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    const QByteArray written = reader.readAll();
    ASSERT_TRUE(onTerminal.waitForFinished(60000));
    const QByteArray shown = onTerminal.readAllStandardOutput();
    EXPECT_EQ(onTerminal.exitCode(), 0) << shown.toStdString();
    EXPECT_TRUE(written.startsWith("# vtk DataFile"));
    const QByteArray line = "\rWriting " + QFile::encodeName(fifo) + "  ...   ";
    const auto drawn = shown.indexOf(line);
    ASSERT_GE(drawn, 0) << shown.toStdString();
    // Cleared, and then the line that stays.
    const auto wrote = shown.indexOf("Wrote " + QFile::encodeName(fifo));
    ASSERT_GT(wrote, drawn) << shown.toStdString();
    EXPECT_TRUE(shown.mid(drawn, wrote - drawn).endsWith("\r\033[K")) << shown.toStdString();

    const QString file = dir.filePath(QStringLiteral("log.vtk"));
    const Result logged = runTool({QStringLiteral("--vtk"), file, deck});
    EXPECT_EQ(logged.exitCode, 0);
    EXPECT_FALSE(logged.err.contains("Writing") || logged.err.contains('\r')) << logged.err.toStdString();
}

} // namespace
