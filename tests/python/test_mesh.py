"""The whole mesh of a deck: read_mesh, read_mesh_arrays, the meshio format and
marc-import --mesh, against a reader of this test's own over the decks' text."""

import os
import pathlib
import re
import subprocess
import sys
import warnings

import meshio
import numpy as np
import pytest

import marc_import
from conftest import EXAMPLES, interrupted_once_open

REAL_DECKS = pathlib.Path(os.environ.get("REAL_DECKS_DIR", pathlib.Path(__file__).parents[3] / "shared/real-decks"))
# Decks of the types read since, in a folder beside it where that is there.
REAL_DECKS_NEXT = os.environ.get("REAL_DECKS_NEXT_DIR", str(REAL_DECKS.parent / "real-decks-next"))
REAL_DIRS = [REAL_DECKS] + [pathlib.Path(REAL_DECKS_NEXT)] * (REAL_DECKS_NEXT != "" and os.path.isdir(REAL_DECKS_NEXT))
REAL = sorted(deck for folder in REAL_DIRS for deck in folder.glob("*.dat"))
DECKS = REAL + [EXAMPLES / "pre-processor.dat", EXAMPLES / "mixed-blocks.marc"]
TOOL = os.environ.get("MARC_IMPORT", "marc-import")

# This test's own copy of the element table: Marc type -> (record nodes, meshio
# type, VTK type, cell node i as the record's node ...) for meshio and for VTK.
TYPES = {
    6: (3, "triangle", 5, [0, 1, 2], [0, 1, 2]),
    125: (6, "triangle6", 22, list(range(6)), list(range(6))),
    11: (4, "quad", 9, list(range(4)), list(range(4))),
    114: (4, "quad", 9, list(range(4)), list(range(4))),
    75: (4, "quad", 9, list(range(4)), list(range(4))),
    27: (8, "quad8", 23, list(range(8)), list(range(8))),
    7: (8, "hexahedron", 12, list(range(8)), list(range(8))),
    84: (9, "hexahedron", 12, list(range(8)), list(range(8))),
    21: (20, "hexahedron20", 25, list(range(20)), list(range(20))),
    57: (20, "hexahedron20", 25, list(range(20)), list(range(20))),
    134: (4, "tetra", 10, list(range(4)), list(range(4))),
    127: (10, "tetra10", 24, list(range(10)), list(range(10))),
    136: (6, "wedge", 13, list(range(6)), [0, 2, 1, 3, 5, 4]),
    3: (4, "quad", 9, list(range(4)), list(range(4))),
    54: (8, "quad8", 23, list(range(8)), list(range(8))),
    118: (5, "quad", 9, list(range(4)), list(range(4))),
    117: (8, "hexahedron", 12, list(range(8)), list(range(8))),
    9: (2, "line", 3, [0, 1], [0, 1]),
    52: (2, "line", 3, [0, 1], [0, 1]),
}
SOLID = {"hexahedron", "hexahedron20", "tetra", "tetra10", "wedge"}
PLANE = {"triangle", "triangle6", "quad", "quad8"}
LINES = {"line"}

# A number as decks write it, fixed columns included: a sign after a complete
# number starts the next one, and a mantissa with a point may take an exponent
# without a letter (5.0-1).
NUMBER = re.compile(r"[+-]?(?:\d+\.\d*|\.\d+)(?:[eEdD][+-]?\d+|[+-]\d+)?|[+-]?\d+(?:[eEdD][+-]?\d+)?")
INTEGER = re.compile(r"[+-]?\d+$")


def real(text):
    text = text.replace("d", "e").replace("D", "e")
    return float(re.sub(r"(?<=[\d.])([+-]\d+)$", r"e\1", text))


def read_text_deck(path):
    """Nodes and elements of a deck by its text alone: {"ids", "points"} and a
    list of (id, type, nodes) per element block, and the types left out."""
    lines = path.read_bytes().decode("latin-1").splitlines()
    ids, points, blocks, left_out = [], [], [], {}
    i = 0
    while i < len(lines):
        keyword = lines[i].strip().lower()
        i += 1
        if keyword not in ("coordinates", "connectivity"):
            continue
        count = int(NUMBER.findall(lines[i])[1 if keyword == "coordinates" else 0])
        i += 1
        block, read = [], 0
        while i < len(lines) and (count <= 0 or read < count):
            fields = NUMBER.findall(lines[i])
            if keyword == "coordinates":
                if not fields or not INTEGER.match(fields[0]):
                    break
                ids.append(int(fields[0]))
                points.append([real(f) for f in fields[1:4]])
                i += 1
            else:
                if len(fields) < 2 or not INTEGER.match(fields[0]) or not INTEGER.match(fields[1]):
                    break
                element, marc_type = int(fields[0]), int(fields[1])
                nodes = fields[2:]
                i += 1
                wanted = TYPES[marc_type][0] if marc_type in TYPES else len(nodes)
                while len(nodes) < wanted:
                    nodes += NUMBER.findall(lines[i])
                    i += 1
                if marc_type in TYPES:
                    block.append((element, marc_type, [int(n) for n in nodes[:wanted]]))
                else:
                    left_out[marc_type] = left_out.get(marc_type, 0) + 1
            read += 1
        if keyword == "connectivity":
            blocks.append(block)
    return {"ids": ids, "points": points}, blocks, left_out


SET_KINDS = {"element": "cell_sets", "node": "point_sets", "facemt": "face_sets", "edgemt": "edge_sets"}


def read_text_sets(path):
    """The deck's sets by its text alone: (key of read_mesh_arrays, name, the
    items as a set of IDs or of (element, face) pairs), in the deck's order."""
    lines = path.read_bytes().decode("latin-1").splitlines()
    sets, i = [], 0
    while i < len(lines):
        words = lines[i].split()
        i += 1
        if len(words) != 4 or words[0].lower() != "define" or words[2].lower() != "set":
            continue
        fields = []
        while i < len(lines) and lines[i].split() and lines[i].split()[0][0].isdigit():
            line = lines[i].split()
            i += 1
            fields += line[:-1] if line[-1] == "c" else line
            if line[-1] != "c":
                break
        items = set()
        for k, field in enumerate(fields):
            if field == "to":
                continue
            if k + 2 < len(fields) and fields[k + 1] == "to":
                first, last = field.split(":"), fields[k + 2].split(":")
                items |= {(e, int(first[1])) if len(first) == 2 else e for e in range(int(first[0]), int(last[0]) + 1)}
            elif k < 2 or fields[k - 1] != "to":
                items.add(tuple(map(int, field.split(":"))) if ":" in field else int(field))
        sets.append((SET_KINDS[words[1].lower()], words[3], items))
    return sets


def expected_sets(path, nodes, blocks):
    """What read_mesh_arrays gives for each set of the deck, by its text alone."""
    point_of = {}
    for point, node in enumerate(nodes["ids"]):
        point_of.setdefault(node, point)
    # Each element's meshio block and place there, as expected_cells orders them.
    where, sizes = {}, {}
    for block in blocks:
        for element, marc_type, _ in block:
            name = TYPES[marc_type][1]
            where.setdefault(element, (name, sizes.get(name, 0)))
            sizes[name] = sizes.get(name, 0) + 1
    names = list(sizes)
    expected = {key: {} for key in SET_KINDS.values()}
    for key, name, items in read_text_sets(path):
        if key == "point_sets":
            expected[key][name] = sorted(point_of[n] for n in items if n in point_of)
        elif key == "cell_sets":
            expected[key][name] = [sorted(where[e][1] for e in items if e in where and where[e][0] == b) for b in names]
        else:
            expected[key][name] = sorted([e, f] for e, f in items if e in where)
    return expected


def expected_cells(blocks, ids, order):
    """Per meshio type, the cells as point indices in meshio's (order 3) or
    VTK's (order 4) node order, their element IDs and Marc types."""
    index = {}
    for point, node in enumerate(ids):
        index.setdefault(node, point)
    cells = {}
    for block in blocks:
        for element, marc_type, nodes in block:
            row = TYPES[marc_type]
            cell = cells.setdefault(row[1], ([], [], []))
            cell[0].append([index[nodes[k]] for k in row[order]])
            cell[1].append(element)
            cell[2].append(marc_type)
    return cells


@pytest.mark.parametrize("deck", DECKS, ids=lambda p: p.name)
def test_arrays_equal_an_own_reading_of_the_text(deck):
    nodes, blocks, left_out = read_text_deck(deck)
    with warnings.catch_warnings():
        warnings.simplefilter("error" if not left_out else "ignore")
        arrays = marc_import.read_mesh_arrays(deck)

    assert arrays["node_id"].tolist() == nodes["ids"]
    assert arrays["points"].dtype == np.float64
    assert arrays["points"].tobytes() == np.array(nodes["points"], dtype=np.float64).reshape(-1, 3).tobytes()

    expected = expected_cells(blocks, nodes["ids"], 3)
    assert [name for name, _ in arrays["cells"]] == list(expected)
    for (name, cells), element_ids, marc_types in zip(arrays["cells"], arrays["element_id"], arrays["marc_type"]):
        want_cells, want_ids, want_types = expected[name]
        assert cells.shape == (len(want_ids), len(want_cells[0])), name
        # The first and the last cell of each block of the deck, and every ID and type.
        assert cells.tolist() == want_cells, name
        assert element_ids.tolist() == want_ids and marc_types.tolist() == want_types, name


@pytest.mark.parametrize("deck", DECKS, ids=lambda p: p.name)
def test_sets_equal_an_own_reading_of_the_text(deck, tmp_path):
    nodes, blocks, left_out = read_text_deck(deck)
    with warnings.catch_warnings():
        warnings.simplefilter("error" if not left_out else "ignore")
        arrays = marc_import.read_mesh_arrays(deck)
        mesh = marc_import.read_mesh(deck)
    expected = expected_sets(deck, nodes, blocks)
    for key, sets in expected.items():
        got = arrays[key]
        assert list(got) == list(sets), key
        for name, want in sets.items():
            if key == "cell_sets":
                assert [(a.dtype, a.tolist()) for a in got[name]] == [(np.dtype(np.int64), w) for w in want], name
            else:
                assert got[name].tolist() == want, name
    assert {k: [a.tolist() for a in v] for k, v in mesh.cell_sets.items()} == expected["cell_sets"]
    assert {k: v.tolist() for k, v in mesh.point_sets.items()} == expected["point_sets"]

    # The --mesh file: each set as a UInt8 array, 1 for its members.
    out = mesh_file(deck, tmp_path, ".vtu")
    back = meshio.read(out)
    for name, want in expected["point_sets"].items():
        flags = back.point_data[f"set:{name}"].ravel()
        assert flags.dtype == np.uint8 and np.flatnonzero(flags).tolist() == want, name
    for name, want in expected["cell_sets"].items():
        flags = [a.ravel() for a in back.cell_data[f"set:{name}"]]
        assert [np.flatnonzero(f).tolist() for f in flags] == want, name


def test_the_real_decks_are_there():
    # The real-deck cases above are only as good as the decks they run on.
    assert len(list(REAL_DECKS.glob("*.dat"))) >= 5, f"no real decks in {REAL_DECKS}"
    for folder in REAL_DIRS[1:]:
        assert list(folder.glob("*.dat")), f"no real decks in {folder}"


def consistently_wound(cells):
    """No edge shared by two cells runs the same way in both: one orientation."""
    seen = set()
    for cell in cells:
        corners = list(cell[: 3 if len(cell) in (3, 6) else 4])
        for a, b in zip(corners, corners[1:] + corners[:1]):
            if (a, b) in seen:
                return False
            seen.add((a, b))
    return True


def mesh_file(deck, tmp_path, suffix):
    out = tmp_path / ("mesh" + suffix)
    run = subprocess.run([TOOL, "--quiet", "--mesh", str(out), str(deck)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return out


@pytest.mark.parametrize("suffix", [".vtu", ".vtk"])
@pytest.mark.parametrize("deck", DECKS, ids=lambda p: p.name)
def test_mesh_file_reads_back_in_meshio_and_vtk(deck, suffix, tmp_path):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    nodes, blocks, _ = read_text_deck(deck)
    out = mesh_file(deck, tmp_path, suffix)
    vtk_cells = expected_cells(blocks, nodes["ids"], 4)
    meshio_cells = expected_cells(blocks, nodes["ids"], 3)

    mesh = meshio.read(out)
    assert mesh.points.tobytes() == np.array(nodes["points"], dtype=np.float64).reshape(-1, 3).tobytes()
    assert mesh.point_data["node_id"].ravel().tolist() == nodes["ids"]
    assert [block.type for block in mesh.cells] == list(meshio_cells)
    for b, block in enumerate(mesh.cells):
        want_cells, want_ids, want_types = meshio_cells[block.type]
        assert block.data.tolist() == want_cells, block.type
        assert mesh.cell_data["element_id"][b].ravel().tolist() == want_ids
        assert mesh.cell_data["marc_type"][b].ravel().tolist() == want_types

    if suffix == ".vtu":
        reader = vtk.vtkXMLUnstructuredGridReader()
    else:
        # As ParaView reads it: every array of the legacy file, not only the first.
        reader = vtk.vtkUnstructuredGridReader()
        reader.ReadAllScalarsOn()
    reader.SetFileName(str(out))
    reader.Update()
    grid = reader.GetOutput()
    assert vtk_to_numpy(grid.GetPoints().GetData()).tobytes() == mesh.points.tobytes()
    want_types = [TYPES[t][2] for cells in vtk_cells.values() for t in cells[2]]
    assert [grid.GetCellType(c) for c in range(grid.GetNumberOfCells())] == want_types
    want_points = [cell for cells in vtk_cells.values() for cell in cells[0]]
    got_points = []
    for c in range(grid.GetNumberOfCells()):
        ids = grid.GetCell(c).GetPointIds()
        got_points.append([ids.GetId(k) for k in range(ids.GetNumberOfIds())])
    assert got_points == want_points
    assert vtk_to_numpy(grid.GetCellData().GetArray("marc_type")).tolist() == [
        t for cells in vtk_cells.values() for t in cells[2]
    ]

    # VTK's own cell sizes in its corner order: every solid has a positive volume.
    sizes = vtk.vtkCellSizeFilter()
    sizes.SetInputData(grid)
    sizes.Update()
    volume = vtk_to_numpy(sizes.GetOutput().GetCellData().GetArray("Volume"))
    area = vtk_to_numpy(sizes.GetOutput().GetCellData().GetArray("Area"))
    length = vtk_to_numpy(sizes.GetOutput().GetCellData().GetArray("Length"))
    first = 0
    for name, (cells, _, _) in vtk_cells.items():
        span = slice(first, first + len(cells))
        first += len(cells)
        # The project's own sample decks are not written with a positive volume in mind.
        if name in SOLID and deck.parent in REAL_DIRS:
            assert (volume[span] > 0).all(), name
        if name in PLANE:
            assert (area[span] > 0).all() and consistently_wound(cells), name
        if name in LINES:
            assert (length[span] > 0).all(), name


def test_meshio_format_reads_the_whole_mesh_of_any_name(tmp_path):
    deck = EXAMPLES / "pre-processor.dat"
    ours = marc_import.read_mesh(deck)
    by_format = meshio.read(deck, file_format="marc")
    copy = tmp_path / "copy.marc"
    copy.write_bytes(deck.read_bytes())
    by_suffix = meshio.read(copy)
    for mesh in (by_format, by_suffix):
        assert mesh.points.tobytes() == ours.points.tobytes()
        assert [(c.type, c.data.tolist()) for c in mesh.cells] == [(c.type, c.data.tolist()) for c in ours.cells]
        assert [a.tolist() for a in mesh.cell_data["marc_type"]] == [a.tolist() for a in ours.cell_data["marc_type"]]

    out = tmp_path / "out.vtu"
    run = subprocess.run([sys.executable, "-m", "marc_import", "convert", str(deck), str(out)], capture_output=True)
    assert run.returncode == 0, run.stderr
    assert [c.type for c in meshio.read(out).cells] == ["tetra", "hexahedron", "hexahedron20"]
    info = subprocess.run([sys.executable, "-m", "marc_import", "info", str(deck)], capture_output=True, text=True)
    assert info.returncode == 0 and "hexahedron20: 1" in info.stdout, info.stdout + info.stderr


SET_DECK = (
    "define element set early\n1 to 3 c\n9\nconnectivity\n0\n1 134 1 2 3 4\n2 7 1 2 3 4 1 2 3 4\n3 134 4 3 2 1\n"
    "coordinates\n3 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"
    "define node set tip\n4 7\ndefine facemt set load\n1:2 to 3:2 3:1\ndefine edgemt set rim\n2:5\n"
)


def test_sets_of_every_kind_and_their_members_that_name_nothing(deck):
    path = deck(SET_DECK, "sets.dat")
    with pytest.warns(marc_import.MarcImportWarning) as warned:
        arrays = marc_import.read_mesh_arrays(path)
    assert str(warned[0].message) == (
        f"{path}: left out 2 set members that name nothing in the mesh; the first: element 9 of element set early"
    )
    assert [name for name, _ in arrays["cells"]] == ["tetra", "hexahedron"]
    assert [a.tolist() for a in arrays["cell_sets"]["early"]] == [[0, 1], [0]]
    assert arrays["point_sets"]["tip"].tolist() == [3]
    assert arrays["face_sets"]["load"].dtype == np.int32
    assert arrays["face_sets"]["load"].tolist() == [[1, 2], [2, 2], [3, 1], [3, 2]]
    assert arrays["edge_sets"]["rim"].tolist() == [[2, 5]]
    with pytest.raises(marc_import.MarcImportError, match="set members that name nothing"):
        marc_import.read_mesh(path, strict=True)


@pytest.mark.parametrize("suffix", [".vtu", ".vtk"])
def test_set_names_of_any_text_reach_vtk_as_they_stand(tmp_path, suffix):
    import vtk

    names = ['a&b<"c>', "\u00fcn\u00ef", "50%"]
    path = tmp_path / "names.dat"
    path.write_bytes(
        ("connectivity\n0\n7 134 1 2 3 4\ncoordinates\n3 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"
         f"define element set {names[0]}\n7\ndefine node set {names[1]}\n1\ndefine node set {names[2]}\n2\n").encode()
    )
    out = mesh_file(path, tmp_path, suffix)
    reader = vtk.vtkXMLUnstructuredGridReader() if suffix == ".vtu" else vtk.vtkUnstructuredGridReader()
    if suffix == ".vtk":
        reader.ReadAllScalarsOn()
    reader.SetFileName(str(out))
    reader.Update()
    data = reader.GetOutput()
    cells = [data.GetCellData().GetArrayName(i) for i in range(data.GetCellData().GetNumberOfArrays())]
    points = [data.GetPointData().GetArrayName(i) for i in range(data.GetPointData().GetNumberOfArrays())]
    assert (cells[2:], points[1:]) == (["set:" + names[0]], ["set:" + names[1], "set:" + names[2]])
    assert data.GetPointData().GetArray("set:50%").GetValue(1) == 1


def test_a_set_line_that_cannot_be_read_raises_at_its_place(deck):
    path = deck("define element set a\n1 to 2 to 3\n", "bad.dat")
    with pytest.raises(marc_import.MarcImportError) as caught:
        marc_import.read_mesh_arrays(path)
    assert str(caught.value) == 'Format Error: Set range must have an ID before "to"(Row:2, Col:8)'
    assert (caught.value.row, caught.value.column) == (2, 8)


BEAM_DECK = "connectivity\n0\n1 98 1 2\n2 134 1 2 3 4\n3 98 2 3\ncoordinates\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"


def test_types_not_in_the_table_warn_or_raise_under_strict(deck):
    path = deck(BEAM_DECK, "beams.dat")
    with pytest.warns(UserWarning, match="2 elements of type 98 are not in the element table and were left out") as warned:
        mesh = marc_import.read_mesh(path)
        marc_import.read_mesh_arrays(path)
        meshio.read(path, file_format="marc")
    assert [(c.type, len(c.data)) for c in mesh.cells] == [("tetra", 1)]
    # Each at the caller's line, through meshio too.
    assert [w.filename for w in warned] == [__file__] * 3
    with pytest.raises(marc_import.ImportError_, match="type 98"):
        marc_import.read_mesh_arrays(path, strict=True)


def test_elements_naming_missing_nodes_are_left_out_and_told(deck):
    path = deck("connectivity\n0\n1 134 1 2 3 4\n2 134 1 2 3 9\ncoordinates\n3 0\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n")
    with pytest.warns(UserWarning, match="left out 1 element that names nodes not in the deck; the first: element 2 names node 9"):
        arrays = marc_import.read_mesh_arrays(path)
    assert arrays["element_id"][0].tolist() == [1]


def test_bad_decks_raise_with_the_position(deck, tmp_path):
    with pytest.raises(marc_import.ImportError_) as caught:
        marc_import.read_mesh_arrays(deck("connectivity\n0\n1 7 1 2 3 4 5\n", "short.dat"))
    assert str(caught.value) == "Format Error: Element Node must be integer(Row:3, Col:14)"
    assert (caught.value.row, caught.value.column) == (3, 14)
    with pytest.raises(FileNotFoundError):
        marc_import.read_mesh(tmp_path / "absent.dat")
    with pytest.raises(IsADirectoryError):
        marc_import.read_mesh(tmp_path)


def tool(*arguments):
    return subprocess.run([TOOL, *map(str, arguments)], capture_output=True, text=True)


def test_mesh_of_a_refused_name_is_written_with_a_note(tmp_path):
    deck = EXAMPLES / "pre-processor.dat"
    out = tmp_path / "pp.vtu"
    run = tool("--quiet", "--mesh", out, deck)
    assert run.returncode == 0, run.stderr
    assert run.stderr == (
        f"note: the plugin does not import {deck}: it reads MARC Data File(*.marc); the whole mesh is read without it\n"
    )
    assert [c.type for c in meshio.read(out).cells] == ["tetra", "hexahedron", "hexahedron20"]
    # The whole mesh was read: the plugin's refusal leaves nothing out of it.
    assert tool("--quiet", "--strict", "--mesh", out, deck).returncode == 0


def test_mesh_of_a_deck_in_the_plugins_dialect_beside_the_import(tmp_path):
    deck = EXAMPLES / "mixed-blocks.marc"
    out, vtu = tmp_path / "mesh.vtk", tmp_path / "project.vtu"
    run = tool("--mesh", out, "--vtu", vtu, deck)
    assert run.returncode == 0, run.stderr
    assert "Mesh of mixed-blocks.marc: 28 nodes and 8 cells (type 7: 1, type 21: 1, type 134: 6)" in run.stderr
    assert [c.type for c in meshio.read(out).cells] == ["hexahedron", "tetra", "hexahedron20"]
    assert [c.type for c in meshio.read(vtu).cells] == ["tetra"]


def test_mesh_says_what_it_left_out_and_strict_exits_3(deck, tmp_path):
    path = deck(BEAM_DECK, "beams.dat")
    out = tmp_path / "beams.vtu"
    run = tool("--quiet", "--mesh", out, path)
    assert run.returncode == 0
    assert run.stderr.splitlines()[1:] == ["2 elements of type 98 are not in the element table and were left out"]
    assert tool("--quiet", "--strict", "--mesh", out, path).returncode == 3


def test_mesh_of_a_bad_deck_fails_at_the_position_and_writes_nothing(deck, tmp_path):
    path = deck("connectivity\n0\n1 7 1 2 3 4 5\n", "short.dat")
    out = tmp_path / "short.vtu"
    run = tool("--quiet", "--mesh", out, path)
    assert run.returncode == 1
    assert run.stderr.splitlines()[1:] == [f"{path}:3:14: error: Format Error: Element Node must be integer(Row:3, Col:14)"]
    assert not out.exists()


def test_mesh_of_a_deck_in_another_dialect_gets_one_line_for_the_hint(tmp_path):
    deck = tmp_path / "pp.marc"
    deck.write_bytes((EXAMPLES / "pre-processor.dat").read_bytes())
    run = tool("--quiet", "--mesh", tmp_path / "pp.vtu", deck)
    assert run.returncode == 0, run.stderr
    assert run.stderr == (
        f"note: the plugin stored nothing of {deck} as it stands (its dialect); the whole mesh is read without it\n"
    )


def test_mesh_never_writes_over_the_deck(tmp_path):
    deck = tmp_path / "pp.dat"
    deck.write_bytes((EXAMPLES / "pre-processor.dat").read_bytes())
    link = tmp_path / "link.vtu"
    link.symlink_to(deck)
    run = tool("--mesh", link, deck)
    assert run.returncode == 2 and "is the same file as the deck" in run.stderr
    assert deck.read_bytes() == (EXAMPLES / "pre-processor.dat").read_bytes()


def test_sigint_from_another_thread_cancels_the_mesh_reader(tmp_path):
    # Large enough that the reader is still running when the signal comes.
    path = tmp_path / "big.dat"
    count = 4_000_000
    path.write_bytes(b"coordinates\n3 0\n" + b"1 0.25 0.5 0.75\n" * count)

    caught = interrupted_once_open(path, lambda: marc_import.read_mesh_arrays(path))
    assert caught.args == ("Cancelled by user!",)
    assert marc_import.read_mesh_arrays(EXAMPLES / "pre-processor.dat")["node_id"].size == 9


def test_mesh_without_cells_is_written_as_vertex_cells(deck, tmp_path):
    # Only beams: no cell of the element table, so the points go out as vertices that readers take.
    path = deck("connectivity\n0\n1 98 1 2\ncoordinates\n3 2\n1 0 0 0\n2 1 0 0\n", "beams.dat")
    out = tmp_path / "beams.vtu"
    assert tool("--quiet", "--mesh", out, path).returncode == 0
    mesh = meshio.read(out)
    assert [(c.type, c.data.tolist()) for c in mesh.cells] == [("vertex", [[0], [1]])]
    assert mesh.cell_data["marc_type"][0].ravel().tolist() == [0, 0]
    with pytest.warns(UserWarning):
        assert marc_import.read_mesh_arrays(path)["cells"] == []


def test_deck_named_by_bytes_that_are_no_text(tmp_path):
    name = os.fsencode(tmp_path) + b"/d\xe9ck.dat"
    with open(name, "wb") as out:
        out.write((EXAMPLES / "pre-processor.dat").read_bytes())
    assert [c.type for c in marc_import.read_mesh(name).cells] == ["tetra", "hexahedron", "hexahedron20"]
    with pytest.raises(FileNotFoundError) as caught:
        marc_import.read_mesh_arrays(os.fsencode(tmp_path) + b"/n\xe9.dat")
    assert caught.value.filename == os.fsencode(tmp_path) + b"/n\xe9.dat"


@pytest.mark.parametrize("sample", sorted(EXAMPLES.glob("*.marc")), ids=lambda p: p.name)
def test_mesh_holds_what_the_plugin_imports_bit_for_bit(sample):
    # The plugin's dialect: the same nodes, and its tetrahedra as the mesh's tetra cells.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        imported = marc_import.read(sample)
        mesh = marc_import.read_mesh(sample)
    assert mesh.points.tobytes() == imported.points.tobytes()
    assert mesh.point_data["node_id"].tolist() == imported.point_data["node_id"].tolist()
    tetra = [(c.data.tolist(), ids.tolist()) for c, ids in zip(mesh.cells, mesh.cell_data["element_id"]) if c.type == "tetra"]
    expected = [(c.data.tolist(), ids.tolist()) for c, ids in zip(imported.cells, imported.cell_data["element_id"])]
    assert tetra == expected
