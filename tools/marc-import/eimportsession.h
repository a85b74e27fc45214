#ifndef EIMPORTSESSION_H
#define EIMPORTSESSION_H

#include <esetchoice.h>

#include <QString>

#include <atomic>

class EConsoleReporter;
class EOutputFile;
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
        ESetChoice sets;         // the sets that file carries
        // The deck is as a pre-processor writes it: read through the rewrite's edits, or rewritten into
        // rewriteFileName where that names a file, and imported.
        bool preProcessor = false;
        bool dump = false;
        bool quiet = false;
        bool strict = false;
    };

    explicit EImportSession(const Options &options);

    ExitCode run();

private:
    // The dump and, after a whole import, the VTK file asked for; a Ctrl-C stops them.
    ExitCode writeExports(const EProject &project, const std::atomic<bool> &cancelFlag, bool imported,
                          EConsoleReporter &reporter) const;

    // The deck's whole mesh, asked for by --mesh; `incomplete`: the plugin
    // refused the deck or left records out, so --strict exits 3.
    ExitCode writeMesh(const std::atomic<bool> &cancelFlag, bool incomplete, EConsoleReporter &reporter) const;

    Options m_options;
};

#endif // EIMPORTSESSION_H
