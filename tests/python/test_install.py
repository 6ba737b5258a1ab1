"""cmake --install puts the package where Debian's python3 looks under the
prefix, and the installed package and plot command work from there."""

import glob
import os
import subprocess
import sys

from support import ScratchTest

# Where Debian's python3 finds packages under each prefix.
SITES = {"/usr": "lib/python3/dist-packages",
         "/usr/local": f"lib/python{sys.version_info.major}.{sys.version_info.minor}/dist-packages"}


class Install(ScratchTest):
    def test_the_installed_package_imports_and_plots(self):
        for prefix, site in SITES.items():
            with self.subTest(prefix):
                destination = self.path(prefix.strip("/").replace("/", "-"))
                subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["VSM_BUILD_DIR"], "--component",
                                "python", "--prefix", prefix], env=dict(os.environ, DESTDIR=destination), check=True,
                               capture_output=True)
                root = destination + prefix
                package = os.path.join(root, site, "vicsek_szalay")
                self.assertEqual(len(glob.glob(os.path.join(package, "_core*.so"))), 1)
                self.assertFalse(glob.glob(os.path.join(package, "__pycache__")))
                # Its types, for type checkers and editors.
                for name in ("py.typed", "_core.pyi", "model.py", "view.py"):
                    self.assertTrue(os.path.isfile(os.path.join(package, name)), name)
                environment = dict(os.environ, PYTHONPATH=os.path.join(root, site))
                code = ("import vicsek_szalay as vs; m = vs.Model(agents=100, cells=20); m.run(); "
                        "print(vs.__file__, m.done)")
                done = subprocess.run([sys.executable, "-c", code], cwd=self.scratch, env=environment,
                                      capture_output=True, text=True, check=True)
                self.assertEqual(done.stdout, os.path.join(package, "__init__.py") + " True\n")
                command = os.path.join(root, "bin", "vicsek-szalay-plot")
                done = subprocess.run([command, "--help"], cwd=self.scratch, env=environment, capture_output=True,
                                      text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("vicsek-szalay-plot", done.stdout)
