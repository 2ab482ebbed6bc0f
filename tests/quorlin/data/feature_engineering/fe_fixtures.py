"""Fixtures of the feature-engineering tests: real data sets on small tables.

Imported by the test modules (not a conftest: sibling test folders have their own "conftest"
modules, and the last one imported would shadow the others by name).
"""
import numpy as np
import pandas as pd
import pytest


def table(n=80, seed=0):
    """a, c, d numerical; b integer categories 0-2; w weights; y continuous target; k classes."""
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    c = rng.normal(size=n) * 3 + 1
    return pd.DataFrame({
        "a": a,
        "b": rng.integers(0, 3, size=n),
        "c": c,
        "d": rng.normal(size=n) + 0.5 * a,
        "w": rng.uniform(0.5, 1.5, size=n),
        "y": a + 0.3 * c + rng.normal(scale=0.1, size=n),
        "k": (a > 0).astype(int),
    })


@pytest.fixture
def make_ds(module_mlflow_home):
    """A public data set on ``frame`` (default: the table above) with target "y" and weights "w"."""
    from quorlin.data.local_dataset import LocalDataSet

    def build(frame=None, name="fe", target="y", split=False):
        ds = LocalDataSet(name=name)
        ds.load_dataframe(table() if frame is None else frame)
        ds.set_target(target)
        if "w" in ds.all_feature_names:
            ds.set_sample_weight("w")
        if split:
            ds.set_random_split()
        return ds

    return build
