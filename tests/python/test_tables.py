"""sweep() against the runner executable for the same options, and
read_table() on what the runner writes and on what it does not."""

import os

import numpy as np
import pandas as pd

import vicsek_szalay as vs
from support import ScratchTest, run_runner

# The runner's options and sweep()'s arguments for the same sweep: several
# values of every parameter, a capped combination (threshold 40), the series every 7 steps.
RUNNER_OPTIONS = ["--agents", "400,$320", "--threshold", "3,7,40", "--cells", "30,40", "--runs", "3", "--seed", "5",
                  "--steps", "1500", "--every", "7"]
SWEEP_ARGUMENTS = dict(agents=[400, 0x320], threshold=[3, 7, 40], cells=[30, 40], runs=3, seed=5, steps=1500,
                       every=7)


class SweepAgainstRunner(ScratchTest):
    def test_the_dataframes_are_the_runners_table_and_series(self):
        run_runner(RUNNER_OPTIONS + ["--table", "t.csv", "--csv", "s.csv"], self.scratch)
        table, series = vs.sweep(**SWEEP_ARGUMENTS)
        for got, path in ((table, "t.csv"), (series, "s.csv")):
            expected = vs.read_table(self.path(path))
            pd.testing.assert_frame_equal(got, expected, check_exact=True)
            attrs = dict(expected.attrs)
            del attrs["path"]
            self.assertEqual(got.attrs, attrs)
            # pandas' own reader of the file, not only ours, sees the same.
            pd.testing.assert_frame_equal(got, pd.read_csv(self.path(path), comment="#", float_precision="round_trip"))
        self.assertEqual(len(table), 2 * 3 * 2 * 3)
        self.assertIn("capped", set(table["status"]))
        self.assertEqual(table.attrs["options"].split(" --seed")[0],
                         "--agents 400,800 --threshold 3,7,40 --cells 30,40")

    def test_jobs_and_the_series_change_nothing_in_the_table(self):
        one = vs.sweep(agents=300, threshold=np.array([4, 6]), cells=25, runs=4, seed=9, jobs=1)
        many, _ = vs.sweep(agents=300, threshold=[4, 6], cells=25, runs=4, seed=9, jobs=8, every=1)
        pd.testing.assert_frame_equal(one, many, check_exact=True)

    def test_a_seed_from_the_clock_is_in_the_table(self):
        table = vs.sweep(agents=100, cells=20, runs=2, seed=None)
        self.assertEqual(table["seed"].iloc[1], table["seed"].iloc[0] + 1)

    def test_bad_arguments_are_refused_before_any_run(self):
        cases = [
            (dict(agents=[]), "agents: no values"),
            (dict(threshold="7"), "not an integer"),
            (dict(threshold=[7.5]), "not an integer"),
            (dict(cells=0), "--cells"),
            (dict(runs=0), "--runs"),
            (dict(every=0), "--every"),
            (dict(jobs=-1), "--jobs"),
        ]
        for arguments, message in cases:
            with self.subTest(**{k: repr(v) for k, v in arguments.items()}):
                with self.assertRaisesRegex(ValueError, message):
                    vs.sweep(**arguments)


class ReadTable(ScratchTest):
    def test_json_lines_hold_what_the_csv_table_holds(self):
        options = ["--agents", "300", "--threshold", "3,30", "--cells", "25", "--runs", "2", "--seed", "3", "--steps",
                   "200"]
        run_runner(options + ["--table", "t.csv"], self.scratch)
        run_runner(options + ["--table", "t.jsonl", "--table-format", "jsonl"], self.scratch)
        csv, jsonl = vs.read_table(self.path("t.csv")), vs.read_table(self.path("t.jsonl"))
        self.assertEqual(list(jsonl.columns), list(csv.columns))
        self.assertEqual((csv.attrs["format"], jsonl.attrs["format"]), ("csv", "jsonl"))
        for key in ("program", "revision", "random_generator", "options"):
            self.assertEqual(jsonl.attrs[key], csv.attrs[key])
        # Replicate after replicate: thresholds 3 and 30, then again.
        self.assertEqual(list(jsonl["step_capped"]), [False, True, False, True])
        words = [c for c in csv.columns if c in ("step_capped", "status", "version", "revision") or
                 c.endswith("_reason")]
        numbers = [c for c in csv.columns if c not in words]
        np.testing.assert_array_equal(jsonl[numbers].to_numpy(float), csv[numbers].to_numpy(float))
        for column in words:
            self.assertEqual(list(jsonl[column].fillna("")), list(csv[column].fillna("")), column)

    def test_what_is_not_a_table_is_refused_with_its_name(self):
        cases = {
            "empty.csv": "",
            "text.csv": "hello\nworld\n",
            "other.csv": "# a comment\na,b\n1,2\n",
            "cut.jsonl": '{"run": 1}\n{"run": 2, "agents"\n',
        }
        for name, text in cases.items():
            with self.subTest(name):
                with open(self.path(name), "w", encoding="utf-8") as file:
                    file.write(text)
                with self.assertRaisesRegex(ValueError, os.path.basename(name)):
                    vs.read_table(self.path(name))
        with self.assertRaises(FileNotFoundError):
            vs.read_table(self.path("missing.csv"))
