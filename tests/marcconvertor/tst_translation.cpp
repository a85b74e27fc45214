/*
 * Runs imports through the loaded plugin with a German catalogue installed and compares the texts
 * a host would get. The fixture installs the catalogue, lets its base load the plugin, then
 * creates an importer tied to its own project. Tests write a deck, import it and compare either
 * the manager's log or the importer's error message with the German wording.
 */
#include "importfixture.h"
#include "loadedplugin.h"

#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>
#include <eskain.h>
#include <scannerseams.h>

#include <QCoreApplication>
#include <QTranslator>

#include <memory>

namespace {

// Every text of the plugin goes through Qt's translation in its class's context:
// with a catalogue installed, the host sees the translated texts and templates.
class TranslationTest : public LoadedPluginTest
{
protected:
    void SetUp() override
    {
        // The catalogue is installed before the plugin is loaded, so that texts looked up during
        // loading are translated as well.
        ASSERT_TRUE(translator.load(QStringLiteral(TEST_CATALOGUE)));
        ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        LoadedPluginTest::SetUp();
        // A failed ASSERT in the base's SetUp leaves that function only; without this check
        // importPlugin could be null below.
        if (HasFatalFailure())
            return;
        importor.reset(importPlugin->createImportor());
        importor->project = &project;
    }
    // The application outlives the fixture, so the catalogue is taken out again and later tests
    // see the untranslated texts.
    void TearDown() override { QCoreApplication::removeTranslator(&translator); }

    // For decks that must fail: the import is expected to return false, and its message is handed
    // back.
    QString importDeck(const QByteArray &deck)
    {
        manager.importLog().clear();
        EXPECT_FALSE(importor->importData(files.write(deck)));
        return importor->errorMessage();
    }

    QTranslator translator;
    std::unique_ptr<EIDataImportor> importor;
    EProject project;
    DeckFiles files;
};

TEST_F(TranslationTest, PluginTexts)
{
    EXPECT_EQ(plugin->description(), QStringLiteral("Marc-Datei-Konverter.\nImportiert Marc-Dateien."));
    EXPECT_EQ(importPlugin->importFileFilter(), QStringLiteral("MARC-Datendatei(*.marc)"));
}

TEST_F(TranslationTest, StatusTextsAndCountLabels)
{
    EXPECT_TRUE(importor->importData(files.write("COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n0\n")));
    EXPECT_EQ(manager.importLog().entries(),
              (QList<EImportLog::Entry>{status("Knotendaten werden importiert ..."), item("Knotendaten", 1),
                                        status("Elementdaten werden importiert ..."), item("Elementdaten", 0)}));
}

TEST_F(TranslationTest, PositionedFormatErrorsTranslateTemplateAndLabel)
{
    // Row and column fill the translated template. The x is at column 5; in the second deck the
    // record has 11 characters and the missing fourth node is reported just past them, at column
    // 12.
    EXPECT_EQ(importDeck("COORDINATES\n3 1\n1 0 x 0\n"),
              QStringLiteral("Formatfehler: Y-Koordinate muss reell sein (Zeile 3, Spalte 5)"));
    EXPECT_EQ(importDeck("CONNECTIVITY\n1\n1 134 1 2 3\n"),
              QStringLiteral("Formatfehler: Elementknoten muss ganzzahlig sein (Zeile 3, Spalte 12)"));
}

TEST_F(TranslationTest, OtherMessages)
{
    EXPECT_FALSE(importor->importData(QStringLiteral("/nonexistent/a.marc")));
    EXPECT_EQ(importor->errorMessage(), QStringLiteral("Datendatei kann nicht geöffnet werden: /nonexistent/a.marc"));
    project.nodeStore.setCapacity(0);
    EXPECT_EQ(importDeck("COORDINATES\n3 1\n1 0 0 0\n"), QStringLiteral("Nicht genug Speicher!"));
    const QString name = files.write("COORDINATES\n3 1\n1 0 0 0\n");
    {
        // The failing reads last for this scope only, so the later import is not affected.
        const seams::FailingReads failing(5);
        EXPECT_FALSE(importor->importData(name));
    }
    EXPECT_EQ(importor->errorMessage(), QStringLiteral("Datendatei kann nicht gelesen werden: %1").arg(name));
    // Set last, since the flag would still be on for any import that followed.
    importor->cancelled = true;
    EXPECT_EQ(importDeck("COORDINATES\n"), QStringLiteral("Vom Benutzer abgebrochen!"));
}

} // namespace
