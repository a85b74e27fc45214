/*
 * Appends nodes by copy, within the limit, and then tells the observer.
 */
#include "eprojectnodestore.h"

#include <new>

EProjectNodeStore::EProjectNodeStore() : m_limit(-1)
{
}

EProjectNodeStore::~EProjectNodeStore() = default;

int EProjectNodeStore::append(const EProjectNode *node)
{
    // A limit of 0 refuses every node, while -1 skips the size test.
    if (!node || (m_limit >= 0 && m_nodes.size() >= m_limit))
        return 0;
    try {
        m_nodes.append(*node);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (m_appended)
        m_appended(m_nodes.size() - 1);
    return 1;
}
