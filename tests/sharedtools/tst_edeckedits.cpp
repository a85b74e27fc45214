// EDeckEdits, the piece table of a deck read through a few edits, and
// EEditedDeck, which binds it to a descriptor for the scanner.
#include <edeckedits.h>
#include <edeckfile.h>
#include <eskain.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray writeDeck(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString name = dir.filePath(QStringLiteral("deck.dat"));
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(text), text.size());
    return QFile::encodeName(name);
}

const QByteArray Deck = "first\nsecond\n$ a comment\nthird\nfourth\n";
// "second" replaced by a longer line, the comment left out, "fourth" by a shorter one.
std::vector<EDeckEdits::Edit> deckEdits()
{
    return {EDeckEdits::Edit{31, 7, "4th\n", 0}, EDeckEdits::Edit{6, 7, "SECOND LINE\n", 0},
            EDeckEdits::Edit{13, 12, QByteArray(), 1}};
}
const QByteArray Edited = "first\nSECOND LINE\nthird\n4th\n";

// Every read of the edited deck, at every offset and of every length, gives
// its bytes, across the pieces and past the end; the lines left out count
// before the lines after them.
TEST(EDeckEdits, ReadsTheEditedBytesEverywhere)
{
    QTemporaryDir dir;
    const QByteArray name = writeDeck(dir, Deck);
    const EDeckEdits edits(Deck.size(), deckEdits());
    ASSERT_EQ(edits.size(), Edited.size());
    const int fd = ::open(name.constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (qint64 offset = 0; offset <= edits.size() + 2; ++offset) {
        for (qint64 bytes = 0; bytes <= edits.size() + 2; ++bytes) {
            std::string read(static_cast<size_t>(bytes), '?');
            const qint64 got = edits.read(fd, read.data(), bytes, offset);
            const QByteArray expected = Edited.mid(int(offset), int(bytes));
            ASSERT_EQ(got, expected.size()) << offset << " " << bytes;
            ASSERT_EQ(read.substr(0, size_t(got)), expected.toStdString()) << offset << " " << bytes;
        }
    }
    ::close(fd);
    EXPECT_EQ(edits.linesLeftOutBefore(0), 0);
    EXPECT_EQ(edits.linesLeftOutBefore(Edited.indexOf("SECOND")), 0);
    EXPECT_EQ(edits.linesLeftOutBefore(Edited.indexOf("third")), 1);
    EXPECT_EQ(edits.linesLeftOutBefore(Edited.indexOf("4th")), 1);
    EXPECT_EQ(edits.linesLeftOutBefore(Edited.size()), 1);
}

// Bound to a descriptor while it lives: the scanner, its workers too, reads the
// deck through the edits by that name, at the deck's own rows; then the name is
// free again. A deck that changed since the edits were made is not bound.
TEST(EEditedDeck, BindsTheEditsWhileItLives)
{
    QTemporaryDir dir;
    const QByteArray name = writeDeck(dir, Deck);
    auto edits = std::make_shared<const EDeckEdits>(Deck.size(), deckEdits());
    QString boundName;
    for (const bool sequential : {false, true}) {
        EEditedDeck edited(name, edits);
        ASSERT_TRUE(edited.isOpen());
        boundName = edited.fileName();
        EXPECT_EQ(EDeckEdits::boundTo(QFile::encodeName(boundName).constData()), edits);
        ESkain scanner;
        ASSERT_TRUE(scanner.openWithBufferBytes(QFile::encodeName(boundName).constData(), sequential, 3));
        std::vector<std::pair<int, std::string>> lines;
        char line[64];
        for (int row = scanner.row(), size; (size = scanner.readLine(line, sizeof line)) >= 0; row = scanner.row())
            lines.emplace_back(row, std::string(line, size_t(size)));
        const std::vector<std::pair<int, std::string>> expected = {
            {1, "first"}, {2, "SECOND LINE"}, {4, "third"}, {5, "4th"}};
        EXPECT_EQ(lines, expected) << "sequential " << sequential;
    }
    EXPECT_EQ(EDeckEdits::boundTo(QFile::encodeName(boundName).constData()), nullptr);

    writeDeck(dir, Deck + "more\n");
    const EEditedDeck changed(name, edits);
    EXPECT_FALSE(changed.isOpen());
    EXPECT_EQ(changed.openError(), ESTALE);
    const EEditedDeck missing(QFile::encodeName(dir.filePath(QStringLiteral("absent.dat"))), edits);
    EXPECT_EQ(missing.openError(), ENOENT);
}

// Offsets past 4 GiB, in a sparse deck: the edits there are read where they stand.
TEST(EDeckEditsLargeFile, OffsetsPastFourGiB)
{
    QTemporaryDir dir;
    const QByteArray name = writeDeck(dir, "first\n");
    const qint64 far = (qint64(1) << 32) + 7;
    {
        const int fd = ::open(name.constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const char line[] = "\ncoordinates\n3 1\n";
        ASSERT_EQ(::pwrite(fd, line, sizeof line - 1, off_t(far)), ssize_t(sizeof line - 1));
        ::close(fd);
    }
    const qint64 size = far + 17;
    const EDeckEdits edits(
        size, {EDeckEdits::Edit{far + 1, 12, "COORDINATES\r\n", 0}, EDeckEdits::Edit{far + 13, 4, QByteArray(), 1}});
    EXPECT_EQ(edits.size(), size + 1 - 4);
    const int fd = ::open(name.constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char read[32] = {};
    ASSERT_EQ(edits.read(fd, read, 32, far - 1), 15);
    EXPECT_EQ(std::string(read, 15), std::string("\0\nCOORDINATES\r\n", 15));
    ::close(fd);
    EXPECT_EQ(edits.linesLeftOutBefore(far + 1), 0);
    EXPECT_EQ(edits.linesLeftOutBefore(edits.size()), 1);
}

} // namespace
