/*
 * Connects the plugin host to the Marc reader: initPlugin makes the plugin, which judges file
 * names and creates importers.
 */
#ifndef EMARCCONVERTPLUGIN_H
#define EMARCCONVERTPLUGIN_H

#include <eidataimportplugin.h>
#include <eiplugin.h>

#include <QObject>
#include <QString>

// The plugin that imports Marc input decks (*.marc).
class EMarcConvertPlugin : public EIPlugin, public EIDataImportPlugin
{
    Q_OBJECT

public:
    explicit EMarcConvertPlugin(EPluginManager *pluginManager);
    ~EMarcConvertPlugin() override;

    QString description() override;
    bool canImport(const QString &fileName) override;
    // Allocates a new importer on each call and stores no pointer to it.
    EIDataImportor *createImportor() override;
    QString importFileFilter() const override;
};

// C linkage keeps the exported symbol unmangled, so it can be looked up by name.
extern "C" Q_DECL_EXPORT EIPlugin *initPlugin(EPluginManager *manager);

#endif // EMARCCONVERTPLUGIN_H
