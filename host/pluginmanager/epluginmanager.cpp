#include "epluginmanager.h"
#include "eiplugin.h"
#include "elibrarydependencies.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <algorithm>
#include <cerrno>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

using InitPlugin = EIPlugin *(*)(EPluginManager *);

// The dynamic loader's own reason for not loading exactly this file. QLibrary
// also tries name variants (a "lib" prefix, other suffixes) and reports the last.
QString loaderReason(const QString &absolutePath, const QString &qtReason)
{
    void *handle = ::dlopen(QFile::encodeName(absolutePath).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (handle) {
        ::dlclose(handle);
        return qtReason;
    }
    QString reason = QString::fromLocal8Bit(::dlerror());
    // The loader starts with the path, which the caller names already.
    const QString prefix = absolutePath + QLatin1String(": ");
    if (reason.startsWith(prefix))
        reason.remove(0, prefix.size());
    return reason;
}

} // namespace

struct EPluginManager::Loaded {
    // The library stays mapped after the plugin is gone: importers that outlive
    // their plugin still run its code.
    std::unique_ptr<QLibrary> library;
    std::unique_ptr<EIPlugin> plugin;
};

EPluginManager::EPluginManager() : m_reporter(&m_importLog)
{
}

EPluginManager::~EPluginManager()
{
    for (auto &entry : m_loaded)
        entry->plugin.reset();
}

EIPlugin *EPluginManager::loadPlugin(const QString &path)
{
    // The file at this path, not one that the loader finds by its name.
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    // The loader would wait for a FIFO's writer, or read a device: a regular file only.
    struct stat status;
    if (::stat(QFile::encodeName(absolutePath).constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        m_errorString = S_ISDIR(status.st_mode) ? qt_error_string(EISDIR) : QString::fromLatin1("not a regular file");
        return nullptr;
    }
    // A library built against another Qt than the host's aborts or crashes the
    // process while it loads or in initPlugin: refused before it is loaded.
    QList<QByteArray> needed;
    if (ELibraryDependencies::read(absolutePath, &needed)) {
        const int qtMajor = ELibraryDependencies::qtMajorVersion(needed);
        if (qtMajor != 0 && qtMajor != QT_VERSION_MAJOR) {
            m_errorString =
                QString::fromLatin1("%1 is built against Qt %2, and this host runs Qt %3: the plugin must be "
                                    "built against the host's Qt")
                    .arg(path)
                    .arg(qtMajor)
                    .arg(QT_VERSION_MAJOR);
            return nullptr;
        }
    }
    auto library = std::make_unique<QLibrary>(absolutePath);
    if (!library->load()) {
        m_errorString = loaderReason(absolutePath, library->errorString());
        return nullptr;
    }
    auto init = reinterpret_cast<InitPlugin>(library->resolve("initPlugin"));
    if (!init) {
        m_errorString = QString::fromLatin1("%1 has no initPlugin entry point").arg(path);
        return nullptr;
    }
    EIPlugin *plugin = init(this);
    if (!plugin) {
        m_errorString = QString::fromLatin1("initPlugin of %1 returned no plugin").arg(path);
        return nullptr;
    }
    auto entry = std::make_unique<Loaded>();
    entry->library = std::move(library);
    entry->plugin.reset(plugin);
    m_loaded.push_back(std::move(entry));
    m_errorString.clear();
    return plugin;
}

QList<EIPlugin *> EPluginManager::plugins() const
{
    QList<EIPlugin *> result;
    for (const auto &entry : m_loaded)
        result.append(entry->plugin.get());
    return result;
}

bool EPluginManager::deletePlugin(EIPlugin *plugin)
{
    auto it = std::find_if(m_loaded.begin(), m_loaded.end(),
                           [plugin](const std::unique_ptr<Loaded> &entry) { return entry->plugin.get() == plugin; });
    if (it == m_loaded.end())
        return false;
    (*it)->plugin.reset();
    m_loaded.erase(it);
    return true;
}
