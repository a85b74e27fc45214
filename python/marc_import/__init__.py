"""Marc input decks (*.marc) in Python: the nodes and four-node tetrahedra that
the Marc data-import plugin reads, as NumPy arrays or as a meshio mesh.

    import marc_import
    arrays = marc_import.read_arrays("deck.marc")   # the raw records
    mesh = marc_import.read("deck.marc")            # a meshio.Mesh
    mesh = marc_import.read_mesh("deck.dat")        # the whole mesh, every type
    mesh = meshio.read("deck.marc")                 # the whole mesh, once imported

The plugin is loaded through the host's plugin manager from beside the host
libraries, as marc-import loads it, or from `plugin=`. The import runs without
the GIL; Ctrl-C stops it at the next record and raises KeyboardInterrupt.

A deck that cannot be opened raises the matching OSError (FileNotFoundError,
IsADirectoryError, PermissionError, ...), one that cannot be imported
MarcImportError (with row, column and filename); what marc-import accounts for
after an import (records passed over, elements naming missing nodes, repeated
node IDs, why nothing was stored) is a MarcImportWarning, or with strict=True a
MarcImportError. Deck names may be str, bytes or os.PathLike, in any bytes the
file system takes.
"""

import os

from ._core import default_plugin, version as __version__
from . import _core
from ._errors import MarcImportError, MarcImportWarning, deck_name, tell
from .mesh import _meshio_cell_type, read_mesh, read_mesh_arrays

# The name of the package's error before MarcImportError, kept for the callers that use it.
ImportError_ = MarcImportError

__all__ = [
    "read",
    "read_arrays",
    "read_mesh",
    "read_mesh_arrays",
    "MarcImportError",
    "MarcImportWarning",
    "default_plugin",
]


def read_arrays(path, plugin=None, strict=False, pre_processor=False):
    """The deck's records in store order, as a dict of NumPy arrays:
    node_id (int32, the 31-bit ID field), node_flag (uint8), points (n x 3
    float64, as stored), element_id (int32), element_flag (uint8), type_code
    (int32) and slots (m x 8 int32, the bricks' node IDs).

    pre_processor=True: the deck is as a pre-processor writes it (any name,
    keyword lines in any case, element counts 0), as `marc-import
    --pre-processor` takes it: imported through the rewrite's edits into the
    importer's dialect, without a copy."""
    arrays, account = _core.read_arrays(
        *deck_name(path), plugin=_plugin_path(plugin), pre_processor=pre_processor, strict=strict
    )
    tell(account, os.fspath(path), strict)
    return arrays


def read(path, plugin=None, strict=False, pre_processor=False):
    """The deck as a meshio.Mesh, as marc-import's --vtk and --vtu files hold
    it: the nodes as points in store order, one "tetra" cell block of each
    brick's corners (slots 0, 1, 2 and 4) as point indices, point data
    "node_id" and cell data "element_id" (int32). A brick that names a node ID
    not in the deck is left out (the warning names the first); a deck without
    tetrahedra gets its nodes as "vertex" cells of element ID 0, so that meshio
    writes and reads the mesh back. pre_processor as for read_arrays."""
    import meshio

    points, vtk_type, cells, node_ids, element_ids, account = _core.read_mesh(
        *deck_name(path), plugin=_plugin_path(plugin), pre_processor=pre_processor, strict=strict
    )
    tell(account, os.fspath(path), strict)
    if cells is None:
        return meshio.Mesh(points, [], point_data={"node_id": node_ids})
    return meshio.Mesh(
        points,
        [(_meshio_cell_type(vtk_type), cells)],
        point_data={"node_id": node_ids},
        cell_data={"element_id": [element_ids]},
    )


def _plugin_path(plugin):
    return None if plugin is None else os.fsdecode(os.fspath(plugin))


def _register_meshio_format():
    try:
        import meshio
    except ImportError:
        return
    # The whole mesh, for decks of any dialect: meshio.read("deck.dat", file_format="marc").
    meshio.register_format("marc", [".marc"], lambda filename: read_mesh(filename), {})


_register_meshio_format()
