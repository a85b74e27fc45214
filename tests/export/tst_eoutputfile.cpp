#include <eoutputfile.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    // The marker keeps a file that can't be opened apart from an empty one, so a missing target
    // can't pass for empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The names in a folder: nothing but the target may be left there.
QStringList entries(const QTemporaryDir &dir)
{
    // Hidden brings in dot-named leftovers, and System is needed for the FIFO, which Qt doesn't
    // list as an ordinary file.
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

mode_t modeOf(const QString &fileName)
{
    // Zeroed so that a failed stat yields 0, which equals neither S_IFCHR nor S_IFIFO.
    struct stat status = {};
    ::stat(QFile::encodeName(fileName).constData(), &status);
    return status.st_mode & S_IFMT;
}

// While it lives, a regular file may grow to `bytes` only, and a write past it
// fails with EFBIG instead of ending the process: a file system that runs full.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // The default action of SIGXFSZ ends the process; with the signal ignored, write returns
        // EFBIG instead.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        // Limit and signal handling belong to the whole process, so both are put back for the
        // tests that follow.
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous;
    void (*m_previousHandler)(int);
};

} // namespace

TEST(EOutputFile, NewFileAppearsOnlyOnCommit)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.vtk"));
    EOutputFile file(target);
    ASSERT_TRUE(file.open()) << qPrintable(file.errorString());
    ASSERT_TRUE(file.write("abc", 3));
    EXPECT_FALSE(QFile::exists(target));
    ASSERT_TRUE(file.commit()) << qPrintable(file.errorString());
    EXPECT_EQ(readAll(target), "abc");
    EXPECT_EQ(file.bytesWritten(), 3);
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("out.vtk")});
}

// A kill between the link of a finished file and its rename leaves it beside the
// target under a name of its own; the next commit of that target removes what a
// process that is gone left, and nothing else.
TEST(EOutputFile, CommitRemovesTheLeftoversOfProcessesThatAreGone)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.vtu"));
    writeFile(target, "old");
    // A process that has ended, and one that runs (init).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString gone = QStringLiteral("out.vtu.marc-import-%1-0").arg(child);
    const QStringList kept{
        QStringLiteral("out.vtu.marc-import-1-0"), QStringLiteral("other.vtu.marc-import-%1-0").arg(child),
        QStringLiteral("out.vtu.marc-import-%1-x").arg(child), QStringLiteral("out.vtu.marc-import")};
    for (const QString &name : kept + QStringList{gone})
        writeFile(dir.filePath(name), "complete new file");

    EOutputFile file(target);
    ASSERT_TRUE(file.open()) << qPrintable(file.errorString());
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.commit()) << qPrintable(file.errorString());
    EXPECT_EQ(readAll(target), "new");
    QStringList expected = kept + QStringList{QStringLiteral("out.vtu")};
    expected.sort();
    QStringList left = entries(dir);
    left.sort();
    EXPECT_EQ(left, expected);
}

// Without a commit, as after a failure or a cancel, an existing file stays as
// it was and nothing is left beside it.
TEST(EOutputFile, UncommittedLeavesTheTargetAsItWas)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.vtk"));
    writeFile(target, "old");
    {
        EOutputFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new and longer", 14));
    }
    EXPECT_EQ(readAll(target), "old");
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("out.vtk")});
}

// A file system that runs full: the system's reason, no partial and no temporary file.
TEST(EOutputFile, WriteErrorKeepsTheSystemsReason)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.vtu"));
    writeFile(target, "old");
    const std::string block(1 << 16, 'x');
    {
        // Declared before the file and so destroyed after it: the file's own cleanup still runs
        // under the limit. The 65536-byte block is well past these 1000 bytes.
        const FileSizeLimit limit(1000);
        EOutputFile file(target);
        ASSERT_TRUE(file.open());
        EXPECT_FALSE(file.write(block.data(), qint64(block.size())));
        // After one failed write, a small write and the commit must fail too, and the message must
        // still give the first reason.
        EXPECT_FALSE(file.write("more", 4));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.errorString(), QStringLiteral("cannot write %1: File too large").arg(target));
    }
    EXPECT_EQ(readAll(target), "old");
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("out.vtu")});

    // On Linux this device opens normally but fails writes with ENOSPC, which tests the error path
    // for a target written in place.
    EOutputFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open()) << qPrintable(full.errorString());
    EXPECT_FALSE(full.write(block.data(), qint64(block.size())));
    EXPECT_EQ(full.errorString(), QStringLiteral("cannot write /dev/full: No space left on device"));
}

// A device and a FIFO are written as they are, as cp writes them, never replaced.
TEST(EOutputFile, DeviceAndFifoAreWrittenInPlace)
{
    EOutputFile null(QStringLiteral("/dev/null"));
    ASSERT_TRUE(null.open()) << qPrintable(null.errorString());
    ASSERT_TRUE(null.write("abc", 3));
    ASSERT_TRUE(null.commit());
    EXPECT_EQ(modeOf(QStringLiteral("/dev/null")), mode_t(S_IFCHR));

    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray received;
    // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
    std::thread reader([&] { received = readAll(fifo); });
    {
        EOutputFile file(fifo);
        // EXPECT rather than ASSERT: an early return here would destroy a joinable thread, which
        // calls std::terminate.
        EXPECT_TRUE(file.open() && file.write("through", 7) && file.commit()) << qPrintable(file.errorString());
    }
    // The file has gone out of scope by now; readAll sees the end of the data only once the
    // writing end is closed.
    reader.join();
    EXPECT_EQ(received, "through");
    EXPECT_EQ(modeOf(fifo), mode_t(S_IFIFO));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("pipe")});
}

TEST(EOutputFile, PlaceIsCheckedBeforehand)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("plain")), "x");
    const struct {
        const char *name;
        QString fileName;
        const char *error; // null: the place is fine
    } cases[] = {
        {"new file", dir.filePath(QStringLiteral("new.vtk")), nullptr},
        {"existing file", dir.filePath(QStringLiteral("plain")), nullptr},
        {"stdout", QStringLiteral("-"), nullptr},
        {"device", QStringLiteral("/dev/null"), nullptr},
        {"missing folder", dir.filePath(QStringLiteral("none/out.vtk")), "No such file or directory"},
        {"a folder", dir.path(), "Is a directory"},
        {"under a file", dir.filePath(QStringLiteral("plain/out.vtk")), "Not a directory"},
        {"empty name", QString(), "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected =
            c.error ? QStringLiteral("cannot write %1: %2").arg(c.fileName, QLatin1String(c.error)) : QString();
        EXPECT_EQ(EOutputFile::placeError(c.fileName), expected);
    }
}

TEST(EOutputFile, SameFileThroughLinks)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("d.marc"));
    writeFile(deck, "COORDINATES\n");
    writeFile(dir.filePath(QStringLiteral("other.marc")), "COORDINATES\n");
    ASSERT_TRUE(QFile::link(deck, dir.filePath(QStringLiteral("link.vtk"))));
    ASSERT_EQ(::link(QFile::encodeName(deck).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("hard.vtk"))).constData()),
              0);
    // other.marc has the same bytes as the deck and must still count as different, so comparing
    // content would not do; new.vtk doesn't exist.
    const struct {
        const char *output;
        bool same;
    } cases[] = {{"d.marc", true}, {"link.vtk", true}, {"hard.vtk", true}, {"other.marc", false}, {"new.vtk", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(EOutputFile::isSameFile(dir.filePath(QLatin1String(c.output)), deck), c.same);
    }
}
