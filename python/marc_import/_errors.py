"""The package's errors and warnings, and the Python error for each way an
import fails, with the texts that marc-import prints."""

import builtins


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


def deck_os_error(code, strerror, filename, text):
    """The OSError subclass for a deck that cannot be opened (errno None for a
    file that is no regular file), whose text is `text`."""
    error = _os_error_type(code)(code, strerror) if code is not None else _os_error_type(None)(text)
    error.strerror = strerror
    error.filename = filename
    error.text = text
    return error


def failure(kind, text, filename, row=None, column=None, code=None, strerror=None, note=None):
    """The exception for a failed import, by the kind the C++ side names:
    "open" (an OSError), "cancelled" (KeyboardInterrupt), anything else a
    MarcImportError. `note` is added to it, as marc-import prints it after the message."""
    if kind == "open":
        error = deck_os_error(code, strerror, filename, text)
    elif kind == "cancelled":
        error = builtins.KeyboardInterrupt(text)
    else:
        error = MarcImportError(text, row, column, filename)
    if note:
        error.add_note(note)
    return error
