"""The module's keywords against the runner's options: the same names, read
by the runner's own parser."""

import re
import unittest

import vicsek_szalay as vs
from vicsek_szalay import options
from support import run_runner


class KeywordsAreTheRunnersOptions(unittest.TestCase):
    def test_every_option_of_the_runner_but_its_commands_is_a_keyword(self):
        help_options = set(re.findall(r"^  (--[a-z-]+)", run_runner(["--help"], "."), re.MULTILINE))
        commands = {row["name"] for row in vs._core.option_table() if row["role"] == "command"}
        self.assertEqual({row["name"] for row in options.OPTIONS.values()}, help_options - commands)
        self.assertEqual(options.OPTIONS["null_model"]["name"], "--null-model")
        self.assertEqual(options.keywords("swept"), ["agents", "threshold", "panel", "cells"])

    def test_values_become_the_runners_arguments(self):
        self.assertEqual(
            options.arguments(agents=range(3, 12, 2), threshold=7, seed=5, null_model=True, resume=False,
                              table="t.csv", cells=None, table_format="jsonl"),
            ["--agents", "3,5,7,9,11", "--threshold", "7", "--seed", "5", "--null-model", "--table", "t.csv",
             "--table-format", "jsonl"])

    def test_values_of_the_wrong_kind_and_unknown_keywords_are_refused(self):
        cases = [
            (dict(agents=[]), ValueError, "agents: no values"),
            (dict(threshold=[7.5]), ValueError, "threshold: 7.5 is not an integer"),
            (dict(seed=True), ValueError, "seed: True is not an integer"),
            (dict(runs=[2, 3]), ValueError, "runs: .* is not an integer"),
            (dict(resume="yes"), ValueError, "resume: 'yes' is not True or False"),
            (dict(table=3), ValueError, "table: 3 is not a file name"),
            (dict(table_format=1), ValueError, "table_format: 1 is not a text"),
            (dict(plan=True), TypeError, "'plan' is none of the runner's options"),
            (dict(agent=5), TypeError, "'agent' is none of the runner's options"),
        ]
        for values, error, message in cases:
            with self.subTest(**{k: repr(v) for k, v in values.items()}):
                with self.assertRaisesRegex(error, message):
                    options.arguments(**values)

    def test_the_seed_is_read_by_the_runners_parser_and_refused_in_the_keywords_terms(self):
        for seed in (2**64, -1):
            with self.subTest(seed=seed):
                with self.assertRaisesRegex(ValueError, "^" + re.escape(f"seed: '{seed}' is not a whole number from 0 "
                                                                        "to 18446744073709551615")):
                    vs.sweep(agents=5, cells=10, runs=1, seed=seed)


if __name__ == "__main__":
    unittest.main()
