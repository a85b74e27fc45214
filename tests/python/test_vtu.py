"""marc-import --vtu read back by meshio: exactly the legacy --vtk file's content."""

import os
import subprocess

import meshio
import pytest

from conftest import EXAMPLES

MARC_IMPORT = os.environ.get("MARC_IMPORT", "marc-import")


def marc_import(*args):
    return subprocess.run([MARC_IMPORT, "--quiet", *map(str, args)], capture_output=True, text=True)


def assert_same_content(vtu, vtk):
    assert vtu.points.dtype == vtk.points.dtype and vtu.points.tobytes() == vtk.points.tobytes()
    assert [(b.type, b.data.tolist()) for b in vtu.cells] == [(b.type, b.data.tolist()) for b in vtk.cells]
    # meshio reads the VTU's one-component arrays as (n,), as its own; the legacy
    # file's SCALARS always as (n, 1).
    for ours, theirs in ((vtu.point_data, vtk.point_data), (vtu.cell_data, vtk.cell_data)):
        assert sorted(ours) == sorted(theirs)
        for name in theirs:
            a, b = ours[name], theirs[name]
            if not isinstance(b, list):
                a, b = [a], [b]
            assert [(x.dtype, x.shape, x.tolist()) for x in a] == [(y.dtype, y.shape[:1], y.ravel().tolist()) for y in b]


@pytest.mark.parametrize("compress", [False, True], ids=["raw", "zlib"])
@pytest.mark.parametrize("sample", sorted(EXAMPLES.glob("*.marc")), ids=lambda p: p.name)
def test_vtu_has_the_legacy_content(tmp_path, sample, compress):
    vtk, vtu = tmp_path / "out.vtk", tmp_path / "out.vtu"
    run = marc_import("--vtk", vtk, "--vtu", vtu, *(["--vtu-compress"] if compress else []), sample)
    assert run.returncode == 0, run.stderr
    header = vtu.read_bytes()[:400]
    assert b'<AppendedData encoding="raw">' in vtu.read_bytes()
    assert (b'compressor="vtkZLibDataCompressor"' in header) == compress
    assert_same_content(meshio.read(vtu), meshio.read(vtk))


def test_vtu_keeps_every_double_and_the_largest_id(tmp_path):
    # Signed zero, subnormal, extremes; the largest ID, which only a sorted index holds.
    deck = tmp_path / "edge.marc"
    deck.write_text(
        "COORDINATES\n3 4\n5 -0.0 1e-300 2.5\n2147483647 5e-324 -1.7976931348623157e308 0.30000000000000004\n"
        "7 1 0 0\n8 0 1 0\nCONNECTIVITY\n1\n2147483647 134 5 2147483647 7 8\n"
    )
    vtk, vtu = tmp_path / "out.vtk", tmp_path / "out.vtu"
    assert marc_import("--vtk", vtk, "--vtu", vtu, deck).returncode == 0
    mesh = meshio.read(vtu)
    assert_same_content(mesh, meshio.read(vtk))
    assert mesh.points[:2].tolist() == [[-0.0, 1e-300, 2.5], [5e-324, -1.7976931348623157e308, 0.30000000000000004]]
    assert str(mesh.points[0][0]) == "-0.0"
    assert mesh.point_data["node_id"].ravel().tolist() == [5, 2147483647, 7, 8]
    assert mesh.cell_data["element_id"][0].ravel().tolist() == [2147483647]


def test_element_naming_a_missing_node_is_left_out_and_told(tmp_path):
    deck = tmp_path / "bad.marc"
    deck.write_text("COORDINATES\n3 4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\nCONNECTIVITY\n2\n"
                    "17 134 1 2 3 99\n18 134 1 2 3 4\n")
    for extra in ([], ["--vtu-compress"]):
        vtu = tmp_path / "out.vtu"
        run = marc_import("--quiet", "--vtu", vtu, *extra, deck)
        assert run.returncode == 0
        assert f"{vtu}: left out 1 element that names nodes not in the deck; the first: element 17 names node 99\n" in run.stderr
        mesh = meshio.read(vtu)
        assert mesh.cell_data["element_id"][0].ravel().tolist() == [18]
        assert mesh.cells[0].data.tolist() == [[0, 1, 2, 3]]


@pytest.mark.parametrize("suffix", [".vtu", ".vtk"])
def test_deck_without_elements_reads_in_meshio_and_vtk(tmp_path, suffix):
    deck = tmp_path / "nodes.marc"
    deck.write_text("COORDINATES\n3 3\n7 0 0 0\n8 1 0 0\n9 0 1 0\n")
    out = tmp_path / f"out{suffix}"
    assert marc_import("--quiet", f"--{suffix[1:]}", out, deck).returncode == 0
    # The nodes as vertex cells: meshio reads no file without a cell, and viewers show no point without one.
    mesh = meshio.read(out)
    assert mesh.points.tolist() == [[0, 0, 0], [1, 0, 0], [0, 1, 0]]
    assert [(block.type, block.data.tolist()) for block in mesh.cells] == [("vertex", [[0], [1], [2]])]
    assert mesh.point_data["node_id"].ravel().tolist() == [7, 8, 9]
    vtk = pytest.importorskip("vtk")
    reader = vtk.vtkXMLUnstructuredGridReader() if suffix == ".vtu" else vtk.vtkUnstructuredGridReader()
    reader.SetFileName(str(out))
    reader.Update()
    grid = reader.GetOutput()
    assert (grid.GetNumberOfPoints(), grid.GetNumberOfCells(), grid.GetCellType(0)) == (3, 3, vtk.VTK_VERTEX)


def test_compress_without_vtu_is_a_usage_error(tmp_path):
    run = marc_import("--vtu-compress", EXAMPLES / "tetra-block.marc")
    assert run.returncode == 2
    assert run.stderr.startswith("error: --vtu-compress needs --vtu\n")


@pytest.mark.parametrize("compress", [False, True], ids=["raw", "zlib"])
def test_arrays_of_several_blocks(tmp_path, compress):
    # Past 1 MiB per array (points, connectivity), with a partial last block.
    n = 70_001
    lines = [f"COORDINATES\n3 {n}\n"]
    lines += [f"{i + 1} {i * 0.001!r} {-i / 7!r} {i % 13}\n" for i in range(n)]
    lines.append(f"CONNECTIVITY\n{n - 3}\n")
    lines += [f"{i + 1} 134 {i + 1} {i + 2} {i + 3} {i + 4}\n" for i in range(n - 3)]
    deck = tmp_path / "blocks.marc"
    deck.write_text("".join(lines))
    vtk, vtu = tmp_path / "out.vtk", tmp_path / "out.vtu"
    run = marc_import("--vtk", vtk, "--vtu", vtu, *(["--vtu-compress"] if compress else []), deck)
    assert run.returncode == 0, run.stderr
    mesh = meshio.read(vtu)
    assert len(mesh.points) == n and len(mesh.cells[0].data) == n - 3
    assert_same_content(mesh, meshio.read(vtk))
