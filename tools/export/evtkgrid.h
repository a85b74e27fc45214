#ifndef EVTKGRID_H
#define EVTKGRID_H

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <vector>

#include <eindexset.h>
#include <emesh.h>
#include <esetchoice.h>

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

    // An element set as cell indices (over the blocks in their order), or a node
    // set as point indices: written as an array `set:NAME`, 1 for its members.
    struct Set {
        QByteArray name;
        bool ofPoints = false;
        EIndexSet members;
    };
    // A face or edge set: each member an element of the grid and its face or
    // edge number. No VTK file has a place for them.
    struct SideSet {
        QByteArray name;
        EMesh::Set::Kind kind = EMesh::Set::Kind::Faces;
        std::vector<qint32> members; // element ID and number, two values a member, in order
    };
    // The deck's sets chosen, in its order; the face and edge sets unless none is chosen.
    std::vector<Set> sets;
    std::vector<SideSet> sideSets;
    // Members of those sets that name no element or node of the grid (left out
    // with the types not in the table, or for naming missing nodes, or never in
    // the deck), and the first of them.
    qint64 setMembersLeftOut = 0;
    QByteArray firstLeftOutSet;
    EMesh::Set::Kind firstLeftOutKind = EMesh::Set::Kind::Elements;
    qint64 firstLeftOutMember = 0;

    // The project's nodes, and its bricks as the tetrahedra they hold; without
    // any, the nodes as vertex cells of element ID 0, so that readers that need a
    // cell read the grid and viewers show its points. Both builds stop within a
    // few milliseconds once `cancelFlag` is set (null: never), with `cancelled` set.
    static EVtkGrid fromProject(const EProject &project, const std::atomic<bool> *cancelFlag = nullptr);
    // The deck's whole mesh, taken over: its node IDs become point indices in
    // place, and the sets that `sets` chooses are looked up once.
    static EVtkGrid fromMesh(EMesh &&mesh, const std::atomic<bool> *cancelFlag = nullptr,
                             const ESetChoice &sets = ESetChoice());

    // A grid of points and no cell is one that some readers refuse (meshio needs
    // a cell) and viewers show as nothing: its points become vertex cells, of
    // element ID 0 and Marc type 0 (no element's).
    void addVertexCellsIfNoCells();

    qint64 pointCount() const { return qint64(nodeIds.size()); }
    qint64 cellCount() const { return EMesh::cellCount(blocks); }
    // "2 elements name nodes that are not in the deck, and were left out; the
    // first: element 17 names node 99", or empty when none was left out.
    QString leftOutText(const QString &where) const;
    // "out.vtu: left out 3 set members that name nothing in the mesh; the first:
    // element 99 of element set grain3", or empty when none was.
    QString setsLeftOutText(const QString &where) const;
};

#endif // EVTKGRID_H
