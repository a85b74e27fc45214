"""marc_import as a script sees it: arrays, the meshio mesh, errors, Ctrl-C, the meshio format."""

import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import meshio
import numpy as np
import pytest

import marc_import
from conftest import EXAMPLES
from dumpfile import read_dump

SAMPLES = sorted(EXAMPLES.glob("*.marc"))


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_arrays_equal_the_sample_dump_bit_for_bit(sample):
    nodes, bricks = read_dump(sample.with_suffix(".dump"))
    arrays = marc_import.read_arrays(sample)

    expected = {
        "node_id": np.array([n[0] for n in nodes], dtype=np.uint32),
        "node_flag": np.array([n[1] for n in nodes], dtype=np.uint8),
        "points": np.array([n[2:] for n in nodes], dtype=np.float64).reshape(-1, 3),
        "element_id": np.array([b[0] for b in bricks], dtype=np.uint32),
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


def test_read_names_the_element_and_the_missing_node(deck):
    path = deck("COORDINATES\n3 3\n1 0 0 0\n2 1 0 0\n3 0 1 0\nCONNECTIVITY\n1\n17 134 1 2 3 99\n")
    with pytest.raises(marc_import.ImportError_) as caught:
        marc_import.read(path)
    assert str(caught.value) == "element 17 names node 99, which is not in the project"
    assert (caught.value.row, caught.value.column) == (None, None)


@pytest.mark.parametrize(
    "text, message, row, column",
    [
        # The second node's Y coordinate is a letter.
        ("COORDINATES\n3 2\n1 0 0 0\n2 0 x 0\n", "Format Error: Node Y coordinate must be real(Row:4, Col:5)", 4, 5),
        # A comment inside the element block.
        ("CONNECTIVITY\n2\n1 134 1 2 3 4\n$ x\n", "Format Error: Element ID must be integer(Row:4, Col:1)", 4, 1),
    ],
    ids=["node coordinate", "element id"],
)
def test_format_error_carries_row_and_column(deck, text, message, row, column):
    with pytest.raises(marc_import.ImportError_) as caught:
        marc_import.read_arrays(deck(text))
    assert str(caught.value) == message
    assert (caught.value.row, caught.value.column) == (row, column)
    assert not isinstance(caught.value, ImportError)


def test_missing_file_and_refused_name(tmp_path):
    missing = tmp_path / "none.marc"
    with pytest.raises(marc_import.ImportError_, match=r"^Can not open data file: .*none\.marc \(No such file or directory\)$") as caught:
        marc_import.read_arrays(missing)
    assert caught.value.row is None
    with pytest.raises(marc_import.ImportError_, match=r"does not import .*deck\.inp: it reads MARC Data File\(\*\.marc\)"):
        marc_import.read_arrays(tmp_path / "deck.inp")


def test_plugin_argument(deck):
    path = deck("COORDINATES\n3 1\n7 1 2 3\n")
    default = pathlib.Path(marc_import.default_plugin())
    assert default.name == "libmarcconvertor.so" and default.is_file()
    assert marc_import.read_arrays(path, plugin=default)["node_id"].tolist() == [7]
    # A library without initPlugin: the host library beside it.
    other = default.with_name("libPluginManager.so")
    with pytest.raises(marc_import.ImportError_, match="has no initPlugin entry point"):
        marc_import.read_arrays(path, plugin=other)


def test_sigint_from_another_thread_cancels_the_import(tmp_path):
    # Large enough that the import is still running when the signal comes: the
    # same node line, many times.
    path = tmp_path / "big.marc"
    count = 4_000_000
    path.write_bytes(b"COORDINATES\n3 %d\n" % count + b"1 0.25 0.5 0.75\n" * count)

    def deck_is_open():
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.readlink(f"/proc/self/fd/{fd}") == str(path):
                    return True
            except OSError:
                pass
        return False

    # This thread runs only while the import has let go of the GIL.
    def interrupt_once_reading():
        deadline = time.monotonic() + 60
        while not deck_is_open() and time.monotonic() < deadline:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=interrupt_once_reading)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt) as caught:
            marc_import.read_arrays(path)
    finally:
        sender.join()
    # The importer saw its cancel flag: not merely a signal noticed after the import.
    assert caught.value.args == ("Cancelled by user!",)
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
