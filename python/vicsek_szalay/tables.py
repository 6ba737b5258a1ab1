"""Sweeps as DataFrames, and the runner's tables read back.

A sweep from Python is the runner's own sweep, carried out in this process:
the same plan of runs, seeds and scheduler, and the same table writer, so
``sweep(...)`` holds exactly the rows ``vicsek-szalay-run`` writes for the
same options.
"""

import json
import os
import tempfile

import pandas as pd

from . import _core, options


def sweep(agents=2000, threshold=7, cells=None, runs=10, seed=1, jobs=None, every=None, steps=None,
          threads=None):
    """Runs every combination of the values given, ``runs`` replicates each.

    agents, threshold and cells take one integer or any iterable of them
    (``range(3, 12, 2)``); cells None is the window's field (135 x 135
    cells). Replicate i of every combination has the seed ``seed + i``; seed
    None takes one from the clock. jobs None uses every CPU this process
    may use; steps caps each run (the runner's --steps).

    Returns the table as a DataFrame, one row per run in plan order, with
    the runner's columns; its attrs hold the provenance (program, revision,
    random generator, options). With every
    (keep every Nth step and the last), returns (table, series).
    """
    arguments = options.arguments(agents=agents, threshold=threshold, runs=runs, cells=cells, seed=seed, jobs=jobs,
                                  every=every, steps=steps, threads=threads)
    with tempfile.TemporaryDirectory(prefix="vicsek-szalay-") as scratch:
        table_path = os.path.join(scratch, "table.csv")
        arguments += ["--table", table_path]
        if every is not None:
            series_path = os.path.join(scratch, "series.csv")
            arguments += ["--csv", series_path]
        report = _core.run_sweep(arguments)
        if report.failed:
            raise RuntimeError(report.problems.strip() or "a run of the sweep failed")
        table = read_table(table_path)
        del table.attrs["path"]
        if every is None:
            return table
        series = read_table(series_path)
        del series.attrs["path"]
        return table, series


def _provenance(lines):
    """The runner's comment lines as attrs: "# PROGRAM, revision R, random
    generator G" and "# options: ..."."""
    attrs = {}
    for line in lines:
        text = line[1:].strip()
        if text.startswith("options: "):
            attrs["options"] = text[len("options: "):]
        elif ", revision " in text and ", random generator " in text:
            program, rest = text.split(", revision ", 1)
            revision, generator = rest.split(", random generator ", 1)
            attrs.update(program=program, revision=revision, random_generator=generator)
    return attrs


def read_table(path):
    """A table (CSV or JSON Lines) or a per-step series (CSV) the runner wrote.

    Every double reads back to the bit; an empty cell or a null is NaN. The
    provenance (the comment lines of a CSV file, the first line of JSON
    Lines) is in ``attrs`` (program, revision, random_generator, options),
    with the path and the format.
    ValueError for a file that is none of these.
    """
    with open(path, encoding="utf-8") as file:
        text = file.read()
    first = text.lstrip()[:1]
    if first == "{":
        rows = []
        for number, line in enumerate(text.splitlines(), 1):
            if not line.strip():
                continue
            try:
                rows.append(json.loads(line))
            except json.JSONDecodeError as error:
                raise ValueError(f"{path}:{number}: not a JSON object: {error.msg}") from None
        # The first line carries what a CSV table's comment lines carry.
        provenance = rows.pop(0)["provenance"] if rows and "provenance" in rows[0] else {}
        frame = pd.DataFrame.from_records(rows)
        frame.attrs.update(provenance, format="jsonl")
    elif first == "#":
        comments = [line for line in text.splitlines() if line.startswith("#")]
        frame = pd.read_csv(path, comment="#", float_precision="round_trip")
        frame.attrs.update(_provenance(comments), format="csv")
    else:
        raise ValueError(f"{path}: not a table of vicsek-szalay-run (no provenance lines, not JSON Lines)")
    if "run" not in frame.columns:
        raise ValueError(f"{path}: not a table of vicsek-szalay-run (no run column)")
    frame.attrs["path"] = os.fspath(path)
    return frame
