"""pip install --no-build-isolation . into a venv that sees Debian's
packages: it builds from a copy of the tree, downloads nothing, and the
venv's python imports the package and has the plot command."""

import os
import shutil
import subprocess

from support import ScratchTest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


class Pip(ScratchTest):
    def test_pip_builds_and_installs_without_a_download(self):
        tree = self.path("tree")
        # A copy, as pip builds in the tree it is given.
        shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns(".git", "build", "build-*", "__pycache__",
                                                                    "*.egg-info"))
        venv = self.path("venv")
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True)
        # No index: pip may take nothing that is not here already. No cache
        # and a scratch home: nothing of the machine's is written.
        environment = dict(os.environ, HOME=self.path("home"), PIP_NO_CACHE_DIR="1", PIP_NO_INDEX="1",
                           VSM_JOBS="4")
        environment.pop("PYTHONPATH", None)
        done = subprocess.run([os.path.join(venv, "bin", "pip"), "install", "--no-build-isolation", "--no-index",
                               tree], env=environment, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = subprocess.run([os.path.join(venv, "bin", "python"), "-c",
                               "import vicsek_szalay as vs; m = vs.Model(cells=20, agents=100); m.run(); "
                               "print(vs.__file__.startswith(%r), m.done)" % venv],
                              cwd=self.scratch, env=environment, capture_output=True, text=True)
        self.assertEqual(done.stdout, "True True\n", done.stderr)
        done = subprocess.run([os.path.join(venv, "bin", "vicsek-szalay-plot"), "--help"], env=environment,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
