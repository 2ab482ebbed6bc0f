import warnings

import numpy as np
import pytest
from sklearn.base import clone, is_classifier, is_regressor

from quorlin.models import (
    QoClassifier,
    QoRegressor,
    quorlin_arbitrary_classifier,
    quorlin_arbitrary_regressor,
)


class Recorder:
    """A training/prediction function pair that records its calls."""

    def __init__(self):
        self.fit_calls = []
        self.predict_calls = []

    def fit(self, X, y, sample_weight, **kwargs):
        self.fit_calls.append((X, y, sample_weight, kwargs))

    def predict(self, X, **kwargs):
        self.predict_calls.append(kwargs)
        return np.asarray(X)[:, 0] * 2

    def proba(self, X, **kwargs):
        self.predict_calls.append(kwargs)
        p = np.asarray(X, dtype=float)[:, 0]
        return np.column_stack([1 - p, p])


X = np.array([[0.1], [0.6], [0.5]])


def test_regressor_without_training_function_predicts_at_once():
    rec = Recorder()
    model = QoRegressor(rec.predict)
    assert is_regressor(model) and model.is_fitted_ is True
    np.testing.assert_array_equal(model.predict(X), X[:, 0] * 2)
    with pytest.raises(ValueError, match=r"^No fit function was given to QoRegressor: it predicts with its function "
                       r"as given, fitted already, so fit\(\) has nothing to run\. To fit it, pass fit_function, a "
                       r"function of \(X, y, sample_weight\)\.$"):
        model.fit(X, [1, 2, 3])
    with pytest.raises(ValueError, match=r"^The provided fit function is not callable\.$"):
        QoRegressor(rec.predict, fit_function="fit").fit(X, [1, 2, 3])


def test_regressor_with_training_function_and_hyperparameters():
    rec = Recorder()
    model = QoRegressor(rec.predict, rec.fit, alpha=0.5)
    assert not hasattr(model, "is_fitted_")
    assert model.fit(X, [1, 2, 3]) is model
    assert model.is_fitted_ is True
    assert len(rec.fit_calls) == 1
    fX, fy, fw, kwargs = rec.fit_calls[0]
    assert fX is X and fy == [1, 2, 3] and fw is None and kwargs == {"alpha": 0.5}
    model.predict(X)
    assert rec.predict_calls == [{"alpha": 0.5}]
    assert list(model.get_params()) == ["predict_function", "fit_function", "name", "alpha"]
    assert model.get_params()["name"] == "QoRegressor"


def test_classifier_probability_function_gets_no_hyperparameters():
    rec = Recorder()
    model = QoClassifier(rec.proba, rec.fit, alpha=0.5)
    assert is_classifier(model)
    assert model.classes_ == [0, 1] and model.is_fitted_ is True
    model.predict_proba(X)
    assert rec.predict_calls == [{}]
    model.fit(X, [2, 1, 2])
    assert list(model.classes_) == [1, 2]
    assert rec.fit_calls[0][3] == {"alpha": 0.5}
    # column 1 larger gives 2, a tie gives 1
    assert list(model.predict(X)) == [1, 2, 1]


def test_training_failure_leaves_state_unchanged():
    def failing(X, y, sample_weight):
        raise RuntimeError("no")

    reg = QoRegressor(lambda X: X, failing)
    with pytest.raises(RuntimeError):
        reg.fit(X, [1, 2, 3])
    assert not hasattr(reg, "is_fitted_")
    clf = QoClassifier(lambda X: X, failing)
    with pytest.raises(RuntimeError):
        clf.fit(X, [3, 4, 3])
    assert clf.classes_ == [0, 1]


def test_non_callable_functions_fail_at_first_use():
    with pytest.raises(ValueError, match=r"^The provided predict function is not callable\.$"):
        QoRegressor(None).predict(X)
    with pytest.raises(ValueError, match=r"^The provided predict proba function is not callable\.$"):
        QoClassifier(None).predict(X)


def test_set_params_and_round_trip():
    rec = Recorder()
    model = QoRegressor(rec.predict, name="f")
    assert model.set_params(beta=2, name="g", step__size=1) is model
    assert model.hyperparameters == {"beta": 2, "step__size": 1}
    assert model.name == "g"
    rebuilt = QoRegressor(**model.get_params())
    assert rebuilt.get_params() == model.get_params()
    clf = QoClassifier(rec.proba)
    clf.set_params(predict_function=1)
    assert clf.hyperparameters == {"predict_function": 1}
    copy = clone(QoClassifier(rec.proba, name="c"))
    assert copy.name == "c"
    np.testing.assert_array_equal(copy.predict_proba(X), rec.proba(X))


def test_factories_take_the_name_first():
    rec = Recorder()
    reg = quorlin_arbitrary_regressor("r", rec.predict)
    assert isinstance(reg, QoRegressor) and reg.name == "r"
    assert reg.is_fitted_ and reg.hyperparameters == {}
    assert not hasattr(quorlin_arbitrary_regressor("r", rec.predict, rec.fit), "is_fitted_")
    clf = quorlin_arbitrary_classifier(None, rec.proba, fit_function=rec.fit)
    assert isinstance(clf, QoClassifier) and clf.name == "QoClassifier"
    assert clf.classes_ == [0, 1] and clf.is_fitted_
    with pytest.raises(TypeError):
        quorlin_arbitrary_regressor("r", rec.predict, alpha=1)


def _positive(X):
    return np.clip(np.asarray(X, dtype=float)[:, 0], 0, 1)


# What a probability function may return by mistake, and the shape the refusal names.
WRONG_SHAPES = {
    "one probability per row": (_positive, "an array of shape (3,)"),
    "one column": (lambda X: _positive(X)[:, None], "an array of shape (3, 1)"),
    "the two columns as rows": (lambda X: np.vstack([1 - _positive(X), _positive(X)]), "an array of shape (2, 3)"),
    "a row short": (lambda X: Recorder().proba(X)[:-1], "an array of shape (2, 2)"),
    "nothing": (lambda X: None, "a NoneType"),
}

# Every road a classifier's probabilities take.
PROBA_ROADS = {
    "predict_proba": lambda model: model.predict_proba(X),
    "predict": lambda model: model.predict(X),
    "decision_function": lambda model: model.decision_function(X),
    "calibrate_proba": lambda model: model.calibrate_proba(X, [0, 1, 1]),
    "calibrate_interval": lambda model: model.calibrate_interval(X, [0, 1, 1]),
}


@pytest.mark.parametrize("road", list(PROBA_ROADS))
@pytest.mark.parametrize("returned", list(WRONG_SHAPES))
def test_probabilities_of_another_shape_are_refused_naming_the_function(returned, road):
    function, got = WRONG_SHAPES[returned]
    model = QoClassifier(function)
    with pytest.raises(ValueError) as info:
        PROBA_ROADS[road](model)
    assert str(info.value) == (
        "The model 'QoClassifier' gave class probabilities as " + got + ", but it has 2 classes (0, 1): "
        "predict_proba (or the function given for it) must answer one row per row of X and one column per class, "
        "in the order of classes_, an array of shape (3, 2) here. For the probability p of the positive class "
        "alone, answer np.column_stack([1 - p, p]).")
    assert not hasattr(model, "calibrator_") and getattr(model, "quantile_", None) is None


def test_a_suite_refuses_one_probability_per_row_before_any_score():
    import pandas as pd

    from quorlin import DataSet, TestSuite

    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"a": rng.uniform(size=80), "b": rng.normal(size=80)})
    frame["y"] = (frame["a"] + rng.normal(scale=0.3, size=80) > 0.5).astype(int)
    ds = DataSet(name="one column")
    ds.load_dataframe(frame)
    ds.set_random_split(random_state=0)
    suite = TestSuite(ds, QoClassifier(_positive))
    with pytest.raises(ValueError, match=r"^The model 'QoClassifier' gave class probabilities as an array of "
                       r"shape \(64,\), but it has 2 classes \(0, 1\)"):
        suite.diagnose_accuracy_table()
    two_columns = TestSuite(ds, QoClassifier(lambda rows: np.column_stack([1 - _positive(rows), _positive(rows)])))
    assert two_columns.diagnose_accuracy_table().table.loc["test", "AUC"] > 0.5


def _matrix(values):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)  # NumPy's advice against the class
        return np.matrix(values)


def _torch_output(X):
    # A network's output: float32, part of the graph that autograd keeps (it requires grad).
    import torch

    weight = torch.ones(1, dtype=torch.float32, requires_grad=True)
    return weight * torch.as_tensor(Recorder().proba(X), dtype=torch.float32)


@pytest.mark.parametrize("returned, tolerance, dtype", [
    (lambda X: Recorder().proba(X).tolist(), 0, np.float64),
    # Labelled by the classes (a frame labelled otherwise is refused: test_probabilities_scored).
    (lambda X: __import__("pandas").DataFrame(Recorder().proba(X), columns=[0, 1]), 0, np.float64),
    (lambda X: _matrix(Recorder().proba(X)), 0, np.float64),
    # A network's float32 keeps its precision (the toolkit's own networks answer float32 too).
    (_torch_output, float(np.finfo(np.float32).eps), np.float32),
], ids=["a list of rows", "a frame of two columns", "a NumPy matrix", "a torch tensor that requires grad"])
def test_two_columns_of_any_array_kind_are_read_as_their_numbers(returned, tolerance, dtype):
    # Every score reads the probabilities alike: as the plain array of their numbers.
    model = QoClassifier(returned)
    proba = model.predict_proba(X)
    assert type(proba) is np.ndarray and proba.dtype == dtype
    np.testing.assert_allclose(proba, Recorder().proba(X), rtol=0, atol=tolerance)
    assert list(model.predict(X)) == [0, 1, 0]
