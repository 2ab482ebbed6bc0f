"""Fixtures of the preprocessing tests: real data sets on small tables.

Imported by the test modules (not a conftest: sibling test folders have their own
"conftest" modules, and the last one imported would shadow the others by name).
"""
import numpy as np
import pandas as pd
import pytest


def _table(n=40, seed=0):
    """a, c numerical; b integer categories 0-2; col text categories; y binary target."""
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "a": rng.normal(size=n),
        "b": rng.integers(0, 3, size=n),
        "col": rng.choice(["red", "green", "blue"], size=n),
        "c": rng.normal(size=n) * 10 + 5,
        "y": rng.integers(0, 2, size=n),
    })


@pytest.fixture
def make_table():
    return _table


@pytest.fixture
def make_ds(module_mlflow_home):
    """A public data set on ``table`` (default: the small table above), target "y" when present."""
    from quorlin.data.local_dataset import LocalDataSet

    def build(table=None, name="prep", split=False):
        ds = LocalDataSet(name=name)
        ds.load_dataframe(_table() if table is None else table)
        if "y" in ds.all_feature_names:
            ds.set_target("y")
        if split:
            ds.set_random_split()
        return ds

    return build
