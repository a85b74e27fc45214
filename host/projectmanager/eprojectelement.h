#ifndef EPROJECTELEMENT_H
#define EPROJECTELEMENT_H

#include "projectmanager_global.h"

#include <QtGlobal>

// Common part of the project's element records.
class PROJECTMANAGER_EXPORT EProjectElement
{
public:
    // A new element has all 31 ID bits and the flag set, weight 1 and the
    // default drawing attributes.
    EProjectElement();
    virtual ~EProjectElement();
    EProjectElement(const EProjectElement &) = default;
    EProjectElement &operator=(const EProjectElement &) = default;

    // The element kind, as EProjectElementManager::manager() takes it.
    virtual int kind() const = 0;
    virtual int nodeCount() const = 0;
    virtual int node(int slot) const = 0;
    virtual void setNode(int slot, int nodeId) = 0;

    // The word after the virtual-table pointer: the ID in bits 0 to 30, the flag in bit 31.
    quint32 id : 31;
    quint32 flag : 1;
    qint32 typeCode;
    quint32 group;          // 0 from creation on
    quint32 material;       // 0 from creation on
    quint32 property;       // 0 from creation on
    double weight;          // 1.0 from creation on
    quint32 edgeCount : 8;  // 8 from creation on
    quint32 lineStyle : 10; // 12 from creation on
    quint32 faceStyle : 8;  // 12 from creation on
    quint32 faceCount : 5;  // 5 from creation on
    quint32 hidden : 1;
    quint32 reserved; // unused, 0 from creation on: keeps the host's record layout
};

#endif // EPROJECTELEMENT_H
