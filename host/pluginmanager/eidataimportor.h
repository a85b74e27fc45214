#ifndef EIDATAIMPORTOR_H
#define EIDATAIMPORTOR_H

#include "edataconvertor.h"

class EIPlugin;

// An importer: reads one file into the project that `project` points to.
// "Importor" is the host's spelling, in every name of its API.
class PLUGINMANAGER_EXPORT EIDataImportor : public EDataConvertor
{
public:
    // Reports go to the reporter of the creating plugin's manager, if any.
    explicit EIDataImportor(EIPlugin *plugin);
    ~EIDataImportor() override;

    virtual bool importData(const QString &fileName) = 0;

    // The plugin that created this importer. Only an address: the host may delete
    // the plugin before the importer.
    EIPlugin *plugin() const { return m_plugin; }

private:
    EIPlugin *m_plugin;
};

#endif // EIDATAIMPORTOR_H
