#include "emarcconvertplugin.h"
#include "emarcimportor.h"

#include <QFileInfo>

EMarcConvertPlugin::EMarcConvertPlugin(EPluginManager *pluginManager)
    : EIPlugin(pluginManager), EIDataImportPlugin(pluginManager)
{
}

EMarcConvertPlugin::~EMarcConvertPlugin() = default;

QString EMarcConvertPlugin::description()
{
    return tr("Marc Format Data File Convertor.\nCan import marc format data file.");
}

// Peels suffixes off the name until none is left: the name is accepted when the
// text after its last '.' reads "marc" in any letter case.
bool EMarcConvertPlugin::canImport(const QString &fileName)
{
    QString name = fileName;
    for (;;) {
        const QString suffix = QFileInfo(name).completeSuffix().toLower();
        if (suffix.isEmpty())
            break;
        name = suffix;
    }
    if (name == fileName)
        return false;
    return name == QLatin1String("marc");
}

EIDataImportor *EMarcConvertPlugin::createImportor()
{
    return new EMarcImportor(this);
}

QString EMarcConvertPlugin::importFileFilter() const
{
    return tr("MARC Data File(*.marc)");
}

EIPlugin *initPlugin(EPluginManager *manager)
{
    return new EMarcConvertPlugin(manager);
}
