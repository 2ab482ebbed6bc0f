"""A model fitted on a data set's feature array knows the names of its columns: scored on other
names, or on the same names in another order, it is refused by name wherever it is scored (its
own predictions, a suite, the panels' scoring), as scikit-learn refuses a data frame."""
import warnings

import numpy as np
import pandas as pd
import pytest
from panel_scoring import leaderboard, panel_check
from refusals import refused

MESSAGE = "The feature names should match those that were passed during fit."


def _frame(n=200, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] + x[:, 1] + rng.logistic(scale=0.5, size=n) > 0).astype(int)
    return pd.DataFrame({"w1": rng.uniform(0.5, 2.0, n), "x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2],
                         "w2": rng.uniform(0.5, 2.0, n), "y": y})


def _dataset(frame=None, name="names"):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(_frame() if frame is None else frame)
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


def _logistic():
    from quorlin.models import QoLogisticRegression

    return QoLogisticRegression()


def _xgboost():
    from quorlin.models import QoXGBClassifier

    return QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1)


def _tree():
    from sklearn.tree import DecisionTreeClassifier

    from quorlin.models import QoSKLearnClassifier

    return QoSKLearnClassifier(DecisionTreeClassifier(max_depth=3, random_state=0))


MODELS = {"QoLogisticRegression": _logistic, "QoXGBClassifier": _xgboost, "QoSKLearnClassifier": _tree}


def _weight_moved(ds):
    ds.set_sample_weight("w1")
    return lambda: ds.set_sample_weight("w2")  # w1 back as a feature, w2 the weight: as many columns


def _another_feature_off(ds):
    ds.set_inactive_features(["w1", "w2", "x3"])
    return lambda: ds.set_inactive_features(["w1", "w2", "x2"])


def _columns_reordered(ds):
    ds.set_inactive_features(["w1", "w2"])

    def change():
        # The data set's table itself in another column order: the same names, moved.
        ds.load_dataframe(_frame()[["x2", "x1", "x3", "w1", "w2", "y"]])
        ds.set_target("y")
        ds.set_task_type("Classification")
        ds.set_inactive_features(["w1", "w2"])
        ds.set_random_split(test_ratio=0.3, random_state=0)

    return change


CHANGES = {"weight moved": (_weight_moved, ["w2"], ["w1"]),
           "another feature switched off": (_another_feature_off, ["x2"], ["x3"]),
           "columns in another order": (_columns_reordered, [], [])}


def _suite(ds, model):
    from quorlin import TestSuite

    return TestSuite(ds, model).diagnose_accuracy_table(metric="AUC")


PLACES = {"predict_proba": lambda ds, model: model.predict_proba(ds.test_x),
          "suite": _suite, "panel check": panel_check, "leaderboard scores": leaderboard}


@pytest.mark.parametrize("place", list(PLACES), ids=list(PLACES))
@pytest.mark.parametrize("change", list(CHANGES), ids=list(CHANGES))
@pytest.mark.parametrize("family", list(MODELS), ids=list(MODELS))
def test_a_model_scored_after_its_features_changed_is_refused_by_name(family, change, place):
    ds = _dataset()
    prepare, seen_only, unseen = CHANGES[change]
    apply = prepare(ds)
    model = MODELS[family]().fit(ds.train_x, ds.train_y)
    fitted_on = ds.feature_names
    PLACES[place](ds, model)  # the names of fit: scored
    apply()
    assert len(ds.feature_names) == len(fitted_on) and ds.feature_names != fitted_on
    message = refused(lambda: PLACES[place](ds, model))
    assert MESSAGE in message
    for name in seen_only:
        assert "seen at fit time, yet now missing:\n- " + name in message
    for name in unseen:
        assert "unseen at fit time:\n- " + name in message
    if not seen_only and not unseen:
        assert "Feature names must be in the same order as they were in fit." in message


def test_the_names_of_fit_and_unnamed_arrays_are_scored():
    ds = _dataset()
    ds.set_inactive_features(["w1", "w2"])
    model = _logistic().fit(ds.train_x, ds.train_y)
    expected = model.predict_proba(ds.test_x)
    # The whole table's array, a frame of the names of fit, and an array without names.
    assert model.predict_proba(ds.x).shape == (200, 2)
    frame = pd.DataFrame(ds.test_x, columns=ds.feature_names)
    with warnings.catch_warnings():
        # The model knows the names of the data set's array: a frame of them goes through unsaid.
        warnings.simplefilter("error")
        np.testing.assert_allclose(model.predict_proba(frame), expected)
    np.testing.assert_allclose(model.predict_proba(np.array(ds.test_x)), expected)
    message = refused(lambda: model.predict_proba(frame[["x2", "x1", "x3"]]))
    assert MESSAGE in message and "Feature names must be in the same order" in message
