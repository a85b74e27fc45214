#include "emeshbinding.h"
#include "ecancellablecall.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <edeckfile.h>
#include <edeckname.h>
#include <eelementtable.h>
#include <emeshreader.h>
#include <evtkgrid.h>

#include <atomic>

namespace py = pybind11;

namespace {

// Hands the vector to NumPy without a copy: the capsule frees it with the last view.
template <typename T>
py::array_t<T> ownedArray(EMesh::Array<T> &&values, std::vector<py::ssize_t> shape)
{
    if (values.empty())
        return py::array_t<T>(shape);
    auto *owned = new EMesh::Array<T>(std::move(values));
    py::capsule owner(owned, [](void *memory) { delete static_cast<EMesh::Array<T> *>(memory); });
    return py::array_t<T>(shape, owned->data(), owner);
}

// Reads the mesh with Ctrl-C honoured; a Ctrl-C that stopped the reader carries its word.
bool readCancellably(EMeshReader &reader, const QString &deck, EMesh *mesh, std::atomic<bool> &cancelled)
{
    return runCancellably(
        [&] { return reader.read(deck, mesh); }, cancelled,
        [&] { return reader.failure() == EMeshReader::Failure::Cancelled ? reader.errorString() : QString(); });
}

const char *failureName(EMeshReader::Failure failure)
{
    switch (failure) {
    case EMeshReader::Failure::Open: return "open";
    case EMeshReader::Failure::Read: return "read";
    case EMeshReader::Failure::Format: return "format";
    case EMeshReader::Failure::Memory: return "memory";
    case EMeshReader::Failure::Cancelled: return "cancelled";
    case EMeshReader::Failure::None: break;
    }
    return "none";
}

// The deck's whole mesh: points, node IDs and one block of cells a VTK type
// (point indices in VTK's order), with the account of what was left out; or,
// under "failure", what stopped the reader. The package makes Python's errors.
py::dict readDeckMesh(const py::bytes &name)
{
    const EDeckName deck(QByteArray::fromStdString(std::string(name)));
    std::atomic<bool> cancelled{false};
    EMeshReader reader(&cancelled);
    EMesh mesh;
    py::dict result;
    const bool read = deck.openError() == 0 && readCancellably(reader, deck.fileName(), &mesh, cancelled);
    if (!read) {
        const int openError = deck.openError() != 0 ? deck.openError() : reader.openError();
        result["failure"] = deck.openError() != 0 ? "open" : failureName(reader.failure());
        result["message"] = deck.openError() != 0
                                ? QStringLiteral("Can not open data file: %1").arg(deck.displayName()).toStdString()
                                : deck.shown(reader.errorString()).toStdString();
        result["errno"] = openError > 0 ? py::object(py::int_(openError)) : py::none();
        result["reason"] = openError != 0 ? EDeckFile::reason(openError).toStdString() : "";
        result["row"] = reader.row() > 0 ? py::object(py::int_(reader.row())) : py::none();
        result["column"] = reader.column() > 0 ? py::object(py::int_(reader.column())) : py::none();
        return result;
    }
    QStringList account = reader.account(mesh);
    for (QString &line : account)
        line = deck.shown(line);
    EVtkGrid grid;
    {
        py::gil_scoped_release release;
        grid = EVtkGrid::fromMesh(std::move(mesh));
    }
    if (grid.leftOut > 0)
        account << grid.leftOutText(deck.displayName());

    const auto n = py::ssize_t(grid.pointCount());
    result["failure"] = py::none();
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

void addMeshBinding(py::module_ &module)
{
    module.def("read_deck_mesh", &readDeckMesh, py::arg("path"),
               "The deck's whole mesh as arrays, by the host tool's mesh reader (not the plugin).");
    module.def("element_table", &elementTable, "The Marc element types that the mesh reader reads.");
}
