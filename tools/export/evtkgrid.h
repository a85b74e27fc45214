#ifndef EVTKGRID_H
#define EVTKGRID_H

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <vector>

#include <emesh.h>

class EProject;

// What the VTK writers write: points with their node IDs, and cells of one or
// more VTK types naming their nodes by point index, each with its element ID
// and, for a deck's whole mesh, its Marc type. Built once and written by as many
// writers as asked for. A cell that names a node ID the points do not hold is
// left out and counted.
struct EVtkGrid {
    // The mesh's cell blocks, their nodes named by point index.
    using CellBlock = EMesh::CellBlock;

    EMesh::Array<double> coordinates; // x, y and z of each point
    EMesh::Array<qint32> nodeIds;
    std::vector<CellBlock> blocks;
    // Whether the cells carry `marc_type`.
    bool marcTypes = false;
    // Cells left out for a node that is not among the points, and the first of them.
    qint64 leftOut = 0;
    qint32 firstLeftOutElement = 0;
    qint32 firstMissingNode = 0;
    // The build stopped at a cancel: the grid is incomplete and is not to be written.
    bool cancelled = false;

    // The project's nodes, and its bricks as the tetrahedra they hold; without
    // any, the nodes as vertex cells of element ID 0, so that readers that need a
    // cell read the grid and viewers show its points. Both builds stop within a
    // few milliseconds once `cancelFlag` is set (null: never), with `cancelled` set.
    static EVtkGrid fromProject(const EProject &project, const std::atomic<bool> *cancelFlag = nullptr);
    // The deck's whole mesh, taken over: its node IDs become point indices in place.
    static EVtkGrid fromMesh(EMesh &&mesh, const std::atomic<bool> *cancelFlag = nullptr);

    // A grid of points and no cell is one that some readers refuse (meshio needs
    // a cell) and viewers show as nothing: its points become vertex cells, of
    // element ID 0 and Marc type 0 (no element's).
    void addVertexCellsIfNoCells();

    qint64 pointCount() const { return qint64(nodeIds.size()); }
    qint64 cellCount() const
    {
        qint64 cells = 0;
        for (const CellBlock &block : blocks)
            cells += block.cellCount();
        return cells;
    }
    // "2 elements name nodes that are not in the deck, and were left out; the
    // first: element 17 names node 99", or empty when none was left out.
    QString leftOutText(const QString &where) const;
};

#endif // EVTKGRID_H
