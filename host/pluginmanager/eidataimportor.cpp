/*
 * Copies the manager's reporter once, at construction; without a plugin or manager it stays null.
 */
#include "eidataimportor.h"
#include "eiplugin.h"
#include "epluginmanager.h"

EIDataImportor::EIDataImportor(EIPlugin *plugin) : m_plugin(plugin)
{
    if (plugin && plugin->pluginManager())
        setReporter(plugin->pluginManager()->reporter());
}

EIDataImportor::~EIDataImportor() = default;
