"""Model against the runner's run of the same parameters: the figures, the
measures, the picture, the mask and the agents of its --png and --state."""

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
    return (np.isnan(a) and np.isnan(b)) or a == b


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

                self.assertEqual((model.steps, model.free_agents, model.aggregated),
                                 (row["steps"], row["free"], row["aggregated"]))
                self.assertEqual(model.done, row["status"] == "finished")
                for name, value in model.measures().items():
                    self.assertTrue(same_figure(value, row[name]), f"{name}: {value} against {row[name]}")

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
            self.assertLessEqual(states[~mask].sum(), model.free_agents)
            self.assertEqual(int(mask.sum()), model.aggregated)
            self.assertEqual(int(agents["moving"].sum()), model.free_agents)
            self.assertTrue(np.all(agents["heading"] % 45 == 0))

    def test_analyse_measures_a_mask_as_the_model_does(self):
        model = vs.Model(seed=5)
        model.run()
        for mask in (model.aggregated_mask(), model.aggregated_mask().astype(np.uint8)):
            got = vs.analyse(mask)
            self.assertEqual(list(got), vs.measure_names())
            for name, value in model.measures().items():
                self.assertTrue(same_figure(value, got[name]), name)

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

    def test_bad_values_are_refused_with_the_runners_message(self):
        cases = [
            (dict(cells=0), "--cells"),
            (dict(cells=16_385), "--cells"),
            (dict(agents=2**27), "134217727"),
            (dict(threshold=2**40), "--threshold"),
            (dict(seed=-1), "--seed"),
            (dict(seed=2**70), "--seed"),
        ]
        for arguments, message in cases:
            with self.subTest(**arguments):
                with self.assertRaisesRegex(ValueError, message):
                    vs.Model(**arguments)
        with self.assertRaises(ValueError):
            vs.analyse(np.zeros(5, bool))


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

    def test_ctrl_c_ends_a_long_run_and_a_long_sweep_and_the_next_one_goes_on(self):
        cases = {
            "run": ("m = vs.Model(threshold=100)", "m.run(max_steps=10**12)", "before = m.steps; m.step(); print(m.steps == before + 1)"),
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
                out, err = child.communicate(timeout=60)
                self.assertEqual((out, child.returncode), ("stopped\nTrue\n", 0), err)
