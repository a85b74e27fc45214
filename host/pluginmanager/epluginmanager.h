#ifndef EPLUGINMANAGER_H
#define EPLUGINMANAGER_H

#include "eimportlog.h"
#include "pluginmanager_global.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class EIPlugin;
class QLibrary;

// Loads plugin libraries and owns the plugins made from them. Importers that the
// plugins create report to reporter(), by default the manager's own importLog().
// The manager must outlive the importers made through it.
class PLUGINMANAGER_EXPORT EPluginManager
{
public:
    EPluginManager();
    ~EPluginManager();
    EPluginManager(const EPluginManager &) = delete;
    EPluginManager &operator=(const EPluginManager &) = delete;

    // Loads the library at path (that file: no search by name), resolves its
    // `initPlugin` and keeps the plugin it returns. A library built against
    // another Qt major version than the host's is refused before it is loaded,
    // and a path that is no regular file before it is opened (a FIFO's open
    // would wait for a writer). Null on failure, with the reason in errorString().
    EIPlugin *loadPlugin(const QString &path);
    QString errorString() const { return m_errorString; }

    QList<EIPlugin *> plugins() const;
    // Deletes a plugin that this manager loaded; false if it is not one of them.
    bool deletePlugin(EIPlugin *plugin);

    EImportReporter *reporter() const { return m_reporter; }
    // Applies to importers created from now on; null drops their reports.
    void setReporter(EImportReporter *reporter) { m_reporter = reporter; }
    EImportLog &importLog() { return m_importLog; }

private:
    struct Loaded;
    std::vector<std::unique_ptr<Loaded>> m_loaded;
    QString m_errorString;
    EImportLog m_importLog;
    EImportReporter *m_reporter;
};

#endif // EPLUGINMANAGER_H
