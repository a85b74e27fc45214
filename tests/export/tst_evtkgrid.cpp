/*
 * Checks how EVtkGrid turns an EMesh or an EProject into cells that name their points by
 * zero-based position instead of node id. Small inputs are built by hand, passed through fromMesh
 * or fromProject, and the resulting blocks compared with arrays worked out beforehand. Cells with
 * an unknown node must drop out together with their ids and types, while the grid keeps the count
 * and the first case for its message. The last test covers a build stopped through an atomic flag.
 */
#include <ebrick8element.h>
#include <emesh.h>
#include <eproject.h>
#include <evtkgrid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

namespace {

using Ints = EMesh::Array<qint32>;
using Doubles = EMesh::Array<double>;

// Every cell of the block gets one Marc type, 134 for VTK type 10 and 7 for anything else. The
// ids' size is read before they are moved into the block; after the move it could no longer be
// relied on.
EMesh::CellBlock cellBlock(int vtkType, int cellNodes, EMesh::Array<qint32> nodes, EMesh::Array<qint32> ids)
{
    EMesh::CellBlock block;
    block.vtkType = vtkType;
    block.cellNodes = cellNodes;
    block.nodes = std::move(nodes);
    block.marcTypes.assign(ids.size(), vtkType == 10 ? 134 : 7);
    block.elementIds = std::move(ids);
    return block;
}

TEST(EVtkGrid, MeshCellsNameTheirPointsAndLeaveOutThoseWithMissingNodes)
{
    EMesh mesh;
    // Node 5 is given twice: its first point stands for it.
    mesh.nodeIds = {5, 9, 7, 5, 8};
    mesh.coordinates.assign(3 * mesh.nodeIds.size(), 0.0);
    // The second tetrahedron names node 4, the last brick node 99: both are left
    // out, and the cells after them move down in their place.
    mesh.blocks.push_back(cellBlock(10, 4, {5, 9, 7, 8, 5, 9, 4, 8, 8, 7, 9, 5}, {1, 2, 3}));
    mesh.blocks.push_back(cellBlock(12, 8, {5, 9, 7, 8, 5, 9, 7, 8, 9, 9, 9, 9, 9, 9, 9, 99}, {4, 5}));

    const EVtkGrid grid = EVtkGrid::fromMesh(std::move(mesh));
    ASSERT_EQ(grid.blocks.size(), 2U);
    // Ids 5, 9, 7, 5, 8 stand at points 0 to 4, so 5 maps to 0 and never to 3, and 8 maps to 4.
    // The third tetrahedron 8, 7, 9, 5 thus becomes 4, 2, 1, 0 and follows the first directly.
    EXPECT_EQ(grid.blocks[0].nodes, (Ints{0, 1, 2, 4, 4, 2, 1, 0}));
    EXPECT_EQ(grid.blocks[0].elementIds, (Ints{1, 3}));
    EXPECT_EQ(grid.blocks[0].marcTypes, (Ints{134, 134}));
    EXPECT_EQ(grid.blocks[1].nodes, (Ints{0, 1, 2, 4, 0, 1, 2, 4}));
    EXPECT_EQ(grid.blocks[1].elementIds, (Ints{4}));
    EXPECT_EQ(grid.leftOut, 2);
    EXPECT_EQ(grid.leftOutText(QStringLiteral("out.vtu")),
              QStringLiteral("out.vtu: left out 2 elements that name nodes not in the deck; the first: element 2 "
                             "names node 4"));
}

TEST(EVtkGrid, CellsLeftOutAcrossTheThreadsSlicesKeepTheirOrder)
{
    // Enough cells for several threads; three of them name node 99, in different slices.
    const qint64 cells = 300000;
    // Zero-based cell positions; element ids are one higher, so elements 6, 150001 and 300000 are
    // the ones left out.
    const qint64 missing[] = {5, 150000, cells - 1};
    EMesh mesh;
    mesh.nodeIds = {1, 2, 3, 4};
    mesh.coordinates.assign(12, 0.0);
    EMesh::CellBlock block = cellBlock(10, 4, {}, {});
    for (qint64 cell = 0; cell < cells; ++cell) {
        const bool left = std::find(std::begin(missing), std::end(missing), cell) != std::end(missing);
        block.nodes.insert(block.nodes.end(), {4, 3, 2, left ? 99 : 1});
        block.elementIds.push_back(qint32(cell + 1));
        block.marcTypes.push_back(134);
    }
    mesh.blocks.push_back(std::move(block));

    const EVtkGrid grid = EVtkGrid::fromMesh(std::move(mesh));
    EXPECT_EQ(grid.leftOut, 3);
    EXPECT_EQ(grid.firstLeftOutElement, 6);
    EXPECT_EQ(grid.firstMissingNode, 99);
    ASSERT_EQ(grid.blocks.size(), 1U);
    const EVtkGrid::CellBlock &kept = grid.blocks[0];
    ASSERT_EQ(kept.cellCount(), cells - 3);
    ASSERT_EQ(kept.nodes.size(), size_t(4 * (cells - 3)));
    qint32 expected = 1;
    // The expected id steps over 6 and 150001. The third gap, 300000, was the last cell, so the
    // loop ends at 299999 without meeting it. Each kept cell ends in node 1, which is point 0.
    for (qint64 cell = 0; cell < kept.cellCount(); ++cell, ++expected) {
        if (expected == 6 || expected == 150001)
            ++expected;
        ASSERT_EQ(kept.elementIds[size_t(cell)], expected) << cell;
        ASSERT_EQ(kept.nodes[size_t(4 * cell + 3)], 0) << cell;
    }
}

TEST(EVtkGrid, ProjectBricksBecomeTheirTetrahedra)
{
    EProject project;
    // The ids are stored out of order so that a point's position differs from its id: corners 1,
    // 2, 3, 4 must come out as 1, 2, 0, 3.
    for (int id : {3, 1, 2, 4}) {
        EProjectNode node;
        node.id = quint32(id) & 0x7FFFFFFFu;
        node.x = id;
        node.y = 0.5;
        node.z = -id;
        project.nodeStore.append(&node);
    }
    EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind);
    ASSERT_NE(bricks, nullptr);
    EBrick8Element brick;
    brick.id = 17u;
    const int corners[] = {1, 2, 3, 4};
    for (int corner = 0; corner < 4; ++corner)
        brick.setTetraCorner(corner, corners[corner]);
    bricks->append(&brick);
    brick.id = 18u;
    // Only the last corner changes, so node 6 is the single reason this brick is left out.
    brick.setTetraCorner(3, 6); // not in the project
    bricks->append(&brick);

    const EVtkGrid grid = EVtkGrid::fromProject(project);
    EXPECT_EQ(grid.nodeIds, (Ints{3, 1, 2, 4}));
    EXPECT_EQ(grid.coordinates, (Doubles{3, 0.5, -3, 1, 0.5, -1, 2, 0.5, -2, 4, 0.5, -4}));
    ASSERT_EQ(grid.blocks.size(), 1U);
    EXPECT_EQ(grid.blocks[0].vtkType, 10);
    EXPECT_EQ(grid.blocks[0].nodes, (Ints{1, 2, 0, 3}));
    EXPECT_EQ(grid.blocks[0].elementIds, (Ints{17}));
    EXPECT_FALSE(grid.marcTypes);
    EXPECT_EQ(grid.leftOut, 1);
    EXPECT_EQ(grid.firstLeftOutElement, 18);
    EXPECT_EQ(grid.firstMissingNode, 6);
}

TEST(EVtkGrid, BuildsStopAtACancelAndSaySo)
{
    // Builds a new mesh for each call, since fromMesh is handed the mesh as a temporary.
    auto bigMesh = [] {
        EMesh mesh;
        mesh.nodeIds = {1, 2, 3, 4};
        mesh.coordinates.assign(12, 0.0);
        EMesh::CellBlock block = cellBlock(10, 4, {}, {});
        for (qint32 cell = 1; cell <= 100000; ++cell) {
            block.nodes.insert(block.nodes.end(), {1, 2, 3, 4});
            block.elementIds.push_back(cell);
            block.marcTypes.push_back(134);
        }
        mesh.blocks.push_back(std::move(block));
        return mesh;
    };
    EProject project;
    EProjectNode node;
    node.id = 1u;
    project.nodeStore.append(&node);
    EBrick8Element brick;
    for (int corner = 0; corner < 4; ++corner)
        brick.setTetraCorner(corner, 1);
    project.elementManager.manager(EBrick8Element::Kind)->append(&brick);

    const std::atomic<bool> going{false};
    // The flag is already set before the build starts, so the outcome does not depend on timing. A
    // flag that stays false must leave the result unmarked.
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(EVtkGrid::fromMesh(bigMesh(), &going).cancelled);
    EXPECT_FALSE(EVtkGrid::fromProject(project, &going).cancelled);
    const EVtkGrid stoppedMesh = EVtkGrid::fromMesh(bigMesh(), &cancelled);
    EXPECT_TRUE(stoppedMesh.cancelled);
    EXPECT_TRUE(stoppedMesh.blocks.empty());
    const EVtkGrid stoppedProject = EVtkGrid::fromProject(project, &cancelled);
    EXPECT_TRUE(stoppedProject.cancelled);
    // A stopped build hands back no blocks at all, even for this project of one node and one
    // brick.
    EXPECT_TRUE(stoppedProject.blocks.empty());
}

} // namespace
