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


@pytest.fixture(scope="module")
def slices_case(module_mlflow_home):
    """A weighted classification data set for slicing: numerical features (x2 with ties), a
    categorical one, two inactive columns (a date and a number) and protected data."""
    from quorlin import DataSet
    from quorlin.models import QoXGBClassifier

    rng = np.random.RandomState(0)
    n = 400
    frame = pd.DataFrame({
        "x1": rng.normal(size=n), "x2": np.round(rng.uniform(0, 1, n), 1), "c": rng.randint(0, 3, n),
        "when": pd.date_range("2020-01-01", periods=n, freq="D"), "z": rng.normal(size=n),
        "w": rng.uniform(0.5, 2, n),
    })
    frame["y"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-2 * frame["x1"] - frame["c"] + 1))).astype(int)
    ds = DataSet(name="slices")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_sample_weight("w")
    ds.set_feature_type("c", "categorical")
    ds.set_inactive_features(["when", "z"])
    ds.set_random_split(test_ratio=0.5, random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": rng.choice(["a", "b"], n), "age": rng.randint(20, 70, n),
                                        "share": rng.uniform(size=n)}))
    model = QoXGBClassifier(n_estimators=15, max_depth=2, random_state=0)
    model.fit(ds.train_x, ds.train_y, sample_weight=ds.train_sample_weight)
    return ds, model


def _credit_case(regression):
    """Rows of the built-in SimuCredit table with Gender and Race as protected columns.

    The protected data also holds two membership-weight columns: "WeightF" is 1.0 for
    Gender 0 and 0.5 for every tenth row of Gender 1, "WeightM" is 1 - "WeightF".
    """
    from quorlin import DataSet
    from quorlin.data.utils.loading import load_builtin_data
    from quorlin.models import QoXGBClassifier, QoXGBRegressor

    table = load_builtin_data("SimuCredit").sample(1200, random_state=0).reset_index(drop=True)
    weight_f = np.where(table["Gender"] == 0, 1.0, np.where(np.arange(len(table)) % 10 == 0, 0.5, 0.0))
    protected = pd.DataFrame({"Gender": table["Gender"], "Race": table["Race"],
                              "WeightF": weight_f, "WeightM": 1.0 - weight_f})
    ds = DataSet(name="SimuCredit")
    ds.load_dataframe(table)
    ds.set_target("Balance" if regression else "Status")
    ds.set_protected_data(protected)
    ds.set_inactive_features(["Gender", "Race"] + (["Status"] if regression else []))
    ds.set_random_split(test_ratio=0.3, random_state=0)
    cls = QoXGBRegressor if regression else QoXGBClassifier
    model = cls(n_estimators=20, max_depth=2, random_state=0, name="xgb")
    model.fit(ds.train_x, ds.train_y)
    return ds, model


@pytest.fixture(scope="module")
def credit_clf(module_mlflow_home):
    return _credit_case(regression=False)


@pytest.fixture(scope="module")
def weighted_credit(credit_clf):
    """The classification case's rows and model twice: with a sample-weight column "w" (uneven
    weights, some of them 0) and with the same column set aside, so without weights."""
    from quorlin import DataSet

    ds, model = credit_clf
    table = ds.raw_data.copy()
    rng = np.random.RandomState(1)
    table["w"] = np.where(rng.uniform(size=len(table)) < 0.1, 0.0, rng.uniform(0.2, 3.0, len(table)))
    cases = {}
    for weighted in (True, False):
        other = DataSet(name="SimuCredit-w")
        other.load_dataframe(table)
        other.set_target("Status")
        other.set_protected_data(pd.DataFrame(ds.get_protected_data(dataset="main"),
                                              columns=ds.protected_feature_names))
        if weighted:
            other.set_sample_weight("w")
        other.set_inactive_features(["Gender", "Race"] + ([] if weighted else ["w"]))
        other.set_random_split(test_ratio=0.3, random_state=0)
        cases[weighted] = other
    assert cases[True].feature_names == cases[False].feature_names == ds.feature_names
    return cases, model


@pytest.fixture(scope="module")
def weightless_race(weighted_credit):
    """The weighted classification case with every row of Race 0 weighing 0, and its model."""
    from quorlin import DataSet

    cases, model = weighted_credit
    table = cases[True].raw_data.copy()
    table.loc[table["Race"] == 0, "w"] = 0.0
    ds = DataSet(name="SimuCredit-w0")
    ds.load_dataframe(table)
    ds.set_target("Status")
    ds.set_protected_data(pd.DataFrame(cases[True].get_protected_data(dataset="main"),
                                       columns=cases[True].protected_feature_names))
    ds.set_sample_weight("w")
    ds.set_inactive_features(["Gender", "Race"])
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds, model


@pytest.fixture(scope="module")
def credit_reg(module_mlflow_home):
    return _credit_case(regression=True)


@pytest.fixture(scope="module")
def gappy_slices(reg_case):
    """The regression case with a column that misses values in the test split only and an inactive
    column without any value, on the same rows and splits."""
    from quorlin import DataSet

    ds, model = reg_case
    frame = ds.raw_data.copy()
    gappy = frame["x1"].to_numpy(copy=True)
    gappy[ds.test_idx[:7]] = np.nan
    frame["g"] = gappy
    frame["empty"] = np.nan
    extended = DataSet(name="gappy")
    extended.load_dataframe(frame)
    extended.set_target("y")
    extended.set_inactive_features(["g", "empty"])
    extended.set_train_idx(ds.train_idx)
    extended.set_test_idx(ds.test_idx)
    return extended, model
