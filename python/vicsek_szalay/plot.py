"""Plots of what a sweep found, with matplotlib, and the plot command.

``free_agents`` draws the per-step series, ``measure`` a figure of the table
against a parameter, ``field`` a model's picture or any mask.

A figure never pools runs of different parameters: every parameter that
takes more than one value is on the x axis, gives the lines (``by``), or
gives the panels (one per value, small multiples). Drawn on axes of the
caller's (``ax=``), a plot that would need panels is refused, naming the
parameter. Past eight lines the colours come from a colour map with a colour
bar in place of a legend.
"""

import argparse
import math
import os
import re
import sys

import numpy as np
import pandas as pd
from matplotlib.ticker import MaxNLocator

# The swept parameters as the table and the series name them.
PARAMETERS = ("agents", "threshold", "columns", "panel")
_LABELS = {"agents": "agents", "threshold": "threshold", "columns": "cells per side", "panel": "panel (pixels)"}
# Lines with a legend of their own; more are coloured along a colour map.
LEGEND_LINES = 8
# The table's own figures beside the analysis' measures.
_DESCRIPTIONS = {"steps": "steps until no agent is free", "free": "free agents at the end",
                 "aggregated": "aggregated cells", "clusters": "clusters", "largest": "cells of the largest cluster",
                 "free_agents": "free agents (walked in the step)", "aggregated_cells": "aggregated cells"}


def _help_descriptions():
    """Each measure's first words in the runner's --help: "  name   text"
    lines, continued on indented lines."""
    from . import _core

    found = {}
    for names, text in re.findall(r"^  ([a-z_]+(?:, _?[a-z_]+)*) {2,}(.+)$", _core.analysis_help(), re.M):
        names = names.split(", ")
        parts = text.split("; ") if len(names) > 1 else [text]
        if len(parts) == len(names):
            for name, part in zip(names, parts):
                found.setdefault(name, part.split(": ")[0].strip())
    return found


def describe(name):
    """The axis label of a column: its meaning and unit, as the runner's help
    gives them ("radius of gyration of the largest cluster (cells)")."""
    text = _DESCRIPTIONS.get(name) or _help_descriptions().get(name)
    if text is None:
        return name
    if text.endswith(", cells"):
        text = text[:-len(", cells")] + " (cells)"
    return text


def _swept(frame):
    """The parameters that take more than one value, most values first; one
    that follows another value for value (the panel of the cells) is not
    one more."""
    counts = {p: frame[p].nunique() for p in PARAMETERS if p in frame}
    swept = []
    for p in sorted((p for p, n in counts.items() if n > 1), key=lambda p: -counts[p]):
        if not any(counts[q] == counts[p] and frame.groupby(q)[p].nunique().max() == 1 for q in swept):
            swept.append(p)
    return swept


def _require(frame, columns, what):
    missing = [c for c in columns if c not in frame]
    if missing:
        raise ValueError(f"no column {missing[0]!r} in the {what}")


def _spans_decades(values):
    values = np.asarray(values, dtype=float)
    values = values[np.isfinite(values)]
    return len(values) > 1 and values.min() > 0 and values.max() / values.min() >= 100


class _Colours:
    """One colour per value of by, the same in every panel: a legend's
    colours up to LEGEND_LINES values, a colour map with a bar past them."""

    def __init__(self, frame, by):
        import matplotlib

        self.by = by
        self.values = sorted(frame[by].unique()) if by else [None]
        self.mapped = len(self.values) > LEGEND_LINES
        if self.mapped:
            low, high = float(self.values[0]), float(self.values[-1])
            norm = (matplotlib.colors.LogNorm if _spans_decades(self.values) else matplotlib.colors.Normalize)
            self.scalars = matplotlib.cm.ScalarMappable(norm(low, high), matplotlib.colormaps["viridis"])

    def __call__(self, value):
        if self.mapped:
            return self.scalars.to_rgba(float(value))
        return f"C{self.values.index(value) % 10}"

    def label(self, value):
        return None if self.by is None else f"{_LABELS.get(self.by, self.by)}={value}"

    def explain(self, figure, axes, title=None):
        """The legend on the first panel, or the colour bar beside them all."""
        if self.by is None:
            return
        if self.mapped:
            bar = figure.colorbar(self.scalars, ax=list(axes))
            bar.set_label(_LABELS.get(self.by, self.by))
        else:
            axes[0].legend(fontsize="small", title=title)


def _panels(frame, swept, used, ax, figure, what, sharey=True):
    """The panels for the values of the parameters not on the axes: a list
    of (title, rows, axes) and the figure."""
    facets = [p for p in swept if p not in used]
    if facets and ax is not None:
        raise ValueError(f"the {what} varies {facets[0]} too: without ax= the figure has one panel per value, "
                         f"or plot the rows of one {facets[0]}")
    keys = [()] if not facets else list(frame.groupby(facets, sort=True).groups)
    keys = [key if isinstance(key, tuple) else (key,) for key in keys]
    if ax is not None:
        return [(None, frame, ax)], ax.figure
    import matplotlib.pyplot as plt

    columns = min(len(keys), 3)
    rows = math.ceil(len(keys) / columns)
    if figure is None:
        figure = plt.figure(figsize=(2.5 + 4.5 * columns, 1.2 + 3.6 * rows), layout="constrained")
    grid = figure.subplots(rows, columns, squeeze=False, sharex=True, sharey=sharey).ravel()
    for spare in grid[len(keys):]:
        spare.set_visible(False)
    panels = []
    for key, axes in zip(keys, grid):
        rows_of = frame
        for p, value in zip(facets, key):
            rows_of = rows_of[rows_of[p] == value]
        title = ", ".join(f"{_LABELS[p]}={v}" for p, v in zip(facets, key)) or None
        panels.append((title, rows_of, axes))
    return panels, figure


def _result(panels):
    return panels[0][2] if len(panels) == 1 else np.array([axes for _, _, axes in panels])


def free_agents(series, by=None, ax=None, figure=None):
    """Free agents against the step: per combination, the mean over its
    replicates and a band of one standard deviation either side; one line
    per value of ``by`` (default: the swept parameter with the most values),
    one panel per value of any other swept parameter.

    A run that ended with every agent attached counts as 0 free from then
    on; one stopped by the step cap counts no more. Between recorded steps
    (--every) a run keeps its last recorded value. Returns the axes, or an
    array of them for several panels.
    """
    _require(series, ("run", "step", "free_agents", "agents"), "series")
    swept = _swept(series)
    by = by or (swept[0] if swept else None)
    _require(series, [by] if by else [], "series")
    # Each panel its own free agents: the agents may differ between them.
    panels, figure = _panels(series, swept, [by], ax, figure, "series", sharey=False)
    colours = _Colours(series, by)
    for title, rows, axes in panels:
        for value, runs in ([(None, rows)] if by is None else rows.groupby(by, sort=True)):
            by_run = runs.pivot_table(index="step", columns="run", values="free_agents", aggfunc="last")
            last = by_run.apply(pd.Series.last_valid_index)
            by_run = by_run.ffill()
            for run, end in last.items():
                if by_run.at[end, run] != 0:
                    by_run.loc[by_run.index > end, run] = np.nan
            mean = by_run.mean(axis=1)
            sd = by_run.std(axis=1, ddof=1).fillna(0.0)
            colour = colours(value)
            axes.plot(mean.index, mean.values, label=colours.label(value), linewidth=1.2, color=colour)
            axes.fill_between(mean.index, (mean - sd).values, (mean + sd).values, color=colour, alpha=0.2,
                              linewidth=0)
        axes.set_title(title, fontsize="medium")
        axes.set_xlabel("step")
        axes.set_ylabel(describe("free_agents"))
        axes.set_xscale("log")
        axes.set_ylim(bottom=0)
    colours.explain(figure, [axes for _, _, axes in panels], "mean ± 1 sd")
    return _result(panels)


def _measure_axes(table, against, by):
    """against and by as given, or the swept parameters with the most
    values."""
    swept = _swept(table)
    against = against or (swept[0] if swept else "threshold")
    if by is None:
        rest = [p for p in swept if p != against]
        by = rest[0] if rest else None
    _require(table, [p for p in (against, by) if p is not None], "table")
    return against, by


def _panel_count(frame, used):
    facets = [p for p in _swept(frame) if p not in used]
    return frame.groupby(facets).ngroups if facets else 1


def measure(table, name, against=None, by=None, ax=None, capped="mark", figure=None):
    """A column of the table against a parameter: the mean over each group of
    runs of the same parameters with its standard error as bars.

    against (default: the swept parameter with the most values) is the x
    axis, by (default: the next) gives one line per value, any other swept
    parameter one panel per value. Runs whose figure could not be computed
    (NaN) are left out; how many runs a point means is shown, at each point
    where it differs between points. Runs stopped by the step cap are marked
    (capped="mark": a hollow marker where a mean counts some, their number
    noted) or left out (capped="omit", with a note). An axis whose values
    span two decades or more is logarithmic.

    Returns the axes, or an array of them for several panels.
    """
    _require(table, (name,), "table")
    if capped not in ("mark", "omit"):
        raise ValueError(f"capped: {capped!r} is neither 'mark' nor 'omit'")
    swept = _swept(table)
    against, by = _measure_axes(table, against, by)
    notes = []
    flags = table["step_capped"].astype(bool) if "step_capped" in table else pd.Series(False, index=table.index)
    if capped == "omit" and flags.any():
        notes.append(f"{int(flags.sum())} capped runs left out")
        table, flags = table[~flags], flags[~flags]
    table = table.assign(_capped=flags)
    panels, figure = _panels(table, swept, [against, by], ax, figure, "table")
    colours = _Colours(table, by)
    points = []
    for title, rows, axes in panels:
        for value, runs in ([(None, rows)] if by is None else rows.groupby(by, sort=True)):
            counted = runs[runs[name].notna()]
            stats = counted.groupby(against, sort=True).agg(mean=(name, "mean"), sem=(name, "sem"),
                                                              n=(name, "count"), capped=("_capped", "sum"))
            colour = colours(value)
            x = stats.index.to_numpy()
            axes.errorbar(x, stats["mean"].to_numpy(dtype=float), yerr=stats["sem"].fillna(0.0).to_numpy(float),
                          marker="o", markersize=4, capsize=3, color=colour, label=colours.label(value))
            hollow = stats[stats["capped"] > 0]
            if len(hollow):
                axes.plot(hollow.index.to_numpy(), hollow["mean"].to_numpy(float), linestyle="none", marker="o",
                          markersize=7, markerfacecolor="white", markeredgecolor=colour, zorder=3)
            points.append((axes, stats))
        axes.set_title(title, fontsize="medium")
        axes.set_xlabel(_LABELS.get(against, against))
        axes.set_ylabel(f"{describe(name)}\nmean ± standard error")
        if _spans_decades(table[against]):
            axes.set_xscale("log")
        else:
            axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    everything = pd.concat([stats for _, stats in points]) if points else pd.DataFrame(columns=["mean", "n"])
    if _spans_decades(everything["mean"]):
        for _, _, axes in panels:
            axes.set_yscale("log")
    counts = set(everything["n"])
    if len(counts) == 1:
        notes.append(f"n = {counts.pop()} runs per point")
    else:
        for axes, stats in points:
            for x, row in stats.iterrows():
                axes.annotate(str(int(row["n"])), (x, row["mean"]), textcoords="offset points", xytext=(4, 4),
                              fontsize="x-small")
        notes.append("runs per point beside each")
    capped_in = int(everything["capped"].sum()) if "capped" in everything else 0
    if capped_in:
        notes.append(f"hollow: the mean counts capped runs ({capped_in} in all)")
    if len(panels) == 1:
        panels[0][2].set_title("; ".join(notes), loc="right", fontsize="x-small")
    else:
        figure.suptitle("; ".join(notes), fontsize="small")
    colours.explain(figure, [axes for _, _, axes in panels])
    return _result(panels)


def field(picture, ax=None):
    """A model's picture (Model, or its RGB array) or a mask or States as an
    image, row 0 at the top as the window shows it."""
    if ax is None:
        import matplotlib.pyplot as plt

        ax = plt.figure(figsize=(5, 5)).add_subplot()
    image = picture.picture() if hasattr(picture, "picture") else np.asarray(picture)
    if image.ndim == 3:
        ax.imshow(image, interpolation="nearest")
    else:
        ax.imshow(image, interpolation="nearest", cmap="Greens" if image.dtype == bool else "viridis")
    ax.set_xticks([])
    ax.set_yticks([])
    return ax


# The figure formats, by extension, with what keeps a file the same for the
# same table: no date in it.
_FORMATS = {".svg": {"Date": None}, ".pdf": {"CreationDate": None}, ".png": {"Software": None}}


def main(argv=None):
    """vicsek-szalay-plot TABLE [--series CSV] -o FIG.svg|pdf|png"""
    parser = argparse.ArgumentParser(
        prog="vicsek-szalay-plot",
        description="Draws a table of vicsek-szalay-run (CSV or JSON Lines) as a figure: a measure against a "
        "swept parameter, one line per value of another and one panel per value of the rest, and with --series "
        "the free agents against the step.")
    parser.add_argument("table", help="the table (--table) of a sweep")
    parser.add_argument("--series", help="the per-step series (--csv) of the same sweep")
    parser.add_argument("-o", "--output", required=True, help="the figure: FILE.svg, FILE.pdf or FILE.png")
    parser.add_argument("--measure", default="steps", help="the column to plot (default: steps)")
    parser.add_argument("--against", choices=PARAMETERS, help="the parameter on the x axis")
    parser.add_argument("--by", choices=PARAMETERS, help="one line per value of this parameter")
    parser.add_argument("--capped", choices=("mark", "omit"), default="mark",
                        help="runs stopped by the step cap: marked (default) or left out")
    arguments = parser.parse_args(argv)
    extension = os.path.splitext(arguments.output)[1].lower()
    if extension not in _FORMATS:
        parser.error(f"the figure must be .svg, .pdf or .png, not '{arguments.output}'")

    import matplotlib

    matplotlib.use("Agg")
    # Fixed ids in an SVG file, so that the same table gives the same bytes;
    # its text stays text, to be searched and edited.
    matplotlib.rcParams["svg.hashsalt"] = "vicsek-szalay"
    matplotlib.rcParams["svg.fonttype"] = "none"
    import matplotlib.pyplot as plt

    from .tables import read_table

    try:
        table = read_table(arguments.table)
        series = read_table(arguments.series) if arguments.series else None
        _require(table, (arguments.measure,), "table")
        if not pd.api.types.is_numeric_dtype(table[arguments.measure]) or table[arguments.measure].dtype == bool:
            raise ValueError(f"the column {arguments.measure!r} holds no figures")
        # Each panel its room: up to three panels side by side, the series'
        # panels above the table's.
        counts = [_panel_count(table, _measure_axes(table, arguments.against, arguments.by))]
        if series is not None:
            counts.insert(0, _panel_count(series, [arguments.by or next(iter(_swept(series)), None)]))
        rows = [math.ceil(n / 3) for n in counts]
        figure = plt.figure(figsize=(2.5 + 4.5 * max(min(n, 3) for n in counts), 1.2 + 3.6 * sum(rows)),
                            layout="constrained")
        right = figure
        if series is not None:
            left, right = figure.subfigures(2, 1, height_ratios=rows)
            free_agents(series, arguments.by, figure=left)
        measure(table, arguments.measure, arguments.against, arguments.by, capped=arguments.capped, figure=right)
        figure.savefig(arguments.output, metadata=_FORMATS[extension])
    except (OSError, ValueError, pd.errors.ParserError) as error:
        print(f"vicsek-szalay-plot: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
