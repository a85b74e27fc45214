#include "eprojectarrays.h"

#include <ebrick8element.h>
#include <eproject.h>
#include <ehugepages.h>
#include <ecancelpoll.h>
#include <ethreadfanout.h>

#include <cstdlib>
#include <new>

namespace {

// Calls work(begin, end) over [0, count) in a few slices on threads of their
// own: the gathering reads hundreds of MB of records and first touches the
// new arrays' pages, which several cores do faster than one.
template <typename Work>
void forSlices(qint64 count, const Work &work)
{
    EThreadFanOut::forSlices(count, qint64(1) << 16, EThreadFanOut::MemoryBoundThreads, work);
}

// Arrays of hundreds of MB, left unwritten: every value is written once.
// Throws std::bad_alloc where no memory can be had.
template <typename T>
EArray<T> newArray(qint64 size)
{
    EArray<T> array;
    array.resize(size_t(size));
    return array;
}

const EProjectElementStore *brickStore(const EProject &project)
{
    return project.elementManager.manager(EBrick8Element::Kind);
}

} // namespace

EProjectArrays::EProjectArrays(const EProject &project)
    : m_source(project),
      m_nodeTotal(project.nodeStore.count()),
      m_brickTotal(brickStore(project) ? brickStore(project)->count() : 0)
{
}

EProjectArrays::Nodes EProjectArrays::nodes(const std::atomic<bool> *cancelFlag) const
{
    Nodes out{newArray<qint32>(m_nodeTotal), newArray<quint8>(m_nodeTotal), newArray<double>(3 * m_nodeTotal)};
    forSlices(m_nodeTotal, [&](qint64 begin, qint64 end) {
        const ECancelPoll cancelled(cancelFlag);
        for (qint64 i = begin; i < end; ++i) {
            if (cancelled(i - begin))
                return;
            const EProjectNode &node = m_source.nodeStore.at(i);
            out.ids[size_t(i)] = qint32(node.id);
            out.flags[size_t(i)] = quint8(node.flag);
            out.points[size_t(3 * i)] = node.x;
            out.points[size_t(3 * i + 1)] = node.y;
            out.points[size_t(3 * i + 2)] = node.z;
        }
    });
    return out;
}

EProjectArrays::Bricks EProjectArrays::bricks(const std::atomic<bool> *cancelFlag) const
{
    constexpr int Slots = EBrick8Element::NodeCount;
    Bricks out{newArray<qint32>(m_brickTotal), newArray<quint8>(m_brickTotal), newArray<qint32>(m_brickTotal),
               newArray<qint32>(Slots * m_brickTotal)};
    forSlices(m_brickTotal, [&](qint64 begin, qint64 end) {
        const EProjectElementStore *store = brickStore(m_source);
        const ECancelPoll cancelled(cancelFlag);
        for (qint64 i = begin; i < end; ++i) {
            if (cancelled(i - begin))
                return;
            const EProjectElement &brick = store->at(i);
            out.ids[size_t(i)] = qint32(brick.id);
            out.flags[size_t(i)] = quint8(brick.flag);
            out.typeCodes[size_t(i)] = brick.typeCode;
            for (int slot = 0; slot < Slots; ++slot)
                out.nodeSlots[size_t(Slots * i + slot)] = brick.node(slot);
        }
    });
    return out;
}
