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
