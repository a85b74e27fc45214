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
    // One compare and the element's kind while the current chunk has room, no
    // capacity is near and no observer is set; all else is appendSlow.
    int append(const EProjectElement *element) override
    {
        return element && element->kind() == EBrick8Element::Kind
                       && m_bricks.tryAppend(static_cast<const EBrick8Element &>(*element))
                   ? 1
                   : appendSlow(element);
    }
    void expectBytes(qint64 bytes) override { m_bricks.expect(bytes); }
    void settle() override { m_bricks.settle(); }
    qint64 count() const override { return m_bricks.size(); }
    const EBrick8Element &at(qint64 index) const override { return m_bricks.at(index); }
    // Calls run(bricks, count) for the bricks [begin, end) in runs that lie one
    // after another in memory, in order; another thread may read them so, once
    // handed them after they were stored (EChunkedArray::forEachRun).
    template <typename Run>
    void forEachRun(qint64 begin, qint64 end, const Run &run) const
    {
        m_bricks.forEachRun(begin, end, run);
    }

protected:
    void appendRulesChanged() override;

private:
    int appendSlow(const EProjectElement *element);

    EChunkedArray<EBrick8Element> m_bricks;
};

#endif // EBRICK8ELEMENTSTORE_H
