#include "epluginlocation.h"

#include <QFileInfo>

#include <dlfcn.h>

QString EPluginLocation::hostLibraryDirectory()
{
    // The address of a function of this library names the file it was loaded from.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&EPluginLocation::hostLibraryDirectory), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
}

QString EPluginLocation::defaultImportPlugin()
{
    return hostLibraryDirectory() + QStringLiteral("/libmarcconvertor.so");
}
