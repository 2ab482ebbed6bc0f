"""A suite's kept answers follow its data set and model: after a change, a call answers as a new
suite would; without one, it answers from memory."""
import warnings

import numpy as np
import pandas as pd
import pytest

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


def _frame(n=300, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    y = x[:, 0] ** 2 + np.sin(2 * x[:, 1]) + 0.3 * x[:, 2] + rng.normal(scale=0.3, size=n)
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2],
                         "w": np.where(x[:, 0] > 0, 5.0, 0.2),
                         "y2": 2 * x[:, 1] - x[:, 2] + rng.normal(scale=0.1, size=n), "y": y})


def _dataset():
    from quorlin import DataSet

    ds = DataSet(name="follows")
    ds.load_dataframe(_frame())
    ds.set_target("y")
    ds.set_active_features(["x1", "x2", "x3"])
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


def _fitted(model, ds):
    return model.fit(ds.train_x, ds.train_y)


def _lgbm(n_estimators=5):
    from quorlin.models import QoLGBMRegressor

    return QoLGBMRegressor(n_estimators=n_estimators, max_depth=2, random_state=0, verbose=-1, n_jobs=1)


def _swap(ds, model):
    train, test = ds.train_idx, ds.test_idx
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the two splits overlap between the two calls
        ds.set_train_idx(test)
        ds.set_test_idx(train)


def _another_target(ds, model):
    ds.set_target("y2")
    ds.set_active_features(["x1", "x2", "x3"])


def _scaled(ds, model):
    ds.scale_numerical(features=["x1"], method="minmax")
    ds.preprocess()


def _refit_with_more_trees(ds, model):
    model.set_params(n_estimators=200)
    model.fit(ds.train_x, ds.train_y)


CHANGES = {
    "sample weight": lambda ds, model: ds.set_sample_weight("w"),
    "train and test swapped": _swap,
    "another random split": lambda ds, model: ds.set_random_split(test_ratio=0.4, random_state=3),
    "test rows switched off": lambda ds, model: ds.set_inactive_samples("test", list(range(30))),
    "another target": _another_target,
    "fewer active features": lambda ds, model: ds.set_active_features(["x1", "x2"]),
    "a preprocessing step": _scaled,
    "refitted with 200 trees instead of 5": _refit_with_more_trees,
    "refitted on the test rows": lambda ds, model: model.fit(ds.test_x, ds.test_y),
}

CALLS = {
    "explain_pdp": lambda ts: ts.explain_pdp("x1", grid_resolution=5),
    "explain_pfi": lambda ts: ts.explain_pfi(n_repeats=2),
    "diagnose_accuracy_table": lambda ts: ts.diagnose_accuracy_table(),
    "diagnose_slicing_accuracy": lambda ts: ts.diagnose_slicing_accuracy("x1", bins=4),
    "interpret_fi": lambda ts: ts.interpret_fi(),
}


def _numbers(value):
    """The numbers of a result's value, in a fixed order."""
    found = []

    def walk(item):
        if isinstance(item, dict):
            for key in sorted(item, key=str):
                walk(item[key])
        elif isinstance(item, (list, tuple)):
            for element in item:
                walk(element)
        elif isinstance(item, pd.DataFrame):
            walk(item.select_dtypes("number").to_numpy())
        elif isinstance(item, np.ndarray) and item.dtype.kind in "biuf":
            found.extend(np.ravel(item).astype(float))
        elif isinstance(item, (int, float, np.number)):
            found.append(float(item))

    walk(value)
    return np.array(found)


def _outcome(call, ts):
    """The numbers of the answer, or the error a call gives."""
    try:
        result = call(ts)
    except Exception as error:
        return type(error), str(error)
    return result, _numbers(result.value)


def _same(first, second):
    if isinstance(first[0], type) or isinstance(second[0], type):
        return first == second
    return first[1].shape == second[1].shape and np.allclose(first[1], second[1], rtol=1e-9, atol=1e-12,
                                                             equal_nan=True)


@pytest.mark.parametrize("call", list(CALLS), ids=list(CALLS))
@pytest.mark.parametrize("change", list(CHANGES), ids=list(CHANGES))
def test_a_call_after_a_change_answers_as_a_new_suite(module_mlflow_home, change, call):
    from quorlin import TestSuite

    ds = _dataset()
    model = _fitted(_lgbm(), ds)
    ts = TestSuite(ds, model)
    _outcome(CALLS[call], ts)  # kept
    CHANGES[change](ds, model)
    after = _outcome(CALLS[call], ts)
    # A new suite is built inside: one of a model fitted on other features refuses it there.
    fresh = _outcome(lambda _: CALLS[call](TestSuite(ds, model)), None)
    assert _same(after, fresh)


@pytest.mark.parametrize("call, change, least", [
    ("explain_pdp", "sample weight", 1e-3),
    ("explain_pdp", "train and test swapped", 0.1),
    ("diagnose_accuracy_table", "train and test swapped", 0.1),
    ("diagnose_accuracy_table", "refitted with 200 trees instead of 5", 0.1),
])
def test_the_changes_that_were_answered_from_memory_move_the_answer(module_mlflow_home, call, change, least):
    """The changes above do move these answers: a suite that kept its answer was wrong by this much."""
    from quorlin import TestSuite

    ds = _dataset()
    model = _fitted(_lgbm(), ds)
    ts = TestSuite(ds, model)
    before = CALLS[call](ts)
    CHANGES[change](ds, model)
    after = CALLS[call](ts)
    assert after is not before
    assert np.max(np.abs(_numbers(after.value) - _numbers(before.value))) > least


def test_without_a_change_the_suite_answers_from_memory(module_mlflow_home):
    from quorlin import TestSuite

    ds = _dataset()
    model = _fitted(_lgbm(), ds)
    ts = TestSuite(ds, model)
    kept = {name: call(ts) for name, call in CALLS.items()}
    # Reading the data set and asking the model for predictions change neither.
    ds.get_X_y_data("test"), ds.train_sample_weight, ds.summary()
    model.predict(ds.test_x)
    # The interpretation (above) keeps its effects on the model: the other answers stay kept.
    assert all(call(ts) is kept[name] for name, call in CALLS.items())
    ts.set_model(model)  # a new memory
    assert ts.diagnose_accuracy_table() is not kept["diagnose_accuracy_table"]


@pytest.mark.parametrize("change", ["wrapper fitted again", "its estimator fitted again"])
def test_a_wrapped_estimator_fitted_again(module_mlflow_home, change):
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    from quorlin import TestSuite
    from quorlin.models import QoSKLearnRegressor

    ds = _dataset()
    model = _fitted(QoSKLearnRegressor(make_pipeline(StandardScaler(), Ridge(alpha=1.0))), ds)
    ts = TestSuite(ds, model)
    before = ts.diagnose_accuracy_table()
    if change == "wrapper fitted again":
        model.estimator.set_params(ridge__alpha=500.0)
        model.fit(ds.train_x, ds.train_y)
    else:
        model.estimator.fit(ds.train_x.to_numpy() if hasattr(ds.train_x, "to_numpy") else ds.train_x,
                            np.asarray(ds.train_y) * 3)
    after = _outcome(lambda suite: suite.diagnose_accuracy_table(), ts)
    assert after[0] is not before
    assert _same(after, _outcome(lambda suite: suite.diagnose_accuracy_table(), TestSuite(ds, model)))


def test_another_extra_split_under_the_same_name(module_mlflow_home):
    from quorlin import TestSuite

    ds = _dataset()
    model = _fitted(_lgbm(), ds)
    ds.set_raw_extra_data("extra", _frame(n=80, seed=1))
    ts = TestSuite(ds, model)
    before = ts.explain_pdp("x1", dataset="extra", grid_resolution=5)
    ds.delete_extra_data("extra")
    ds.set_raw_extra_data("extra", _frame(n=80, seed=2) * 3)
    after = ts.explain_pdp("x1", dataset="extra", grid_resolution=5)
    fresh = TestSuite(ds, model).explain_pdp("x1", dataset="extra", grid_resolution=5)
    assert after is not before and np.allclose(_numbers(after.value), _numbers(fresh.value))


def test_a_comparison_follows_a_model_fitted_again(module_mlflow_home):
    from quorlin import TestSuite

    ds = _dataset()
    models = [_fitted(_lgbm(), ds), _fitted(_lgbm(3), ds)]
    models[1].name = "second"
    ts = TestSuite(ds, models=models)
    before = ts.compare_accuracy_table(metric="MSE")
    assert ts.compare_accuracy_table(metric="MSE") is before
    _refit_with_more_trees(ds, models[1])
    after = ts.compare_accuracy_table(metric="MSE")
    fresh = TestSuite(ds, models=models).compare_accuracy_table(metric="MSE")
    assert after is not before and np.allclose(_numbers(after.value), _numbers(fresh.value))
    assert not np.allclose(_numbers(after.value), _numbers(before.value))


def _classification(ds):
    ds.load_dataframe(_frame().assign(y=lambda frame: (frame["y"] > frame["y"].median()).astype(int)))
    ds.set_target("y")
    ds.set_active_features(["x1", "x2", "x3"])
    ds.set_task_type("Classification")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


def _negated(array):
    array *= -1


def _scaled_ridge():
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    return make_pipeline(StandardScaler(), Ridge())


def _small_network():
    from sklearn.neural_network import MLPRegressor

    return MLPRegressor(hidden_layer_sizes=(4,), max_iter=50, random_state=0)


def _logistic():
    from sklearn.linear_model import LogisticRegression

    return LogisticRegression()


# An estimator changed in place keeps the identity of every attribute: only the contents move.
IN_PLACE = {
    "a wrapped LogisticRegression's coefficients negated": (
        "classification", _logistic, lambda estimator: _negated(estimator.coef_)),
    "a pipeline's Ridge coefficients negated": (
        "regression", _scaled_ridge, lambda estimator: _negated(estimator[-1].coef_)),
    "a network's first layer negated (a list of arrays)": (
        "regression", _small_network, lambda estimator: _negated(estimator.coefs_[0])),
}


@pytest.mark.parametrize("change", list(IN_PLACE), ids=list(IN_PLACE))
def test_an_estimator_changed_in_place_is_asked_anew(module_mlflow_home, change):
    """A remembered answer stands for what the model is: changed in place, it answers as a new
    suite would, and the answer moved."""
    from quorlin import TestSuite
    from quorlin.models import QoSKLearnClassifier, QoSKLearnRegressor

    task, make, alter = IN_PLACE[change]
    ds = _dataset() if task == "regression" else _classification(_dataset())
    wrapper = QoSKLearnRegressor if task == "regression" else QoSKLearnClassifier
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the small network does not converge
        estimator = make().fit(ds.train_x, ds.train_y)
    model = wrapper(estimator, name="changed")
    ts = TestSuite(ds, model)
    before = _outcome(lambda suite: suite.diagnose_accuracy_table(), ts)
    alter(estimator)
    after = _outcome(lambda suite: suite.diagnose_accuracy_table(), ts)
    assert _same(after, _outcome(lambda suite: suite.diagnose_accuracy_table(), TestSuite(ds, model)))
    assert not _same(after, before)
