"""marc_import as a script sees it: arrays, the meshio mesh, errors, Ctrl-C, the meshio format."""

import errno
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
from dumpfile import read_dump

SAMPLES = sorted(EXAMPLES.glob("*.marc"))


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_arrays_equal_the_sample_dump_bit_for_bit(sample):
    nodes, bricks = read_dump(sample.with_suffix(".dump"))
    arrays = marc_import.read_arrays(sample)

    expected = {
        "node_id": np.array([n[0] for n in nodes], dtype=np.int32),
        "node_flag": np.array([n[1] for n in nodes], dtype=np.uint8),
        "points": np.array([n[2:] for n in nodes], dtype=np.float64).reshape(-1, 3),
        "element_id": np.array([b[0] for b in bricks], dtype=np.int32),
        "element_flag": np.array([b[1] for b in bricks], dtype=np.uint8),
        "type_code": np.array([b[2] for b in bricks], dtype=np.int32),
        "slots": np.array([b[3:] for b in bricks], dtype=np.int32).reshape(-1, 8),
    }
    assert sorted(arrays) == sorted(expected)
    for name, want in expected.items():
        got = arrays[name]
        assert (got.dtype, got.shape) == (want.dtype, want.shape), name
        # Bytes, not values: -0.0 and 0.0 differ, as they do in the deck.
        assert got.tobytes() == want.tobytes(), name


def test_arrays_are_handed_over_not_copied(deck):
    arrays = marc_import.read_arrays(deck("COORDINATES\n3 1\n1 1 2 3\n"))
    points = arrays["points"]
    assert not points.flags.owndata
    assert type(points.base).__name__ == "PyCapsule"
    assert points.flags.c_contiguous and points.flags.writeable


def test_read_maps_corners_to_point_indices(deck):
    # Node IDs out of order with a gap; element 17 names them by ID.
    path = deck(
        "COORDINATES\n3 4\n40 0 0 0\n10 1 0 0\n30 0 1 0\n20 0 0 -1.5e-3\n"
        "CONNECTIVITY\n2\n17 134 10 20 30 40\n5 134 40 30 20 10\n"
    )
    mesh = marc_import.read(path)
    assert isinstance(mesh, meshio.Mesh)
    assert mesh.points.tolist() == [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, -1.5e-3]]
    assert [block.type for block in mesh.cells] == ["tetra"]
    assert mesh.cells[0].data.tolist() == [[1, 3, 2, 0], [0, 2, 3, 1]]
    assert mesh.point_data["node_id"].tolist() == [40, 10, 30, 20]
    assert [a.tolist() for a in mesh.cell_data["element_id"]] == [[17, 5]]


def test_read_leaves_out_a_tetrahedron_naming_a_missing_node_and_says_so(deck):
    path = deck("COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n2\n17 134 1 2 3 99\n18 134 1 2 3 4\n")
    with pytest.warns(marc_import.MarcImportWarning) as warned:
        mesh = marc_import.read(path)
    assert [str(w.message) for w in warned] == [
        "1 element names a node that is not in the project: element 17 names node 99"
    ]
    assert mesh.cells[0].data.tolist() == [[0, 1, 2, 3]]
    assert mesh.cell_data["element_id"][0].tolist() == [18]


def test_read_of_a_deck_without_tetrahedra_gives_its_nodes_as_vertex_cells(deck, tmp_path):
    # As the --vtk and --vtu files hold such a project: meshio and VTK read a mesh only through its cells.
    path = deck("COORDINATES\n3 2\n1 0 0 0\n2 1 0 0\nCONNECTIVITY\n1\n1 7 1 2 1 2 1 2 1 2\n")
    with pytest.warns(marc_import.MarcImportWarning, match="type 7: 1"):
        mesh = marc_import.read(path)
    assert [(c.type, c.data.tolist()) for c in mesh.cells] == [("vertex", [[0], [1]])]
    assert mesh.cell_data["element_id"][0].tolist() == [0, 0]
    assert mesh.point_data["node_id"].tolist() == [1, 2]
    tool = tmp_path / "tool.vtu"
    assert run_tool("--quiet", "--vtu", tool, path).returncode == 0
    assert_round_trip(mesh, meshio.read(tool))
    vtk = pytest.importorskip("vtk")
    meshio.write(tmp_path / "out.vtk", mesh)
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(str(tmp_path / "out.vtk"))
    reader.Update()
    assert (reader.GetOutput().GetNumberOfPoints(), reader.GetOutput().GetNumberOfCells()) == (2, 2)


def assert_round_trip(mesh, back):
    """The mesh as meshio reads it back: the same points, cells and arrays, (n,) int32 IDs."""
    assert back.points.astype(np.float64).tobytes() == mesh.points.tobytes()
    assert [(c.type, c.data.tolist()) for c in back.cells] == [(c.type, c.data.tolist()) for c in mesh.cells]
    for ours, theirs in ((mesh.point_data, back.point_data), (mesh.cell_data, back.cell_data)):
        assert sorted(theirs) == sorted(ours)
        for name, want in ours.items():
            got = theirs[name] if isinstance(want, list) else [theirs[name]]
            want = want if isinstance(want, list) else [want]
            assert [(a.dtype.kind, a.dtype.itemsize, a.shape, a.tolist()) for a in got] == [
                ("i", 4, w.shape, w.tolist()) for w in want
            ], name


MESH_SHAPES = {
    # name: (how the mesh is read, deck text, deck name, cell types)
    "tetrahedra": (marc_import.read, "COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n1\n"
                   "9 134 1 2 3 4\n", "t.marc", ["tetra"]),
    "no tetrahedra": (marc_import.read, "COORDINATES\n3 2\n1 0 0 0\n2 1 0 0\n", "n.marc", ["vertex"]),
    "every type": (marc_import.read_mesh, (EXAMPLES / "pre-processor.dat").read_text(), "pp.dat",
                   ["tetra", "hexahedron", "hexahedron20"]),
    "lines only": (marc_import.read_mesh, "connectivity\n0\n1 98 1 2\ncoordinates\n3 2\n1 0 0 0\n2 1 0 0\n",
                   "beams.dat", ["vertex"]),
}


@pytest.mark.parametrize("suffix", [".vtu", ".vtk"])
@pytest.mark.parametrize("shape", MESH_SHAPES)
def test_every_mesh_shape_goes_through_meshio_and_back(deck, tmp_path, shape, suffix):
    read, text, name, types = MESH_SHAPES[shape]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", marc_import.MarcImportWarning)
        mesh = read(deck(text, name))
    assert [c.type for c in mesh.cells] == types
    for data in (mesh.point_data["node_id"], *mesh.cell_data["element_id"]):
        assert data.dtype == np.int32 and data.ndim == 1
    out = tmp_path / f"out{suffix}"
    # meshio's VTU and VTK writers turn sets into arrays of their own making (int64, one for all sets).
    mesh.point_sets, mesh.cell_sets = {}, {}
    meshio.write(out, mesh)
    assert_round_trip(mesh, meshio.read(out))


@pytest.mark.parametrize(
    "text, message, row, column",
    [
        # The second node's Y coordinate is a letter.
        ("COORDINATES\n3 2\n1 0 0 0\n2 0 x 0\n", "Format Error: Node Y coordinate must be real(Row:4, Col:5)", 4, 5),
        # A comment inside the element block.
        ("CONNECTIVITY\n2\n1 134 1 2 3 4\n$ x\n", "Format Error: Element ID must be integer(Row:4, Col:1)", 4, 1),
        # The file ends inside a block: its last row, no column.
        ("COORDINATES\n3 5\n1 0 0 0\n2 1 0 0\n", "the file ends inside the COORDINATES block of line 1", 4, None),
    ],
    ids=["node coordinate", "element id", "file end"],
)
def test_format_error_carries_row_column_and_filename(deck, text, message, row, column):
    path = deck(text)
    with pytest.raises(marc_import.MarcImportError) as caught:
        marc_import.read_arrays(path)
    assert str(caught.value) == message
    assert (caught.value.row, caught.value.column, caught.value.filename) == (row, column, str(path))
    assert not isinstance(caught.value, ImportError)
    # The name the package's error had before.
    assert marc_import.ImportError_ is marc_import.MarcImportError


def test_block_whose_records_ran_out_gets_marc_imports_note(deck):
    path = deck("COORDINATES\n3 3\n1 0 0 0\n2 0 0 0\nCONNECTIVITY\n0\n")
    with pytest.raises(marc_import.MarcImportError) as caught:
        marc_import.read_arrays(path)
    assert str(caught.value) == "Format Error: Node ID must be integer(Row:5, Col:1)"
    assert caught.value.__notes__ == [f"{path}:2: note: the COORDINATES block announces 3 nodes; 2 follow"]
    assert run_tool("--quiet", path).stderr.splitlines()[1:] == caught.value.__notes__


def run_tool(*arguments):
    """marc-import, started by the name its hints use."""
    tool = pathlib.Path(os.environ["MARC_IMPORT"])
    env = dict(os.environ, PATH=f"{tool.parent}{os.pathsep}{os.environ.get('PATH', '')}")
    return subprocess.run([tool.name, *map(os.fsencode, arguments)], capture_output=True, text=True,
                          errors="surrogateescape", env=env)


def cli_error(path):
    """marc-import's message for the deck, without its "error: "."""
    run = run_tool("--quiet", path)
    assert run.returncode == 1 and run.stderr.startswith("error: "), run.stderr
    return run.stderr[len("error: "):].rstrip("\n")


def run_as(kind):
    """The prefix (tests/harness/run-as) that runs a command bound by file modes ("modes") or by the process limit
    ("nproc"), also for root, whom neither binds, wherever the checkout lies; None where that cannot be arranged."""
    prefix = ["/bin/sh", str(pathlib.Path(__file__).resolve().parent.parent / "harness" / "run-as"), kind]
    return prefix if subprocess.run([*prefix, "true"], capture_output=True).returncode == 0 else None


@pytest.mark.parametrize("suffix", [".marc", ".dat"])
@pytest.mark.parametrize("arrange", ["missing", "folder", "fifo", "unreadable"])
def test_deck_that_cannot_be_opened_raises_the_oserror_with_marc_imports_text(tmp_path, arrange, suffix):
    # A name the plugin refuses gets the same error as a .marc when the file cannot be opened.
    path = tmp_path / ("deck" + suffix)
    expected = {
        "missing": (FileNotFoundError, errno.ENOENT, "No such file or directory"),
        "folder": (IsADirectoryError, errno.EISDIR, "Is a directory"),
        "fifo": (OSError, None, "not a regular file"),
        "unreadable": (PermissionError, errno.EACCES, "Permission denied"),
    }[arrange]
    if arrange == "folder":
        path.mkdir()
    elif arrange == "fifo":
        os.mkfifo(path)
    elif arrange == "unreadable":
        path.write_text("COORDINATES\n3 1\n1 0 0 0\n")
        path.chmod(0)
        prefix = run_as("modes")
        if prefix is None:
            pytest.skip("running as root without setpriv to drop the capabilities that read a file of mode 000")
        script = (
            "import marc_import, sys\n"
            "try:\n    marc_import.read_arrays(sys.argv[1])\n"
            "except PermissionError as e:\n    print(e.errno, e.strerror, e.filename, e, sep='|')\n"
        )
        run = subprocess.run([*prefix, sys.executable, "-c", script, str(path)], capture_output=True, text=True)
        tool = subprocess.run([*prefix, os.environ["MARC_IMPORT"], "--quiet", str(path)], capture_output=True, text=True)
        assert run.stdout.rstrip("\n").split("|") == [
            str(errno.EACCES), "Permission denied", str(path), tool.stderr[len("error: "):].rstrip("\n")
        ], run.stderr
        return
    with pytest.raises(expected[0]) as caught:
        marc_import.read_arrays(path)
    error = caught.value
    assert (error.errno, error.strerror, error.filename) == (expected[1], expected[2], str(path))
    assert str(error) == cli_error(path) == f"Can not open data file: {path} ({expected[2]})"
    with pytest.raises(expected[0]):
        marc_import.read(path)


def test_deck_names_as_str_bytes_and_path_in_any_bytes(tmp_path):
    name = os.fsencode(tmp_path) + b"/d\xe9ck (v2).marc"
    with open(name, "wb") as file:
        file.write(b"COORDINATES\n3 1\n7 1 2 3\n")
    for path in (name, os.fsdecode(name), pathlib.Path(os.fsdecode(name))):
        assert marc_import.read_arrays(path)["node_id"].tolist() == [7]
        assert marc_import.read(path).points.tolist() == [[1, 2, 3]]
    missing = os.fsencode(tmp_path) + b"/n\xe9ne.marc"
    for path in (missing, os.fsdecode(missing)):
        with pytest.raises(FileNotFoundError) as caught:
            marc_import.read_arrays(path)
        assert caught.value.filename == path and caught.value.errno == errno.ENOENT
    with open(name, "wb") as file:
        file.write(b"COORDINATES\n3 1\n7 1 x 3\n")
    with pytest.raises(marc_import.MarcImportError) as caught:
        marc_import.read_arrays(name)
    assert caught.value.filename == name and (caught.value.row, caught.value.column) == (3, 5)


@pytest.mark.parametrize(
    "text",
    [
        "CONNECTIVITY\n2\n1 127 1 2 3\n2 127 1 2 3\n",
        "COORDINATES\n3 2\n5 0 0 0\n5 1 0 0\nCONNECTIVITY\n2\n17 134 5 5 5 99\n18 134 5 5 5 98\n",
        "coordinates\n3 1\n1 0 0 0\n",
    ],
    ids=["passed over by type", "missing nodes and repeated ids", "nothing stored"],
)
def test_account_is_marc_imports_as_a_warning_or_with_strict_an_error(deck, text):
    path = deck(text)
    # marc-import's lines, its hints on the pre-processor's route and on the whole mesh in Python's words.
    python_words = {
        "hint: to import the deck, run: ": "hint: to import the deck, pass pre_processor=True",
        "hint: the whole mesh, with the types passed over, is written by --mesh OUT.vtu":
            "hint: the whole mesh, with the types passed over, is read by read_mesh()",
    }
    account = [
        next((words for start, words in python_words.items() if line.startswith(start)), line)
        for line in run_tool("--quiet", path).stderr.splitlines()
    ]
    assert account
    for read in (marc_import.read_arrays, marc_import.read):
        with pytest.warns(marc_import.MarcImportWarning) as warned:
            read(path)
        assert len(warned) == 1 and warned[0].message.lines == account
        assert str(warned[0].message) == "\n".join(account)
        # At the caller's line, not the package's.
        assert warned[0].filename == __file__
        assert issubclass(marc_import.MarcImportWarning, UserWarning)
        with pytest.raises(marc_import.MarcImportError) as caught:
            read(path, strict=True)
        assert str(caught.value) == "\n".join(account) and caught.value.filename == str(path)


def test_strict_finds_records_of_more_nodes_than_their_type_as_marc_import_strict_does(deck):
    path = deck("COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n1\n1 134 1 2 3 4 5\n")
    strict = run_tool("--quiet", "--strict", path)
    assert strict.returncode == 3
    for read in (marc_import.read_arrays, marc_import.read):
        with pytest.raises(marc_import.MarcImportError) as caught:
            read(path, strict=True)
        assert str(caught.value) == strict.stderr.rstrip("\n")


def test_version_and_name_are_the_packages(tmp_path):
    run = subprocess.run([sys.executable, "-m", "marc_import", "--version"], capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout == f"marc_import {marc_import.__version__}\n"
    assert run_tool("--version").stdout.split()[-1] == marc_import.__version__
    usage = subprocess.run([sys.executable, "-m", "marc_import", "--help"], capture_output=True, text=True)
    assert usage.stdout.startswith("usage: marc_import ")
    missing = subprocess.run([sys.executable, "-m", "marc_import", "info", str(tmp_path / "none.marc")],
                             capture_output=True, text=True)
    assert (missing.returncode, missing.stderr) == (
        1, f"marc_import: error: Can not open data file: {tmp_path / 'none.marc'} (No such file or directory)\n"
    )


def test_no_thread_to_be_had_imports_and_gathers_all_the_same(tmp_path):
    # Enough bricks for the gathering to want several threads; a process limit of 1 lets none start.
    count = 300_000
    path = tmp_path / "deck.marc"
    lines = [f"COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n{count}\n"]
    lines += [f"{i + 1} 134 1 2 3 4\n" for i in range(count)]
    path.write_text("".join(lines))
    prefix = run_as("nproc")
    if prefix is None:
        pytest.skip("running as root without setpriv to run as nobody: the process limit does not bind root")
    script = (
        "import resource, sys, marc_import\n"
        "resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))\n"
        "arrays = marc_import.read_arrays(sys.argv[1])\n"
        "mesh = marc_import.read(sys.argv[1])\n"
        "print(arrays['element_id'].size, len(mesh.cells[0]), arrays['element_id'][-1])\n"
    )
    run = subprocess.run([*prefix, sys.executable, "-c", script, str(path)], capture_output=True, text=True)
    assert (run.returncode, run.stdout) == (0, f"{count} {count} {count}\n"), run.stderr


@pytest.mark.parametrize("name", ["deck.inp", "deck.dat"])
def test_refused_name_and_binary_deck_raise_marc_import_error(tmp_path, name):
    refused = tmp_path / name
    refused.write_text("COORDINATES\n3 1\n7 1 2 3\n")
    with pytest.raises(marc_import.MarcImportError, match=r"does not import .*deck\.(inp|dat): it reads MARC Data File\(\*\.marc\)") as caught:
        marc_import.read_arrays(refused)
    # marc-import's hint after the refusal, in Python's words.
    assert run_tool("--quiet", refused).stderr.splitlines()[1].startswith("hint: to import it, run: ")
    assert caught.value.__notes__ == ["hint: to import it, pass pre_processor=True"]
    binary = tmp_path / "binary.marc"
    binary.write_bytes(bytes(range(256)) * 4)
    with pytest.raises(marc_import.MarcImportError) as caught:
        marc_import.read_arrays(binary)
    assert str(caught.value) == cli_error(binary)


READERS = {
    "read_arrays": marc_import.read_arrays,
    "read": marc_import.read,
    "read_mesh": marc_import.read_mesh,
    "read_mesh_arrays": marc_import.read_mesh_arrays,
    "meshio.read": lambda path: meshio.read(path, file_format="marc"),
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("content", [b"\x1f\x8b\x08\x00" + bytes(60), bytes(range(256)) * 4, b""],
                         ids=["gzip", "binary", "empty"])
def test_every_reader_says_a_compressed_binary_or_empty_file_as_marc_import_does(tmp_path, reader, content):
    path = tmp_path / "deck.marc"
    path.write_bytes(content)
    with pytest.raises(marc_import.MarcImportError) as caught:
        READERS[reader](path)
    assert str(caught.value) == cli_error(path) and caught.value.filename == str(path)


@pytest.mark.parametrize("reader", [name for name in READERS if name != "meshio.read"])
def test_every_reader_refuses_a_name_with_a_nul_as_open_does(tmp_path, reader):
    # The name up to the NUL is a deck: it is not read, nor named as the one missing
    # (meshio.read says of its own that no such file exists).
    (tmp_path / "d.marc").write_text("COORDINATES\n3 1\n7 1 2 3\n")
    for name in (str(tmp_path / "d.marc") + "\0x", os.fsencode(tmp_path / "d.marc") + b"\0x"):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            READERS[reader](name)


@pytest.mark.parametrize("reader", READERS)
def test_every_reader_says_a_deck_of_lone_carriage_returns_as_marc_import_does(tmp_path, reader):
    path = tmp_path / "deck.marc"
    path.write_bytes(b"COORDINATES\r3 1\r1 0 0 0\r")
    said = [line for line in run_tool("--quiet", path).stderr.splitlines() if 'lone "\\r"' in line]
    assert len(said) == 1
    with pytest.warns(marc_import.MarcImportWarning) as warned:
        READERS[reader](path)
    assert [w.message.lines for w in warned] == [said]


def test_every_shortage_of_memory_is_memory_error(tmp_path):
    # A million nodes, under an address-space limit a little above what the interpreter holds.
    path = tmp_path / "big.marc"
    path.write_bytes(b"COORDINATES\n3 1000000\n" + b"1 0.5 0.25 0.125\n" * 1_000_000)
    script = (
        "import resource, sys, marc_import, meshio\n"
        "size = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + 20 * 2**20, resource.RLIM_INFINITY))\n"
        "for read in (marc_import.read_arrays, marc_import.read, marc_import.read_mesh_arrays):\n"
        "    try:\n        read(sys.argv[1])\n"
        "    except MemoryError as error:\n        print(read.__name__, error, error.filename == sys.argv[1])\n"
    )
    run = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True)
    # Named as marc-import names it: "error: DECK: No enough memory!".
    assert run.stdout.splitlines() == [
        f"{read} {path}: No enough memory! True" for read in ("read_arrays", "read", "read_mesh_arrays")
    ], run.stderr


def test_plugin_argument(deck):
    path = deck("COORDINATES\n3 1\n7 1 2 3\n")
    default = pathlib.Path(marc_import.default_plugin())
    assert default.name == "libmarcconvertor.so" and default.is_file()
    assert marc_import.read_arrays(path, plugin=default)["node_id"].tolist() == [7]
    # A library without initPlugin: the host library beside it.
    other = default.with_name("libPluginManager.so")
    with pytest.raises(marc_import.ImportError_, match="has no initPlugin entry point"):
        marc_import.read_arrays(path, plugin=other)
    # A FIFO, whose open would wait for a writer, is refused at once.
    fifo = path.parent / "plugin.so"
    os.mkfifo(fifo)
    refusal = re.escape(f"cannot load the plugin {fifo}: not a regular file")
    with pytest.raises(marc_import.MarcImportError, match=f"^{refusal}$"):
        marc_import.read_arrays(path, plugin=fifo)


def test_sigint_from_another_thread_cancels_the_import(tmp_path):
    # Large enough that the import is still running when the signal comes: the
    # same node line, many times.
    path = tmp_path / "big.marc"
    count = 4_000_000
    path.write_bytes(b"COORDINATES\n3 %d\n" % count + b"1 0.25 0.5 0.75\n" * count)

    # This thread runs only while the import has let go of the GIL.
    caught = interrupted_once_open(path, lambda: marc_import.read_arrays(path))
    # The importer saw its cancel flag: not merely a signal noticed after the import.
    assert caught.args == ("Cancelled by user!",)
    # Nothing is left behind: the next import works.
    assert marc_import.read_arrays(EXAMPLES / "tetra-block.marc")["node_id"].size == 8


def test_meshio_reads_marc_through_the_registered_format(tmp_path):
    sample = EXAMPLES / "mixed-blocks.marc"
    mesh = meshio.read(sample)
    ours = marc_import.read_mesh(sample)
    assert mesh.points.tobytes() == ours.points.tobytes()
    assert [c.data.tolist() for c in mesh.cells] == [c.data.tolist() for c in ours.cells]

    # meshio's command-line tools with the format registered.
    out = tmp_path / "out.vtu"
    env = dict(os.environ)
    run = subprocess.run([sys.executable, "-m", "marc_import", "convert", str(sample), str(out)], env=env)
    assert run.returncode == 0
    converted = meshio.read(out)
    assert converted.points.tobytes() == ours.points.tobytes()
    assert [c.data.tolist() for c in converted.cells] == [c.data.tolist() for c in ours.cells]
    assert converted.point_data["node_id"].tolist() == ours.point_data["node_id"].tolist()
    info = subprocess.run([sys.executable, "-m", "marc_import", "info", str(sample)], env=env,
                          capture_output=True, text=True)
    assert info.returncode == 0 and "tetra: 6" in info.stdout
