"""Plots of what a sweep found, with matplotlib, and the plot command.

``free_agents`` draws the per-step series, ``measure`` a figure of the table
against a parameter, ``field`` a model's picture or any mask. Each draws on
the axes given (a new figure's otherwise) and returns them.
"""

import argparse
import os
import sys

import numpy as np
import pandas as pd
from matplotlib.ticker import MaxNLocator

# The swept parameters as the table and the series name them.
PARAMETERS = ("agents", "threshold", "columns")
_LABELS = {"agents": "agents", "threshold": "threshold", "columns": "cells per side"}


def _axes(ax):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt

    return plt.figure(figsize=(7, 4.5)).add_subplot()


def _swept(frame):
    """The parameters that take more than one value, most values first."""
    counts = {p: frame[p].nunique() for p in PARAMETERS if p in frame}
    return sorted((p for p, n in counts.items() if n > 1), key=lambda p: -counts[p])


def _require(frame, columns, what):
    missing = [c for c in columns if c not in frame]
    if missing:
        raise ValueError(f"no column {missing[0]!r} in the {what}")


def _label(key, names):
    return " ".join(f"{_LABELS[n]}={v}" for n, v in zip(names, key if isinstance(key, tuple) else (key,)))


def free_agents(series, ax=None):
    """Free agents against the step: per combination, the mean over its
    replicates and a band of one standard deviation either side.

    A run that ended with every agent attached counts as 0 free from then
    on; one stopped by the step cap counts no more. Between recorded steps
    (--every) a run keeps its last recorded value.
    """
    _require(series, ("run", "step", "free_agents", "agents"), "series")
    ax = _axes(ax)
    swept = _swept(series)
    combination = [p for p in PARAMETERS if p in swept] or ["agents"]
    grouper = combination[0] if len(combination) == 1 else combination
    for key, runs in series.groupby(grouper, sort=True):
        by_run = runs.pivot_table(index="step", columns="run", values="free_agents", aggfunc="last")
        last = by_run.apply(pd.Series.last_valid_index)
        by_run = by_run.ffill()
        for run, end in last.items():
            if by_run.at[end, run] != 0:
                by_run.loc[by_run.index > end, run] = np.nan
        mean = by_run.mean(axis=1)
        sd = by_run.std(axis=1, ddof=1).fillna(0.0)
        (line,) = ax.plot(mean.index, mean.values, label=_label(key, combination), linewidth=1.2)
        ax.fill_between(mean.index, (mean - sd).values, (mean + sd).values, color=line.get_color(), alpha=0.25,
                        linewidth=0)
    ax.set_xlabel("step")
    ax.set_ylabel("free agents")
    ax.set_xscale("log")
    ax.set_ylim(bottom=0)
    ax.legend(fontsize="small", title="mean ± 1 sd")
    return ax


def measure(table, name, against=None, by=None, ax=None):
    """A column of the table against a parameter: the mean over each group of
    runs with its standard error as bars, one line per value of ``by``.

    against and by default to the swept parameters with the most values;
    runs whose figure could not be computed (NaN) are left out.
    """
    _require(table, (name,), "table")
    swept = _swept(table)
    against = against or (swept[0] if swept else "threshold")
    if by is None:
        rest = [p for p in swept if p != against]
        by = rest[0] if rest else None
    _require(table, [p for p in (against, by) if p is not None], "table")
    ax = _axes(ax)
    groups = [(None, table)] if by is None else table.groupby(by, sort=True)
    for value, runs in groups:
        stats = runs.groupby(against, sort=True)[name].agg(["mean", "sem"])
        label = None if by is None else f"{_LABELS.get(by, by)}={value}"
        ax.errorbar(stats.index.to_numpy(), stats["mean"].to_numpy(), yerr=stats["sem"].fillna(0.0).to_numpy(), marker="o", markersize=4, capsize=3,
                    label=label)
    ax.set_xlabel(_LABELS.get(against, against))
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax.set_ylabel(f"{name} (mean ± standard error)")
    if by is not None:
        ax.legend(fontsize="small")
    return ax


def field(picture, ax=None):
    """A model's picture (Model, or its RGB array) or a mask or States as an
    image, row 0 at the top as the window shows it."""
    ax = _axes(ax)
    image = picture.picture() if hasattr(picture, "picture") else np.asarray(picture)
    if image.ndim == 3:
        ax.imshow(image, interpolation="nearest")
    else:
        ax.imshow(image, interpolation="nearest", cmap="Greens" if image.dtype == bool else "viridis")
    ax.set_xticks([])
    ax.set_yticks([])
    return ax


def main(argv=None):
    """vicsek-szalay-plot TABLE [--series CSV] -o FIG.svg|png"""
    parser = argparse.ArgumentParser(
        prog="vicsek-szalay-plot",
        description="Draws a table of vicsek-szalay-run (CSV or JSON Lines) as a figure: a measure against a "
        "swept parameter, and with --series the free agents against the step.")
    parser.add_argument("table", help="the table (--table) of a sweep")
    parser.add_argument("--series", help="the per-step series (--csv) of the same sweep")
    parser.add_argument("-o", "--output", required=True, help="the figure: FILE.svg or FILE.png")
    parser.add_argument("--measure", default="steps", help="the column to plot (default: steps)")
    parser.add_argument("--against", choices=PARAMETERS, help="the parameter on the x axis")
    parser.add_argument("--by", choices=PARAMETERS, help="one line per value of this parameter")
    arguments = parser.parse_args(argv)
    extension = os.path.splitext(arguments.output)[1].lower()
    if extension not in (".svg", ".png"):
        parser.error(f"the figure must be .svg or .png, not '{arguments.output}'")

    import matplotlib

    matplotlib.use("Agg")
    # Fixed ids in an SVG file, so that the same table gives the same bytes.
    matplotlib.rcParams["svg.hashsalt"] = "vicsek-szalay"
    import matplotlib.pyplot as plt

    from .tables import read_table

    try:
        table = read_table(arguments.table)
        series = read_table(arguments.series) if arguments.series else None
        panels = 2 if series is not None else 1
        figure, axes = plt.subplots(1, panels, figsize=(6.5 * panels, 4.5), squeeze=False)
        if series is not None:
            free_agents(series, axes[0][0])
        measure(table, arguments.measure, arguments.against, arguments.by, axes[0][-1])
        figure.tight_layout()
        # No date in the file, so the same table gives the same figure.
        figure.savefig(arguments.output, metadata={"Date": None} if extension == ".svg" else {"Software": None})
    except (OSError, ValueError, pd.errors.ParserError) as error:
        print(f"vicsek-szalay-plot: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
