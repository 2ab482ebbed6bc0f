"""Small data sets for the model-zoo tests, in one tracking home per test module."""
import numpy as np
import pandas as pd
import pytest

from quorlin.data.local_dataset import LocalDataSet


def _frame(task, n_rows=240, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n_rows, 3))
    signal = X[:, 0] + 0.5 * X[:, 1] - 0.3 * X[:, 2]
    frame = pd.DataFrame(X, columns=["x0", "x1", "x2"])
    if task == "reg":
        frame["y"] = signal + rng.normal(scale=0.3, size=n_rows)
    else:
        frame["y"] = (signal + rng.normal(scale=0.5, size=n_rows) > 0).astype(int)
    frame["w"] = rng.uniform(0.5, 2.0, size=n_rows)
    return frame


def make_dataset(task, name, weighted=True):
    ds = LocalDataSet(name=name)
    ds.load_dataframe(_frame(task))
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.set_target("y")
    if weighted:
        ds.set_sample_weight("w")
    else:
        ds.set_inactive_features(["w"])
    return ds


@pytest.fixture(scope="module")
def reg_ds(module_mlflow_home):
    return make_dataset("reg", "reg-data")


@pytest.fixture(scope="module")
def clf_ds(module_mlflow_home):
    return make_dataset("clf", "clf-data")


@pytest.fixture(scope="module")
def dataset_factory(module_mlflow_home):
    """``make_dataset`` for tests that build their own data sets."""
    return make_dataset
