/*
 * Defines the interface's constructor, which ignores the manager, and its virtual destructor.
 */
#include "eidataimportplugin.h"

EIDataImportPlugin::EIDataImportPlugin(EPluginManager *manager)
{
    Q_UNUSED(manager);
}

EIDataImportPlugin::~EIDataImportPlugin() = default;
