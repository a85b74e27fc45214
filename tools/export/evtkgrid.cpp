#include "evtkgrid.h"
#include "enodeindex.h"

#include <ebrick8element.h>
#include <emesh.h>
#include <eproject.h>

#include <limits>

namespace {

constexpr int VtkVertex = 1;
constexpr int VtkTetra = 10;

// The grid holds point indices as 32-bit integers, half the memory of 64: a cell
// that would name a point past them is left out and counted like one that
// names a missing node (a deck of more than 2^31 nodes, hundreds of GB).
constexpr qint64 MaxPoints = std::numeric_limits<qint32>::max();

qint64 pointOf(const ENodeIndex &index, int nodeId)
{
    const qint64 point = index.find(nodeId);
    return point < MaxPoints ? point : -1;
}

} // namespace

EVtkGrid EVtkGrid::fromProject(const EProject &project)
{
    EVtkGrid grid;
    const EProjectNodeStore &nodes = project.nodeStore;
    const qint64 nodeCount = nodes.count();
    grid.coordinates.resize(size_t(3 * nodeCount));
    grid.nodeIds.resize(size_t(nodeCount));
    for (qint64 i = 0; i < nodeCount; ++i) {
        const EProjectNode &node = nodes.at(i);
        grid.coordinates[size_t(3 * i)] = node.x;
        grid.coordinates[size_t(3 * i + 1)] = node.y;
        grid.coordinates[size_t(3 * i + 2)] = node.z;
        grid.nodeIds[size_t(i)] = qint32(node.id);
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
    block.points.reserve(size_t(brickCount * block.cellNodes));
    block.elementIds.reserve(size_t(brickCount));
    for (qint64 i = 0; i < brickCount; ++i) {
        const EProjectElement &brick = bricks->at(i);
        qint64 points[EBrick8Element::TetraCornerCount];
        int corner = 0;
        for (; corner < EBrick8Element::TetraCornerCount; ++corner) {
            points[corner] = pointOf(index, brick.node(EBrick8Element::tetraCornerSlot(corner)));
            if (points[corner] < 0)
                break;
        }
        if (corner < EBrick8Element::TetraCornerCount) {
            if (grid.leftOut++ == 0) {
                grid.firstLeftOutElement = qint32(brick.id);
                grid.firstMissingNode = brick.node(EBrick8Element::tetraCornerSlot(corner));
            }
            continue;
        }
        for (qint64 point : points)
            block.points.push_back(qint32(point));
        block.elementIds.push_back(qint32(brick.id));
    }
    grid.blocks.push_back(std::move(block));
    grid.addVertexCellsIfNoCells();
    return grid;
}

EVtkGrid EVtkGrid::fromMesh(EMesh &&mesh)
{
    EVtkGrid grid;
    grid.marcTypes = true;
    grid.coordinates = std::move(mesh.coordinates);
    grid.nodeIds = std::move(mesh.nodeIds);
    const ENodeIndex index(grid.nodeIds.data(), grid.pointCount());
    for (EMesh::CellBlock &meshBlock : mesh.blocks) {
        CellBlock block;
        block.vtkType = meshBlock.vtkType;
        block.cellNodes = meshBlock.cellNodes;
        block.points = std::move(meshBlock.nodes);
        block.elementIds = std::move(meshBlock.elementIds);
        block.marcTypes = std::move(meshBlock.marcTypes);
        // Each cell's node IDs become point indices where they stand; the cells
        // that keep all their nodes move down over those left out.
        const size_t nodesPerCell = size_t(block.cellNodes);
        size_t kept = 0;
        for (size_t cell = 0; cell < block.elementIds.size(); ++cell) {
            const qint32 *ids = &block.points[cell * nodesPerCell];
            qint32 *out = &block.points[kept * nodesPerCell];
            size_t n = 0;
            for (; n < nodesPerCell; ++n) {
                const qint64 point = pointOf(index, ids[n]);
                if (point < 0)
                    break;
                out[n] = qint32(point);
            }
            if (n < nodesPerCell) {
                if (grid.leftOut++ == 0) {
                    grid.firstLeftOutElement = block.elementIds[cell];
                    grid.firstMissingNode = ids[n];
                }
                // The indices written so far over this cell's own IDs are dropped with it.
                continue;
            }
            block.elementIds[kept] = block.elementIds[cell];
            block.marcTypes[kept] = block.marcTypes[cell];
            ++kept;
        }
        block.points.resize(kept * nodesPerCell);
        block.elementIds.resize(kept);
        block.marcTypes.resize(kept);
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
    block.points.resize(size_t(pointCount()));
    for (qint64 i = 0; i < pointCount(); ++i)
        block.points[size_t(i)] = qint32(i);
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
