"""Model against the runner's run of the same parameters: the figures, the
measures, the picture, the mask and the agents of its --png and --state."""

import inspect
import io
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pandas as pd
from PIL import Image

import vicsek_szalay as vs
from support import ScratchTest, run_runner

# (agents, threshold, cells, seed): the window's world, a crowded small
# field, one that never aggregates within the cap, an empty one.
CASES = [(2000, 7, 135, 42), (300, 3, 30, 4), (50, 20, 12, 9), (0, 7, 20, 1)]


def same_figure(a, b):
    """A figure or a reason of measures() against the table row's: None
    where the row has <NA>, NaN where it has NaN."""
    if a is None or isinstance(a, str):
        return a == (None if pd.isna(b) else b)
    return (np.isnan(a) and np.isnan(b)) or a == b


def assert_row(test, measures, row):
    """measures() or analyse() as the row of the table: the same names, in
    the table's order, each of the Python type of its column's dtype."""
    own = [c for c in row.index if not c.startswith(("scatter_", "disc_"))]
    test.assertEqual(list(measures), own[own.index("aggregated"):own.index("step_capped")])
    for name, value in measures.items():
        if name.startswith("growth_dimension"):
            # A field keeps no history: the growth law is the run's alone.
            if name.endswith("_reason"):
                test.assertEqual(value, "no-history")
            else:
                test.assertTrue(np.isnan(value), name)
            continue
        test.assertTrue(same_figure(value, row[name]), f"{name}: {value!r} against {row[name]!r}")
        kind = {"int64": int, "float64": float, "string": (str, type(None))}[vs.tables.COLUMN_TYPES[name]]
        test.assertIsInstance(value, kind, name)


class ModelAgainstRunner(ScratchTest):
    def test_a_whole_run_is_the_runners_run(self):
        for agents, threshold, cells, seed in CASES:
            with self.subTest(agents=agents, threshold=threshold, cells=cells, seed=seed):
                steps = 3000
                # Each case replaces the table of the one before.
                run_runner(["--agents", str(agents), "--threshold", str(threshold), "--cells", str(cells), "--seed",
                            str(seed), "--steps", str(steps), "--table", "t.csv", "--png", "p.png", "--state",
                            "s.pbm", "--overwrite"], self.scratch)
                row = vs.read_table(self.path("t.csv")).iloc[0]
                model = vs.Model(agents=agents, threshold=threshold, cells=cells, seed=seed)
                model.run(max_steps=steps)

                self.assertEqual((model.steps, model.free, model.aggregated),
                                 (row["steps"], row["free"], row["aggregated"]))
                self.assertEqual(model.done, row["status"] == "finished")
                assert_row(self, model.measures(), row)

                picture = np.asarray(Image.open(self.path("p.png")).convert("RGB"))
                np.testing.assert_array_equal(model.picture(), picture)
                # PBM: 1 is a set (black) pixel, an aggregated cell.
                mask = ~np.asarray(Image.open(self.path("s.pbm")).convert("1"), dtype=bool)
                np.testing.assert_array_equal(model.aggregated_mask(), mask)

                table = pd.read_csv(self.path("s.agents.csv"), comment="#")
                got = model.agents()
                for column in ("x", "y", "heading"):
                    np.testing.assert_array_equal(got[column], table[column].to_numpy())
                np.testing.assert_array_equal(got["moving"], table["moving"].to_numpy() == 1)

    def test_steps_in_pieces_end_where_one_run_ends(self):
        whole = vs.Model(seed=3)
        whole.run()
        pieces = vs.Model(seed=3)
        pieces.step(7)
        self.assertEqual(pieces.steps, 7)
        self.assertEqual(pieces.run(max_steps=100), 100)
        self.assertFalse(pieces.done)
        while not pieces.done:
            pieces.step()
        self.assertEqual(pieces.steps, whole.steps)
        np.testing.assert_array_equal(pieces.states(), whole.states())
        # A finished model takes no more steps in run().
        self.assertEqual(pieces.run(), whole.steps)

    def test_the_threshold_is_read_at_every_step(self):
        low = vs.Model(threshold=3, seed=8)
        changed = vs.Model(threshold=9, seed=8)
        changed.threshold = 3
        low.run()
        changed.run()
        self.assertEqual((changed.steps, changed.aggregated), (low.steps, low.aggregated))


class ModelArrays(ScratchTest):
    def test_states_mask_and_agents_agree_after_every_few_steps(self):
        model = vs.Model(agents=1500, threshold=6, cells=60, seed=11)
        model.step()
        # Every agent registered once, and no aggregated cell has grown yet.
        self.assertEqual(model.states().sum(), 1500)
        while not model.done:
            model.step(5)
            states, mask, agents = model.states(), model.aggregated_mask(), model.agents()
            self.assertEqual(states.shape, (60, 60))
            self.assertEqual(states.dtype, np.int32)
            # An aggregated cell keeps every agent that ever stood on it; an
            # open one holds free agents only (a free agent may also stand on
            # an aggregated cell, which stops only those it aggregates with).
            self.assertTrue(np.all(states[mask] > 0))
            self.assertLessEqual(states[~mask].sum(), model.free)
            self.assertEqual(int(mask.sum()), model.aggregated)
            self.assertEqual(int(agents["moving"].sum()), model.free)
            self.assertTrue(np.all(agents["heading"] % 45 == 0))

    def test_the_largest_cluster_at_each_count_is_the_masks(self):
        model = vs.Model(agents=1500, threshold=6, cells=60, seed=11)
        counts, wanted = [0], [(0, np.nan)]
        while not model.done:
            model.step(3)
            counts.append(model.aggregated)
            wanted.append(vs._core.largest_cluster(model.aggregated_mask()))
        # Repeated counts, and after a new setup the order starts again.
        counts.append(counts[-1])
        wanted.append(wanted[-1])
        cells, rg = model.largest_at(counts)
        self.assertEqual((cells.dtype, rg.dtype), (np.int64, np.float64))
        np.testing.assert_array_equal(cells, [c for c, _ in wanted])
        np.testing.assert_array_equal(rg, [r for _, r in wanted])
        model.new_setup(seed=3)
        model.step(40)
        np.testing.assert_array_equal(model.largest_at([model.aggregated])[0],
                                      [vs._core.largest_cluster(model.aggregated_mask())[0]])
        for counts in ([2, 1], [model.aggregated + 1]):
            with self.assertRaisesRegex(ValueError, "fall or pass"):
                model.largest_at(counts)

    def test_analyse_measures_a_mask_as_the_model_does(self):
        model = vs.Model(seed=5)
        model.run()
        row = vs.sweep(runs=1, seed=5).iloc[0]
        for mask in (model.aggregated_mask(), model.aggregated_mask().astype(np.uint8)):
            assert_row(self, vs.analyse(mask), row)
        # A field without clusters: the reasons a row gives.
        empty = vs.analyse(np.zeros((64, 64), bool))
        self.assertEqual((empty["aggregated"], empty["clusters"], empty["largest_rg_reason"]), (0, 0, "no-clusters"))

    def test_analyse_takes_any_two_dimensional_mask(self):
        cases = [
            (np.zeros((1, 1), bool), 0),
            (np.ones((3, 5), bool), 1),
            (np.eye(4, dtype=bool), 1),  # diagonal neighbours join across the wrap
            (np.array([[1, 0, 0, 0], [0, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 0]], bool), 2),
            (np.zeros((0, 0), bool), 0),
        ]
        for mask, clusters in cases:
            with self.subTest(shape=mask.shape):
                self.assertEqual(vs.analyse(mask)["clusters"], clusters)

    def test_bad_values_are_refused_in_python_terms_naming_the_argument(self):
        cases = [
            (dict(cells=0), "^cells: 0 is not from 1 to 16384$"),
            (dict(cells=16_385), "^cells: 16385 is not from 1 to 16384$"),
            (dict(agents=-1), "^agents: -1 is negative$"),
            (dict(agents=2**31), "^agents: 2147483648 is not from 0 to 2147483647$"),
            (dict(agents=7.5), "^agents: 7.5 is not an integer$"),
            (dict(agents="300"), "^agents: '300' is not an integer$"),
            (dict(agents=True), "^agents: True is not an integer$"),
            (dict(threshold=2**40), "^threshold: 1099511627776 is not from -2147483648 to 2147483647$"),
            (dict(seed=-1), "^seed: -1 is negative$"),
            (dict(seed=2**70), "^seed: 1180591620717411303424 is not from 0 to 18446744073709551615$"),
        ]
        for arguments, message in cases:
            with self.subTest(**{k: repr(v) for k, v in arguments.items()}):
                with self.assertRaisesRegex(ValueError, message):
                    vs.Model(**arguments)
        model = vs.Model(agents=100, cells=20)
        calls = [
            (lambda: model.step(-1), "^n: -1 is negative$"),
            (lambda: model.step(1.0), "^n: 1.0 is not an integer$"),
            (lambda: model.run(max_steps=-1), "^max_steps: -1 is negative$"),
            (lambda: setattr(model, "threshold", 2**40), "^threshold: 1099511627776 is not from"),
            (lambda: vs.analyse(np.zeros(5, bool)), "^mask: a 2-D array, not 1-D$"),
        ]
        for call, message in calls:
            with self.subTest(message):
                with self.assertRaisesRegex(ValueError, message):
                    call()
        self.assertEqual((model.steps, model.threshold), (0, 7))

    def test_every_integer_operator_index_takes(self):
        row = vs.sweep(agents=300, threshold=4, cells=25, runs=1, seed=2**63 + 3).iloc[0]
        model = vs.Model(agents=row["agents"], threshold=np.int8(row["threshold"]), cells=row["columns"],
                         seed=row["seed"])
        self.assertEqual(model.seed, 2**63 + 3)
        self.assertEqual(model.run(max_steps=np.uint16(3000)), row["steps"])
        model.threshold = np.int64(5)
        self.assertEqual(model.step(np.int32(2)), row["steps"] + 2)
        self.assertEqual(model.threshold, 5)


class ModelThreads(ScratchTest):
    def test_run_lets_other_threads_go_on_and_refuses_a_second_stepper(self):
        model = vs.Model(threshold=100, seed=2)
        thread = threading.Thread(target=model.run, kwargs={"max_steps": 300_000})
        thread.start()
        refused = False
        while thread.is_alive() and not refused:
            try:
                model.step()
            except RuntimeError as error:
                refused = "another thread" in str(error)
        thread.join()
        self.assertTrue(refused)

    def test_the_long_calls_let_other_threads_run(self):
        # With a switch interval this long the other thread runs during a
        # call only if the call lets go of the interpreter's lock.
        model = vs.Model(agents=300_000, cells=1500, seed=1)
        mask = np.random.default_rng(1).random((3000, 3000)) < 0.5
        calls = {"step": lambda: model.step(100), "run": lambda: model.run(max_steps=model.steps + 100),
                 "picture": model.picture, "agents": model.agents, "measures": model.measures,
                 "analyse": lambda: vs.analyse(mask)}
        ticks = [0]
        stop = threading.Event()

        def tick():
            while not stop.wait(0.0005):
                ticks[0] += 1

        interval = sys.getswitchinterval()
        sys.setswitchinterval(1000)
        thread = threading.Thread(target=tick)
        thread.start()
        try:
            during = {}
            for name, call in calls.items():
                # A short call on a loaded machine may end before the other
                # thread is woken; a call that holds the lock never lets it
                # tick, however often it is repeated.
                before = ticks[0]
                for _ in range(100):
                    call()
                    if ticks[0] != before:
                        break
                during[name] = ticks[0] - before
        finally:
            stop.set()
            thread.join()
            sys.setswitchinterval(interval)
        self.assertEqual([name for name, n in during.items() if n == 0], [])

    def test_ctrl_c_ends_a_long_run_and_a_long_sweep_and_the_next_one_goes_on(self):
        cases = {
            "run": ("m = vs.Model(threshold=100)", "m.run(max_steps=10**12)", "before = m.steps; m.step(); print(m.steps == before + 1)"),
            "step": ("m = vs.Model(agents=1000, threshold=11)", "m.step(2**40)",
                     "before = m.steps; m.step(); print(m.steps == before + 1)"),
            "sweep": ("", "vs.sweep(threshold=100, runs=4, jobs=2, steps=10**9)",
                      "print(len(vs.sweep(agents=50, cells=10, runs=2)) == 2)"),
        }
        for name, (setup, long, after) in cases.items():
            with self.subTest(name):
                # Ready inside the try: a signal that comes before the long
                # call starts is caught all the same.
                code = (f"import vicsek_szalay as vs\n{setup}\ntry:\n    print('ready', flush=True)\n    {long}\n"
                        f"except KeyboardInterrupt:\n    print('stopped')\n{after}\n")
                child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
                self.assertEqual(child.stdout.readline(), "ready\n")
                child.send_signal(signal.SIGINT)
                try:
                    out, err = child.communicate(timeout=60)
                finally:
                    child.kill()
                self.assertEqual((out, child.returncode), ("stopped\nTrue\n", 0), err)


class ModelAsAResearcherUsesIt(ScratchTest):
    def test_free_and_walked_are_the_tables_free_and_the_series_free_agents(self):
        table, series = vs.sweep(agents=2000, threshold=7, runs=1, seed=42, every=1)
        model = vs.Model(seed=42)
        walked, free = [], []
        while not model.done:
            model.step()
            walked.append(model.walked)
            free.append(model.free)
        np.testing.assert_array_equal(walked, series["free_agents"])
        self.assertEqual(free[-1], table["free"].iloc[0])
        # The two differ, one step apart: the old name says which it was.
        self.assertNotEqual(walked, free)
        with self.assertWarnsRegex(DeprecationWarning, "Model.free .*Model.walked"):
            self.assertEqual(model.free_agents, model.free)

    def test_record_is_the_runners_series_with_the_measures_of_each_row(self):
        run_runner(["--agents", "300", "--threshold", "3", "--cells", "30", "--seed", "4", "--every", "7", "--csv",
                    "s.csv", "--table", "t.csv"], self.scratch)
        series, row = vs.read_table(self.path("s.csv")), vs.read_table(self.path("t.csv")).iloc[0]
        model = vs.Model(agents=300, threshold=3, cells=30, seed=4)
        recorded = model.record(every=7, measures=["clusters", "largest_rg", "largest_rg_reason"])
        pd.testing.assert_frame_equal(recorded[["step", "free_agents", "aggregated_cells", "largest_cells", "largest_rg"]],
                                      series[["step", "free_agents", "aggregated_cells", "largest_cells",
                                              "largest_rg"]], check_exact=True)
        last = recorded.iloc[-1]
        self.assertEqual((last["free"], last["clusters"], last["largest_rg"]),
                         (row["free"], row["clusters"], row["largest_rg"]))
        self.assertEqual(recorded["clusters"].dtype, np.int64)
        # The series' largest_rg is the measure of that name: once, among the series' columns.
        self.assertEqual(list(vs.Model(agents=300, threshold=3, cells=30, seed=4).record(measures=True).columns[6:]),
                         [name for name in list(model.measures())[1:] if name != "largest_rg"])
        with self.assertRaisesRegex(ValueError, "measures: 'nope' is none of"):
            model.record(measures=["nope"])
        with self.assertRaisesRegex(ValueError, "every: 0 is less than 1"):
            model.record(every=0)

    def test_copy_repr_and_new_setup(self):
        model = vs.Model(agents=500, threshold=7, cells=40, seed=6)
        model.step(12)
        model.threshold = 4
        model.step(3)
        twin = model.copy()
        self.assertEqual((twin.steps, twin.threshold), (15, 4))
        np.testing.assert_array_equal(twin.states(), model.states())
        twin.run()
        model.run()
        np.testing.assert_array_equal(twin.picture(), model.picture())
        self.assertEqual(repr(model), f"Model(agents=500, threshold=4, cells=40, seed=6) at step {model.steps}: done, "
                                      f"{model.aggregated} cells aggregated")
        self.assertIsInstance(__import__("copy").deepcopy(model), vs.Model)
        model.new_setup(seed=6)
        self.assertEqual((model.steps, model.threshold, model.seed, model.free), (0, 4, 6, 500))
        np.testing.assert_array_equal(model.agents()["x"], vs.Model(agents=500, cells=40, seed=6).agents()["x"])
        model.new_setup(agents=np.int16(50))
        self.assertEqual(model.agent_count, 50)
        self.assertTrue(model._repr_png_().startswith(b"\x89PNG"))
        np.testing.assert_array_equal(np.asarray(Image.open(io.BytesIO(model.png())).convert("RGB")), model.picture())

    def test_the_package_tells_its_signatures_types_and_units(self):
        self.assertEqual(str(inspect.signature(vs.Model)), "(agents=2000, threshold=7, cells=135, seed=42)")
        self.assertEqual(str(inspect.signature(vs.Model.step)), "(self, n=1)")
        self.assertIn("table=None", str(inspect.signature(vs.sweep)))
        for name in ("steps", "free", "walked", "aggregated", "agent_count", "cells", "seed", "threshold"):
            self.assertTrue(getattr(vs.Model, name).__doc__, name)
        self.assertIn("(cells)", vs.Model.aggregated.__doc__)
        self.assertEqual(vs.plot.measure.__module__, "vicsek_szalay.plot")
        package = os.path.dirname(vs.__file__)
        self.assertTrue(os.path.isfile(os.path.join(package, "py.typed")))
        self.assertTrue(os.path.isfile(os.path.join(package, "_core.pyi")))
