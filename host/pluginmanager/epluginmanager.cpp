#include "epluginmanager.h"
#include "eiplugin.h"

#include <QLibrary>

#include <algorithm>

namespace {
using InitPlugin = EIPlugin *(*)(EPluginManager *);
}

struct EPluginManager::Loaded {
    // The library stays mapped after the plugin is gone: importers that outlive
    // their plugin still run its code.
    std::unique_ptr<QLibrary> library;
    std::unique_ptr<EIPlugin> plugin;
};

EPluginManager::EPluginManager()
    : importReporter(&log)
{
}

EPluginManager::~EPluginManager()
{
    for (auto &entry : loaded)
        entry->plugin.reset();
}

EIPlugin *EPluginManager::loadPlugin(const QString &path)
{
    auto library = std::make_unique<QLibrary>(path);
    if (!library->load()) {
        lastError = library->errorString();
        return nullptr;
    }
    auto init = reinterpret_cast<InitPlugin>(library->resolve("initPlugin"));
    if (!init) {
        lastError = QString::fromLatin1("%1 has no initPlugin entry point").arg(path);
        return nullptr;
    }
    EIPlugin *plugin = init(this);
    if (!plugin) {
        lastError = QString::fromLatin1("initPlugin of %1 returned no plugin").arg(path);
        return nullptr;
    }
    auto entry = std::make_unique<Loaded>();
    entry->library = std::move(library);
    entry->plugin.reset(plugin);
    loaded.push_back(std::move(entry));
    lastError.clear();
    return plugin;
}

QList<EIPlugin *> EPluginManager::plugins() const
{
    QList<EIPlugin *> result;
    for (const auto &entry : loaded)
        result.append(entry->plugin.get());
    return result;
}

bool EPluginManager::deletePlugin(EIPlugin *plugin)
{
    auto it = std::find_if(loaded.begin(), loaded.end(),
                           [plugin](const std::unique_ptr<Loaded> &entry) { return entry->plugin.get() == plugin; });
    if (it == loaded.end())
        return false;
    (*it)->plugin.reset();
    loaded.erase(it);
    return true;
}
