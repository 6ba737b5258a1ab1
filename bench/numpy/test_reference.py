#!/usr/bin/python3
"""The numpy account of the rules on small hand-made fields and a few random runs."""

import unittest

import numpy as np

from reference import PITCH, STEP_X, STEP_Y, Field


class FixedTurns:
    """Stands in for the generator: every agent keeps its heading."""

    def integers(self, low, high, size):
        return np.zeros(size, dtype=np.int64)


def centre(k):
    return PITCH * k + 2


def block_below(c, r, side):
    """Nine agents heading down that register, after one step, in the 3 x 3
    block of cells centred on (c, r), one in each cell."""
    xs, ys = [], []
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            xs.append(centre((c + dc) % side))
            ys.append(centre((r + dr - 1) % side))
    return Field(side, side, FixedTurns(), x=xs, y=ys, heading=[0] * 9)


class HandMadeFields(unittest.TestCase):
    # Sums of a block of one agent per cell: 9 at its centre, 6 at the middle
    # of its sides, 4 at its corners.
    THRESHOLDS = {9: set(), 8: {(0, 0)}, 5: {(0, 0), (-1, 0), (1, 0), (0, -1), (0, 1)}, 3: None}

    def test_block_aggregates_the_cells_whose_sums_pass_the_threshold(self):
        side = 10
        # The block in the middle, and over the field's corner, where both the
        # sums and the agents' moves wrap.
        for c, r in ((4, 4), (0, 0), (9, 9)):
            for threshold, offsets in self.THRESHOLDS.items():
                with self.subTest(centre=(c, r), threshold=threshold):
                    field = block_below(c, r, side)
                    field.step(threshold)
                    if offsets is None:
                        offsets = {(dc, dr) for dc in (-1, 0, 1) for dr in (-1, 0, 1)}
                    expected = {((r + dr) % side) * side + (c + dc) % side for dc, dr in offsets}
                    self.assertEqual(set(np.flatnonzero(field.green)), expected)
                    stopped = {int(cell) for cell in field.cell[~field.moving]}
                    self.assertEqual(stopped, expected)
                    self.assertEqual(field.free_count, 9)
                    self.assertEqual(field.step_count, 1)

    def test_moves_wrap_at_the_edges(self):
        side = 10
        right = centre(side - 1)
        # (x, heading) -> x after one step: off the right edge to 1, off the
        # left edge to MaxX - 2, and from there on by whole cells.
        cases = [(right, 2, 1), (2, 6, PITCH * side - 2), (PITCH * side - 2, 2, 1), (1, 6, PITCH * side - 2)]
        field = Field(side, side, FixedTurns(), x=[x for x, _, _ in cases], y=[centre(5)] * len(cases),
                      heading=[h for _, h, _ in cases])
        field.step(100)
        self.assertEqual(list(field.x), [x for _, _, x in cases])
        self.assertEqual(list(field.cell % side), [0, side - 1, 0, side - 1])

    def test_attached_agents_keep_registering_and_the_run_ends_with_the_still_step(self):
        field = Field(10, 10, FixedTurns(), x=[centre(3)] * 3, y=[centre(3)] * 3, heading=[0] * 3)
        field.step(2)
        cell = 4 * 10 + 3
        self.assertTrue(field.green[cell])
        self.assertEqual(field.state[cell], 3)
        self.assertEqual(field.run(2), 2)
        self.assertEqual(field.free_count, 0)
        self.assertEqual(field.state[cell], 6)
        field.step(2)
        self.assertEqual(field.state[cell], 9)

    def test_a_cell_without_an_agent_of_this_step_stays_open_whatever_its_sum(self):
        # Three agents in one cell aggregate it; its count passes any
        # threshold, but its empty neighbours stay open.
        field = Field(10, 10, FixedTurns(), x=[centre(3)] * 3, y=[centre(3)] * 3, heading=[0] * 3)
        for _ in range(5):
            field.step(2)
        self.assertEqual(int(field.green.sum()), 1)
        self.assertGreater(field.neighbour_sums()[4, 4], 2)

    def test_an_empty_population_ends_with_its_first_step(self):
        field = Field(10, 10, FixedTurns(), x=[], y=[], heading=[])
        self.assertEqual(field.run(7), 1)


class RandomRuns(unittest.TestCase):
    def test_every_step_keeps_to_the_rules(self):
        side = 10
        for seed in range(1, 6):
            with self.subTest(seed=seed):
                field = Field(side, side, np.random.default_rng(seed), 40)
                self.assertTrue(np.all(field.x % PITCH == 2) and np.all(field.y % PITCH == 2))
                while not field.all_attached:
                    x, y, heading = field.x.copy(), field.y.copy(), field.heading.copy()
                    moving = field.moving.copy()
                    green = field.green.copy()
                    field.step(7)
                    self.assertEqual(field.free_count, int(moving.sum()))
                    still = ~moving
                    self.assertTrue(np.all(field.x[still] == x[still]) and np.all(field.y[still] == y[still]))
                    turn = (field.heading[moving] - heading[moving]) % 8
                    self.assertTrue(np.all((turn <= 2) | (turn >= 6)))
                    # Each move is 3 pixels along the new heading, apart
                    # from a wrap, which lands on 1 or MaxX - 2.
                    h = field.heading[moving]
                    wrapped_x = (field.x[moving] == 1) | (field.x[moving] == PITCH * side - 2)
                    wrapped_y = (field.y[moving] == 1) | (field.y[moving] == PITCH * side - 2)
                    self.assertTrue(np.all(wrapped_x | (field.x[moving] == x[moving] + PITCH * STEP_X[h])))
                    self.assertTrue(np.all(wrapped_y | (field.y[moving] == y[moving] + PITCH * STEP_Y[h])))
                    # Open cells count this step's agents; agents stop only
                    # in cells aggregated in this step.
                    counts = np.bincount(field.cell, minlength=side * side)
                    self.assertTrue(np.all(field.state[~field.green] == counts[~field.green]))
                    stopped = moving & ~field.moving
                    self.assertTrue(np.all(field.green[field.cell[stopped]] & ~green[field.cell[stopped]]))
                    self.assertLess(field.step_count, 100_000)
                self.assertTrue(np.all(field.green[field.cell]))


if __name__ == "__main__":
    unittest.main()
