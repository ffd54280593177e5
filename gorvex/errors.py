"""Exceptions raised by gorvex.

The extension module looks these classes up by name each time it raises, so
every failure of a core operation surfaces as one of them.
"""


class GorvexError(Exception):
    """Base class of every gorvex error."""

    def __init__(self, message: str):
        super().__init__(message)


class NotFoundError(GorvexError):
    """An input file, layer or object does not exist."""


class GorvexIOError(GorvexError):
    """Reading or writing failed (operating system or network)."""


class PermissionDeniedError(GorvexIOError, PermissionError):
    """The operating system refused access to a file or folder (for one, a
    file this user may not write, which is not replaced even in a writable
    folder)."""


class InvalidDataError(GorvexError):
    """The input is damaged or not what its format says it is."""


class CRSError(GorvexError):
    """A coordinate reference system could not be parsed or applied."""


class UnsupportedError(GorvexError):
    """The format, option or operation is not supported."""


class InvalidArgumentError(GorvexError, ValueError):
    """An argument has the right type but a value that cannot be used."""


__all__ = [
    "GorvexError",
    "NotFoundError",
    "GorvexIOError",
    "PermissionDeniedError",
    "InvalidDataError",
    "CRSError",
    "UnsupportedError",
    "InvalidArgumentError",
]
