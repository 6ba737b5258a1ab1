"""The plots' figures from small hand-made tables, and the plot command on
the runner's own files."""

import os
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd

import vicsek_szalay as vs
from vicsek_szalay import plot
from support import ScratchTest, run_runner

PLOT_COMMAND = os.environ.get("VSM_PLOT_COMMAND", "")


def series_of(runs):
    """A per-step series: runs maps (run, threshold) to free agents from step 1 on."""
    rows = []
    for (run, threshold), values in runs.items():
        for step, free in enumerate(values, 1):
            rows.append(dict(run=run, agents=10, threshold=threshold, columns=5, rows=5, step=step, free_agents=free))
    return pd.DataFrame(rows)


class Plots(ScratchTest):
    def tearDown(self):
        plt.close("all")

    def test_free_agents_counts_a_finished_run_as_zero_and_a_capped_one_no_more(self):
        series = series_of({
            (1, 3): [10, 4, 0],           # finished at step 3
            (2, 3): [10, 8, 6, 2, 0],
            (3, 5): [10, 9],              # capped at step 2
            (4, 5): [10, 9, 8, 7],
        })
        ax = plot.free_agents(series)
        lines = {line.get_label(): line for line in ax.get_lines()}
        self.assertEqual(sorted(lines), ["threshold=3", "threshold=5"])
        np.testing.assert_allclose(lines["threshold=3"].get_ydata(), [10, 6, 3, 1, 0])
        np.testing.assert_allclose(lines["threshold=5"].get_ydata(), [10, 9, 8, 7])
        # The band of threshold 3 at step 2: 6 +- sd(4, 8).
        band = ax.collections[0].get_paths()[0].vertices
        at_step_2 = band[np.isclose(band[:, 0], 2), 1]
        np.testing.assert_allclose(sorted(at_step_2), [6 - np.sqrt(8), 6 + np.sqrt(8)])

    def test_a_series_of_many_combinations_has_panels_and_a_colour_bar(self):
        # 36 combinations: 9 thresholds as colours, 4 populations as panels.
        rows = []
        for agents in (1000, 2000, 3000, 4000):
            for threshold in range(3, 12):
                run = len(rows) + 1
                for step, free in enumerate((agents, agents // 2, 0), 1):
                    rows.append(dict(run=run, agents=agents, threshold=threshold, columns=135, rows=135, step=step,
                                     free_agents=free))
        axes = plot.free_agents(pd.DataFrame(rows))
        self.assertEqual([ax.get_title() for ax in axes], [f"agents={n}" for n in (1000, 2000, 3000, 4000)])
        figure = axes[0].figure
        self.assertEqual(len(figure.axes), 6 + 1)  # a grid of 2 x 3, two hidden, and the colour bar
        self.assertEqual(figure.axes[-1].get_ylabel(), "threshold")
        self.assertTrue(all(ax.get_legend() is None for ax in axes))
        colours = {tuple(line.get_color()) for line in axes[0].get_lines()}
        self.assertEqual(len(colours), 9)
        # Each panel its own population on the y axis.
        self.assertLess(axes[0].get_ylim()[1], 2000)
        self.assertGreater(axes[3].get_ylim()[1], 3000)

    def test_a_measure_has_its_mean_and_standard_error_per_group(self):
        table = pd.DataFrame(dict(agents=[10, 10, 10, 20, 20, 20], threshold=[3, 3, 5, 3, 5, 5],
                                  columns=[5] * 6, steps=[4.0, 8.0, 5.0, 1.0, 2.0, np.nan]))
        ax = plot.measure(table, "steps")
        self.assertEqual(ax.get_xlabel(), "agents")
        bars = {bar.get_label(): bar for bar in ax.containers}
        self.assertEqual(sorted(bars), ["threshold=3", "threshold=5"])
        np.testing.assert_allclose(bars["threshold=3"].lines[0].get_ydata(), [6.0, 1.0])
        np.testing.assert_allclose(bars["threshold=5"].lines[0].get_ydata(), [5.0, 2.0])
        # The error bars of threshold 3 at 10 agents: 6 +- sem(4, 8) = 6 +- 2;
        # a single run has none.
        segments = bars["threshold=3"].lines[2][0].get_segments()
        np.testing.assert_allclose(segments[0], [[10, 4], [10, 8]])
        np.testing.assert_allclose(segments[1], [[20, 1], [20, 1]])
        by_threshold = plot.measure(table, "steps", against="threshold", by="agents", ax=plt.figure().add_subplot())
        self.assertEqual(by_threshold.get_xlabel(), "threshold")
        with self.assertRaisesRegex(ValueError, "no column 'nope'"):
            plot.measure(table, "nope")

    def test_a_measure_never_pools_over_a_parameter_off_its_axes(self):
        # Two field sizes of very different figures: each panel holds one.
        rows = []
        for columns, base in ((60, 6.0), (135, 110.0)):
            for agents in (500, 2000):
                for threshold in (4, 6, 8):
                    for replicate in range(2):
                        rows.append(dict(agents=agents, threshold=threshold, columns=columns,
                                         panel=3 * columns, clusters=base + agents / 500 + threshold + replicate))
        table = pd.DataFrame(rows)
        axes = plot.measure(table, "clusters", against="threshold")
        self.assertEqual([ax.get_title() for ax in axes], ["cells per side=60", "cells per side=135"])
        for ax, base in zip(axes, (6.0, 110.0)):
            bars = {bar.get_label(): bar for bar in ax.containers}
            self.assertEqual(sorted(bars), ["agents=2000", "agents=500"])
            np.testing.assert_allclose(bars["agents=500"].lines[0].get_ydata(), base + 1 + np.array([4, 6, 8]) + 0.5)
            np.testing.assert_allclose(bars["agents=2000"].lines[0].get_ydata(), base + 4 + np.array([4, 6, 8]) + 0.5)
        # On the caller's one axes it cannot: it says which parameter is left.
        with self.assertRaisesRegex(ValueError, "varies columns too"):
            plot.measure(table, "clusters", against="threshold", ax=plt.figure().add_subplot())
        one = plot.measure(table[table["columns"] == 60], "clusters", against="threshold",
                           ax=plt.figure().add_subplot())
        self.assertEqual(len(one.containers), 2)

    def test_many_lines_take_a_colour_map_and_a_colour_bar(self):
        table = pd.DataFrame(dict(agents=np.repeat(np.arange(100, 1300, 100), 2), threshold=[3, 5] * 12,
                                  columns=20, steps=np.arange(24.0)))
        ax = plot.measure(table, "steps", against="threshold", by="agents")
        self.assertIsNone(ax.get_legend())
        self.assertEqual(len(ax.figure.axes), 2)  # the axes and the colour bar
        colours = {tuple(bar.lines[0].get_color()) for bar in ax.containers}
        self.assertEqual(len(colours), 12)
        few = plot.measure(table[table["agents"] <= 800], "steps", against="threshold", by="agents")
        self.assertEqual(len(few.get_legend().get_texts()), 8)

    def test_a_point_tells_its_runs_its_capped_runs_and_its_units(self):
        table = pd.DataFrame(dict(agents=10, threshold=[3, 3, 3, 5, 5, 7, 7], columns=5,
                                  steps=[4.0, 6.0, 8.0, 30.0, 50.0, 9000.0, 9000.0],
                                  step_capped=[False] * 5 + [True, True],
                                  largest_rg=[1.5, 2.5, np.nan, 3.0, 3.0, 4.0, 4.0]))
        ax = plot.measure(table, "steps")
        # The runs of a point where they differ, a hollow marker where the
        # mean counts capped runs, a log axis over four decades.
        self.assertEqual(sorted(t.get_text() for t in ax.texts), ["2", "2", "3"])
        hollow = [line for line in ax.get_lines() if line.get_markerfacecolor() == "white"]
        self.assertEqual(len(hollow), 1)
        np.testing.assert_allclose(hollow[0].get_xydata(), [[7, 9000]])
        self.assertIn("capped runs (2 in all)", ax.get_title(loc="right"))
        self.assertEqual(ax.get_yscale(), "log")
        left_out = plot.measure(table, "steps", capped="omit", ax=plt.figure().add_subplot())
        np.testing.assert_allclose(left_out.containers[0].lines[0].get_xydata(), [[3, 6], [5, 40]])
        self.assertIn("2 capped runs left out", left_out.get_title(loc="right"))
        self.assertEqual(left_out.get_yscale(), "linear")
        rg = plot.measure(table, "largest_rg", capped="omit", ax=plt.figure().add_subplot())
        self.assertIn("radius of gyration of the largest cluster (cells)", rg.get_ylabel())
        self.assertIn("n = 2 runs per point", rg.get_title(loc="right"))

    def test_the_field_is_the_models_picture(self):
        model = vs.Model(agents=200, cells=20, seed=3)
        model.run()
        np.testing.assert_array_equal(plot.field(model).get_images()[0].get_array(), model.picture())
        mask = plot.field(model.aggregated_mask(), ax=plt.figure().add_subplot())
        np.testing.assert_array_equal(mask.get_images()[0].get_array(), model.aggregated_mask())


class PlotCommand(ScratchTest):
    def plot(self, *arguments):
        return subprocess.run([sys.executable, PLOT_COMMAND, *arguments], cwd=self.scratch, capture_output=True,
                              text=True)

    def setUp(self):
        super().setUp()
        if not os.path.isfile(PLOT_COMMAND):
            raise AssertionError(f"VSM_PLOT_COMMAND names no plot command: {PLOT_COMMAND!r}")
        run_runner(["--agents", "200,300", "--threshold", "3:5:2", "--cells", "20", "--runs", "3", "--seed", "2",
                    "--every", "3", "--table", "t.csv", "--csv", "s.csv"], self.scratch)

    def test_a_figure_of_the_table_and_the_series_in_either_format(self):
        signatures = {"f.svg": b"<?xml", "f.png": b"\x89PNG"}
        for name, signature in signatures.items():
            with self.subTest(name):
                done = self.plot("t.csv", "--series", "s.csv", "-o", name)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(self.path(name), "rb") as file:
                    first = file.read()
                self.assertTrue(first.startswith(signature))
                # The same table gives the same file.
                self.assertEqual(self.plot("t.csv", "--series", "s.csv", "-o", name).returncode, 0)
                with open(self.path(name), "rb") as file:
                    self.assertEqual(file.read(), first)
        done = self.plot("t.csv", "--measure", "largest", "--against", "threshold", "-o", "one.svg")
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_pdf_and_an_svg_of_text(self):
        for name in ("f.pdf", "f.svg"):
            with self.subTest(name):
                done = self.plot("t.csv", "--series", "s.csv", "-o", name)
                self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("f.pdf"), "rb") as file:
            self.assertTrue(file.read().startswith(b"%PDF"))
        with open(self.path("f.svg"), encoding="utf-8") as file:
            self.assertIn(">steps until no agent is free</text>", file.read().replace("\n", ""))

    def test_bad_arguments_end_with_status_2_and_say_why(self):
        cases = [
            (["t.csv", "-o", "f.gif"], "must be .svg, .pdf or .png"),
            (["t.csv", "--measure", "status", "-o", "f.svg"], "the column 'status' holds no figures"),
            (["missing.csv", "-o", "f.svg"], "missing.csv"),
            (["t.csv", "--measure", "nope", "-o", "f.svg"], "no column 'nope'"),
            (["s.csv", "--series", "t.csv", "-o", "f.svg"], "no column"),
            (["t.csv"], "required"),
        ]
        for arguments, message in cases:
            with self.subTest(" ".join(arguments)):
                done = self.plot(*arguments)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertFalse(os.path.exists(self.path("f.svg")))
