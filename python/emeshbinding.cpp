#include "emeshbinding.h"
#include "ecancellablecall.h"
#include "eownedarray.h"
#include "epythonerror.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <edeckfile.h>
#include <edeckname.h>
#include <edialecthint.h>
#include <eelementtable.h>
#include <emeshreader.h>
#include <evtkgrid.h>

#include <atomic>

namespace py = pybind11;

namespace {

// Reads the mesh with Ctrl-C honoured; a Ctrl-C that stopped the reader carries its word.
bool readCancellably(EMeshReader &reader, const QString &deck, EMesh *mesh, std::atomic<bool> &cancelled)
{
    return runCancellably(
        [&] { return reader.read(deck, mesh); }, cancelled,
        [&] { return reader.failure() == EMeshReader::Failure::Cancelled ? reader.errorString() : QString(); });
}

const char *failureKind(EMeshReader::Failure failure)
{
    switch (failure) {
    case EMeshReader::Failure::Open: return "open";
    case EMeshReader::Failure::Format: return "format";
    case EMeshReader::Failure::Memory: return "memory";
    case EMeshReader::Failure::Cancelled: return "cancelled";
    case EMeshReader::Failure::Empty: return "import";
    case EMeshReader::Failure::Read:
    case EMeshReader::Failure::None: break;
    }
    return "read";
}

// The grid's sets as meshio has them, name -> indices: "cell_sets" a list of
// indices into each cell block, "point_sets" point indices; "face_sets" and
// "edge_sets" (k, 2) arrays of element ID and face or edge number.
void addSets(py::dict &result, const EVtkGrid &grid)
{
    std::vector<qint64> blockEnds;
    for (const EVtkGrid::CellBlock &block : grid.blocks)
        blockEnds.push_back((blockEnds.empty() ? 0 : blockEnds.back()) + block.cellCount());
    py::dict cellSets;
    py::dict pointSets;
    for (const EVtkGrid::Set &set : grid.sets) {
        const py::str name(set.name.constData(), size_t(set.name.size()));
        if (set.ofPoints) {
            std::vector<qint64> members;
            members.reserve(size_t(set.members.count()));
            set.members.forEach([&](qint64 point) { members.push_back(point); });
            const auto count = py::ssize_t(members.size());
            pointSets[name] = ownedArray(std::move(members), {count});
            continue;
        }
        // The members come in order: block after block.
        std::vector<std::vector<qint64>> inBlocks(grid.blocks.size());
        size_t b = 0;
        set.members.forEach([&](qint64 cell) {
            while (cell >= blockEnds[b])
                ++b;
            inBlocks[b].push_back(cell - (b == 0 ? 0 : blockEnds[b - 1]));
        });
        py::list arrays;
        for (std::vector<qint64> &members : inBlocks) {
            const auto count = py::ssize_t(members.size());
            arrays.append(ownedArray(std::move(members), {count}));
        }
        cellSets[name] = arrays;
    }
    py::dict faceSets;
    py::dict edgeSets;
    for (const EVtkGrid::SideSet &set : grid.sideSets) {
        std::vector<qint32> members = set.members;
        const auto count = py::ssize_t(members.size() / 2);
        (set.kind == EMesh::Set::Kind::Faces ? faceSets
                                             : edgeSets)[py::str(set.name.constData(), size_t(set.name.size()))] =
            ownedArray(std::move(members), {count, 2});
    }
    result["cell_sets"] = cellSets;
    result["point_sets"] = pointSets;
    result["face_sets"] = faceSets;
    result["edge_sets"] = edgeSets;
}

// The deck's whole mesh: points, node IDs and one block of cells a VTK type
// (point indices in VTK's order), with the account of what was left out. A mesh
// without cells gets its points as vertex cells where `vertexCells` asks for
// them, as the --mesh file has them. Failures raise as the import's do.
py::dict readDeckMesh(const py::bytes &name, const py::object &filename, bool vertexCells)
{
    const EDeckName deck(QByteArray::fromStdString(std::string(name)));
    if (deck.openError() != 0)
        raisePythonError("open",
                         QStringLiteral("Can not open data file: %1 (%2)")
                             .arg(deck.displayName(), EDeckFile::reason(deck.openError())),
                         filename, 0, 0, deck.openError());
    // As the import: a compressed or binary file is said to be one, before anything is read.
    const QString contentError = EDialectHint::contentError(deck.fileName());
    if (!contentError.isEmpty())
        raisePythonError("content", deck.shown(contentError), filename);
    std::atomic<bool> cancelled{false};
    EMeshReader reader(&cancelled);
    EMesh mesh;
    if (!readCancellably(reader, deck.fileName(), &mesh, cancelled)) {
        const int openError = reader.openError();
        QString text = deck.shown(reader.errorString());
        if (openError != 0)
            text = QStringLiteral("%1 (%2)").arg(text, EDeckFile::reason(openError));
        raisePythonError(failureKind(reader.failure()), text, filename, reader.row(), reader.column(), openError);
    }
    QStringList account = reader.account(mesh);
    for (QString &line : account)
        line = deck.shown(line);
    EVtkGrid grid = buildGrid(
        [&](const std::atomic<bool> *cancelFlag) {
            EVtkGrid built = EVtkGrid::fromMesh(std::move(mesh), cancelFlag, ESetChoice::all());
            if (vertexCells && !built.cancelled)
                built.addVertexCellsIfNoCells();
            return built;
        },
        deck, filename);
    if (grid.leftOut > 0)
        account << grid.leftOutText(deck.displayName());
    if (grid.setMembersLeftOut > 0)
        account << grid.setsLeftOutText(deck.displayName());

    const auto n = py::ssize_t(grid.pointCount());
    py::dict result;
    // Before the blocks are handed over: the sets count their cells.
    addSets(result, grid);
    result["points"] = ownedArray(std::move(grid.coordinates), {n, 3});
    result["node_id"] = ownedArray(std::move(grid.nodeIds), {n});
    py::list blocks;
    for (EVtkGrid::CellBlock &block : grid.blocks) {
        const auto cells = py::ssize_t(block.cellCount());
        blocks.append(py::make_tuple(block.vtkType, ownedArray(std::move(block.nodes), {cells, block.cellNodes}),
                                     ownedArray(std::move(block.elementIds), {cells}),
                                     ownedArray(std::move(block.marcTypes), {cells})));
    }
    result["blocks"] = blocks;
    py::list lines;
    for (const QString &line : account)
        lines.append(line.toStdString());
    result["account"] = lines;
    return result;
}

// The element table's rows: (Marc type, record nodes, VTK type, VTK order,
// meshio type, meshio order), the orders as the record's node of each cell node.
py::list elementTable()
{
    py::list rows;
    for (const EElementType *type = EElementTable::begin(); type != EElementTable::end(); ++type) {
        const std::vector<int> vtkOrder(type->vtkOrder, type->vtkOrder + type->cellNodes);
        const std::vector<int> meshioOrder(type->meshioOrder, type->meshioOrder + type->cellNodes);
        rows.append(py::make_tuple(type->marcType, type->recordNodes, type->vtkType, vtkOrder,
                                   std::string(type->meshioType), meshioOrder));
    }
    return rows;
}

} // namespace

EVtkGrid buildGrid(const std::function<EVtkGrid(const std::atomic<bool> *cancelFlag)> &build, const EDeckName &deck,
                   const py::object &filename)
{
    EVtkGrid grid;
    gatherCancellably(
        [&](const std::atomic<bool> *cancelFlag) {
            grid = build(cancelFlag);
            return !grid.cancelled;
        },
        deck, filename);
    return grid;
}

void addMeshBinding(py::module_ &module)
{
    module.def("read_deck_mesh", &readDeckMesh, py::arg("name"), py::arg("filename"), py::kw_only(),
               py::arg("vertex_cells") = false,
               "The deck's whole mesh as arrays, by the host tool's mesh reader (not the plugin); `name` the "
               "deck's file-system bytes, `filename` as the caller gave it, for the errors.");
    module.def("element_table", &elementTable, "The Marc element types that the mesh reader reads.");
}
