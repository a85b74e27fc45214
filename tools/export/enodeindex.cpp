/*
 * Builds a lookup from node ID to point index, which find and corners then read. Both constructors
 * pass build a function giving the ID of point i; build fills m_table or m_sorted and leaves the
 * other empty, so find tells by an empty table where to search.
 */
#include "enodeindex.h"

#include <ebrick8element.h>
#include <eprojectnodestore.h>

#include <algorithm>

ENodeIndex::ENodeIndex(const EProjectNodeStore &nodes)
{
    build(nodes.count(), [&nodes](qint64 i) { return qint64(quint32(nodes.at(i).id)); });
}

ENodeIndex::ENodeIndex(const qint32 *nodeIds, qint64 count)
{
    build(count, [nodeIds](qint64 i) { return qint64(nodeIds[i]); });
}

template <typename IdOf>
void ENodeIndex::build(qint64 count, IdOf idOf)
{
    qint64 maxId = -1;
    for (qint64 i = 0; i < count; ++i)
        maxId = std::max(maxId, idOf(i));
    // For 1000 points the limit is 69536: a highest ID of 69535 gets a table, 69536 the sorted
    // array.
    if (isDense(maxId, count)) {
        m_table.assign(size_t(maxId + 1), -1);
        for (qint64 i = 0; i < count; ++i) {
            const qint64 id = idOf(i);
            if (id >= 0 && m_table[size_t(id)] < 0)
                m_table[size_t(id)] = i;
        }
        return;
    }
    m_sorted.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i) {
        const qint64 id = idOf(i);
        if (id >= 0)
            m_sorted.push_back(Entry{quint32(id), i});
    }
    // Equal IDs are ordered by index, so the lower_bound in findSorted lands on the first node of
    // a repeated ID.
    std::sort(m_sorted.begin(), m_sorted.end(),
              [](const Entry &a, const Entry &b) { return a.id != b.id ? a.id < b.id : a.index < b.index; });
}

qint64 ENodeIndex::findSorted(quint32 id) const
{
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), id,
                               [](const Entry &entry, quint32 key) { return entry.id < key; });
    return it != m_sorted.end() && it->id == id ? it->index : -1;
}

bool ENodeIndex::corners(const EProjectElement &brick, qint64 points[4], QString *error) const
{
    for (int corner = 0; corner < EBrick8Element::TetraCornerCount; ++corner) {
        const int nodeId = brick.node(EBrick8Element::tetraCornerSlot(corner));
        // On failure points keeps the corners found so far, with -1 in the failing one.
        points[corner] = find(nodeId);
        if (points[corner] < 0) {
            *error = QStringLiteral("element %1 names node %2, which is not in the project")
                         .arg(quint32(brick.id))
                         .arg(nodeId);
            return false;
        }
    }
    return true;
}
