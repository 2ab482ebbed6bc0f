"""Small fitted classification and regression cases shared per module."""
import numpy as np
import pandas as pd
import pytest


def _frame(n, seed, regression):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    signal = 1.5 * x[:, 0] - x[:, 1] + 0.5 * x[:, 2] ** 2
    if regression:
        y = signal + rng.normal(scale=0.3, size=n)
    else:
        y = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "y": y})


def _case(regression):
    from quorlin import DataSet
    from quorlin.models import QoXGBClassifier, QoXGBRegressor

    ds = DataSet()
    ds.load_dataframe(_frame(300, 0, regression))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    cls = QoXGBRegressor if regression else QoXGBClassifier
    model = cls(n_estimators=20, max_depth=2, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


@pytest.fixture(scope="module")
def clf_case(module_mlflow_home):
    return _case(regression=False)


@pytest.fixture(scope="module")
def reg_case(module_mlflow_home):
    return _case(regression=True)
