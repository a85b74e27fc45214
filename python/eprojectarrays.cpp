#include "eprojectarrays.h"

#include <enodeindex.h>

#include <ebrick8element.h>
#include <eproject.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Calls work(begin, end) over [0, count) in a few slices on threads of their
// own: the gathering reads hundreds of MB of records and first touches the
// new arrays' pages, which several cores do faster than one.
template <typename Work>
void forSlices(qint64 count, const Work &work)
{
    constexpr qint64 SliceMin = qint64(1) << 16;
    const qint64 cores = std::max<qint64>(1, std::thread::hardware_concurrency());
    const qint64 slices = std::clamp<qint64>(count / SliceMin, 1, std::min<qint64>(cores, 8));
    if (slices == 1) {
        work(qint64(0), count);
        return;
    }
    // Where no thread can be started, the slices left run here.
    std::vector<std::thread> threads;
    qint64 started = 1;
    for (; started < slices; ++started) {
        try {
            threads.emplace_back(work, count * started / slices, count * (started + 1) / slices);
        } catch (const std::system_error &) {
            break;
        }
    }
    work(qint64(0), count / slices);
    if (started < slices)
        work(count * started / slices, count);
    for (std::thread &thread : threads)
        thread.join();
}

// Arrays of hundreds of MB in 2 MiB pages where the system has them: a few
// hundred page faults instead of tens of thousands, the gathering's main cost.
// Left uninitialised: every value is written once.
template <typename T>
EArray<T> newArray(qint64 size)
{
    constexpr size_t HugePage = size_t(2) << 20;
    const size_t bytes = std::max<size_t>(size_t(size) * sizeof(T), 1);
    void *memory = nullptr;
    if (bytes >= HugePage) {
        memory = std::aligned_alloc(HugePage, (bytes + HugePage - 1) / HugePage * HugePage);
#if defined(MADV_HUGEPAGE)
        if (memory)
            madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    } else {
        memory = std::malloc(bytes);
    }
    if (!memory)
        throw std::bad_alloc();
    return EArray<T>(static_cast<T *>(memory));
}

const EProjectElementStore *brickStore(const EProject &project)
{
    return project.elementManager.manager(EBrick8Element::Kind);
}

} // namespace

void EArrayFree::operator()(void *memory) const
{
    std::free(memory);
}

EProjectArrays::EProjectArrays(const EProject &project)
    : source(project),
      nodeTotal(project.nodeStore.count()),
      brickTotal(brickStore(project) ? brickStore(project)->count() : 0)
{
}

EProjectArrays::Nodes EProjectArrays::nodes() const
{
    Nodes out{newArray<quint32>(nodeTotal), newArray<quint8>(nodeTotal), newArray<double>(3 * nodeTotal)};
    forSlices(nodeTotal, [&](qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i) {
            const EProjectNode &node = source.nodeStore.at(i);
            out.ids[size_t(i)] = node.id;
            out.flags[size_t(i)] = quint8(node.flag);
            out.points[size_t(3 * i)] = node.x;
            out.points[size_t(3 * i + 1)] = node.y;
            out.points[size_t(3 * i + 2)] = node.z;
        }
    });
    return out;
}

EProjectArrays::Bricks EProjectArrays::bricks() const
{
    constexpr int Slots = EBrick8Element::NodeCount;
    Bricks out{newArray<quint32>(brickTotal), newArray<quint8>(brickTotal), newArray<qint32>(brickTotal),
               newArray<qint32>(Slots * brickTotal)};
    forSlices(brickTotal, [&](qint64 begin, qint64 end) {
        const EProjectElementStore *store = brickStore(source);
        for (qint64 i = begin; i < end; ++i) {
            const EProjectElement &brick = store->at(i);
            out.ids[size_t(i)] = brick.id;
            out.flags[size_t(i)] = quint8(brick.flag);
            out.typeCodes[size_t(i)] = brick.typeCode;
            for (int slot = 0; slot < Slots; ++slot)
                out.nodeSlots[size_t(Slots * i + slot)] = brick.node(slot);
        }
    });
    return out;
}

EProjectArrays::Tetrahedra EProjectArrays::tetrahedra() const
{
    const ENodeIndex index(source.nodeStore);
    Tetrahedra out{newArray<quint32>(brickTotal), newArray<qint64>(4 * brickTotal), brickTotal};
    // A brick with a missing corner gets the ID mark below; they are rare, and
    // taken out afterwards in one pass.
    std::atomic<bool> anyMissing{false};
    forSlices(brickTotal, [&](qint64 begin, qint64 end) {
        const EProjectElementStore *store = brickStore(source);
        QString ignored;
        for (qint64 i = begin; i < end; ++i) {
            const EProjectElement &brick = store->at(i);
            out.ids[size_t(i)] = brick.id;
            if (!index.corners(brick, &out.cells[size_t(4 * i)], &ignored)) {
                out.cells[size_t(4 * i)] = -1;
                anyMissing.store(true, std::memory_order_relaxed);
            }
        }
    });
    if (!anyMissing.load())
        return out;
    qint64 kept = 0;
    for (qint64 i = 0; i < brickTotal; ++i) {
        if (out.cells[size_t(4 * i)] < 0)
            continue;
        out.ids[size_t(kept)] = out.ids[size_t(i)];
        std::copy_n(&out.cells[size_t(4 * i)], 4, &out.cells[size_t(4 * kept)]);
        ++kept;
    }
    out.count = kept;
    return out;
}
