"""sweep() against the runner executable for the same options, and
read_table() on what the runner writes and on what it does not."""

import _thread
import os
import threading
import warnings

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
            (dict(null_model=1), "null_model: 1 is not True or False"),
            (dict(resume=True), "--resume needs --table"),
        ]
        for arguments, message in cases:
            with self.subTest(**{k: repr(v) for k, v in arguments.items()}):
                with self.assertRaisesRegex(ValueError, message):
                    vs.sweep(**arguments)


# A sweep with runs that hit the step cap, for the runner's outputs beside
# the table.
CAPPED_OPTIONS = ["--agents", "300", "--threshold", "3,40", "--cells", "25", "--runs", "2", "--seed", "4", "--steps",
                  "100"]
CAPPED_ARGUMENTS = dict(agents=300, threshold=[3, 40], cells=25, runs=2, seed=4, steps=100)
CAPPED_WARNING = "2 capped runs are counted in the means as they ended; --exclude-capped leaves them out"


class SweepWithTheRunnersOutputs(ScratchTest):
    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def test_files_and_frames_are_the_runners(self):
        cases = [
            (["--null-model"], dict(null_model=True), "summary.csv"),
            (["--exclude-capped"], dict(exclude_capped=True), "summary.jsonl"),
        ]
        for options, arguments, summary in cases:
            with self.subTest(options=options):
                run_runner(CAPPED_OPTIONS + options + ["--table", "r.csv", "--summary", "r-" + summary,
                                                       "--overwrite"], self.scratch)
                table = vs.sweep(**CAPPED_ARGUMENTS, **arguments, table=self.path("t.csv"),
                                 summary=self.path(summary), overwrite=True)
                self.assertEqual(self.read("t.csv"), self.read("r.csv"))
                self.assertEqual(self.read(summary), self.read("r-" + summary))
                pd.testing.assert_frame_equal(table, vs.read_table(self.path("r.csv")), check_exact=True)
                self.assertEqual(table.attrs["path"], self.path("t.csv"))

    def test_capped_runs_in_the_means_are_warned_of_in_the_runners_words(self):
        with self.assertWarns(UserWarning) as caught:
            vs.sweep(**CAPPED_ARGUMENTS)
        self.assertEqual(str(caught.warning), CAPPED_WARNING)
        # The warning points at the caller's line, not into the package.
        self.assertEqual(caught.filename, __file__)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            vs.sweep(**CAPPED_ARGUMENTS, exclude_capped=True)

    def test_resume_makes_only_the_runs_the_table_lacks(self):
        three_runs = CAPPED_OPTIONS[:CAPPED_OPTIONS.index("--runs")] + ["--runs", "3", "--seed", "4", "--steps", "100"]
        run_runner(three_runs + ["--table", "r.csv", "--csv", "rs.csv", "--every", "9"], self.scratch)
        arguments = dict(CAPPED_ARGUMENTS, table=self.path("t.csv"), csv=self.path("s.csv"), every=9)
        vs.sweep(**arguments)
        with self.assertRaisesRegex(ValueError, "exists: --resume continues"):
            vs.sweep(**arguments)
        table, series = vs.sweep(**dict(arguments, runs=3), resume=True)
        self.assertEqual(self.read("t.csv"), self.read("r.csv"))
        self.assertEqual(self.read("s.csv"), self.read("rs.csv"))
        self.assertEqual(len(table), 6)
        self.assertEqual(len(series), len(vs.read_table(self.path("rs.csv"))))

    def test_ctrl_c_keeps_the_finished_runs_and_resume_goes_on_from_them(self):
        # Run 1 takes milliseconds, run 2 seconds (every step to the cap):
        # Ctrl-C comes while run 2 goes on, whatever the machine's load.
        options = ["--agents", "300", "--threshold", "3,40", "--cells", "25", "--seed", "6", "--steps", "2000000"]
        arguments = dict(agents=300, threshold=[3, 40], cells=25, runs=1, seed=6, steps=2000000, jobs=2,
                         table=self.path("t.csv"))
        ctrl_c = threading.Timer(0.5, _thread.interrupt_main)
        ctrl_c.start()
        try:
            with self.assertRaises(KeyboardInterrupt) as stop:
                vs.sweep(**arguments)
        finally:
            ctrl_c.cancel()
        kept = vs.read_table(self.path("t.csv"))
        self.assertEqual(list(kept["threshold"]), [3])
        self.assertEqual(list(kept["status"]), ["finished"])
        pd.testing.assert_frame_equal(stop.exception.table, kept, check_exact=True)
        resumed = vs.sweep(**arguments, resume=True)
        run_runner(options + ["--table", "r.csv"], self.scratch)
        self.assertEqual(self.read("t.csv"), self.read("r.csv"))
        self.assertEqual(list(resumed["status"]), ["finished", "capped"])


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
