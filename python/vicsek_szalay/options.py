"""The runner's options as keyword arguments.

Every keyword is one of the runner's options, taken from its own option
table: the option's name without the dashes and with ``_`` for ``-``
(``null_model`` for ``--null-model``), its kind deciding what value it
takes. The runner's parser then reads the values as it reads a command
line, with its own checks and messages (the seed included), so a keyword
means here what its option means to ``vicsek-szalay-run``.
"""

import operator
import os
from collections.abc import Iterable

from . import _core


def _keyword(name):
    return name[2:].replace("-", "_")


#: The options a sweep takes, by keyword, in the table's order: each a dict
#: with the option's name, role ("swept", "seed", "replicates", "shared",
#: "row-file", "sweep-file", "run-file", "experiment", "conduct"), kind
#: ("list", "number", "flag", "path", "word"), fallback, group and help. The
#: runner's commands (--help, --plan, --analyse, ...) are no keywords.
OPTIONS = {_keyword(row["name"]): row for row in _core.option_table() if row["role"] != "command"}


def keywords(*roles):
    """The keywords of the options of these roles, in the table's order."""
    return [keyword for keyword, row in OPTIONS.items() if row["role"] in roles]


def integer(keyword, value):
    """The value as operator.index takes it (int, numpy's integers); bool
    and anything else refused with ValueError naming the keyword."""
    try:
        if isinstance(value, bool):
            raise TypeError
        return operator.index(value)
    except TypeError:
        raise ValueError(f"{keyword}: {value!r} is not an integer") from None


def _within(keyword, value):
    """The integer, checked against what a model takes for this keyword."""
    number = integer(keyword, value)
    low, high = _core.limits.get(keyword, (None, None))
    if low == 0 and number < 0:
        raise ValueError(f"{keyword}: {value!r} is negative")
    if low is not None and not low <= number <= high:
        raise ValueError(f"{keyword}: {value!r} is not from {low} to {high}")
    return str(number)


def _text(keyword, kind, value):
    """The runner's text for one value of an option of this kind."""
    if kind == "list":
        values = [value] if isinstance(value, (str, bytes)) or not isinstance(value, Iterable) else list(value)
        if not values:
            raise ValueError(f"{keyword}: no values")
        return ",".join(_within(keyword, v) for v in values)
    if kind == "number":
        return _within(keyword, value)
    if kind == "path":
        if not isinstance(value, (str, os.PathLike)):
            raise ValueError(f"{keyword}: {value!r} is not a file name")
        return os.fspath(value)
    if not isinstance(value, str):
        raise ValueError(f"{keyword}: {value!r} is not a text")
    return value


def arguments(**values):
    """The runner's command-line arguments for options given as keywords.

    None leaves an option out, as False does a flag. A list option (agents,
    threshold, cells, panel) takes an integer or any iterable of them, a
    number an integer, a flag a bool, a file a str or path, a word a str.
    TypeError for a keyword that is no option; ValueError for a value of
    the wrong kind.
    """
    line = []
    for keyword, value in values.items():
        row = OPTIONS.get(keyword)
        if row is None:
            raise TypeError(f"{keyword!r} is none of the runner's options: {', '.join(OPTIONS)}")
        if value is None:
            continue
        if row["kind"] == "flag":
            if not isinstance(value, bool):
                raise ValueError(f"{keyword}: {value!r} is not True or False")
            if value:
                line.append(row["name"])
            continue
        line += [row["name"], _text(keyword, row["kind"], value)]
    return line
