"""The example notebook in docs/ runs from top to bottom, as nbconvert runs it."""

import os
import subprocess
import sys

import nbformat

from support import ScratchTest

NOTEBOOK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "sweep.ipynb")


class Notebook(ScratchTest):
    def test_the_example_notebook_runs_and_shows_its_plots(self):
        # Jupyter's and matplotlib's own files go in the scratch directory,
        # not in the home directory of whoever runs the tests.
        environment = dict(os.environ)
        for variable in ("JUPYTER_CONFIG_DIR", "JUPYTER_DATA_DIR", "JUPYTER_RUNTIME_DIR", "IPYTHONDIR", "MPLCONFIGDIR"):
            environment[variable] = self.path(variable.lower())
        environment.pop("MPLBACKEND", None)
        done = subprocess.run([sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute",
                               "--ExecutePreprocessor.timeout=600", "--output-dir", self.scratch, NOTEBOOK],
                              env=environment, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        executed = nbformat.read(self.path("sweep.ipynb"), as_version=4)
        outputs = [output for cell in executed.cells if cell.cell_type == "code" for output in cell.outputs]
        self.assertFalse([o for o in outputs if o.output_type == "error"])
        images = [o for o in outputs if "image/png" in o.get("data", {})]
        self.assertEqual(len(images), 3)
