"""One world of the model, as a researcher steps, records and looks at it."""

import io
import warnings

import numpy as np
import pandas as pd

from . import _core
from .options import integer

# The runner's step cap, the default of run() and record().
MAX_STEPS = 1_000_000


class Model(_core.Model):
    """One world of the model, placed and stepped as a run of the runner with
    the same options: the same seed gives the same steps, figures and
    picture.

    agents: how many agents are dropped (0 to 10,000,000).
    threshold: a cell holding an agent aggregates when the agents registered
        in its 3 x 3 neighbourhood in a step number more than this.
    cells: the field's side, in cells (1 to 16384); the window's is 135.
    seed: where the placement and the walks' random draws begin (0 to
        2**64 - 1); None takes one from the clock.

    Every integer may be of any type operator.index takes (numpy's too); a
    value out of range is refused with ValueError naming the argument.
    Shown in a notebook, the model is its field; ``show()`` gives a live view.
    """

    def __init__(self, agents=2000, threshold=7, cells=135, seed=42):
        super().__init__(agents, threshold, cells, seed)
        # The thresholds in force from each step on, so that a copy can take
        # the same steps.
        self._thresholds = [(0, self.threshold)]
        self._views = []

    # The figures of the moment.

    @property
    def steps(self):
        """Steps taken."""
        return super().steps

    @property
    def free(self):
        """Agents still free now (agents): the table's ``free`` at the end of
        a run."""
        return super().free

    @property
    def walked(self):
        """Agents that walked in the last step (agents): what the window's
        chart plots and the series' ``free_agents`` column holds. It runs one
        step behind ``free``: an agent that attaches in a step walked in it."""
        return super().walked

    @property
    def free_agents(self):
        """Old name of ``free``, which the series' ``free_agents`` (``walked``)
        does not mean: use ``free`` or ``walked``."""
        warnings.warn("Model.free_agents is Model.free (agents still free); the series' free_agents column is "
                      "Model.walked (agents that walked in the step)", DeprecationWarning, stacklevel=2)
        return self.free

    @property
    def aggregated(self):
        """Aggregated cells (cells)."""
        return super().aggregated

    @property
    def done(self):
        """A step found no agent free: the run has ended."""
        return super().done

    @property
    def agent_count(self):
        """Agents dropped by the setup (agents)."""
        return super().agent_count

    @property
    def cells(self):
        """The field's side (cells)."""
        return super().cells

    @property
    def seed(self):
        """The seed of the setup."""
        return super().seed

    @property
    def threshold(self):
        """Read at every step, as the window reads its field: set it between
        steps to change the rule from the next step on."""
        return super().threshold

    @threshold.setter
    def threshold(self, value):
        _core.Model.threshold.fset(self, value)
        if self._thresholds[-1][0] == self.steps:
            self._thresholds.pop()
        self._thresholds.append((self.steps, self.threshold))

    # Stepping.

    def step(self, n=1):
        """Takes n steps, even after the end, and returns the step count.
        Other threads go on meanwhile; Ctrl-C stops it between steps."""
        try:
            return super().step(n)
        finally:
            self._refresh()

    def run(self, max_steps=MAX_STEPS):
        """Steps until a step finds no agent free or the step count is
        max_steps, as a run of the runner; returns the step count. Other
        threads go on meanwhile; Ctrl-C stops it between steps."""
        try:
            return super().run(max_steps)
        finally:
            self._refresh()

    def record(self, every=1, measures=(), max_steps=MAX_STEPS):
        """Runs on as run() does and returns the per-step series as a
        DataFrame, a row every ``every`` steps and one at the last step, as
        the runner's --csv --every keeps it: step, free_agents (the agents
        that walked in the step), aggregated_cells, largest_cells and
        largest_rg (the largest cluster's cells and radius of gyration, NaN
        when it wraps round, as the runner's series), free (still free after
        it), and the measures named (any of measures()'s names; True for all
        of them) of the aggregate after that step; largest_rg, a measure too,
        is a column once. The largest cluster comes from the order the cells
        joined in (largest_at()), so that a row costs no labelling.

        Ctrl-C stops it between steps; the KeyboardInterrupt holds the rows
        so far in its ``series`` attribute.
        """
        every = integer("every", every)
        if every < 1:
            raise ValueError(f"every: {every} is less than 1")
        chosen = self._measure_names(measures)
        rows = []
        try:
            while not self.done and self.steps < max_steps:
                target = min((self.steps // every + 1) * every, max_steps)
                super().run(target)
                row = dict(step=self.steps, free_agents=self.walked, aggregated_cells=self.aggregated, free=self.free)
                if chosen:
                    figures = self.measures()
                    row.update((name, figures[name]) for name in chosen)
                rows.append(row)
        except KeyboardInterrupt as stop:
            stop.series = self._series(self._with_largest(rows), chosen)
            raise
        finally:
            self._refresh()
        return self._series(self._with_largest(rows), chosen)

    def _with_largest(self, rows):
        # The largest cluster of each row, worked out once at the end from
        # the order the cells joined in, as the runner does.
        cells, rg = self.largest_at([row["aggregated_cells"] for row in rows])
        for row, c, r in zip(rows, cells.tolist(), rg.tolist()):
            row.update(largest_cells=c, largest_rg=r)
        return rows

    @staticmethod
    def _measure_names(measures):
        # The names measures() gives, aggregated and every measure with its
        # reason, whatever the field.
        known = list(_core.analyse(np.zeros((1, 1), bool)))[1:]
        if measures is True:
            return known
        if isinstance(measures, str):
            measures = [measures]
        unknown = [name for name in measures if name not in known]
        if unknown:
            raise ValueError(f"measures: {unknown[0]!r} is none of {', '.join(known)}")
        return list(measures)

    @staticmethod
    def _series(rows, chosen):
        from .tables import COLUMN_TYPES

        columns = ["step", "free_agents", "aggregated_cells", "largest_cells", "largest_rg", "free"]
        # The measure largest_rg is the series' column: once.
        columns += [name for name in chosen if name not in columns]
        frame = pd.DataFrame(rows, columns=columns)
        types = {"step": "int64", "free_agents": "int64", "aggregated_cells": "int64", "largest_cells": "int64",
                 "largest_rg": "float64", "free": "int64"}
        types.update((name, COLUMN_TYPES[name]) for name in chosen if name not in types)
        return frame.astype(types)

    def new_setup(self, agents=None, seed=None):
        """As the window's "new Setup": throws the population away and drops
        a fresh one of ``agents`` (the same number for None) from ``seed``
        (one from the clock for None) at step 0; the threshold stays."""
        super().new_setup(agents, seed)
        self._thresholds = [(0, self.threshold)]
        self._refresh()

    # Copies and looks.

    def copy(self):
        """A model at the same step in the same state, stepped on alone:
        made from the same setup by taking the same steps again, with the
        thresholds in force at each."""
        twin = type(self)(self.agent_count, self._thresholds[0][1], self.cells, self.seed)
        for (start, threshold), (end, _) in zip(self._thresholds, self._thresholds[1:] + [(self.steps, None)]):
            twin.threshold = threshold
            _core.Model.step(twin, end - start)
        return twin

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def __repr__(self):
        state = "done" if self.done else f"{self.free} free"
        return (f"Model(agents={self.agent_count}, threshold={self.threshold}, cells={self.cells}, seed={self.seed})"
                f" at step {self.steps}: {state}, {self.aggregated} cells aggregated")

    def png(self):
        """The picture() as PNG bytes: the runner's --png of this moment."""
        from PIL import Image

        out = io.BytesIO()
        Image.fromarray(self.picture()).save(out, format="PNG")
        return out.getvalue()

    def _repr_png_(self):
        return self.png()

    def show(self, steps_per_frame=1):
        """A live view in a notebook (ipywidgets): the field and the chart of
        the agents that walked in each step, updated as the model steps
        (from any cell, or by its own start / stop), with "new Setup"."""
        from .view import View

        view = View(self, steps_per_frame)
        self._views.append(view)
        return view

    def _refresh(self):
        for view in self._views:
            view.refresh()

