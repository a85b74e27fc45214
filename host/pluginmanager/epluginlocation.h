#ifndef EPLUGINLOCATION_H
#define EPLUGINLOCATION_H

#include "pluginmanager_global.h"

#include <QString>

// Where the hosts look for the import plugin when none is named: beside the
// host libraries, which is build/lib in the build tree and lib/marc-import in an
// install prefix. Every host (the command line, the Python module) finds the
// same plugin this way, wherever it is started from.
class PLUGINMANAGER_EXPORT EPluginLocation
{
public:
    // The folder that holds the loaded PluginManager library.
    static QString hostLibraryDirectory();
    // libmarcconvertor.so in that folder.
    static QString defaultImportPlugin();
};

#endif // EPLUGINLOCATION_H
