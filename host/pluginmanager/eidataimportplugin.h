#ifndef EIDATAIMPORTPLUGIN_H
#define EIDATAIMPORTPLUGIN_H

#include "pluginmanager_global.h"

#include <QString>

class EIDataImportor;
class EPluginManager;

// Interface of plugins that import data files. Not a QObject: a plugin derives
// from EIPlugin first and from this second.
class PLUGINMANAGER_EXPORT EIDataImportPlugin
{
public:
    // The host's API hands the manager here too; this base keeps nothing of it.
    explicit EIDataImportPlugin(EPluginManager *manager);
    virtual ~EIDataImportPlugin();

    // Whether the file name is one this plugin imports; decided on the name alone.
    virtual bool canImport(const QString &fileName) = 0;
    // A new importer, owned by the caller.
    virtual EIDataImportor *createImportor() = 0;
    // One file-dialog filter entry, e.g. "Data File(*.dat)".
    virtual QString importFileFilter() const = 0;

protected:
    EIDataImportPlugin(const EIDataImportPlugin &) = default;
    EIDataImportPlugin &operator=(const EIDataImportPlugin &) = default;
};

#endif // EIDATAIMPORTPLUGIN_H
