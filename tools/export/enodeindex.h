#ifndef ENODEINDEX_H
#define ENODEINDEX_H

#include <QString>
#include <QtGlobal>

#include <vector>

class EProjectElement;
class EProjectNodeStore;

// Node IDs to point indices, for millions of nodes: a table indexed by ID when
// the IDs are dense enough (decks mostly number their nodes from 1 with few
// gaps), else a sorted array, a third of the memory of a hash map. A repeated ID
// names its first node. The exports name a brick's corners by point index.
class ENodeIndex
{
public:
    // The brick slots that hold a tetrahedron's four corners; slots 3 and 5 to 7 repeat them.
    static constexpr int CornerSlots[4] = {0, 1, 2, 4};

    explicit ENodeIndex(const EProjectNodeStore &nodes);

    // The point index of the node with this ID, or -1.
    qint64 find(int nodeId) const
    {
        if (nodeId < 0)
            return -1;
        const quint32 id = quint32(nodeId);
        if (!table.empty())
            return id < table.size() ? table[id] : -1;
        return findSorted(id);
    }

    // The point indices of the brick's four corners; false, with the message
    // naming the brick and the node, when a corner is not in the project.
    bool corners(const EProjectElement &brick, qint64 points[4], QString *error) const;

private:
    qint64 findSorted(quint32 id) const;

    struct Entry {
        quint32 id;
        qint64 index;
    };
    std::vector<qint64> table;
    std::vector<Entry> sorted;
};

#endif // ENODEINDEX_H
