"""The package's command line, through meshio's public read and write:

    python3 -m marc_import info deck.marc
    python3 -m marc_import convert deck.marc out.vtu

A deck named *.marc or *.dat (as pre-processors name them) is read as a Marc
deck, its whole mesh; any other file as meshio reads it.
"""

import argparse
import os
import sys
import warnings

import marc_import


def _input_format(path, given):
    if given:
        return given
    return "marc" if os.fsdecode(path).lower().endswith((".marc", ".dat")) else None


def _read(path, input_format):
    import meshio

    file_format = _input_format(path, input_format)
    # meshio says only "not found" of a file it cannot stat: a deck gets marc-import's words and reason.
    if file_format == "marc" and not os.path.isfile(path):
        return marc_import.read_mesh(path)
    return meshio.read(path, file_format=file_format)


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
        print(message, file=sys.stderr)

    warnings.showwarning = show
    import meshio

    try:
        mesh = _read(arguments.infile, arguments.input_format)
        if arguments.command == "info":
            print(mesh)
        else:
            meshio.write(arguments.outfile, mesh, file_format=arguments.output_format)
    except (OSError, marc_import.MarcImportError, meshio.ReadError, meshio.WriteError, ValueError) as error:
        print(f"marc_import: error: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt as error:
        print(error, file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
