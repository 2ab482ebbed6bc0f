"""Residual interpretation: a boosted model of the absolute residual, decomposed and ranked."""
import importlib.util

import numpy as np
import pytest


def _unwrapping_installed():
    try:
        return importlib.util.find_spec("quorlin.testsuite.interpret.fanova.tree_ensemble") is not None
    except ModuleNotFoundError:
        return False


@pytest.mark.skipif(_unwrapping_installed(), reason="tree-ensemble unwrapping is installed")
def test_decomposition_of_the_residual_model_is_reported_as_not_built(clf_case):
    from quorlin.testsuite.diagnose.residual_interpret import ResidualInterpret

    ds, model = clf_case
    with pytest.raises(NotImplementedError, match="extract_model_info"):
        ResidualInterpret(ds, model).run(n_estimators=5)


@pytest.mark.skipif(not _unwrapping_installed(), reason="tree-ensemble unwrapping is not installed")
def test_importances_of_the_residual_model(clf_case):
    from quorlin.testsuite.diagnose.residual_interpret import ResidualInterpret

    ds, model = clf_case
    result = ResidualInterpret(ds, model).run(n_estimators=5, max_depth=1)
    features = result.value["Feature Importance"]
    effects = result.value["Effect Importance"]
    assert list(features["Name"]) == ds.feature_names
    assert list(effects["Name"]) == ds.feature_names
    assert np.allclose(features["Importance"], effects["Importance"])
    assert features["Importance"].sum() == pytest.approx(1)
    assert list(result.options) == ["feature_importance", "effect_importance"]
    residual = result.value["DataSet"].get_X_y_data("train")[1]
    assert ((0 <= residual) & (residual <= 1)).all()
