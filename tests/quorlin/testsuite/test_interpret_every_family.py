"""``model.interpret(ds)`` of every model family that has one (enumerated from the package, so
that a family added later is covered) passes the door of the suite's interpret_* tests: a data
set whose features differ from those of fit (the changes of the suite's roads, another number of
features, a date feature) is refused by name before the interpretation reads a row, never
answered under the wrong names; a data set of the features of fit is interpreted."""
import warnings

import numpy as np
import pandas as pd
import pytest
from refusals import refused
from test_fit_names_every_road import CHANGES, _assert_names, _dataset, _fit

import quorlin.models as models

GB = dict(n_estimators=3, max_depth=2, random_state=0)
GAMINET = dict(subnet_size_main_effect=(4,), subnet_size_interaction=(4,), max_epochs=(2, 2, 2), interact_num=1,
               batch_size=50, warm_start=False, n_jobs=1, verbose=False, random_state=0)
FUSE = dict(gbdt_params=GB, spectral_params={"epochs": 2, "d_phi": 8, "m_nlml": 32, "H": 2, "K": 2},
            interpret_n_grid=8, interpret_ref_size=50, max_interactions=2)
# Quick settings per family (the name without "Classifier" or "Regressor"), trees at most 2 deep:
# the functional-ANOVA interpretations unwrap only those.
SETTINGS = {
    "QoElasticNet": dict(alpha=0.01),
    "QoLogisticRegression": {},
    "QoDecisionTree": dict(max_depth=2, random_state=0),
    "QoGradientBoosting": GB,
    "QoRandomForest": GB,
    "QoXGB": dict(GB, n_jobs=1),
    "QoLGBM": dict(GB, verbose=-1, n_jobs=1),
    "QoCatBoost": dict(iterations=3, depth=2, verbose=0, thread_count=1, random_seed=0),
    "QoGAMINet": GAMINET,
    "QoReLUDNN": dict(hidden_layer_sizes=(4,), max_epochs=2, batch_size=50, random_state=0),
    "QoGLMTree": dict(max_depth=1),
    "QoGLMTreeBoost": dict(n_estimators=2, max_depth=1),
    "QoNeuralTree": dict(n_estimators=2, nn_max_epochs=0, random_state=0),
    "QoMoE": dict(n_clusters=2, calibration=False, n_estimators=3, max_depth=2, n_jobs=1),
    "QoFuseKernel": FUSE,
}


def _interpreted():
    return sorted(name for name in models.__all__
                  if isinstance(getattr(models, name), type) and hasattr(getattr(models, name), "interpret"))


INTERPRETED = _interpreted()


def _settings(name):
    return SETTINGS.get(name, SETTINGS.get(name.replace("Classifier", "").replace("Regressor", "")))


def test_every_family_with_an_interpretation_is_in_the_table():
    assert [name for name in INTERPRETED if _settings(name) is None] == []


def _data(name, change=None, model=None):
    """The roads' data set (features a, b, c, w2) after ``change`` (a function of the data set and
    the model), of the family's task."""
    ds = _dataset()
    if change is not None:
        change(ds, model)
    if name.endswith("Regressor") or name == "QoElasticNet":
        ds.set_task_type("Regression")
    return ds


def _wider(ds, model):
    ds.set_active_features(["a", "b", "c", "d", "w2"])


def _with_date(ds, model):
    """The data set's feature d, of the width of fit, holding dates."""
    table = ds.to_df()
    table["d"] = pd.Timestamp("2024-01-01") + pd.to_timedelta(np.arange(len(table)), unit="D")
    ds.load_dataframe(table[["a", "b", "c", "d", "w1", "w2", "g", "y"]])
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_sample_weight("w1")
    ds.set_active_features(["a", "b", "c", "d"])
    ds.set_random_split(test_ratio=0.3, random_state=0)


@pytest.fixture(scope="module")
def families(module_mlflow_home):
    """Per family: a model fitted on the data set's array, one on a frame of its names, one on an
    unnamed array (it knows only its number of columns)."""
    made = {}

    def get(name):
        if name not in made:
            ds = _data(name)
            make = lambda: getattr(models, name)(**_settings(name))  # noqa: E731
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                made[name] = {"array": _fit(make(), ds), "frame": _fit(make(), ds, as_frame=True),
                              "unnamed": make().fit(np.array(ds.train_x), ds.train_y), "make": make}
        return made[name]

    return get


REFITS = [change for change in CHANGES if change.startswith("fitted on")]


@pytest.mark.parametrize("change", list(CHANGES) + ["another width"])
@pytest.mark.parametrize("name", INTERPRETED)
def test_every_interpretation_refuses_a_model_fitted_on_other_columns(families, name, change):
    # A refit change fits a model of its own; the others change the data set of the shared model.
    model = families(name)["make"]() if change in REFITS else families(name)["array"]
    ds = _data(name, _wider if change == "another width" else CHANGES[change][0], model)
    message = refused(lambda: model.interpret(ds))
    if change == "another width":
        assert "The feature names should match those that were passed during fit." in message
        assert "Feature names unseen at fit time:\n- d\n" in message, message
    else:
        _assert_names(message, change)


@pytest.mark.parametrize("name", INTERPRETED)
def test_a_model_fitted_without_names_is_refused_another_width_and_a_date(families, name):
    model = families(name)["unnamed"]
    message = refused(lambda: model.interpret(_data(name, _wider)))
    assert message.startswith("The data set 'names' has 5 features, but the model "), message
    assert name in message and " is expecting 4 features as input" in message, message
    message = refused(lambda: model.interpret(_data(name, _with_date)))
    assert message.startswith("%s.interpret cannot take the date feature 'd'" % name), message


@pytest.mark.parametrize("fitted_on", ["array", "frame", "unnamed"])
@pytest.mark.parametrize("name", INTERPRETED)
def test_every_interpretation_takes_a_model_fitted_on_the_current_features(families, name, fitted_on):
    model = families(name)[fitted_on]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        interpreter = model.interpret(_data(name))
    assert interpreter is not None
    assert [str(w.message) for w in caught if "feature names" in str(w.message)] == []


def _of_the_other_task(name):
    """The roads' data set of the task the family's model does not do."""
    ds = _dataset()
    if not (name.endswith("Regressor") or name == "QoElasticNet"):
        ds.set_task_type("Regression")
    return ds


@pytest.mark.parametrize("name", INTERPRETED)
def test_a_model_of_the_other_task_is_refused_with_the_suites_sentence(families, name):
    from quorlin import TestSuite

    model = families(name)["frame"]
    ds = _of_the_other_task(name)
    expected = refused(lambda: TestSuite(ds, model).interpret_fi())
    kind = "regressor" if ds.task_type == "Classification" else "classifier"
    assert expected.startswith("The model ") and " is a %s, but the data set 'names' is a " % kind in expected
    assert refused(lambda: model.interpret(ds)) == expected
