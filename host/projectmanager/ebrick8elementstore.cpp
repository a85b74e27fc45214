/*
 * Appends bricks by copy, turning refusals and memory shortage into a return of 0.
 */
#include "ebrick8elementstore.h"

#include <new>

EBrick8ElementStore::EBrick8ElementStore() = default;

EBrick8ElementStore::~EBrick8ElementStore() = default;

int EBrick8ElementStore::append(const EProjectElement *element)
{
    if (!element || element->kind() != EBrick8Element::Kind || isFull(m_bricks.size()))
        return 0;
    try {
        // The kind check above is what makes this downcast valid.
        m_bricks.append(static_cast<const EBrick8Element &>(*element));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // Runs after the copy is counted, so the observer can already read it with at().
    notifyAppended(m_bricks.size() - 1);
    return 1;
}
