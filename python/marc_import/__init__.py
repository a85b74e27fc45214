"""Marc input decks (*.marc) in Python: the nodes and four-node tetrahedra that
the Marc data-import plugin reads, as NumPy arrays or as a meshio mesh.

    import marc_import
    arrays = marc_import.read_arrays("deck.marc")   # the raw records
    mesh = marc_import.read("deck.marc")            # a meshio.Mesh
    mesh = marc_import.read_mesh("deck.dat")        # the whole mesh, every type
    mesh = meshio.read("deck.marc")                 # the whole mesh, once imported

The plugin is loaded through the host's plugin manager from beside the host
libraries, as marc-import loads it, or from `plugin=`. The import runs without
the GIL; Ctrl-C stops it at the next record and raises KeyboardInterrupt. A
deck that cannot be imported raises ImportError_.
"""

import os

from ._core import ImportError_, default_plugin
from . import _core
from .mesh import read_mesh, read_mesh_arrays

__all__ = ["read", "read_arrays", "read_mesh", "read_mesh_arrays", "ImportError_", "default_plugin"]


def read_arrays(path, plugin=None):
    """The deck's records in store order, as a dict of NumPy arrays:
    node_id (uint32), node_flag (uint8), points (n x 3 float64, as stored),
    element_id (uint32), element_flag (uint8), type_code (int32) and
    slots (m x 8 int32, the bricks' node IDs)."""
    return _core.read_arrays(os.fspath(path), plugin=_plugin_path(plugin))


def read(path, plugin=None):
    """The deck as a meshio.Mesh: the nodes as points in store order, one
    "tetra" cell block of each brick's corners (slots 0, 1, 2 and 4) as point
    indices, point data "node_id" and cell data "element_id". A brick that names
    a node ID not in the deck raises ImportError_ naming both IDs."""
    import meshio

    points, cells, node_ids, element_ids = _core.read_mesh(os.fspath(path), plugin=_plugin_path(plugin))
    return meshio.Mesh(
        points,
        [("tetra", cells)],
        point_data={"node_id": node_ids},
        cell_data={"element_id": [element_ids]},
    )


def _plugin_path(plugin):
    return None if plugin is None else os.fspath(plugin)


def _register_meshio_format():
    try:
        import meshio
    except ImportError:
        return
    # The whole mesh, for decks of any dialect: meshio.read("deck.dat", file_format="marc").
    meshio.register_format("marc", [".marc"], lambda filename: read_mesh(filename), {})


_register_meshio_format()
