#ifndef EIMPORTRUN_H
#define EIMPORTRUN_H

#include <eimportreporter.h>
#include <epluginmanager.h>

#include <QString>

#include <atomic>
#include <memory>

class EIDataImportPlugin;
class EIDataImportor;
class EProject;

// One import of a deck through the plugin, as both hosts (marc-import and the
// Python module) run it: loads the plugin, asks it whether it imports the deck's
// name, makes the importer, runs importData with the host's reporter and cancel
// flag, and after a failure tells what went wrong in the texts both hosts show.
// The position of a format error and the counts the importer reports are read
// with the importer's own translated templates, so that a host that installs a
// catalogue of the plugin's texts loses neither.
class EImportRun
{
public:
    enum class Failure {
        None,
        PluginNotLoaded, // the library cannot be loaded, or it is no data import plugin
        NameRefused,     // the plugin does not import a file of this name
        NoImportor,      // the plugin made no importer
        CannotOpen,      // the deck cannot be opened as a deck (openError() says why)
        Format,          // a format error at errorRow():errorColumn()
        Cancelled,       // the cancel flag stopped the import
        Other,           // every other failure of the importer (a read error, no memory, ...)
    };

    EImportRun();
    ~EImportRun();
    EImportRun(const EImportRun &) = delete;
    EImportRun &operator=(const EImportRun &) = delete;

    // Loads the plugin's import side from that file; false with the failure's text.
    bool loadPlugin(const QString &pluginPath);
    // Whether the plugin imports a deck of this name; false with the failure's
    // text, which quotes the plugin's file filter.
    bool acceptsName(const QString &deckName);
    // Makes the importer for the project, its status texts and counts going to
    // the reporter (null: none). False with the failure's text.
    bool createImportor(EProject *project, EImportReporter *reporter);

    // The importer's cancel flag: may be set from any thread or a signal handler.
    std::atomic<bool> &cancelFlag();
    const std::atomic<bool> &cancelFlag() const;
    // Runs the import; false after a failure or a cancel. The scans of the
    // deck end their reads at a cancel, inside a line of any length too: through
    // the calling thread's EScanWatch, or one of the run's own where it has none.
    bool importData(const QString &deckName);

    Failure failure() const { return m_failure; }
    // What the hosts show after "error: " (without the position): the importer's
    // message, with the system's reason for a deck that cannot be opened, or the
    // host's own text for a failure before the import.
    QString errorText() const { return m_errorText; }
    // The importer's message as it stands.
    QString importorMessage() const { return m_importorMessage; }
    // Where a format error stands, 1-based; 0 when the message names no position.
    qint64 errorRow() const { return m_errorRow; }
    qint64 errorColumn() const { return m_errorColumn; }
    // errno, or EDeckFile::NotRegular, for a deck that cannot be opened; else 0.
    int openError() const { return m_openError; }

    // The records that the blocks' headers announced, of every type, as the
    // importer reported them after each whole block.
    qint64 nodeRecordsReported() const;
    qint64 elementRecordsReported() const;

    // The importer's text for a key of its translation context, as the
    // installed catalogue gives it (the key itself without one).
    QString importorText(const char *key) const;

    // The position in a message made from the importer's template of format
    // errors; false when the message is not one.
    static bool findPosition(const QString &formatTemplate, const QString &message, qint64 *row, qint64 *column);
    // The size of the file in bytes; 0 where it has none (it does not exist).
    static qint64 fileSize(const QString &fileName);

private:
    class Tally;

    void fail(Failure failure, const QString &text);

    // Declared first: the manager must outlive the importers made through it.
    EPluginManager m_pluginManager;
    EIDataImportPlugin *m_plugin = nullptr;
    std::unique_ptr<Tally> m_tally;
    std::unique_ptr<EIDataImportor> m_importor;
    Failure m_failure = Failure::None;
    QString m_errorText;
    QString m_importorMessage;
    qint64 m_errorRow = 0;
    qint64 m_errorColumn = 0;
    int m_openError = 0;
};

#endif // EIMPORTRUN_H
