/*
 * Handles the appends that the inline fast path turns away, and hands the current capacity and
 * observer state to the brick array.
 */
#include "ebrick8elementstore.h"

#include <new>

EBrick8ElementStore::EBrick8ElementStore() = default;

EBrick8ElementStore::~EBrick8ElementStore() = default;

void EBrick8ElementStore::appendRulesChanged()
{
    m_bricks.setLimits(capacity(), isObserved());
}

int EBrick8ElementStore::appendSlow(const EProjectElement *element)
{
    if (!element || element->kind() != EBrick8Element::Kind)
        return 0;
    try {
        if (!m_bricks.append(static_cast<const EBrick8Element &>(*element)))
            return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    const qint64 index = m_bricks.size() - 1;
    notifyAppended(index);
    // False for index 0: the store's very first brick sends no chunk notice.
    if (EChunkedArray<EBrick8Element>::startsChunk(index))
        notifyChunkStarted();
    return 1;
}
