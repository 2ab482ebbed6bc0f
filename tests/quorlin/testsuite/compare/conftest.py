"""Small data sets with three real models each (XGBoost, LightGBM, scikit-learn), fitted once per module."""
import numpy as np
import pandas as pd
import pytest


def _frame(n, seed, regression):
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame({
        "x1": rng.normal(size=n), "x2": rng.normal(size=n), "c": rng.randint(0, 3, n),
        "when": pd.date_range("2021-01-01", periods=n, freq="D"), "z": rng.normal(size=n),
        "w": rng.uniform(0.5, 2, n),
    })
    signal = 1.5 * frame["x1"] - frame["x2"] + 0.5 * frame["c"]
    if regression:
        frame["y"] = signal + rng.normal(scale=0.3, size=n)
    else:
        frame["y"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal + 0.5))).astype(int)
    protected = pd.DataFrame({"g": rng.choice(["a", "b"], n), "age": rng.randint(20, 70, n),
                              "share": rng.uniform(size=n)})
    protected["other"] = 1.0 - protected["share"]
    return frame, protected


def _case(regression, weighted=False):
    """A data set with a categorical feature, two inactive columns (a date and a number),
    protected data, and three fitted models named "xgb", "lgbm" and "sk"."""
    from sklearn.linear_model import LogisticRegression, Ridge

    from quorlin import DataSet
    from quorlin.models import (QoLGBMClassifier, QoLGBMRegressor, QoSKLearnClassifier, QoSKLearnRegressor,
                                QoXGBClassifier, QoXGBRegressor)

    frame, protected = _frame(300, 0 if regression else 1, regression)
    ds = DataSet(name="compared")
    ds.load_dataframe(frame)
    ds.set_target("y")
    if weighted:
        ds.set_sample_weight("w")
    ds.set_feature_type("c", "categorical")
    ds.set_inactive_features(["when", "z"] + ([] if weighted else ["w"]))
    ds.set_random_split(test_ratio=0.4, random_state=0)
    ds.set_protected_data(protected)
    if regression:
        models = [QoXGBRegressor(n_estimators=15, max_depth=2, random_state=0, n_jobs=1, name="xgb"),
                  QoLGBMRegressor(n_estimators=15, max_depth=2, random_state=0, verbose=-1, n_jobs=1,
                                  name="lgbm"),
                  QoSKLearnRegressor(Ridge(), name="sk")]
    else:
        models = [QoXGBClassifier(n_estimators=15, max_depth=2, random_state=0, n_jobs=1, name="xgb"),
                  QoLGBMClassifier(n_estimators=15, max_depth=2, random_state=0, verbose=-1, n_jobs=1,
                                  name="lgbm"),
                  QoSKLearnClassifier(LogisticRegression(), name="sk")]
    weight = ds.train_sample_weight if weighted else None
    for model in models:
        model.fit(np.asarray(ds.train_x), ds.train_y, sample_weight=weight)
    return ds, models


@pytest.fixture(scope="module")
def reg_models(module_mlflow_home):
    return _case(regression=True)


@pytest.fixture(scope="module")
def clf_models(module_mlflow_home):
    return _case(regression=False, weighted=True)


GROUPS = {
    "g": {"feature": "g", "protected": "a", "reference": "b"},
    "age": {"feature": "age", "protected": {"lower": 50, "lower_inclusive": True},
            "reference": {"upper": 50, "upper_inclusive": False}},
    "weights": {"by_weights": True, "protected": "share", "reference": "other"},
}


@pytest.fixture
def groups():
    """A fresh group configuration: a category, bounds and membership weights."""
    import copy

    return copy.deepcopy(GROUPS)
