// One answer on every path of the tools: the whole mesh's reader, the import's
// account (and its note after a failure) and the hint read a deck through the
// same walk and say what they find in the same words.
#include <edeckimport.h>
#include <edialecthint.h>
#include <eimportaccount.h>
#include <eimportrun.h>
#include <emeshreader.h>

#include <eproject.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <ostream>
#include <string>

namespace {

struct PathCase {
    const char *name;
    const char *deck;    // in the importer's dialect, so that the plugin reads it too
    const char *finding; // what both accounts say, word for word (DECK: the deck's name)
    bool importFails;    // the plugin fails at the deck: the finding is its note's
};

void PrintTo(const PathCase &c, std::ostream *out)
{
    *out << c.name;
}

const PathCase PathCases[] = {
    {"RepeatedNodeIds", "COORDINATES\n3 3\n1 0 0 0\n2 1 0 0\n1 0 1 0\nCONNECTIVITY\n1\n1 134 1 2 1 2\n",
     "1 node ID occurs more than once: 1", false},
    {"RepeatedElementIds",
     "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n3\n5 134 1 2 3 4\n6 134 1 2 3 4\n"
     "5 134 4 3 2 1\n",
     "1 element ID occurs more than once: 5", false},
    {"RecordOfMoreNodesThanItsType",
     "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n2\n1 134 1 2 3 4 5\n2 134 1 2 3 4\n",
     "1 element record holds more nodes than its type takes: element 1; the fields past them were passed over", false},
    // The importer takes the count; what follows it is left out, and said alike.
    {"MoreRecordsThanTheCount",
     "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n1\n1 134 1 2 3 4\n$\n"
     "2 21 1 2 3 4 1 2 3 4 1 2 3 4 1 2\n1 2 3 4 1 2\n3 134 1 2 3 4\n",
     "line 8: the CONNECTIVITY block announces 1 element; 3 follow: the 2 past the count were left out, as the "
     "importer leaves them",
     false},
    {"FewerRecordsThanTheCount", "COORDINATES\n3 3\n1 0 0 0\n2 1 0 0\nCONNECTIVITY\n1\n1 134 1 2 1 2\n",
     "the COORDINATES block announces 3 nodes; 2 follow", true},
    {"FileEndsInsideABlock", "CONNECTIVITY\n1\n1 134 1 2 1 2\nCOORDINATES\n3 3\n1 0 0 0\n2 1 0 0\n",
     "the COORDINATES block announces 3 nodes; 2 follow, then the file ends", true},
};

class EveryPath : public testing::TestWithParam<PathCase>
{
protected:
    QString write(const QByteArray &text, const char *name = "deck.marc")
    {
        const QString fileName = dir.filePath(QLatin1String(name));
        QFile file(fileName);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return fileName;
    }

    QTemporaryDir dir;
};

TEST_P(EveryPath, MeshReaderAndImportAccountSayTheSame)
{
    const PathCase &c = GetParam();
    const QString deck = write(c.deck);
    const QString finding = QString::fromUtf8(c.finding);

    EMeshReader reader;
    EMesh mesh;
    ASSERT_TRUE(reader.read(deck, &mesh)) << reader.errorString().toStdString();
    const QStringList meshLines = reader.account(mesh);

    EImportRun run;
    EProject project;
    ASSERT_TRUE(run.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH)));
    ASSERT_TRUE(run.createImportor(&project, nullptr));
    const bool imported = run.importData(deck);
    ASSERT_EQ(imported, !c.importFails) << run.errorText().toStdString();
    if (c.importFails) {
        // The note names the block at its header, as the mesh reader's line does.
        const EImportAccount::BlockEnd end = EImportAccount().blockEnd(deck, run.errorRow(), run.errorColumn());
        ASSERT_TRUE(end.note.startsWith(deck + QLatin1Char(':'))) << end.note.toStdString();
        const QString row = end.note.section(QLatin1Char(':'), -3, -3);
        EXPECT_EQ(end.note, QStringLiteral("%1:%2: note: %3").arg(deck, row, finding));
        EXPECT_EQ(meshLines, QStringList{QStringLiteral("line %1: %2").arg(row, finding)});
        return;
    }
    EImportAccount account;
    account.checkProject(project);
    ASSERT_TRUE(
        account.countPassedOver(deck, run.elementRecordsReported(), EDeckImport::storedElements(project), true));
    EXPECT_EQ(account.lines(), QStringList{finding});
    EXPECT_EQ(meshLines, QStringList{finding});
}

INSTANTIATE_TEST_SUITE_P(Findings, EveryPath, testing::ValuesIn(PathCases),
                         [](const testing::TestParamInfo<PathCase> &param) { return std::string(param.param.name); });

// A `$` comment or a blank line inside a block ends nothing, for the mesh reader
// and the hint alike: both see the records after it.
TEST_F(EveryPath, CommentAndBlankLinesInsideABlockArePassedOverByMeshAndHint)
{
    const QString deck = write("connectivity\n0\n$ the elements\n1 134 1 2 3 4\n\n2 134 2 3 4 1\n"
                               "coordinates\n3 0\n$\n1 0 0 0\n2 1 0 0\n\n3 0 1 0\n4 0 0 1\n",
                               "deck.dat");
    EMeshReader reader;
    EMesh mesh;
    ASSERT_TRUE(reader.read(deck, &mesh));
    EXPECT_EQ(mesh.nodeCount(), 4);
    EXPECT_EQ(mesh.cellCount(), 2);
    EXPECT_EQ(reader.account(mesh), QStringList());
    // The hint counts the element lines after the comment: the rewrite mends the deck.
    const QStringList hint =
        EDialectHint(deck, QStringLiteral("run: marc-import --pre-processor deck.dat")).lines(true, true);
    EXPECT_TRUE(hint.contains(QStringLiteral("hint:   line 2: the element block header gives 0 as the element "
                                             "count, with element lines after it: the importer takes the count from "
                                             "there")))
        << hint.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(hint.last(), QStringLiteral("hint: to import the deck, run: marc-import --pre-processor deck.dat"));
}

// A deck of lone "\r" line ends is one line to every reader: the same hint from each.
TEST_F(EveryPath, LoneCarriageReturnsGetTheSameHintFromMeshAndImport)
{
    const QString deck = write("COORDINATES\r3 1\r1 0 0 0\rCONNECTIVITY\r1\r1 134 1 1 1 1\r");
    EMeshReader reader;
    EMesh mesh;
    ASSERT_TRUE(reader.read(deck, &mesh));
    EXPECT_EQ(reader.account(mesh), QStringList{EDialectHint::carriageReturnHint()});
    EXPECT_EQ(EDialectHint(deck, QString()).lines(true, true), QStringList{EDialectHint::carriageReturnHint()});
}

TEST_F(EveryPath, EmptyFileIsSaidAsTheImportSaysIt)
{
    const QString deck = write("");
    EMeshReader reader;
    EMesh mesh;
    EXPECT_FALSE(reader.read(deck, &mesh));
    EXPECT_EQ(reader.failure(), EMeshReader::Failure::Empty);
    EImportRun run;
    EProject project;
    ASSERT_TRUE(run.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH)));
    ASSERT_TRUE(run.createImportor(&project, nullptr));
    ASSERT_FALSE(run.importData(deck));
    EXPECT_EQ(reader.errorString(), run.errorText());
}

} // namespace
