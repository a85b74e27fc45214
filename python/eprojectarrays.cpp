#include "eprojectarrays.h"

#include <enodeindex.h>

#include <ebrick8element.h>
#include <eproject.h>

#include <algorithm>
#include <mutex>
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
    std::vector<std::thread> threads;
    for (qint64 s = 1; s < slices; ++s)
        threads.emplace_back(work, count * s / slices, count * (s + 1) / slices);
    work(qint64(0), count / slices);
    for (std::thread &thread : threads)
        thread.join();
}

template <typename T>
std::unique_ptr<T[]> newArray(qint64 size)
{
    // Left uninitialised: every value is written once.
    return std::unique_ptr<T[]>(new T[size_t(size)]);
}

const EProjectElementStore *brickStore(const EProject &project)
{
    return project.elementManager.manager(EBrick8Element::Kind);
}

} // namespace

EProjectArrays::EProjectArrays(const EProject &project)
    : source(project), nodes(project.nodeStore.count()), bricks(brickStore(project) ? brickStore(project)->count() : 0)
{
}

std::unique_ptr<quint32[]> EProjectArrays::nodeIds() const
{
    auto out = newArray<quint32>(nodes);
    forSlices(nodes, [&](qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i)
            out[size_t(i)] = source.nodeStore.at(i).id;
    });
    return out;
}

std::unique_ptr<quint8[]> EProjectArrays::nodeFlags() const
{
    auto out = newArray<quint8>(nodes);
    forSlices(nodes, [&](qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i)
            out[size_t(i)] = quint8(source.nodeStore.at(i).flag);
    });
    return out;
}

std::unique_ptr<double[]> EProjectArrays::points() const
{
    auto out = newArray<double>(3 * nodes);
    forSlices(nodes, [&](qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i) {
            const EProjectNode &node = source.nodeStore.at(i);
            out[size_t(3 * i)] = node.x;
            out[size_t(3 * i + 1)] = node.y;
            out[size_t(3 * i + 2)] = node.z;
        }
    });
    return out;
}

std::unique_ptr<quint32[]> EProjectArrays::elementIds() const
{
    auto out = newArray<quint32>(bricks);
    forSlices(bricks, [&](qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i)
            out[size_t(i)] = brickStore(source)->at(i).id;
    });
    return out;
}

std::unique_ptr<quint8[]> EProjectArrays::elementFlags() const
{
    auto out = newArray<quint8>(bricks);
    forSlices(bricks, [&](qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i)
            out[size_t(i)] = quint8(brickStore(source)->at(i).flag);
    });
    return out;
}

std::unique_ptr<qint32[]> EProjectArrays::typeCodes() const
{
    auto out = newArray<qint32>(bricks);
    forSlices(bricks, [&](qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i)
            out[size_t(i)] = brickStore(source)->at(i).typeCode;
    });
    return out;
}

std::unique_ptr<qint32[]> EProjectArrays::nodeSlots() const
{
    auto out = newArray<qint32>(EBrick8Element::NodeCount * bricks);
    forSlices(bricks, [&](qint64 begin, qint64 end) {
        const EProjectElementStore *store = brickStore(source);
        for (qint64 i = begin; i < end; ++i) {
            const EProjectElement &brick = store->at(i);
            for (int slot = 0; slot < EBrick8Element::NodeCount; ++slot)
                out[size_t(EBrick8Element::NodeCount * i + slot)] = brick.node(slot);
        }
    });
    return out;
}

std::unique_ptr<qint64[]> EProjectArrays::tetraCells(QString *error) const
{
    const ENodeIndex index(source.nodeStore);
    auto out = newArray<qint64>(4 * bricks);
    // Each slice notes its first brick with a missing corner; the message names
    // the first of all, as the exports do.
    std::vector<qint64> firstMissing;
    std::mutex noted;
    forSlices(bricks, [&](qint64 begin, qint64 end) {
        const EProjectElementStore *store = brickStore(source);
        QString ignored;
        for (qint64 i = begin; i < end; ++i) {
            if (!index.corners(store->at(i), &out[size_t(4 * i)], &ignored)) {
                const std::lock_guard<std::mutex> lock(noted);
                firstMissing.push_back(i);
                return;
            }
        }
    });
    if (firstMissing.empty())
        return out;
    const qint64 first = *std::min_element(firstMissing.begin(), firstMissing.end());
    qint64 corners[4];
    index.corners(brickStore(source)->at(first), corners, error);
    return nullptr;
}
