"""The package's errors and warnings, and the Python error for each way a
read fails, with the texts that marc-import prints."""

import builtins
import os
import sys
import warnings


class MarcImportError(Exception):
    """A deck that could not be imported: the text is marc-import's (the
    importer's message for a format error). `row` and `column` give the
    position of a format error, `filename` the deck (or the plugin that could
    not be loaded) as it was given; None where unknown."""

    def __init__(self, message, row=None, column=None, filename=None):
        super().__init__(message)
        self.row = row
        self.column = column
        self.filename = filename


class MarcImportWarning(UserWarning):
    """What an import left out or found amiss, as marc-import accounts for it
    after the import: element records passed over, by type; elements that name
    nodes not in the deck; repeated node IDs; why nothing was stored. `lines`
    holds the account's lines; the text is the lines joined."""

    def __init__(self, lines):
        super().__init__("\n".join(lines))
        self.lines = list(lines)


class _CliText:
    """An OSError that reads as marc-import's message; errno, strerror and
    filename stay the system's."""

    def __str__(self):
        return self.text


_OS_ERRORS = {}


def _os_error_type(code):
    # The subclass Python picks for the errno (FileNotFoundError, IsADirectoryError, PermissionError, ...).
    base = type(OSError(code, "")) if code is not None else OSError
    if base not in _OS_ERRORS:
        _OS_ERRORS[base] = type(base.__name__, (_CliText, base), {"__module__": "marc_import", "__doc__": base.__doc__})
    return _OS_ERRORS[base]


def os_error(code, strerror, filename, text):
    """The OSError subclass of errno `code` (None: OSError itself, as for a deck
    that is no regular file), whose text is `text`."""
    error = _os_error_type(code)(code, strerror) if code is not None else _os_error_type(None)(text)
    error.strerror = strerror
    error.filename = filename
    error.text = text
    return error


def failure(kind, text, filename, row=None, column=None, code=None, strerror=None, notes=()):
    """The exception for a failed read, by the kind the C++ side names: "open"
    (a deck that cannot be opened) and "write" (a file that cannot be written)
    the OSError of `code`, "memory" MemoryError (with `filename`, the deck),
    "cancelled" KeyboardInterrupt, anything else MarcImportError. `notes` are added to it, as marc-import
    prints them after the message."""
    if kind in ("open", "write"):
        error = os_error(code, strerror, filename, text)
    elif kind == "memory":
        error = builtins.MemoryError(text)
        error.filename = filename
    elif kind == "cancelled":
        error = builtins.KeyboardInterrupt(text)
    else:
        error = MarcImportError(text, row, column, filename)
    for note in notes:
        error.add_note(note)
    return error


# The frames of this package, and of meshio, whose read calls the registered
# format, are passed over when a warning names the caller's line.
_OWN_FOLDERS = (os.path.dirname(os.path.abspath(__file__)) + os.sep,)


def _caller_stacklevel():
    """The stack level, for warnings.warn called here, of the first frame outside
    this package (and outside meshio, where it called the package)."""
    folders = _OWN_FOLDERS
    meshio = sys.modules.get("meshio")
    if meshio is not None and getattr(meshio, "__file__", None):
        folders += (os.path.dirname(os.path.abspath(meshio.__file__)) + os.sep,)
    frame, level = sys._getframe(1), 1
    while frame is not None and os.path.abspath(frame.f_code.co_filename).startswith(folders):
        frame, level = frame.f_back, level + 1
    return level


def tell(account, filename, strict):
    """What the read left out or found amiss: one MarcImportWarning at the
    caller's line, or with strict a MarcImportError of the same text."""
    if not account:
        return
    if strict:
        raise MarcImportError("\n".join(account), filename=filename)
    warnings.warn(MarcImportWarning(account), stacklevel=_caller_stacklevel())
