#ifndef EDECKIMPORT_H
#define EDECKIMPORT_H

#include <epluginmanager.h>
#include <eproject.h>

#include <QString>

#include <memory>

class EIDataImportor;

// One import of a deck into a project of its own, through the plugin loaded by
// EPluginManager as marc-import loads it. Holds the project for the arrays made
// from it afterwards. Needs no Python: the module runs it without the GIL.
class EDeckImport
{
public:
    EDeckImport();
    ~EDeckImport();
    EDeckImport(const EDeckImport &) = delete;
    EDeckImport &operator=(const EDeckImport &) = delete;

    // Loads the plugin and makes an importer for the file; false with the
    // reason in errorMessage() when the plugin cannot be loaded or refuses it.
    bool prepare(const QString &pluginPath, const QString &fileName);
    // Imports the file; false after a failure or a cancel, with the importer's message.
    bool run();
    // Asks a running import to stop at the next record; safe from any thread.
    void cancel();

    const EProject &project() const { return deckProject; }
    QString errorMessage() const { return message; }

private:
    // Declared first: the manager must outlive the importers made through it.
    EPluginManager pluginManager;
    EProject deckProject;
    std::unique_ptr<EIDataImportor> importor;
    QString deckName;
    QString message;
};

#endif // EDECKIMPORT_H
