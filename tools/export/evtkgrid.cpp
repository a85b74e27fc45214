#include "evtkgrid.h"
#include "enodeindex.h"

#include <ebrick8element.h>
#include <emesh.h>
#include <eproject.h>

#include <ethreadfanout.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr int VtkVertex = 1;
constexpr int VtkTetra = 10;

// The grid holds point indices as 32-bit integers, half the memory of 64: a cell
// that would name a point past them is left out and counted like one that
// names a missing node (a deck of more than 2^31 nodes, hundreds of GB).
constexpr qint64 MaxPoints = std::numeric_limits<qint32>::max();

// Between two looks at the cancel flag: this many items take well under a
// millisecond on every loop below.
constexpr qint64 CancelStride = qint64(1) << 14;

// Whether the build is to stop, looked at every CancelStride items of a loop.
class ECancelPoll
{
public:
    explicit ECancelPoll(const std::atomic<bool> *flag) : m_flag(flag) {}
    bool operator()(qint64 item) const
    {
        return m_flag && (item & (CancelStride - 1)) == 0 && m_flag->load(std::memory_order_relaxed);
    }
    bool now() const { return m_flag && m_flag->load(std::memory_order_relaxed); }

private:
    const std::atomic<bool> *m_flag;
};

qint64 pointOf(const ENodeIndex &index, int nodeId)
{
    const qint64 point = index.find(nodeId);
    return point < MaxPoints ? point : -1;
}

// Writes the point index of each cell node into block.nodes, idOf(cell, n)
// giving its node ID (it may read the very place the index goes to), on a few
// threads: millions of cells. A cell with a node not among the points is left
// out, and the cells after it move down; the grid counts it. False on a cancel.
template <typename IdOf>
bool resolveCells(EVtkGrid &grid, EVtkGrid::CellBlock &block, const ENodeIndex &index, const IdOf &idOf,
                  const ECancelPoll &cancelled)
{
    const qint64 cells = block.cellCount();
    const int nodes = block.cellNodes;
    struct Part {
        std::vector<qint64> leftOut; // cells, in order
        qint32 firstMissingNode = 0;
    };
    const int parts = EThreadFanOut::threadsFor(cells, qint64(1) << 16, EThreadFanOut::MemoryBoundThreads);
    std::vector<Part> found(static_cast<size_t>(parts));
    EThreadFanOut::run(parts, [&](int part) {
        Part &mine = found[size_t(part)];
        for (qint64 cell = cells * part / parts; cell < cells * (part + 1) / parts; ++cell) {
            if (cancelled(cell))
                return;
            qint32 *out = block.nodes.data() + cell * nodes;
            for (int n = 0; n < nodes; ++n) {
                const qint32 nodeId = idOf(cell, n);
                const qint64 point = pointOf(index, nodeId);
                if (point < 0) {
                    if (mine.leftOut.empty())
                        mine.firstMissingNode = nodeId;
                    mine.leftOut.push_back(cell);
                    break;
                }
                out[n] = qint32(point);
            }
        }
    });
    if (cancelled.now())
        return false;

    std::vector<qint64> leftOut;
    for (const Part &part : found) {
        if (!part.leftOut.empty() && grid.leftOut == 0 && leftOut.empty()) {
            grid.firstLeftOutElement = block.elementIds[size_t(part.leftOut.front())];
            grid.firstMissingNode = part.firstMissingNode;
        }
        leftOut.insert(leftOut.end(), part.leftOut.begin(), part.leftOut.end());
    }
    if (leftOut.empty())
        return true;
    grid.leftOut += qint64(leftOut.size());
    const bool types = !block.marcTypes.empty();
    size_t kept = 0;
    size_t next = 0; // the next left-out cell
    for (size_t cell = 0; cell < size_t(cells); ++cell) {
        if (cancelled(qint64(cell)))
            return false;
        if (next < leftOut.size() && size_t(leftOut[next]) == cell) {
            ++next;
            continue;
        }
        if (kept != cell) {
            std::copy_n(block.nodes.data() + cell * size_t(nodes), nodes, block.nodes.data() + kept * size_t(nodes));
            block.elementIds[kept] = block.elementIds[cell];
            if (types)
                block.marcTypes[kept] = block.marcTypes[cell];
        }
        ++kept;
    }
    block.nodes.resize(kept * size_t(nodes));
    block.elementIds.resize(kept);
    if (types)
        block.marcTypes.resize(kept);
    return true;
}

} // namespace

EVtkGrid EVtkGrid::fromProject(const EProject &project, const std::atomic<bool> *cancelFlag)
{
    const ECancelPoll cancelled(cancelFlag);
    EVtkGrid grid;
    const EProjectNodeStore &nodes = project.nodeStore;
    const qint64 nodeCount = nodes.count();
    grid.coordinates.resize(size_t(3 * nodeCount));
    grid.nodeIds.resize(size_t(nodeCount));
    EThreadFanOut::forSlices(nodeCount, qint64(1) << 16, EThreadFanOut::MemoryBoundThreads,
                             [&](qint64 begin, qint64 end) {
                                 for (qint64 i = begin; i < end; ++i) {
                                     if (cancelled(i - begin))
                                         return;
                                     const EProjectNode &node = nodes.at(i);
                                     grid.coordinates[size_t(3 * i)] = node.x;
                                     grid.coordinates[size_t(3 * i + 1)] = node.y;
                                     grid.coordinates[size_t(3 * i + 2)] = node.z;
                                     grid.nodeIds[size_t(i)] = qint32(node.id);
                                 }
                             });
    if (cancelled.now()) {
        grid.cancelled = true;
        return grid;
    }

    const EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind);
    const qint64 brickCount = bricks ? bricks->count() : 0;
    if (brickCount == 0) {
        grid.addVertexCellsIfNoCells();
        return grid;
    }
    const ENodeIndex index(grid.nodeIds.data(), grid.pointCount());
    CellBlock block;
    block.vtkType = VtkTetra;
    block.cellNodes = EBrick8Element::TetraCornerCount;
    block.nodes.resize(size_t(brickCount * block.cellNodes));
    block.elementIds.resize(size_t(brickCount));
    EThreadFanOut::forSlices(brickCount, qint64(1) << 16, EThreadFanOut::MemoryBoundThreads,
                             [&](qint64 begin, qint64 end) {
                                 for (qint64 i = begin; i < end; ++i) {
                                     if (cancelled(i - begin))
                                         return;
                                     block.elementIds[size_t(i)] = qint32(bricks->at(i).id);
                                 }
                             });
    const bool resolved = !cancelled.now()
                          && resolveCells(
                              grid, block, index,
                              [bricks](qint64 cell, int corner) {
                                  return qint32(bricks->at(cell).node(EBrick8Element::tetraCornerSlot(corner)));
                              },
                              cancelled);
    if (!resolved) {
        grid.cancelled = true;
        return grid;
    }
    grid.blocks.push_back(std::move(block));
    grid.addVertexCellsIfNoCells();
    return grid;
}

EVtkGrid EVtkGrid::fromMesh(EMesh &&mesh, const std::atomic<bool> *cancelFlag)
{
    const ECancelPoll cancelled(cancelFlag);
    EVtkGrid grid;
    grid.marcTypes = true;
    grid.coordinates = std::move(mesh.coordinates);
    grid.nodeIds = std::move(mesh.nodeIds);
    const ENodeIndex index(grid.nodeIds.data(), grid.pointCount());
    for (CellBlock &meshBlock : mesh.blocks) {
        CellBlock block = std::move(meshBlock);
        // Each cell's node IDs become point indices where they stand.
        const qint32 *ids = block.nodes.data();
        const qint64 nodesPerCell = block.cellNodes;
        if (!resolveCells(
                grid, block, index, [ids, nodesPerCell](qint64 cell, int n) { return ids[cell * nodesPerCell + n]; },
                cancelled)) {
            grid.cancelled = true;
            break;
        }
        grid.blocks.push_back(std::move(block));
    }
    mesh.blocks.clear();
    return grid;
}

void EVtkGrid::addVertexCellsIfNoCells()
{
    if (cellCount() > 0 || pointCount() == 0)
        return;
    CellBlock block;
    block.vtkType = VtkVertex;
    block.cellNodes = 1;
    block.nodes.resize(size_t(pointCount()));
    for (qint64 i = 0; i < pointCount(); ++i)
        block.nodes[size_t(i)] = qint32(i);
    block.elementIds.assign(size_t(pointCount()), 0);
    if (marcTypes)
        block.marcTypes.assign(size_t(pointCount()), 0);
    blocks.clear();
    blocks.push_back(std::move(block));
}

QString EVtkGrid::leftOutText(const QString &where) const
{
    if (leftOut == 0)
        return QString();
    return QStringLiteral("%1: left out %2 %3 that name%4 nodes not in the deck; the first: element %5 names node %6")
        .arg(where)
        .arg(leftOut)
        .arg(QLatin1String(leftOut == 1 ? "element" : "elements"))
        .arg(QLatin1String(leftOut == 1 ? "s" : ""))
        .arg(firstLeftOutElement)
        .arg(firstMissingNode);
}
