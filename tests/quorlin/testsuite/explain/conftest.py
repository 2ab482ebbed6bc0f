"""Small data sets with three numerical features and a categorical one, and fitted models."""
import numpy as np
import pandas as pd
import pytest


def make_frame(n=240, seed=0, regression=False):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    c = rng.randint(0, 3, n).astype(float)
    signal = 1.5 * x[:, 0] - x[:, 1] + 0.5 * x[:, 2] ** 2 + 0.4 * c
    if regression:
        y = signal + x[:, 0] * x[:, 1] + rng.normal(scale=0.3, size=n)
    else:
        y = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "c": c, "y": y})


def make_dataset(frame, name="dataset"):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.fixture(scope="module")
def clf_case(module_mlflow_home):
    from quorlin.models import QoXGBClassifier

    ds = make_dataset(make_frame(), name="credit")
    model = QoXGBClassifier(n_estimators=15, max_depth=3, random_state=0, n_jobs=1)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


@pytest.fixture(scope="module")
def reg_case(module_mlflow_home):
    from quorlin.models import QoXGBRegressor

    ds = make_dataset(make_frame(regression=True), name="houses")
    model = QoXGBRegressor(n_estimators=15, max_depth=3, random_state=0, n_jobs=1)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


@pytest.fixture(scope="module")
def new_dataset(module_mlflow_home):
    """Build a data set from a frame of the layout above."""
    return make_dataset
