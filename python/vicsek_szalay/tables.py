"""Sweeps as DataFrames, and the runner's tables read back.

A sweep from Python is the runner's own sweep, carried out in this process:
the same plan of runs, seeds and scheduler, and the same table writer, so
``sweep(...)`` holds exactly the rows ``vicsek-szalay-run`` writes for the
same options.
"""

import json
import os
import tempfile
import warnings

import pandas as pd

from . import _core, options


def _read_back(path, named):
    """A table or series the sweep wrote; the path stays in attrs only for a
    file the caller named."""
    frame = read_table(path)
    if not named:
        del frame.attrs["path"]
    return frame


def sweep(agents=2000, threshold=7, cells=None, runs=10, seed=1, jobs=None, every=None, steps=None,
          threads=None, table=None, csv=None, summary=None, resume=False, overwrite=False, null_model=False,
          exclude_capped=False):
    """Runs every combination of the values given, ``runs`` replicates each.

    agents, threshold and cells take one integer or any iterable of them
    (``range(3, 12, 2)``); cells None is the window's field (135 x 135
    cells). Replicate i of every combination has the seed ``seed + i``; seed
    None takes one from the clock. jobs None uses every CPU this process
    may use; steps caps each run (the runner's --steps).

    The other keywords are the runner's options of the same name: table and
    csv (the series, kept every ``every`` steps) name files that are written
    whole, or not at all, as the sweep goes on; summary a file of one row per
    combination; resume=True continues the sweep a table holds, making only
    the runs it lacks (the runner's --resume, which needs table);
    overwrite=True replaces existing files; null_model=True adds the null
    model's figures; exclude_capped=True leaves runs that hit the step cap
    out of the summary's means. Capped runs counted in the means, and what
    resuming drops, are told by warnings.warn with the runner's words.

    Returns the table as a DataFrame, one row per run in plan order, with
    the runner's columns; its attrs hold the provenance (program, revision,
    random generator, options). With every or csv, returns (table, series).

    Ctrl-C stops the sweep as it stops the runner: the runs finished so far
    are written (with table, a later resume=True goes on from them), and
    the KeyboardInterrupt that reaches the caller holds them in its
    ``table`` attribute (and ``series``), None when no run had finished.
    """
    keywords = dict(agents=agents, threshold=threshold, cells=cells, runs=runs, seed=seed, jobs=jobs, every=every,
                    steps=steps, threads=threads, table=table, csv=csv, summary=summary, resume=resume,
                    overwrite=overwrite, null_model=null_model, exclude_capped=exclude_capped)
    with tempfile.TemporaryDirectory(prefix="vicsek-szalay-") as scratch:
        # Without a table of the caller's the sweep writes one to read back;
        # resume without one is refused as the runner refuses it.
        if table is None and not resume:
            keywords["table"] = os.path.join(scratch, "table.csv")
        with_series = every is not None or csv is not None
        if with_series and csv is None:
            keywords["csv"] = os.path.join(scratch, "series.csv")
        frames = ((keywords["table"], table is not None),) + (((keywords["csv"], csv is not None),) if with_series
                                                                else ())
        try:
            report = _core.run_sweep(options.arguments(**keywords))
        except KeyboardInterrupt as stop:
            kept = [_read_back(path, named) if os.path.exists(path) else None for path, named in frames]
            stop.table = kept[0]
            stop.series = kept[1] if with_series else None
            raise
        for warning in report.warnings:
            warnings.warn(warning, stacklevel=2)
        if report.failed:
            raise RuntimeError(report.problems.strip() or "a run of the sweep failed")
        kept = [_read_back(path, named) for path, named in frames]
        return tuple(kept) if with_series else kept[0]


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
