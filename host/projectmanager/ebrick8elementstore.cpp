#include "ebrick8elementstore.h"

#include <new>

EBrick8ElementStore::EBrick8ElementStore() = default;

EBrick8ElementStore::~EBrick8ElementStore() = default;

int EBrick8ElementStore::append(const EProjectElement *element)
{
    if (!element || element->kind() != EBrick8Element::Kind || isFull(bricks.size()))
        return 0;
    try {
        bricks.append(static_cast<const EBrick8Element &>(*element));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    notifyAppended(bricks.size() - 1);
    return 1;
}
