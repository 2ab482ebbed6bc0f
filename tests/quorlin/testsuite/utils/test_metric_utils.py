import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics as skm
from sklearn.linear_model import LogisticRegression

from quorlin.testsuite.utils import metric_utils as mu

NO_RESPONSE = "Model does not have function predict_proba or decision_function."


@pytest.fixture(scope="module")
def fitted():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(200, 3))
    y = (X[:, 0] + 0.5 * rng.normal(size=200) > 0).astype(int)
    return LogisticRegression().fit(X, y), X, y


SIGNS = {"MSE": -1, "MAE": -1, "R2": 1, "ACC": 1, "AUC": 1, "F1": 1, "LogLoss": -1, "Brier": -1,
         "Precision": 1, "Recall": 1}
LIBRARY = {
    "MSE": (skm.mean_squared_error, "labels"), "MAE": (skm.mean_absolute_error, "labels"),
    "R2": (skm.r2_score, "labels"), "ACC": (skm.accuracy_score, "labels"),
    "AUC": (skm.roc_auc_score, "proba"), "F1": (skm.f1_score, "labels"),
    "LogLoss": (skm.log_loss, "proba"), "Brier": (skm.brier_score_loss, "proba"),
    "Precision": (skm.precision_score, "labels"), "Recall": (skm.recall_score, "labels"),
}


@pytest.mark.parametrize("name", list(SIGNS))
def test_registry_matches_scikit_learn(fitted, name):
    model, X, y = fitted
    w = np.linspace(0.5, 2.0, len(y))
    sign, score, predict = mu.get_scorer_funcs(model, name)
    assert sign == SIGNS[name]
    func, kind = LIBRARY[name]
    expected_pred = model.predict(X) if kind == "labels" else model.predict_proba(X)[:, 1]
    np.testing.assert_array_equal(predict(X), expected_pred)
    assert score(y=y, prediction=predict(X)) == func(y, expected_pred)
    assert score(y, predict(X), sample_weight=w) == func(y, expected_pred, sample_weight=w)
    # A wrong weight length is a failure of the library call: NaN, never an exception.
    assert np.isnan(score(y=y, prediction=predict(X), sample_weight=w[:5]))


def test_label_predictions_are_the_bound_predict(fitted):
    model, _, _ = fitted
    assert mu.get_scorer_funcs(model, "ACC")[2] == model.predict


@pytest.mark.parametrize("name", ["mse", None, "Accuracy"])
def test_unknown_metric_names_raise(fitted, name):
    with pytest.raises(ValueError) as raised:
        mu.get_scorer_funcs(fitted[0], name)
    # The fixed text first; the valid names follow in the message itself.
    assert str(raised.value) == ("Invalid metric name encountered. %r is not a metric name. Valid names (case "
                                 "counts): MSE, MAE, R2 for regression; AUC, ACC, F1, LogLoss, Precision, Recall, "
                                 "Brier for classification." % (name,))


def test_model_without_predict_fails_for_any_name():
    with pytest.raises(AttributeError):
        mu.get_scorer_funcs(object(), "MSE")


def test_scoring_edge_cases():
    ones = np.array([1, 1, 1])
    assert np.isnan(mu.safe_roc_auc_score(ones, np.array([0.2, 0.5, 0.9])))
    assert mu.safe_accuracy_score(ones, np.array([1, 0, 1])) == pytest.approx(2 / 3)
    assert mu.safe_accuracy_score(pd.Series([1, 0]), pd.Series([1, 1])) == 0.5
    assert np.isnan(mu.safe_log_loss(np.array([0, 1, 2]), np.array([0.1, 0.5, 0.9])))
    three = np.array([0, 1, 2, 1])
    for f in (mu.safe_f1_score, mu.safe_precision_score, mu.safe_recall_score):
        assert np.isnan(f(three, three))
    # No predicted (or no true) positive: 0, scikit-learn's value for a zero division, said quietly.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert mu.safe_precision_score(np.array([0, 1, 1]), np.array([0, 0, 0])) == 0.0
        assert mu.safe_recall_score(np.array([0, 0, 0]), np.array([0, 1, 1])) == 0.0
        assert mu.safe_f1_score(np.array([0, 0, 0]), np.array([0, 0, 0])) == 0.0


ALL_SCORERS = [mu.safe_mean_squared_error, mu.safe_mean_absolute_error, mu.safe_r2_score,
               mu.safe_accuracy_score, mu.safe_roc_auc_score, mu.safe_f1_score, mu.safe_log_loss,
               mu.safe_brier_score_loss, mu.safe_precision_score, mu.safe_recall_score]


@pytest.mark.parametrize("func", ALL_SCORERS)
def test_unconvertible_or_plain_list_inputs_give_nan(func):
    assert np.isnan(func(np.array(["yes", "no"]), np.array(["no", "no"])))
    assert np.isnan(func([0, 1], [0, 1]))


@pytest.mark.parametrize("func", ALL_SCORERS[:3])
def test_regression_scorers_reject_empty_and_nan(func):
    assert np.isnan(func(np.array([]), np.array([])))
    assert np.isnan(func(np.array([1.0, np.nan]), np.array([1.0, 2.0])))


def test_non_exception_errors_pass_through():
    class Boom:
        def astype(self, _):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        mu.safe_mean_squared_error(Boom(), np.array([1.0]))


class _ProbaOnly:
    def __init__(self, p):
        self.p = np.asarray(p, dtype=float)

    def predict(self, X):
        return (self.p > 0.5).astype(int)

    def predict_proba(self, X):
        return np.column_stack([1 - self.p, self.p])


class _DecisionOnly:
    def predict(self, X):
        return np.zeros(len(X))

    def decision_function(self, X):
        return np.arange(len(X), dtype=float)


def test_log_odds_clip_and_response_methods():
    m = _ProbaOnly([1.0, 0.0, 0.5])
    logit = mu.get_predict_func(model=m, task_type="Classification", response_method="decision_function")(None)
    np.testing.assert_allclose(logit, [np.log(0.99999 / 1e-05), -np.log(0.99999 / 1e-05), 0.0])
    assert logit[0] == pytest.approx(11.5129, abs=1e-4)
    auto = mu.get_predict_func(model=m, task_type="Classification", response_method="auto")
    np.testing.assert_array_equal(auto(None), m.p)
    reg = mu.get_predict_func(model=m, task_type="Regression", response_method="predict_proba")
    np.testing.assert_array_equal(reg(None), m.predict(None))


@pytest.mark.parametrize("model,method", [(object(), "auto"), (_ProbaOnly([0.2]), "predict"),
                                          (_ProbaOnly([0.2]), "something")])
def test_get_predict_func_refusals(model, method):
    with pytest.raises(ValueError, match="^Model does not have function predict_proba or decision_function.$"):
        mu.get_predict_func(model=model, task_type="Classification", response_method=method)


def test_decision_function_only_model_uses_its_own_decision_function():
    f = mu.get_predict_func(model=_DecisionOnly(), task_type="Classification", response_method="auto")
    np.testing.assert_array_equal(f(np.zeros((3, 1))), [0.0, 1.0, 2.0])


def test_unknown_task_type_raises():
    with pytest.raises(ValueError):
        mu.get_predict_func(model=_ProbaOnly([0.2]), task_type=None)


def test_probability_metrics_bind_lazily():
    _, _, predict = mu.get_scorer_funcs(_DecisionOnly(), "AUC")
    # Binding succeeds; the call says what is missing instead of failing on an attribute.
    with pytest.raises(ValueError, match="^Model _DecisionOnly has no predict_proba, which the classification"):
        predict(np.zeros((2, 1)))


def test_rows_with_target_leave_out_missing_targets():
    import warnings

    x = np.arange(10.0).reshape(5, 2)
    y = np.array([1.0, np.nan, 0.0, np.nan, 1.0])
    weight = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        kept_x, kept_y, kept_w = mu.rows_with_target(x, y, weight, split="test")
    assert [str(w.message) for w in caught] == [
        "2 of 5 rows of the split 'test' have no target value (NaN) and are left out of its scores."]
    np.testing.assert_array_equal(kept_x, x[[0, 2, 4]])
    np.testing.assert_array_equal(kept_y, [1.0, 0.0, 1.0])
    np.testing.assert_array_equal(kept_w, [1.0, 3.0, 5.0])
    labels = np.array(["a", None, "b"], dtype=object)
    with pytest.warns(UserWarning, match="^1 of 3 rows have no target value \\(NaN\\)"):
        assert mu.rows_with_target(x[:3], labels)[1].tolist() == ["a", "b"]
    full = (x, np.ones(5), None)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert all(a is b for a, b in zip(mu.rows_with_target(*full), full))
        assert mu.rows_with_target(x, None, None) == (x, None, None)
