"""Models with linear leaves decompose into an intercept and effects that add up to their raw
output on new rows, and their interpretation answers through the test suite."""
import numpy as np
import pytest

from quorlin.models import (
    QoGLMTreeBoostClassifier,
    QoGLMTreeBoostRegressor,
    QoGLMTreeClassifier,
    QoGLMTreeRegressor,
    QoLGBMClassifier,
    QoLGBMRegressor,
)
from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA

SMALL = dict(min_samples_leaf=15, n_split_grid=6)
MODELS = [
    (lambda: QoGLMTreeRegressor(max_depth=3, **SMALL), False),
    (lambda: QoGLMTreeClassifier(max_depth=2, **SMALL), True),
    (lambda: QoGLMTreeBoostRegressor(n_estimators=8, learning_rate=0.5, **SMALL), False),
    (lambda: QoGLMTreeBoostClassifier(n_estimators=5, learning_rate=0.5, **SMALL), True),
    (lambda: QoLGBMRegressor(n_estimators=15, max_depth=2, linear_tree=True, verbose=-1, n_jobs=1), False),
    (lambda: QoLGBMClassifier(n_estimators=10, max_depth=2, linear_tree=True, verbose=-1, n_jobs=1), True),
]


def raw_output(model, X):
    if hasattr(model, "predict_proba"):
        p = np.clip(model.predict_proba(X)[:, 1], 1e-7, 1 - 1e-7)
        return np.log(p / (1 - p))
    return model.predict(X)


@pytest.fixture(scope="module", params=range(len(MODELS)),
                ids=["GLMTreeRegressor", "GLMTreeClassifier", "GLMTreeBoostRegressor", "GLMTreeBoostClassifier",
                     "LGBMLinearRegressor", "LGBMLinearClassifier"])
def interpreted(request, fanova_data, fanova_clf_data):
    make, classification = MODELS[request.param]
    dataset = fanova_clf_data if classification else fanova_data
    X, y, _ = dataset.get_X_y_data("train")
    model = make().fit(X, y)
    return dataset, model, model.interpret(dataset)


def test_effects_add_up_to_the_output_on_new_rows(interpreted):
    dataset, model, interpreter = interpreted
    assert isinstance(interpreter, InterpretFANOVA) and interpreter.model is model
    X, _, _ = dataset.get_X_y_data("test")
    effects = model.quorlin_effects_
    total = model.quorlin_intercept_ + sum(model.predict_effect(fidx=item["fidx"], X=X)
                                           for items in effects.values() for item in items.values())
    raw = raw_output(model, X)
    inside = np.abs(raw) < 16  # log-odds beyond the probability clip are not comparable
    np.testing.assert_allclose(total[inside], raw[inside], atol=1e-6)
    pairwise = set(effects) <= {"main_effect", "interaction"}
    if pairwise:
        scores = interpreter.predict_main_effect(X).sum(axis=1) + interpreter.predict_interaction(X).sum(axis=1)
        np.testing.assert_allclose(model.quorlin_intercept_ + scores[inside], raw[inside], atol=1e-6)
    assert all(" & " in name for name in effects["interaction"])


def test_interpretation_through_the_suite(interpreted):
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    dataset, model, _ = interpreted
    suite = LocalTestSuite(dataset=dataset, model=model)
    fi = suite.interpret_fi()
    assert fi.key == "interpret_fi" and fi.value is not None
    assert suite.interpret_effects(features="x1").options
    assert suite.interpret_local_ei(sample_index=1).key.startswith("interpret_")


def test_interpreting_again_replaces_the_effects(interpreted):
    dataset, model, interpreter = interpreted
    before = model.quorlin_effects_
    second = model.interpret(dataset)
    assert second is not interpreter and model.quorlin_effects_ is not before
    assert model.predict_effect.__self__.effects_ is model.quorlin_effects_
