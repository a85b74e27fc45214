import os
import pathlib
import signal
import sys
import threading
import time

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


def holds_open(prefix):
    """Whether this process has a file open whose path starts with `prefix`."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").startswith(prefix):
                return True
        except OSError:
            pass
    return False


def interrupted_once_open(path, call):
    """Runs call() while another thread sends this process one SIGINT as soon as
    it holds `path` open (that thread runs only while call() has let go of the
    GIL); returns the KeyboardInterrupt call() raised."""

    def interrupt_once_reading():
        deadline = time.monotonic() + 60
        while not holds_open(str(path)) and time.monotonic() < deadline:
            time.sleep(0.0002)
        os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=interrupt_once_reading)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt) as caught:
            call()
    finally:
        sender.join()
    return caught.value
