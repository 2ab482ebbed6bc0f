"""Residual interpretation: a boosted model of the absolute residual, decomposed and ranked."""
import numpy as np
import pytest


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
