"""The ParaView reader plugin, in pvbatch: the reader ParaView picks, the mesh it
gives against marc-import's --mesh file, abort, a changing deck, the messages,
and a picture."""

import os
import pathlib
import subprocess

import numpy
import pytest
from paraview import servermanager
from paraview import simple
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkCommonCore import vtkOutputWindow, vtkStringOutputWindow
from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader

MARC_IMPORT = os.environ["MARC_IMPORT"]
REAL_DECKS = [
    path
    for folder in (os.environ.get("REAL_DECKS_DIR"), os.environ.get("REAL_DECKS_NEXT_DIR"))
    if folder and os.path.isdir(folder)
    for path in sorted(pathlib.Path(folder).glob("*.dat"))
]

TETRA_DECK = """\
title
coordinates
3 5
1 0.0 0.0 0.0
2 1.0 0.0 0.0
3 0.0 1.0 0.0
4 0.0 0.0 1.0
5 1.0 1.0 1.0
connectivity
0 0 1
1 134 1 2 3 4
2 134 2 3 4 5
"""

SETS_DECK = TETRA_DECK + """\
define element set left
1
define element set both
1 to 2
define node set tip
5
"""

TECPLOT_DAT = """\
TITLE = "temperature"
VARIABLES = "X", "Y", "T"
ZONE I=3, F=POINT
0.0 0.0 300.0
1.0 0.0 310.0
2.0 0.0 320.0
"""


@pytest.fixture(scope="session", autouse=True)
def plugin():
    # The plugin's proxies become functions of paraview.simple.
    simple.LoadPlugin(os.environ["MARC_PLUGIN"])


def marc_reader(deck):
    return simple.MarcDeckReader(FileName=str(deck))


@pytest.fixture
def messages():
    """What the reader says in the output window, as text."""
    window = vtkStringOutputWindow()
    previous = vtkOutputWindow.GetInstance()
    vtkOutputWindow.SetInstance(window)
    yield window
    vtkOutputWindow.SetInstance(previous)


def opened(path):
    reader = simple.OpenDataFile(str(path))
    assert reader is not None, path
    return reader


def fetched(reader):
    reader.UpdatePipeline()
    return servermanager.Fetch(reader)


def arrays(grid):
    """Every array of a grid, as NumPy arrays by name, the cells' too."""
    cells = grid.GetCells()
    found = {
        "points": vtk_to_numpy(grid.GetPoints().GetData()),
        "connectivity": vtk_to_numpy(cells.GetConnectivityArray()).astype(numpy.int64),
        "offsets": vtk_to_numpy(cells.GetOffsetsArray()).astype(numpy.int64),
        "types": vtk_to_numpy(grid.GetCellTypesArray()),
    }
    for kind, data in (("point", grid.GetPointData()), ("cell", grid.GetCellData())):
        for i in range(data.GetNumberOfArrays()):
            found[kind + ":" + data.GetArrayName(i)] = vtk_to_numpy(data.GetArray(i))
    return found


def mesh_file(deck, tmp_path, *options):
    out = tmp_path / (deck.stem + ".vtu")
    subprocess.run([MARC_IMPORT, "--quiet", *options, "--mesh", str(out), str(deck)], check=True, capture_output=True)
    reader = vtkXMLUnstructuredGridReader()
    reader.SetFileName(str(out))
    reader.Update()
    return reader.GetOutput()


@pytest.mark.parametrize("name", ["model.dat", "model.marc", "MODEL.DAT"])
def test_paraview_picks_the_reader_for_a_deck(tmp_path, name):
    deck = tmp_path / name
    deck.write_text(TETRA_DECK)
    reader = opened(deck)
    assert reader.GetXMLName() == "MarcDeckReader"
    grid = fetched(reader)
    assert (grid.GetNumberOfPoints(), grid.GetNumberOfCells()) == (5, 2)
    simple.Delete(reader)


def possible_readers(path):
    factory = servermanager.vtkSMProxyManager.GetProxyManager().GetReaderFactory()
    found = factory.GetPossibleReaders(str(path), servermanager.ActiveConnection.Session)
    # (group, name, description) for each reader that says it reads the file
    return [found.GetString(i) for i in range(1, found.GetNumberOfStrings(), 3)]


def test_a_tecplot_dat_goes_to_the_tecplot_reader(tmp_path):
    data = tmp_path / "temperature.dat"
    data.write_text(TECPLOT_DAT)
    assert "MarcDeckReader" not in possible_readers(data)
    assert opened(data).GetXMLName() == "TecplotReader"
    # A keyword line as the mesh reader takes it: any case, blanks around, "\r\n" its line end, not a "\r" more.
    for keyword_line, taken in (("coordinates", True), ("  Coordinates \t", True), ("COORDINATES\r", False)):
        deck = tmp_path / "nodes.dat"
        deck.write_bytes(f"title\r\n{keyword_line}\r\n3 1\r\n1 0.0 0.0 0.0\r\n".encode())
        assert ("MarcDeckReader" in possible_readers(deck)) == taken, keyword_line


@pytest.mark.skipif(not REAL_DECKS, reason="no real decks")
@pytest.mark.parametrize("deck", REAL_DECKS, ids=[d.name for d in REAL_DECKS])
def test_every_real_deck_equals_the_mesh_file(tmp_path, deck):
    reader = opened(deck)
    assert reader.GetXMLName() == "MarcDeckReader"
    ours = arrays(fetched(reader))
    simple.Delete(reader)
    theirs = arrays(mesh_file(deck, tmp_path))
    assert sorted(ours) == sorted(theirs)
    for name, values in theirs.items():
        assert ours[name].dtype == values.dtype or name in ("connectivity", "offsets"), name
        assert ours[name].shape == values.shape, name
        assert numpy.array_equal(ours[name], values), name


def set_arrays(grid):
    return {
        (kind, data.GetArrayName(i)): list(vtk_to_numpy(data.GetArray(i)))
        for kind, data in (("points", grid.GetPointData()), ("cells", grid.GetCellData()))
        for i in range(data.GetNumberOfArrays())
        if data.GetArrayName(i).startswith("set:")
    }


def test_the_sets_are_array_selections_and_a_set_chosen_alone_is_the_one_array(tmp_path):
    deck = tmp_path / "sets.dat"
    deck.write_text(SETS_DECK)
    reader = opened(deck)
    assert list(reader.GetProperty("ElementSetInfo")) == ["left", "1", "both", "1"]
    assert list(reader.GetProperty("NodeSetInfo")) == ["tip", "1"]
    assert set_arrays(fetched(reader)) == {
        ("cells", "set:left"): [1, 0],
        ("cells", "set:both"): [1, 1],
        ("points", "set:tip"): [0, 0, 0, 0, 1],
    }
    reader.ElementSets = ["both"]
    reader.NodeSets = []
    alone = set_arrays(fetched(reader))
    simple.Delete(reader)
    assert alone == {("cells", "set:both"): [1, 1]}
    assert alone == set_arrays(mesh_file(deck, tmp_path, "--sets", "both"))


def test_of_many_sets_the_first_64_are_chosen_as_marc_import_writes_them(tmp_path):
    deck = tmp_path / "grains.dat"
    deck.write_text(TETRA_DECK + "".join(f"define element set grain{i}\n{1 + i % 2}\n" for i in range(70)))
    reader = opened(deck)
    ours = set_arrays(fetched(reader))
    simple.Delete(reader)
    assert sorted(ours) == sorted(("cells", f"set:grain{i}") for i in range(64))
    assert ours == set_arrays(mesh_file(deck, tmp_path))


def test_a_bad_deck_says_where_as_marc_import_does_and_gives_nothing(tmp_path, messages):
    deck = tmp_path / "bad.dat"
    deck.write_text(TETRA_DECK.replace("2 134 2 3 4 5", "2 134 2 3"))
    reader = opened(deck)
    grid = fetched(reader)
    simple.Delete(reader)
    assert (grid.GetNumberOfPoints(), grid.GetNumberOfCells()) == (0, 0)
    tool = subprocess.run([MARC_IMPORT, "--quiet", "--mesh", str(tmp_path / "bad.vtu"), str(deck)],
                          capture_output=True, text=True)
    said = tool.stderr.strip().splitlines()[-1]
    assert said == f"{deck}:12:10: error: Format Error: Element Node must be integer(Row:12, Col:10)"
    assert said in messages.GetOutput()


def test_a_missing_deck_names_the_reason(tmp_path, messages):
    proxy = marc_reader(tmp_path / "gone.dat")
    proxy.UpdatePipeline()
    assert proxy.GetClientSideObject().GetOutput().GetNumberOfPoints() == 0
    assert f"error: Can not open data file: {tmp_path}/gone.dat (No such file or directory)" in messages.GetOutput()
    simple.Delete(proxy)


@pytest.fixture(scope="module")
def big_deck(tmp_path_factory):
    """A deck that takes a good part of a second to read: 2,000,000 nodes."""
    path = tmp_path_factory.mktemp("big") / "big.dat"
    with open(path, "wb") as out:
        out.write(b"coordinates\n3 0\n")
        step = 100_000
        for first in range(1, 2_000_001, step):
            out.write(b"".join(b"%d 0.25 %d.5 -1.75e-3\n" % (i, i) for i in range(first, first + step)))
        out.write(b"connectivity\n0 0 1\n1 134 1 2 3 4\n")
    return path


def read_with(deck, on_progress):
    """Reads the deck with the reader's progress events going to on_progress(algorithm, progress)."""
    # Named after the observer is in place: a reader named reads the deck for its sets at once.
    proxy = simple.MarcDeckReader()
    algorithm = proxy.GetClientSideObject()
    seen = []

    def observe(caller, _event):
        seen.append(caller.GetProgress())
        on_progress(caller, caller.GetProgress())

    algorithm.AddObserver("ProgressEvent", observe)
    proxy.FileName = str(deck)
    proxy.UpdatePipeline()
    grid = algorithm.GetOutput()
    counts = (grid.GetNumberOfPoints(), grid.GetNumberOfCells())
    simple.Delete(proxy)
    return counts, seen


def read_on_one_core(deck, on_progress):
    """read_with on one core: the reading thread and its workers take this
    thread's cores, so that the read spans several of the reader's looks,
    however fast the machine."""
    cores = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(cores)})
    try:
        return read_with(deck, on_progress)
    finally:
        os.sched_setaffinity(0, cores)


def test_the_reader_reports_progress_and_reads_the_deck(big_deck):
    counts, seen = read_on_one_core(big_deck, lambda algorithm, progress: None)
    assert counts == (2_000_000, 1)
    assert seen[0] == 0.0 and seen[-1] == 1.0
    assert any(0.0 < p < 0.9 for p in seen), seen
    # The read's own progress grows (the pipeline then reports its steps from 0 again).
    reading = seen[: seen.index(0.9) + 1]
    assert reading == sorted(reading), seen


def test_an_abort_in_the_middle_stops_the_read_and_gives_nothing(big_deck):
    def abort_once_reading(algorithm, progress):
        if progress > 0.0:
            algorithm.SetAbortExecute(1)

    counts, seen = read_on_one_core(big_deck, abort_once_reading)
    assert counts == (0, 0)
    # The read stopped at its next look: no progress of the reader's after the
    # abort (the pipeline ends every run with 1).
    assert len([p for p in seen if 0.0 < p < 1.0]) == 1, seen


def test_a_deck_that_changes_while_it_is_read_gives_nothing(tmp_path, big_deck, messages):
    deck = tmp_path / "growing.dat"
    deck.write_bytes(big_deck.read_bytes())

    def append_once(algorithm, progress):
        if progress == 0.0:
            with open(deck, "ab") as out:
                out.write(b"2 134 1 2 3 4\n")

    counts, _seen = read_with(deck, append_once)
    assert counts == (0, 0)
    assert f"error: {deck} changed while it was read" in messages.GetOutput()


PICTURES = [
    # (picture, cell array coloured by); the deck's grain4 holds 27 of its 64 elements.
    ("marc-deck-in-paraview.png", "marc_type"),
    ("marc-deck-set-in-paraview.png", "set:grain4_elements"),
]


@pytest.mark.parametrize("name,colour", PICTURES, ids=[colour for _name, colour in PICTURES])
def test_a_picture_of_a_real_deck_with_edges(tmp_path, name, colour):
    decks = [d for d in REAL_DECKS if d.name == "damask_elemtype21_tension.dat"]
    if not decks:
        pytest.skip("no damask_elemtype21_tension.dat among the real decks")
    reader = opened(decks[0])
    view = simple.CreateView("RenderView")
    view.ViewSize = [640, 480]
    view.OrientationAxesVisibility = 0
    view.UseColorPaletteForBackground = 0
    view.Background = [1.0, 1.0, 1.0]
    shown = simple.Show(reader, view)
    shown.SetRepresentationType("Surface With Edges")
    simple.ColorBy(shown, ("CELLS", colour))
    shown.RescaleTransferFunctionToDataRange(True)
    view.CameraPosition = [1.0, -1.6, 1.2]
    view.CameraViewUp = [0.0, 0.0, 1.0]
    view.ResetCamera()
    view.CameraParallelProjection = 0
    folder = pathlib.Path(os.environ.get("PICTURE_DIR", tmp_path))
    picture = folder / name
    simple.SaveScreenshot(str(picture), view, ImageResolution=[640, 480])
    # A view alive when pvbatch ends makes it exit with status 1.
    simple.Delete(view)
    del view
    simple.Delete(reader)

    from vtkmodules.vtkIOImage import vtkPNGReader

    png = vtkPNGReader()
    png.SetFileName(str(picture))
    png.Update()
    image = png.GetOutput()
    pixels = vtk_to_numpy(image.GetPointData().GetScalars())[:, :3].astype(int)
    drawn = numpy.any(pixels != 255, axis=1)  # not the white background
    # The model covers a good part of the picture, and the edges are darker than its faces.
    assert drawn.mean() > 0.1
    assert len(numpy.unique(pixels[drawn], axis=0)) > 10
    if colour.startswith("set:"):
        # Members and the rest both show: the colour map's warm end (1) and its cool end (0).
        red, blue = pixels[drawn, 0], pixels[drawn, 2]
        assert numpy.mean(red > blue + 60) > 0.02
        assert numpy.mean(blue > red + 60) > 0.02
