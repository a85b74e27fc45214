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

// The text after the file name's last '.' reads "marc" in any letter case: the
// answer that peeling complete suffixes off the name until none is left gives,
// ".marc" and "a..marc" accepted, "marc", "a." and "a.marc/" refused.
bool EMarcConvertPlugin::canImport(const QString &fileName)
{
    return QFileInfo(fileName).suffix().compare(QLatin1String("marc"), Qt::CaseInsensitive) == 0;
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
