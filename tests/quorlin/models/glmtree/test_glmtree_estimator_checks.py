"""scikit-learn's estimator checks on the GLM-tree models: the expected failure the models
declare reaches the installed scikit-learn, and every other check passes but the listed ones."""
import warnings

import pytest
from sklearn.utils.estimator_checks import check_estimator

from quorlin.models import QoGLMTreeBoostClassifier, QoGLMTreeBoostRegressor, QoGLMTreeClassifier, QoGLMTreeRegressor
from quorlin.models.glmtree.glmtree import expected_failed_checks

_DISPLAY_NAME = ("The display name reads as the class name when none was given (the model base's name "
                 "property), so get_params reports it instead of the None that was passed.")
KNOWN = {"check_parameters_default_constructible": _DISPLAY_NAME, "check_set_params": _DISPLAY_NAME}
KNOWN_BY_MODEL = {}

MODELS = [QoGLMTreeRegressor(), QoGLMTreeClassifier(), QoGLMTreeBoostRegressor(n_estimators=3),
          QoGLMTreeBoostClassifier(n_estimators=3)]


@pytest.mark.parametrize("model", MODELS, ids=lambda m: type(m).__name__)
def test_estimator_checks(model):
    declared = expected_failed_checks(model)
    assert set(declared) >= {"check_sample_weight_equivalence_on_dense_data"}
    assert set(declared.values()) == {"zero sample_weight is not equivalent to removing samples"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results = {r["check_name"]: r for r in check_estimator(model, on_fail=None, expected_failed_checks=declared)}
    assert results["check_sample_weight_equivalence_on_dense_data"]["status"] == "xfail"
    known = dict(KNOWN, **KNOWN_BY_MODEL.get(type(model).__name__, {}))
    failing = {name for name, r in results.items() if r["status"] == "failed"}
    assert failing == set(known), failing ^ set(known)
