// Feeds arbitrary bytes as a deck through the whole-mesh reader and makes the
// grid the exports write from its mesh. Whatever the bytes, the reader must end
// with a mesh whose blocks fit the element table, or with a failure that says
// where; the grid's point indices must name points, its sets' members cells or
// points of the grid; nothing may crash or touch
// memory it does not own.
#include <eelementtable.h>
#include <emeshreader.h>
#include <evtkgrid.h>
#include <fuzzharness.h>

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using fuzzing::check;
    const QString name = QString::fromLocal8Bit(fuzzing::writeDeck(data, size, "deck.dat"));

    EMeshReader reader;
    EMesh mesh;
    if (!reader.read(name, &mesh)) {
        if (size == 0) {
            check(reader.failure() == EMeshReader::Failure::Empty, "an empty deck fails as one that holds no line");
            return 0;
        }
        check(reader.failure() == EMeshReader::Failure::Format, "a deck in memory fails only on its format");
        check(reader.errorString().startsWith(QLatin1String("Format Error: ")), "the importer's words");
        check(reader.row() > 0 && reader.column() > 0, "a format error names its position");
        return 0;
    }
    check(mesh.coordinates.size() == 3 * mesh.nodeIds.size(), "three coordinates a node");
    for (const EMesh::CellBlock &block : mesh.blocks) {
        check(block.nodes.size() == size_t(block.cellCount()) * size_t(block.cellNodes), "cellNodes a cell");
        check(block.marcTypes.size() == block.elementIds.size(), "a Marc type a cell");
        for (const qint32 type : block.marcTypes) {
            const EElementType *row = EElementTable::find(type);
            check(row && row->vtkType == block.vtkType && row->cellNodes == block.cellNodes,
                  "each cell's type is in the table and is its block's");
        }
    }
    for (const EMesh::Set &set : mesh.sets) {
        check(!set.name.isEmpty() && !set.name.contains(' ') && !set.name.contains(':'), "a set's name is one word");
        check(set.sides.size() == (set.hasSides() ? set.ids.size() : 0), "a face or edge number an item of those sets");
        for (const EMesh::Set::Range &range : set.ranges)
            check(range.first <= range.last, "ranges run forwards");
    }
    const qint64 cells = mesh.cellCount();
    const size_t sets = mesh.sets.size();
    const EVtkGrid grid = EVtkGrid::fromMesh(std::move(mesh), nullptr, ESetChoice::all());
    check(grid.cellCount() + grid.leftOut == cells, "every cell kept or counted as left out");
    for (const EVtkGrid::CellBlock &block : grid.blocks) {
        for (const qint32 point : block.nodes)
            check(point >= 0 && point < grid.pointCount(), "point indices name points");
    }
    check(grid.sets.size() + grid.sideSets.size() == sets, "every set looked up");
    for (const EVtkGrid::Set &set : grid.sets) {
        const qint64 extent = set.ofPoints ? grid.pointCount() : grid.cellCount();
        qint64 previous = -1;
        set.members.forEach([&](qint64 index) {
            check(index > previous && index < extent, "a set's members in order, each once, among its cells or points");
            previous = index;
        });
    }
    return 0;
}
