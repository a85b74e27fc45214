#ifndef EPROJECTNODE_H
#define EPROJECTNODE_H

#include "projectmanager_global.h"
#include "recordload.h"

#include <QtGlobal>

// A node of the project: an ID and three coordinates.
class PROJECTMANAGER_EXPORT EProjectNode
{
public:
    // A new node has all 31 ID bits and the flag set.
    EProjectNode();
    virtual ~EProjectNode();
    // Field by field, each in its own width (RecordLoad); the virtual-table
    // pointer is this class's own.
    EProjectNode(const EProjectNode &other)
        : id(other.id),
          flag(other.flag),
          marker(RecordLoad::asWritten(other.marker)),
          layer(RecordLoad::asWritten(other.layer)),
          x(RecordLoad::asWritten(other.x)),
          y(RecordLoad::asWritten(other.y)),
          z(RecordLoad::asWritten(other.z))
    {
    }
    EProjectNode &operator=(const EProjectNode &) = default;

    // The word after the virtual-table pointer: the ID in bits 0 to 30, the flag in bit 31.
    quint32 id : 31;
    quint32 flag : 1;
    quint16 marker; // 0 for every imported node
    quint16 layer;  // 0 from creation on
    double x;
    double y;
    double z;
};

#endif // EPROJECTNODE_H
