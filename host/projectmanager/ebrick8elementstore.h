/*
 * Binds the element store interface to a chunked array of bricks, whose size and lookup answer
 * count() and at() directly.
 */
#ifndef EBRICK8ELEMENTSTORE_H
#define EBRICK8ELEMENTSTORE_H

#include "ebrick8element.h"
#include "echunkedarray.h"
#include "eprojectelementstore.h"

// The store of eight-node bricks, element kind 6.
class PROJECTMANAGER_EXPORT EBrick8ElementStore : public EProjectElementStore
{
public:
    EBrick8ElementStore();
    ~EBrick8ElementStore() override;

    int kind() const override { return EBrick8Element::Kind; }
    int append(const EProjectElement *element) override;
    qint64 count() const override { return m_bricks.size(); }
    // The index must be from 0 to count() - 1, as the array does not check it.
    const EBrick8Element &at(qint64 index) const override { return m_bricks.at(index); }

private:
    EChunkedArray<EBrick8Element> m_bricks;
};

#endif // EBRICK8ELEMENTSTORE_H
