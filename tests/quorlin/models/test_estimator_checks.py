"""scikit-learn's estimator checks, run side by side on each wrapper and on
the estimator it wraps: a wrapper passes every check its estimator passes, and
fails no check that its estimator does not fail (XGBoost tags itself as
validating nothing, so scikit-learn skips the input checks on it; the wrapper
checks its input and runs them), apart from the listed cases where the
wrapper's documented behaviour is what the check contradicts."""
import warnings

import pytest
from catboost import CatBoostClassifier, CatBoostRegressor
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.ensemble import (
    GradientBoostingClassifier,
    GradientBoostingRegressor,
    RandomForestClassifier,
    RandomForestRegressor,
)
from sklearn.linear_model import ElasticNet, LogisticRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from sklearn.utils.estimator_checks import check_estimator
from xgboost import XGBClassifier, XGBRegressor

from quorlin.models import (
    QoCatBoostClassifier,
    QoCatBoostRegressor,
    QoDecisionTreeClassifier,
    QoDecisionTreeRegressor,
    QoElasticNet,
    QoGradientBoostingClassifier,
    QoGradientBoostingRegressor,
    QoLGBMClassifier,
    QoLGBMRegressor,
    QoLogisticRegression,
    QoRandomForestClassifier,
    QoRandomForestRegressor,
    QoSKLearnClassifier,
    QoSKLearnRegressor,
    QoXGBClassifier,
    QoXGBRegressor,
)

XGB = dict(n_estimators=5, n_jobs=1)
LGBM = dict(n_estimators=5, verbose=-1, n_jobs=1)
CATBOOST = dict(iterations=5, verbose=0, thread_count=1)
FOREST = dict(n_estimators=5, random_state=0)
BOOST = dict(n_estimators=5, random_state=0)

# (wrapper, the estimator it wraps), both unfitted and alike in settings.
PAIRS = {
    "QoXGBClassifier": (lambda: QoXGBClassifier(**XGB), lambda: XGBClassifier(**XGB)),
    "QoXGBRegressor": (lambda: QoXGBRegressor(**XGB), lambda: XGBRegressor(**XGB)),
    "QoLGBMClassifier": (lambda: QoLGBMClassifier(**LGBM), lambda: LGBMClassifier(**LGBM)),
    "QoLGBMRegressor": (lambda: QoLGBMRegressor(**LGBM), lambda: LGBMRegressor(**LGBM)),
    "QoRandomForestClassifier": (
        lambda: QoRandomForestClassifier(**FOREST),
        lambda: RandomForestClassifier(**FOREST),
    ),
    "QoRandomForestRegressor": (
        lambda: QoRandomForestRegressor(**FOREST),
        lambda: RandomForestRegressor(**FOREST),
    ),
    "QoDecisionTreeClassifier": (
        lambda: QoDecisionTreeClassifier(random_state=0),
        lambda: DecisionTreeClassifier(random_state=0),
    ),
    "QoDecisionTreeRegressor": (
        lambda: QoDecisionTreeRegressor(random_state=0),
        lambda: DecisionTreeRegressor(random_state=0),
    ),
    "QoGradientBoostingClassifier": (
        lambda: QoGradientBoostingClassifier(**BOOST),
        lambda: GradientBoostingClassifier(**BOOST),
    ),
    "QoGradientBoostingRegressor": (
        lambda: QoGradientBoostingRegressor(**BOOST),
        lambda: GradientBoostingRegressor(**BOOST),
    ),
    "QoCatBoostClassifier": (
        lambda: QoCatBoostClassifier(**CATBOOST),
        lambda: CatBoostClassifier(**CATBOOST),
    ),
    "QoCatBoostRegressor": (
        lambda: QoCatBoostRegressor(**CATBOOST),
        lambda: CatBoostRegressor(**CATBOOST),
    ),
    "QoElasticNet": (lambda: QoElasticNet(), lambda: ElasticNet()),
    "QoLogisticRegression": (lambda: QoLogisticRegression(), lambda: LogisticRegression()),
    "QoSKLearnClassifier": (
        lambda: QoSKLearnClassifier(RandomForestClassifier(**FOREST)),
        lambda: RandomForestClassifier(**FOREST),
    ),
    "QoSKLearnRegressor": (
        lambda: QoSKLearnRegressor(RandomForestRegressor(**FOREST)),
        lambda: RandomForestRegressor(**FOREST),
    ),
}

_ARGMAX_PREDICT = (
    "A classifier wrapper's predict is the label of the largest probability of each row, so "
    "it answers one label per row: multi-output and multi-label targets are not supported "
    "and their checks are not run."
)
_HELD_BY_REFERENCE = (
    "The generic wrapper holds the estimator it is given by reference and fits it in place, "
    "and reports the display name (its class name when none was given) as a parameter."
)

# Checks an estimator passes and its wrapper does not, with the reason.
EXCEPTIONS = dict(
    {
        (check, name): _ARGMAX_PREDICT
        for check in (
            "check_classifier_multioutput",
            "check_classifiers_multilabel_output_format_predict",
            "check_classifiers_multilabel_output_format_predict_proba",
            "check_classifiers_multilabel_output_format_decision_function",
            "check_classifiers_multilabel_representation_invariance",
        )
        for name in (
            "QoXGBClassifier",
            "QoRandomForestClassifier",
            "QoDecisionTreeClassifier",
            "QoSKLearnClassifier",
        )
    }
)
EXCEPTIONS.update(
    {
        (check, name): _HELD_BY_REFERENCE
        for check in (
            "check_estimators_overwrite_params",
            "check_parameters_default_constructible",
            "check_set_params",
        )
        for name in ("QoSKLearnClassifier", "QoSKLearnRegressor")
    }
)
EXCEPTIONS.update(
    {
        ("check_class_weight_classifiers", "QoSKLearnClassifier"): (
            "Run only when class_weight is among the parameters; the generic wrapper's "
            "parameters are its name and its estimator."
        ),
        ("check_class_weight_balanced_linear_classifier", "QoLogisticRegression"): (
            "Run only for scikit-learn's linear classifiers; the wrapper is not one."
        ),
    }
)
EXCEPTIONS.update(
    {
        ("check_sample_weight_equivalence_on_sparse_data", name): (
            "The categorical encoding works on dense columns, so the wrapper takes no sparse "
            "input and the sparse checks are not run."
        )
        for name in ("QoElasticNet", "QoLogisticRegression")
    }
)


def _statuses(estimator):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results = check_estimator(estimator, on_fail=None)
    return {result["check_name"]: result for result in results}


@pytest.mark.parametrize("wrapper_name", sorted(PAIRS))
def test_wrapper_passes_what_its_estimator_passes(wrapper_name):
    make_wrapper, make_estimator = PAIRS[wrapper_name]
    wrapped = _statuses(make_estimator())
    wrapper = _statuses(make_wrapper())

    unexpected, stale = [], []
    for check in sorted(set(wrapped) | set(wrapper)):
        bare = wrapped[check]["status"] if check in wrapped else "not run"
        outcome = wrapper.get(check)
        status = outcome["status"] if outcome else "not run"
        listed = (check, wrapper_name) in EXCEPTIONS
        # Passed by the estimator and not by the wrapper, or failed by the wrapper alone.
        worse = (bare == "passed" and status != "passed") or (status == "failed" and bare != "failed")
        if worse and not listed:
            unexpected.append("%s: %s (estimator: %s) %s"
                              % (check, status, bare, outcome and outcome["exception"]))
        if listed and status == "passed":
            stale.append(check)
    assert not unexpected, "\n".join(unexpected)
    assert not stale, "listed as failing but passing now: %s" % stale
