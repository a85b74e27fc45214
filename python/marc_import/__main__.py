"""The package's command line, through meshio's public read and write:

    python3 -m marc_import info deck.marc
    python3 -m marc_import convert deck.marc out.vtu

A deck named *.marc or *.dat (as pre-processors name them) is read as a Marc
deck, its whole mesh; any other file as meshio reads it. The output is written
through the project's output file: never over the input, beside its target and
renamed over it only when complete, every failure with the system's reason.
Errors are one line each, naming the file (FILE:ROW:COL: error: ... for a
format error); exit status 1, 2 for a usage error, 130 for Ctrl-C.
"""

import argparse
import errno
import os
import sys
import tempfile
import warnings

import marc_import
from . import _core
from ._errors import os_error

_DECK_SUFFIXES = (".marc", ".dat")


class _Refusal(Exception):
    """A usage error: one line, exit status 2."""


class _Failure(Exception):
    """A failure told in one line of its own, exit status 1."""


def _print_error(text):
    # Names as the bytes the user gave, text or not.
    sys.stderr.flush()
    sys.stderr.buffer.write(os.fsencode(f"{text}\n"))
    sys.stderr.buffer.flush()


def _say(text):
    _print_error(f"marc_import: error: {text}")


def _input_format(path, given):
    if given:
        return given
    return "marc" if os.fsdecode(path).lower().endswith(_DECK_SUFFIXES) else None


def _output_format(path, given, writers, by_suffix):
    """meshio's format for the output: the one given, or the one its suffix names."""
    if given:
        if given not in writers:
            raise _Refusal(f"meshio writes no format '{given}' (one of {', '.join(sorted(writers))})")
        return given
    name = os.path.basename(os.fsdecode(path)).lower()
    suffixes = [name[i:] for i, c in enumerate(name) if c == "." and i > 0]
    for suffix in suffixes:
        if suffix in _DECK_SUFFIXES:
            # This command reads such a name as a Marc deck (meshio takes .dat for tecplot).
            raise _Refusal(f"{os.fsdecode(path)}: {suffix} names a Marc deck here, which is not written: "
                           "give the output's format with -o")
        formats = [f for f in by_suffix.get(suffix, []) if f in writers]
        if len(formats) == 1:
            return formats[0]
        if formats:
            raise _Refusal(f"{os.fsdecode(path)}: the suffix {suffix} names several formats ({', '.join(formats)}): "
                           "give one with -o")
    raise _Refusal(f"{os.fsdecode(path)}: no format is known by its suffix: give one with -o")


def _read(path, input_format):
    import meshio

    file_format = _input_format(path, input_format)
    # A deck by the package's whole-mesh reader, with marc-import's words; meshio's errors in one line naming the file.
    try:
        if file_format == "marc":
            return marc_import.read_mesh(path)
        return meshio.read(path, file_format=file_format)
    except (OSError, marc_import.MarcImportError, KeyboardInterrupt):
        raise
    except Exception as error:
        # The package's MemoryError names the deck already, as marc-import does ("deck.marc: No enough memory!").
        if isinstance(error, MemoryError) and file_format == "marc":
            raise
        raise _Failure(f"cannot read {os.fsdecode(path)}: {_text(error)}") from None


def _text(error):
    # A KeyError's text is its key's repr: the message without the quotes.
    if isinstance(error, KeyError) and len(error.args) == 1 and isinstance(error.args[0], str):
        return error.args[0]
    # A MemoryError of no text (Python's own): the system's reason.
    if isinstance(error, MemoryError) and not str(error):
        return os.strerror(errno.ENOMEM)
    return str(error) or type(error).__name__


# meshio's formats that hold no sets, whose writers turn them into arrays of
# their own making: they get the sets as marc-import's --mesh files hold them.
_SETS_AS_ARRAYS = ("vtu", "vtk", "vtk42", "vtk51")


def _sets_as_arrays(mesh):
    """Each set as the --mesh files hold it: a "set:NAME" uint8 array of 1 for
    its members, point data for a node set, cell data for an element set."""
    import numpy as np

    for name, members in mesh.point_sets.items():
        data = np.zeros(len(mesh.points), dtype=np.uint8)
        data[members] = 1
        mesh.point_data[f"set:{name}"] = data
    for name, blocks in mesh.cell_sets.items():
        arrays = []
        for block, members in zip(mesh.cells, blocks):
            data = np.zeros(len(block.data), dtype=np.uint8)
            data[members] = 1
            arrays.append(data)
        mesh.cell_data[f"set:{name}"] = arrays
    mesh.point_sets, mesh.cell_sets = {}, {}


def _write(mesh, outfile, file_format, output):
    """Writes the mesh through meshio into the output file, by a name of the
    output's own in a private folder (meshio takes choices from the name: .gz,
    binary or not), which links to the file that output holds open."""
    import meshio

    shown = os.fsdecode(outfile)
    try:
        place = tempfile.TemporaryDirectory(prefix="marc_import-")
    except OSError as error:
        raise _Failure(f"cannot write a temporary folder in {tempfile.gettempdir()}: {error.strerror}") from None
    with place as folder:
        name = os.path.join(folder, os.path.basename(shown) or "out")
        os.symlink(output.path, name)
        try:
            if file_format in _SETS_AS_ARRAYS:
                _sets_as_arrays(mesh)
            meshio.write(name, mesh, file_format=file_format)
        except OSError as error:
            if error.errno is None:
                error = _reason_of_short_write(name, error)
            raise os_error(
                error.errno, error.strerror, outfile,
                _core.write_error(os.fsencode(outfile), error.strerror or _text(error))
            ) from None
        except KeyboardInterrupt:
            raise
        except Exception as error:
            # A MemoryError too: the file that could not be written, with the reason.
            raise _Failure(_core.write_error(os.fsencode(outfile), _text(error))) from None
        others = sorted(set(os.listdir(folder)) - {os.path.basename(name)})
        if others:
            raise _Failure(f"cannot write {shown}: meshio's {file_format} writes more files than one "
                           f"({', '.join(others)}), and convert writes one")


def _reason_of_short_write(name, error):
    """The system's reason for a write that ended short without one (NumPy's
    "12000 requested and 7667 written"): the next write of a regular file
    gives it (the file is discarded anyway)."""
    if not os.path.isfile(name):
        return error
    try:
        with open(name, "ab", buffering=0) as file:
            file.write(b"\0" * 4096)
            os.fsync(file.fileno())
    except OSError as reason:
        if reason.errno is not None:
            return reason
    return error


def _error_lines(error):
    """The lines that tell the error, each naming the file."""
    filename = getattr(error, "filename", None)
    row, column = getattr(error, "row", None), getattr(error, "column", None)
    if isinstance(error, marc_import.MarcImportError) and filename is not None and row is not None:
        # Without a column where the file ended inside a block, as marc-import says it.
        where = f"{row}:{column}" if column is not None else f"{row}"
        head = f"{os.fsdecode(filename)}:{where}: error: {error}"
    else:
        head = f"marc_import: error: {error}"
    return [head, *getattr(error, "__notes__", [])]


def _run(arguments):
    try:
        import meshio
        from meshio._helpers import _writer_map
    except ImportError as error:
        raise _Failure(f"meshio cannot be imported ({error}): install python3-meshio") from None

    infile = arguments.infile
    if arguments.command == "info":
        print(_read(infile, arguments.input_format), flush=True)
        return
    outfile = arguments.outfile
    if outfile in ("-", b"-"):
        # meshio opens what it writes anew, truncating: a stdout appended to a file would lose that file.
        raise _Refusal("convert writes a file, not stdout ('-'): name one (./- for a file of that name)")
    if _core.same_file(os.fsencode(outfile), os.fsencode(infile)):
        what = "the deck" if _input_format(infile, arguments.input_format) == "marc" else "the input"
        raise _Refusal(_core.same_file_error(os.fsencode(outfile), os.fsencode(f"{what} {os.fsdecode(infile)}")))
    file_format = _output_format(outfile, arguments.output_format, _writer_map, meshio.extension_to_filetypes)
    # Opened first: a place that cannot be written fails before any work.
    output = _core.OutputFile(os.fsencode(outfile), outfile)
    output.open()
    try:
        mesh = _read(infile, arguments.input_format)
        _write(mesh, outfile, file_format, output)
        output.commit()
    except KeyboardInterrupt:
        # A Ctrl-C while the commit (the file's sync and rename) went on to its end,
        # raised as it returned: the file is written, as marc-import has it then.
        if not output.committed:
            raise
    finally:
        output.discard()


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="marc_import",
        description="Marc input decks through meshio: what a deck holds, or the deck in another mesh format.",
    )
    parser.add_argument("--version", action="version", version=f"marc_import {marc_import.__version__}")
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="show what the mesh holds")
    info.add_argument("infile")
    info.add_argument("-i", "--input-format", help="meshio's name of the input's format (default: marc for *.marc, *.dat)")
    convert = commands.add_parser("convert", help="write the mesh in another format")
    convert.add_argument("infile")
    convert.add_argument("outfile")
    convert.add_argument("-i", "--input-format", help="meshio's name of the input's format")
    convert.add_argument("-o", "--output-format", help="meshio's name of the output's format (default: by its suffix)")
    arguments = parser.parse_args(argv)

    # The account of what the deck's mesh leaves out goes to stderr as marc-import prints it.
    def show(message, category, filename, lineno, file=None, line=None):
        _print_error(message)

    warnings.showwarning = show
    try:
        _run(arguments)
    except _Refusal as refusal:
        _say(refusal)
        return 2
    except _Failure as failure:
        _say(failure)
        return 1
    except BrokenPipeError:
        # The reader of stdout went away (info | head): nothing more to say to it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except KeyboardInterrupt as error:
        _print_error(str(error) or _core.cancelled_text)
        return 130
    except Exception as error:  # every other error in one line, no traceback
        for line in _error_lines(error):
            _print_error(line)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
