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


def _importances(result):
    return np.concatenate([result.value["Feature Importance"]["Importance"],
                           result.value["Effect Importance"]["Importance"]])


@pytest.mark.parametrize("constraints", [[["x1", "x2"], ["x3"]], [[0, 1], [2]], (("x1", "x2"), ("x3",))],
                         ids=["by name", "by position", "tuples by name"])
def test_interaction_constraints_as_lists_answer_as_the_text(clf_case, constraints):
    """XGBoost's users write its constraints as lists of features by name or by position: they
    answer as its text of positions does."""
    from quorlin import TestSuite

    ds, model = clf_case
    suite = TestSuite(ds, model)
    text = suite.diagnose_residual_interpret(n_estimators=5, interaction_constraints="[[0, 1], [2]]")
    listed = suite.diagnose_residual_interpret(n_estimators=5, interaction_constraints=constraints)
    assert np.array_equal(_importances(listed), _importances(text))
    # The constraints are read: x3 interacts with neither of the others (it does without them).
    pairs = [name for name in listed.value["Effect Importance"]["Name"] if " & " in name]
    assert pairs == ["x1 & x2"]
    unconstrained = suite.diagnose_residual_interpret(n_estimators=5).value["Effect Importance"]["Name"]
    assert "x1 & x3" in list(unconstrained)


@pytest.mark.parametrize("kwargs, message", [
    ({"alpha": -1.0}, r"^alpha must be a finite number of at least 0 \(XGBoost's L1 penalty .*; got -1\.0\.$"),
    ({"interaction_constraints": [["x1", "nope"]]},
     r"^interaction_constraints names 'nope' among \[\['x1', 'nope'\]\], which is no active feature"),
    ({"interaction_constraints": [[0, 3]]}, r"^interaction_constraints names 3 among \[\[0, 3\]\]"),
    ({"interaction_constraints": 5}, r"^interaction_constraints must be groups of features .*; got 5\.$"),
])
def test_the_options_handed_to_xgboost_are_refused_in_their_own_words(clf_case, kwargs, message):
    from quorlin import TestSuite

    ds, model = clf_case
    with pytest.raises(ValueError, match=message):
        TestSuite(ds, model).diagnose_residual_interpret(n_estimators=5, **kwargs)


@pytest.mark.parametrize("alpha", [0.0, 2.0, 50])
def test_alpha_is_xgboosts_l1_penalty(clf_case, alpha):
    """``alpha`` here is XGBoost's L1 penalty (any number of at least 0), not a miscoverage rate."""
    from quorlin import TestSuite

    ds, model = clf_case
    result = TestSuite(ds, model).diagnose_residual_interpret(n_estimators=5, alpha=alpha)
    assert result.inputs["xgb_kwargs"] == {"alpha": alpha}
    assert result.value["Model"].get_params()["alpha"] == alpha
