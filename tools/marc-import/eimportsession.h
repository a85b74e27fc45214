#ifndef EIMPORTSESSION_H
#define EIMPORTSESSION_H

#include <QString>

#include <atomic>

class EConsoleReporter;
class EConsoleReporter;
class EDeckRewriter;
class EImportRun;
class EOutputFile;
class EScanWatch;
class EProject;

// One run of the command-line host: loads the plugin, imports one deck into a
// new project while showing what the importer reports, and writes the exports
// asked for.
class EImportSession
{
public:
    enum ExitCode {
        Imported = 0,
        Failed = 1,      // the import or an export failed
        UsageError = 2,  // also a refused file name or a plugin that cannot be loaded
        Incomplete = 3,  // with --strict: records passed over, or a hint on what was not stored
        Cancelled = 130, // as a shell reports a process ended by SIGINT
    };

    struct Options {
        QString programName; // as hinted commands name the tool
        QString fileName;
        QString pluginPath;
        QString vtkFileName; // empty: no VTK file; "-": stdout
        QString vtuFileName; // empty: no VTU file
        bool vtuCompress = false;
        QString rewriteFileName; // empty: the deck is imported as it stands
        QString meshFileName;    // empty: no file of the deck's whole mesh
        // The deck is imported through the rewrite's edits (written into rewriteFileName when it names a file).
        bool preProcessor = false;
        bool dump = false;
        bool quiet = false;
        bool strict = false;
    };

    explicit EImportSession(const Options &options);

    ExitCode run();

private:
    // Imported when the file opens as a deck and holds text; else tells why
    // not, as for a deck that the importer cannot open, and gives Failed.
    static ExitCode checkDeckFile(const EImportRun &importRun, const QString &fileName);
    // Surveys the deck for its edits into the importer's dialect and, given a
    // copy (--rewrite), writes it there; Imported when it did.
    ExitCode rewriteDeck(EDeckRewriter &rewriter, EOutputFile *copy, const std::atomic<bool> &cancelFlag,
                         EConsoleReporter &reporter, EScanWatch &scanWatch) const;
    // The importer's message after its position as editors read it, and the note
    // on a block whose records ran out; `deck` is read, named as `shownDeck`.
    void printFormatError(const QString &deck, const QString &shownDeck, const EImportRun &importRun) const;
    void printSummary(qint64 deckSize, qint64 nodes, qint64 elements, double seconds, bool wholeFile) const;
    // The dump and, after a whole import, the VTK file asked for; a Ctrl-C stops them.
    ExitCode writeExports(const EProject &project, const std::atomic<bool> &cancelFlag, bool imported,
                          EConsoleReporter &reporter) const;

    // The deck's whole mesh, asked for by --mesh; `incomplete`: the plugin
    // refused the deck or left records out, so --strict exits 3.
    ExitCode writeMesh(const std::atomic<bool> &cancelFlag, bool incomplete, EConsoleReporter &reporter) const;

    Options m_options;
};

#endif // EIMPORTSESSION_H
