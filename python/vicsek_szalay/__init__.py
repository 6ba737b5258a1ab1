"""The Vicsek-Szalay model of aggregating random walkers, from Python.

``Model`` steps one world with the runner's fast step; ``sweep`` runs the
runner's sweep in this process and hands back its table as a DataFrame;
``read_table`` reads the runner's tables; ``analyse`` measures any mask;
``vicsek_szalay.plot`` draws what a sweep found.
"""

from ._core import Model, analyse, measure_names, revision, version
from .tables import read_table, sweep

__all__ = ["Model", "analyse", "measure_names", "read_table", "sweep", "revision", "version"]
