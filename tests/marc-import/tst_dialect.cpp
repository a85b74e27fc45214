// Decks in a pre-processor's dialect: the hint on what the importer does not
// read, the command it names, the rewrite, and the real decks through it.
#include "marcimporttest.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <charconv>
#include <vector>

namespace {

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
    EXPECT_EQ(run.exitCode, 0);
    const QString hint = filled(c.hint, {{"TOOL", Tool}, {"DECK", deck}, {"DIR", dir.path()}});
    EXPECT_EQ(QString::fromLatin1(run.err).toStdString(), hint.toStdString());
}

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
        // Records passed over whose type the element table lacks too: no hint on --mesh.
        HintCase{
            "PassedOverTypeOutsideTheTable", "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n2\n1 134 1 1 1 1\n2 999 1\n",
            QStringLiteral("Passed over 1 of 2 element records (type 999: 1): the plugin imports type 134 only\n")},
        // Nothing stored, and no keyword line in any case.
        HintCase{"NoBlockAtAll", "title\nend\n",
                 QStringLiteral("hint: nothing was stored: the deck has no COORDINATES or CONNECTIVITY line, in any "
                                "letter case.\n")}),
    cases::ByName());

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

    const Result run = runTool({QStringLiteral("--dump"), QStringLiteral("--rewrite"), output, deck});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(readFile(output).toStdString(), c.output.toStdString());
    const QString report = filled(c.report, {{"DECK", deck}, {"OUT", output}});
    const QString err = QString::fromLatin1(run.err);
    EXPECT_TRUE(err.startsWith(QStringLiteral("Rewriting %1 into %2  ... \n").arg(deck, output) + report))
        << err.toStdString();
    EXPECT_EQ(run.out.toStdString(), c.records.toStdString());

    // Once in the dialect, a deck is rewritten as it stands.
    const QString again = dir.filePath(QStringLiteral("again.marc"));
    const Result second = runTool({QStringLiteral("--quiet"), QStringLiteral("--rewrite"), again, output});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(readFile(again).toStdString(), c.output.toStdString());
}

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
        // Comment and blank lines among the records the importer reads are left out (rows stay the
        // deck's); after a block's last record they stay. A count above 0 is the importer's.
        RewriteCase{"CommentLinesInsideBlocksLeftOut",
                    "coordinates\n3 2\n1 0 0 0\n$ inside\n2 1 1 1\nconnectivity\n0\n1 134 1 2 1 2\n\n$ inside\n"
                    "2 134 1 2 1 2\n$ after\nCONNECTIVITY\n2\n3 134 2 1 2 1\n4 134 2 1 2 1\n5 134 2 1 2 1\n",
                    "COORDINATES\n3 2\n1 0 0 0\n2 1 1 1\nCONNECTIVITY\n2\n1 134 1 2 1 2\n"
                    "2 134 1 2 1 2\n$ after\nCONNECTIVITY\n2\n3 134 2 1 2 1\n4 134 2 1 2 1\n5 134 2 1 2 1\n",
                    QStringLiteral("line 1: \"coordinates\" -> \"COORDINATES\"\n"
                                   "line 4: a comment line among the records of a COORDINATES block: left out\n"
                                   "line 6: \"connectivity\" -> \"CONNECTIVITY\"\n"
                                   "line 7: element count 0 -> 2\n"
                                   "line 9: a blank line among the records of a CONNECTIVITY block: left out\n"
                                   "line 10: a comment line among the records of a CONNECTIVITY block: left out\n"
                                   "line 14: the CONNECTIVITY block announces 2 elements; 3 follow: left as it is\n"
                                   "2 CONNECTIVITY blocks, the first at line 6: 5 records (type 134: 5)\n"
                                   "Wrote OUT: 2 keyword lines and 1 element count changed, 3 comment or blank "
                                   "lines inside blocks left out\n"),
                    "N 1 1 0 0 0\nN 2 1 1 1 1\n"
                    "E 1 1 80600 1 2 1 1 2 2 2 2\nE 2 1 80600 1 2 1 1 2 2 2 2\n"
                    "E 3 1 80600 2 1 2 2 1 1 1 1\nE 4 1 80600 2 1 2 2 1 1 1 1\n"},
        // Already in the dialect, trailing blanks after a keyword and the header's other fields included.
        RewriteCase{"ImportersDialectIsCopied", "COORDINATES  \n3 1 9\n1 0 0 0\nCONNECTIVITY\n1 7\n5 134 1 1 1 1\n",
                    "COORDINATES  \n3 1 9\n1 0 0 0\nCONNECTIVITY\n1 7\n5 134 1 1 1 1\n",
                    QStringLiteral("line 4: CONNECTIVITY block: 1 record (type 134: 1)\n"
                                   "Wrote OUT: no line changed, the deck is in the importer's dialect\n"),
                    "N 1 1 0 0 0\nE 5 1 80600 1 1 1 1 1 1 1 1\n"},
        // The file's own "\r\n" after a keyword; blanks and tabs around it go. A free-format count
        // widens the line; a fixed-column one keeps its last column, shrinking or growing.
        RewriteCase{"LineEndsAndFieldWidths",
                    "  coordinates \t\r\n3 1\r\n1 0 0 0\r\n"
                    "Connectivity\r\n0 1\r\n"
                    "1 134 1 1 1 1\r\n2 134 1 1 1 1\r\n3 134 1 1 1 1\r\n4 134 1 1 1 1\r\n5 134 1 1 1 1\r\n"
                    "6 134 1 1 1 1\r\n7 134 1 1 1 1\r\n8 134 1 1 1 1\r\n9 134 1 1 1 1\r\n10 134 1 1 1 1\r\n"
                    "$ the block ends at the first line that is no record\r\n"
                    "CONNECTIVITY\r\n      -100\r\n11 134 1 1 1 1\r\n"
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
                                   "line 18: element count -100 -> 1\n"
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
    for (const QByteArray &line : dump.split('\n')) {
        if (line.isEmpty())
            continue;
        std::vector<double> values{double(line.at(0))};
        for (const QByteArray &field : line.mid(2).split(' ')) {
            double value = 0;
            const auto result = std::from_chars(field.constData(), field.constData() + field.size(), value);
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
    EXPECT_EQ(run.out.count("N "), GetParam().nodes);
    EXPECT_EQ(run.out.count("E "), GetParam().elements);

    QProcess reading;
    reading.start(QStringLiteral(PYTHON_EXECUTABLE), {QStringLiteral(READ_DECK_SCRIPT), deck});
    ASSERT_TRUE(reading.waitForFinished(120000)) << "python3 did not run";
    ASSERT_EQ(reading.exitCode(), 0) << reading.readAllStandardError().toStdString();
    const auto expected = dumpValues(reading.readAllStandardOutput());
    EXPECT_EQ(int(expected.size()), GetParam().nodes + GetParam().elements);
    EXPECT_EQ(dumpValues(run.out), expected);
}

INSTANTIATE_TEST_SUITE_P(, MarcImportRealDeck,
                         testing::Values(RealDeck{"damask_elemtype134_tension", 34, 64},
                                         RealDeck{"damask_ddm_2r-wert_new_R-Wert", 75, 0},
                                         RealDeck{"damask_elemtype127_tension", 159, 0},
                                         RealDeck{"damask_elemtype21_tension", 425, 0},
                                         RealDeck{"nour_tip_loaad_my_linear_job1", 18, 0}),
                         cases::ByName());

// The rewrite hint of a refused name, pasted into a shell as it stands, imports
// the deck, whatever the name holds.
TEST(MarcImportHintCommand, PastedIntoAShellImportsTheDeck)
{
    const QByteArray preProcessorDeck = readFile(Examples + QStringLiteral("/pre-processor.dat"));
    for (const char *name : {"my deck (v2).dat", "it's.dat", "-x.dat",
                             "d\xc3\xa9"
                             "ck $HOME `x`.dat"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString deckName = QString::fromUtf8(name);
        writeFile(dir.filePath(deckName), preProcessorDeck);
        QProcess refused;
        refused.setWorkingDirectory(dir.path());
        refused.start(Tool, {QStringLiteral("--"), deckName});
        ASSERT_TRUE(refused.waitForFinished(60000));
        EXPECT_EQ(refused.exitCode(), 2);
        const QByteArray hint = lastLine(refused.readAllStandardError());
        const QByteArray prefix = "hint: to import it, run: ";
        ASSERT_TRUE(hint.startsWith(prefix)) << hint.toStdString();

        QProcess pasted;
        pasted.setWorkingDirectory(dir.path());
        pasted.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QString::fromLocal8Bit(hint.mid(prefix.size()))});
        ASSERT_TRUE(pasted.waitForFinished(60000));
        const QByteArray err = pasted.readAllStandardError();
        EXPECT_EQ(pasted.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(err.contains("Project now holds 9 nodes and 3 elements")) << err.toStdString();
        EXPECT_EQ(readFile(dir.filePath(deckName)), preProcessorDeck);
    }
}

} // namespace
