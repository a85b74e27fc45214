#include <escanwatch.h>
#include <eskain.h>
#include <scannerseams.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class WatchedFile
{
public:
    explicit WatchedFile(const std::string &content) : m_path(m_dir.path().toLocal8Bit() + "/deck.dat")
    {
        std::ofstream out(m_path.constData(), std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    const char *name() const { return m_path.constData(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

constexpr int WindowBytes = 4096;

} // namespace

// The watch counts what the reader and the read-ahead workers read, each byte once.
TEST(EScanWatch, CountsEveryByteOfTheFile)
{
    std::string deck;
    for (int i = 0; i < 20000; ++i)
        deck += std::to_string(i) + " 1.5 2.5 3.5\n";
    const WatchedFile file(deck);
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        const seams::ReadAheadThreads readAhead(threads);
        EScanWatch watch;
        const EScanWatch::Scope scope(&watch);
        ESkain scanner;
        ASSERT_TRUE(scanner.openWithBufferBytes(file.name(), true, WindowBytes));
        char line[512];
        int lines = 0;
        while (scanner.readLine(line, sizeof line) >= 0)
            ++lines;
        EXPECT_EQ(lines, 20000);
        EXPECT_EQ(watch.bytesRead(), qint64(deck.size()));
    }
}

// Once the flag is set the file reads as ended: a line of any length ends at
// once, and the end is not a read error.
TEST(EScanWatch, CancelEndsALongLine)
{
    const std::string deck(16 << 20, 'x');
    const WatchedFile file(deck);
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        const seams::ReadAheadThreads readAhead(threads);
        std::atomic<bool> cancel{false};
        EScanWatch watch(&cancel);
        const EScanWatch::Scope scope(&watch);
        ESkain scanner;
        ASSERT_TRUE(scanner.openWithBufferBytes(file.name(), true, WindowBytes));
        cancel.store(true);
        char line[512];
        EXPECT_EQ(scanner.readLine(line, sizeof line), 511);
        EXPECT_EQ(scanner.readLine(line, sizeof line), -1);
        EXPECT_FALSE(scanner.readFailed());
        EXPECT_LT(watch.bytesRead(), qint64(1) << 20);
    }
}

// A watch belongs to the thread that set it; a scope gives back the one before.
TEST(EScanWatch, IsTheCallingThreadsOwn)
{
    EScanWatch outer;
    EScanWatch inner;
    EXPECT_EQ(EScanWatch::current(), nullptr);
    {
        const EScanWatch::Scope outerScope(&outer);
        {
            const EScanWatch::Scope innerScope(&inner);
            EXPECT_EQ(EScanWatch::current(), &inner);
            EScanWatch *seenElsewhere = &inner;
            std::thread([&seenElsewhere] { seenElsewhere = EScanWatch::current(); }).join();
            EXPECT_EQ(seenElsewhere, nullptr);
        }
        EXPECT_EQ(EScanWatch::current(), &outer);
    }
    EXPECT_EQ(EScanWatch::current(), nullptr);
}
