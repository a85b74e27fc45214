// Threads or memory that run short: the tool does the same work with fewer
// threads, or says of which deck the memory ran out.
#include "marcimporttest.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// Threads that cannot be started: the compressed export works with fewer.
TEST(MarcImportFaults, NoThreadsToSpare)
{
    const QStringList *limited = toolrun::asUserWhom(toolrun::Binds::ProcessLimit);
    if (!limited)
        GTEST_SKIP() << "running as root without setpriv to run the tool as nobody, whom ulimit -u binds";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeFile(deck, nodesDeck(200000));
    const QString expected = dir.filePath(QStringLiteral("expected.vtu"));
    ASSERT_EQ(
        runTool({QStringLiteral("--quiet"), QStringLiteral("--vtu"), expected, QStringLiteral("--vtu-compress"), deck})
            .exitCode,
        0);
    for (int processes : {1, 2, 3}) {
        SCOPED_TRACE(processes);
        const QString out = dir.filePath(QStringLiteral("out%1.vtu").arg(processes));
        QProcess process;
        // LeakSanitizer's check at exit needs a thread of its own, which the limit denies.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        process.setProcessEnvironment(environment);
        process.start(
            limited->first(), limited->mid(1)
                                  << QStringLiteral("/bin/bash") << QStringLiteral("-c")
                                  << QStringLiteral("ulimit -u %1 && exec \"$0\" --quiet --threads 2 --vtu-compress "
                                                    "--vtu \"$1\" \"$2\"")
                                         .arg(processes)
                                  << Tool << out << deck);
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_EQ(readFile(out), readFile(expected));
    }
}

// The tool under an address-space limit (ulimit -v, in MiB), with `arguments`.
Result runWithinAddressSpace(int mebibytes, const QStringList &arguments)
{
    return toolrun::runProgram(QStringLiteral("/bin/sh"),
                               QStringList{QStringLiteral("-c"),
                                           QStringLiteral("ulimit -v %1 && exec \"$@\"").arg(qint64(mebibytes) * 1024),
                                           QStringLiteral("sh"), Tool}
                                   << arguments);
}

// An address-space limit that the serial read fits in: the read-ahead's workers
// give way to it (fewer, or none) and every record is the same; the same deck in
// a pre-processor's dialect, surveyed on several threads, fits in a little more.
TEST(MarcImportFaults, TightAddressSpaceReadsAsTheSerialPath)
{
    // ASan and TSan reserve terabytes of shadow memory, which no such limit allows.
    if (dlsym(RTLD_DEFAULT, "__asan_init") || dlsym(RTLD_DEFAULT, "__tsan_init"))
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    // Past several of the scanner's windows, the stores' first full chunks and the survey's spans.
    const QByteArray content = nodesDeck(600000);
    writeFile(deck, content);
    const QString preProcessed = dir.filePath(QStringLiteral("deck.dat"));
    writeFile(preProcessed, QByteArray(content)
                                .replace("COORDINATES\n3 ", "coordinates\n0 ")
                                .replace("CONNECTIVITY\n1\n", "connectivity\n0\n"));
    const QStringList serial{QStringLiteral("--quiet"), QStringLiteral("--dump"), QStringLiteral("--threads"),
                             QStringLiteral("0"), deck};
    const Result expected = runTool(serial);
    ASSERT_EQ(expected.exitCode, 0) << expected.err.toStdString();
    // The least limit, to 2 MiB, at which the serial read passes.
    int fails = 8, passes = 1024;
    ASSERT_EQ(runWithinAddressSpace(passes, serial).exitCode, 0);
    QByteArray failure;
    while (passes - fails > 2) {
        const int middle = (fails + passes) / 2;
        const Result run = runWithinAddressSpace(middle, serial);
        (run.exitCode == 0 ? passes : fails) = middle;
        if (run.exitCode != 0)
            failure = run.err;
    }
    // Just below that, the import itself runs short, and says of which deck.
    EXPECT_TRUE(failure.endsWith(QStringLiteral("error: %1: No enough memory!\n").arg(deck).toUtf8()))
        << failure.toStdString();
    // A few MiB more than that: less than the workers' ring and tapes, and than one
    // more malloc arena (64 MiB).
    const struct {
        int moreMiB;
        QStringList arguments;
    } cases[] = {
        {6, {QStringLiteral("--threads"), QStringLiteral("8"), deck}},
        {24, {QStringLiteral("--pre-processor"), preProcessed}},
    };
    for (const auto &limited : cases) {
        SCOPED_TRACE(limited.arguments.join(QLatin1Char(' ')).toStdString());
        const Result run = runWithinAddressSpace(passes + limited.moreMiB,
                                                 QStringList{QStringLiteral("--quiet"), QStringLiteral("--dump")}
                                                     << limited.arguments);
        EXPECT_EQ(run.exitCode, 0) << "within " << passes + limited.moreMiB << " MiB: " << run.err.toStdString();
        EXPECT_TRUE(run.out == expected.out);
    }
}

} // namespace
