#include "eprojectnodestore.h"

#include <new>

EProjectNodeStore::EProjectNodeStore() : limit(-1)
{
}

EProjectNodeStore::~EProjectNodeStore() = default;

int EProjectNodeStore::append(const EProjectNode *node)
{
    if (!node || (limit >= 0 && nodes.size() >= limit))
        return 0;
    try {
        nodes.append(*node);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (appended)
        appended(nodes.size() - 1);
    return 1;
}
