import pickle

import numpy as np
import pytest
from scipy.special import expit
from catboost import CatBoostClassifier, CatBoostRegressor
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.base import clone
from sklearn.ensemble import (
    GradientBoostingClassifier,
    GradientBoostingRegressor,
    RandomForestClassifier,
    RandomForestRegressor,
)
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from xgboost import XGBClassifier, XGBRegressor

from quorlin.models import (
    QoCatBoostClassifier,
    QoLogisticRegression,
    QoCatBoostRegressor,
    QoDecisionTreeClassifier,
    QoDecisionTreeRegressor,
    QoGradientBoostingClassifier,
    QoGradientBoostingRegressor,
    QoLGBMClassifier,
    QoLGBMRegressor,
    QoRandomForestClassifier,
    QoRandomForestRegressor,
    QoXGBClassifier,
    QoXGBRegressor,
)
from quorlin.models.wrappers.builtin.fanova_base import FANOVATreeInterpretBase

XGB = dict(n_estimators=10, max_depth=2, random_state=0, n_jobs=1)
LGBM = dict(n_estimators=10, max_depth=2, random_state=0, verbose=-1, n_jobs=1)
LGBM_LINEAR = dict(n_estimators=10, max_depth=1, linear_tree=True, random_state=0, verbose=-1,
                   n_jobs=1)
CATBOOST = dict(iterations=10, depth=2, random_seed=0, verbose=0, thread_count=1)
FOREST = dict(n_estimators=5, max_depth=3, random_state=0)
GBM = dict(n_estimators=10, max_depth=2, random_state=0)
TREE = dict(max_depth=3, random_state=0)

CASES = [
    (QoXGBRegressor, XGBRegressor, XGB, "reg"),
    (QoXGBClassifier, XGBClassifier, XGB, "clf"),
    (QoLGBMRegressor, LGBMRegressor, LGBM, "reg"),
    (QoLGBMRegressor, LGBMRegressor, LGBM_LINEAR, "reg"),
    (QoLGBMClassifier, LGBMClassifier, LGBM, "clf"),
    (QoCatBoostRegressor, CatBoostRegressor, CATBOOST, "reg"),
    (QoCatBoostClassifier, CatBoostClassifier, CATBOOST, "clf"),
    (QoRandomForestRegressor, RandomForestRegressor, FOREST, "reg"),
    (QoRandomForestClassifier, RandomForestClassifier, FOREST, "clf"),
    (QoGradientBoostingRegressor, GradientBoostingRegressor, GBM, "reg"),
    (QoGradientBoostingClassifier, GradientBoostingClassifier, GBM, "clf"),
    (QoDecisionTreeRegressor, DecisionTreeRegressor, TREE, "reg"),
    (QoDecisionTreeClassifier, DecisionTreeClassifier, TREE, "clf"),
]
IDS = [c[0].__name__ + ("-linear" if c[2] is LGBM_LINEAR else "") for c in CASES]


def _outputs(model, X, task):
    return model.predict(X) if task == "reg" else model.predict_proba(X)


@pytest.fixture(params=CASES, ids=IDS)
def case(request, reg_data, clf_data):
    wrapper, library, kwargs, task = request.param
    X, y, w = reg_data if task == "reg" else clf_data
    return wrapper, library, kwargs, task, X, y, w


# The reference LightGBM estimators name the columns of the array they are fitted on, then warn
# that the array they predict has no column names.
@pytest.mark.filterwarnings("ignore:X does not have valid feature names, but LGBM:UserWarning")
def test_wrapper_matches_library_with_and_without_weights(case):
    wrapper, library, kwargs, task, X, y, w = case
    for weights in (None, w):
        model = wrapper(**kwargs)
        assert model.fit(X, y, sample_weight=weights) is model
        reference = library(**kwargs).fit(X, y, sample_weight=weights)
        np.testing.assert_allclose(_outputs(model, X, task), _outputs(reference, X, task),
                                   rtol=1e-6)
        assert model.__sklearn_is_fitted__()


def test_get_params_are_the_library_parameters(case):
    wrapper, library, kwargs, task, X, y, w = case
    model = wrapper("named", **kwargs)
    assert model.name == "named"
    assert wrapper().name == wrapper.__name__
    params = model.get_params()
    assert params == model.estimator.get_params()
    assert "name" not in params and "estimator" not in params
    for key, value in kwargs.items():
        assert params[key] == value


def test_clone_and_refit_give_the_same_model(case):
    wrapper, library, kwargs, task, X, y, w = case
    model = wrapper("named", **kwargs).fit(X, y, sample_weight=w)
    copy = clone(model)
    assert type(copy) is wrapper
    assert copy.name == wrapper.__name__  # the name is not a parameter
    assert copy.estimator is not model.estimator
    assert not copy.__sklearn_is_fitted__()
    copy.fit(X, y, sample_weight=w)
    np.testing.assert_allclose(_outputs(copy, X, task), _outputs(model, X, task), rtol=1e-6)
    rebuilt = wrapper(**model.get_params(deep=False))
    assert rebuilt.get_params() == model.get_params()


def test_save_with_dill_load_with_pickle(case, tmp_path):
    wrapper, library, kwargs, task, X, y, w = case
    model = wrapper("saved", **kwargs).fit(X, y)
    if task == "reg":
        model.calibrate_interval(X, y)
    else:
        model.calibrate_proba(X, y, method="sigmoid")
        model.calibrate_interval(X, y)
    path = tmp_path / "model.pkl"
    model.save(str(path))
    with open(path, "rb") as file:
        loaded = pickle.load(file)
    assert type(loaded) is wrapper and loaded.name == "saved"
    np.testing.assert_allclose(_outputs(loaded, X, task), _outputs(model, X, task))
    if task == "reg":
        np.testing.assert_allclose(loaded.predict_interval(X), model.predict_interval(X))
    else:
        assert list(loaded.predict_interval(X)) == list(model.predict_interval(X))
        np.testing.assert_allclose(loaded.decision_function(X), model.decision_function(X))


def test_first_positional_argument_is_the_name():
    forest = QoRandomForestRegressor("rf", 50)
    assert forest.name == "rf" and forest.estimator.n_estimators == 50
    tree = QoDecisionTreeRegressor(5)
    assert tree.name == 5 and tree.estimator.max_depth is None


def test_defaults_are_the_library_defaults():
    assert QoGradientBoostingRegressor().get_params() == GradientBoostingRegressor().get_params()
    assert QoXGBRegressor().get_params() == XGBRegressor().get_params()
    # CatBoost's, but for the training files it would write into the working folder.
    cat = QoCatBoostClassifier("cb", depth=2, iterations=50)
    assert cat.name == "cb" and cat.get_params() == {"depth": 2, "iterations": 50, "allow_writing_files": False}
    assert QoCatBoostClassifier(allow_writing_files=True).get_params() == {"allow_writing_files": True}


def test_lightgbm_linear_trees_reported_and_estimator_keyword_not_used(reg_data):
    X, y, _ = reg_data
    model = QoLGBMRegressor(linear_trees=True, max_depth=1, verbose=-1, n_estimators=5, n_jobs=1)
    params = model.get_params()
    assert params["linear_trees"] is True and params["max_depth"] == 1
    model.fit(X, y)
    other = QoLGBMRegressor(estimator=object(), verbose=-1)
    assert isinstance(other.estimator, LGBMRegressor)
    assert "estimator" not in other.get_params()


def test_set_params_reaches_the_same_estimator():
    model = QoGradientBoostingRegressor()
    estimator = model.estimator
    assert model.set_params(name="gb", max_depth=2) is model
    assert model.name == "gb" and model.estimator is estimator
    assert model.get_params()["max_depth"] == 2


def test_fitted_attributes_are_read_from_the_estimator(reg_data):
    X, y, _ = reg_data
    gbm = QoGradientBoostingRegressor(**GBM).fit(X, y)
    assert gbm.estimators_ is gbm.estimator.estimators_
    cat = QoCatBoostRegressor(**CATBOOST).fit(X, y)
    assert cat.tree_count_ == cat.estimator.tree_count_ == 10


def test_effects_do_not_exist_before_extraction(reg_data):
    X, y, _ = reg_data
    model = QoXGBRegressor(**XGB).fit(X, y)
    assert isinstance(model, FANOVATreeInterpretBase)
    with pytest.raises(AttributeError):
        model.quorlin_effects_
    with pytest.raises(AttributeError):
        model.predict_effect(fidx=[0], X=X)


# Classifier wrappers set to reach log-odds past ±16.118 on separated rows, with the library's own
# log-odds (its raw margin) of the rows; None for an estimator that has none.
MARGIN_CASES = [
    (QoXGBClassifier, dict(n_estimators=30, max_depth=1, learning_rate=1.0, reg_lambda=0.0, min_child_weight=0.0,
                           random_state=0, n_jobs=1),
     lambda model, X: model.estimator.predict(X, output_margin=True)),
    (QoLGBMClassifier, dict(n_estimators=30, max_depth=1, learning_rate=1.0, min_child_samples=5, random_state=0,
                            verbose=-1, n_jobs=1),
     lambda model, X: model.estimator.predict(X, raw_score=True)),
    (QoLGBMClassifier, dict(n_estimators=30, max_depth=1, learning_rate=1.0, min_child_samples=5, sigmoid=0.5,
                            random_state=0, verbose=-1, n_jobs=1),
     lambda model, X: 0.5 * model.estimator.predict(X, raw_score=True)),
    (QoCatBoostClassifier, dict(iterations=60, depth=1, learning_rate=1.0, l2_leaf_reg=1e-3, random_seed=0,
                                verbose=0, thread_count=1),
     lambda model, X: model.estimator.predict(X, prediction_type="RawFormulaVal")),
    (QoGradientBoostingClassifier, dict(n_estimators=50, max_depth=1, learning_rate=1.0, random_state=0),
     lambda model, X: model.estimator.decision_function(X)),
    (QoLogisticRegression, dict(C=1e4), lambda model, X: model._decision_function(X)),
    (QoRandomForestClassifier, FOREST, None),
    (QoDecisionTreeClassifier, TREE, None),
]


def test_a_booster_whose_probabilities_are_its_margins_is_refused_by_name(separated_data):
    # XGBoost's "binary:logitraw" hands out raw margins where probabilities are asked for.
    X, y = separated_data
    model = QoXGBClassifier(objective="binary:logitraw", name="margins", **XGB).fit(X, y)
    for ask in (model.predict_proba, model.predict, model.decision_function):
        with pytest.raises(ValueError, match=r"^The model 'margins' gave class probabilities that cannot be scored: "
                                             r"values outside \[0, 1\] in \d+ of %d rows" % len(X)):
            ask(X)


def _clipped_log_odds(p):
    p = np.clip(p, 1e-07, 1 - 1e-07)
    return np.log(p / (1 - p))


@pytest.mark.parametrize("wrapper, kwargs, margin", MARGIN_CASES,
                         ids=[c[0].__name__ + ("-sigmoid" if "sigmoid" in c[1] else "-logitraw" if "objective" in c[1]
                                               else "") for c in MARGIN_CASES])
def test_decision_function_is_the_estimators_own_log_odds(separated_data, wrapper, kwargs, margin):
    X, y = separated_data
    model = wrapper(**kwargs).fit(X, y)
    proba = model.predict_proba(X)[:, 1]
    values = model.decision_function(X)
    if margin is None:
        # No score whose logistic function the probabilities are: the clipped log-odds of the probabilities.
        np.testing.assert_allclose(values, _clipped_log_odds(proba))
        return
    own = np.asarray(margin(model, X), dtype=float)
    assert np.sum(np.abs(own) > 16.2) >= 5
    np.testing.assert_array_equal(values, own)
    # They are the log-odds of the probabilities (XGBoost computes them in single precision).
    moderate = np.abs(values) < 12
    np.testing.assert_allclose(expit(values[moderate]), proba[moderate], rtol=1e-6, atol=1e-9)
    # With a calibrator applied the log-odds are the calibrated probabilities'; without, the model's own.
    model.calibrate_proba(X, y, method="isotonic")
    np.testing.assert_allclose(model.decision_function(X), _clipped_log_odds(model.predict_proba(X)[:, 1]))
    np.testing.assert_array_equal(model.decision_function(X, calibration=False), own)
    model.reset_calibrate_proba()
    np.testing.assert_array_equal(model.decision_function(X), own)
