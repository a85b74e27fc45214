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
    explicit ENodeIndex(const EProjectNodeStore &nodes);
    // The IDs of `count` points in their order; negative IDs name no point.
    ENodeIndex(const qint32 *nodeIds, qint64 count);

    // Whether IDs up to maxId among `count` are dense enough for a table indexed
    // by ID (the one rule of every table of IDs of the tools), else sorted.
    static bool isDense(qint64 maxId, qint64 count) { return maxId < 4 * count + 65536; }

    // The point index of the node with this ID, or -1.
    qint64 find(int nodeId) const
    {
        if (nodeId < 0)
            return -1;
        const quint32 id = quint32(nodeId);
        if (!m_table.empty())
            return id < m_table.size() ? m_table[id] : -1;
        return findSorted(id);
    }

    // The point indices of the tetrahedron's four corners in the brick; false, with the message
    // naming the brick and the node, when a corner is not in the project.
    bool corners(const EProjectElement &brick, qint64 points[4], QString *error) const;

private:
    // idOf(i): the ID of point i, or -1 for none.
    template <typename IdOf>
    void build(qint64 count, IdOf idOf);
    qint64 findSorted(quint32 id) const;

    struct Entry {
        quint32 id;
        qint64 index;
    };
    std::vector<qint64> m_table;
    std::vector<Entry> m_sorted;
};

#endif // ENODEINDEX_H
