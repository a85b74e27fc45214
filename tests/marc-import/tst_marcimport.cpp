#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <charconv>
#include <csignal>
#include <ostream>

#include <signal.h>

namespace {

const QString Tool = QStringLiteral(MARC_IMPORT_PATH);
const QString Examples = QStringLiteral(EXAMPLES_DIR);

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
    EXPECT_TRUE(process.waitForFinished(120000)) << "marc-import did not finish";
    return Result{process.exitStatus(), process.exitCode(), process.readAllStandardOutput(),
                  process.readAllStandardError()};
}

void writeFile(const QString &name, const QByteArray &text)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    ASSERT_EQ(file.write(text), text.size());
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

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
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    QProcess check;
    check.start(QStringLiteral(SYSTEM_PYTHON3), {QStringLiteral(VTK_CHECK_SCRIPT), vtk, dump});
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

    const Result run = runTool({deck});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QByteArray());
    const QList<QByteArray> lines = run.err.split('\n');
    ASSERT_EQ(lines.size(), 6) << run.err.toStdString();
    EXPECT_EQ(lines[0], "Importing node data  ... ");
    EXPECT_EQ(lines[1], "Node Data: 4");
    EXPECT_EQ(lines[2], "Importing element data  ... ");
    EXPECT_EQ(lines[3], "Element Data: 2");
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Project now holds 4 nodes and 1 element, read in \S+ s \(\d+\.\d MB/s\)$)"))
                    .match(QString::fromLatin1(lines[4]))
                    .hasMatch())
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], "");
}

// Failures with --quiet, so that stderr holds the message alone.
struct FailureCase {
    const char *name;
    QByteArray deck;           // written as deck.marc; empty: no file
    QStringList arguments;     // "DECK" and "DIR" stand for the deck's path and the temporary directory
    int exitCode;
    QString message;           // the whole of stderr, after the same replacements
    bool messageIsPrefix;
};

void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class MarcImportFailure : public testing::TestWithParam<FailureCase>
{
};

TEST_P(MarcImportFailure, ExitsWithItsStatusAndMessage)
{
    const FailureCase &c = GetParam();
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    if (!c.deck.isEmpty())
        writeFile(deck, c.deck);
    auto filled = [&](QString text) {
        return text.replace(QLatin1String("DECK"), deck).replace(QLatin1String("DIR"), dir.path());
    };
    QStringList arguments{QStringLiteral("--quiet")};
    for (const QString &argument : c.arguments)
        arguments << filled(argument);

    const Result run = runTool(arguments);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, QByteArray());
    const QString expected = filled(c.message);
    const QString actual = QString::fromLocal8Bit(run.err);
    if (c.messageIsPrefix)
        EXPECT_TRUE(actual.startsWith(expected)) << actual.toStdString() << "\ndoes not start with\n"
                                                 << expected.toStdString();
    else
        EXPECT_EQ(actual.toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    , MarcImportFailure,
    testing::Values(
        FailureCase{"MissingFile", QByteArray(), {QStringLiteral("DECK")}, 1,
                    QStringLiteral("error: Can not open data file: DECK\n"), false},
        FailureCase{"RefusedName", QByteArray(), {QStringLiteral("DIR/deck.dat")}, 2,
                    QStringLiteral("error: the plugin does not import DIR/deck.dat: it reads MARC Data File(*.marc)\n"),
                    false},
        FailureCase{"PluginFileMissing", GoodDeck,
                    {QStringLiteral("--plugin"), QStringLiteral("DIR/absent.so"), QStringLiteral("DECK")}, 2,
                    QStringLiteral("error: cannot load the plugin DIR/absent.so: "), true},
        FailureCase{"LibraryWithoutEntryPoint", GoodDeck,
                    {QStringLiteral("--plugin"), QStringLiteral(NO_ENTRY_LIBRARY_PATH), QStringLiteral("DECK")}, 2,
                    QStringLiteral("error: cannot load the plugin " NO_ENTRY_LIBRARY_PATH ": " NO_ENTRY_LIBRARY_PATH
                                   " has no initPlugin entry point\n"),
                    false},
        // The second node's y coordinate is a word.
        FailureCase{"FormatError", QByteArray("COORDINATES\n3 2\n1 0 0 0\n2 1 one 0\n"), {QStringLiteral("DECK")}, 1,
                    QStringLiteral("error: Format Error: Node Y coordinate must be real(Row:4, Col:5)\n"), false},
        FailureCase{"NoDeckGiven", QByteArray(), {}, 2,
                    QStringLiteral("error: no deck given\nRun 'marc-import --help' for the options.\n"), false},
        FailureCase{"UnknownOption", QByteArray(), {QStringLiteral("--fast"), QStringLiteral("DECK")}, 2,
                    QStringLiteral("error: Unknown option 'fast'.\nRun 'marc-import --help' for the options.\n"),
                    false}),
    [](const testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

// The whole file, for a deck whose node 7 comes twice: the element names the first.
TEST(MarcImportVtk, FileHoldsPointsTetraCellsAndIds)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("repeated.marc"));
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    writeFile(deck, "COORDINATES\n3 5\n7 0 0 0\n7 1 1 1\n8 0.1 0 0\n9 0 1e-3 0\n10 0 0 -1.5\n"
                    "CONNECTIVITY\n1\n40 134 7 8 9 10\n");
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), vtk, deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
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
    writeFile(deck, "COORDINATES\n3 5\n2147483647 0 0 0\n7 1 0 0\n900000000 0 1 0\n3 0 0 1\n12 0.1 0.2 0.3\n"
                    "CONNECTIVITY\n2\n5 134 7 900000000 3 2147483647\n2000000000 134 12 3 7 900000000\n");
    writeFile(dump, "N 2147483647 1 0 0 0\nN 7 1 1 0 0\nN 900000000 1 0 1 0\nN 3 1 0 0 1\nN 12 1 0.1 0.2 0.3\n"
                    "E 5 1 80600 7 900000000 3 3 2147483647 2147483647 2147483647 2147483647\n"
                    "E 2000000000 1 80600 12 3 7 7 900000000 900000000 900000000 900000000\n");
    const Result run = runTool({QStringLiteral("--dump"), deck});
    EXPECT_EQ(run.out, readFile(dump));
    expectVtkMatchesDump(deck, dump);
}

TEST(MarcImportVtk, ElementNamingAMissingNodeFailsAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    // The tetrahedron names node 99, which no block defines.
    writeFile(deck, "COORDINATES\n3 3\n1 0 0 0\n2 1 0 0\n3 0 1 0\nCONNECTIVITY\n1\n17 134 1 2 3 99\n");
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"),
                                dir.filePath(QStringLiteral("out.vtk")), deck});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "error: element 17 names node 99, which is not in the project\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("deck.marc")});
}

struct HintCase {
    const char *name;
    QByteArray deck;
    QString hint; // the whole of stderr with --quiet
};

void PrintTo(const HintCase &c, std::ostream *out)
{
    *out << c.name;
}

class MarcImportHint : public testing::TestWithParam<HintCase>
{
};

TEST_P(MarcImportHint, NamesTheLinesTheImporterDoesNotRead)
{
    const HintCase &c = GetParam();
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeFile(deck, c.deck);
    const Result run = runTool({QStringLiteral("--quiet"), deck});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(QString::fromLatin1(run.err).toStdString(), c.hint.toStdString());
}

const QString HintTail = QStringLiteral(". The importer reads only upper-case keyword lines alone on their line, and takes "
                                        "the element count from the first field of the element block's header.\n");

INSTANTIATE_TEST_SUITE_P(
    , MarcImportHint,
    testing::Values(
        // Keywords in lower case, and the element count not in the header's first field, as a pre-processor writes them.
        HintCase{"PreProcessorDialect",
                 "$ comment\ncoordinates\n3 1 0 1\n1 0 0 0\nconnectivity\n0 0 1\n1 134 1 1 1 1\n",
                 QStringLiteral("hint: nothing was stored, but line 2 reads \"coordinates\"; line 5 reads "
                                "\"connectivity\"; the element block header at line 6 gives 0 as the element "
                                "count, with element lines after it")
                     + HintTail},
        // The nodes are read; the element header gives 0.
        HintCase{"ZeroElementCount", "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n0 0 1\n1 134 1 1 1 1\n",
                 QStringLiteral("hint: no elements were stored, but the element block header at line 5 gives 0 as "
                                "the element count, with element lines after it")
                     + HintTail},
        // A blank before the keyword: the importer compares whole lines.
        HintCase{"IndentedKeyword", "  COORDINATES\n3 1\n1 0 0 0\n",
                 QStringLiteral("hint: nothing was stored, but line 1 reads \"  COORDINATES\"") + HintTail},
        // Nothing to hint at: a deck with no block at all.
        HintCase{"NoBlockAtAll", "title\nend\n", QString()}),
    [](const testing::TestParamInfo<HintCase> &param) { return std::string(param.param.name); });

class MarcImportSample : public testing::TestWithParam<const char *>
{
protected:
    QString deck() const { return Examples + QLatin1Char('/') + QLatin1String(GetParam()) + QStringLiteral(".marc"); }
    QString dump() const { return Examples + QLatin1Char('/') + QLatin1String(GetParam()) + QStringLiteral(".dump"); }
};

TEST_P(MarcImportSample, DumpEqualsItsDumpFile)
{
    const Result run = runTool({QStringLiteral("--dump"), deck()});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), readFile(dump()).toStdString());
}

TEST_P(MarcImportSample, VtkReadsBackWithMeshio)
{
    expectVtkMatchesDump(deck(), dump());
}

INSTANTIATE_TEST_SUITE_P(, MarcImportSample, testing::Values("tetra-block", "tetra-block-fixed", "mixed-blocks"),
                         [](const testing::TestParamInfo<const char *> &param) {
                             return QString::fromLatin1(param.param).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

// About 200 MB of nodes: long enough to be interrupted while it is read.
void writeLargeDeck(const QString &name, int nodeCount)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text = "COORDINATES\n3 " + QByteArray::number(nodeCount) + "\n";
    text.reserve(1 << 22);
    char number[16];
    for (int id = 1; id <= nodeCount; ++id) {
        const char *end = std::to_chars(number, number + sizeof number, id).ptr;
        text.append(number, int(end - number));
        text.append(" 12345.678901 -0.000123456789 98765.4321012\n");
        if (text.size() > (1 << 22) - 128) {
            ASSERT_EQ(file.write(text), text.size());
            text.clear();
        }
    }
    ASSERT_EQ(file.write(text), text.size());
}

TEST(MarcImportCancel, SigintStopsTheImportAndTheSummaryShowsWhatWasStored)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("large.marc"));
    const int nodeCount = 4'000'000;
    writeLargeDeck(deck, nodeCount);

    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    process.start(Tool, {deck});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    while (!err.contains("Importing node data") && process.state() == QProcess::Running) {
        process.waitForReadyRead(30000);
        err += process.readAllStandardError();
    }
    ASSERT_EQ(process.state(), QProcess::Running) << err.toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_EQ(lastLine(err), "Cancelled by user!");
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral(R"(\nProject now holds (\d+) nodes? and 0 elements, read in \S+ s\n)"))
            .match(QString::fromLatin1(err));
    ASSERT_TRUE(summary.hasMatch()) << err.toStdString();
    EXPECT_LT(summary.captured(1).toLongLong(), nodeCount);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
