// The outputs: the VTK and VTU files, the dump of the samples, the whole mesh,
// and the user's files, which no output replaces.
#include "marcimporttest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// meshio, a reader of its own, reads the VTK file that marc-import writes for
// the deck and finds in it what the dump file says.
void expectVtkMatchesDump(const QString &deck, const QString &dump)
{
    // The folder and everything in it go when dir leaves scope, so the check below must finish
    // before this function returns.
    QTemporaryDir dir;
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), vtk, deck});
    // A failed ASSERT returns from this helper alone, which is why the helper is void; the calling
    // test runs on but is marked failed. Without a VTK file there is nothing for the script to
    // check.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    QProcess check;
    // Both macros must expand to string literals, as QStringLiteral takes nothing else. The script
    // gets the VTK file first and the dump second, and reports through its exit code.
    check.start(QStringLiteral(PYTHON_EXECUTABLE), {QStringLiteral(VTK_CHECK_SCRIPT), vtk, dump});
    // waitForFinished() returns false when the program could not be started as well as after the
    // two minutes.
    ASSERT_TRUE(check.waitForFinished(120000)) << "python3 did not run";
    // An exit code means something only after a normal exit, so a crashed interpreter is told
    // apart here.
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
}

// The whole file, for a deck whose node 7 comes twice: the element names the first.
TEST(MarcImportVtk, FileHoldsPointsTetraCellsAndIds)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("repeated.marc"));
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    // The node block announces 5 lines and gives 5, both of node 7 among them, with different
    // coordinates, so that the output shows which of the two the element took.
    writeFile(deck, "COORDINATES\n3 5\n7 0 0 0\n7 1 1 1\n8 0.1 0 0\n9 0 1e-3 0\n10 0 0 -1.5\n"
                    "CONNECTIVITY\n1\n40 134 7 8 9 10\n");
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), vtk, deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Both nodes 7 stay as points 0 and 1, so nodes 8, 9 and 10 are points 2, 3 and 4. The element
    // 7 8 9 10 becomes "4 0 2 3 4": four corners, then the point indices, with index 1 used by no
    // cell. "CELLS 1 5" counts one cell and the five integers of its line, and cell type 10 is
    // VTK's tetrahedron. The title holds the deck's file name without its folder, so the text is
    // the same in every temporary folder.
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
    // 2147483647 is 2^31 - 1, the largest value of a signed 32-bit int. With such gaps a node's ID
    // says nothing about its place in the list: node 7 is point 1 and node 3 is point 3.
    writeFile(deck, "COORDINATES\n3 5\n2147483647 0 0 0\n7 1 0 0\n900000000 0 1 0\n3 0 0 1\n12 0.1 0.2 0.3\n"
                    "CONNECTIVITY\n2\n5 134 7 900000000 3 2147483647\n2000000000 134 12 3 7 900000000\n");
    // The dump gives a tetrahedron eight node places, with corners a b c d written as a b c c d d
    // d d. So 7 900000000 3 2147483647 has node 3 twice and the last node four times.
    writeFile(dump, "N 2147483647 1 0 0 0\nN 7 1 1 0 0\nN 900000000 1 0 1 0\nN 3 1 0 0 1\nN 12 1 0.1 0.2 0.3\n"
                    "E 5 1 80600 7 900000000 3 3 2147483647 2147483647 2147483647 2147483647\n"
                    "E 2000000000 1 80600 12 3 7 7 900000000 900000000 900000000 900000000\n");
    const Result run = runTool({QStringLiteral("--dump"), deck});
    // The dump written by hand is first held against the tool's own, then used as the measure for
    // the VTK file. Only stdout is compared, as without --quiet the reports go to stderr.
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
    // A left-out element is a warning and not a failure: without --strict the exit code stays 0.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(
        (vtk
         + QStringLiteral(": left out 1 element that names nodes not in the deck; the first: element 17 names "
                          "node 99\n"))
            .toUtf8()))
        << run.err.toStdString();
    const QByteArray text = readFile(vtk);
    // Nodes 1 to 4 are points 0 to 3. The counts must be those of the cells written, 1 and 5, and
    // not the 2 and 10 that both elements of the deck would give.
    EXPECT_TRUE(text.contains("CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n10\n")) << text.toStdString();
    // The cell data must drop the same element as the cell list; with 17 still in it, the
    // remaining cell would carry the wrong ID.
    EXPECT_TRUE(text.contains("SCALARS element_id int 1\nLOOKUP_TABLE default\n18\n")) << text.toStdString();
}

// The parameter is a sample's base name in the examples folder. The deck and the dump that belongs
// to it differ in the suffix alone, so a new sample needs both files and its name in the list
// below.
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
    // Compared as std::string, which GoogleTest prints as text when the two differ.
    EXPECT_EQ(run.out.toStdString(), readFile(dump()).toStdString());
}

TEST_P(MarcImportSample, VtkReadsBackWithMeshio)
{
    expectVtkMatchesDump(deck(), dump());
}

// The empty first argument leaves the suite's name without a prefix. Each name runs through both
// TEST_P bodies, the dump and the VTK file.
INSTANTIATE_TEST_SUITE_P(, MarcImportSample, testing::Values("tetra-block", "tetra-block-fixed", "mixed-blocks"),
                         cases::ByName());

TEST(MarcImportVtk, DashWritesTheFileToStdout)
{
    QTemporaryDir dir;
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    const QString deck = Examples + QStringLiteral("/tetra-block.marc");
    ASSERT_EQ(runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), vtk, deck}).exitCode, 0);
    // The same deck is exported twice, to a file and to stdout; with --quiet both runs differ in
    // the destination alone, and the bytes must be equal.
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), QStringLiteral("-"), deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), readFile(vtk).toStdString());
}

// Gives the type bits of the mode without the permissions, so a FIFO made with 0600 gives plain
// S_IFIFO. stat() follows symlinks, and a name that cannot be looked up gives 0, which equals none
// of the types compared here.
mode_t fileTypeOf(const QString &name)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(name).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// An output that would write into a file the run reads is refused before any
// work, through symlinks and hard links, and every file stays as it was.
TEST(MarcImportOutputs, NeverReplaceTheDeck)
{
    // The placeholders are filled in for each case, since each gets a new folder. DIR/out and
    // DIR/v2.marc do not exist when the tool starts, so the comparison must also work for names
    // that have no file yet.
    const struct {
        const char *name;
        QStringList arguments; // DECK: deck.marc, DIR: the folder
        // The middle of the message only: "error: " and the closing words, the same for all cases,
        // are added where it is compared.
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
        QTemporaryDir dir;
        const QString deck = dir.filePath(QStringLiteral("deck.marc"));
        writeFile(deck, GoodDeck);
        // A separate file with the same text, not a link: the rewrite cases read it under a name
        // that is not .marc.
        writeFile(dir.filePath(QStringLiteral("v.dat")), GoodDeck);
        ASSERT_TRUE(QFile::link(deck, dir.filePath(QStringLiteral("link.vtk"))));
        // A hard link is a second name for the same file, with no path leading from one to the
        // other, so comparing resolved paths would not find it.
        ASSERT_EQ(::link(QFile::encodeName(deck).constData(),
                         QFile::encodeName(dir.filePath(QStringLiteral("hard.vtk"))).constData()),
                  0);
        // Taken after the links are made, so that it lists the whole starting state. An output
        // created before the refusal, such as v2.marc, would show up as an extra entry.
        const QStringList before = entriesOf(dir.path());
        auto fill = [&](const QString &text) { return filled(text, {{"DECK", deck}, {"DIR", dir.path()}}); };
        QStringList arguments;
        for (const QString &argument : c.arguments)
            arguments << fill(argument);
        const Result run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(
            QString::fromLocal8Bit(run.err).toStdString(),
            (QStringLiteral("error: ") + fill(c.message) + QStringLiteral(": the output goes into a file of its own\n"))
                .toStdString());
        // The symlink and the hard link lead to this same content, so this one check covers writes
        // through either of them.
        EXPECT_EQ(readFile(deck), GoodDeck);
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("v.dat"))), GoodDeck);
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
    // Append is needed: opening the file with Truncate would empty the deck before the tool even
    // started.
    process.setStandardOutputFile(deck, QIODevice::Append);
    process.start(Tool, {QStringLiteral("--vtk"), QStringLiteral("-"), deck});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    // The run is not quiet, so an exact match also shows that no import report came before the
    // refusal.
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
    // A regular file as the reference: the FIFO and stdout below must receive the same bytes.
    ASSERT_EQ(runTool({QStringLiteral("--quiet"), QStringLiteral("--vtu"), vtu, deck}).exitCode, 0);

    const Result toNull =
        runTool({QStringLiteral("--quiet"), QStringLiteral("--vtk"), QStringLiteral("/dev/null"), deck});
    EXPECT_EQ(toNull.exitCode, 0) << toNull.err.toStdString();
    // Still a character device: an output put in place by renaming a finished file over the name
    // would have left a regular file here.
    EXPECT_EQ(fileTypeOf(QStringLiteral("/dev/null")), mode_t(S_IFCHR));

    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray received;
    // Opening a FIFO blocks until its other end is opened too, so the reader needs a thread of its
    // own while runTool() waits for the tool.
    std::thread reader([&] { received = readFile(fifo); });
    const Result toFifo = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtu"), fifo, deck});
    // The thread fills received, so it must be joined before that is compared.
    reader.join();
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err.toStdString();
    EXPECT_EQ(received, readFile(vtu));
    EXPECT_EQ(fileTypeOf(fifo), mode_t(S_IFIFO));

    const Result toStdout = runTool({QStringLiteral("--quiet"), QStringLiteral("--vtu"), QStringLiteral("-"), deck});
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err.toStdString();
    EXPECT_EQ(toStdout.out, readFile(vtu));
    // Just the reference file and the pipe: no temporary file stays beside an output.
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{QStringLiteral("out.vtu"), QStringLiteral("pipe")}));
}

// A full device: the system's reason, for every writer, and nothing left.
TEST(MarcImportOutputs, FullDiskKeepsTheSystemsReason)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    // Large enough that each output outgrows the 64 KiB file system below, which the last part of
    // the test relies on.
    writeFile(deck, nodesDeck(5000));
    for (const QString &option : {QStringLiteral("--vtk"), QStringLiteral("--vtu")}) {
        // Each write to /dev/full fails with ENOSPC, which needs no disk that is really full.
        const Result run = runTool({QStringLiteral("--quiet"), option, QStringLiteral("/dev/full"), deck});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "error: cannot write /dev/full: No space left on device\n");
    }
    QProcess dump;
    // --dump has no file name to report, so its message names stdout instead.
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
    // Mounting needs root. The /dev/full checks above have already run, so a skip leaves out the
    // tmpfs part alone.
    if (::geteuid() != 0 || !mount.waitForFinished(30000) || mount.exitCode() != 0)
        GTEST_SKIP() << "no tmpfs to fill here";
    for (const char *option : {"--vtk", "--vtu", "--rewrite"}) {
        SCOPED_TRACE(option);
        // out.vtk, out.vtu, out.marc: the name each output's format goes by.
        const QString out =
            full + QStringLiteral("/out.")
            + QString::fromLatin1(option + 2).replace(QStringLiteral("rewrite"), QStringLiteral("marc"));
        const Result run = runTool({QStringLiteral("--quiet"), QLatin1String(option), out, deck});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(QString::fromLocal8Bit(run.err).toStdString(),
                  QStringLiteral("error: cannot write %1: No space left on device\n").arg(out).toStdString());
        // The partly written file must be gone. That also gives the next option the whole 64 KiB
        // again.
        EXPECT_EQ(entriesOf(full), QStringList());
    }
    // A mount point cannot be removed, so this must come before dir cleans up. The loop uses
    // EXPECT and not ASSERT so that a failure still gets here.
    QProcess::execute(QStringLiteral("umount"), {full});
}

// What an export says it wrote: the file's size in bytes where it is small, and
// the time in milliseconds where it is short ("0.0 MB in 0.00 s" says nothing).
TEST(MarcImportOutputs, SmallFileIsToldInBytes)
{
    QTemporaryDir dir;
    const QString vtk = dir.filePath(QStringLiteral("out.vtk"));
    const Result run = runTool({QStringLiteral("--vtk"), vtk, Examples + QStringLiteral("/tetra-block.marc")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Group 1 is the path, group 2 the size and group 3 the time, such as "12 ms", "less than 1
    // ms" or "1.25 s". The pattern is tied to the end of the text, so this must be the last line
    // on stderr, with another line before it.
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral(R"(\nWrote (.*): (\d+) bytes in (\d+ ms|less than 1 ms|\d+\.\d\d s)\n$)"))
            .match(QString::fromLocal8Bit(run.err));
    ASSERT_TRUE(said.hasMatch()) << run.err.toStdString();
    EXPECT_EQ(said.captured(1), vtk);
    EXPECT_EQ(said.captured(2).toLongLong(), QFileInfo(vtk).size());
}

// A place that cannot be written fails at once, not after the import.
TEST(MarcImportOutputs, BadPlaceFailsBeforeTheImport)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeFile(deck, GoodDeck);
    const QString out = dir.filePath(QStringLiteral("none/out.vtu"));
    const Result run = runTool({QStringLiteral("--vtu"), out, deck});
    EXPECT_EQ(run.exitCode, 1);
    // Without --quiet an import would report its blocks on stderr; the error standing there alone
    // shows that none was begun.
    EXPECT_EQ(QString::fromLocal8Bit(run.err).toStdString(),
              QStringLiteral("error: cannot write %1: No such file or directory\n").arg(out).toStdString());
}

// The whole mesh of the pre-processor sample, a name the plugin refuses: every
// cell of every type in VTK's order, with its element ID and Marc type.
TEST(MarcImportMesh, PreProcessorDeckGivesEveryCell)
{
    QTemporaryDir dir;
    const QString deck = Examples + QStringLiteral("/pre-processor.dat");
    const QString vtk = dir.filePath(QStringLiteral("mesh.vtk"));
    const Result run = runTool({QStringLiteral("--quiet"), QStringLiteral("--mesh"), vtk, deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The note appears in spite of --quiet, and it is all that stderr holds.
    EXPECT_EQ(run.err, QStringLiteral("note: the plugin does not import %1: it reads MARC Data File(*.marc); the whole "
                                      "mesh is read without it\n")
                           .arg(deck)
                           .toUtf8());
    const QByteArray text = readFile(vtk);
    // 45 counts each cell's nodes plus one for the leading number: three tetrahedra of 5, one
    // hexahedron of 9 and one 20-node hexahedron of 21. Their VTK types are 10, 12 and 25. The
    // last cell names the same eight points over again to fill its 20 places.
    EXPECT_TRUE(text.contains("CELLS 5 45\n"
                              "4 0 1 3 8\n"
                              "4 1 2 3 8\n"
                              "4 4 5 7 6\n"
                              "8 0 1 2 3 4 5 6 7\n"
                              "20 0 1 2 3 4 5 6 7 0 1 2 3 4 5 6 7 0 1 2 3\n"
                              "CELL_TYPES 5\n10\n10\n10\n12\n25\n"))
        << text.toStdString();
    // The IDs run 1 2 5 3 4, as the cells come grouped by type and not sorted by ID. Both arrays
    // must follow the order of the cells above.
    EXPECT_TRUE(text.contains("SCALARS element_id int 1\nLOOKUP_TABLE default\n1\n2\n5\n3\n4\n"
                              "SCALARS marc_type int 1\nLOOKUP_TABLE default\n134\n134\n134\n7\n21\n"))
        << text.toStdString();
    // Every element was read, the plugin's refusal of the name aside: --strict finds nothing left out.
    EXPECT_EQ(
        runTool({QStringLiteral("--quiet"), QStringLiteral("--strict"), QStringLiteral("--mesh"), vtk, deck}).exitCode,
        0);
    // A type outside the element table is left out of the mesh: that --strict fails.
    const QString other = dir.filePath(QStringLiteral("other.dat"));
    // The pattern is two columns of ten characters, ID 5 and type 134, and must match the sample's
    // spacing exactly: if nothing were replaced, the run below would exit with 0. The replacement
    // works on the bytes read, so the sample itself stays as it is.
    writeFile(other, readFile(deck).replace("         5       134", "         5       999"));
    const Result strict =
        runTool({QStringLiteral("--quiet"), QStringLiteral("--strict"), QStringLiteral("--mesh"), vtk, other});
    EXPECT_EQ(strict.exitCode, 3) << strict.err.toStdString();
}

} // namespace
