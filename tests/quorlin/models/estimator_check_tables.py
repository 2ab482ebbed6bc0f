"""scikit-learn's own estimator checks over every wrapper and model family, at small settings,
with the checks each model is expected to fail and the documented definition that makes it fail.

A check that fails and is not in a model's table fails the suite; a check in the table that
passes fails it too (a strict expected failure), so that the entry is taken out. The test
modules that use this run one group of models each, so that the groups spread over workers.
"""
import warnings

import pytest
from sklearn.datasets import make_classification, make_regression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from sklearn.utils.estimator_checks import parametrize_with_checks

import quorlin.models as qm

# ---------------------------------------------------------------------- the documented definitions

DISPLAY_NAME = ("the display name is filled at construction: a model given no name reports its class name "
                "(or its family's default name) where None was passed")
HELD_ESTIMATOR = ("the generic wrapper holds the estimator it is given and fits it in place (its parameters are "
                  "the display name and that estimator)")
HELD_BOOSTER = ("the stage-1 booster, the estimator parameter, is fitted in place by every fit unless it came "
                "fitted")
REFUSED_AT_CONSTRUCTION = ("a constructor argument outside its documented values (an expert family, a booster of "
                           "another class) is refused at construction")
PRETRAINED_BASE = ("a wrapped pre-trained base: the model reads the fitted ensemble it is given, of its columns, "
                   "and scikit-learn's clone gives it an unfitted copy")
WEIGHTS_HELD_OUT = ("weights are not repetitions: the fit holds rows out at random for validation or early "
                    "stopping, so a row of weight 2 is not the same row given twice")
WEIGHTS_STOCHASTIC = ("weights are not repetitions: the fit draws rows or features at random (bootstrap samples, "
                      "random splits), so a row of weight 2 is not the same row given twice")
WEIGHTS_NOT_TAKEN = "the fused-kernel fit takes equal weights only and refuses others by name"
DECISION_PROBABILITY = ("decision_function answers the probability of the second class, the family's documented "
                        "form, not a score whose sign is the label")
BINARY_LABELS = ("binary classification only, on the labels 0 and 1: XGBoost's classifiers learn the labels "
                 "0 to k - 1 and map no others, and the wrapper refuses other labels by name")
ATTRIBUTES_FROM_CONSTRUCTION = ("the fitted model's attributes exist from construction, as None until a fit "
                                "succeeds (and the classifier keeps residual_nw, which it does not take, at False)")
USER_FUNCTIONS = ("the wrapper of a user's functions is fitted as given (its function predicts at once), keeps the "
                  "functions' keywords in one table, and takes what the functions take")
CATBOOST_INPUT = ("CatBoost's own contract, which the bare CatBoost estimator fails alike: it reads only the "
                  "kinds of input its core knows, has no scikit-learn tags, and reports no n_features_in_")
XGBOOST_SINGLE_PRECISION = ("XGBoost predicts in single precision, the library's documented output (the bare "
                            "XGBRegressor fails alike)")

# ---------------------------------------------------------------------- small settings

XGB = dict(n_estimators=5, n_jobs=1)
LGBM = dict(n_estimators=20, verbose=-1, n_jobs=1)
CATBOOST = dict(iterations=5, verbose=0, thread_count=1)
FOREST = dict(n_estimators=5, random_state=0, n_jobs=1)
BOOST = dict(n_estimators=5, random_state=0)
# Without the warm start, which trains every main effect for thousands of steps before the first epoch,
# and with the steps that fit the checks' small tables in a fraction of a second.
GAMINET = dict(max_epochs=(50, 10, 10), max_iter_per_epoch=10, learning_rates=(0.01, 0.01, 0.001), interact_num=2,
               n_jobs=1, subnet_size_main_effect=(4,), subnet_size_interaction=(4,), warm_start=False)
RELU = dict(hidden_layer_sizes=(8,), max_epochs=100, learning_rate=0.01, n_jobs=1)
NEURAL_TREE = dict(nn_max_epochs=2, n_estimators=3)
MOE = dict(n_clusters=2, n_estimators=5, n_jobs=1)
LEAF_KERNEL = dict(kernel_topk=20, n_clusters=2, nystrom_landmarks=20)
FUSE = dict(gbdt_params={"n_estimators": 5, "max_depth": 2, "random_state": 0},
            spectral_params={"epochs": 2, "d_phi": 8, "m_nlml": 32, "H": 2, "K": 4},
            interpret_n_grid=8, interpret_ref_size=60, max_interaction_features=3, max_interactions=2)

_REGRESSION = make_regression(n_samples=60, n_features=4, random_state=0)
_CLASSIFICATION = make_classification(n_samples=60, n_features=4, random_state=0)


def _base(kind):
    if kind == "classifier":
        return qm.QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1).fit(*_CLASSIFICATION)
    return qm.QoXGBRegressor(n_estimators=5, max_depth=2, n_jobs=1).fit(*_REGRESSION)


def _directrs(kind):
    if kind == "classifier":
        return qm.QoDirectRSClassifier(_base(kind)).fit(*_CLASSIFICATION)
    return qm.QoDirectRSRegressor(_base(kind)).fit(*_REGRESSION)


# A user's functions over a small tree, fitted by the fit function.
_USER_TREES = {}


def _fit_tree(X, y, sample_weight):
    _USER_TREES["regressor"] = DecisionTreeRegressor(random_state=0).fit(X, y, sample_weight)


def _tree_prediction(X):
    return _USER_TREES["regressor"].predict(X)


def _fit_tree_classifier(X, y, sample_weight):
    _USER_TREES["classifier"] = DecisionTreeClassifier(random_state=0).fit(X, y, sample_weight)


def _tree_probabilities(X):
    return _USER_TREES["classifier"].predict_proba(X)


# ---------------------------------------------------------------------- the models and their tables

_SAMPLE_WEIGHT_CHECKS = ("check_sample_weight_equivalence_on_dense_data",
                         "check_sample_weight_equivalence_on_sparse_data")
_DISPLAY_NAME_CHECKS = {"check_parameters_default_constructible": DISPLAY_NAME, "check_set_params": DISPLAY_NAME}

# Every check that fits a clone: a clone of a model on a pre-trained base holds an unfitted one.
_CLONED_BASE_CHECKS = (
    "check_fit_score_takes_y", "check_estimators_overwrite_params", "check_dont_overwrite_parameters",
    "check_estimators_fit_returns_self", "check_readonly_memmap_input", "check_n_features_in_after_fitting",
    "check_positive_only_tag_during_fit", "check_estimators_dtypes", "check_sample_weights_pandas_series",
    "check_sample_weights_not_an_array", "check_sample_weights_list", "check_sample_weights_shape",
    "check_sample_weights_not_overwritten", "check_sample_weight_equivalence_on_dense_data", "check_dtype_object",
    "check_pipeline_consistency", "check_estimators_nan_inf", "check_estimators_pickle",
    "check_f_contiguous_array_estimator", "check_methods_sample_order_invariance", "check_methods_subset_invariance",
    "check_fit2d_1feature", "check_dict_unchanged", "check_fit_idempotent",
    "check_fit_check_is_fitted", "check_n_features_in", "check_fit2d_predict1d", "check_supervised_y_2d",
)
_CLONED_BASE_REGRESSOR_CHECKS = _CLONED_BASE_CHECKS + (
    "check_regressors_train", "check_regressor_data_not_an_array", "check_regressors_no_decision_function",
    "check_regressors_int", "check_fit2d_1sample")
_CLONED_BASE_CLASSIFIER_CHECKS = _CLONED_BASE_CHECKS + (
    "check_classifier_data_not_an_array", "check_classifiers_one_label_sample_weights", "check_classifiers_classes",
    "check_classifiers_train", "check_decision_proba_consistency")


def _table(*parts, **single):
    """{check: reason} from (reason, checks) pairs and single entries."""
    table = {}
    for reason, checks in parts:
        table.update(dict.fromkeys(checks, reason))
    table.update(single)
    return table


def _pretrained(kind):
    checks = _CLONED_BASE_CLASSIFIER_CHECKS if kind == "classifier" else _CLONED_BASE_REGRESSOR_CHECKS
    return _table((PRETRAINED_BASE, checks), **_DISPLAY_NAME_CHECKS)


_CATBOOST = _table((CATBOOST_INPUT, ("check_estimators_unfitted", "check_sample_weights_not_an_array",
                                     "check_estimator_sparse_tag", "check_estimator_sparse_array",
                                     "check_estimator_sparse_matrix", "check_n_features_in")),
                   check_sample_weight_equivalence_on_dense_data=WEIGHTS_STOCHASTIC)
_NETWORK = _table((WEIGHTS_HELD_OUT, _SAMPLE_WEIGHT_CHECKS[:1]), **_DISPLAY_NAME_CHECKS)
_FUSE = _table((WEIGHTS_NOT_TAKEN, ("check_sample_weights_not_overwritten",) + _SAMPLE_WEIGHT_CHECKS[:1]),
               check_no_attributes_set_in_init=ATTRIBUTES_FROM_CONSTRUCTION, **_DISPLAY_NAME_CHECKS)
_HELD_BOOSTER_CHECKS = _table(
    (WEIGHTS_HELD_OUT, _SAMPLE_WEIGHT_CHECKS[:1]), check_estimators_overwrite_params=HELD_BOOSTER,
    check_do_not_raise_errors_in_init_or_set_params=REFUSED_AT_CONSTRUCTION, **_DISPLAY_NAME_CHECKS)

# name: (maker at small settings, {check: reason}).
WRAPPERS = {
    "QoElasticNet": (lambda: qm.QoElasticNet(), {}),
    "QoLogisticRegression": (lambda: qm.QoLogisticRegression(), {}),
    "QoDecisionTreeRegressor": (lambda: qm.QoDecisionTreeRegressor(random_state=0), {}),
    "QoDecisionTreeClassifier": (lambda: qm.QoDecisionTreeClassifier(random_state=0), {}),
    "QoRandomForestRegressor": (lambda: qm.QoRandomForestRegressor(**FOREST),
                                _table((WEIGHTS_STOCHASTIC, _SAMPLE_WEIGHT_CHECKS))),
    "QoRandomForestClassifier": (lambda: qm.QoRandomForestClassifier(**FOREST),
                                 _table((WEIGHTS_STOCHASTIC, _SAMPLE_WEIGHT_CHECKS))),
    "QoGradientBoostingRegressor": (lambda: qm.QoGradientBoostingRegressor(**BOOST),
                                    _table((WEIGHTS_STOCHASTIC, _SAMPLE_WEIGHT_CHECKS))),
    "QoGradientBoostingClassifier": (lambda: qm.QoGradientBoostingClassifier(**BOOST),
                                     _table((WEIGHTS_STOCHASTIC, _SAMPLE_WEIGHT_CHECKS))),
    "QoXGBRegressor": (lambda: qm.QoXGBRegressor(**XGB),
                       {"check_regressor_multioutput": XGBOOST_SINGLE_PRECISION}),
    "QoXGBClassifier": (lambda: qm.QoXGBClassifier(**XGB), _table((BINARY_LABELS, (
        "check_estimators_dtypes", "check_sample_weights_pandas_series", "check_sample_weights_not_an_array",
        "check_sample_weights_shape", "check_sample_weights_not_overwritten", "check_classifier_data_not_an_array",
        "check_classifiers_classes", "check_fit2d_1feature")))),
    "QoLGBMRegressor": (lambda: qm.QoLGBMRegressor(**LGBM), {}),
    "QoLGBMClassifier": (lambda: qm.QoLGBMClassifier(**LGBM), {}),
    "QoCatBoostRegressor": (lambda: qm.QoCatBoostRegressor(**CATBOOST), _table(
        (CATBOOST_INPUT, ("check_regressor_data_not_an_array", "check_supervised_y_2d", "check_fit2d_1sample")),
        **_CATBOOST)),
    "QoCatBoostClassifier": (lambda: qm.QoCatBoostClassifier(**CATBOOST), _table(
        (CATBOOST_INPUT, ("check_classifier_data_not_an_array",)), **_CATBOOST)),
    "QoSKLearnRegressor": (lambda: qm.QoSKLearnRegressor(DecisionTreeRegressor(random_state=0)), _table(
        (HELD_ESTIMATOR, ("check_estimators_overwrite_params",)), **_DISPLAY_NAME_CHECKS)),
    "QoSKLearnClassifier": (lambda: qm.QoSKLearnClassifier(DecisionTreeClassifier(random_state=0)), _table(
        (HELD_ESTIMATOR, ("check_estimators_overwrite_params",)), **_DISPLAY_NAME_CHECKS)),
    "QoRegressor": (lambda: qm.QoRegressor(_tree_prediction, fit_function=_fit_tree), _table(
        (USER_FUNCTIONS, ("check_no_attributes_set_in_init", "check_estimators_unfitted",
                          "check_estimator_sparse_tag")), **_DISPLAY_NAME_CHECKS)),
    "QoClassifier": (lambda: qm.QoClassifier(_tree_probabilities, fit_function=_fit_tree_classifier), _table(
        (USER_FUNCTIONS, ("check_no_attributes_set_in_init", "check_estimators_unfitted",
                          "check_estimator_sparse_tag", "check_fit_check_is_fitted")), **_DISPLAY_NAME_CHECKS)),
}

NETWORKS = {
    "QoGAMINetRegressor": (lambda: qm.QoGAMINetRegressor(**GAMINET), _NETWORK),
    "QoGAMINetClassifier": (lambda: qm.QoGAMINetClassifier(**GAMINET), _NETWORK),
    "QoReLUDNNRegressor": (lambda: qm.QoReLUDNNRegressor(**RELU), _NETWORK),
    "QoReLUDNNClassifier": (lambda: qm.QoReLUDNNClassifier(**RELU), _NETWORK),
    "QoNeuralTreeRegressor": (lambda: qm.QoNeuralTreeRegressor(**NEURAL_TREE), _HELD_BOOSTER_CHECKS),
    "QoNeuralTreeClassifier": (lambda: qm.QoNeuralTreeClassifier(**NEURAL_TREE), _HELD_BOOSTER_CHECKS),
}

TREES = {
    "QoGLMTreeRegressor": (lambda: qm.QoGLMTreeRegressor(), _NETWORK),
    "QoGLMTreeClassifier": (lambda: qm.QoGLMTreeClassifier(), _NETWORK),
    "QoGLMTreeBoostRegressor": (lambda: qm.QoGLMTreeBoostRegressor(n_estimators=3), _NETWORK),
    "QoGLMTreeBoostClassifier": (lambda: qm.QoGLMTreeBoostClassifier(n_estimators=3), _NETWORK),
    "QoMoERegressor": (lambda: qm.QoMoERegressor(**MOE), _table(
        check_do_not_raise_errors_in_init_or_set_params=REFUSED_AT_CONSTRUCTION, **_NETWORK)),
    "QoMoEClassifier": (lambda: qm.QoMoEClassifier(**MOE), _table(
        check_do_not_raise_errors_in_init_or_set_params=REFUSED_AT_CONSTRUCTION, **_NETWORK)),
}

ON_FITTED_ENSEMBLES = {
    "QoDirectRSRegressor": (lambda: qm.QoDirectRSRegressor(_base("regressor")), _pretrained("regressor")),
    "QoDirectRSClassifier": (lambda: qm.QoDirectRSClassifier(_base("classifier")), _pretrained("classifier")),
    "QoDirectRSICLRegressor": (lambda: qm.QoDirectRSICLRegressor(_directrs("regressor")),
                               _pretrained("regressor")),
    "QoDirectRSICLClassifier": (lambda: qm.QoDirectRSICLClassifier(_directrs("classifier")),
                                _pretrained("classifier")),
    "QoGBDTKernelRegressor": (lambda: qm.QoGBDTKernelRegressor(_base("regressor"), **LEAF_KERNEL), _table(
        check_no_attributes_set_in_init=ATTRIBUTES_FROM_CONSTRUCTION, **_pretrained("regressor"))),
    "QoGBDTKernelClassifier": (lambda: qm.QoGBDTKernelClassifier(_base("classifier"), **LEAF_KERNEL), _table(
        check_no_attributes_set_in_init=ATTRIBUTES_FROM_CONSTRUCTION, **_pretrained("classifier"))),
}

FUSED_KERNELS = {
    "QoFuseKernelRegressor": (lambda: qm.QoFuseKernelRegressor(**FUSE), _FUSE),
    "QoFuseKernelClassifier": (lambda: qm.QoFuseKernelClassifier(**FUSE), _table(
        (DECISION_PROBABILITY, ("check_classifiers_classes", "check_classifiers_train")),
        check_classifiers_one_label_sample_weights=WEIGHTS_NOT_TAKEN, **_FUSE)),
}


def checks_of(models):
    """``parametrize_with_checks`` over the models of a group, each check of a model's table a
    strict expected failure (a pass fails the test, naming the entry to take out)."""
    tables = {name: table for name, (_, table) in models.items()}
    for name, (make, _) in models.items():
        assert type(make()).__name__ == name, name
    marked = parametrize_with_checks([make() for make, _ in models.values()],
                                     expected_failed_checks=lambda model: tables[type(model).__name__])
    argnames, params = marked.args
    strict = []
    for param in params:
        marks = [pytest.mark.xfail(reason=mark.kwargs.get("reason"), strict=True) if mark.name == "xfail" else mark
                 for mark in getattr(param, "marks", ())]
        model, check = getattr(param, "values", param)
        # Named by class and check: a model's text shows its functions at their addresses, which
        # differ between the processes that collect the tests.
        strict.append(pytest.param(model, check, marks=marks, id="%s-%s" % (type(model).__name__, _check_name(check))))
    return pytest.mark.parametrize(argnames, strict)


def _check_name(check):
    name = getattr(check, "__name__", None) or getattr(getattr(check, "func", None), "__name__", repr(check))
    keywords = getattr(check, "keywords", None)
    if keywords:
        name += "(%s)" % ",".join("%s=%s" % item for item in sorted(keywords.items()))
    return name


def run_check(model, check):
    """Run one check, the toolkit's warnings (which the suite raises as errors) let pass: the
    checks judge what a model answers, and those that expect a warning catch it themselves."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check(model)
