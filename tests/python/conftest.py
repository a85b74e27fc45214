import os
import pathlib

import pytest

EXAMPLES = pathlib.Path(os.environ.get("EXAMPLES_DIR", pathlib.Path(__file__).parents[2] / "examples"))


@pytest.fixture
def deck(tmp_path):
    """Writes an inline deck and returns its path."""

    def write(text, name="deck.marc"):
        path = tmp_path / name
        path.write_text(text)
        return path

    return write
