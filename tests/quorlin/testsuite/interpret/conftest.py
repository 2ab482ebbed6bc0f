"""Data sets for the interpretation tests."""
import numpy as np
import pandas as pd
import pytest


def make_frame(n=200, seed=0, classification=False):
    """Three numerical features and a categorical one; a label target or a numeric one."""
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    c = rng.randint(0, 3, n).astype(float)
    signal = np.sin(x[:, 0]) + x[:, 1] ** 2 - 1 + x[:, 1] * x[:, 2] + 0.5 * c
    if classification:
        y = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
    else:
        y = signal + rng.normal(scale=0.2, size=n)
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "c": c, "y": y})


def make_dataset(frame, name="fanova data"):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.fixture(scope="module")
def fanova_data(module_mlflow_home):
    return make_dataset(make_frame())


@pytest.fixture(scope="module")
def fanova_clf_data(module_mlflow_home):
    return make_dataset(make_frame(classification=True), name="fanova labels")


@pytest.fixture(scope="module")
def new_dataset(module_mlflow_home):
    return make_dataset
