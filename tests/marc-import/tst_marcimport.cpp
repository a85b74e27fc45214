/*
 * Starts the built tool as a child process and judges it from outside, by its exit code, stdout,
 * stderr and the files it leaves. runTool serves the runs that end by themselves; tests that send
 * a signal, redirect stdout or go through a shell handle their own QProcess. The case tables write
 * TOOL, DECK, DIR or OUT for paths that are known only once a temporary directory exists. Most
 * texts are compared whole, so new wording in the tool needs the same change here. The exit codes
 * are 0 for success, 1 for a file that cannot be read or written, 2 for the command line or the
 * plugin, 3 under --strict and 130 after SIGINT.
 */
#include <namedcase.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cctype>
#include <charconv>
#include <csignal>
#include <ostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This has to be an absolute path: some tests start the tool from another working directory. The
// usage messages also repeat it as it was called.
const QString Tool = QStringLiteral(MARC_IMPORT_PATH);
const QString Examples = QStringLiteral(EXAMPLES_DIR);

// exitCode means something only when status is NormalExit; after a crash it is not valid.
struct Result {
    QProcess::ExitStatus status;
    int exitCode;
    QByteArray out;
    QByteArray err;
};

Result runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(Tool, arguments);
    // The wait also empties both pipes, so a long dump cannot block the tool. A run over two
    // minutes is a failure, but the caller still gets a Result with what was read so far.
    EXPECT_TRUE(process.waitForFinished(120000)) << "marc-import did not finish";
    return Result{process.exitStatus(), process.exitCode(), process.readAllStandardOutput(),
                  process.readAllStandardError()};
}

// A failed ASSERT returns to the test, which goes on without the file.
void writeFile(const QString &name, const QByteArray &text)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    // Compared with the array's size, so a deck with zero bytes in it is written to its end.
    ASSERT_EQ(file.write(text), text.size());
}

// An unreadable file gives an empty array next to the failure. On a FIFO this call waits for a
// writer and reads until that end is closed.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Drops one final line end and takes what follows the last one left: "a\nb\n" gives "b". Without
// any line end lastIndexOf is -1, so mid starts at 0 and the whole text is the line.
QByteArray lastLine(const QByteArray &text)
{
    const QByteArray body = text.endsWith('\n') ? text.left(text.size() - 1) : text;
    return body.mid(body.lastIndexOf('\n') + 1);
}

// meshio, a reader of its own, reads the VTK file that marc-import writes for
// the deck and finds in it what the dump file says.
void expectVtkMatchesDump(const QString &deck, const QString &dump)
{
    QTemporaryDir dir;
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), vtk, deck});
    // Ends this helper only, so the script is not run on a file that was never written.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    QProcess check;
    // The script gets the VTK file first, then the dump, and tells by exit code 0 that the two
    // agree.
    check.start(QStringLiteral(PYTHON_EXECUTABLE), {QStringLiteral(VTK_CHECK_SCRIPT), vtk, dump});
    ASSERT_TRUE(check.waitForFinished(120000)) << "python3 did not run";
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
}

// One tetrahedron (type 134) and one brick (type 7), which the importer passes over.
const QByteArray GoodDeck = R"(title
COORDINATES
3 4
1 0 0 0
2 1 0 0
3 0 1 0
4 0 0 1
CONNECTIVITY
2
1 134 1 2 3 4
2 7 1 2 3 4 1 2 3 4
)";

TEST(MarcImportRun, GoodDeckShowsEachReportAndASummaryOnStderr)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("good.marc"));
    writeFile(deck, GoodDeck);

    // Without --quiet, as the progress lines are what this test is about.
    const Result run = runTool({deck});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    // Reports go to stderr alone, which leaves stdout to --dump and to outputs named "-".
    EXPECT_EQ(run.out, QByteArray());
    const QList<QByteArray> lines = run.err.split('\n');
    // Six lines, and the empty piece that split gives after the last line end.
    ASSERT_EQ(lines.size(), 7) << run.err.toStdString();
    EXPECT_EQ(lines[0], "Importing node data  ... ");
    EXPECT_EQ(lines[1], "Node Data: 4");
    EXPECT_EQ(lines[2], "Importing element data  ... ");
    // This is the number announced in the header. Just one of the two elements is stored, as the
    // summary below says.
    EXPECT_EQ(lines[3], "Element Data: 2");
    // Time and speed differ from run to run, so this line alone is matched by a pattern.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(^Project now holds 4 nodes and 1 element, read in \S+ s \(\d+\.\d MB/s\)$)"))
                    .match(QString::fromLatin1(lines[4]))
                    .hasMatch())
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], "Passed over 1 of 2 element records (type 7: 1): the plugin imports type 134 only");
    EXPECT_EQ(lines[6], "");
}

// Every option offered works: Qt's --help-all is not among them (HelpAllIsNotOffered below).
TEST(MarcImportRun, HelpOffersTheToolsOwnOptionsOnly)
{
    // No deck is given: help is printed without one, and on stdout.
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
    // A case without a deck thus runs with a path that names no file.
    if (!c.deck.isEmpty())
        writeFile(deck, c.deck);
    // The replacements are made one after another in the same text, so a path put in early must
    // not contain DECK or DIR itself. The text is taken by value because replace changes it in
    // place.
    auto filled = [&](QString text) {
        return text.replace(QLatin1String("TOOL"), Tool)
            .replace(QLatin1String("DECK"), deck)
            .replace(QLatin1String("DIR"), dir.path());
    };
    // Added for every case, ahead of the case's own arguments.
    QStringList arguments{QStringLiteral("--quiet")};
    for (const QString &argument : c.arguments)
        arguments << filled(argument);

    const Result run = runTool(arguments);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // A failed run must not leave a partial result on stdout.
    EXPECT_EQ(run.out, QByteArray());
    const QString expected = filled(c.message);
    const QString actual = QString::fromLocal8Bit(run.err);
    EXPECT_EQ(actual.toStdString(), expected.toStdString());
}

// Exit code 1 is for a deck or an output that cannot be read or written, 2 for a mistake in the
// options or the plugin. The two byte decks give their length, since a zero byte would otherwise
// end them. "ELF" stands in a literal of its own because E is a hexadecimal digit and would be
// read into the \x7f before it.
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
        FailureCase{"RewriteIntoARefusedName",
                    GoodDeck,
                    {QStringLiteral("--rewrite"), QStringLiteral("DIR/out.dat"), QStringLiteral("DECK")},
                    2,
                    QStringLiteral("error: the plugin does not import DIR/out.dat: it reads MARC Data File(*.marc)\n")},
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

// The whole file, for a deck whose node 7 comes twice: the element names the first.
TEST(MarcImportVtk, FileHoldsPointsTetraCellsAndIds)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("repeated.marc"));
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    // Node 7 comes first at the origin and then at 1 1 1, so the cell shows which of the two was
    // used.
    writeFile(deck, "COORDINATES\n3 5\n7 0 0 0\n7 1 1 1\n8 0.1 0 0\n9 0 1e-3 0\n10 0 0 -1.5\n"
                    "CONNECTIVITY\n1\n40 134 7 8 9 10\n");
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), vtk, deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Both points of node 7 stay in the file, as points 0 and 1, which puts nodes 8, 9 and 10 at
    // 2, 3 and 4. The element 7 8 9 10 is therefore 0 2 3 4. "CELLS 1 5" counts one cell and five
    // numbers, the corner count 4 included.
    EXPECT_EQ(readFile(vtk).toStdString(), "# vtk DataFile Version 3.0\n"
                                           "marc-import of repeated.marc\n"
                                           "ASCII\n"
                                           "DATASET UNSTRUCTURED_GRID\n"
                                           "POINTS 5 double\n"
                                           "0 0 0\n1 1 1\n0.1 0 0\n0 0.001 0\n0 0 -1.5\n"
                                           "CELLS 1 5\n"
                                           "4 0 2 3 4\n"
                                           "CELL_TYPES 1\n"
                                           "10\n"
                                           "POINT_DATA 5\n"
                                           "SCALARS node_id int 1\n"
                                           "LOOKUP_TABLE default\n"
                                           "7\n7\n8\n9\n10\n"
                                           "CELL_DATA 1\n"
                                           "SCALARS element_id int 1\n"
                                           "LOOKUP_TABLE default\n"
                                           "40\n");
}

// IDs far apart, up to the largest 31-bit ID, and not in order.
TEST(MarcImportVtk, SparseNodeIdsNameTheirPoints)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("sparse.marc"));
    const QString dump = dir.filePath(QStringLiteral("sparse.dump"));
    // The smallest and the largest ID stand in the middle and at the start, so neither order nor
    // range can be mistaken for the index of a point.
    writeFile(deck, "COORDINATES\n3 5\n2147483647 0 0 0\n7 1 0 0\n900000000 0 1 0\n3 0 0 1\n12 0.1 0.2 0.3\n"
                    "CONNECTIVITY\n2\n5 134 7 900000000 3 2147483647\n2000000000 134 12 3 7 900000000\n");
    // Written by hand. An element has eight corner places in the dump: the third corner of a
    // tetrahedron fills two of them and the fourth fills the last four, so 7 900000000 3
    // 2147483647 becomes 7 900000000 3 3 and then 2147483647 four times.
    writeFile(dump, "N 2147483647 1 0 0 0\nN 7 1 1 0 0\nN 900000000 1 0 1 0\nN 3 1 0 0 1\nN 12 1 0.1 0.2 0.3\n"
                    "E 5 1 80600 7 900000000 3 3 2147483647 2147483647 2147483647 2147483647\n"
                    "E 2000000000 1 80600 12 3 7 7 900000000 900000000 900000000 900000000\n");
    const Result run = runTool({QStringLiteral("--dump"), deck});
    // Checked first, so that the dump handed to the script below is known to be what the tool
    // itself says.
    EXPECT_EQ(run.out, readFile(dump));
    expectVtkMatchesDump(deck, dump);
}

TEST(MarcImportVtk, ElementNamingAMissingNodeIsLeftOutAndTold)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    // The first tetrahedron names node 99, which no block defines; the second is whole.
    writeFile(deck, "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n2\n"
                    "17 134 1 2 3 99\n18 134 1 2 3 4\n");
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), vtk, deck});
    // Leaving an element out of the export is no failure as long as --strict is not given.
    EXPECT_EQ(run.exitCode, 0);
    // The message has to come in spite of --quiet. It is searched for, not compared with the whole
    // of stderr, which may hold other remarks on the same deck.
    EXPECT_TRUE(run.err.contains(
        (vtk
         + QStringLiteral(": left out 1 element that names nodes not in the deck; the first: element 17 names "
                          "node 99\n"))
            .toUtf8()))
        << run.err.toStdString();
    const QByteArray text = readFile(vtk);
    // Element 18 names nodes 1 to 4, which are points 0 to 3. The one before it leaves no gap.
    EXPECT_TRUE(text.contains("CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("SCALARS element_id int 1\nLOOKUP_TABLE default\n18\n")) << text.toStdString();
}

struct HintCase : cases::Named<HintCase> {
    QByteArray deck;
    QString hint; // the whole of stderr with --quiet
};

class MarcImportHint : public testing::TestWithParam<HintCase>
{};

TEST_P(MarcImportHint, NamesTheLinesTheImporterDoesNotRead)
{
    const HintCase &c = GetParam();
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeFile(deck, c.deck);
    const Result run = runTool({QStringLiteral("--quiet"), deck});
    // A deck from which nothing is stored still ends with success: the hint is advice, not an
    // error.
    EXPECT_EQ(run.exitCode, 0);
    // A copy is made first, as replace works in place and the case is const.
    const QString hint = QString(c.hint)
                             .replace(QLatin1String("TOOL"), Tool)
                             .replace(QLatin1String("DECK"), deck)
                             .replace(QLatin1String("DIR"), dir.path());
    EXPECT_EQ(QString::fromLatin1(run.err).toStdString(), hint.toStdString());
}

// The last line with the command is there only where a rewrite helps: keywords in another letter
// case or with blanks before them, and an element count of 0. A node count of 0, a byte-order mark
// or a deck without blocks gets the cause alone. In the case with repeated causes, rows 1, 4 and 7
// share one line, and row 8 has its own.
INSTANTIATE_TEST_SUITE_P(
    , MarcImportHint,
    testing::Values(
        // Keywords in lower case, and the element count not in the header's first field, as a pre-processor writes them.
        HintCase{"PreProcessorDialect",
                 "$ comment\ncoordinates\n3 1 0 1\n1 0 0 0\nconnectivity\n0 0 1\n1 134 1 1 1 1\n",
                 QStringLiteral("hint: nothing was stored:\n"
                                "hint:   line 2 reads \"coordinates\": the importer reads only the upper-case keyword "
                                "alone on its line\n"
                                "hint:   line 5 reads \"connectivity\": the importer reads only the upper-case keyword "
                                "alone on its line\n"
                                "hint:   line 6: the element block header gives 0 as the element count, with element "
                                "lines after it: the importer takes the count from there\n"
                                "hint: to import the deck, run: TOOL --pre-processor DECK\n")},
        // The nodes are read; the element header gives 0.
        HintCase{"ZeroElementCount", "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n0 0 1\n1 134 1 1 1 1\n",
                 QStringLiteral("hint: no elements were stored:\n"
                                "hint:   line 5: the element block header gives 0 as the element count, with element "
                                "lines after it: the importer takes the count from there\n"
                                "hint: to import the deck, run: TOOL --pre-processor DECK\n")},
        // A blank before the keyword: the importer compares whole lines.
        HintCase{
            "IndentedKeyword", "  COORDINATES\n3 1\n1 0 0 0\n",
            QStringLiteral("hint: nothing was stored:\n"
                           "hint:   line 1 reads \"  COORDINATES\": the importer reads only the upper-case keyword "
                           "alone on its line\n"
                           "hint: to import the deck, run: TOOL --pre-processor DECK\n")},
        // An editor's byte-order mark before the first keyword; the rewrite leaves it, so it is not offered.
        HintCase{"ByteOrderMark",
                 "\xEF\xBB\xBF"
                 "COORDINATES\n3 1\n1 0 0 0\n",
                 QStringLiteral("hint: nothing was stored:\n"
                                "hint:   line 1 reads \"\\xef\\xbb\\xbfCOORDINATES\": a byte-order mark before the "
                                "keyword\n")},
        HintCase{"ZeroNodeCount", "COORDINATES\n3 0\n1 0 0 0\n",
                 QStringLiteral("hint: nothing was stored:\n"
                                "hint:   line 2: the node block header gives 0 as the node count\n")},
        // The same cause twice is one line.
        HintCase{"RepeatedCause", "coordinates\n3 1\n1 0 0 0\ncoordinates\n3 1\n2 0 0 0\ncoordinates\n3 0\n",
                 QStringLiteral("hint: nothing was stored:\n"
                                "hint:   line 1 reads \"coordinates\": the importer reads only the upper-case keyword "
                                "alone on its line (and 2 more lines like it)\n"
                                "hint:   line 8: the node block header gives 0 as the node count\n"
                                "hint: to import the deck, run: TOOL --pre-processor DECK\n")},
        // Nothing stored, and no keyword line in any case.
        HintCase{"NoBlockAtAll", "title\nend\n",
                 QStringLiteral("hint: nothing was stored: the deck has no COORDINATES or CONNECTIVITY line, in any "
                                "letter case.\n")}),
    cases::ByName());

class MarcImportSample : public testing::TestWithParam<const char *>
{
protected:
    // The deck and its dump share one base name, so a new sample needs both files and one more
    // name in the list below.
    QString deck() const { return Examples + QLatin1Char('/') + QLatin1String(GetParam()) + QStringLiteral(".marc"); }
    QString dump() const { return Examples + QLatin1Char('/') + QLatin1String(GetParam()) + QStringLiteral(".dump"); }
};

TEST_P(MarcImportSample, DumpEqualsItsDumpFile)
{
    const Result run = runTool({QStringLiteral("--dump"), deck()});
    // The exit code is checked beside the text, since a run could print a whole dump and still
    // fail.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), readFile(dump()).toStdString());
}

TEST_P(MarcImportSample, VtkReadsBackWithMeshio)
{
    expectVtkMatchesDump(deck(), dump());
}

// The hyphens in these names become underscores in the names of the tests, so "tetra-block" runs
// as tetra_block.
INSTANTIATE_TEST_SUITE_P(, MarcImportSample, testing::Values("tetra-block", "tetra-block-fixed", "mixed-blocks"),
                         cases::ByName());

// A one-node block, whose count report comes at once, then about 200 MB of
// nodes: long enough to be interrupted while they are read.
void writeLargeDeck(const QString &name, int nodeCount)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The small block holds a node with ID 0. The large block then starts at 1, so the IDs of the
    // deck run from 0 to nodeCount without a gap.
    QByteArray text = "COORDINATES\n3 1\n0 0 0 0\nCOORDINATES\n3 " + QByteArray::number(nodeCount) + "\n";
    text.reserve(1 << 22);
    char number[16];
    for (int id = 1; id <= nodeCount; ++id) {
        // to_chars writes no terminating zero, so the length comes from the pointer it returns.
        // Sixteen characters are enough for any int.
        const char *end = std::to_chars(number, number + sizeof number, id).ptr;
        text.append(number, int(end - number));
        text.append(" 12345.678901 -0.000123456789 98765.4321012\n");
        // A further line adds at most 10 digits and 44 characters, well below 128, so the text
        // stays under 4 MiB before it is written out.
        if (text.size() > (1 << 22) - 128) {
            ASSERT_EQ(file.write(text), text.size());
            text.clear();
        }
    }
    // What is left after the last full buffer; without it the deck would end short of its count.
    ASSERT_EQ(file.write(text), text.size());
}

// Sends SIGINT once stderr holds `text`: the work is then under way, whatever the
// machine's speed. What stderr held until then is added to *err.
void interruptOnceStderrHolds(QProcess &process, const QByteArray &text, QByteArray *err)
{
    // waitForReadyRead watches the current read channel only, which is stdout unless it is
    // changed.
    process.setReadChannel(QProcess::StandardError);
    // The text may arrive in pieces, so it is looked for in all that has been read. The loop also
    // ends when the tool does, and cannot wait for ever for a text that never comes.
    while (!err->contains(text) && process.state() == QProcess::Running) {
        process.waitForReadyRead(30000);
        *err += process.readAllStandardError();
    }
    // Must hold before the signal is sent: processId is 0 for a process that has ended, and kill
    // with 0 would signal the test's own process group.
    ASSERT_EQ(process.state(), QProcess::Running) << err->toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
}

TEST(MarcImportCancel, SigintStopsTheImportAndTheSummaryAndDumpShowWhatWasStored)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("large.marc"));
    const int nodeCount = 4'000'000;
    writeLargeDeck(deck, nodeCount);

    QProcess process;
    process.start(Tool, {QStringLiteral("--dump"), deck});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    // The first block's count report.
    interruptOnceStderrHolds(process, "Node Data: 1\n", &err);
    // An ASSERT that fails in the helper ends just the helper, so the test has to ask for it and
    // stop by itself.
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(process.waitForFinished(120000));
    // The helper has already taken the first part of stderr. The two parts together are the whole
    // text.
    err += process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // 128 plus 2, the number of SIGINT, as a shell would report it. The exit is a normal one
    // because the tool handles the signal itself.
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_EQ(lastLine(err), "Cancelled by user!");
    // A cancelled import gives the time but no speed. The singular is allowed for, in case the
    // signal stops it right after the first node.
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral(R"(\nProject now holds (\d+) nodes? and 0 elements, read in \S+ s\n)"))
            .match(QString::fromLatin1(err));
    ASSERT_TRUE(summary.hasMatch()) << err.toStdString();
    const qint64 stored = summary.captured(1).toLongLong();
    // The first block was read before its count was reported; the second not to its end.
    EXPECT_GE(stored, 1);
    // The deck holds nodeCount + 1 nodes with the one of the first block, so this says that at
    // least one was not read.
    EXPECT_LT(stored, nodeCount + 1);
    // The dump holds the records kept, whole, up to the last one stored.
    EXPECT_EQ(out.count('\n'), stored);
    EXPECT_TRUE(out.startsWith("N 0 1 0 0 0\n"));
    if (stored > 1) {
        // The IDs start at 0, so the last of the stored nodes has an ID one below their number.
        EXPECT_EQ(lastLine(out),
                  "N " + QByteArray::number(stored - 1) + " 1 12345.678901 -0.000123456789 98765.4321012");
    }
}

TEST(MarcImportCancel, SigintDuringTheRewriteLeavesTheOutputAsItWas)
{
    QTemporaryDir dir;
    // The plugin refuses this ending, but the rewrite takes it as input.
    const QString deck = dir.filePath(QStringLiteral("large.dat"));
    const QString output = dir.filePath(QStringLiteral("out.marc"));
    writeLargeDeck(deck, 4'000'000);
    // An output of an earlier run is there from the start, so the test can see whether a cancelled
    // rewrite touches it.
    writeFile(output, "an earlier rewrite\n");

    QProcess process;
    process.start(Tool, {QStringLiteral("--rewrite"), output, deck});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    interruptOnceStderrHolds(process, "Rewriting ", &err);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    // The whole of stderr: a cancelled rewrite goes on to no import and gives no summary.
    EXPECT_EQ(err.toStdString(),
              QStringLiteral("Rewriting %1 into %2  ... \nCancelled by user!\n").arg(deck, output).toStdString());
    EXPECT_EQ(readFile(output), "an earlier rewrite\n");
    // Hidden files are listed too, since an unfinished output might be left under such a name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("large.dat"), QStringLiteral("out.marc")}));
}

// Decks as a pre-processor writes them, rewritten into the importer's dialect.
struct RewriteCase : cases::Named<RewriteCase> {
    QByteArray deck;    // written as deck.dat
    QByteArray output;  // what out.marc must hold
    QString report;     // the rewrite's lines on stderr; DECK and OUT stand for the paths
    QByteArray records; // --dump of the import of out.marc
};

class MarcImportRewrite : public testing::TestWithParam<RewriteCase>
{};

TEST_P(MarcImportRewrite, WritesTheImportersDialectAndImportsIt)
{
    const RewriteCase &c = GetParam();
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.dat"));
    const QString output = dir.filePath(QStringLiteral("out.marc"));
    writeFile(deck, c.deck);

    // One run does both: it writes out.marc and then imports that file, so the dump shows what the
    // rewritten deck holds.
    const Result run = runTool({QStringLiteral("--dump"), QStringLiteral("--rewrite"), output, deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(readFile(output).toStdString(), c.output.toStdString());
    const QString report = QString(c.report).replace(QLatin1String("DECK"), deck).replace(QLatin1String("OUT"), output);
    const QString err = QString::fromLatin1(run.err);
    // The import's own progress lines follow the report, so just the start of stderr is compared.
    EXPECT_TRUE(err.startsWith(QStringLiteral("Rewriting %1 into %2  ... \n").arg(deck, output) + report))
        << err.toStdString();
    EXPECT_EQ(run.out.toStdString(), c.records.toStdString());

    // Once in the dialect, a deck is rewritten as it stands.
    const QString again = dir.filePath(QStringLiteral("again.marc"));
    // The output becomes the input. If the first pass had left something to change, the second
    // result would differ.
    const Result second = runTool({QStringLiteral("--quiet"), QStringLiteral("--rewrite"), again, output});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(readFile(again).toStdString(), c.output.toStdString());
}

// Field widths decide how a new count is put in. "0 1" becomes "10 1" and grows by one, while 100
// in ten columns becomes a 1 with nine blanks before it, and " 0" becomes "12". Numbers such as
// 5.000000000000000-1 carry an exponent without a letter and read as 0.5. In the last case the
// keyword starts 6 bytes before the 1 MiB mark (1 + 1048568 + 1 = 1048570), so it is cut after
// "connec".
INSTANTIATE_TEST_SUITE_P(
    , MarcImportRewrite,
    testing::Values(
        // Lower-case keywords, the header's count 0 in fixed columns, types 134, 7 and a 21 whose
        // 16 fields continue on the next line; the block ends at the keyword line after it.
        RewriteCase{
            "PreProcessorDeck",
            "title\n"
            "connectivity\n"
            "         0         0         1\n"
            "         1       134         1         2         3         4\n"
            "         2         7         1         2         3         4         1         2         3         4\n"
            "         3        21         1         2         3         4         1         2         3         4"
            "         1         2         3         4         1         2\n"
            "         3         4         1         2         3         4\n"
            "         4       134         4         3         2         1\n"
            "coordinates\n"
            "         3         4         0         1\n"
            "         1 0.000000000000000+0 0.000000000000000+0 0.000000000000000+0\n"
            "         2 1.000000000000000+0 0.000000000000000+0 0.000000000000000+0\n"
            "         3 0.000000000000000+0 5.000000000000000-1 0.000000000000000+0\n"
            "         4 0.000000000000000+0 0.000000000000000+0-2.500000000000000-1\n",
            "title\n"
            "CONNECTIVITY\n"
            "         4         0         1\n"
            "         1       134         1         2         3         4\n"
            "         2         7         1         2         3         4         1         2         3         4\n"
            "         3        21         1         2         3         4         1         2         3         4"
            "         1         2         3         4         1         2\n"
            "         3         4         1         2         3         4\n"
            "         4       134         4         3         2         1\n"
            "COORDINATES\n"
            "         3         4         0         1\n"
            "         1 0.000000000000000+0 0.000000000000000+0 0.000000000000000+0\n"
            "         2 1.000000000000000+0 0.000000000000000+0 0.000000000000000+0\n"
            "         3 0.000000000000000+0 5.000000000000000-1 0.000000000000000+0\n"
            "         4 0.000000000000000+0 0.000000000000000+0-2.500000000000000-1\n",
            QStringLiteral("line 2: \"connectivity\" -> \"CONNECTIVITY\"\n"
                           "line 3: element count 0 -> 4\n"
                           "line 2: CONNECTIVITY block: 4 records (type 7: 1, type 21: 1, type 134: 2); the "
                           "plugin imports type 134 only\n"
                           "line 9: \"coordinates\" -> \"COORDINATES\"\n"
                           "Wrote OUT: 2 keyword lines and 1 element count changed\n"),
            "N 1 1 0 0 0\nN 2 1 1 0 0\nN 3 1 0 0.5 0\nN 4 1 0 0 -0.25\n"
            "E 1 1 80600 1 2 3 3 4 4 4 4\nE 4 1 80600 4 3 2 2 1 1 1 1\n"},
        // Already in the dialect, trailing blanks after a keyword and the header's other fields included.
        RewriteCase{"ImportersDialectIsCopied", "COORDINATES  \n3 1 9\n1 0 0 0\nCONNECTIVITY\n1 7\n5 134 1 1 1 1\n",
                    "COORDINATES  \n3 1 9\n1 0 0 0\nCONNECTIVITY\n1 7\n5 134 1 1 1 1\n",
                    QStringLiteral("line 4: CONNECTIVITY block: 1 record (type 134: 1)\n"
                                   "Wrote OUT: 0 keyword lines and 0 element counts changed\n"),
                    "N 1 1 0 0 0\nE 5 1 80600 1 1 1 1 1 1 1 1\n"},
        // The file's own "\r\n" after a keyword; blanks and tabs around it go. A free-format count
        // widens the line; a fixed-column one keeps its last column, shrinking or growing.
        RewriteCase{"LineEndsAndFieldWidths",
                    "  coordinates \t\r\n3 1\r\n1 0 0 0\r\n"
                    "Connectivity\r\n0 1\r\n"
                    "1 134 1 1 1 1\r\n2 134 1 1 1 1\r\n3 134 1 1 1 1\r\n4 134 1 1 1 1\r\n5 134 1 1 1 1\r\n"
                    "6 134 1 1 1 1\r\n7 134 1 1 1 1\r\n8 134 1 1 1 1\r\n9 134 1 1 1 1\r\n10 134 1 1 1 1\r\n"
                    "$ the block ends at the first line that is no record\r\n"
                    "CONNECTIVITY\r\n       100\r\n11 134 1 1 1 1\r\n"
                    "CONNECTIVITY\r\n 0\r\n"
                    "12 134 1 1 1 1\r\n13 134 1 1 1 1\r\n14 134 1 1 1 1\r\n15 134 1 1 1 1\r\n16 134 1 1 1 1\r\n"
                    "17 134 1 1 1 1\r\n18 134 1 1 1 1\r\n19 134 1 1 1 1\r\n20 134 1 1 1 1\r\n21 134 1 1 1 1\r\n"
                    "22 134 1 1 1 1\r\n23 134 1 1 1 1\r\n"
                    "coordinates\r\n3 1\r\n2 1 1 1",
                    "COORDINATES\r\n3 1\r\n1 0 0 0\r\n"
                    "CONNECTIVITY\r\n10 1\r\n"
                    "1 134 1 1 1 1\r\n2 134 1 1 1 1\r\n3 134 1 1 1 1\r\n4 134 1 1 1 1\r\n5 134 1 1 1 1\r\n"
                    "6 134 1 1 1 1\r\n7 134 1 1 1 1\r\n8 134 1 1 1 1\r\n9 134 1 1 1 1\r\n10 134 1 1 1 1\r\n"
                    "$ the block ends at the first line that is no record\r\n"
                    "CONNECTIVITY\r\n         1\r\n11 134 1 1 1 1\r\n"
                    "CONNECTIVITY\r\n12\r\n"
                    "12 134 1 1 1 1\r\n13 134 1 1 1 1\r\n14 134 1 1 1 1\r\n15 134 1 1 1 1\r\n16 134 1 1 1 1\r\n"
                    "17 134 1 1 1 1\r\n18 134 1 1 1 1\r\n19 134 1 1 1 1\r\n20 134 1 1 1 1\r\n21 134 1 1 1 1\r\n"
                    "22 134 1 1 1 1\r\n23 134 1 1 1 1\r\n"
                    "COORDINATES\r\n3 1\r\n2 1 1 1",
                    QStringLiteral("line 1: \"  coordinates\" -> \"COORDINATES\"\n"
                                   "line 4: \"Connectivity\" -> \"CONNECTIVITY\"\n"
                                   "line 5: element count 0 -> 10 (and 1 more header that gave 0)\n"
                                   "line 18: element count 100 -> 1\n"
                                   "line 34: \"coordinates\" -> \"COORDINATES\"\n"
                                   "3 CONNECTIVITY blocks, the first at line 4: 23 records (type 134: 23)\n"
                                   "Wrote OUT: 3 keyword lines and 3 element counts changed\n"),
                    "N 1 1 0 0 0\nN 2 1 1 1 1\n"
                    "E 1 1 80600 1 1 1 1 1 1 1 1\nE 2 1 80600 1 1 1 1 1 1 1 1\nE 3 1 80600 1 1 1 1 1 1 1 1\n"
                    "E 4 1 80600 1 1 1 1 1 1 1 1\nE 5 1 80600 1 1 1 1 1 1 1 1\nE 6 1 80600 1 1 1 1 1 1 1 1\n"
                    "E 7 1 80600 1 1 1 1 1 1 1 1\nE 8 1 80600 1 1 1 1 1 1 1 1\nE 9 1 80600 1 1 1 1 1 1 1 1\n"
                    "E 10 1 80600 1 1 1 1 1 1 1 1\nE 11 1 80600 1 1 1 1 1 1 1 1\nE 12 1 80600 1 1 1 1 1 1 1 1\n"
                    "E 13 1 80600 1 1 1 1 1 1 1 1\nE 14 1 80600 1 1 1 1 1 1 1 1\nE 15 1 80600 1 1 1 1 1 1 1 1\n"
                    "E 16 1 80600 1 1 1 1 1 1 1 1\nE 17 1 80600 1 1 1 1 1 1 1 1\nE 18 1 80600 1 1 1 1 1 1 1 1\n"
                    "E 19 1 80600 1 1 1 1 1 1 1 1\nE 20 1 80600 1 1 1 1 1 1 1 1\nE 21 1 80600 1 1 1 1 1 1 1 1\n"
                    "E 22 1 80600 1 1 1 1 1 1 1 1\nE 23 1 80600 1 1 1 1 1 1 1 1\n"},
        // A keyword line across the rewrite's 1 MiB read blocks, and a header longer than the
        // part of it that the count is written into.
        RewriteCase{"EditsAcrossReadBlocks",
                    "$" + QByteArray((1 << 20) - 8, 'x') + "\nconnectivity\r\n0" + QByteArray(70000, ' ')
                        + "tail\n1 134 1 1 1 1\n",
                    "$" + QByteArray((1 << 20) - 8, 'x') + "\nCONNECTIVITY\r\n1" + QByteArray(70000, ' ')
                        + "tail\n1 134 1 1 1 1\n",
                    QStringLiteral("line 2: \"connectivity\" -> \"CONNECTIVITY\"\n"
                                   "line 3: element count 0 -> 1\n"
                                   "line 2: CONNECTIVITY block: 1 record (type 134: 1)\n"
                                   "Wrote OUT: 1 keyword line and 1 element count changed\n"),
                    "E 1 1 80600 1 1 1 1 1 1 1 1\n"}),
    cases::ByName());

// The project's own pre-processor deck: lower-case keywords, header 0, types 134, 7 and a 21
// continued on a second line; its records written by hand beside it.
TEST(MarcImportRewriteSample, PreProcessorDeckGivesItsDumpFile)
{
    QTemporaryDir dir;
    // The dump comes from the rewritten file, which exists only in the temporary directory. The
    // sample itself is just read.
    const Result run =
        runTool({QStringLiteral("--quiet"), QStringLiteral("--dump"), QStringLiteral("--rewrite"),
                 dir.filePath(QStringLiteral("pre-processor.marc")), Examples + QStringLiteral("/pre-processor.dat")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), readFile(Examples + QStringLiteral("/pre-processor.dump")).toStdString());
}

// Each line of a dump as its fields' values: the tool writes the shortest form
// that reads back to the double, Python its repr; both read back exactly.
std::vector<std::vector<double>> dumpValues(const QByteArray &dump)
{
    std::vector<std::vector<double>> records;
    // The line end after the last record leaves an empty piece, which is skipped.
    for (const QByteArray &line : dump.split('\n')) {
        if (line.isEmpty())
            continue;
        // The letter of the record goes in as its character code, 78 for N and 69 for E, so a node
        // never equals an element with the same numbers.
        std::vector<double> values{double(line.at(0))};
        // Skips the letter and the blank after it. Two blanks in a row would give an empty field,
        // which fails the check below.
        for (const QByteArray &field : line.mid(2).split(' ')) {
            double value = 0;
            const auto result = std::from_chars(field.constData(), field.constData() + field.size(), value);
            // Both halves are needed: from_chars stops without an error at the first character
            // that does not fit, so "1.5x" would pass as 1.5.
            EXPECT_TRUE(result.ec == std::errc() && result.ptr == field.constData() + field.size())
                << field.toStdString();
            values.push_back(value);
        }
        records.push_back(values);
    }
    return records;
}

// The real decks in the shared folder beside the source tree, as their pre-processor
// wrote them; the counts were read by hand, the records by tests/marc-import/readdeck.py.
struct RealDeck : cases::Named<RealDeck> { // the file's name without ".dat"
    // The numbers the import must store, which need not be all that the deck holds.
    int nodes;
    int elements;
};

class MarcImportRealDeck : public testing::TestWithParam<RealDeck>
{};

TEST_P(MarcImportRealDeck, ImportsThroughTheRewriteWithTheRecordsItHolds)
{
    const QString deck = QStringLiteral(REAL_DECKS_DIR "/") + QLatin1String(GetParam().name) + QStringLiteral(".dat");
    // Registered only where the folder is: a missing deck is a failure.
    ASSERT_TRUE(QFile::exists(deck)) << deck.toStdString() << " is missing";
    QTemporaryDir dir;
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--dump"), QStringLiteral("--rewrite"),
                                dir.filePath(QStringLiteral("deck.marc")), deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Every node record starts with "N " and its fields are numbers, so the text occurs once for
    // each record. The same goes for "E " below.
    EXPECT_EQ(run.out.count("N "), GetParam().nodes);
    EXPECT_EQ(run.out.count("E "), GetParam().elements);

    QProcess reading;
    // A second reader, independent of the tool, takes the original deck and not the rewritten one,
    // so an error of the rewrite shows up as well.
    reading.start(QStringLiteral(PYTHON_EXECUTABLE), {QStringLiteral(READ_DECK_SCRIPT), deck});
    ASSERT_TRUE(reading.waitForFinished(120000)) << "python3 did not run";
    ASSERT_EQ(reading.exitCode(), 0) << reading.readAllStandardError().toStdString();
    const auto expected = dumpValues(reading.readAllStandardOutput());
    // Checks the script against the counts too; otherwise two readers with the same gap could
    // agree.
    EXPECT_EQ(int(expected.size()), GetParam().nodes + GetParam().elements);
    // Compared as values and in order, since the two programs may write the same double
    // differently.
    EXPECT_EQ(dumpValues(run.out), expected);
}

// Several of these decks have nodes but no element that the plugin stores, hence the 0. Their
// elements are passed over, which is no failure here because --strict is not given.
INSTANTIATE_TEST_SUITE_P(, MarcImportRealDeck,
                         testing::Values(RealDeck{"damask_elemtype134_tension", 34, 64},
                                         RealDeck{"damask_ddm_2r-wert_new_R-Wert", 75, 0},
                                         RealDeck{"damask_elemtype127_tension", 159, 0},
                                         RealDeck{"damask_elemtype21_tension", 425, 0},
                                         RealDeck{"nour_tip_loaad_my_linear_job1", 18, 0}),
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
    // The same deck is run twice, and just the option differs, so the 3 is due to --strict alone.
    EXPECT_EQ(runTool({QStringLiteral("--quiet"), QStringLiteral("--strict"), deck}).exitCode, GetParam().exitCode);
    // Without it the same import succeeds.
    EXPECT_EQ(runTool({QStringLiteral("--quiet"), deck}).exitCode, 0);
}

// The last two cases store every record announced and still give 3: an element that names an
// unknown node and an ID given twice count as incomplete too. A deck with a zero count gives 3
// because its element line is not read.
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

TEST(MarcImportVtk, DashWritesTheFileToStdout)
{
    QTemporaryDir dir;
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    const QString deck = Examples + QStringLiteral("/tetra-block.marc");
    // The file is written first and serves as the reference. Both runs use the same deck, whose
    // name stands in the title line of the output.
    ASSERT_EQ(runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), vtk, deck}).exitCode, 0);
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), QStringLiteral("-"), deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), readFile(vtk).toStdString());
}

// The names of a folder: what an output left there.
QStringList entriesOf(const QString &folder)
{
    // System brings in FIFOs and broken links, and Hidden the names with a leading dot, so a
    // leftover of any kind is seen. The fixed order lets two lists be compared directly.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t fileTypeOf(const QString &name)
{
    // stat follows symbolic links, so the type is that of the target. A name that does not exist
    // gives 0, which equals no file type.
    struct stat status = {};
    return ::stat(QFile::encodeName(name).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// An output that would write into a file the run reads is refused before any
// work, through symlinks and hard links, and every file stays as it was.
TEST(MarcImportOutputs, NeverReplaceTheDeck)
{
    // With --rewrite the file imported is the new one, so the messages call v2.marc "the deck" and
    // v.dat "the original deck". An output is compared with the inputs and also with the other
    // output, as the last case shows.
    const struct {
        const char *name;
        QStringList arguments; // DECK: deck.marc, DIR: the folder
        QString message;
    } cases[] = {
        {"VtkOntoTheDeck",
         {QStringLiteral("--vtk"), QStringLiteral("DECK"), QStringLiteral("DECK")},
         QStringLiteral("--vtk DECK is the same file as the deck DECK")},
        {"VtuOntoTheDeck",
         {QStringLiteral("--vtu"), QStringLiteral("DECK"), QStringLiteral("DECK")},
         QStringLiteral("--vtu DECK is the same file as the deck DECK")},
        {"ThroughASymlink",
         {QStringLiteral("--vtu"), QStringLiteral("DIR/link.vtk"), QStringLiteral("DECK")},
         QStringLiteral("--vtu DIR/link.vtk is the same file as the deck DECK")},
        {"ThroughAHardLink",
         {QStringLiteral("--vtk"), QStringLiteral("DIR/hard.vtk"), QStringLiteral("DECK")},
         QStringLiteral("--vtk DIR/hard.vtk is the same file as the deck DECK")},
        {"TheOriginalOfARewrite",
         {QStringLiteral("--rewrite"), QStringLiteral("DIR/v2.marc"), QStringLiteral("--vtk"),
          QStringLiteral("DIR/v.dat"), QStringLiteral("DIR/v.dat")},
         QStringLiteral("--vtk DIR/v.dat is the same file as the original deck DIR/v.dat")},
        {"TheRewriteThenImported",
         {QStringLiteral("--rewrite"), QStringLiteral("DIR/v2.marc"), QStringLiteral("--vtk"),
          QStringLiteral("DIR/v2.marc"), QStringLiteral("DIR/v.dat")},
         QStringLiteral("--vtk DIR/v2.marc is the same file as the deck DIR/v2.marc")},
        {"TwoOutputsOfOneName",
         {QStringLiteral("--vtk"), QStringLiteral("DIR/out"), QStringLiteral("--vtu"), QStringLiteral("DIR/out"),
          QStringLiteral("DECK")},
         QStringLiteral("--vtu DIR/out is the same file as --vtk DIR/out")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that a file damaged in one cannot make the next one
        // fail.
        QTemporaryDir dir;
        const QString deck = dir.filePath(QStringLiteral("deck.marc"));
        writeFile(deck, GoodDeck);
        writeFile(dir.filePath(QStringLiteral("v.dat")), GoodDeck);
        // The symbolic and the hard link lead to the same file as deck.marc, which a comparison of
        // names could not tell.
        ASSERT_TRUE(QFile::link(deck, dir.filePath(QStringLiteral("link.vtk"))));
        ASSERT_EQ(::link(QFile::encodeName(deck).constData(),
                         QFile::encodeName(dir.filePath(QStringLiteral("hard.vtk"))).constData()),
                  0);
        // Taken after all the files are made and before the run.
        const QStringList before = entriesOf(dir.path());
        auto filled = [&](QString text) {
            return text.replace(QLatin1String("DECK"), deck).replace(QLatin1String("DIR"), dir.path());
        };
        QStringList arguments;
        for (const QString &argument : c.arguments)
            arguments << filled(argument);
        const Result run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(QString::fromLocal8Bit(run.err).toStdString(),
                  (QStringLiteral("error: ") + filled(c.message)
                   + QStringLiteral(": the output goes into a file of its own\n"))
                      .toStdString());
        // An output opened for writing would have emptied the file before the message came.
        EXPECT_EQ(readFile(deck), GoodDeck);
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("v.dat"))), GoodDeck);
        // No v2.marc either: the refusal comes before the rewrite creates its output.
        EXPECT_EQ(entriesOf(dir.path()), before);
    }
}

// stdout appended to the deck: the VTK text would go into it.
TEST(MarcImportOutputs, StdoutThatIsTheDeckIsRefused)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeFile(deck, GoodDeck);
    QProcess process;
    // Append leaves the content alone. If the file were opened the usual way, it would be empty
    // before the tool had a chance to look at it.
    process.setStandardOutputFile(deck, QIODevice::Append);
    process.start(Tool, {QStringLiteral("--vtk"), QStringLiteral("-"), deck});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    // Found by the file behind stdout, as "-" has no name that could be compared with the deck's.
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()).toStdString(),
              QStringLiteral("error: --vtk - (stdout) is the same file as the deck %1: the output goes into a file of "
                             "its own\n")
                  .arg(deck)
                  .toStdString());
    EXPECT_EQ(readFile(deck), GoodDeck);
}

// A device and a FIFO are written as they are, like cp writes them; "-" is stdout.
TEST(MarcImportOutputs, DeviceFifoAndStdoutAreWrittenInPlace)
{
    QTemporaryDir dir;
    const QString deck = Examples + QStringLiteral("/tetra-block.marc");
    const QString vtu = dir.filePath(QStringLiteral("out.vtu"));
    // An ordinary file of the same export, with which the FIFO and stdout are compared below.
    ASSERT_EQ(runTool({QStringLiteral("--quiet"), QStringLiteral("--vtu"), vtu, deck}).exitCode, 0);

    const Result toNull =
        runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), QStringLiteral("/dev/null"), deck});
    EXPECT_EQ(toNull.exitCode, 0) << toNull.err.toStdString();
    // An output put in place by renaming a finished file would have turned the device into a
    // regular file, given the rights to do so.
    EXPECT_EQ(fileTypeOf(QStringLiteral("/dev/null")), mode_t(S_IFCHR));

    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray received;
    // Opening a FIFO waits for the other end, so the reader and the tool must run at the same
    // time. received belongs to the thread until join, and is read only after it.
    std::thread reader([&] { received = readFile(fifo); });
    const Result toFifo = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtu"), fifo, deck});
    reader.join();
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err.toStdString();
    EXPECT_EQ(received, readFile(vtu));
    // Still a FIFO afterwards, so the data went through it and no file took its place.
    EXPECT_EQ(fileTypeOf(fifo), mode_t(S_IFIFO));

    const Result toStdout = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtu"), QStringLiteral("-"), deck});
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err.toStdString();
    EXPECT_EQ(toStdout.out, readFile(vtu));
    // The reference and the FIFO are all that is there: no temporary file was left, and no file
    // called "-".
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{QStringLiteral("out.vtu"), QStringLiteral("pipe")}));
}

// A deck of enough nodes that every output is larger than 64 KiB.
QByteArray nodesDeck(int nodes)
{
    // nodes must be at least 4, because the element at the end names nodes 1 to 4.
    QByteArray deck = "COORDINATES\n3 " + QByteArray::number(nodes) + "\n";
    for (int id = 1; id <= nodes; ++id)
        deck += QByteArray::number(id) + " " + QByteArray::number(id) + ".5 2.25 3.125\n";
    return deck + "CONNECTIVITY\n1\n1 134 1 2 3 4\n";
}

// A full device: the system's reason, for every writer, and nothing left.
TEST(MarcImportOutputs, FullDiskKeepsTheSystemsReason)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    // Large enough that the data cannot all wait in a buffer and fit into the small file system
    // below.
    writeFile(deck, nodesDeck(5000));
    for (const QString &option : {QStringLiteral("--vtk"), QStringLiteral("--vtu")}) {
        const Result run = runTool({QStringLiteral("--quiet"), option, QStringLiteral("/dev/full"), deck});
        EXPECT_EQ(run.exitCode, 1);
        // A write to /dev/full always fails with this error, although opening it succeeds.
        EXPECT_EQ(run.err, "error: cannot write /dev/full: No space left on device\n");
    }
    // stdout has to go to the device, and runTool would collect it through a pipe.
    QProcess dump;
    dump.setStandardOutputFile(QStringLiteral("/dev/full"));
    dump.start(Tool, {QStringLiteral("--quiet"), QStringLiteral("--dump"), deck});
    ASSERT_TRUE(dump.waitForFinished(60000));
    EXPECT_EQ(dump.exitCode(), 1);
    EXPECT_EQ(dump.readAllStandardError(), "error: cannot write to stdout: No space left on device\n");

    // A small file system of its own, where root may mount one.
    const QString full = dir.filePath(QStringLiteral("full"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("full")));
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=64k"), QStringLiteral("tmpfs"), full});
    // The user is checked first, so the result of mount is asked for only when it can have worked.
    // The skip leaves out the rest of the test, but a failure above still counts.
    if (::geteuid() != 0 || !mount.waitForFinished(30000) || mount.exitCode() != 0)
        GTEST_SKIP() << "no tmpfs to fill here";
    for (const QString &option : {QStringLiteral("--vtk"), QStringLiteral("--vtu"), QStringLiteral("--rewrite")}) {
        SCOPED_TRACE(option.toStdString());
        // The .marc ending is needed for --rewrite, which refuses other names. The exports take
        // any name.
        const QString out = full + QStringLiteral("/out.marc");
        const Result run = runTool({QStringLiteral("--quiet"), option, out, deck});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(QString::fromLocal8Bit(run.err).toStdString(),
                  QStringLiteral("error: cannot write %1: No space left on device\n").arg(out).toStdString());
        // The part that did fit has to be removed again, whether under the final name or a
        // temporary one.
        EXPECT_EQ(entriesOf(full), QStringList());
    }
    // Must happen before the temporary directory is removed, which fails on a mounted folder. The
    // loop uses EXPECT throughout, so a failure in it still reaches this call.
    QProcess::execute(QStringLiteral("umount"), {full});
}

// A place that cannot be written fails at once, not after the import.
TEST(MarcImportOutputs, BadPlaceFailsBeforeTheImport)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeFile(deck, GoodDeck);
    const QString out = dir.filePath(QStringLiteral("none/out.vtu"));
    // Run without --quiet on purpose: had the import begun, its progress lines would stand before
    // the error and the comparison would fail.
    const Result run = runTool({QStringLiteral("--vtu"), out, deck});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(QString::fromLocal8Bit(run.err).toStdString(),
              QStringLiteral("error: cannot write %1: No such file or directory\n").arg(out).toStdString());
}

// The rewrite hint of a refused name, pasted into a shell as it stands, imports
// the deck, whatever the name holds.
TEST(MarcImportHintCommand, PastedIntoAShellImportsTheDeck)
{
    const QByteArray preProcessorDeck = readFile(Examples + QStringLiteral("/pre-processor.dat"));
    // The names hold what a shell treats in its own way: blanks, brackets, a quote, a leading
    // hyphen, a variable and backticks. The literal is split after \xa9 because the c that follows
    // would be read as part of the escape.
    for (const char *name : {"my deck (v2).dat", "it's.dat", "-x.dat",
                             "d\xc3\xa9"
                             "ck $HOME `x`.dat"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString deckName = QString::fromUtf8(name);
        writeFile(dir.filePath(deckName), preProcessorDeck);
        QProcess refused;
        // The deck is given by its bare name, so the tool and later the shell must both start in
        // its folder.
        refused.setWorkingDirectory(dir.path());
        // "--" ends the options; without it "-x.dat" would be taken for one.
        refused.start(Tool, {QStringLiteral("--"), deckName});
        ASSERT_TRUE(refused.waitForFinished(60000));
        // A refused name is a mistake in the command line and not an unreadable file, hence 2.
        EXPECT_EQ(refused.exitCode(), 2);
        // The command is the last line of stderr, after the error itself.
        const QByteArray hint = lastLine(refused.readAllStandardError());
        const QByteArray prefix = "hint: to import it, run: ";
        ASSERT_TRUE(hint.startsWith(prefix)) << hint.toStdString();

        QProcess pasted;
        pasted.setWorkingDirectory(dir.path());
        // The shell gets the text after the prefix unchanged, so wrong quoting shows up as a
        // failed run.
        pasted.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QString::fromLocal8Bit(hint.mid(prefix.size()))});
        ASSERT_TRUE(pasted.waitForFinished(60000));
        const QByteArray err = pasted.readAllStandardError();
        EXPECT_EQ(pasted.exitCode(), 0) << err.toStdString();
        // The whole way is covered: the command rewrote the deck, imported the result and stored
        // these numbers.
        EXPECT_TRUE(err.contains("Project now holds 9 nodes and 3 elements")) << err.toStdString();
        // The suggested command must not write its result over the original.
        EXPECT_EQ(readFile(dir.filePath(deckName)), preProcessorDeck);
    }
}

// Every byte as printf(1) reads it back in octal: a name of any bytes through the shell.
QString octal(const QByteArray &bytes)
{
    QString text;
    // The cast keeps bytes above 127 from turning negative: 0xe9 gives \351. Three digits are
    // always written, so a digit that follows in the name is not taken into the number.
    for (const char c : bytes)
        text += QStringLiteral("\\%1").arg(uint(static_cast<unsigned char>(c)), 3, 8, QLatin1Char('0'));
    return text;
}

// A deck's name is the bytes given, text in no encoding or not.
TEST(MarcImportNames, BytesThatAreNoUtf8)
{
    QTemporaryDir dir;
    // The byte 0xe9 followed by a c is not valid UTF-8. The literal is split because the c is a
    // hexadecimal digit.
    const QByteArray name = QFile::encodeName(dir.path())
                            + "/d\xe9"
                              "ck.marc";
    {
        QFile file;
        // A QString cannot carry this name, so the file is opened by its bytes and QFile gets the
        // descriptor.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // The descriptor now belongs to file, which closes it at the end of this block, before the
        // tool reads the deck.
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write(readFile(Examples + QStringLiteral("/tetra-block.marc")));
    }
    // Through the shell, which hands the bytes on as they are.
    auto runWithName = [&](const QByteArray &deck) {
        QProcess process;
        // $0 is the tool, and exec puts it in the shell's place, so the exit code is the tool's
        // own. The double quotes keep the name one argument even if it holds blanks.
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
    // 0xff never occurs in UTF-8, so this name too has no exact form as text.
    const QByteArray missing = QFile::encodeName(dir.path()) + "/\xff.marc";
    const Result notThere = runWithName(missing);
    EXPECT_EQ(notThere.exitCode, 1);
    // The message has to hold the same bytes as the argument, not a replacement character.
    EXPECT_EQ(notThere.err, "error: Can not open data file: " + missing + " (No such file or directory)\n");

    // An output of such a name: written under those bytes, as a file of any name is.
    const QString expected = dir.filePath(QStringLiteral("expected.vtk"));
    // The same export under an ordinary name gives the content to expect.
    ASSERT_EQ(runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), expected,
                       Examples + QStringLiteral("/tetra-block.marc")})
                  .exitCode,
              0);
    const QByteArray output = QFile::encodeName(dir.path()) + "/\xe9.vtk";
    QProcess exported;
    // Only the output's name needs the detour through printf. The deck has a plain path and is
    // passed on as $1.
    exported.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("exec \"$0\" --quiet --vtk \"$(printf '%1')\" \"$1\"").arg(octal(output)), Tool,
                    Examples + QStringLiteral("/tetra-block.marc")});
    ASSERT_TRUE(exported.waitForFinished(60000));
    EXPECT_EQ(exported.exitCode(), 0) << exported.readAllStandardError().toStdString();
    QFile written;
    // Opened by its bytes again: this succeeds only if the tool created exactly that name.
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
    // Nobody opens the other end. A loader that opened it would wait until the time limit of
    // runTool.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Result run = runTool({QStringLiteral("--plugin"), fifo, Examples + QStringLiteral("/tetra-block.marc")});
    // The same code as for any other plugin that cannot be loaded.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(QString::fromLocal8Bit(run.err).toStdString(),
              QStringLiteral("error: cannot load the plugin %1: not a regular file\n").arg(fifo).toStdString());
}

// A line of a TiB (of text, then a hole): a Ctrl-C ends it.
TEST(MarcImportCancel, SigintEndsALineOfAnyLength)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("endless.marc"));
    {
        QFile file(deck);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        // Extends the file without writing the data, so it takes hardly any space. Not every file
        // system allows this size, which is why the test can be skipped.
        if (!file.resize(qint64(1) << 40))
            GTEST_SKIP() << "no sparse file of 1 TiB here";
    }
    QProcess process;
    process.start(Tool, {QStringLiteral("--quiet"), deck});
    ASSERT_TRUE(process.waitForStarted());
    // Well into the line; without the cancel the read would take minutes.
    ASSERT_FALSE(process.waitForFinished(300));
    ::kill(pid_t(process.processId()), SIGINT);
    // The signal has to be noticed inside a line, as no line end ever comes at which it could be
    // looked at.
    ASSERT_TRUE(process.waitForFinished(60000)) << "the import did not stop at the Ctrl-C";
    EXPECT_EQ(process.exitCode(), 130);
    // With --quiet this is all of stderr: no summary and no hint about a deck without blocks.
    EXPECT_EQ(process.readAllStandardError(), "Cancelled by user!\n");
}

// A Ctrl-C while the dump is written ends it after a whole record.
TEST(MarcImportCancel, SigintDuringTheDumpEndsAtAWholeRecord)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("large.marc"));
    writeLargeDeck(deck, 1'000'000);
    const QString out = dir.filePath(QStringLiteral("dump.txt"));
    QProcess process;
    // Sent to a file so that its size shows when the dump has begun, which --quiet would otherwise
    // hide.
    process.setStandardOutputFile(out);
    process.start(Tool, {QStringLiteral("--quiet"), QStringLiteral("--dump"), deck});
    ASSERT_TRUE(process.waitForStarted());
    // Once the dump has begun.
    while (QFileInfo(out).size() == 0 && !process.waitForFinished(5)) {
    }
    // The loop above also ends when the tool has finished, and then there is no process left to
    // signal.
    ASSERT_EQ(process.state(), QProcess::Running) << "the dump ended before the Ctrl-C";
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(120000));
    // Also fails when the signal came too late, as the dump would then have ended with 0.
    EXPECT_EQ(process.exitCode(), 130) << "the dump ended before the Ctrl-C";
    const QByteArray dump = readFile(out);
    // A dump cut off inside a record would lack the final line end.
    ASSERT_TRUE(dump.endsWith('\n'));
    // The last record has all its fields. Its number is left open, since it depends on when the
    // signal arrived.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^N \d+ 1 12345.678901 -0.000123456789 98765.4321012$)"))
                    .match(QString::fromLatin1(lastLine(dump)))
                    .hasMatch())
        << lastLine(dump).toStdString();
}

// After a cancelled import the dump still shows what was kept; a second Ctrl-C
// stops that dump after a whole record instead of ending the process mid-line.
TEST(MarcImportCancel, SecondSigintStopsTheDumpOfWhatWasKept)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("two-blocks.marc"));
    {
        // The file has to be closed before the tool starts, hence the block of its own around it.
        QFile file(deck);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int block = 0; block < 2; ++block) {
            QByteArray text = "COORDINATES\n3 1000000\n";
            // The IDs go on from one block to the next, 1 to 1000000 and then up to 2000000, so
            // none is repeated.
            for (int id = 1; id <= 1000000; ++id)
                text += QByteArray::number(block * 1000000 + id) + " 12345.678901 -0.000123456789 98765.4321012\n";
            ASSERT_EQ(file.write(text), text.size());
        }
    }
    const QString out = dir.filePath(QStringLiteral("dump.txt"));
    // Started without --quiet, as the report of the first block is the sign for the first signal.
    QProcess process;
    process.setStandardOutputFile(out);
    process.start(Tool, {QStringLiteral("--dump"), deck});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    // The first block is kept whole: its dump takes a while.
    interruptOnceStderrHolds(process, "Node Data: 1000000\n", &err);
    if (testing::Test::HasFatalFailure())
        return;
    // The file grows only once the import has stopped and the dump is being written, so the second
    // signal falls into the dump. The wait of 5 ms keeps the loop from running at full speed.
    while (QFileInfo(out).size() == 0 && !process.waitForFinished(5)) {
    }
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(120000));
    // A signal left to its default action would end the process, and Qt would then report a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the second Ctrl-C ended the process";
    EXPECT_EQ(process.exitCode(), 130);
    const QByteArray dump = readFile(out);
    // The end of the second signal is the same as that of one during an ordinary dump: the last
    // record is whole.
    ASSERT_TRUE(dump.endsWith('\n'));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^N \d+ 1 12345.678901 -0.000123456789 98765.4321012$)"))
                    .match(QString::fromLatin1(lastLine(dump)))
                    .hasMatch())
        << lastLine(dump).toStdString();
}

// On a terminal, a run of blocks of one kind is one line; in a log, every block
// keeps its lines and nothing is drawn in place.
TEST(MarcImportTerminal, RunsOfBlocksAreOneLine)
{
    // script gives the tool a terminal; a pipe from QProcess would be treated like a log.
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    QByteArray text = "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n";
    // Three blocks of two elements, with the IDs 1 and 2, 3 and 4, 5 and 6.
    for (int block = 0; block < 3; ++block)
        text += "CONNECTIVITY\n2\n" + QByteArray::number(2 * block + 1) + " 134 1 2 3 4\n"
                + QByteArray::number(2 * block + 2) + " 134 1 2 3 4\n";
    writeFile(deck, text);

    QProcess onTerminal;
    // The options make script quiet, hand on the exit code of the command and run the one given.
    // Its own record of the session goes to /dev/null.
    onTerminal.start(QStringLiteral("script"), {QStringLiteral("-qec"), QStringLiteral("'%1' '%2'").arg(Tool, deck),
                                                QStringLiteral("/dev/null")});
    ASSERT_TRUE(onTerminal.waitForFinished(60000));
    // A terminal does not keep stdout and stderr apart, so the tool's reports arrive here.
    const QByteArray shown = onTerminal.readAllStandardOutput();
    EXPECT_EQ(onTerminal.exitCode(), 0) << shown.toStdString();
    // The terminal turns each line end into "\r\n". The three blocks are added up as 3 blocks with
    // 6 records, while the single node block keeps its two lines.
    EXPECT_TRUE(shown.contains("Importing node data  ... \r\nNode Data: 4\r\n"
                               "Importing element data  ... (3 blocks, 6 records)\r\nProject now holds"))
        << shown.toStdString();

    const Result logged = runTool({deck});
    // The same deck in a log: each block has its own two lines, which are alike because every
    // block holds two records.
    EXPECT_EQ(logged.err.count("Importing element data  ... \nElement Data: 2\n"), 3) << logged.err.toStdString();
    // A carriage return or an escape sequence would be drawing meant for a terminal.
    EXPECT_FALSE(logged.err.contains('\r') || logged.err.contains('\033')) << logged.err.toStdString();
}

// Threads that cannot be started: the compressed export works with fewer.
TEST(MarcImportFaults, NoThreadsToSpare)
{
    // The limit does not bind root, and only root can change to another user, so both conditions
    // are needed.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "ulimit -u binds only a user other than root, through setpriv";
    QTemporaryDir dir;
    // The tool will run as another user, who has to create its output here. A temporary directory
    // is otherwise open to its owner alone.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    // Many nodes, so that the export has enough data to be worth sharing out among threads.
    writeFile(deck, nodesDeck(200000));
    const QString expected = dir.filePath(QStringLiteral("expected.vtu"));
    // Made without any limit. The compressed file must be the same byte for byte, however many
    // threads worked on it.
    ASSERT_EQ(
        runTool({QStringLiteral("--quiet"), QStringLiteral("--vtu"), expected, QStringLiteral("--vtu-compress"), deck})
            .exitCode,
        0);
    // The limit counts all processes and threads of the user, the tool included, so with 1 it can
    // start no further thread.
    for (int processes : {1, 2, 3}) {
        SCOPED_TRACE(processes);
        const QString out = dir.filePath(QStringLiteral("out%1.vtu").arg(processes));
        QProcess process;
        // LeakSanitizer's check at exit needs a thread of its own, which the limit denies.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        process.setProcessEnvironment(environment);
        // bash sets the limit and exec then replaces it with the tool, so the shell does not use
        // up one of the processes allowed. $0 is the tool, $1 the output and $2 the deck.
        process.start(
            QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
             QStringLiteral("/bin/bash"), QStringLiteral("-c"),
             QStringLiteral("ulimit -u %1 && exec \"$0\" --quiet --threads 2 --vtu-compress --vtu \"$1\" \"$2\"")
                 .arg(processes),
             Tool, out, deck});
        ASSERT_TRUE(process.waitForFinished(120000));
        // A thread that fails to start raises an exception in C++; one that is not caught would
        // end the process here.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // Fewer threads may cost time, but they must not change the content.
        EXPECT_EQ(readFile(out), readFile(expected));
    }
}

// The whole mesh of the pre-processor sample, a name the plugin refuses: every
// cell of every type in VTK's order, with its element ID and Marc type.
TEST(MarcImportMesh, PreProcessorDeckGivesEveryCell)
{
    QTemporaryDir dir;
    // The ending .dat is what the plugin refuses, yet --mesh needs no rewrite first.
    const QString deck = Examples + QStringLiteral("/pre-processor.dat");
    const QString vtk = dir.filePath(QStringLiteral("mesh.vtk"));
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--mesh"), vtk, deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The note appears even with --quiet, and it is the whole of stderr.
    EXPECT_EQ(run.err, QStringLiteral("note: the plugin does not import %1: it reads MARC Data File(*.marc); the whole "
                                      "mesh is read without it\n")
                           .arg(deck)
                           .toUtf8());
    const QByteArray text = readFile(vtk);
    // The cells are grouped by type and not in deck order. The second number of CELLS adds the
    // corner counts to the indices: three tetrahedra with 5 numbers each, a brick with 9 and a
    // cell of twenty nodes with 21 make 45.
    EXPECT_TRUE(text.contains("CELLS 5 45\n"
                              "4 0 1 3 8\n"
                              "4 1 2 3 8\n"
                              "4 4 5 7 6\n"
                              "8 0 1 2 3 4 5 6 7\n"
                              "20 0 1 2 3 4 5 6 7 0 1 2 3 4 5 6 7 0 1 2 3\n"
                              "CELL_TYPES 5\n10\n10\n10\n12\n25\n"))
        << text.toStdString();
    // Both lists follow the order of the cells above, so element 5 comes before 3 and 4, and the
    // Marc types stand in the same places.
    EXPECT_TRUE(text.contains("SCALARS element_id int 1\nLOOKUP_TABLE default\n1\n2\n5\n3\n4\n"
                              "SCALARS marc_type int 1\nLOOKUP_TABLE default\n134\n134\n134\n7\n21\n"))
        << text.toStdString();
    // --strict gives 3 for this deck although the mesh file holds all of its cells.
    EXPECT_EQ(
        runTool({QStringLiteral("--quiet"), QStringLiteral("--strict"), QStringLiteral("--mesh"), vtk, deck}).exitCode,
        3);
}

} // namespace

int main(int argc, char *argv[])
{
    // The tests wait for their processes with the waitFor calls of QProcess, so the application
    // object is needed but its event loop is never started.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
