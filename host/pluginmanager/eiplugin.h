#ifndef EIPLUGIN_H
#define EIPLUGIN_H

#include "pluginmanager_global.h"

#include <QObject>
#include <QString>

class EPluginManager;

// Base class of every plugin. It carries no meta object of its own, so a plugin's
// meta object has QObject's as its super class.
class PLUGINMANAGER_EXPORT EIPlugin : public QObject
{
public:
    explicit EIPlugin(EPluginManager *pluginManager);
    ~EIPlugin() override;

    virtual QString description() = 0;

    EPluginManager *pluginManager() const { return m_manager; }

private:
    // Unused: it keeps the host's object layout, a 32-bit value (zero) before
    // the manager pointer.
    qint32 m_state;
    EPluginManager *m_manager;
};

#endif // EIPLUGIN_H
