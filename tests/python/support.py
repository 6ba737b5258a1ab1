"""What the Python tests share: the runner built beside the module, and
scratch directories that are removed afterwards."""

import os
import subprocess
import tempfile
import unittest

RUNNER = os.environ.get("VSM_RUNNER", "")


def run_runner(arguments, cwd):
    """The runner executable with these options in cwd; its standard output."""
    if not os.access(RUNNER, os.X_OK):
        raise AssertionError(f"VSM_RUNNER names no runner executable: {RUNNER!r}")
    done = subprocess.run([RUNNER, *arguments], cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"vicsek-szalay-run {' '.join(arguments)}: status {done.returncode}\n{done.stderr}")
    return done.stdout


class ScratchTest(unittest.TestCase):
    """A test with a scratch directory of its own in self.scratch."""

    def setUp(self):
        directory = tempfile.TemporaryDirectory(prefix="vsm-python-test-")
        self.addCleanup(directory.cleanup)
        self.scratch = directory.name

    def path(self, name):
        return os.path.join(self.scratch, name)
