/*
 * Builds the grid that the VTK writers share, either from a project's nodes and bricks or by
 * taking over a deck's mesh. Both ways fill the points first, index their IDs, and let
 * resolveCells() turn each block's node IDs into point indices, dropping and counting the cells
 * that cannot be resolved. Only then does the mesh build look up sets in addSets(), because set
 * members are positions among the cells that remain. A cancel at any stage ends the build with
 * `cancelled` set, and the text methods report what was left out.
 */
#include "evtkgrid.h"
#include "enodeindex.h"

#include <ecancelpoll.h>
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

// Folds two cases into -1, an ID that is not among the points and an index too large for the grid,
// so that callers need one test. The largest index passed on is 2147483646.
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
    // A part is worth a thread only from 65536 cells on, so a small block stays on few threads.
    const int parts = EThreadFanOut::threadsFor(cells, qint64(1) << 16, EThreadFanOut::MemoryBoundThreads);
    std::vector<Part> found(static_cast<size_t>(parts));
    EThreadFanOut::run(parts, [&](int part) {
        Part &mine = found[size_t(part)];
        // The bounds are computed so that neighbouring parts meet exactly: 200000 cells in 3 parts
        // split at 66666 and 133333. Each part writes only its own cells and its own Part, so no
        // lock is needed.
        for (qint64 cell = cells * part / parts; cell < cells * (part + 1) / parts; ++cell) {
            if (cancelled(cell))
                return;
            qint32 *out = block.nodes.data() + cell * nodes;
            for (int n = 0; n < nodes; ++n) {
                // The ID must be read before out[n] is written, as both may be the same element.
                // Going node by node keeps the IDs still to be read intact.
                const qint32 nodeId = idOf(cell, n);
                const qint64 point = pointOf(index, nodeId);
                if (point < 0) {
                    // Only the part's first miss is kept for the message. The cell may be left
                    // half converted by the break, which does no harm because it is removed below.
                    if (mine.leftOut.empty())
                        mine.firstMissingNode = nodeId;
                    mine.leftOut.push_back(cell);
                    break;
                }
                out[n] = qint32(point);
            }
        }
    });
    // A cancelled part returns early and leaves IDs and indices mixed in the block, so the block
    // must not be used after this.
    if (cancelled.cancelled())
        return false;

    std::vector<qint64> leftOut;
    for (const Part &part : found) {
        // Parts cover ascending cells, so the first part with a miss holds the block's first one.
        // The test of grid.leftOut keeps the entry of an earlier block, which is why the count is
        // raised only after this loop.
        if (!part.leftOut.empty() && grid.leftOut == 0 && leftOut.empty()) {
            grid.firstLeftOutElement = block.elementIds[size_t(part.leftOut.front())];
            grid.firstMissingNode = part.firstMissingNode;
        }
        leftOut.insert(leftOut.end(), part.leftOut.begin(), part.leftOut.end());
    }
    if (leftOut.empty())
        return true;
    grid.leftOut += qint64(leftOut.size());
    // Blocks of a project carry no Marc types, so that array is moved and shortened only where it
    // is filled.
    const bool types = !block.marcTypes.empty();
    size_t kept = 0;
    size_t next = 0; // the next left-out cell
    for (size_t cell = 0; cell < size_t(cells); ++cell) {
        if (cancelled(qint64(cell)))
            return false;
        // leftOut is in ascending order, so one cursor is enough. With 5 cells and 1 and 3 left
        // out, cell 2 moves to place 1 and cell 4 to place 2, and 3 are kept.
        if (next < leftOut.size() && size_t(leftOut[next]) == cell) {
            ++next;
            continue;
        }
        if (kept != cell) {
            // The target lies at least one whole cell below the source, so the two ranges never
            // overlap and no unread cell is overwritten.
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

// A set member that names nothing of the grid: counted, the first one kept.
void leftOutMember(EVtkGrid &grid, const EMesh::Set &set, qint64 member, qint64 count = 1)
{
    // The zero count marks that nothing has been recorded yet, so the details must be stored
    // before it is raised. For a run, `member` is its first missing ID and `count` its length.
    if (grid.setMembersLeftOut == 0) {
        grid.firstLeftOutSet = set.name;
        grid.firstLeftOutKind = set.kind;
        grid.firstLeftOutMember = member;
    }
    grid.setMembersLeftOut += count;
}

// IDs to their index among the grid's cells or points, and the span of the IDs.
struct EIdLookup {
    const ENodeIndex &index;
    qint64 count;
    qint32 smallest;
    qint32 largest;
    const qint32 *ids; // the ID of each index

    // The IDs from first to last: found(index, id) for each one of the grid
    // (the first index of a repeated ID), missed(id, n) for those that are not,
    // in runs. Looks at no more IDs than the grid holds.
    template <typename Found, typename Missed>
    bool eachOf(qint32 first, qint32 last, const Found &found, const Missed &missed, const ECancelPoll &cancelled) const
    {
        // Widened before subtracting, since the distance between two 32-bit IDs may not fit in 32
        // bits.
        const qint64 span = qint64(last) - first + 1;
        const qint64 from = std::max<qint64>(first, smallest);
        const qint64 to = std::min<qint64>(last, largest);
        // The range lies wholly outside the grid's IDs, so it is one missed run and no lookup is
        // made.
        if (count == 0 || from > to) {
            missed(first, span);
            return true;
        }
        qint64 hits = 0;
        // Walks whichever is shorter, the clipped ID range or the grid's own list. For IDs 10, 20
        // and 30 and the range 5 to 25, the clipped range 10 to 25 has 16 IDs against 3 in the
        // grid, so the list is walked.
        if (to - from + 1 <= count) {
            for (qint64 id = from; id <= to; ++id) {
                if (cancelled(id - from))
                    return false;
                const qint64 at = index.find(qint32(id));
                if (at >= 0) {
                    found(at, qint32(id));
                    ++hits;
                }
            }
        } else {
            for (qint64 at = 0; at < count; ++at) {
                if (cancelled(at))
                    return false;
                const qint32 id = ids[at];
                // Comparing the index with `at` passes over later copies of a repeated ID. Without
                // it, hits could exceed the number of distinct IDs and the missed count would be
                // too small.
                if (id >= from && id <= to && index.find(id) == at) {
                    found(at, id);
                    ++hits;
                }
            }
        }
        if (hits < span) {
            // The first ID of the range that names nothing, for the message.
            qint64 firstMissing = first;
            // Some ID of the range is missing here, so the search ends within it. With grid IDs 1
            // to 5 and the range 4 to 8, it passes 4 and 5 and reports 6 with a count of 3.
            while (firstMissing <= last && firstMissing >= from && firstMissing <= to
                   && index.find(qint32(firstMissing)) >= 0)
                ++firstMissing;
            // One call covers all the misses, even when they are scattered: the ID is the first of
            // them and the count is their total.
            missed(qint32(firstMissing), span - hits);
        }
        return true;
    }
};

// Looks the chosen sets up among the grid's cells and points, once. False on a cancel.
bool addSets(EVtkGrid &grid, std::vector<EMesh::Set> &&deckSets, const ESetChoice &choice, const ENodeIndex &points,
             const ECancelPoll &cancelled)
{
    // This also skips the face and edge sets, which every other choice keeps.
    if (choice.isNone())
        return true;
    // Taken before any set is emptied, as the choice by name needs the names. The sets are later
    // emptied in place and not erased, so that chosen[s] still belongs to deckSets[s].
    const std::vector<bool> chosen = choice.chosen(deckSets);
    bool elements = false;
    for (size_t s = 0; s < deckSets.size(); ++s) {
        // The items of the sets not chosen go before the indices are made.
        if (!chosen[s] && !deckSets[s].hasSides())
            deckSets[s] = EMesh::Set();
        elements = elements || ((chosen[s] || deckSets[s].hasSides()) && deckSets[s].kind != EMesh::Set::Kind::Nodes);
    }

    // The cells' element IDs in the grid's order, and an index of them: only for element, face or edge sets.
    // A grid of one block (the most usual) lends its own.
    EMesh::Array<qint32> joined;
    // Stays null with a count of 0 when only node sets are wanted, which saves indexing the cells.
    const qint32 *elementIds = nullptr;
    qint64 cellCount = 0;
    if (elements && grid.blocks.size() == 1) {
        elementIds = grid.blocks.front().elementIds.data();
        cellCount = grid.blocks.front().cellCount();
    } else if (elements) {
        // Joined in block order, so that a position here is the cell's index over the whole grid:
        // after a first block of 3 cells, the second block starts at index 3. The array must live
        // until the lookups are done, since they read through its pointer.
        joined.reserve(size_t(grid.cellCount()));
        for (const EVtkGrid::CellBlock &block : grid.blocks)
            joined.insert(joined.end(), block.elementIds.begin(), block.elementIds.end());
        elementIds = joined.data();
        cellCount = qint64(joined.size());
    }
    const ENodeIndex cells(elementIds, cellCount);
    auto lookup = [](const ENodeIndex &index, const qint32 *ids, qint64 count) {
        // Starting from the opposite extremes leaves smallest above largest for an empty list, so
        // no range can overlap it.
        qint32 smallest = std::numeric_limits<qint32>::max();
        qint32 largest = std::numeric_limits<qint32>::min();
        for (qint64 i = 0; i < count; ++i) {
            smallest = std::min(smallest, ids[i]);
            largest = std::max(largest, ids[i]);
        }
        // The result refers to the index and the ID array without copying them, so both must
        // outlive it.
        return EIdLookup{index, count, smallest, largest, ids};
    };
    const EIdLookup cellLookup = lookup(cells, elementIds, cellCount);
    const EIdLookup pointLookup = lookup(points, grid.nodeIds.data(), grid.pointCount());

    for (size_t s = 0; s < deckSets.size(); ++s) {
        EMesh::Set &set = deckSets[s];
        if (!chosen[s] && !set.hasSides())
            continue;
        const bool ofPoints = set.kind == EMesh::Set::Kind::Nodes;
        const EIdLookup &ids = ofPoints ? pointLookup : cellLookup;
        auto missed = [&](qint32 id, qint64 count) { leftOutMember(grid, set, id, count); };
        // An upper estimate of the members. A range adds at most the grid's own count: one of a
        // million IDs over 5000 cells adds 5000.
        qint64 expected = qint64(set.ids.size());
        for (const EMesh::Set::Range &range : set.ranges)
            expected += std::min<qint64>(qint64(range.last) - range.first + 1, ids.count);

        if (set.hasSides()) {
            // Element and number pairs, each once, in order.
            std::vector<std::pair<qint32, qint32>> members;
            // Bounds only the memory reserved ahead; the vector still grows if more pairs turn up.
            members.reserve(size_t(std::min<qint64>(expected, ids.count * 8)));
            for (size_t i = 0; i < set.ids.size(); ++i) {
                if (cancelled(qint64(i)))
                    return false;
                // Members of a side set keep their element ID, not the cell index, so the lookup
                // only tests that the element is in the grid.
                if (ids.index.find(set.ids[i]) >= 0)
                    members.emplace_back(set.ids[i], set.sides[i]);
                else
                    missed(set.ids[i], 1);
            }
            for (const EMesh::Set::Range &range : set.ranges) {
                if (!ids.eachOf(
                        range.first, range.last, [&](qint64, qint32 id) { members.emplace_back(id, range.side); },
                        missed, cancelled))
                    return false;
            }
            // Single items and ranges may name the same pair, and unique() removes only
            // neighbours, so the sort has to come first. The pairs (7,2), (3,1), (7,2) end as 3,
            // 1, 7, 2.
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
            EVtkGrid::SideSet sideSet;
            sideSet.name = set.name;
            sideSet.kind = set.kind;
            sideSet.members.reserve(2 * members.size());
            for (const auto &[id, side] : members)
                sideSet.members.insert(sideSet.members.end(), {id, side});
            grid.sideSets.push_back(std::move(sideSet));
            continue;
        }

        EVtkGrid::Set gridSet;
        gridSet.name = set.name;
        gridSet.ofPoints = ofPoints;
        // Sized by the cells or the points, depending on the kind of set, because members are
        // indices into one of them.
        gridSet.members = EIndexSet(ids.count, expected);
        for (size_t i = 0; i < set.ids.size(); ++i) {
            if (cancelled(qint64(i)))
                return false;
            const qint64 at = ids.index.find(set.ids[i]);
            // A missing ID that is listed twice is counted twice, as each listing goes through
            // here.
            if (at >= 0 && at < ids.count)
                gridSet.members.add(at);
            else
                missed(set.ids[i], 1);
        }
        for (const EMesh::Set::Range &range : set.ranges) {
            if (!ids.eachOf(
                    range.first, range.last, [&](qint64 at, qint32) { gridSet.members.add(at); }, missed, cancelled))
                return false;
        }
        // Called once both the single items and the ranges have been added, before the set is
        // handed to the grid.
        gridSet.members.finish();
        // The deck's items are no longer needed once looked up.
        set = EMesh::Set();
        grid.sets.push_back(std::move(gridSet));
    }
    return true;
}

} // namespace

EVtkGrid EVtkGrid::fromProject(const EProject &project, const std::atomic<bool> *cancelFlag)
{
    const ECancelPoll cancelled(cancelFlag);
    EVtkGrid grid;
    const EProjectNodeStore &nodes = project.nodeStore;
    const qint64 nodeCount = nodes.count();
    // Both arrays get their full size before the threads start, so that each slice can write its
    // own places without moving the storage. Node 2 fills coordinates 6 to 8.
    grid.coordinates.resize(size_t(3 * nodeCount));
    grid.nodeIds.resize(size_t(nodeCount));
    EThreadFanOut::forSlices(nodeCount, qint64(1) << 16, EThreadFanOut::MemoryBoundThreads,
                             [&](qint64 begin, qint64 end) {
                                 for (qint64 i = begin; i < end; ++i) {
                                     // Counted from the start of the slice, so each slice polls on
                                     // its own steps wherever it begins.
                                     if (cancelled(i - begin))
                                         return;
                                     const EProjectNode &node = nodes.at(i);
                                     grid.coordinates[size_t(3 * i)] = node.x;
                                     grid.coordinates[size_t(3 * i + 1)] = node.y;
                                     grid.coordinates[size_t(3 * i + 2)] = node.z;
                                     grid.nodeIds[size_t(i)] = qint32(node.id);
                                 }
                             });
    // A slice that stopped early cannot report it, so the flag is looked at again here before the
    // arrays are used.
    if (cancelled.cancelled()) {
        grid.cancelled = true;
        return grid;
    }

    const EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind);
    const qint64 brickCount = bricks ? bricks->count() : 0;
    if (brickCount == 0) {
        grid.addVertexCellsIfNoCells();
        return grid;
    }
    // Made only now because it is built from nodeIds, which the slices above have just filled.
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
    // The element IDs have to be in place first, since resolveCells() names the first cell left
    // out by them and moves them along with the cells. The node IDs are read straight from the
    // bricks, so block.nodes needs only its size.
    const bool resolved = !cancelled.cancelled()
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
    // The block may be empty by now if every brick named a missing node. The next call then
    // replaces it with vertex cells.
    grid.blocks.push_back(std::move(block));
    grid.addVertexCellsIfNoCells();
    return grid;
}

EVtkGrid EVtkGrid::fromMesh(EMesh &&mesh, const std::atomic<bool> *cancelFlag, const ESetChoice &sets)
{
    const ECancelPoll cancelled(cancelFlag);
    EVtkGrid grid;
    grid.marcTypes = true;
    grid.coordinates = std::move(mesh.coordinates);
    grid.nodeIds = std::move(mesh.nodeIds);
    // Built after the move, from the array the grid now owns, and used for both the cells and the
    // node sets.
    const ENodeIndex index(grid.nodeIds.data(), grid.pointCount());
    for (CellBlock &meshBlock : mesh.blocks) {
        CellBlock block = std::move(meshBlock);
        // Each cell's node IDs become point indices where they stand.
        const qint32 *ids = block.nodes.data();
        // Kept apart from the block for the lambda, which reads IDs from the same storage that
        // receives the indices. That storage is shortened only after the last ID has been read.
        const qint64 nodesPerCell = block.cellNodes;
        if (!resolveCells(
                grid, block, index, [ids, nodesPerCell](qint64 cell, int n) { return ids[cell * nodesPerCell + n]; },
                cancelled)) {
            // The half-converted block is not added to the grid.
            grid.cancelled = true;
            break;
        }
        grid.blocks.push_back(std::move(block));
    }
    // What a cancel left unconverted is dropped here, before the set lookup needs memory of its
    // own.
    mesh.blocks.clear();
    // Runs after all the blocks are in place, since an element set's members count cells across
    // them, without those left out.
    if (!grid.cancelled && !addSets(grid, std::move(mesh.sets), sets, index, cancelled))
        grid.cancelled = true;
    mesh.sets.clear();
    return grid;
}

void EVtkGrid::addVertexCellsIfNoCells()
{
    // Calling this again changes nothing, because the vertex cells then count as cells. A grid
    // without points stays empty.
    if (cellCount() > 0 || pointCount() == 0)
        return;
    CellBlock block;
    block.vtkType = VtkVertex;
    block.cellNodes = 1;
    block.nodes.resize(size_t(pointCount()));
    for (qint64 i = 0; i < pointCount(); ++i)
        block.nodes[size_t(i)] = qint32(i);
    // One entry per vertex cell keeps the arrays the same length as the cell count; the Marc types
    // below are filled only when the grid carries them.
    block.elementIds.assign(size_t(pointCount()), 0);
    if (marcTypes)
        block.marcTypes.assign(size_t(pointCount()), 0);
    // Blocks can be present here although they hold no cell, after every cell was left out.
    blocks.clear();
    blocks.push_back(std::move(block));
}

QString EVtkGrid::leftOutText(const QString &where) const
{
    // One cell left out, element 17 for node 99, reads "out.vtu: left out 1 element that names
    // nodes not in the deck; the first: element 17 names node 99".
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

QString EVtkGrid::setsLeftOutText(const QString &where) const
{
    if (setMembersLeftOut == 0)
        return QString();
    // Noun and verb change together: "1 set member that names", but "3 set members that name".
    const bool one = setMembersLeftOut == 1;
    // Members of face and edge sets are worded as elements, because what failed to match is their
    // element ID.
    return QStringLiteral("%1: left out %2 set %3 that name%4 nothing in the mesh; the first: %5 %6 of %7 set %8")
        .arg(where)
        .arg(setMembersLeftOut)
        .arg(QLatin1String(one ? "member" : "members"))
        .arg(QLatin1String(one ? "s" : ""))
        .arg(QLatin1String(firstLeftOutKind == EMesh::Set::Kind::Nodes ? "node" : "element"))
        .arg(firstLeftOutMember)
        .arg(QLatin1String(EMesh::Set::kindName(firstLeftOutKind)))
        .arg(QString::fromUtf8(firstLeftOutSet));
}
