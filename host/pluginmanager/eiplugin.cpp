/*
 * Keeps the manager pointer without owning it and starts with no QObject parent.
 */
#include "eiplugin.h"

EIPlugin::EIPlugin(EPluginManager *pluginManager) : QObject(nullptr), m_state(0), m_manager(pluginManager)
{
    Q_UNUSED(m_state);
}

EIPlugin::~EIPlugin() = default;
