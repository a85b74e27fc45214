#include "edeckimport.h"

#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>

EDeckImport::EDeckImport() = default;

EDeckImport::~EDeckImport() = default;

bool EDeckImport::prepare(const QString &pluginPath, const QString &fileName)
{
    // The texts are marc-import's, so that both hosts say the same.
    EIPlugin *plugin = pluginManager.loadPlugin(pluginPath);
    if (!plugin) {
        message = QStringLiteral("cannot load the plugin %1: %2").arg(pluginPath, pluginManager.errorString());
        return false;
    }
    auto *importPlugin = dynamic_cast<EIDataImportPlugin *>(plugin);
    if (!importPlugin) {
        message = QStringLiteral("%1 is not a data import plugin").arg(pluginPath);
        return false;
    }
    if (!importPlugin->canImport(fileName)) {
        message = QStringLiteral("the plugin does not import %1: it reads %2")
                      .arg(fileName, importPlugin->importFileFilter());
        return false;
    }
    importor.reset(importPlugin->createImportor());
    if (!importor) {
        message = QStringLiteral("the plugin made no importer");
        return false;
    }
    importor->project = &deckProject;
    // A library reports nothing on its own: no status texts or counts.
    importor->setReporter(nullptr);
    deckName = fileName;
    return true;
}

bool EDeckImport::run()
{
    if (importor->importData(deckName))
        return true;
    message = importor->errorMessage();
    // The importer says nothing about a file that holds no line at all.
    if (message.isEmpty())
        message = QStringLiteral("%1 holds no line to read").arg(deckName);
    return false;
}

void EDeckImport::cancel()
{
    importor->cancelled.store(true, std::memory_order_relaxed);
}
