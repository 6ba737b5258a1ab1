"""The Vicsek-Szalay model of aggregating random walkers, from Python.

``Model`` steps one world with the runner's fast step, records its series
and shows it live in a notebook; ``sweep`` runs the runner's sweep in this
process and hands back its table as a DataFrame; ``read_table`` reads the
runner's tables, and ``finite_size`` a summary's extrapolations in 1/L;
``analyse`` measures any mask; ``vs.plot`` draws what a sweep found.
"""

import importlib

from ._core import analyse, measure_names, revision, version
from .model import Model
from .tables import finite_size, read_table, sweep

__all__ = ["Model", "analyse", "finite_size", "measure_names", "plot", "read_table", "sweep", "revision", "version"]


def __getattr__(name):
    # The plots on first use: matplotlib takes a while to import.
    if name == "plot":
        return importlib.import_module(".plot", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
