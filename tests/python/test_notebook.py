"""The example notebook in docs/ runs from top to bottom as nbconvert runs
it, and a model's live view follows the model in a real notebook kernel."""

import hashlib
import os
import subprocess
import sys

import nbformat
from nbformat.v4 import new_code_cell, new_notebook

import vicsek_szalay as vs
from support import ScratchTest

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
NOTEBOOK = os.path.join(DOCS, "sweep.ipynb")


class Notebook(ScratchTest):
    def execute(self, notebook):
        """The notebook as nbconvert executes it, with the README's command."""
        # Jupyter's and matplotlib's own files go in the scratch directory,
        # not in the home directory of whoever runs the tests.
        environment = dict(os.environ)
        for variable in ("JUPYTER_CONFIG_DIR", "JUPYTER_DATA_DIR", "JUPYTER_RUNTIME_DIR", "IPYTHONDIR", "MPLCONFIGDIR"):
            environment[variable] = self.path(variable.lower())
        environment.pop("MPLBACKEND", None)
        output = self.path("out")
        done = subprocess.run([sys.executable, "-m", "nbconvert", "--config", os.path.join(DOCS, "nbconvert_config.py"),
                               "--to", "notebook", "--execute", "--ExecutePreprocessor.timeout=600", "--output-dir",
                               output, notebook], env=environment, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        executed = nbformat.read(os.path.join(output, os.path.basename(notebook)), as_version=4)
        outputs = [output for cell in executed.cells if cell.cell_type == "code" for output in cell.outputs]
        self.assertFalse([o for o in outputs if o.output_type == "error"])
        return executed

    def test_the_example_notebook_runs_and_shows_its_plots_and_its_live_view(self):
        executed = self.execute(NOTEBOOK)
        outputs = [output for cell in executed.cells if cell.cell_type == "code" for output in cell.outputs]
        images = [o for o in outputs if "image/png" in o.get("data", {})]
        # Two plots of the sweep, one of the recorder, the model's field twice.
        self.assertEqual(len(images), 5)
        self.assertEqual(len([o for o in outputs if "application/vnd.jupyter.widget-view+json" in o.get("data", {})]),
                         1)
        # The progress bar, where the widgets are too old for tqdm's own.
        self.assertIn("288/288", "".join(o.get("text", "") for o in outputs if o.output_type == "stream"))

    def test_the_live_view_follows_the_model_in_a_kernel(self):
        code = ["import hashlib\nimport vicsek_szalay as vs\n"
                "model = vs.Model(agents=500, threshold=7, cells=40, seed=3)\nview = model.show()\nview",
                "model.step(10)\nprint(hashlib.sha256(view.image.value).hexdigest(), view.label.value)",
                "model.run()\nprint(hashlib.sha256(view.image.value).hexdigest(), sorted(view.walked))",
                # What a click on "new Setup" sends the kernel.
                "view.setup._handle_button_msg(None, {'event': 'click'}, [])\n"
                "print(model.steps, model.seed != 3, view.label.value)",
                # "start / stop" steps the model between the kernel's other
                # work, until pressed again.
                "import asyncio\nview.start.value = True\nfor _ in range(1000):\n    if model.steps >= 5:\n"
                "        break\n    await asyncio.sleep(0.01)\n"
                "view.start.value = False\nawait asyncio.sleep(0.1)\nstopped = model.steps\n"
                "await asyncio.sleep(0.1)\nprint(stopped >= 5, model.steps == stopped, "
                "view.label.value == f'{stopped} steps, {model.free} free')"]
        path = self.path("live.ipynb")
        nbformat.write(new_notebook(cells=[new_code_cell(c) for c in code]), path)
        executed = self.execute(path)
        printed = [o.text for cell in executed.cells[1:] for o in cell.outputs if o.output_type == "stream"
                   and o.name == "stdout"]
        model = vs.Model(agents=500, threshold=7, cells=40, seed=3)
        model.step(10)
        self.assertEqual(printed[0], f"{hashlib.sha256(model.png()).hexdigest()} 10 steps, {model.free} free\n")
        model.run()
        # The chart's steps, 1 to 999, as the window's.
        self.assertGreater(model.steps, 10)
        chart = [10] + ([model.steps] if model.steps <= 999 else [])
        self.assertEqual(printed[1], f"{hashlib.sha256(model.png()).hexdigest()} {chart}\n")
        self.assertEqual(printed[2], "0 True 0 steps, 500 free\n")
        self.assertEqual(printed[3], "True True True\n")
