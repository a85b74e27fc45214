#ifndef EPROJECT_H
#define EPROJECT_H

#include "eprojectelementmanager.h"
#include "eprojectnodestore.h"

// The host's current project: the data that importers bring in.
class PROJECTMANAGER_EXPORT EProject
{
public:
    EProject();
    ~EProject();
    EProject(const EProject &) = delete;
    EProject &operator=(const EProject &) = delete;

    EProjectNodeStore nodeStore;
    EProjectElementManager elementManager;
};

#endif // EPROJECT_H
