"""meshio's command-line tools with the Marc format registered:

    python3 -m marc_import info deck.marc
    python3 -m marc_import convert deck.marc out.vtu
"""

import sys

import marc_import  # noqa: F401  (registers the format)
from meshio._cli import main

sys.exit(main())
