// Ctrl-C: in the import, in a line of any length, in the rewrite and in the
// dump; what was kept is shown, and no output is left half written.
#include "marcimporttest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <charconv>
#include <csignal>

#include <signal.h>

namespace {

// A one-node block, whose count report comes at once, then about 200 MB of
// nodes: long enough to be interrupted while they are read; and as many
// tetrahedra on nodes 1 to 4 as asked, for exports too long to end before a Ctrl-C.
void writeLargeDeck(const QString &name, int nodeCount, int tetrahedronCount = 0)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text = "COORDINATES\n3 1\n0 0 0 0\nCOORDINATES\n3 " + QByteArray::number(nodeCount) + "\n";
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
    if (tetrahedronCount > 0)
        text += "CONNECTIVITY\n" + QByteArray::number(tetrahedronCount) + "\n";
    for (int id = 1; id <= tetrahedronCount; ++id) {
        const char *end = std::to_chars(number, number + sizeof number, id).ptr;
        text.append(number, int(end - number));
        text.append(" 134 1 2 3 4\n");
        if (text.size() > (1 << 22) - 128) {
            ASSERT_EQ(file.write(text), text.size());
            text.clear();
        }
    }
    ASSERT_EQ(file.write(text), text.size());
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
    toolrun::interruptOnceStderrHolds(process, "Node Data: 1\n", &err);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_EQ(lastLine(err), "Cancelled by user!");
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral(R"(\nProject now holds (\d+) nodes? and 0 elements, read in \S+ s\n)"))
            .match(QString::fromLatin1(err));
    ASSERT_TRUE(summary.hasMatch()) << err.toStdString();
    const qint64 stored = summary.captured(1).toLongLong();
    // The first block was read before its count was reported; the second not to its end.
    EXPECT_GE(stored, 1);
    EXPECT_LT(stored, nodeCount + 1);
    // The dump holds the records kept, whole, up to the last one stored.
    EXPECT_EQ(out.count('\n'), stored);
    EXPECT_TRUE(out.startsWith("N 0 1 0 0 0\n"));
    if (stored > 1) {
        EXPECT_EQ(lastLine(out),
                  "N " + QByteArray::number(stored - 1) + " 1 12345.678901 -0.000123456789 98765.4321012");
    }
}

TEST(MarcImportCancel, SigintDuringTheRewriteLeavesTheOutputAsItWas)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("large.dat"));
    const QString output = dir.filePath(QStringLiteral("out.marc"));
    writeLargeDeck(deck, 4'000'000);
    writeFile(output, "an earlier rewrite\n");

    QProcess process;
    process.start(Tool, {QStringLiteral("--rewrite"), output, deck});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    toolrun::interruptOnceStderrHolds(process, "Rewriting ", &err);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_EQ(err.toStdString(),
              QStringLiteral("Rewriting %1 into %2  ... \nCancelled by user!\n").arg(deck, output).toStdString());
    EXPECT_EQ(readFile(output), "an earlier rewrite\n");
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{QStringLiteral("large.dat"), QStringLiteral("out.marc")}));
}

// Each export stopped once the import is done (in its cell build, its writing
// or its compression): the file it would replace stays as it was, no other is left.
TEST(MarcImportCancel, SigintDuringAnExportLeavesItsFileAsItWas)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("large.marc"));
    writeLargeDeck(deck, 500'000, 2'000'000);
    if (testing::Test::HasFatalFailure())
        return;
    const struct {
        const char *target;
        QStringList options;
    } cases[] = {
        {"out.vtk", {QStringLiteral("--vtk")}},
        {"out.vtu", {QStringLiteral("--vtu")}},
        {"out.vtu", {QStringLiteral("--vtu-compress"), QStringLiteral("--vtu")}},
    };
    for (const auto &exported : cases) {
        SCOPED_TRACE(exported.options.join(QLatin1Char(' ')).toStdString());
        const QString output = dir.filePath(QLatin1String(exported.target));
        writeFile(output, "an earlier export\n");
        QProcess process;
        process.start(Tool, QStringList(exported.options) << output << deck);
        ASSERT_TRUE(process.waitForStarted());
        QByteArray err;
        toolrun::interruptOnceStderrHolds(process, "Project now holds ", &err);
        if (testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(process.waitForFinished(120000));
        err += process.readAllStandardError();

        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130) << err.toStdString();
        EXPECT_TRUE(err.endsWith("\nCancelled by user!\n")) << err.toStdString();
        EXPECT_EQ(readFile(output), "an earlier export\n");
        EXPECT_EQ(entriesOf(dir.path()), (QStringList{QStringLiteral("large.marc"), QLatin1String(exported.target)}));
        QFile::remove(output);
    }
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
        if (!file.resize(qint64(1) << 40))
            GTEST_SKIP() << "no sparse file of 1 TiB here";
    }
    QProcess process;
    process.start(Tool, {QStringLiteral("--quiet"), deck});
    ASSERT_TRUE(process.waitForStarted());
    // Well into the line; without the cancel the read would take minutes.
    ASSERT_FALSE(process.waitForFinished(300));
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000)) << "the import did not stop at the Ctrl-C";
    EXPECT_EQ(process.exitCode(), 130);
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
    process.setStandardOutputFile(out);
    process.start(Tool, {QStringLiteral("--quiet"), QStringLiteral("--dump"), deck});
    ASSERT_TRUE(process.waitForStarted());
    toolrun::interruptOnceFileGrows(process, out);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 130) << "the dump ended before the Ctrl-C";
    const QByteArray dump = readFile(out);
    ASSERT_TRUE(dump.endsWith('\n'));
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
        QFile file(deck);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int block = 0; block < 2; ++block) {
            QByteArray text = "COORDINATES\n3 1000000\n";
            for (int id = 1; id <= 1000000; ++id)
                text += QByteArray::number(block * 1000000 + id) + " 12345.678901 -0.000123456789 98765.4321012\n";
            ASSERT_EQ(file.write(text), text.size());
        }
    }
    const QString out = dir.filePath(QStringLiteral("dump.txt"));
    QProcess process;
    process.setStandardOutputFile(out);
    process.start(Tool, {QStringLiteral("--dump"), deck});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    // The first block is kept whole: its dump takes a while.
    toolrun::interruptOnceStderrHolds(process, "Node Data: 1000000\n", &err);
    if (testing::Test::HasFatalFailure())
        return;
    toolrun::interruptOnceFileGrows(process, out);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the second Ctrl-C ended the process";
    EXPECT_EQ(process.exitCode(), 130);
    const QByteArray dump = readFile(out);
    ASSERT_TRUE(dump.endsWith('\n'));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^N \d+ 1 12345.678901 -0.000123456789 98765.4321012$)"))
                    .match(QString::fromLatin1(lastLine(dump)))
                    .hasMatch())
        << lastLine(dump).toStdString();
}

} // namespace
