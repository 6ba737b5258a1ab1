"""sweep() against the runner executable for the same options, and
read_table() on what the runner writes and on what it does not."""

import _thread
import contextlib
import io
import os
import subprocess
import threading
import warnings

import numpy as np
import pandas as pd

import vicsek_szalay as vs
from support import RUNNER, ScratchTest, run_runner

# The runner's options and sweep()'s arguments for the same sweep: several
# values of every parameter, a capped combination (threshold 40), the series every 7 steps.
RUNNER_OPTIONS = ["--agents", "400,$320", "--threshold", "3,7,40", "--cells", "30,40", "--runs", "3", "--seed", "5",
                  "--steps", "1500", "--every", "7"]
SWEEP_ARGUMENTS = dict(agents=[400, 0x320], threshold=[3, 7, 40], cells=[30, 40], runs=3, seed=5, steps=1500,
                       every=7)


class SweepAgainstRunner(ScratchTest):
    def test_the_dataframes_are_the_runners_table_and_series(self):
        run_runner(RUNNER_OPTIONS + ["--table", "t.csv", "--csv", "s.csv", "--summary", "m.csv"], self.scratch)
        table, series = vs.sweep(**SWEEP_ARGUMENTS)
        # Two sizes: the extrapolations of the runner's summary, with their
        # reason.
        sizes = table.attrs.pop("finite_size")
        pd.testing.assert_frame_equal(sizes, vs.finite_size(vs.read_table(self.path("m.csv"))), check_exact=True)
        self.assertEqual(set(sizes["mass_dimension_limit_reason"]), {"too-few-sizes"})
        for got, path in ((table, "t.csv"), (series, "s.csv")):
            expected = vs.read_table(self.path(path))
            pd.testing.assert_frame_equal(got, expected, check_exact=True)
            attrs = dict(expected.attrs)
            del attrs["path"]
            self.assertEqual(got.attrs, attrs)
            # pandas' own reader of the file, not only ours, sees the same
            # values; ours gives each column its one dtype.
            plain = pd.read_csv(self.path(path), comment="#", float_precision="round_trip")
            values = got.astype({c: int for c in got.columns if got[c].dtype == bool}).astype(object)
            pd.testing.assert_frame_equal(values.fillna(np.nan), plain.astype(object).fillna(np.nan), check_exact=True)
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
            (dict(cells=0), "^cells: 0 is not from 1 to 16384$"),
            (dict(agents=[100, -1]), "^agents: -1 is negative$"),
            (dict(agents=2**31), "^agents: 2147483648 is not from 0 to 2147483647$"),
            (dict(threshold=2**40), "^threshold: 1099511627776 is not from -2147483648 to 2147483647$"),
            (dict(seed=-1), "^seed: '-1' is not a whole number from 0 to 18446744073709551615"),
            (dict(runs=0), "^runs: "),
            (dict(every=0), "^every: "),
            (dict(jobs=-1), "^jobs: "),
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
                # The summary as a frame too, each column of one dtype.
                means = vs.read_table(self.path(summary))
                pd.testing.assert_frame_equal(means, vs.read_table(self.path("r-" + summary)), check_exact=True)
                self.assertEqual(len(means), 2)
                self.assertEqual((means["runs"].dtype, means["steps_mean"].dtype, means["clusters_n"].dtype,
                                  means["largest_rg_reason"].dtype), (np.int64, np.float64, np.int64, "string"))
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
        pd.testing.assert_frame_equal(table, vs.read_table(self.path("r.csv")), check_exact=True)
        pd.testing.assert_frame_equal(series, vs.read_table(self.path("rs.csv")), check_exact=True)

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


# Two populations on three sizes, two replicates: a mean and an error at
# every size for most dimensions.
SIZES_OPTIONS = ["--agents", "700,1000", "--cells", "110,130,150", "--runs", "2", "--seed", "1"]
SIZES_ARGUMENTS = dict(agents=[700, 1000], cells=range(110, 151, 20), runs=2, seed=1)


class FiniteSize(ScratchTest):
    def test_a_sweep_over_cells_carries_the_runners_extrapolations(self):
        run_runner(SIZES_OPTIONS + ["--summary", "m.csv"], self.scratch)
        run_runner(SIZES_OPTIONS + ["--summary", "m.jsonl"], self.scratch)
        csv, jsonl = vs.read_table(self.path("m.csv")), vs.read_table(self.path("m.jsonl"))
        pd.testing.assert_frame_equal(jsonl, csv, check_exact=True)
        sizes = vs.sweep(**SIZES_ARGUMENTS).attrs["finite_size"]
        pd.testing.assert_frame_equal(sizes, vs.finite_size(csv), check_exact=True)
        self.assertEqual(sizes[["agents", "threshold", "cells"]].values.tolist(),
                         [[700, 7, (110, 130, 150)], [1000, 7, (110, 130, 150)]])
        # Each group's figures, as every row of it in the summary has them.
        for name in ("mass_dimension", "box_dimension", "correlation_dimension", "ensemble_dimension"):
            limit = name + "_limit"
            self.assertEqual([str(sizes[limit + suffix].dtype) for suffix in ("", "_se", "_slope", "_chi2", "_n",
                                                                              "_reason")],
                             ["float64"] * 4 + ["int64", "string"])
            for group, rows in csv.groupby("agents"):
                row = sizes[sizes["agents"] == group].iloc[0]
                self.assertEqual(rows[limit].nunique(dropna=False), 1)
                self.assertTrue(rows[limit].iloc[0] == row[limit] or np.isnan(row[limit]), limit)
                # A figure, or the reason why not.
                self.assertNotEqual(np.isnan(row[limit]), pd.isna(row[limit + "_reason"]) or
                                    row[limit + "_reason"] == "not-meaningful-above-2", limit)
        self.assertGreater(sizes["box_dimension_limit"].notna().sum(), 0)

    def test_sweeps_of_one_side_or_of_seeds_have_none(self):
        self.assertNotIn("finite_size", vs.sweep(agents=[200, 300], cells=30, runs=2, seed=1).attrs)
        table = vs.sweep(agents=300, cells=[30, 40, 50], seeds=[1, 2])
        self.assertNotIn("finite_size", table.attrs)


class SweepOfSeedsWithProgress(ScratchTest):
    def test_a_list_of_seeds_is_one_replicate_per_seed(self):
        arguments = dict(agents=200, threshold=[3, 5], cells=20, every=5)
        consecutive = vs.sweep(**arguments, runs=3, seed=7)
        listed = vs.sweep(**arguments, seeds=[7, np.uint64(8), 9])
        for got, expected in zip(listed, consecutive):
            pd.testing.assert_frame_equal(got, expected, check_exact=True)
        self.assertEqual(listed[0].attrs["seeds"], [7, 8, 9])
        table, series = vs.sweep(**arguments, seeds=[7, 2**64 - 1])
        self.assertEqual(list(table["replicate"]), [1, 1, 2, 2])
        self.assertEqual(list(table["run"]), [1, 2, 3, 4])
        alone, alone_series = vs.sweep(**arguments, runs=1, seed=2**64 - 1)
        second = table.iloc[2:].reset_index(drop=True)
        pd.testing.assert_frame_equal(second.drop(columns=["run", "replicate"]),
                                      alone.drop(columns=["run", "replicate"]), check_exact=True)
        self.assertEqual(set(series[series["run"] == 3]["seed"]), {2**64 - 1})
        cases = [(dict(seeds=[]), "seeds: no values"), (dict(seeds=[1.5]), "seeds: 1.5 is not an integer"),
                 (dict(seeds=[1], table=self.path("t.csv")), "table needs seed= and runs=")]
        for extra, message in cases:
            with self.subTest(extra):
                with self.assertRaisesRegex(ValueError, message):
                    vs.sweep(agents=50, cells=10, **extra)

    def test_progress_counts_the_runs_as_they_end(self):
        calls = []
        vs.sweep(agents=200, threshold=[3, 5], cells=20, runs=3, jobs=2, progress=lambda *c: calls.append(c))
        self.assertEqual(calls, [(n, 6) for n in range(1, 7)])
        calls.clear()
        vs.sweep(agents=200, cells=20, seeds=[1, 5], progress=lambda *c: calls.append(c))
        self.assertEqual(calls, [(1, 2), (2, 2)])
        shown = io.StringIO()
        with contextlib.redirect_stderr(shown):
            vs.sweep(agents=200, threshold=[3, 5], cells=20, runs=2, progress=True)
        self.assertIn("4/4", shown.getvalue())

    def test_what_progress_raises_stops_the_sweep_and_reaches_the_caller(self):
        def stop_at_two(ended, to_run):
            if ended == 2:
                raise RuntimeError("enough")

        # Runs that each take a while (capped, never aggregating): the one
        # worker cannot finish the rest before the second run's end is told.
        with self.assertRaisesRegex(RuntimeError, "enough"), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            vs.sweep(agents=200, threshold=[40, 50], cells=20, runs=4, jobs=1, steps=100_000,
                     table=self.path("t.csv"), progress=stop_at_two)
        # As after Ctrl-C: the runs under way when it raised end too, no more.
        self.assertIn(len(vs.read_table(self.path("t.csv"))), (2, 3))
        with self.assertRaisesRegex(ValueError, "progress: 'yes' is neither"):
            vs.sweep(agents=50, cells=10, progress="yes")


class ReadTable(ScratchTest):
    def test_json_lines_hold_what_the_csv_table_holds_in_the_same_dtypes(self):
        # Without the null model its columns are empty in CSV and null in
        # JSON Lines: the same NaN and <NA> from both.
        for extra in ([], ["--null-model"]):
            with self.subTest(extra=extra):
                options = ["--agents", "300", "--threshold", "3,30", "--cells", "25", "--runs", "2", "--seed", "3",
                           "--steps", "200", "--overwrite"] + extra
                run_runner(options + ["--table", "t.csv"], self.scratch)
                run_runner(options + ["--table", "t.jsonl", "--table-format", "jsonl"], self.scratch)
                csv, jsonl = vs.read_table(self.path("t.csv")), vs.read_table(self.path("t.jsonl"))
                self.assertEqual((csv.attrs["format"], jsonl.attrs["format"]), ("csv", "jsonl"))
                for key in ("program", "revision", "random_generator", "options"):
                    self.assertEqual(jsonl.attrs[key], csv.attrs[key])
                pd.testing.assert_frame_equal(jsonl, csv, check_exact=True)
                self.assertEqual(dict(csv.dtypes.astype(str)), vs.tables.COLUMN_TYPES)
                # Replicate after replicate: thresholds 3 and 30, then again.
                self.assertEqual(list(csv["step_capped"]), [False, True, False, True])
                # The second threshold-3 field is one cluster through every row, measured as it lies.
                self.assertEqual(csv["box_dimension_reason"].fillna("").tolist(),
                                 ["no-scaling-range", "no-clusters", "", "no-clusters"])
                self.assertTrue(csv["scatter_clusters"].isna().all() != bool(extra))
                self.assertEqual(csv["clusters"].dtype, np.int64)

    def test_seeds_stay_unsigned_and_exact_whatever_their_size(self):
        large = 2**63 + 11
        small = vs.sweep(agents=100, cells=15, runs=2, seed=1)
        big, series = vs.sweep(agents=100, cells=15, runs=2, seed=large, every=50)
        both = pd.concat([small, big], ignore_index=True)
        self.assertEqual(both["seed"].dtype, np.uint64)
        self.assertEqual(list(both["seed"]), [1, 2, large, large + 1])
        self.assertEqual(series["seed"].dtype, np.uint64)
        self.assertEqual(set(series["seed"]), {large, large + 1})
        run_runner(["--agents", "100", "--cells", "15", "--runs", "2", "--seed", str(large), "--table", "t.jsonl",
                    "--table-format", "jsonl"], self.scratch)
        pd.testing.assert_frame_equal(vs.read_table(self.path("t.jsonl")), big, check_exact=True)

    def test_a_table_or_series_from_before_the_growth_law_is_refused_naming_the_columns(self):
        arguments = ["--agents", "300", "--cells", "25", "--runs", "3", "--seed", "3"]
        run_runner([*arguments, "--table", "t.csv", "--csv", "s.csv"], self.scratch)
        with open(self.path("t.csv"), encoding="utf-8") as file:
            lines = file.read().splitlines()
        header = lines[2].split(",")
        # Before the growth law, and before its bias and error.
        for path, dropped in (("old.csv", ("growth_dimension",)),
                              ("old-bias.csv", ("growth_dimension_bias", "growth_dimension_error"))):
            keep = [i for i, name in enumerate(header) if not name.startswith(dropped)]
            old = lines[:2] + [",".join(row.split(",")[i] for i in keep) for row in lines[2:4]]
            with open(self.path(path), "w", encoding="utf-8") as file:
                file.write("\n".join(old) + "\n")
        with open(self.path("s.csv"), encoding="utf-8") as file:
            series = file.read().splitlines()
        with open(self.path("old-s.csv"), "w", encoding="utf-8") as file:
            file.write("\n".join(series[:3] + [series[3].replace(",largest_cells,largest_rg", "")]) + "\n")
        for given, name, columns in ((["--table", "old.csv"], "old.csv", "growth_dimension, growth_dimension_reason"),
                                     (["--table", "old-bias.csv"], "old-bias.csv",
                                      "growth_dimension_bias, growth_dimension_bias_reason, growth_dimension_error "
                                      "were added"),
                                     (["--table", "n.csv", "--csv", "old-s.csv"], "old-s.csv",
                                      "largest_cells, largest_rg")):
            done = subprocess.run([RUNNER, *arguments, *given, "--resume"], cwd=self.scratch, capture_output=True,
                                  text=True)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn(f"cannot resume: {name}:", done.stderr)
            self.assertIn(f"written before the columns {columns}", done.stderr)

    def test_a_damaged_table_is_refused_naming_the_file_and_line(self):
        run_runner(["--agents", "300", "--threshold", "3,30", "--cells", "25", "--runs", "8", "--seed", "3", "--steps",
                    "200", "--table", "t.csv"], self.scratch)
        run_runner(["--agents", "300", "--cells", "25", "--runs", "3", "--seed", "3", "--table", "t.jsonl",
                    "--table-format", "jsonl"], self.scratch)
        with open(self.path("t.csv"), encoding="utf-8") as file:
            table = file.read()
        with open(self.path("t.jsonl"), encoding="utf-8") as file:
            jsonl = file.read()
        lines = table.splitlines(keepends=True)
        columns = lines[2].count(",") + 1
        cut = table[:len(table) // 2 + 7]
        cases = {
            # As by `head -c 5000`: the last row stops halfway.
            "cut.csv": (cut, f"cut.csv:{cut.count(chr(10)) + 1}: the last row is cut"),
            "short.csv": ("".join(lines[:5]) + lines[5].rsplit(",", 3)[0] + "\n" + "".join(lines[6:]),
                          f"short.csv:6: {columns - 3} values, the header names {columns}"),
            "word.csv": ("".join(lines[:4]) + lines[4].replace(",300,", ",many,", 1) + "".join(lines[5:]),
                         "word.csv:5: agents: 'many' is not an integer"),
            "flag.csv": ("".join(lines[:3]) + lines[3].replace(",0,finished,", ",2,finished,") + "".join(lines[4:]),
                         "flag.csv:4: step_capped: '2' is not a flag"),
            "cut.jsonl": (jsonl[:-40], "cut.jsonl:4: not a JSON object"),
            "null.jsonl": (jsonl.replace('"agents":300', '"agents":null', 1), "null.jsonl:2: agents: None"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                with open(self.path(name), "w", encoding="utf-8") as file:
                    file.write(text)
                with self.assertRaisesRegex(ValueError, message):
                    vs.read_table(self.path(name))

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
        pictures = {
            "field.pbm": b"P4\n16 2\n\xff\x00\xf0\x0f",
            "field.png": b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x10",
        }
        for name, data in pictures.items():
            with self.subTest(name):
                with open(self.path(name), "wb") as file:
                    file.write(data)
                with self.assertRaisesRegex(ValueError, name + ":[0-9]+: not a table of vicsek-szalay-run"):
                    vs.read_table(self.path(name))
        with self.assertRaises(FileNotFoundError):
            vs.read_table(self.path("missing.csv"))
