#include "enodeindex.h"

#include <ebrick8element.h>
#include <eprojectnodestore.h>

#include <algorithm>

ENodeIndex::ENodeIndex(const EProjectNodeStore &nodes)
{
    quint32 maxId = 0;
    for (qint64 i = 0; i < nodes.count(); ++i)
        maxId = std::max(maxId, quint32(nodes.at(i).id));
    if (qint64(maxId) < 4 * nodes.count() + 65536) {
        m_table.assign(size_t(maxId) + 1, -1);
        for (qint64 i = 0; i < nodes.count(); ++i) {
            qint64 &point = m_table[nodes.at(i).id];
            if (point < 0)
                point = i;
        }
        return;
    }
    m_sorted.reserve(size_t(nodes.count()));
    for (qint64 i = 0; i < nodes.count(); ++i)
        m_sorted.push_back(Entry{quint32(nodes.at(i).id), i});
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
