import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone, is_classifier, is_regressor
from sklearn.ensemble import (
    BaggingClassifier,
    GradientBoostingClassifier,
    HistGradientBoostingClassifier,
    RandomForestRegressor,
)
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression, SGDClassifier
from sklearn.model_selection import GridSearchCV
from sklearn.neighbors import KNeighborsRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from sklearn.utils.validation import check_is_fitted

from quorlin.models import (
    QoSKLearnClassifier,
    QoSKLearnRegressor,
    quorlin_sklearn_classifier,
    quorlin_sklearn_regressor,
)


class WeightlessRegressor(RegressorMixin, BaseEstimator):
    """An estimator whose fit takes no sample_weight."""

    def fit(self, X, y):
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


class PickyRegressor(RegressorMixin, BaseEstimator):
    """Accepts sample_weight but fails on the data, recording its calls."""

    def __init__(self):
        self.calls = []

    def fit(self, X, y, sample_weight=None):
        self.calls.append(sample_weight)
        raise ValueError("bad data")


class BrokenRegressor(RegressorMixin, BaseEstimator):
    def fit(self, X, y, sample_weight=None):
        raise RuntimeError("boom")


def test_kind_and_default_name():
    reg = QoSKLearnRegressor(LinearRegression())
    clf = QoSKLearnClassifier(LogisticRegression())
    assert is_regressor(reg) and not is_classifier(reg)
    assert is_classifier(clf) and not is_regressor(clf)
    assert reg.name == "QoSKLearnRegressor"
    assert reg.get_params()["name"] == "QoSKLearnRegressor"

    class Derived(QoSKLearnRegressor):
        pass

    assert Derived(LinearRegression()).name == "Derived"


def test_estimator_is_held_by_reference_and_attributes_forwarded(reg_data):
    X, y, _ = reg_data
    forest = RandomForestRegressor(n_estimators=5, random_state=0)
    model = QoSKLearnRegressor(forest, name="rf")
    assert model.estimator is forest
    assert model.fit(X, y) is model
    assert model.estimators_ is forest.estimators_
    np.testing.assert_array_equal(model.feature_importances_, forest.feature_importances_)
    assert model.n_estimators == 5
    assert not hasattr(model, "predict_proba")
    with pytest.raises(AttributeError, match="no_such_thing"):
        model.no_such_thing


def test_object_without_estimator_answers_attribute_error():
    model = QoSKLearnRegressor.__new__(QoSKLearnRegressor)
    with pytest.raises(AttributeError):
        model.anything


@pytest.mark.parametrize("deep", [True, False])
def test_get_params_holds_name_and_estimator_only(deep):
    tree = DecisionTreeRegressor()
    params = QoSKLearnRegressor(tree, name="t").get_params(deep=deep)
    assert params == {"name": "t", "estimator": tree}
    assert list(params) == ["name", "estimator"]


def test_set_params_routes_name_estimator_and_the_rest():
    old, new = DecisionTreeRegressor(), DecisionTreeRegressor()
    model = QoSKLearnRegressor(old)
    assert model.set_params(max_depth=3) is model
    assert old.max_depth == 3
    model.set_params(name="renamed", estimator=new, max_depth=2)
    assert model.name == "renamed" and model.estimator is new
    assert new.max_depth == 2 and old.max_depth == 3
    assert model.set_params() is model
    with pytest.raises(ValueError):
        model.set_params(not_a_parameter=1)


def test_pipeline_parameters_use_the_estimator_names(reg_data):
    X, y, _ = reg_data
    model = QoSKLearnRegressor(make_pipeline(StandardScaler(), KNeighborsRegressor()))
    model.set_params(kneighborsregressor__n_neighbors=3)
    assert model.estimator.steps[1][1].n_neighbors == 3


@pytest.mark.parametrize(
    "wrapper, estimator, data",
    [(QoSKLearnRegressor, DecisionTreeRegressor(max_depth=3, random_state=0), "reg_data"),
     (QoSKLearnClassifier, DecisionTreeClassifier(max_depth=3, random_state=0), "clf_data")],
)
def test_clone_rebuilds_an_equal_unfitted_wrapper(wrapper, estimator, data, request):
    X, y, w = request.getfixturevalue(data)
    model = wrapper(estimator, name="dt").fit(X, y, sample_weight=w)
    copy = clone(model)
    assert type(copy) is wrapper and copy.name == "dt"
    assert copy.estimator is not model.estimator
    assert copy.estimator.get_params() == model.estimator.get_params()
    assert not copy.__sklearn_is_fitted__()
    copy.fit(X, y, sample_weight=w)
    np.testing.assert_allclose(copy.predict(X), model.predict(X))


def test_fitted_check_follows_the_estimator(reg_data):
    X, y, _ = reg_data
    model = QoSKLearnRegressor(LinearRegression())
    assert model.__sklearn_is_fitted__() is False
    with pytest.raises(NotFittedError):
        check_is_fitted(model)
    model.fit(X, y)
    check_is_fitted(model)
    assert QoSKLearnRegressor(LinearRegression().fit(X, y)).__sklearn_is_fitted__()
    assert QoSKLearnRegressor(object()).__sklearn_is_fitted__() is False


def test_weights_reach_the_estimator(reg_data):
    X, y, w = reg_data
    weighted = QoSKLearnRegressor(LinearRegression()).fit(X, y, sample_weight=w)
    expected = LinearRegression().fit(X, y, sample_weight=w)
    np.testing.assert_allclose(weighted.estimator.coef_, expected.coef_)


def test_estimator_without_sample_weight_is_fitted_without_weights_and_warned(reg_data):
    X, y, w = reg_data
    model = QoSKLearnRegressor(WeightlessRegressor())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert model.fit(X, y, sample_weight=w) is model
        model.fit(X, y)  # no weights given: nothing to warn about
    messages = [str(c.message) for c in caught if issubclass(c.category, UserWarning)]
    assert messages == [
        "WeightlessRegressor.fit does not accept sample_weight; the model is fitted without weights."
    ]
    assert model.predict(X[:2]).tolist() == [np.mean(y)] * 2


def test_data_errors_are_not_retried_without_weights(reg_data):
    X, y, w = reg_data
    picky = PickyRegressor()
    with pytest.raises(ValueError, match="bad data"):
        QoSKLearnRegressor(picky).fit(X, y, sample_weight=w)
    assert len(picky.calls) == 1 and picky.calls[0] is w
    with pytest.raises(RuntimeError, match="boom"):
        QoSKLearnRegressor(BrokenRegressor()).fit(X, y)


def test_classifier_uses_base_prediction_with_estimator_labels():
    X = np.array([[0.0], [1.0], [2.0], [3.0]])
    y = np.array(["cat", "cat", "dog", "dog"])
    model = QoSKLearnClassifier(LogisticRegression()).fit(X, y)
    assert list(model.classes_) == ["cat", "dog"]
    assert list(model.predict(X)) == list(y)
    np.testing.assert_allclose(model.decision_function(X),
                               np.log(model.predict_proba(X)[:, 1] / model.predict_proba(X)[:, 0]))


def _clipped_log_odds(p):
    p = np.clip(p, 1e-07, 1 - 1e-07)
    return np.log(p / (1 - p))


# Estimators with the factor that turns their decision function into the log-odds of their
# probabilities; None where the probabilities are no logistic function of it.
_OWN_LOG_ODDS = [
    ("logistic", lambda: LogisticRegression(C=1e4), 1.0),
    ("logistic-multinomial", lambda: LogisticRegression(C=1e4, multi_class="multinomial"), 2.0),
    ("sgd-log-loss", lambda: SGDClassifier(loss="log_loss", alpha=1e-5, random_state=0), 1.0),
    ("gradient-boosting", lambda: GradientBoostingClassifier(n_estimators=50, max_depth=1, learning_rate=1.0,
                                                             random_state=0), 1.0),
    ("gradient-boosting-exponential", lambda: GradientBoostingClassifier(
        loss="exponential", n_estimators=50, max_depth=1, learning_rate=1.0, random_state=0), 2.0),
    ("hist-gradient-boosting", lambda: HistGradientBoostingClassifier(max_iter=50, learning_rate=1.0,
                                                                      random_state=0), 1.0),
    ("pipeline", lambda: make_pipeline(StandardScaler(), LogisticRegression(C=1e4)), 1.0),
    ("search", lambda: GridSearchCV(LogisticRegression(), {"C": [1e3, 1e4]}, cv=2), 1.0),
    ("sgd-modified-huber", lambda: SGDClassifier(loss="modified_huber", random_state=0), None),
    ("svm", lambda: SVC(probability=True, random_state=0), None),
    ("bagged-logistic", lambda: BaggingClassifier(LogisticRegression(C=1e4), n_estimators=3, random_state=0), None),
]


@pytest.mark.filterwarnings("ignore:.*multi_class.*:FutureWarning")
@pytest.mark.parametrize("make, scale", [case[1:] for case in _OWN_LOG_ODDS], ids=[case[0] for case in _OWN_LOG_ODDS])
def test_decision_function_is_the_estimators_own_log_odds(separated_data, make, scale):
    X, y = separated_data
    model = QoSKLearnClassifier(make()).fit(X, y)
    proba = model.predict_proba(X)[:, 1]
    values = model.decision_function(X)
    if scale is None:
        np.testing.assert_allclose(values, _clipped_log_odds(proba))
        return
    own = scale * model.estimator.decision_function(X)
    assert np.sum(np.abs(own) > 16.2) >= 5
    np.testing.assert_allclose(values, own, rtol=1e-12)
    moderate = np.abs(values) < 12
    np.testing.assert_allclose(1 / (1 + np.exp(-values[moderate])), proba[moderate], rtol=1e-9, atol=1e-12)
    # A calibrator, when applied, gives the log-odds of its probabilities.
    model.calibrate_proba(X, y)
    np.testing.assert_allclose(model.decision_function(X), _clipped_log_odds(model.predict_proba(X)[:, 1]))
    np.testing.assert_allclose(model.decision_function(X, calibration=False), own, rtol=1e-12)


def test_multiclass_probabilities_pass_through_uncalibrated():
    # Fitting through the wrapper is binary only; an estimator fitted on more classes
    # before it was wrapped still gives all its columns.
    X = np.arange(9.0).reshape(-1, 1)
    y = np.repeat([0, 1, 2], 3)
    with pytest.raises(ValueError, match="Only binary classification is supported, but y has 3 classes"):
        QoSKLearnClassifier(LogisticRegression()).fit(X, y)
    model = QoSKLearnClassifier(LogisticRegression().fit(X, y))
    assert model.predict_proba(X).shape == (9, 3)
    np.testing.assert_array_equal(model.predict(X), model.estimator.predict(X))


def test_factories_build_wrappers_around_the_given_object():
    tree = DecisionTreeRegressor()
    reg = quorlin_sklearn_regressor("r", tree)
    assert isinstance(reg, QoSKLearnRegressor) and reg.estimator is tree and reg.name == "r"
    logit = LogisticRegression()
    clf = quorlin_sklearn_classifier(name=None, estimator=logit)
    assert isinstance(clf, QoSKLearnClassifier) and clf.estimator is logit
    assert clf.name == "QoSKLearnClassifier"
    with pytest.raises(TypeError):
        quorlin_sklearn_regressor("r", tree, extra=1)


def test_pipeline_fits_without_weights_and_reports_weight_errors(reg_data):
    X, y, w = reg_data
    model = QoSKLearnRegressor(make_pipeline(StandardScaler(), LinearRegression()))
    assert model.fit(X, y).predict(X).shape == (len(y),)
    # Its fit takes **params: the pipeline's own refusal reaches the caller.
    with pytest.raises(ValueError, match="sample_weight"):
        model.fit(X, y, sample_weight=w)
    model.fit(X, y, linearregression__sample_weight=w)
    expected = LinearRegression().fit(StandardScaler().fit_transform(X), y, sample_weight=w)
    np.testing.assert_allclose(model.estimator.steps[1][1].coef_, expected.coef_)


def test_deepcopy_gives_a_wrapper_not_the_estimator(reg_data):
    import copy

    from catboost import CatBoostRegressor

    X, y, _ = reg_data
    model = QoSKLearnRegressor(CatBoostRegressor(iterations=5, verbose=0), name="cb").fit(X, y)
    twin = copy.deepcopy(model)
    assert type(twin) is QoSKLearnRegressor and twin.name == "cb"
    assert twin.estimator is not model.estimator
    np.testing.assert_allclose(twin.predict(X), model.predict(X))
    assert not hasattr(model, "__array__")
