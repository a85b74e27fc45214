#ifndef LOADEDPLUGIN_H
#define LOADEDPLUGIN_H

#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>

#include <gtest/gtest.h>

// The plugin as the host has it: loaded from the library (MARC_PLUGIN_PATH, set
// by the build) through the manager, with its data-import side.
class LoadedPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = manager.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH));
        ASSERT_NE(plugin, nullptr) << qPrintable(manager.errorString());
        importPlugin = dynamic_cast<EIDataImportPlugin *>(plugin);
        ASSERT_NE(importPlugin, nullptr);
    }

    EPluginManager manager;
    EIPlugin *plugin = nullptr;
    EIDataImportPlugin *importPlugin = nullptr;
};

#endif // LOADEDPLUGIN_H
