"""Fixtures of the data-set facade tests."""
import numpy as np
import pandas as pd
import pytest


# ---------------------------------------------------------------------- data


def _make_table(n=60, seed=0):
    """a, c numerical; b integer categories 0-2; y binary target."""
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "a": rng.normal(size=n),
        "b": rng.integers(0, 3, size=n),
        "c": rng.normal(size=n) * 10 + 5,
        "y": rng.integers(0, 2, size=n),
    })


@pytest.fixture
def make_table():
    return _make_table


@pytest.fixture
def table():
    return _make_table()


@pytest.fixture
def piped(module_mlflow_home, table):
    """A public data set with its own pipelines, a target, a split and one extra split."""
    from quorlin.data.local_dataset import LocalDataSet

    ds = LocalDataSet(name="piped")
    ds.load_dataframe(table)
    ds.set_target("y")
    ds.set_feature_type("b", "categorical")
    ds.set_random_split()
    ds.set_raw_extra_data("extra", _make_table(n=20, seed=1))
    return ds
