"""python3 -m marc_import convert and info: never over the input, nothing
partial, one line naming the file for every error, no traceback."""

import os
import resource
import signal
import subprocess
import sys

import meshio
import pytest

from conftest import EXAMPLES

DECK = (EXAMPLES / "pre-processor.dat").read_bytes()
OLD = b"the target as it was\n"


def run(*arguments, cwd, limit=None):
    def limited():
        # A file size limit stands in for a full disk where no small file system can be mounted.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return subprocess.run([sys.executable, "-B", "-m", "marc_import", *arguments], cwd=cwd, capture_output=True,
                          text=True, preexec_fn=limited if limit else None)


@pytest.fixture
def place(tmp_path):
    """A folder with the deck D.dat (and D.marc, a format error, a gzip deck, links) and an earlier x.* of the user's."""
    (tmp_path / "D.dat").write_bytes(DECK)
    (tmp_path / "D.marc").write_bytes(DECK)
    (tmp_path / "fmt.marc").write_text("COORDINATES\n3 2\n1 0 0 0\n2 0 x 0\n")
    (tmp_path / "gz.dat").write_bytes(b"\x1f\x8b\x08\x00" + bytes(60))
    (tmp_path / "link.vtu").symlink_to("D.dat")
    os.link(tmp_path / "D.dat", tmp_path / "hard.vtk")
    for suffix in ("vtu", "vtk", "msh", "foo", "dat"):
        (tmp_path / f"x.{suffix}").write_bytes(OLD)
    return tmp_path


WRONG_WAYS = [
    # arguments, exit status, the one line
    (["convert", "D.dat", "D.dat"], 2, "marc_import: error: D.dat is the same file as the deck D.dat: the output goes into a file of its own"),
    (["convert", "-o", "vtu", "D.marc", "D.marc"], 2, "marc_import: error: D.marc is the same file as the deck D.marc: the output goes into a file of its own"),
    (["convert", "D.dat", "link.vtu"], 2, "marc_import: error: link.vtu is the same file as the deck D.dat: the output goes into a file of its own"),
    (["convert", "D.dat", "hard.vtk"], 2, "marc_import: error: hard.vtk is the same file as the deck D.dat: the output goes into a file of its own"),
    (["convert", "D.dat", "x.msh"], 2, "marc_import: error: x.msh: the suffix .msh names several formats (ansys, gmsh): give one with -o"),
    (["convert", "D.dat", "x.foo"], 2, "marc_import: error: x.foo: no format is known by its suffix: give one with -o"),
    (["convert", "D.dat", "x.dat"], 2, "marc_import: error: x.dat: .dat names a Marc deck here, which is not written: give the output's format with -o"),
    (["convert", "-o", "nonesuch", "D.dat", "x.vtu"], 2, "marc_import: error: meshio writes no format 'nonesuch' (one of "),
    (["convert", "-o", "vtu", "D.dat", "-"], 2, "marc_import: error: convert writes a file, not stdout ('-'): name one (./- for a file of that name)"),
    (["convert", "D.dat", "none/x.vtu"], 1, "marc_import: error: cannot write none/x.vtu: No such file or directory"),
    (["convert", "D.dat", "x.vtu/y.vtu"], 1, "marc_import: error: cannot write x.vtu/y.vtu: Not a directory"),
    (["convert", "-o", "ansys", "D.dat", "x.msh"], 1, "marc_import: error: cannot write x.msh: Illegal ANSYS cell type 'hexahedron20'."),
    (["convert", "fmt.marc", "x.vtu"], 1, "fmt.marc:4:5: error: Format Error: Node Y coordinate must be real(Row:4, Col:5)"),
    (["info", "fmt.marc"], 1, "fmt.marc:4:5: error: Format Error: Node Y coordinate must be real(Row:4, Col:5)"),
    (["convert", "gz.dat", "x.vtu"], 1, "marc_import: error: gz.dat is compressed with gzip: decompress it first"),
    (["info", "gz.dat"], 1, "marc_import: error: gz.dat is compressed with gzip: decompress it first"),
    (["convert", "absent.dat", "x.vtu"], 1, "marc_import: error: Can not open data file: absent.dat (No such file or directory)"),
    (["convert", "x.foo", "x.vtu"], 1, "marc_import: error: cannot read x.foo: Could not deduce file format from path 'x.foo'."),
]


@pytest.mark.parametrize("arguments, status, line", WRONG_WAYS, ids=[" ".join(w[0]) for w in WRONG_WAYS])
def test_wrong_ways_say_one_line_naming_the_file_and_keep_every_file(place, arguments, status, line):
    before = {p.name: p.read_bytes() for p in place.iterdir() if p.is_file()}
    result = run(*arguments, cwd=place)
    assert result.returncode == status, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(line), result.stderr
    assert "Traceback" not in result.stderr
    after = {p.name: p.read_bytes() for p in place.iterdir() if p.is_file()}
    assert after == before


def big_deck(folder):
    # Nodes enough for an output past 64 KiB.
    deck = folder / "big.dat"
    deck.write_text("coordinates\n3 0\n" + "".join(f"{i} {i}.5 0.25 -1e-3\n" for i in range(1, 4001)))
    return deck


@pytest.fixture
def small_disk(tmp_path):
    """A 64 KiB tmpfs, where this process may mount one (root)."""
    folder = tmp_path / "small"
    folder.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)],
                                           capture_output=True).returncode != 0:
        pytest.skip("no tmpfs can be mounted here")
    yield folder
    subprocess.run(["umount", str(folder)], check=True)


@pytest.mark.parametrize("target", ["b.vtk", "new.vtk"])
def test_a_full_disk_leaves_an_existing_target_as_it_was_and_no_new_file(tmp_path, small_disk, target):
    deck = big_deck(tmp_path)
    (small_disk / "b.vtk").write_bytes(OLD)
    result = run("convert", str(deck), target, cwd=small_disk)
    assert (result.returncode, result.stderr) == (
        1, f"marc_import: error: cannot write {target}: No space left on device\n"
    )
    assert sorted(p.name for p in small_disk.iterdir()) == ["b.vtk"]
    assert (small_disk / "b.vtk").read_bytes() == OLD


@pytest.mark.parametrize("target", ["b.vtu", "new.vtu"])
def test_a_write_that_fails_leaves_an_existing_target_as_it_was_and_no_new_file(tmp_path, target):
    deck = big_deck(tmp_path)
    out = tmp_path / "out"
    out.mkdir()
    (out / "b.vtu").write_bytes(OLD)
    result = run("convert", str(deck), target, cwd=out, limit=32 * 1024)
    assert (result.returncode, result.stderr) == (1, f"marc_import: error: cannot write {target}: File too large\n")
    assert sorted(p.name for p in out.iterdir()) == ["b.vtu"]
    assert (out / "b.vtu").read_bytes() == OLD
    # Without the limit the same run replaces the target, keeping its mode.
    (out / "b.vtu").chmod(0o640)
    assert run("convert", str(deck), "b.vtu", cwd=out).returncode == 0
    assert len(meshio.read(out / "b.vtu").points) == 4000 and (out / "b.vtu").stat().st_mode & 0o777 == 0o640


def test_the_format_comes_from_the_name_as_meshio_takes_it(place):
    # medit's binary form by its suffix .meshb: meshio chooses by the name it is given.
    for name in ("y.meshb", "y.mesh", "y.vtu"):
        assert run("convert", "D.dat", name, cwd=place).returncode == 0
    assert meshio.read(place / "y.meshb").points.tolist() == meshio.read(place / "y.mesh").points.tolist()
    assert b"MeshVersionFormatted" in (place / "y.mesh").read_bytes()
    assert b"MeshVersionFormatted" not in (place / "y.meshb").read_bytes()
    assert [c.type for c in meshio.read(place / "y.vtu").cells] == ["tetra", "hexahedron", "hexahedron20"]


def test_names_that_are_no_text_are_said_as_the_bytes_given(place):
    os.symlink("D.dat", os.fsencode(place) + b"/l\xe9.vtu")
    result = subprocess.run([sys.executable, "-B", "-m", "marc_import", "convert", b"D.dat", b"l\xe9.vtu"], cwd=place,
                            capture_output=True)
    assert (result.returncode, result.stderr) == (
        2, b"marc_import: error: l\xe9.vtu is the same file as the deck D.dat: the output goes into a file of its own\n"
    )
    result = subprocess.run([sys.executable, "-B", "-m", "marc_import", "convert", b"D.dat", b"n\xe9/x.vtu"], cwd=place,
                            capture_output=True)
    assert (result.returncode, result.stderr) == (1, b"marc_import: error: cannot write n\xe9/x.vtu: No such file or directory\n")
    assert subprocess.run([sys.executable, "-B", "-m", "marc_import", "convert", b"D.dat", b"\xe9.vtu"],
                          cwd=place).returncode == 0
    assert [c.type for c in meshio.read(os.fsdecode(os.fsencode(place) + b"/\xe9.vtu")).cells] == ["tetra", "hexahedron", "hexahedron20"]


@pytest.mark.parametrize("after", ["the output opens", "meshio writes"])
def test_ctrl_c_leaves_the_target_as_it_was(tmp_path, after):
    deck = tmp_path / "big.dat"
    deck.write_text("coordinates\n3 0\n" + "".join(f"{i} {i}.5 0.25 -1e-3\n" for i in range(1, 200_001)))
    out = tmp_path / "out"
    out.mkdir()
    (out / "b.vtu").write_bytes(OLD)
    # SIGINT as the terminal sends it, not ignored as for a background job.
    child = subprocess.Popen([sys.executable, "-B", "-m", "marc_import", "convert", str(deck), "b.vtu"], cwd=out,
                             stderr=subprocess.PIPE, text=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    written = 0
    while child.poll() is None:
        # The output file beside the target, unnamed until complete; "meshio writes": once it holds bytes.
        for fd in os.listdir(f"/proc/{child.pid}/fd"):
            try:
                target = os.readlink(f"/proc/{child.pid}/fd/{fd}")
                if target.startswith(str(out) + "/"):
                    written = max(written, 1, os.stat(f"/proc/{child.pid}/fd/{fd}").st_size)
            except OSError:
                pass
        if written > (1 if after == "meshio writes" else 0):
            child.send_signal(signal.SIGINT)
            break
    assert (child.wait(), child.stderr.read()) == (130, "Cancelled by user!\n")
    assert sorted(p.name for p in out.iterdir()) == ["b.vtu"] and (out / "b.vtu").read_bytes() == OLD


def test_ctrl_c_during_the_commit_ends_with_the_file_written(place):
    # The commit runs to its end whatever comes; a Ctrl-C in it is raised as it returns.
    script = (
        "import signal, sys\n"
        "from marc_import import __main__ as cli, _core\n"
        "class Interrupted(_core.OutputFile):\n"
        "    def commit(self):\n"
        "        super().commit()\n"
        "        signal.raise_signal(signal.SIGINT)\n"
        "cli._core.OutputFile = Interrupted\n"
        "sys.exit(cli.main(['convert', 'D.dat', 'x.vtu']))\n"
    )
    run = subprocess.run([sys.executable, "-B", "-c", script], cwd=place, capture_output=True, text=True)
    assert (run.returncode, run.stderr) == (0, "")
    assert meshio.read(place / "x.vtu").points.shape == (9, 3)


SHORTAGES = {
    # what runs short: (the script's set-up before main, arguments, the one line)
    "the deck's read": (
        "open('big.marc', 'wb').write(b'COORDINATES\\n3 1000000\\n' + b'1 0.5 0.25 0.125\\n' * 1000000)\n"
        "size = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + 20 * 2**20, resource.RLIM_INFINITY))\n",
        ["info", "big.marc"], "marc_import: error: big.marc: No enough memory!"),
    "meshio's write": (
        "meshio.write = lambda *arguments, **options: (_ for _ in ()).throw(MemoryError())\n",
        ["convert", "D.dat", "x.vtu"], "marc_import: error: cannot write x.vtu: Cannot allocate memory"),
    "meshio's read": (
        "meshio.read = lambda *arguments, **options: (_ for _ in ()).throw(MemoryError())\n",
        ["convert", "x.vtu", "y.vtk"], "marc_import: error: cannot read x.vtu: Cannot allocate memory"),
}


@pytest.mark.parametrize("what", SHORTAGES)
def test_a_shortage_of_memory_names_the_file(place, what):
    setup, arguments, line = SHORTAGES[what]
    script = f"import resource, sys, meshio\nfrom marc_import import __main__ as cli\n{setup}sys.exit(cli.main({arguments}))\n"
    run = subprocess.run([sys.executable, "-B", "-c", script], cwd=place, capture_output=True, text=True)
    assert (run.returncode, run.stderr) == (1, line + "\n")
    assert (place / "x.vtu").read_bytes() == OLD and not (place / "y.vtk").exists()


def test_sets_become_the_arrays_of_marc_imports_mesh_file(tmp_path):
    # An element set and a node set, which meshio's VTU writer cannot hold as sets.
    deck = tmp_path / "sets.dat"
    deck.write_text(
        "connectivity\n0\n1 134 1 2 3 4\n2 134 1 2 3 5\n3 7 1 2 3 4 5 1 2 3\ncoordinates\n3 0\n"
        "1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 1 1 1\n"
        "define element set both\n2 to 3\ndefine node set top\n4 5\n"
    )
    tool = tmp_path / "tool.vtu"
    assert subprocess.run([os.environ["MARC_IMPORT"], "--quiet", "--mesh", tool, deck], capture_output=True).returncode == 0
    result = run("convert", str(deck), "ours.vtu", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    ours, theirs = meshio.read(tmp_path / "ours.vtu"), meshio.read(tool)
    assert sorted(ours.point_data) == sorted(theirs.point_data) == ["node_id", "set:top"]
    assert sorted(ours.cell_data) == sorted(theirs.cell_data) == ["element_id", "marc_type", "set:both"]
    assert ours.point_data["set:top"].dtype == theirs.point_data["set:top"].dtype == "uint8"
    assert ours.point_data["set:top"].tolist() == theirs.point_data["set:top"].tolist() == [0, 0, 0, 1, 1]
    assert [a.tolist() for a in ours.cell_data["set:both"]] == [a.tolist() for a in theirs.cell_data["set:both"]]
