"""The four example tables that ship with the package.

The tables are synthetic: they imitate the schemas of well-known public data sets, but
every value was drawn by ``scripts/make_builtin_datasets.py`` with fixed seeds. Each ends
with its target column: "BikeSharing" and "CaliforniaHousing" have a regression target,
"TaiwanCredit" and "SimuCredit" a binary one.
"""
from pathlib import Path

import pandas as pd

BUILTIN_DATASETS = ["BikeSharing", "TaiwanCredit", "SimuCredit", "CaliforniaHousing"]


def load_builtin_data(name: str):
    """Read the built-in table ``name`` (one of ``BUILTIN_DATASETS``) into a new data frame."""
    folder = str(Path(__file__).parent.parent.absolute()) + "/dataset/"
    if name not in BUILTIN_DATASETS:
        raise RuntimeError("The specified data does not exist.")
    return pd.read_csv(folder + name + ".csv")
