"""Tarnel, the ordered keyed collection of dynamic values, from Python.

The library itself, not a re-implementation: ``tarnel.Tarnel`` is a mapping by
key and an ordered list of items at once, and ``save_dump`` / ``save_text`` write
the very files the C++ library and the ``tarnel`` tool read (and the reverse).
See ``help(tarnel.Tarnel)`` for the value kinds, the errors and what is safe
across threads.
"""

from ._tarnel import (
    Currency,
    DumpCheck,
    DumpFault,
    Empty,
    EmptyType,
    Error,
    ErrorValue,
    FileError,
    KeyNotFoundError,
    PositionError,
    Tarnel,
    check_dump,
    load_dump,
    load_text,
)

__all__ = [
    "Currency",
    "DumpCheck",
    "DumpFault",
    "Empty",
    "EmptyType",
    "Error",
    "ErrorValue",
    "FileError",
    "KeyNotFoundError",
    "PositionError",
    "Tarnel",
    "check_dump",
    "load_dump",
    "load_text",
]
