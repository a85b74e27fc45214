/*
 * Checks what EImportRun keeps of one import: the kind of failure, the error's row and column, the
 * counts of announced records and the text shown to the user. The fixture loads the plugin and
 * creates the importor, in that order, and each test then calls importData or acceptsName and
 * reads the run's state. Loading failures and the search for a position in a message are tested
 * without the fixture, as they need no importor.
 */
#include <eimportaccount.h>
#include <eimportrun.h>

#include <edeckfile.h>
#include <eproject.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <ostream>

#include <sys/stat.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Each case runs as the tool has it (no catalogue) and with the test's German
// catalogue installed: the run must find the same position and counts in both.
class ImportRunTest : public ::testing::TestWithParam<bool>
{
protected:
    // The catalogue goes in first, so text translated while the plugin loads or the importor is
    // created is German too. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (german()) {
            ASSERT_TRUE(translator.load(QStringLiteral(TEST_CATALOGUE)));
            ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        }
        ASSERT_TRUE(run.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH))) << run.errorText().toStdString();
        ASSERT_TRUE(run.createImportor(&project, nullptr));
    }
    // Runs while the run and the project still exist. Without the catalogue nothing was installed
    // and the call just returns false.
    void TearDown() override { QCoreApplication::removeTranslator(&translator); }

    bool german() const { return GetParam(); }

    QString write(const QByteArray &text, const char *name = "deck.marc")
    {
        const QString fileName = dir.filePath(QString::fromLatin1(name));
        QFile file(fileName);
        // WriteOnly alone truncates in Qt, so a second deck of the same name replaces the first.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return fileName;
    }

    QTemporaryDir dir;
    QTranslator translator;
    // Holds the outcome of one import. Tests that import again create a run of their own.
    EImportRun run;
    EProject project;
};

TEST_P(ImportRunTest, CountsTheAnnouncedRecordsOfWholeBlocks)
{
    // The element blocks announce 3, 0 and 1 records, which makes 4. Types 127 and 7 are in that
    // sum although the plugin does not import them.
    EXPECT_TRUE(run.importData(write("COORDINATES\n3 2\n1 0 0 0\n2 1 0 0\n"
                                     "CONNECTIVITY\n3\n1 134 1 2 1 2\n2 127 1 2 1 2 1 2 1 2\n3 7 1 2 1 2 1 2 1 2\n"
                                     "CONNECTIVITY\n0\nCONNECTIVITY\n1\n4 134 1 2 1 2\n")));
    EXPECT_EQ(run.failure(), EImportRun::Failure::None);
    EXPECT_EQ(run.nodeRecordsReported(), 2);
    EXPECT_EQ(run.elementRecordsReported(), 4);
    // The account the hosts give after the import, from those counts.
    EImportAccount account;
    // Elements 1 and 4 are of type 134 and were imported, hence the 2: 4 announced less 2 leaves 2
    // passed over.
    ASSERT_TRUE(account.countPassedOver(dir.filePath(QStringLiteral("deck.marc")), run.elementRecordsReported(), 2));
    EXPECT_EQ(account.lines(),
              QStringList{QStringLiteral("Passed over 2 of 4 element records (type 7: 1, type 127: 1): "
                                         "the plugin imports type 134 only")});
}

TEST_P(ImportRunTest, FormatErrorGivesItsPositionAndTheImportorsMessage)
{
    EXPECT_FALSE(run.importData(write("COORDINATES\n3 1\n1 0 x 0\n")));
    EXPECT_EQ(run.failure(), EImportRun::Failure::Format);
    EXPECT_EQ(run.errorRow(), 3);
    // Columns count from 1: in "1 0 x 0" the x is the fifth character.
    EXPECT_EQ(run.errorColumn(), 5);
    // For a format error the importor's message is the whole text, with nothing added.
    EXPECT_EQ(run.errorText(), run.importorMessage());
    EXPECT_EQ(run.errorText(), german()
                                   ? QStringLiteral("Formatfehler: Y-Koordinate muss reell sein (Zeile 3, Spalte 5)")
                                   : QStringLiteral("Format Error: Node Y coordinate must be real(Row:3, Col:5)"));
}

TEST_P(ImportRunTest, DeckThatCannotBeOpenedGetsTheSystemsReason)
{
    const QString opened = german() ? QStringLiteral("Datendatei kann nicht geöffnet werden: ")
                                    : QStringLiteral("Can not open data file: ");
    const QString missing = dir.filePath(QStringLiteral("absent.marc"));
    EXPECT_FALSE(run.importData(missing));
    EXPECT_EQ(run.failure(), EImportRun::Failure::CannotOpen);
    EXPECT_EQ(run.openError(), ENOENT);
    // Only the opening words come from the catalogue. The reason in brackets is the system's and
    // stays English in both runs.
    EXPECT_EQ(run.errorText(), opened + missing + QStringLiteral(" (No such file or directory)"));
    // No line was read, so there is no position and the row stays 0.
    EXPECT_EQ(run.errorRow(), 0);

    const QString folder = dir.filePath(QStringLiteral("folder.marc"));
    ASSERT_TRUE(QDir().mkdir(folder));
    EImportRun folderRun;
    ASSERT_TRUE(folderRun.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH)));
    ASSERT_TRUE(folderRun.createImportor(&project, nullptr));
    EXPECT_FALSE(folderRun.importData(folder));
    EXPECT_EQ(folderRun.openError(), EISDIR);
    EXPECT_EQ(folderRun.errorText(), opened + folder + QStringLiteral(" (Is a directory)"));

    const QString fifo = dir.filePath(QStringLiteral("fifo.marc"));
    // Nothing writes to this FIFO. A plain blocking open for reading would wait for a writer and
    // the test would hang, so the import has to refuse the file without waiting.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EImportRun fifoRun;
    ASSERT_TRUE(fifoRun.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH)));
    ASSERT_TRUE(fifoRun.createImportor(&project, nullptr));
    EXPECT_FALSE(fifoRun.importData(fifo));
    // Not an errno value like the two above but EDeckFile's own code, with its own wording.
    EXPECT_EQ(fifoRun.openError(), EDeckFile::NotRegular);
    EXPECT_EQ(fifoRun.errorText(), opened + fifo + QStringLiteral(" (not a regular file)"));
}

TEST_P(ImportRunTest, OtherFailuresKeepTheImportorsText)
{
    EXPECT_FALSE(run.importData(write("")));
    EXPECT_EQ(run.failure(), EImportRun::Failure::Other);
    // The file opens, so this is not CannotOpen. The text is the same with and without the
    // catalogue.
    EXPECT_EQ(run.errorText(), dir.filePath(QStringLiteral("deck.marc")) + QStringLiteral(" holds no line to read"));

    EImportRun cancelled;
    ASSERT_TRUE(cancelled.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH)));
    ASSERT_TRUE(cancelled.createImportor(&project, nullptr));
    // Set before the import starts, so importData must not reset it: this deck is valid and would
    // otherwise be imported.
    cancelled.cancelFlag() = true;
    EXPECT_FALSE(cancelled.importData(write("COORDINATES\n3 1\n1 0 0 0\n")));
    EXPECT_EQ(cancelled.failure(), EImportRun::Failure::Cancelled);
    EXPECT_EQ(cancelled.errorText(),
              german() ? QStringLiteral("Vom Benutzer abgebrochen!") : QStringLiteral("Cancelled by user!"));
}

TEST_P(ImportRunTest, RefusedNameQuotesThePluginsFilter)
{
    // The suffix is matched without regard to case. No such file exists, so the name alone
    // decides.
    EXPECT_TRUE(run.acceptsName(QStringLiteral("a.MARC")));
    EXPECT_FALSE(run.acceptsName(QStringLiteral("deck.dat")));
    EXPECT_EQ(run.failure(), EImportRun::Failure::NameRefused);
    // The sentence itself stays English; only the filter's description is translated.
    EXPECT_EQ(run.errorText(), german() ? QStringLiteral("the plugin does not import deck.dat: it reads "
                                                         "MARC-Datendatei(*.marc)")
                                        : QStringLiteral("the plugin does not import deck.dat: it reads "
                                                         "MARC Data File(*.marc)"));
}

INSTANTIATE_TEST_SUITE_P(, ImportRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "GermanCatalogue" : "NoCatalogue";
                         });

TEST(ImportRunPlugin, LibraryThatCannotBeLoadedOrHasNoImportSideIsNamed)
{
    EImportRun absent;
    EXPECT_FALSE(absent.loadPlugin(QStringLiteral("/nonexistent/plugin.so")));
    EXPECT_EQ(absent.failure(), EImportRun::Failure::PluginNotLoaded);
    // Compares the beginning only, because the loader's reason that follows differs between
    // systems.
    EXPECT_TRUE(absent.errorText().startsWith(QStringLiteral("cannot load the plugin /nonexistent/plugin.so: ")))
        << absent.errorText().toStdString();

    // This library has no import side, yet it ends in the same kind of failure as an absent one.
    EImportRun noEntry;
    EXPECT_FALSE(noEntry.loadPlugin(QStringLiteral(NO_ENTRY_LIBRARY_PATH)));
    EXPECT_EQ(noEntry.failure(), EImportRun::Failure::PluginNotLoaded);
    EXPECT_TRUE(noEntry.errorText().startsWith(QStringLiteral("cannot load the plugin ")));
}

// The catalogue may put the row, the column and the failure in any order.
TEST(ImportRunPosition, ReadsTheTemplatesPlaceholdersWhereverTheyStand)
{
    struct Case {
        const char *formatTemplate;
        const char *message;
        bool found;
        qint64 row, column;
    };
    // The second case holds brackets, a full stop and an earlier "(Row:1)" within the failure
    // text, which must be taken literally while the position is read from the end. In "[%3/%2] %1"
    // the column comes first, so "[5/6] x" is row 6, column 5. Text after the template's end, or a
    // template without %2 and %3, gives no position.
    const Case cases[] = {
        {"Format Error: %1(Row:%2, Col:%3)", "Format Error: Node ID must be integer(Row:12, Col:1)", true, 12, 1},
        {"Format Error: %1(Row:%2, Col:%3)", "Format Error: a (b) [c]. (Row:1)(Row:7, Col:30)", true, 7, 30},
        {"Zeile %2, Spalte %3: %1", "Zeile 4, Spalte 9: Knoten-ID muss ganzzahlig sein", true, 4, 9},
        {"[%3/%2] %1", "[5/6] x", true, 6, 5},
        {"Format Error: %1(Row:%2, Col:%3)", "Can not open data file: a.marc", false, 0, 0},
        {"Format Error: %1(Row:%2, Col:%3)", "Format Error: x(Row:1, Col:2) and more", false, 0, 0},
        {"Format Error: %1", "Format Error: x(Row:1, Col:2)", false, 0, 0},
    };
    for (const Case &c : cases) {
        qint64 row = 0;
        qint64 column = 0;
        EXPECT_EQ(
            EImportRun::findPosition(QString::fromUtf8(c.formatTemplate), QString::fromUtf8(c.message), &row, &column),
            c.found)
            << c.message;
        // Both variables start at 0, so for a message without a position this shows that no
        // partial result was written.
        EXPECT_EQ(row, c.row) << c.message;
        EXPECT_EQ(column, c.column) << c.message;
    }
}

} // namespace
