"""A hyper-parameter assigned as a plain attribute before fit is the one the fit uses and
get_params reports, as in scikit-learn, for every wrapper and every model family: the model
answers as the bare library (or the family) built with that parameter, and a clone and a
pickled copy keep it."""
import pickle
import warnings

import numpy as np
import pytest
from catboost import CatBoostClassifier, CatBoostRegressor
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.base import clone, is_classifier
from sklearn.datasets import make_classification, make_regression
from sklearn.ensemble import (
    GradientBoostingClassifier,
    GradientBoostingRegressor,
    RandomForestClassifier,
    RandomForestRegressor,
)
from sklearn.linear_model import ElasticNet, LogisticRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from xgboost import XGBClassifier, XGBRegressor

import quorlin.models as qm

XGB = dict(n_estimators=5, n_jobs=1, random_state=0)
LGBM = dict(n_estimators=5, verbose=-1, n_jobs=1, random_state=0)
CATBOOST = dict(iterations=5, verbose=0, thread_count=1, random_seed=0, allow_writing_files=False)
FOREST = dict(n_estimators=5, random_state=0, n_jobs=1)
BOOST = dict(n_estimators=5, random_state=0)
TREE = dict(random_state=0)
GAMINET = dict(max_epochs=(2, 2, 2), interact_num=2, n_jobs=1, max_iter_per_epoch=2, subnet_size_main_effect=(4,),
               subnet_size_interaction=(4,), warm_start=False)
RELU = dict(hidden_layer_sizes=(8,), max_epochs=5, n_jobs=1)
NEURAL_TREE = dict(nn_max_epochs=2, n_estimators=3)
MOE = dict(n_clusters=2, n_estimators=5, max_depth=2, n_jobs=1)
LEAF_KERNEL = dict(kernel_topk=20, n_clusters=2, nystrom_landmarks=20)
FUSE = dict(gbdt_params={"n_estimators": 5, "max_depth": 2, "random_state": 0},
            spectral_params={"epochs": 2, "d_phi": 8, "m_nlml": 32, "H": 2, "K": 4},
            interpret_n_grid=8, interpret_ref_size=60, max_interaction_features=3, max_interactions=2)


def _scaled_first_column(X, scale):
    return np.asarray(X)[:, 0] * scale


def _fit_nothing(X, y, sample_weight, scale):
    pass


# The classifier's probability function takes X alone: its fit function reads the keyword.
_SCALE_OF_FIT = {}


def _fit_scale(X, y, sample_weight, scale):
    _SCALE_OF_FIT["scale"] = scale


def _proba_of_fitted_scale(X):
    positive = 1.0 / (1.0 + np.exp(-_SCALE_OF_FIT["scale"] * np.asarray(X)[:, 0]))
    return np.column_stack([1 - positive, positive])


# (model made with its small settings, parameter, value assigned, the bare library estimator
# made with that value, or None to compare with the model made with it).
WRAPPERS = [
    (lambda: qm.QoElasticNet(), "alpha", 0.01, lambda: ElasticNet(alpha=0.01)),
    (lambda: qm.QoLogisticRegression(), "C", 0.05, lambda: LogisticRegression(C=0.05)),
    (lambda: qm.QoDecisionTreeRegressor(**TREE), "max_depth", 2, lambda: DecisionTreeRegressor(max_depth=2, **TREE)),
    (lambda: qm.QoDecisionTreeClassifier(**TREE), "max_depth", 2,
     lambda: DecisionTreeClassifier(max_depth=2, **TREE)),
    (lambda: qm.QoRandomForestRegressor(**FOREST), "max_depth", 2,
     lambda: RandomForestRegressor(max_depth=2, **FOREST)),
    (lambda: qm.QoRandomForestClassifier(**FOREST), "max_depth", 2,
     lambda: RandomForestClassifier(max_depth=2, **FOREST)),
    (lambda: qm.QoGradientBoostingRegressor(**BOOST), "learning_rate", 0.3,
     lambda: GradientBoostingRegressor(learning_rate=0.3, **BOOST)),
    (lambda: qm.QoGradientBoostingClassifier(**BOOST), "learning_rate", 0.3,
     lambda: GradientBoostingClassifier(learning_rate=0.3, **BOOST)),
    (lambda: qm.QoXGBRegressor(**XGB), "max_depth", 2, lambda: XGBRegressor(max_depth=2, **XGB)),
    (lambda: qm.QoXGBClassifier(**XGB), "max_depth", 2, lambda: XGBClassifier(max_depth=2, **XGB)),
    (lambda: qm.QoLGBMRegressor(**LGBM), "num_leaves", 4, lambda: LGBMRegressor(num_leaves=4, **LGBM)),
    (lambda: qm.QoLGBMClassifier(**LGBM), "num_leaves", 4, lambda: LGBMClassifier(num_leaves=4, **LGBM)),
    # CatBoost reports only the parameters given, so depth is not among them before it is set.
    (lambda: qm.QoCatBoostRegressor(**CATBOOST), "depth", 3, lambda: CatBoostRegressor(depth=3, **CATBOOST)),
    (lambda: qm.QoCatBoostClassifier(**CATBOOST), "depth", 3, lambda: CatBoostClassifier(depth=3, **CATBOOST)),
    (lambda: qm.QoSKLearnRegressor(DecisionTreeRegressor(**TREE)), "max_depth", 2,
     lambda: DecisionTreeRegressor(max_depth=2, **TREE)),
    (lambda: qm.QoSKLearnClassifier(DecisionTreeClassifier(**TREE)), "max_depth", 2,
     lambda: DecisionTreeClassifier(max_depth=2, **TREE)),
]

def _made(cls, settings=None, base=None):
    """A maker of the family with its small settings and further keywords; ``base`` names the
    fitted model it is built on."""
    def make(**more):
        args = () if base is None else (base(),)
        return cls(*args, **dict(settings or {}, **more))
    return make


# (maker of the family, parameter, value assigned): compared with the family made with the value.
FAMILIES = [
    (_made(qm.QoGAMINetRegressor, GAMINET), "reg_clarity", 0.5),
    (_made(qm.QoGAMINetClassifier, GAMINET), "learning_rates", (0.01, 0.01, 0.001)),
    (_made(qm.QoReLUDNNRegressor, RELU), "hidden_layer_sizes", (4, 4)),
    (_made(qm.QoReLUDNNClassifier, RELU), "learning_rate", 0.01),
    (_made(qm.QoGLMTreeRegressor), "simplified", False),
    (_made(qm.QoGLMTreeRegressor), "max_depth", 1),
    (_made(qm.QoGLMTreeClassifier), "max_depth", 1),
    (_made(qm.QoGLMTreeBoostRegressor, dict(n_estimators=3)), "n_estimators", 2),
    (_made(qm.QoGLMTreeBoostClassifier, dict(n_estimators=3)), "reg_lambda", 1.0),
    # A setting of the booster the network starts from, and one of the network's own.
    (_made(qm.QoNeuralTreeRegressor, NEURAL_TREE), "n_estimators", 2),
    (_made(qm.QoNeuralTreeClassifier, NEURAL_TREE), "nn_lr", 0.01),
    # A setting of the expert template, another expert family, one of the mixture's own.
    (_made(qm.QoMoERegressor, MOE), "max_depth", 1),
    (_made(qm.QoMoERegressor, dict(n_clusters=2, n_jobs=1)), "expert", "lightgbm"),
    (_made(qm.QoMoEClassifier, MOE), "n_clusters", 3),
    (_made(qm.QoDirectRSRegressor, base=lambda: _base("regressor")), "ridge_alpha", 10.0),
    (_made(qm.QoDirectRSClassifier, base=lambda: _base("classifier")), "ridge_alpha", 10.0),
    (_made(qm.QoDirectRSICLRegressor, base=lambda: _directrs("regressor")), "k", 20),
    (_made(qm.QoDirectRSICLClassifier, base=lambda: _directrs("classifier")), "tau", 0.5),
    (_made(qm.QoGBDTKernelRegressor, LEAF_KERNEL, base=lambda: _base("regressor")), "ridge_lambda", 5.0),
    (_made(qm.QoGBDTKernelClassifier, LEAF_KERNEL, base=lambda: _base("classifier")), "ridge_lambda", 5.0),
    (_made(qm.QoFuseKernelRegressor, FUSE), "max_interactions", 1),
    (_made(qm.QoFuseKernelClassifier, FUSE), "use_rbf", True),
    # The wrappers of a user's functions: a keyword of the functions is a parameter too.
    (_made(qm.QoRegressor, dict(predict_function=_scaled_first_column, fit_function=_fit_nothing,
                                 scale=1.0)), "scale", 3.0),
    (_made(qm.QoClassifier, dict(predict_proba_function=_proba_of_fitted_scale,
                                  fit_function=_fit_scale, scale=1.0)), "scale", 3.0),
]


def _data(kind):
    if kind == "classifier":
        return make_classification(n_samples=120, n_features=4, n_informative=3, n_redundant=0, random_state=0)
    return make_regression(n_samples=120, n_features=4, noise=5.0, random_state=0)


_BASES = {}


def _base(kind):
    """A fitted XGBoost model of the data, the base that the leaf-kernel and DirectRS models read."""
    if kind not in _BASES:
        maker = qm.QoXGBClassifier if kind == "classifier" else qm.QoXGBRegressor
        _BASES[kind] = maker(n_estimators=5, max_depth=2, n_jobs=1, random_state=0).fit(*_data(kind))
    return _BASES[kind]


def _directrs(kind):
    maker = qm.QoDirectRSClassifier if kind == "classifier" else qm.QoDirectRSRegressor
    key = "directrs-" + kind
    if key not in _BASES:
        _BASES[key] = maker(_base(kind)).fit(*_data(kind))
    return _BASES[key]


def _answer(model, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        answer = model.predict_proba(X) if is_classifier(model) else model.predict(X)
    return np.asarray(answer, dtype=float)


def _fitted(model, X, y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return model.fit(X, y)


def _case_id(case):
    return "%s.%s" % (type(case[0]()).__name__, case[1])


def _checked_assignment(model, parameter, value, X, y):
    """Assign the parameter, check that it is reported (also by a clone and a pickled copy, before
    and after the fit), fit, and return the answer on X."""
    setattr(model, parameter, value)
    for copy in (model, clone(model), pickle.loads(pickle.dumps(model))):
        assert _reported(copy, parameter) == value
    _fitted(model, X, y)
    assert getattr(model, parameter) == value
    assert _reported(model, parameter) == value
    assert _reported(pickle.loads(pickle.dumps(model)), parameter) == value
    return _answer(model, X)


def _reported(model, parameter):
    """The parameter as get_params reports it; for the generic wrapper, whose parameters are its
    name and its estimator, as the estimator's get_params does."""
    params = model.get_params()
    if isinstance(model, (qm.QoSKLearnRegressor, qm.QoSKLearnClassifier)) and parameter not in params:
        params = params["estimator"].get_params()
    return params[parameter]


@pytest.mark.parametrize("case", WRAPPERS, ids=[_case_id(case) for case in WRAPPERS])
def test_a_wrapper_fits_the_parameter_assigned(case):
    make, parameter, value, make_bare = case
    model = make()
    X, y = _data("classifier" if is_classifier(model) else "regressor")
    answer = _checked_assignment(model, parameter, value, X, y)
    assert np.max(np.abs(answer - _answer(_fitted(make_bare(), X, y), X))) < 1e-9


@pytest.mark.parametrize("case", FAMILIES, ids=[_case_id(case) for case in FAMILIES])
def test_a_family_fits_the_parameter_assigned(case):
    make, parameter, value = case
    model = make()
    X, y = _data("classifier" if is_classifier(model) else "regressor")
    answer = _checked_assignment(model, parameter, value, X, y)
    expected = _answer(_fitted(make(**{parameter: value}), X, y), X)
    assert np.max(np.abs(answer - expected)) < 1e-9


# The wrappers whose constructor is (name, *args, **kwargs): every other keyword is the library's.
LIBRARY_WRAPPERS = [qm.QoElasticNet, qm.QoLogisticRegression, qm.QoDecisionTreeRegressor, qm.QoDecisionTreeClassifier,
                    qm.QoRandomForestRegressor, qm.QoRandomForestClassifier, qm.QoGradientBoostingRegressor,
                    qm.QoGradientBoostingClassifier, qm.QoXGBRegressor, qm.QoXGBClassifier, qm.QoLGBMRegressor,
                    qm.QoLGBMClassifier, qm.QoCatBoostRegressor, qm.QoCatBoostClassifier]


@pytest.mark.parametrize("cls", LIBRARY_WRAPPERS, ids=lambda cls: cls.__name__)
@pytest.mark.parametrize("road", ["constructor", "set_params"])
def test_the_names_of_the_argument_lists_are_held_and_refused_at_fit(cls, road):
    given = {"args": np.array([1.0, 4.0]), "kwargs": {}}
    model = cls(**given) if road == "constructor" else cls().set_params(**given)
    # Never handed to the library, which would refuse them or take them for a setting of its own.
    assert not {"args", "kwargs"} & set(model.estimator.get_params())
    X, y = _data("classifier" if is_classifier(model) else "regressor")
    with pytest.raises(ValueError, match=r"^%s was given args=.* and kwargs=\{\}, which are no parameter of "
                       % cls.__name__):
        model.fit(X, y)
