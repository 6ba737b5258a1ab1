#!/usr/bin/python3
"""The aggregation rules as a numpy programmer would write them, unpainted.

Vectorised over agents and cells: the free agents turn and move as whole
arrays, registration is one bincount, the wrapped 3 x 3 sums are slices of a
padded copy of the field, and aggregation is a boolean mask. It draws its
random numbers from numpy's own generator, so it takes other runs than the
C++ code from the same seed; only the rules are the same, which is why it is
compared by the distribution of run lengths, not run by run.

    reference.py [--seeds N] [--first-seed K] [--agents N] [--side N]
                 [--threshold T] [--runner PATH]

runs whole default runs (from the setup to the step in which no agent walks),
prints the mean run length and the pooled steps/s, and with --runner also the
mean run length the C++ runner gives for the same seeds.
"""

import argparse
import subprocess
import sys
import time

import numpy as np

PITCH = 3
# sin and cos of the eight headings (heading / 45 = 0 ... 7), rounded.
STEP_X = np.array([0, 1, 1, 1, 0, -1, -1, -1], dtype=np.int64)
STEP_Y = np.array([1, 1, 0, -1, -1, -1, 0, 1], dtype=np.int64)


class Field:
    """A torus of columns x rows cells 3 pixels apart and its agents.

    Agents are given by pixel position and heading / 45; without them,
    agent_count agents are dropped at random cell centres with random
    headings, as the setup does.
    """

    def __init__(self, columns, rows, rng, agent_count=0, x=None, y=None, heading=None):
        self.columns = columns
        self.rows = rows
        self.max_x = PITCH * columns
        self.max_y = PITCH * rows
        self.rng = rng
        if x is None:
            x = PITCH * rng.integers(0, columns, agent_count) + 2
            y = PITCH * rng.integers(0, rows, agent_count) + 2
            heading = rng.integers(0, 8, agent_count)
        self.x = np.asarray(x, dtype=np.int64).copy()
        self.y = np.asarray(y, dtype=np.int64).copy()
        self.heading = np.asarray(heading, dtype=np.int64).copy()
        self.moving = np.ones(self.x.size, dtype=bool)
        # Row-major, r * columns + c. Counts are kept in 64 bits: a run would
        # need some million steps before an aggregated cell's count passed the
        # 32-bit range at which the C++ code holds it.
        self.state = np.zeros(rows * columns, dtype=np.int64)
        self.green = np.zeros(rows * columns, dtype=bool)
        self.cell = self._cell_of(self.x, self.y)
        # The field with one wrapped row and column on every side.
        self._padded = np.zeros((rows + 2, columns + 2), dtype=np.int64)
        self.step_count = 0
        self.free_count = 0
        self.all_attached = False

    def _cell_of(self, x, y):
        # A reachable coordinate is 3k + 2 (a cell centre) or 3k + 1 (after a
        # wrap); the nearest centre is cell k in both cases.
        return (y // PITCH) * self.columns + x // PITCH

    def neighbour_sums(self):
        """The wrapped 3 x 3 sums of the counts, as a rows x columns array."""
        grid = self.state.reshape(self.rows, self.columns)
        p = self._padded
        p[1:-1, 1:-1] = grid
        p[0, 1:-1] = grid[-1]
        p[-1, 1:-1] = grid[0]
        p[:, 0] = p[:, -2]
        p[:, -1] = p[:, 1]
        down = p[:-2] + p[1:-1] + p[2:]
        return down[:, :-2] + down[:, 1:-1] + down[:, 2:]

    def step(self, threshold):
        # Clear: open cells lose their count; aggregated cells keep theirs.
        self.state[~self.green] = 0

        # Move the free agents: a turn of -2 ... 2 eighths, 3 pixels along the
        # new heading, then the wrap at the field's edges.
        free = np.flatnonzero(self.moving)
        self.free_count = free.size
        self.all_attached = free.size == 0
        if free.size:
            heading = (self.heading[free] + self.rng.integers(-2, 3, free.size)) & 7
            self.heading[free] = heading
            x = self.x[free] + PITCH * STEP_X[heading]
            y = self.y[free] + PITCH * STEP_Y[heading]
            x[x < 0] = self.max_x - 2
            x[x > self.max_x] = 1
            y[y < 0] = self.max_y - 2
            y[y > self.max_y] = 1
            self.x[free] = x
            self.y[free] = y
            self.cell[free] = self._cell_of(x, y)

        # Register every agent, free or attached, in its cell.
        self.state += np.bincount(self.cell, minlength=self.state.size)

        # Aggregate: open cells that hold an agent of this step (an open
        # cell's count is this step's) and whose sum passes the threshold.
        sums = self.neighbour_sums().ravel()
        now = ~self.green & (self.state != 0) & (sums > threshold)
        if now.any():
            self.green |= now
            self.moving[free] &= ~now[self.cell[free]]

        self.step_count += 1

    def run(self, threshold):
        """Steps to the end of the run: the step in which no agent walks."""
        while True:
            self.step(threshold)
            if self.all_attached:
                return self.step_count


def whole_run(seed, side, agents, threshold):
    """One run from the setup to its end; its steps and its seconds."""
    start = time.perf_counter()
    field = Field(side, side, np.random.default_rng(seed), agents)
    steps = field.run(threshold)
    return steps, time.perf_counter() - start


def runner_steps(runner, seeds, side, agents, threshold):
    """The run lengths the C++ runner gives for the seeds, in seed order."""
    out = subprocess.run(
        [runner, "--seed", str(seeds[0]), "--runs", str(len(seeds)), "--jobs", "4", "--cells", str(side),
         "--agents", str(agents), "--threshold", str(threshold)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    steps = {}
    for line in out.splitlines():
        fields = dict(word.split("=", 1) for word in line.split() if "=" in word)
        if "seed" in fields and "steps" in fields:
            steps[int(fields["seed"])] = int(fields["steps"])
    if sorted(steps) != list(seeds):
        raise RuntimeError(f"{runner} did not print steps= for every seed of {seeds[0]} ... {seeds[-1]}")
    return [steps[seed] for seed in seeds]


def spread(lengths):
    sd = lengths.std(ddof=1) if lengths.size > 1 else 0.0
    return f"mean run {lengths.mean():.1f} steps (sd {sd:.1f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=int, default=30)
    parser.add_argument("--first-seed", type=int, default=1)
    parser.add_argument("--agents", type=int, default=2000)
    parser.add_argument("--side", type=int, default=135)
    parser.add_argument("--threshold", type=int, default=7)
    parser.add_argument("--runner", help="the C++ runner, whose run lengths to print beside")
    options = parser.parse_args()
    if options.seeds < 1 or options.side < 1 or options.agents < 0:
        parser.error("--seeds and --side must be at least 1, --agents at least 0")

    seeds = range(options.first_seed, options.first_seed + options.seeds)
    lengths = []
    seconds = 0.0
    for seed in seeds:
        steps, taken = whole_run(seed, options.side, options.agents, options.threshold)
        lengths.append(steps)
        seconds += taken
    lengths = np.array(lengths)
    print(f"{options.side} x {options.side} cells, {options.agents} agents, "
          f"threshold {options.threshold}, {options.seeds} seeds, whole runs, setup timed")
    print(f"numpy reference: {spread(lengths)}, "
          f"{lengths.sum()} steps in {seconds:.3f} s, {lengths.sum() / seconds:.0f} steps/s")

    if options.runner:
        try:
            cpp = np.array(runner_steps(options.runner, seeds, options.side, options.agents, options.threshold))
        except (OSError, subprocess.CalledProcessError, RuntimeError) as error:
            print(f"reference.py: the C++ runner failed: {error}", file=sys.stderr)
            return 1
        print(f"C++ runner:      {spread(cpp)} over the same seeds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
