#ifndef EPROJECTNODE_H
#define EPROJECTNODE_H

#include "projectmanager_global.h"

#include <QtGlobal>

// A node of the project: an ID and three coordinates.
class PROJECTMANAGER_EXPORT EProjectNode
{
public:
    // A new node has all 31 ID bits and the flag set.
    EProjectNode();
    virtual ~EProjectNode();
    // The coordinates are read one at a time (volatile: the compiler merges no
    // two): an importer writes them one by one just before it appends, and a
    // read that spans two of those writes cannot take its bytes from them; it
    // waits until they reach the cache (bench/README.md, the stores' append).
    // The ID word is put together first and written whole: the compiler's two
    // bit-field writes read the new record's word back, a read of fresh memory.
    EProjectNode(const EProjectNode &other)
        : marker(other.marker),
          layer(other.layer),
          x(static_cast<const volatile double &>(other.x)),
          y(static_cast<const volatile double &>(other.y)),
          z(static_cast<const volatile double &>(other.z))
    {
        const quint32 word = other.id | quint32(other.flag) << 31;
        id = word & 0x7FFFFFFFu;
        flag = (word >> 31) != 0;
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
