"""Small regression and classification data sets for the tuner tests."""
import numpy as np
import pandas as pd
import pytest


def _frame(task, n_rows=160, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n_rows, 3))
    signal = 2 * X[:, 0] + X[:, 1] ** 2 - 0.5 * X[:, 2]
    frame = pd.DataFrame(X, columns=["x0", "x1", "x2"])
    if task == "reg":
        frame["y"] = signal + rng.normal(scale=0.3, size=n_rows)
    else:
        frame["y"] = (signal + rng.normal(scale=0.5, size=n_rows) > 1).astype(int)
    return frame


def make_dataset(task, name):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(_frame(task))
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.set_target("y")
    return ds


@pytest.fixture
def tuning_frame():
    """The table behind the data sets, for tests that build a data set of their own."""
    return _frame


@pytest.fixture(scope="module")
def reg_ds(module_mlflow_home):
    return make_dataset("reg", "tune-reg")


@pytest.fixture(scope="module")
def clf_ds(module_mlflow_home):
    return make_dataset("clf", "tune-clf")


@pytest.fixture
def tree_reg():
    from quorlin.models import QoDecisionTreeRegressor

    return QoDecisionTreeRegressor(name="tree", random_state=0)


@pytest.fixture
def tree_clf():
    from quorlin.models import QoDecisionTreeClassifier

    return QoDecisionTreeClassifier(name="tree-clf", random_state=0)
