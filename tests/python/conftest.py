import os
import pathlib
import sys

import pytest

# The tests' shared helpers (the dump reader).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "harness"))

EXAMPLES = pathlib.Path(os.environ.get("EXAMPLES_DIR", pathlib.Path(__file__).parents[2] / "examples"))


@pytest.fixture
def deck(tmp_path):
    """Writes an inline deck and returns its path."""

    def write(text, name="deck.marc"):
        path = tmp_path / name
        path.write_text(text)
        return path

    return write
