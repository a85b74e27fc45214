#include "importfixture.h"

#include <edeckedits.h>
#include <edeckrewriter.h>
#include <edecksurvey.h>
#include <edeckwalk.h>
#include <emarcimportor.h>
#include <eskain.h>
#include <eoutputfile.h>
#include <marcdialect.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

// Found by argument-dependent lookup: beside EDeckSurvey, in the global namespace.
static bool operator==(const EDeckSurvey::KeywordLine &a, const EDeckSurvey::KeywordLine &b)
{
    return std::tie(a.row, a.keyword, a.form, a.text, a.offset, a.size, a.lineEnd)
           == std::tie(b.row, b.keyword, b.form, b.text, b.offset, b.size, b.lineEnd);
}

static bool operator==(const EDeckSurvey::NodeBlock &a, const EDeckSurvey::NodeBlock &b)
{
    return std::tie(a.keywordRow, a.headerRow, a.headerHasCount, a.headerCount)
           == std::tie(b.keywordRow, b.headerRow, b.headerHasCount, b.headerCount);
}

static bool operator==(const EDeckSurvey::ElementBlock &a, const EDeckSurvey::ElementBlock &b)
{
    return std::tie(a.keywordRow, a.headerRow, a.headerOffset, a.headerHasCount, a.headerCount, a.records,
                    a.recordsByType)
           == std::tie(b.keywordRow, b.headerRow, b.headerOffset, b.headerHasCount, b.headerCount, b.records,
                       b.recordsByType);
}

static bool operator==(const EDeckSurvey::PassedLine &a, const EDeckSurvey::PassedLine &b)
{
    return std::tie(a.row, a.offset, a.size, a.block, a.kind) == std::tie(b.row, b.offset, b.size, b.block, b.kind);
}

static std::ostream &operator<<(std::ostream &out, const EDeckSurvey::PassedLine &p)
{
    return out << "passed{" << p.row << ", " << p.offset << ", " << p.size << "}";
}

static std::ostream &operator<<(std::ostream &out, const EDeckSurvey::ElementBlock &b)
{
    return out << "block{" << b.keywordRow << ", " << b.headerRow << ", " << b.headerOffset << ", " << b.headerHasCount
               << ", " << b.headerCount << ", " << b.records << "}";
}

static std::ostream &operator<<(std::ostream &out, const EDeckSurvey::NodeBlock &b)
{
    return out << "nodes{" << b.keywordRow << ", " << b.headerRow << ", " << b.headerHasCount << ", " << b.headerCount
               << "}";
}

static std::ostream &operator<<(std::ostream &out, const EDeckSurvey::KeywordLine &k)
{
    return out << "keyword{" << k.row << ", " << k.text.toStdString() << ", " << k.offset << "}";
}

namespace {

QByteArray fields(int count, int value)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += ' ' + QByteArray::number(value);
    return text;
}

// What the dialect states is what the importer does: the keyword lines, the
// stored type with its corners, a record of another type that goes on over the
// next line after exactly FieldsOfAContinuedLine fields. The survey counts the
// block's records the same way.
TEST(MarcDialectFacts, TheImporterReadsTheDialectAsStated)
{
    using namespace MarcDialect;
    const QByteArray stored = QByteArray::number(StoredType);
    QByteArray deck = QByteArray(NodesKeyword) + "\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n";
    deck += QByteArray(ElementsKeyword) + "\n3\n";
    deck += "1 " + stored + fields(StoredTypeNodes, 2) + " 99 99\n";
    // The continuation line would read as a stored record if it started one.
    deck += "2 7" + fields(FieldsOfAContinuedLine - 2, 1) + "\n5 " + stored + fields(StoredTypeNodes, 1) + "\n";
    deck += "3 " + stored + fields(StoredTypeNodes, 3) + "\n";
    // In another letter case the importer starts no block.
    deck += QByteArray(ElementsKeyword).toLower() + "\n1\n9 " + stored + fields(StoredTypeNodes, 4) + "\n";

    DeckFiles files;
    const QString name = files.write(deck);
    EProject project;
    EMarcImportor importor(nullptr);
    importor.project = &project;
    ASSERT_TRUE(importor.importData(name)) << qPrintable(importor.errorMessage());
    const std::vector<BrickRecord> bricks = storedBricks(project);
    ASSERT_EQ(bricks.size(), 2u);
    EXPECT_EQ(bricks[0], tet(1, 2, 2, 2, 2));
    EXPECT_EQ(bricks[1], tet(3, 3, 3, 3, 3));

    EDeckSurvey survey;
    ASSERT_TRUE(survey.read(name)) << qPrintable(survey.errorString());
    ASSERT_EQ(survey.elementBlocks().size(), 2u);
    const EDeckSurvey::ElementBlock &block = survey.elementBlocks()[0];
    EXPECT_EQ(block.records, 3);
    EXPECT_EQ(block.recordsByType, (std::map<int, qint64>{{7, 1}, {StoredType, 2}}));
    EXPECT_EQ(survey.elementBlocks()[1].records, 1);
    ASSERT_EQ(survey.keywordLines().size(), 3u);
    EXPECT_EQ(survey.keywordLines()[2].form, EDeckSurvey::Form::OtherCase);

    EXPECT_TRUE(isKeywordLine("COORDINATES", 11, Keyword::Nodes));
    EXPECT_FALSE(isKeywordLine("COORDINATES\0x", 13, Keyword::Nodes));
    EXPECT_FALSE(isKeywordLine("CONNECTIVITY", 12, Keyword::Nodes));
}

// The survey reads the lines itself, in large blocks: each keyword line it finds
// holds what the scanner delivers on that row, wherever the blocks cut the
// deck, whatever the line's end, trailing blanks or length.
TEST(MarcDialectSurvey, FindsTheLinesAsTheScannerDeliversThem)
{
    const QByteArray filler = "1 -0.45 -0.69 -0.57\n";
    QByteArray deck;
    std::vector<qint64> expectedRows;
    qint64 row = 0;
    auto add = [&](const QByteArray &line, bool keyword) {
        deck += filler + line;
        row += 2;
        if (keyword)
            expectedRows.push_back(row);
    };
    add("COORDINATES\n", true);
    add("coordinates\r\n", true);
    add("  Connectivity \t\n", true);
    add("CONNECTIVITY \t \r\n", true);
    add(QByteArray("COORDINATES\0junk\n", 17), true);
    add("\xEF\xBB\xBF"
        "CONNECTIVITY\n",
        true);
    add("connectivity\r  \n", true); // a carriage return that ends no line
    add("\r\n", false);
    // A long line is cut to the line buffer: no keyword unless it ends within the cut.
    add(QByteArray(600, ' ') + "coordinates\n", false);
    add(QByteArray(500, ' ') + "coordinates" + QByteArray(300, ' ') + "\r\n", true);
    // A last line without a line end, its carriage return kept.
    add("COORDINATES\r", true);

    DeckFiles files;
    const QString name = files.write(deck);
    std::map<qint64, QByteArray> scannerLines;
    ESkain scanner;
    ASSERT_TRUE(scanner.open(name.toLocal8Bit().constData(), true, 1));
    char line[MarcDialect::LineBufferSize];
    int size;
    qint64 scannerRow = 0;
    while ((size = scanner.readLine(line, MarcDialect::LineBufferSize)) >= 0)
        scannerLines[++scannerRow] = QByteArray(line, size);

    for (const int blockBytes : {1, 2, 3, 5, 7, 11, 16, 23, 64, 100, 511, 512, 513, 1 << 20}) {
        SCOPED_TRACE(blockBytes);
        EDeckSurvey survey(nullptr, blockBytes);
        ASSERT_TRUE(survey.read(name));
        EXPECT_EQ(survey.lineCount(), scannerRow);
        EXPECT_EQ(survey.byteCount(), deck.size());
        std::vector<qint64> rows;
        for (const EDeckSurvey::KeywordLine &keyword : survey.keywordLines()) {
            rows.push_back(keyword.row);
            EXPECT_EQ(keyword.text, scannerLines[keyword.row]) << "row " << keyword.row;
            const QByteArray raw = deck.mid(int(keyword.offset), int(keyword.size));
            EXPECT_TRUE(raw.endsWith(keyword.lineEnd) && raw.count('\n') == (keyword.lineEnd.isEmpty() ? 0 : 1))
                << "row " << keyword.row;
            EXPECT_TRUE(keyword.offset == 0 || deck[int(keyword.offset) - 1] == '\n') << "row " << keyword.row;
        }
        EXPECT_EQ(rows, expectedRows);
    }
}

// Decks of the lines that decide how records are counted, in random order: the
// survey's own reading of record lines and the scanner's must agree on all.
TEST(MarcDialectSurvey, CountsRecordsAsTheScannerDoes)
{
    const std::vector<QByteArray> vocabulary = {"connectivity\n",
                                                "CONNECTIVITY\r\n",
                                                "coordinates\n",
                                                " Coordinates \n",
                                                "0\n",
                                                "3\n",
                                                "0 0 1\n",
                                                "   -1\n",
                                                "x\n",
                                                "3 2\n",
                                                "1 134 1 2 3 4\n",
                                                "2 134 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n",
                                                "3 7 1 2 3 4 5 6 7 8\n",
                                                "4 21 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n",
                                                "4 21 1 2 3 4 5 6 7 8 9 10 11 12 13 14\r\n",
                                                "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
                                                "5 6\n",
                                                "7\n",
                                                "\n",
                                                "\t\n",
                                                "$ comment\n",
                                                "         1       134         1         2         3         4\n",
                                                "8,134,1,2,3,4\n",
                                                "9 134 1 2 3 -4\n",
                                                "10 7 1 2 3 4.5\n",
                                                "11 -7 1 2\n",
                                                "12 +134 1 2 3 4\n",
                                                "1234567890 134 1 2 3 4\n",
                                                "123456789 134 1 2 3 4\n",
                                                "2147483648 134 1 2 3 4\n",
                                                "21 21474836470 1\n",
                                                "13 134x 1 2 3 4\n",
                                                "14.0 134 1 2 3 4\n",
                                                "15 7 1\r2\n",
                                                "16 7 1 2\0 3\n",
                                                "1 0.5 0.25 0.125\n",
                                                "17 7" + QByteArray(600, ' ') + "1 2\n"};
    std::mt19937 random(20261222);
    DeckFiles files;
    int fastDecks = 0;
    int joinedSpans = 0;
    for (int deckIndex = 0; deckIndex < 400; ++deckIndex) {
        QByteArray deck;
        const int lineCount = 1 + int(random() % 40);
        for (int i = 0; i < lineCount; ++i)
            deck += vocabulary[random() % vocabulary.size()];
        if (random() % 4 == 0)
            deck.chop(1); // a last line without its line end
        const QString name = files.write(deck, QStringLiteral("deck%1.dat").arg(deckIndex));
        EDeckSurvey reference;
        reference.setRecordsThroughScanner(true);
        ASSERT_TRUE(reference.read(name));
        // One pass from the start, and the deck cut into spans surveyed apart and joined.
        for (const auto &[blockBytes, spans] : std::vector<std::pair<int, int>>{
                 {7, 1}, {64, 1}, {1 << 20, 1}, {64, 2}, {1 << 20, 3}, {7, 7}, {1 << 20, 40}}) {
            EDeckSurvey survey(nullptr, blockBytes);
            survey.setSpans(spans);
            ASSERT_TRUE(survey.read(name));
            SCOPED_TRACE(testing::Message()
                         << "deck " << deckIndex << ", blocks of " << blockBytes << ", " << spans << " spans:\n"
                         << deck.toStdString());
            EXPECT_EQ(survey.lineCount(), reference.lineCount());
            EXPECT_EQ(survey.keywordLines(), reference.keywordLines());
            EXPECT_EQ(survey.nodeBlocks(), reference.nodeBlocks());
            EXPECT_EQ(survey.elementBlocks(), reference.elementBlocks());
            EXPECT_EQ(survey.passedLines(), reference.passedLines());
            fastDecks += !survey.recordsCountedByScanner();
            joinedSpans += survey.spansSurveyed() - survey.spansSurveyedAgain() - 1;
        }
        // The walk of the tools reads the same element blocks: one rule on every path.
        struct Blocks : EDeckWalk::Handler {
            std::vector<std::pair<qint64, qint64>> elements; // header row, records
            bool blockEnd(const EDeckWalk::Block &block)
            {
                if (block.header.keyword == MarcDialect::Keyword::Elements && block.header.hasCount)
                    elements.emplace_back(block.header.row, block.records);
                return true;
            }
        } walked;
        EDeckWalk walk(EDeckWalk::Reading::Tools);
        ASSERT_TRUE(walk.run(name, walked));
        std::vector<std::pair<qint64, qint64>> surveyed;
        for (const EDeckSurvey::ElementBlock &block : reference.elementBlocks()) {
            if (block.headerHasCount)
                surveyed.emplace_back(block.headerRow, block.records);
        }
        EXPECT_EQ(surveyed, walked.elements) << "deck " << deckIndex << ":\n" << deck.toStdString();
        if (testing::Test::HasFailure())
            return;
    }
    // Most decks hold no line the survey leaves to the scanner, and most spans join as surveyed.
    EXPECT_GT(fastDecks, 100);
    EXPECT_GT(joinedSpans, 1000);
}

// A deck as a pre-processor writes it, of random blocks: lower-case keywords,
// counts of 0 or right or wrong, comment and blank lines among the records, records
// continued over a second line; large enough for the read-ahead workers.
QByteArray preProcessorDeck(std::mt19937 &random, int blocks)
{
    QByteArray deck = "title\n" + QByteArray(random() % 2 ? " coordinates \n" : "coordinates\n") + "3 3\n1 0 0 0\n";
    if (random() % 3 == 0)
        deck += random() % 2 ? "$ a comment among the nodes\n" : "\n";
    deck += "2 1 1 1\n3 1.5 -2.5 0.125\n";
    int id = 0;
    for (int b = 0; b < blocks; ++b) {
        deck += random() % 2 ? "connectivity\n" : " Connectivity\r\n";
        const int records = int(random() % 300);
        const int header = int(random() % 4);
        deck += header == 0   ? QByteArray("0\n")
                : header == 1 ? QByteArray("         0         0\n")
                : header == 2 ? QByteArray::number(records) + "\n"
                              : QByteArray::number(records + 2) + "\n";
        for (int r = 0; r < records; ++r) {
            const int kind = int(random() % 20);
            deck += QByteArray::number(++id)
                    + (kind == 0   ? " 21 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n 1 2 3 4 5 6\n"
                       : kind == 1 ? " 7 1 2 1 2 1 2 1 2\n"
                                   : " 134 1 2 3 1\n");
            const int between = int(random() % 60);
            if (between == 0)
                deck += "$ a comment among the records\n";
            else if (between == 1)
                deck += "\n";
            else if (between == 2)
                deck += " \t\r\n";
        }
        if (random() % 4 == 0)
            deck += "$ after the block\n";
    }
    if (random() % 3 == 0)
        deck += "coordinates\n3 1\n4 0 0 1\n";
    return deck;
}

QByteArray fileBytes(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The deck read through the rewrite's edits is the rewritten copy, byte for
// byte and line for line as the scanner delivers them (its read-ahead workers
// and its serial path), and every row the scanner reports through the edits is
// the deck's own row of that line.
TEST(MarcDialectRewrite, TheEditedDeckReadsAsTheRewrittenCopy)
{
    std::mt19937 random(1222);
    DeckFiles files;
    qint64 linesLeftOut = 0;
    for (int deckIndex = 0; deckIndex < 40; ++deckIndex) {
        const QByteArray deck = preProcessorDeck(random, 1 + int(random() % 4));
        const QString name = files.write(deck, QStringLiteral("deck%1.dat").arg(deckIndex));
        SCOPED_TRACE(testing::Message() << "deck " << deckIndex << ":\n" << deck.toStdString());
        const QString outputName = files.path(QStringLiteral("out%1.marc").arg(deckIndex));
        EOutputFile output(outputName);
        ASSERT_TRUE(output.open());
        EDeckRewriter rewriter(name, nullptr);
        ASSERT_TRUE(rewriter.rewrite(output)) << qPrintable(rewriter.errorString());
        linesLeftOut += rewriter.linesLeftOut();
        const QByteArray rewritten = fileBytes(outputName);

        EEditedDeck edited(name.toLocal8Bit(), rewriter.edits());
        ASSERT_TRUE(edited.isOpen());
        QByteArray read(int(rewriter.edits()->size()), '\0');
        QFile deckFile(name);
        ASSERT_TRUE(deckFile.open(QIODevice::ReadOnly));
        ASSERT_EQ(rewriter.edits()->read(deckFile.handle(), read.data(), read.size() + 10, 0), read.size());
        ASSERT_EQ(read.toStdString(), rewritten.toStdString());

        const QList<QByteArray> deckLines = deck.split('\n');
        for (const bool sequential : {false, true}) {
            ESkain plain;
            ESkain throughEdits;
            ASSERT_TRUE(plain.openWithBufferBytes(outputName.toLocal8Bit().constData(), sequential, 64));
            ASSERT_TRUE(throughEdits.openWithBufferBytes(edited.fileName().toLocal8Bit().constData(), sequential, 64));
            char a[MarcDialect::LineBufferSize];
            char b[MarcDialect::LineBufferSize];
            for (;;) {
                // A record's first field through the tape too, as the importer reads it.
                int x = 0;
                int y = 0;
                const bool gotX = plain.getLong(&x);
                ASSERT_EQ(throughEdits.getLong(&y), gotX);
                ASSERT_EQ(x, y);
                const int row = throughEdits.row();
                const int sizeA = plain.readLine(a, sizeof a);
                const int sizeB = throughEdits.readLine(b, sizeof b);
                ASSERT_EQ(sizeA, sizeB);
                if (sizeA < 0)
                    break;
                ASSERT_EQ(QByteArray(a, sizeA), QByteArray(b, sizeB));
                // The row's line in the deck ends with what was delivered of it, unless the rewrite changed it.
                ASSERT_LE(row, deckLines.size());
                const QByteArray deckLine = deckLines[row - 1].trimmed();
                const QByteArray delivered = QByteArray(b, sizeB).trimmed();
                const bool edit = deckLine.toUpper() == "COORDINATES" || deckLine.toUpper() == "CONNECTIVITY"
                                  || deckLine.startsWith('0') || deckLine.startsWith('4') || deckLine.isEmpty();
                if (!edit) {
                    EXPECT_TRUE(deckLine.endsWith(delivered))
                        << "row " << row << ": " << deckLine.toStdString() << " / " << delivered.toStdString();
                }
            }
        }
    }
    EXPECT_GT(linesLeftOut, 20);
}

// The real decks give the same survey in one pass and in spans.
TEST(MarcDialectSurvey, RealDecksInSpansAsInOnePass)
{
    const QDir folder(QStringLiteral(REAL_DECKS_DIR));
    const QStringList decks = folder.entryList({QStringLiteral("*.dat")}, QDir::Files);
    if (decks.isEmpty())
        GTEST_SKIP() << "no real decks in " << REAL_DECKS_DIR;
    for (const QString &deck : decks) {
        SCOPED_TRACE(deck.toStdString());
        EDeckSurvey reference;
        reference.setSpans(1);
        ASSERT_TRUE(reference.read(folder.filePath(deck)));
        for (const int spans : {2, 5, 16}) {
            EDeckSurvey survey(nullptr, 4096);
            survey.setSpans(spans);
            ASSERT_TRUE(survey.read(folder.filePath(deck)));
            EXPECT_EQ(survey.lineCount(), reference.lineCount());
            EXPECT_EQ(survey.keywordLines(), reference.keywordLines());
            EXPECT_EQ(survey.nodeBlocks(), reference.nodeBlocks());
            EXPECT_EQ(survey.elementBlocks(), reference.elementBlocks());
            EXPECT_EQ(survey.passedLines(), reference.passedLines());
            EXPECT_EQ(survey.recordsCountedByScanner(), reference.recordsCountedByScanner());
        }
    }
}

} // namespace
