#ifndef EIMPORTSESSION_H
#define EIMPORTSESSION_H

#include <QString>

#include <atomic>

class EIDataImportPlugin;
class EPluginManager;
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
        Cancelled = 130, // as a shell reports a process ended by SIGINT
    };

    struct Options {
        QString fileName;
        QString pluginPath;
        QString vtkFileName; // empty: no VTK file
        QString vtuFileName; // empty: no VTU file
        bool vtuCompress = false;
        bool dump = false;
        bool quiet = false;
    };

    explicit EImportSession(const Options &options);

    ExitCode run();

private:
    // The plugin's import side, or null after telling why there is none.
    EIDataImportPlugin *loadPlugin(EPluginManager &pluginManager) const;
    void printSummary(qint64 nodes, qint64 elements, double seconds, bool wholeFile) const;
    // The dump and the VTK file asked for; a Ctrl-C stops them.
    ExitCode writeExports(const EProject &project, const std::atomic<bool> &cancelFlag) const;

    Options options;
};

#endif // EIMPORTSESSION_H
