#ifndef EDECKIMPORT_H
#define EDECKIMPORT_H

#include "eimportrun.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class EDeckName;
class EEditedDeck;
class EImportReporter;
class EOutputFile;
class EProject;

// One import session of a deck, the same in both hosts: the plugin and its
// importer; the checks, in this order: the file opens as a deck, holds text,
// and has a name the plugin imports (for a pre-processor's deck, any name);
// the pre-processor route; the import; then the account, the hint and the
// notes. What came of it is an outcome, which marc-import prints (and sets its
// exit status from) and Python raises or warns; neither host decides anything
// of the session itself.
class EDeckImport
{
public:
    enum class Kind {
        Imported,
        Plugin,    // the plugin cannot be loaded, or it is no data import plugin
        Name,      // the plugin does not import a file of this name (hints: the pre-processor route)
        Open,      // the file does not open as a deck: errorNumber holds errno, or EDeckFile::NotRegular
        Content,   // the file holds no deck: compressed, binary, or no line at all
        Place,     // the rewrite cannot be written where it goes: errorNumber holds errno when there is one
        Format,    // a format error at row:column
        Memory,    // the importer ran short of memory: errorNumber holds ENOMEM
        Cancelled, // the cancel flag stopped the session
        Other,     // every other failure: the importer made none, a read error, a rewrite that failed
    };

    struct Outcome {
        Kind kind = Kind::Imported;
        // What the hosts show after "error: " (a format error without its
        // position); names the deck by its EDeckName::fileName() (a shortage too:
        // "deck.marc: No enough memory!").
        QString text;
        qint64 row = 0;    // 1-based; 0: no position
        qint64 column = 0; // 0 with a row: the error is of the whole line (the file ended there)
        // The file that row and column count in: the deck, or the rewrite kept
        // with --rewrite (the deck read through its edits has the deck's rows).
        QString file;
        int errorNumber = 0;
        // After a format error, "DECK:ROW: note: ..." on the block whose records ran out.
        QStringList notes;
        // After an import: what it left out or found amiss, one line each.
        QStringList account;
        // "hint: ..." lines: why nothing was stored, the route for a refused name.
        QStringList hints;
        // An import that --strict fails (exit 3 in marc-import, an error in Python):
        // an account line, or a hint on what was not stored.
        bool incomplete = false;
    };

    // What a host is told as the session goes, on the session's thread.
    class Watcher
    {
    public:
        virtual ~Watcher();
        // One line of the rewrite's log, for the pre-processor route and --rewrite.
        virtual void rewriteLine(const QString &line);
        // A pass of the rewrite over `deckBytes` begins ("Surveying d.dat  ... ",
        // the copy of --rewrite): it counts its bytes into the thread's EScanWatch.
        virtual void rewritePassStarts(const QString &label, qint64 deckBytes);
        virtual void rewritePassEnds();
        // The importer begins to read a deck of `deckBytes`.
        virtual void importStarts(qint64 deckBytes);
        // The importer ended: `imported` when it read the whole deck.
        virtual void importEnds(bool imported);
    };

    struct Options {
        QString pluginPath;
        // The deck is as a pre-processor writes it, of any name: rewritten into the
        // importer's dialect, into rewriteFileName where that names a file (kept,
        // and it must be a name the plugin imports), else read through the
        // rewrite's edits (EEditedDeck: nothing is written).
        bool preProcessor = false;
        QString rewriteFileName;
        // How the host tells the route to a pre-processor's deck, after "to
        // import it, " ("run: marc-import --pre-processor d.dat").
        std::function<QString(const QString &deckName)> routeWords;
        // How the host tells the read of the whole mesh, which takes the types
        // of the element table that the plugin passes over, after "hint: "
        // ("the whole mesh, with the types passed over, is written by --mesh
        // OUT.vtu"); empty: no such hint.
        QString wholeMeshWords;
        // The account walks every record of the deck again, not only where records
        // were passed over: it then finds records of more nodes than their type
        // takes (a pass of its own; for --strict).
        bool everyRecord = false;
        EImportReporter *reporter = nullptr; // the importer's status texts and counts (null: none)
    };

    // Loads the plugin and makes its importer, which stores into `project`; a
    // failure of either is what run() then gives.
    EDeckImport(EProject *project, const Options &options);
    ~EDeckImport();
    EDeckImport(const EDeckImport &) = delete;
    EDeckImport &operator=(const EDeckImport &) = delete;

    // The session's cancel flag, from construction on and after run() (a host's
    // exports stop at it too): may be set from any thread or a signal handler.
    std::atomic<bool> &cancelFlag();

    // Runs the session on the calling thread, telling `watcher` (null: no one)
    // as it goes. Its passes over the deck end their reads at a cancel: through
    // the thread's EScanWatch, or one of the session's own where it has none.
    Outcome run(const EDeckName &deck, Watcher *watcher = nullptr);

    // Whether the plugin imports a file of this name.
    bool acceptsName(const QString &fileName);
    // The importer's text for a key of its translation context.
    QString importorText(const char *key) const;

    // The elements `project` holds, of every kind.
    static qint64 storedElements(const EProject &project);

private:
    Outcome runChecked(const QString &deck);
    // The deck in the importer's dialect, rewritten into m_copy or bound to its
    // edits in m_editedDeck; the file to import, or empty with *outcome.
    QString rewrite(const QString &deck, Outcome *outcome);
    // What the importer's failure to read `imported` comes to.
    Outcome importFailure(const QString &imported) const;
    Outcome cancelled() const;

    EImportRun m_run;
    EProject *m_project;
    Options m_options;
    Outcome m_setUp; // the plugin's and the importer's failure, if any
    std::atomic<bool> m_noImportorCancel{false};
    std::unique_ptr<EOutputFile> m_copy;
    std::unique_ptr<EEditedDeck> m_editedDeck;
    Watcher *m_watcher = nullptr; // during run()
};

#endif // EDECKIMPORT_H
