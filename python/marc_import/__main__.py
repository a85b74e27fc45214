"""meshio's command-line tools with the Marc format registered:

    python3 -m marc_import info deck.marc
    python3 -m marc_import convert deck.marc out.vtu

A deck named *.dat, as pre-processors name them, is read as a Marc deck too.
"""

import sys

import marc_import  # noqa: F401  (registers the format)
from meshio._cli import main

# meshio takes .dat for Tecplot: the deck given to info or convert is ours.
arguments = sys.argv[1:]
if len(arguments) >= 2 and arguments[0] in ("info", "convert") and arguments[1].lower().endswith(".dat"):
    if not any(a in ("-i", "--input-format") for a in arguments):
        sys.argv[2:2] = ["--input-format", "marc"]

sys.exit(main())
