"""Sweeps as DataFrames, and the runner's tables read back.

A sweep from Python is the runner's own sweep, carried out in this process:
the same plan of runs, seeds and scheduler, and the same table writer, so
``sweep(...)`` holds exactly the rows ``vicsek-szalay-run`` writes for the
same options.
"""

import io
import json
import os
import re
import tempfile
import warnings
from csv import reader as csv_reader

import pandas as pd

from . import _core, options


def _read_back(path, named):
    """A table or series the sweep wrote; the path stays in attrs only for a
    file the caller named."""
    frame = read_table(path)
    if not named:
        del frame.attrs["path"]
    return frame


def _bar():
    """tqdm's bar for where this runs: its widget in a notebook, a line of
    text elsewhere, and where the widgets are older than the bar needs
    (Debian 12's ipywidgets 6)."""
    from tqdm.auto import tqdm
    from tqdm.notebook import tqdm_notebook

    if issubclass(tqdm, tqdm_notebook):
        import ipywidgets

        if ipywidgets.version_info < (7,):
            from tqdm.std import tqdm
    return tqdm


def _progress(progress):
    """The runner's count of ended runs as the caller wants it shown: a tqdm
    bar (in a notebook a widget, on a terminal a line) for True, any
    callable called with (ended, to_run) as it is; and what closes it."""
    if progress is None or progress is False:
        return None, lambda: None
    if callable(progress):
        return progress, lambda: None
    if progress is not True:
        raise ValueError(f"progress: {progress!r} is neither True, False nor a callable")
    bar = _bar()(unit="run", desc="sweep", total=None)

    def show(ended, to_run):
        bar.total = to_run
        bar.update(ended - bar.n)

    return show, bar.close


def _renumbered(parts, key):
    """Sweeps of one replicate each as the replicates of one sweep: replicate
    after replicate, the runs numbered on in plan order."""
    frames = []
    combinations = int(parts[0][key]["combination"].max()) if len(parts[0][key]) else 0
    for replicate, part in enumerate(parts, 1):
        frame = part[key].copy()
        frame["run"] += (replicate - 1) * combinations
        frame["replicate"] = replicate
        frames.append(frame)
    whole = pd.concat(frames, ignore_index=True)
    whole.attrs = dict(parts[0][key].attrs)
    return whole


def _sweep_of_seeds(seeds, keywords, progress):
    """One replicate per seed, as one sweep whose replicates have these
    seeds: the runner's plan of each, one after the other."""
    if isinstance(seeds, (str, bytes)):
        raise ValueError(f"seeds: {seeds!r} is not a list of integers")
    seeds = [options.integer("seeds", s) for s in seeds]
    if not seeds:
        raise ValueError("seeds: no values")
    named = [k for k in ("table", "csv", "summary") if keywords[k] is not None] + (["resume"] if keywords["resume"]
                                                                                   else [])
    if named:
        raise ValueError(f"seeds: the runner's files hold replicates of consecutive seeds; {named[0]} needs seed= "
                         "and runs=")
    show, close = _progress(progress)
    parts = []
    try:
        for number, one in enumerate(seeds):
            def ended(done, to_run, before=number):
                if show:
                    show(before * to_run + done, len(seeds) * to_run)

            result = sweep(**dict(keywords, seed=one, runs=1), progress=ended)
            parts.append(result if isinstance(result, tuple) else (result,))
    finally:
        close()
    frames = tuple(_renumbered(parts, key) for key in range(len(parts[0])))
    for frame in frames:
        frame.attrs["seeds"] = seeds
        # Each seed's sweep had one replicate: no size had an error to weigh
        # its mean by, and the extrapolation of one seed is none of them all.
        frame.attrs.pop("finite_size", None)
    return frames if len(frames) > 1 else frames[0]


def sweep(agents=2000, threshold=7, cells=None, runs=10, seed=1, jobs=None, every=None, steps=None,
          threads=None, table=None, csv=None, summary=None, resume=False, overwrite=False, null_model=False,
          exclude_capped=False, seeds=None, progress=None):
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

    seeds, a list of integers, replaces seed and runs: one replicate per
    seed, replicate i with the i-th seed (the runner's sweep once per seed,
    numbered as one sweep; no files). progress=True shows a tqdm bar of the
    runs ended (a widget in a notebook, a line on a terminal); a callable is
    called with (ended, to_run) as each run ends, and what it raises stops
    the sweep as Ctrl-C does.

    Returns the table as a DataFrame, one row per run in plan order, with
    the runner's columns; its attrs hold the provenance (program, revision,
    random generator, options), and for a sweep of several cells
    ``attrs["finite_size"]``: each dimension extrapolated in 1/L to an
    infinite field, one row per group of combinations that differ only in
    cells (``finite_size`` of the sweep's summary). A sweep of seeds has
    none. With every or csv, returns (table, series).

    Ctrl-C stops the sweep as it stops the runner: the runs finished so far
    are written (with table, a later resume=True goes on from them), and
    the KeyboardInterrupt that reaches the caller holds them in its
    ``table`` attribute (and ``series``), None when no run had finished.
    """
    keywords = dict(agents=agents, threshold=threshold, cells=cells, runs=runs, seed=seed, jobs=jobs, every=every,
                    steps=steps, threads=threads, table=table, csv=csv, summary=summary, resume=resume,
                    overwrite=overwrite, null_model=null_model, exclude_capped=exclude_capped)
    if seeds is not None:
        return _sweep_of_seeds(seeds, keywords, progress)
    with tempfile.TemporaryDirectory(prefix="vicsek-szalay-") as scratch:
        # Without a table of the caller's the sweep writes one to read back;
        # resume without one is refused as the runner refuses it.
        if table is None and not resume:
            keywords["table"] = os.path.join(scratch, "table.csv")
        with_series = every is not None or csv is not None
        # The summary holds the extrapolation over the sizes, if any.
        if summary is None:
            keywords["summary"] = os.path.join(scratch, "summary.csv")
        if with_series and csv is None:
            keywords["csv"] = os.path.join(scratch, "series.csv")
        frames = ((keywords["table"], table is not None),) + (((keywords["csv"], csv is not None),) if with_series
                                                                else ())
        show, close = _progress(progress)
        try:
            report = _core.run_sweep(options.arguments(**keywords), show)
        except ValueError as error:
            # The runner's "--name: ..." in the keyword's terms.
            raise ValueError(re.sub(r"^--([a-z-]+):", lambda m: m[1].replace("-", "_") + ":", str(error))) from None
        except KeyboardInterrupt as stop:
            kept = [_read_back(path, named) if os.path.exists(path) else None for path, named in frames]
            stop.table = kept[0]
            stop.series = kept[1] if with_series else None
            raise
        finally:
            close()
        for warning in report.warnings:
            warnings.warn(warning, stacklevel=2)
        if report.failed:
            raise RuntimeError(report.problems.strip() or "a run of the sweep failed")
        kept = [_read_back(path, named) for path, named in frames]
        # A resumed sweep with nothing left to run writes no summary.
        if os.path.exists(keywords["summary"]):
            means = read_table(keywords["summary"])
            if any(_is_limit(name) for name in means.columns):
                kept[0].attrs["finite_size"] = finite_size(means)
        return tuple(kept) if with_series else kept[0]


def _is_limit(column):
    """Whether a summary's column is one of an extrapolation's."""
    return column.endswith("_limit") or "_limit_" in column


def finite_size(summary):
    """The extrapolations in 1/L of a summary (``read_table`` of the
    runner's --summary file) of a sweep over several cells: one row per
    group of combinations that differ only in cells, with agents, threshold,
    cells (the sides, a tuple) and for each dimension NAME the summary's
    NAME_limit (the figure of an infinite field), NAME_limit_se,
    NAME_limit_slope, NAME_limit_chi2, NAME_limit_n and NAME_limit_reason.
    A summary of any other sweep has none of these columns, and the frame
    only agents, threshold and cells."""
    limits = [name for name in summary.columns if _is_limit(name)]
    group = ["agents", "threshold"]
    sides = summary.groupby(group, sort=False)["columns"].agg(tuple).rename("cells")
    frame = summary.drop_duplicates(group)[group + limits].join(sides, on=group)
    return frame[group + ["cells"] + limits].reset_index(drop=True)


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


# Every column the runner writes, with its one dtype.
COLUMN_TYPES = _core.column_types()
# A summary's parameters and counts of runs; its other figures are means,
# spreads and fits, each a double.
_SUMMARY_COUNTS = ("agents", "threshold", "columns", "rows", "panel", "runs", "capped")


def _types(columns):
    """The dtype of each column of a table, a series or a summary."""
    if "run" in columns:
        return {name: COLUMN_TYPES[name] for name in columns if name in COLUMN_TYPES}
    return {name: "string" if name.endswith("_reason") else
            "int64" if name in _SUMMARY_COUNTS or name.endswith("_n") else "float64" for name in columns}

_WHAT = {"int64": "an integer", "uint64": "an unsigned integer", "float64": "a number", "bool": "a flag",
         "string": "a word"}


def _fits(dtype, value):
    """Whether one value of a JSON line, or one cell of a CSV row as text, is
    of the column's dtype (None or an empty cell: missing)."""
    if isinstance(value, str) and dtype != "string":
        if dtype == "bool":
            return value in ("0", "1")
        if dtype == "float64":
            if value == "":
                return True
            try:
                float(value)
            except ValueError:
                return False
            return True
        value = int(value) if value.lstrip("-").isdigit() else None
        if value is None:
            return False
    if value is None:
        return dtype in ("float64", "string")
    if dtype == "bool":
        return isinstance(value, bool)
    if dtype == "string":
        return isinstance(value, str)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    if dtype == "float64":
        return True
    low, high = (0, 2**64 - 1) if dtype == "uint64" else (-2**63, 2**63 - 1)
    return isinstance(value, int) and low <= value <= high


def _refuse_first_misfit(path, columns, lines):
    """ValueError naming the first cell that is not of its column's dtype:
    columns maps a name to its values, lines gives each row's line."""
    types = _types(list(columns))
    for row, line in enumerate(lines):
        for name, values in columns.items():
            dtype = types.get(name)
            if dtype and not _fits(dtype, values[row]):
                raise ValueError(f"{path}:{line}: {name}: {values[row]!r} is not {_WHAT[dtype]}")


def _typed(frame):
    """The frame with every known column in its own dtype."""
    for name, dtype in _types(list(frame.columns)).items():
        frame[name] = frame[name].astype(dtype)
    return frame


def _text(path):
    with open(path, "rb") as file:
        data = file.read()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        raise ValueError(f"{path}:{line}: not a table of vicsek-szalay-run (not text)") from None


def _read_json_lines(path, text):
    rows, lines = [], []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            row = json.loads(line)
        except json.JSONDecodeError as error:
            raise ValueError(f"{path}:{number}: not a JSON object: {error.msg}") from None
        if not isinstance(row, dict):
            raise ValueError(f"{path}:{number}: not a JSON object")
        rows.append(row)
        lines.append(number)
    # The first line carries what a CSV table's comment lines carry.
    provenance = {}
    if rows and "provenance" in rows[0]:
        provenance = rows.pop(0)["provenance"]
        lines.pop(0)
    names = list(rows[0]) if rows else []
    for row, line in zip(rows, lines):
        if list(row) != names:
            raise ValueError(f"{path}:{line}: not the keys of the first row")
    columns = {name: [row[name] for row in rows] for name in names}
    _refuse_first_misfit(path, columns, lines)
    frame = _typed(pd.DataFrame(columns))
    frame.attrs.update(provenance, format="jsonl")
    return frame


def _read_csv(path, text):
    lines = text.split("\n")
    if lines[-1]:
        raise ValueError(f"{path}:{len(lines)}: the last row is cut (no end of line)")
    rows = [number for number, line in enumerate(lines[:-1], 1) if not line.startswith("#")]
    if not rows:
        raise ValueError(f"{path}: not a table of vicsek-szalay-run (no header)")
    # Counted as CSV reads them: a summary's reasons hold quoted commas.
    counts = {number: len(next(csv_reader([lines[number - 1]]), [])) for number in rows}
    fields = counts[rows[0]]
    for number in rows[1:]:
        if counts[number] != fields:
            raise ValueError(f"{path}:{number}: {counts[number]} values, the header names {fields}")
    header = lines[rows[0] - 1].split(",")
    _require_columns(path, header)
    # Only an empty cell is missing: a word is never NaN.
    read = dict(comment="#", keep_default_na=False, na_values=[""])
    types = _types(header)
    dtypes = {name: "int64" if dtype == "bool" else dtype for name, dtype in types.items()}
    try:
        frame = pd.read_csv(io.StringIO(text), dtype=dtypes, float_precision="round_trip", **read)
        flags = [name for name, dtype in types.items() if dtype == "bool"]
        if not all(frame[name].isin((0, 1)).all() for name in flags):
            raise ValueError("a flag that is neither 0 nor 1")
    except (ValueError, OverflowError, pd.errors.ParserError):
        cells = pd.read_csv(io.StringIO(text), dtype=str, comment="#", keep_default_na=False)
        _refuse_first_misfit(path, {name: cells[name].tolist() for name in cells.columns}, rows[1:])
        raise ValueError(f"{path}: not a table of vicsek-szalay-run") from None
    frame = _typed(frame)
    frame.attrs.update(_provenance([lines[n] for n in range(len(lines) - 1) if lines[n].startswith("#")]),
                       format="csv")
    return frame


def _require_columns(path, columns):
    if "run" not in columns and not {"agents", "runs"} <= set(columns):
        raise ValueError(f"{path}: not a table of vicsek-szalay-run (no run column)")


def read_table(path):
    """A table or a summary (CSV or JSON Lines) or a per-step series (CSV)
    the runner wrote.

    Every double reads back to the bit. Each column has one dtype whatever
    the file and its rows: seed uint64, the counts int64, the figures
    float64 with NaN where one could not be computed, step_capped bool,
    the reasons and words pandas' string dtype with <NA> where there is
    none. The provenance (the comment lines of a CSV file, the first line of
    JSON Lines) is in ``attrs`` (program, revision, random_generator,
    options), with the path and the format.

    ValueError, naming the file and the line, for a file that is none of
    these: not text, a row cut short (as by a full disk or a copy stopped
    halfway), a value that is not of its column.
    """
    text = _text(path)
    first = text.lstrip()[:1]
    if first == "{":
        frame = _read_json_lines(path, text)
    elif first == "#":
        frame = _read_csv(path, text)
    else:
        raise ValueError(f"{path}:1: not a table of vicsek-szalay-run (no provenance lines, not JSON Lines)")
    _require_columns(path, list(frame.columns))
    frame.attrs["path"] = os.fspath(path)
    return frame
