#!/usr/bin/python3
"""What Python costs on top of the C++ it calls, each as a ratio against a
baseline measured in the same run, alternately, median of the repetitions:

- a sweep from Python against the runner executable for the same sweep and
  jobs (the runner's time includes its process start and its table file;
  Python's includes reading the table into a DataFrame);
- one step() call from Python beyond the step itself: N calls of step()
  against one step(N) on a twin model (same seed, same trajectory);
- states() against numpy copying an int32 array of the field's size, the
  cost of one pass over it.

Usage: PYTHONPATH=build/python bench/python/bench.py build/bin/vicsek-szalay-run [--repeat 5] [--jobs 4]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

import numpy as np

import vicsek_szalay as vs

# Runner options and sweep() arguments: many default runs of about the same
# length, which keep every job busy; and five thresholds whose longest runs
# (threshold 11) decide the time.
SWEEPS = [
    (["--runs", "400", "--seed", "1"], dict(runs=400, seed=1)),
    (["--threshold", "3:11:2", "--runs", "10", "--seed", "1"], dict(threshold=range(3, 12, 2), runs=10, seed=1)),
]


def seconds(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def sweep_ratio(runner, options, arguments, jobs, repeat):
    ratios, runner_times = [], []
    with tempfile.TemporaryDirectory() as scratch:
        table = os.path.join(scratch, "t.csv")
        # The same table every repetition: each replaces the one before.
        command = [runner, *options, "--jobs", str(jobs), "--table", table, "--overwrite"]
        for i in range(repeat):
            # Each goes first in every other repetition.
            times = {}
            for which in (("runner", "python") if i % 2 == 0 else ("python", "runner")):
                if which == "runner":
                    times[which] = seconds(lambda: subprocess.run(command, stdout=subprocess.DEVNULL, check=True))
                else:
                    times[which] = seconds(lambda: vs.sweep(**arguments, jobs=jobs))
            ratios.append(times["python"] / times["runner"])
            runner_times.append(times["runner"])
    print(f"sweep ({' '.join(options)} --jobs {jobs}): Python / runner = {statistics.median(ratios):.3f} "
          f"(range {min(ratios):.3f}-{max(ratios):.3f}; runner median {statistics.median(runner_times):.2f} s)")


def step_overhead(label, arguments, steps, repeat):
    overheads, ratios = [], []
    for i in range(repeat):
        bulk, calls = vs.Model(**arguments, seed=i + 1), vs.Model(**arguments, seed=i + 1)
        step = calls.step
        b = seconds(lambda: bulk.step(steps))

        def one_by_one():
            for _ in range(steps):
                step()

        c = seconds(one_by_one)
        assert np.array_equal(bulk.states(), calls.states())
        overheads.append((c - b) / steps)
        ratios.append(c / b)
    print(f"step() on {label}: {statistics.median(overheads) * 1e6:.3f} us per call beyond the step "
          f"(step itself {b / steps * 1e6:.2f} us; calls / step(n) = {statistics.median(ratios):.3f})")


def states_ratio(cells, agents, repeat):
    model = vs.Model(cells=cells, agents=agents, threshold=6, seed=1)
    model.step(50)
    field = np.empty((cells, cells), np.int32)
    ratios, per_cell = [], []
    for _ in range(repeat):
        s = min(seconds(model.states) for _ in range(5))
        c = min(seconds(field.copy) for _ in range(5))
        ratios.append(s / c)
        per_cell.append(s / field.size)
    print(f"states() on {cells}^2 cells: {statistics.median(per_cell) * 1e9:.2f} ns per cell, "
          f"{statistics.median(ratios):.2f} x numpy copying the field")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("runner")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--jobs", type=int, action="append", help="jobs of the sweep (default: 4 and every CPU)")
    arguments = parser.parse_args()
    step_overhead("a 10 x 10 field, 20 agents", dict(agents=20, cells=10, threshold=100), 200_000, arguments.repeat)
    step_overhead("the window's field, 2000 agents", dict(threshold=100), 20_000, arguments.repeat)
    states_ratio(135, 2000, arguments.repeat)
    states_ratio(2048, 100_000, arguments.repeat)
    for options, sweep_arguments in SWEEPS:
        for jobs in arguments.jobs or [4, len(os.sched_getaffinity(0))]:
            sweep_ratio(arguments.runner, options, sweep_arguments, jobs, arguments.repeat)


if __name__ == "__main__":
    main()
