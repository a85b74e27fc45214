// The import session that both hosts run, against the real plugin: the order
// of its checks, its outcome for each way a session ends, the deck's name as
// bytes, and the importer's own (translated) texts in every message of its.
#include <namedcase.h>

#include <edeckimport.h>
#include <edeckname.h>
#include <eproject.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Kind = EDeckImport::Kind;

const QByteArray Gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
const QByteArray PreProcessorDeck = "coordinates\n3 1\n1 0 0 0\nconnectivity\n0\n1 134 1 1 1 1\n";

// Bytes written through the C library: a name of any bytes.
void writeBytes(const QByteArray &name, const QByteArray &bytes)
{
    FILE *out = std::fopen(name.constData(), "wb");
    ASSERT_NE(out, nullptr) << name.toStdString();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fclose(out);
}

EDeckImport::Options options(bool preProcessor = false)
{
    EDeckImport::Options options;
    options.pluginPath = QStringLiteral(MARC_PLUGIN_PATH);
    options.preProcessor = preProcessor;
    options.routeWords = [](const QString &deck) { return QStringLiteral("run: tool --pre-processor ") + deck; };
    return options;
}

// Which check a file fails first, whatever else is wrong with it: it opens as
// a deck, then holds text, then has a name the plugin imports.
struct CheckCase : cases::Named<CheckCase> {
    const char *file; // in the test's folder; "" for the folder itself
    QByteArray bytes; // written unless empty (then no file)
    Kind kind;
    const char *text; // DECK: the deck's name
    int errorNumber;
};

class DeckImportChecks : public testing::TestWithParam<CheckCase>
{};

TEST_P(DeckImportChecks, InOneOrder)
{
    const CheckCase &c = GetParam();
    QTemporaryDir dir;
    const QString deck = QString::fromLatin1(c.file).isEmpty() ? dir.path() : dir.filePath(QLatin1String(c.file));
    if (!c.bytes.isEmpty())
        writeBytes(QFile::encodeName(deck), c.bytes);
    EProject project;
    EDeckImport session(&project, options());
    const EDeckImport::Outcome outcome = session.run(EDeckName(QFile::encodeName(deck)));
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.text, QString::fromLatin1(c.text).replace(QLatin1String("DECK"), deck));
    EXPECT_EQ(outcome.errorNumber, c.errorNumber);
    EXPECT_FALSE(outcome.incomplete);
}

INSTANTIATE_TEST_SUITE_P(, DeckImportChecks,
                         testing::Values(CheckCase{"MissingOfARefusedName", "deck.dat", QByteArray(), Kind::Open,
                                                   "Can not open data file: DECK (No such file or directory)", ENOENT},
                                         CheckCase{"FolderOfARefusedName", "", QByteArray(), Kind::Open,
                                                   "Can not open data file: DECK (Is a directory)", EISDIR},
                                         CheckCase{"GzipOfARefusedName", "deck.dat", Gzip, Kind::Content,
                                                   "DECK is compressed with gzip: decompress it first", 0},
                                         CheckCase{"TextOfARefusedName", "deck.dat", PreProcessorDeck, Kind::Name,
                                                   "the plugin does not import DECK: it reads MARC Data File(*.marc)",
                                                   0},
                                         CheckCase{"GzipMarc", "deck.marc", Gzip, Kind::Content,
                                                   "DECK is compressed with gzip: decompress it first", 0}),
                         cases::ByName());

// An empty file is no deck, before anything is read or rewritten.
TEST(DeckImport, EmptyFileHoldsNoLineOnEveryRoute)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("empty.dat"));
    writeBytes(QFile::encodeName(deck), QByteArray());
    struct Lines : EDeckImport::Watcher {
        void rewriteLine(const QString &line) override { lines << line; }
        QStringList lines;
    } watcher;
    for (const bool preProcessor : {false, true}) {
        EProject project;
        EDeckImport session(&project, options(preProcessor));
        const EDeckImport::Outcome outcome = session.run(EDeckName(QFile::encodeName(deck)), &watcher);
        EXPECT_EQ(outcome.kind, Kind::Content);
        EXPECT_EQ(outcome.text, deck + QStringLiteral(" holds no line to read"));
    }
    EXPECT_EQ(watcher.lines, QStringList());
}

// A refused name of a text file hints at the route in the host's words; the
// route imports it, and the watcher is told of the rewrite and of the import.
TEST(DeckImport, RefusedNameHintsTheRouteThatImportsIt)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.dat"));
    writeBytes(QFile::encodeName(deck), PreProcessorDeck);
    {
        EProject project;
        EDeckImport session(&project, options());
        const EDeckImport::Outcome refused = session.run(EDeckName(QFile::encodeName(deck)));
        EXPECT_EQ(refused.kind, Kind::Name);
        EXPECT_EQ(refused.hints, QStringList{QStringLiteral("hint: to import it, run: tool --pre-processor ") + deck});
    }
    struct Told : EDeckImport::Watcher {
        void rewriteLine(const QString &line) override { lines << line; }
        void importStarts(qint64 deckBytes) override { lines << QStringLiteral("starts %1").arg(deckBytes); }
        void importEnds(bool imported) override { lines << QStringLiteral("ends %1").arg(imported); }
        QStringList lines;
    } watcher;
    EProject project;
    EDeckImport session(&project, options(true));
    const EDeckImport::Outcome outcome = session.run(EDeckName(QFile::encodeName(deck)), &watcher);
    EXPECT_EQ(outcome.kind, Kind::Imported);
    EXPECT_EQ(project.nodeStore.count(), 1);
    EXPECT_EQ(watcher.lines,
              (QStringList{
                  QStringLiteral("Rewrote %1 for the importer: 2 keyword lines and 1 element count changed").arg(deck),
                  QStringLiteral("starts %1").arg(PreProcessorDeck.size()), QStringLiteral("ends 1")}));
    EXPECT_EQ(outcome.account, QStringList());
    EXPECT_EQ(outcome.hints, QStringList());
    EXPECT_FALSE(outcome.incomplete);
}

// A format error: its position, the file it counts in, and the note on the
// block whose records ran out; read through the rewrite's edits, they name the deck.
TEST(DeckImport, FormatErrorCarriesItsPositionAndNote)
{
    QTemporaryDir dir;
    for (const bool preProcessor : {false, true}) {
        SCOPED_TRACE(preProcessor);
        const QString deck = dir.filePath(QLatin1String(preProcessor ? "deck.dat" : "deck.marc"));
        writeBytes(QFile::encodeName(deck), "title\nCOORDINATES\n3 3\n1 0 0 0\n2 1 0 0\nCONNECTIVITY\n");
        EProject project;
        EDeckImport session(&project, options(preProcessor));
        const EDeckImport::Outcome outcome = session.run(EDeckName(QFile::encodeName(deck)));
        EXPECT_EQ(outcome.kind, Kind::Format);
        EXPECT_EQ(outcome.text, QStringLiteral("Format Error: Node ID must be integer(Row:6, Col:1)"));
        EXPECT_EQ(outcome.row, 6);
        EXPECT_EQ(outcome.column, 1);
        EXPECT_EQ(outcome.file, deck);
        EXPECT_EQ(outcome.notes,
                  QStringList{deck + QStringLiteral(":3: note: the COORDINATES block announces 3 nodes; 2 follow")});
    }
}

TEST(DeckImport, AccountMakesTheImportIncomplete)
{
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("deck.marc"));
    writeBytes(QFile::encodeName(deck),
               "COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n2\n1 134 1 1 1 1\n2 7 1 1 1 1 1 1 1 1\n");
    EProject project;
    EDeckImport session(&project, options());
    const EDeckImport::Outcome outcome = session.run(EDeckName(QFile::encodeName(deck)));
    EXPECT_EQ(outcome.kind, Kind::Imported);
    EXPECT_EQ(outcome.account, QStringList{QStringLiteral("Passed over 1 of 2 element records (type 7: 1): the plugin "
                                                          "imports type 134 only")});
    EXPECT_EQ(outcome.hints, QStringList());
    EXPECT_TRUE(outcome.incomplete);

    // Nothing stored, and the hint says why: incomplete too.
    writeBytes(QFile::encodeName(deck), "coordinates\n3 1\n1 0 0 0\n");
    EProject nothing;
    EDeckImport again(&nothing, options());
    const EDeckImport::Outcome hinted = again.run(EDeckName(QFile::encodeName(deck)));
    EXPECT_EQ(hinted.kind, Kind::Imported);
    EXPECT_EQ(hinted.account, QStringList());
    EXPECT_EQ(hinted.hints.value(0), QStringLiteral("hint: nothing was stored:"));
    EXPECT_EQ(hinted.hints.value(hinted.hints.size() - 1),
              QStringLiteral("hint: to import the deck, run: tool --pre-processor ") + deck);
    EXPECT_TRUE(hinted.incomplete);
}

// A name in bytes that are no text in the file-name encoding (Latin-1 under
// UTF-8) imports as it stands; a host that shows text gets it with U+FFFD.
TEST(DeckImport, NameOfBytesThatAreNoText)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray name = folder
                            + "/d\xe9"
                              "ck.marc";
    writeBytes(name, "COORDINATES\n3 2\n7 1 2 3\n");
    const EDeckName deck(name);
    EXPECT_EQ(deck.bytes(), name);
    EXPECT_EQ(deck.openError(), 0);
    EXPECT_EQ(deck.displayName(), dir.path() + QStringLiteral("/d\uFFFDck.marc"));
    EProject project;
    EDeckImport session(&project, options());
    const EDeckImport::Outcome outcome = session.run(deck);
    // The file ends inside the block: said at its last row, of the whole line.
    EXPECT_EQ(outcome.kind, Kind::Format);
    EXPECT_EQ(outcome.text, QStringLiteral("the file ends inside the COORDINATES block of line 1"));
    EXPECT_EQ(outcome.row, 3);
    EXPECT_EQ(outcome.column, 0);
    EXPECT_EQ(project.nodeStore.count(), 1);
    EXPECT_EQ(deck.shown(outcome.file), deck.displayName());

    const EDeckName missing(folder + "/n\xe9ne.marc");
    EXPECT_EQ(missing.openError(), ENOENT);
    EProject none;
    EDeckImport missingSession(&none, options());
    const EDeckImport::Outcome notThere = missingSession.run(missing);
    EXPECT_EQ(notThere.kind, Kind::Open);
    EXPECT_EQ(missing.shown(notThere.text),
              QStringLiteral("Can not open data file: %1 (No such file or directory)").arg(missing.displayName()));

    // A name the encoding carries is taken as it is.
    const EDeckName plain(folder + "/plain.marc");
    EXPECT_EQ(plain.fileName(), dir.filePath(QStringLiteral("plain.marc")));
    EXPECT_EQ(plain.displayName(), plain.fileName());
}

// With a catalogue of the plugin's texts installed, the session's own
// messages of the importer's kind are in its words too: a deck that does not
// open, on the import's route and on the pre-processor's.
TEST(DeckImport, CannotOpenIsTheImportersTranslatedText)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(TEST_CATALOGUE)));
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("absent.dat"));
    for (const bool preProcessor : {false, true}) {
        EProject project;
        EDeckImport session(&project, options(preProcessor));
        const EDeckImport::Outcome outcome = session.run(EDeckName(QFile::encodeName(deck)));
        EXPECT_EQ(outcome.kind, Kind::Open);
        EXPECT_EQ(outcome.text,
                  QStringLiteral("Datendatei kann nicht geöffnet werden: %1 (No such file or directory)").arg(deck));
    }
    QCoreApplication::removeTranslator(&translator);
}

TEST(DeckImport, PluginThatCannotBeLoaded)
{
    EDeckImport::Options absent = options();
    absent.pluginPath = QStringLiteral("/nonexistent/plugin.so");
    EProject project;
    EDeckImport session(&project, absent);
    // The cancel flag is there all the same, for the host's signal handler.
    session.cancelFlag().store(false);
    const EDeckImport::Outcome outcome = session.run(EDeckName("deck.marc"));
    EXPECT_EQ(outcome.kind, Kind::Plugin);
    EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("cannot load the plugin /nonexistent/plugin.so: ")))
        << outcome.text.toStdString();
}

// Memory that runs out after the import, in the host's account of what was
// stored (sparse node IDs are sorted), is the importer's shortage, not an
// exception out of the session (which ends marc-import).
TEST(DeckImport, ShortageAfterTheImportIsAShortage)
{
    // ASan and TSan reserve terabytes of shadow memory, which no such limit allows.
    if (dlsym(RTLD_DEFAULT, "__asan_init") || dlsym(RTLD_DEFAULT, "__tsan_init"))
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
    QTemporaryDir dir;
    const QString deck = dir.filePath(QStringLiteral("sparse.marc"));
    QByteArray bytes = "COORDINATES\n3 1000000\n";
    for (int id = 1; id <= 1000000; ++id)
        bytes += QByteArray::number(id * 97) + " 1 2 3\n";
    writeBytes(QFile::encodeName(deck), bytes + "CONNECTIVITY\n1\n1 134 97 194 291 388\n");
    // Once the records are stored, no more memory than the process holds.
    struct Limiting : EDeckImport::Watcher {
        void importEnds(bool) override
        {
            FILE *statm = std::fopen("/proc/self/statm", "r");
            unsigned long pages = 0;
            if (!statm || std::fscanf(statm, "%lu", &pages) != 1)
                _exit(3);
            std::fclose(statm);
            const rlim_t held = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
            const struct rlimit limit = {held, RLIM_INFINITY};
            setrlimit(RLIMIT_AS, &limit);
            // And no free memory left in malloc's heaps, but a little for the texts.
            void *spare = nullptr;
            for (const size_t bytes : {size_t(1) << 20, size_t(1) << 16})
                while (void *taken = std::malloc(bytes))
                    spare = taken;
            std::free(spare);
        }
    };
    const pid_t child = fork();
    if (child == 0) {
        // 0: the shortage as an outcome; 1: another outcome; 2: an exception out of run.
        try {
            EProject project;
            EDeckImport session(&project, options());
            Limiting limiting;
            const EDeckImport::Outcome outcome = session.run(EDeckName(QFile::encodeName(deck)), &limiting);
            _exit(outcome.kind == Kind::Memory && outcome.text == QStringLiteral("%1: No enough memory!").arg(deck)
                          && outcome.errorNumber == ENOMEM
                      ? 0
                      : 1);
        } catch (const std::bad_alloc &) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
