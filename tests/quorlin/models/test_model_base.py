import pickle
import warnings

import numpy as np
import pytest
import sklearn
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import DataConversionWarning
from sklearn.isotonic import IsotonicRegression
from sklearn.linear_model import LinearRegression, LogisticRegression

from quorlin.models import (
    ModelBaseClassifier,
    ModelBaseRegressor,
    QoClassifier,
    QoSKLearnClassifier,
    QoSKLearnRegressor,
)
from quorlin.models import base as model_base
from quorlin.models.base import ModelBase

NOT_CALIBRATED = "Run fit_conformal first to fit the conformal prediction model."
# The step it names is the model's calibrate_interval: the message says so.
NAMES_THE_METHOD = (r"^Run fit_conformal first to fit the conformal prediction model\. On this model that step is "
                    r"calibrate_interval: model\.calibrate_interval\(X, y\) on rows held out from fit, then "
                    r"predict_interval\(X\)\.$")
LOGIT_LIMIT = 16.118095550958316


class OwnRegressor(RegressorMixin, ModelBaseRegressor):
    """A regressor of the kind the toolkit's own families are."""

    def fit(self, X, y, sample_weight=None):
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        self.estimator_ = LinearRegression().fit(X, y, sample_weight=sample_weight)
        return self

    def _predict(self, X):
        return self.estimator_.predict(X)


class OwnClassifier(ClassifierMixin, ModelBaseClassifier):
    def fit(self, X, y, sample_weight=None):
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        return self


class Neither(ModelBase):
    pass


def proba_from_first_column(X):
    """Probability model whose class-1 probability is the first feature."""
    p = np.asarray(X, dtype=float)[:, 0]
    return np.column_stack([1 - p, p])


@pytest.fixture
def column_classifier():
    return QoClassifier(proba_from_first_column)


# ---------------------------------------------------------------- name, version


def test_name_default_set_none_and_empty():
    model = OwnRegressor()
    assert model.name == "OwnRegressor"
    model.name = "mine"
    assert model.name == "mine"
    model.name = ""
    assert model.name == ""
    model.name = None
    assert model.name == "OwnRegressor"
    assert model.version == 1


def test_version_has_no_setter(reg_data):
    model = OwnRegressor().fit(*reg_data)
    assert model.version == 1
    with pytest.raises(AttributeError):
        model.version = 2


# ------------------------------------------------------- scikit-learn version branch


@pytest.mark.parametrize(
    "text, older",
    [("1.5.2", True), ("1.6.0", False), ("1.6.1", False), ("1.10.0", False),
     ("1.6.dev0", True), ("1.6rc1", True), ("1.6", False)],
)
def test_version_branch_follows_version_ordering(text, older):
    assert model_base._uses_estimator_validation(text) is older


def test_old_scikit_learn_uses_the_estimator_method(monkeypatch):
    calls = []

    class OldStyle(OwnRegressor):
        def _validate_data(self, X, y, **kwargs):
            calls.append(kwargs)
            return np.asarray(X, dtype=float), np.asarray(y, dtype=float)

    monkeypatch.setattr(sklearn, "__version__", "1.5.2")
    X, y, w = OldStyle()._validate_fit_inputs([[1.0], [2.0]], [1, 2], None)
    assert calls == [{"y_numeric": True}]
    np.testing.assert_array_equal(y, [1.0, 2.0])

    monkeypatch.setattr(sklearn, "__version__", "1.6.0")
    OldStyle()._validate_fit_inputs([[1.0], [2.0]], [1, 2], None)
    assert len(calls) == 1  # the module function took over


# --------------------------------------------------------------- fit validation


@pytest.mark.parametrize(
    "labels, classes, expected",
    [(["b", "a", "b"], ["a", "b"], [1.0, 0.0, 1.0]),
     ([2, 1, 2], [1, 2], [1.0, 0.0, 1.0])],
)
def test_classifier_labels_become_indicator_of_second_class(labels, classes, expected):
    model = OwnClassifier()
    X, y, w = model._validate_fit_inputs(np.arange(6.0).reshape(3, 2), labels, None)
    assert list(model.classes_) == classes
    np.testing.assert_array_equal(y, expected)
    assert y.dtype == float
    np.testing.assert_array_equal(w, np.ones(3))


@pytest.mark.parametrize("model", [OwnClassifier(), OwnRegressor()])
def test_column_target_comes_back_flat(model):
    X = np.arange(8.0).reshape(4, 2)
    # scikit-learn's validation flattens the column and says so.
    with pytest.warns(DataConversionWarning, match="^A column-vector y was passed when a 1d array"):
        _, y, _ = model._validate_fit_inputs(X, np.array([[0], [1], [0], [1]]), None)
    assert y.shape == (4,)


def test_weights_are_rescaled_to_the_row_count():
    X = np.zeros((3, 1))
    _, _, w = OwnRegressor()._validate_fit_inputs(X, [1, 2, 3], [2, 2, 4])
    np.testing.assert_allclose(w, [0.75, 0.75, 1.5])
    _, _, w = OwnRegressor()._validate_fit_inputs(X, [1, 2, 3], np.array([[1], [1], [1]]))
    assert w.shape == (3,)


def test_weights_adding_up_to_zero_are_refused():
    with pytest.raises(ValueError, match="sample_weight adds up to zero"):
        OwnRegressor()._validate_fit_inputs(np.zeros((2, 1)), [1, 2], [0, 0])


def test_more_than_two_classes_are_refused_without_state():
    model = OwnClassifier()
    with pytest.raises(ValueError, match="Only binary classification is supported, but y has 3 classes."):
        model._validate_fit_inputs(np.zeros((3, 1)), [0, 1, 2], None)
    assert not hasattr(model, "classes_")
    assert "label_binarizer_" not in vars(model)


def test_validation_errors_propagate_without_state():
    model = OwnClassifier()
    with pytest.raises(ValueError):
        model._validate_fit_inputs(np.array([[np.nan], [1.0]]), [0, 1], None)
    assert "classes_" not in vars(model)


def test_model_of_neither_kind_is_not_validated():
    X = [["a"], ["b"]]
    X_out, y, w = Neither()._validate_fit_inputs(X, [[1], [2]], None)
    assert X_out is X
    np.testing.assert_array_equal(y, [1, 2])
    np.testing.assert_array_equal(w, [1.0, 1.0])


# ------------------------------------------------------------------ save / load


def test_save_then_standard_pickle_load_keeps_calibration(tmp_path, clf_data):
    X, y, _ = clf_data
    model = QoSKLearnClassifier(LogisticRegression(), name="lr").fit(X, y)
    model.calibrate_proba(X, y, method="isotonic")
    model.calibrate_interval(X, y)
    path = str(tmp_path / "lr.pkl")
    assert model.save(path) is None
    with open(path, "rb") as file:
        loaded = pickle.load(file)
    assert loaded.name == "lr"
    np.testing.assert_allclose(loaded.predict_proba(X), model.predict_proba(X))
    assert list(loaded.predict_interval(X[:5])) == list(model.predict_interval(X[:5]))
    assert "load" in ModelBase.load.__doc__ and "trusted" in ModelBase.load.__doc__


def test_load_returns_saved_object_and_leaves_caller_unchanged(tmp_path, reg_data):
    X, y, _ = reg_data
    fitted = QoSKLearnRegressor(LinearRegression()).fit(X, y)
    fitted.calibrate_interval(X, y)
    path = str(tmp_path / "m.pkl")
    fitted.save(path)
    unfitted = QoSKLearnRegressor(LinearRegression())
    loaded = unfitted.load(path)
    assert not unfitted.__sklearn_is_fitted__()
    np.testing.assert_allclose(loaded.predict_interval(X), fitted.predict_interval(X))


def test_load_of_missing_file_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        OwnRegressor().load(str(tmp_path / "none.pkl"))


# ------------------------------------------------------ regressor intervals


@pytest.fixture(scope="module")
def calibrated_regressor(reg_data):
    X, y, _ = reg_data
    model = OwnRegressor().fit(X, y)
    model.calibrate_interval(X, y)
    return model


def test_regressor_interval_needs_calibration(reg_data):
    X, y, _ = reg_data
    model = OwnRegressor().fit(X, y)
    model.reset_calibrate_interval()  # never calibrated: nothing happens
    with pytest.raises(ValueError, match=NAMES_THE_METHOD):
        model.predict_interval(X)
    model.calibrate_interval(X, y)
    assert model.predict_interval(X).shape == (len(y), 2)
    model.reset_calibrate_interval()
    assert model.model_qr_ is not None
    with pytest.raises(ValueError, match=NOT_CALIBRATED):
        model.predict_interval(X)


def test_regressor_interval_width_and_defaults(calibrated_regressor, reg_data):
    X, y, _ = reg_data
    model = calibrated_regressor
    assert list(model.model_qr_) == ["low", "high"]
    assert model.model_qr_["low"]["quantile"] == pytest.approx(0.05)
    assert model.model_qr_["high"]["quantile"] == pytest.approx(0.95)
    assert model.model_qr_["low"]["model"].max_depth == 5
    bounds = model.predict_interval(X)
    low_q = model.model_qr_["low"]["model"].predict(X)
    high_q = model.model_qr_["high"]["model"].predict(X)
    np.testing.assert_allclose(bounds[:, 1] - bounds[:, 0],
                               high_q - low_q + 2 * model.calibration_qval_)
    np.testing.assert_allclose(bounds[:, 0], model.predict(X) + low_q - model.calibration_qval_)
    coverage = np.mean((bounds[:, 0] <= y) & (y <= bounds[:, 1]))
    assert coverage > 0.8


def test_regressor_calibration_is_reproducible_and_accepts_column_target(
        calibrated_regressor, reg_data):
    X, y, _ = reg_data
    other = OwnRegressor().fit(X, y)
    other.calibrate_interval(X, y.reshape(-1, 1))
    np.testing.assert_allclose(other.predict_interval(X), calibrated_regressor.predict_interval(X))


def test_regressor_reset_proba_only_clears_existing_attribute():
    model = OwnRegressor()
    model.reset_calibrate_proba()
    assert not hasattr(model, "calibrator_")
    model.calibrator_ = "x"
    model.reset_calibrate_proba()
    assert model.calibrator_ is None


# ----------------------------------------------------- classifier calibration


def test_raw_probabilities_are_returned_unchanged():
    raw = np.array([[0.2, 0.3, 0.5]])
    model = QoClassifier(lambda X: raw)
    model.classes_ = [0, 1, 2]
    assert model.predict_proba(None) is raw
    model.calibrator_ = IsotonicRegression().fit([0, 1], [0, 1])
    assert model.predict_proba(None, calibration=False) is raw


@pytest.mark.parametrize("method", ["sigmoid", "isotonic"])
def test_calibrated_probabilities_are_two_columns_adding_to_one(column_classifier, method):
    rng = np.random.RandomState(0)
    X = rng.uniform(size=(200, 1))
    y = (rng.uniform(size=200) < X[:, 0] ** 2).astype(int)
    assert column_classifier.calibrate_proba(X, y, method=method) is column_classifier
    proba = column_classifier.predict_proba(X)
    assert proba.shape == (200, 2)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)


def test_default_method_is_sigmoid_and_later_method_replaces(column_classifier):
    X = np.array([[0.1], [0.4], [0.6], [0.9]])
    y = np.array([0, 1, 0, 1])
    column_classifier.calibrate_proba(X, y)
    assert isinstance(column_classifier.calibrator_, LogisticRegression)
    column_classifier.calibrate_proba(X, y, method="isotonic")
    once = QoClassifier(proba_from_first_column).calibrate_proba(X, y, method="isotonic")
    np.testing.assert_allclose(column_classifier.predict_proba(X), once.predict_proba(X))


def test_isotonic_clips_outside_the_calibration_range(column_classifier):
    X = np.array([[0.3], [0.4], [0.6], [0.7]])
    column_classifier.calibrate_proba(X, np.array([0, 0, 1, 1]), method="isotonic")
    proba = column_classifier.predict_proba(np.array([[0.0], [1.0]]))
    np.testing.assert_allclose(proba[:, 1], [0.0, 1.0])


def test_unknown_method_is_refused_and_keeps_calibrator(column_classifier):
    X = np.array([[0.2], [0.8]])
    column_classifier.calibrate_proba(X, [0, 1], method="isotonic")
    before = column_classifier.calibrator_
    with pytest.raises(ValueError, match=r"Invalid method\. Choose either 'sigmoid' or 'isotonic'\."):
        column_classifier.calibrate_proba(X, [0, 1], method="Sigmoid")
    assert column_classifier.calibrator_ is before


def test_failed_calibration_leaves_model_usable(column_classifier):
    X = np.array([[0.2], [0.8]])
    with pytest.raises(ValueError):
        column_classifier.calibrate_proba(X, [0, 1, 1])  # wrong number of labels
    assert not hasattr(column_classifier, "calibrator_")
    np.testing.assert_allclose(column_classifier.predict_proba(X)[:, 1], [0.2, 0.8])


def test_foreign_calibrator_is_reported(column_classifier):
    column_classifier.calibrator_ = object()
    with pytest.raises(ValueError, match=r"Calibration method not set properly\."):
        column_classifier.predict_proba(np.array([[0.5]]))
    assert column_classifier.predict_proba(np.array([[0.5]]), calibration=False).shape == (1, 2)
    column_classifier.reset_calibrate_proba()
    assert column_classifier.calibrator_ is None


def test_predict_takes_first_class_on_a_tie_and_keeps_label_type():
    model = QoClassifier(proba_from_first_column)
    model.classes_ = np.array(["no", "yes"])
    np.testing.assert_array_equal(model.predict(np.array([[0.5], [0.9], [0.1]])), ["no", "yes", "no"])


def test_decision_function_binary_is_clipped_log_odds(column_classifier):
    values = column_classifier.decision_function(np.array([[0.5], [1.0], [0.0]]))
    np.testing.assert_allclose(values, [0.0, LOGIT_LIMIT, -LOGIT_LIMIT])
    assert np.all(np.isfinite(values))


def test_decision_function_multiclass_rows_sum_to_zero():
    model = QoClassifier(lambda X: np.array([[0.2, 0.3, 0.5], [0.0, 0.0, 1.0]]))
    model.classes_ = [0, 1, 2]
    values = model.decision_function(None)
    assert values.shape == (2, 3)
    np.testing.assert_allclose(values.sum(axis=1), 0.0, atol=1e-9)


def test_decision_function_needs_two_classes():
    model = QoClassifier(lambda X: np.ones((1, 1)))
    model.classes_ = [0]
    with pytest.raises(ValueError, match="at least two classes"):
        model.decision_function(None)


# ---------------------------------------------------- classifier prediction sets


@pytest.mark.parametrize(
    "quantile, expected",
    [(0.1, [{0}, set(), {1}]), (0.6, [{0}, {0, 1}, {1}])],
)
def test_prediction_sets_for_a_given_threshold(column_classifier, quantile, expected):
    column_classifier.quantile_ = quantile
    sets = column_classifier.predict_interval(np.array([[0.02], [0.5], [0.97]]))
    assert sets.shape == (3,)
    assert list(sets) == expected


def test_classifier_interval_needs_calibration(column_classifier):
    column_classifier.reset_calibrate_interval()
    assert not hasattr(column_classifier, "quantile_")
    with pytest.raises(ValueError, match=NAMES_THE_METHOD):
        column_classifier.predict_interval(np.array([[0.5]]))
    X = np.array([[0.0], [0.25], [0.5], [0.0]])
    column_classifier.calibrate_interval(X, np.array([0, 0, 1, 1]), alpha=0.5)
    # Scores 0, 0.25, 0.5, 1: the ceil(5 * 0.5) = 3rd smallest.
    assert column_classifier.quantile_ == pytest.approx(0.5)
    assert list(column_classifier.predict_interval(np.array([[0.375], [0.625]]))) == [{0}, {1}]
    column_classifier.reset_calibrate_interval()
    with pytest.raises(ValueError, match=NOT_CALIBRATED):
        column_classifier.predict_interval(X)


def test_interval_uses_calibrated_probabilities(column_classifier):
    X = np.array([[0.3], [0.4], [0.6], [0.7]])
    y = np.array([0, 0, 1, 1])
    column_classifier.calibrate_proba(X, y, method="isotonic")
    with pytest.warns(UserWarning, match="at alpha 0.1 need at least 9 calibration rows, got 4"):
        column_classifier.calibrate_interval(X, y)
    assert column_classifier.quantile_ == pytest.approx(0.0)


@pytest.mark.parametrize("kind, alpha, rows, message", [
    # Prediction sets: one score per calibration row, (1 - alpha) / alpha of them at least.
    ("classifier", 0.1, 8, "Conformal prediction sets at alpha 0.1 need at least 9 calibration rows, got 8"),
    ("classifier", 0.1, 9, None),
    ("classifier", 0.05, 18, "Conformal prediction sets at alpha 0.05 need at least 19 calibration rows, got 18"),
    ("classifier", 0.05, 19, None),
    # Intervals: the correction is scored on half the rows.
    ("regressor", 0.1, 16, "Conformal intervals at alpha 0.1 need at least 17 calibration rows (9 score the "
                           "correction, the others fit the quantile models), got 16"),
    ("regressor", 0.1, 17, None),
    ("regressor", 0.05, 36, "Conformal intervals at alpha 0.05 need at least 37 calibration rows"),
    ("regressor", 0.05, 37, None),
])
def test_calibration_on_fewer_rows_than_alpha_needs_warns(kind, alpha, rows, message, reg_data, clf_data,
                                                          column_classifier):
    """The calibration is still made; below the rows its coverage needs a warning says so."""
    if kind == "classifier":
        X, y = np.linspace(0.05, 0.95, rows).reshape(-1, 1), np.arange(rows) % 2
        model = column_classifier
    else:
        X, y = reg_data[0][:rows], reg_data[1][:rows]
        model = OwnRegressor().fit(*reg_data[:2])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model.calibrate_interval(X, y, alpha=alpha)
    texts = [str(w.message) for w in caught]
    if message is None:
        assert texts == []
    else:
        assert len(texts) == 1 and texts[0].startswith(message)
    assert model.predict_interval(X).shape[0] == rows
