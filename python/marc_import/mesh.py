"""The whole mesh of a deck: every node, and every element of every type that
the element table holds, as VTK and meshio cells. Read by the host tool's own
mesh reader, not by the plugin, so that decks of any name and in either dialect
(lower-case keywords, element counts of 0) read as they stand.

    arrays = marc_import.read_mesh_arrays("deck.dat")
    mesh = marc_import.read_mesh("deck.dat")    # a meshio.Mesh
"""


from . import _core
from ._errors import deck_name, tell

# VTK type -> (meshio name, columns that turn a cell in VTK's node order into
# meshio's), from the element table of the C++ side; and the vertex cells of a
# mesh without cells.
_MESHIO_CELLS = {1: ("vertex", None)}
for _marc_type, _nodes, _vtk_type, _vtk_order, _meshio_type, _meshio_order in _core.element_table():
    if _vtk_type not in _MESHIO_CELLS:
        _columns = [_vtk_order.index(node) for node in _meshio_order]
        _MESHIO_CELLS[_vtk_type] = (_meshio_type, None if _columns == sorted(_columns) else _columns)


def _meshio_cell_type(vtk_type):
    """meshio's name of a VTK cell type of the grids: "tetra" for 10, "vertex" for 1."""
    return _MESHIO_CELLS[vtk_type][0]


def _read(path, strict, vertex_cells):
    # The name as the file system's bytes: any bytes, not only text, name a deck.
    encoded, path = deck_name(path)
    raw = _core.read_deck_mesh(encoded, path, vertex_cells=vertex_cells)
    tell(raw["account"], path, strict)
    cells, element_ids, marc_types = [], [], []
    for vtk_type, points, ids, types in raw["blocks"]:
        name, columns = _MESHIO_CELLS[vtk_type]
        cells.append((name, points if columns is None else points[:, columns]))
        element_ids.append(ids)
        marc_types.append(types)
    return {
        "points": raw["points"],
        "node_id": raw["node_id"],
        "cells": cells,
        "element_id": element_ids,
        "marc_type": marc_types,
        "cell_sets": raw["cell_sets"],
        "point_sets": raw["point_sets"],
        "face_sets": raw["face_sets"],
        "edge_sets": raw["edge_sets"],
    }


def read_mesh_arrays(path, strict=False):
    """The deck's whole mesh as NumPy arrays, in a dict:

    points      (n, 3) float64, bit for bit as the importer reads them
    node_id     (n,) int32
    cells       a list of (meshio cell type, (k, nodes) int32 point indices),
                one a VTK cell type, in the order the deck first names each
                (empty for a mesh without cells)
    element_id  a list of (k,) int32, one a cell block
    marc_type   a list of (k,) int32, one a cell block
    cell_sets   the deck's element sets, in its order: name -> a list of
                (k,) int64 indices of the set's cells, one a cell block, as
                meshio's cell_sets
    point_sets  the node sets: name -> (k,) int64 point indices
    face_sets   the face sets: name -> (k, 2) int32, element ID and face number
    edge_sets   the edge sets: name -> (k, 2) int32, element ID and edge number

    Each set holds each member once, in order. What the mesh leaves out (types
    not in the element table, elements that name nodes not in the deck, set
    members that name no element or node of the mesh) is told by a warning, or
    with strict=True raised."""
    return _read(path, strict, vertex_cells=False)


def read_mesh(path, strict=False):
    """The deck's whole mesh as a meshio.Mesh: one cell block a VTK cell type,
    point_data["node_id"], cell_data["element_id"] and cell_data["marc_type"],
    the element sets as cell_sets and the node sets as point_sets (meshio has no
    place for face and edge sets: read_mesh_arrays gives them).
    A mesh without cells (a deck of beams only) gets its points as "vertex"
    cells of element ID 0 and Marc type 0, as marc-import's --mesh file has
    them, so that meshio writes and reads it back."""
    import meshio

    arrays = _read(path, strict, vertex_cells=True)
    return meshio.Mesh(
        arrays["points"],
        arrays["cells"],
        point_data={"node_id": arrays["node_id"]},
        cell_data={"element_id": arrays["element_id"], "marc_type": arrays["marc_type"]},
        point_sets=arrays["point_sets"],
        cell_sets=arrays["cell_sets"],
    )
