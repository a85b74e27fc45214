"""read and read_arrays with pre_processor=True: a deck as a pre-processor writes
it, read through the rewrite's edits; nothing is written, in TMPDIR or anywhere."""

import numpy as np
import pytest

import marc_import
from conftest import EXAMPLES, holds_open, interrupted_once_open
from dumpfile import read_dump

PRE_PROCESSOR_DECK = EXAMPLES / "pre-processor.dat"


@pytest.fixture
def tmpdir_env(tmp_path, monkeypatch):
    """A TMPDIR of the test's own, to see that nothing is left in it."""
    folder = tmp_path / "tmpdir"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    return folder


def test_arrays_equal_the_dump_of_the_rewritten_deck(tmpdir_env):
    nodes, bricks = read_dump(EXAMPLES / "pre-processor.dump")
    with pytest.warns(marc_import.MarcImportWarning, match="type 134 only"):
        arrays = marc_import.read_arrays(PRE_PROCESSOR_DECK, pre_processor=True)
    assert arrays["node_id"].tolist() == [n[0] for n in nodes]
    assert arrays["points"].tobytes() == np.array([n[2:] for n in nodes], dtype=np.float64).tobytes()
    assert arrays["slots"].tolist() == [list(b[3:]) for b in bricks]
    assert list(tmpdir_env.iterdir()) == []


def test_read_gives_the_tetrahedra_and_without_the_option_the_name_is_refused(tmpdir_env):
    with pytest.warns(marc_import.MarcImportWarning):
        mesh = marc_import.read(PRE_PROCESSOR_DECK, pre_processor=True)
    assert [block.type for block in mesh.cells] == ["tetra"]
    assert len(mesh.cells[0].data) == 3
    with pytest.raises(marc_import.MarcImportError, match="does not import"):
        marc_import.read_arrays(PRE_PROCESSOR_DECK)
    assert list(tmpdir_env.iterdir()) == []


def test_errors_name_the_deck_given(tmp_path, tmpdir_env):
    with pytest.raises(FileNotFoundError) as missing:
        marc_import.read_arrays(tmp_path / "absent.dat", pre_processor=True)
    assert missing.value.errno == 2
    bad = tmp_path / "bad.dat"
    bad.write_text("coordinates\n3 1\n1 x 0 0\n")
    with pytest.raises(marc_import.MarcImportError) as format_error:
        marc_import.read_arrays(bad, pre_processor=True)
    assert (format_error.value.row, format_error.value.column) == (3, 3)
    assert "/proc/" not in str(format_error.value)
    assert list(tmpdir_env.iterdir()) == []


def test_needs_no_tmpdir(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path / "none"))
    with pytest.warns(marc_import.MarcImportWarning):
        arrays = marc_import.read_arrays(PRE_PROCESSOR_DECK, pre_processor=True)
    assert len(arrays["node_id"]) == 9


def test_sigint_in_the_survey_or_the_import_writes_nothing(tmp_path, tmpdir_env):
    path = tmp_path / "big.dat"
    count = 3_000_000
    path.write_bytes(b"coordinates\n3 %d\n" % count + b"1 0.25 0.5 0.75\n" * count + b"connectivity\n0\n")

    caught = interrupted_once_open(path, lambda: marc_import.read_arrays(path, pre_processor=True))
    assert caught.args == ("Cancelled by user!",)
    assert not holds_open(str(tmpdir_env) + "/")
    assert list(tmpdir_env.iterdir()) == []
