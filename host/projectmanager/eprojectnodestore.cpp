/*
 * Keeps the quick append path's limits current and handles the appends that path declines.
 */
#include "eprojectnodestore.h"

#include <new>

EProjectNodeStore::EProjectNodeStore() : m_capacity(-1)
{
}

EProjectNodeStore::~EProjectNodeStore() = default;

void EProjectNodeStore::setCapacity(qint64 capacity)
{
    m_capacity = capacity;
    m_nodes.setLimits(m_capacity, bool(m_appended));
}

void EProjectNodeStore::setAppendObserver(AppendObserver observer)
{
    m_appended = std::move(observer);
    // Without this the inline append would still go by the old observer state.
    m_nodes.setLimits(m_capacity, bool(m_appended));
}

int EProjectNodeStore::appendSlow(const EProjectNode *node)
{
    if (!node)
        return 0;
    try {
        if (!m_nodes.append(*node))
            return 0;
    } catch (const std::bad_alloc &) {
        // The caller gets the same 0 as for a full store.
        return 0;
    }
    // The new node is last: with five stored, index 4.
    const qint64 index = m_nodes.size() - 1;
    if (m_appended)
        m_appended(index);
    if (m_chunkStarted && EChunkedArray<EProjectNode>::startsChunk(index))
        m_chunkStarted();
    return 1;
}
