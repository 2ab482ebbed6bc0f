"""Tables and data sets of the feature-selection tests.

Imported by the test modules (not a conftest, whose name sibling folders share). The
selectors read a data set only through the data-set core, so the helpers build a
``DataSetBase`` (no tracking store); the facade tests use the public data set.
"""
import numpy as np
import pandas as pd

from quorlin.data.base import DataSetBase

N_ROWS = 300


def selection_table(n=N_ROWS, seed=0):
    """y depends on a (linearly), b (through b squared) and the categories k; c is noise."""
    rng = np.random.default_rng(seed)
    a, b, c = rng.normal(size=(3, n))
    k = rng.integers(0, 3, size=n)
    y = a + 0.6 * b ** 2 + 0.5 * k + 0.1 * rng.normal(size=n)
    return pd.DataFrame({"a": a, "b": b, "c": c, "k": k, "y": y})


def make_dataset(table, types, target="y", name="selection", split=True):
    ds = DataSetBase(name=name)
    ds.load_dataframe(table)
    for feature, feature_type in types.items():
        ds.set_feature_type(feature, feature_type)
    if target is not None:
        ds.set_target(target)
    if split:
        ds.set_random_split()
    return ds


TYPES = {"a": "numerical", "b": "numerical", "c": "numerical", "k": "categorical",
         "y": "numerical"}
