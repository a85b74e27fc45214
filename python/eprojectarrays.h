#ifndef EPROJECTARRAYS_H
#define EPROJECTARRAYS_H

#include <QString>
#include <QtGlobal>

#include <ehugepages.h>

#include <atomic>

class EProject;

// An array of a project's field, in huge pages; every value is written by the
// gathering, none cleared first.
template <typename T>
using EArray = EHugePageBuffer<T>;

// A project's records as columns, one array per field, for NumPy: the stores
// keep records in chunks, so the fields are gathered into arrays of their own,
// which the caller then owns. Each store is read once for all its fields, on
// several threads: hundreds of MB of records (on fewer where no thread can be
// started; std::bad_alloc where no memory can be had for an array).
class EProjectArrays
{
public:
    struct Nodes {
        EArray<qint32> ids; // the 31-bit ID field
        EArray<quint8> flags;
        EArray<double> points; // x y z per node, bit for bit
    };
    struct Bricks {
        EArray<qint32> ids;
        EArray<quint8> flags;
        EArray<qint32> typeCodes;
        EArray<qint32> nodeSlots; // 8 node IDs per brick
    };

    explicit EProjectArrays(const EProject &project);

    qint64 nodeCount() const { return m_nodeTotal; }
    qint64 brickCount() const { return m_brickTotal; }

    // A set `cancelFlag` (may be null) stops the gathering within a few
    // thousand records: the arrays are then not whole, and the caller drops them.
    Nodes nodes(const std::atomic<bool> *cancelFlag = nullptr) const;
    Bricks bricks(const std::atomic<bool> *cancelFlag = nullptr) const;

private:
    const EProject &m_source;
    qint64 m_nodeTotal;
    qint64 m_brickTotal;
};

#endif // EPROJECTARRAYS_H
