"""The tree-ensemble interpreter's choice of unwrapper, and the tree wrappers' interpretation."""
import copy
import types

import numpy as np
import pytest

from quorlin.models import (
    QoCatBoostClassifier,
    QoCatBoostRegressor,
    QoGLMTreeBoostClassifier,
    QoGLMTreeBoostRegressor,
    QoGLMTreeRegressor,
    QoGradientBoostingClassifier,
    QoGradientBoostingRegressor,
    QoLGBMClassifier,
    QoLGBMRegressor,
    QoNeuralTreeClassifier,
    QoNeuralTreeRegressor,
    QoRandomForestClassifier,
    QoRandomForestRegressor,
    QoXGBClassifier,
    QoXGBRegressor,
)
from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.catboost import InterpretCATBoost
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.gradientboosting import InterpretGBDTRegressor
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.lightgbm import InterpretLGBM
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.randomforest import (
    InterpretRFClassifier,
    InterpretRFRegressor,
)
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.xgboost import InterpretXGBoot
from quorlin.testsuite.interpret.fanova.tree_ensemble import InterpretEnsembleTree
from quorlin.testsuite.interpret.fanova.tree_linear.extractor.glmtreeboost import InterpretBGLMTree
from quorlin.testsuite.interpret.fanova.tree_linear.extractor.lightgbm import InterpretLGBMLinear
from quorlin.testsuite.interpret.fanova.tree_linear.extractor.neural_tree import InterpretNeuralTree

DEPTH = "Does not support max_depth > 2."
NAMES, TYPES = ["x1", "x2", "x3", "c"], ["numerical"] * 3 + ["categorical"]


def named_model(class_name, **params):
    """An object of the given class name whose get_params returns ``params``."""
    return type(class_name, (), {"get_params": lambda self: dict(params)})()


def build(model):
    return InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES)


@pytest.mark.parametrize("model, unwrapper", [
    (QoCatBoostRegressor(depth=2), InterpretCATBoost),
    (QoCatBoostClassifier(max_depth=1), InterpretCATBoost),
    (QoXGBClassifier(max_depth=2), InterpretXGBoot),
    (QoLGBMRegressor(max_depth=2), InterpretLGBM),
    (QoLGBMClassifier(max_depth=1), InterpretLGBM),
    (QoGradientBoostingRegressor(max_depth=1), InterpretGBDTRegressor),
    (QoRandomForestRegressor(max_depth=2), InterpretRFRegressor),
    (QoRandomForestClassifier(max_depth=2), InterpretRFClassifier),
], ids=lambda v: type(v).__name__)
def test_the_unwrapper_is_chosen_by_class_name(model, unwrapper):
    dispatcher = build(model)
    held = dispatcher.__dict__["__unp__"]
    assert type(held) is unwrapper and held.model is model
    assert (held.feature_names, held.purification, held.tolerance, held.sample_size) == (NAMES, True, 0.001, 1000)


WAYS_OUT = ("or use the post-hoc explanations, which take any model (explain_pfi, explain_pdp, explain_ale, "
            "explain_hstatistic, explain_shap, explain_lime).")


@pytest.mark.parametrize("model, has", [
    (QoXGBClassifier(), "QoXGBClassifier sets no max_depth (the library's default depth)"),
    (QoXGBRegressor(max_depth=3), "QoXGBRegressor has max_depth=3"),
    # CatBoost's setting is "depth", whichever of its two names was given.
    (QoCatBoostRegressor(), "QoCatBoostRegressor sets no depth (the library's default depth)"),
    (QoCatBoostRegressor(depth=3, max_depth=1), "QoCatBoostRegressor has depth=3"),
    (QoCatBoostClassifier(max_depth=4), "QoCatBoostClassifier has depth=4"),
    (named_model("QoCatBoostRegressor", depth=None, max_depth=2),
     "QoCatBoostRegressor sets no depth (the library's default depth)"),
    (QoLGBMRegressor(), "QoLGBMRegressor has max_depth=-1 (no depth limit)"),
    (QoLGBMRegressor(max_depth=-3, linear_tree=True), "QoLGBMRegressor has max_depth=-3 (no depth limit)"),
    (QoGradientBoostingRegressor(max_depth=3), "QoGradientBoostingRegressor has max_depth=3"),
    (QoGradientBoostingClassifier(max_depth=None), "QoGradientBoostingClassifier sets no max_depth"),
    (QoRandomForestRegressor(), "QoRandomForestRegressor sets no max_depth"),
    (QoRandomForestClassifier(max_depth=5), "QoRandomForestClassifier has max_depth=5"),
], ids=lambda v: v if isinstance(v, str) else type(v).__name__)
def test_depths_that_cannot_be_unwrapped_exactly(model, has):
    # The specified refusal stays the message's start; the rest names the tests, the model's
    # depth setting and the ways out.
    with pytest.raises(ValueError) as error:
        build(model)
    message = str(error.value)
    setting = "depth" if "CatBoost" in has else "max_depth"
    assert message.startswith(DEPTH + " The functional-ANOVA interpretation of tree ensembles (interpret_fi, "
                              "interpret_ei, interpret_effects, interpret_local_fi, interpret_local_ei) is exact "
                              "for trees at most 2 deep only, and this " + has)
    assert message.endswith(". Fit a shallower model, " + type(model).__name__ + "(" + setting + "=2) or "
                            + setting + "=1, " + WAYS_OUT)


@pytest.mark.parametrize("model", [named_model("QoGLMTreeBoostRegressor", max_depth=2),
                                   QoNeuralTreeClassifier(estimator=QoGLMTreeBoostClassifier(max_depth=2))],
                         ids=lambda v: type(v).__name__)
def test_linear_leaf_depths_that_cannot_be_unwrapped_exactly(model):
    with pytest.raises(ValueError) as error:
        build(model)
    assert str(error.value) == "Does not support max_depth > 1."


@pytest.mark.parametrize("model", [QoXGBRegressor(max_depth=0), QoLGBMClassifier(max_depth=0),
                                   named_model("QoRandomForestRegressor", max_depth=0)])
def test_depth_zero_reads_as_no_limit_and_is_refused(model):
    with pytest.raises(ValueError) as error:
        build(model)
    assert str(error.value) == "Does not support max_depth = 0, which sets no depth limit; set max_depth to 1 or 2."


class SubclassedXGB(QoXGBRegressor):
    pass


@pytest.mark.parametrize("model", [SubclassedXGB(max_depth=2), named_model("XGBRegressor", max_depth=2),
                                   named_model("QoGLMTreeRegressor", max_depth=1), object()])
def test_other_classes_are_not_supported(model):
    with pytest.raises(ValueError) as error:
        build(model)
    assert str(error.value) == "Not supported estimator."


@pytest.mark.parametrize("model, unwrapper", [
    (QoLGBMRegressor(max_depth=1, linear_tree=True), InterpretLGBMLinear),
    (QoLGBMClassifier(max_depth=2, linear_trees=True), InterpretLGBMLinear),
    (QoGLMTreeBoostClassifier(), InterpretBGLMTree),
    (QoGLMTreeBoostRegressor(max_depth=1), InterpretBGLMTree),
    (QoNeuralTreeRegressor(), InterpretNeuralTree),
    (QoNeuralTreeClassifier(n_estimators=5), InterpretNeuralTree),
], ids=lambda v: v.__name__ if isinstance(v, type) else type(v).__name__)
def test_linear_leaf_unwrappers(model, unwrapper):
    held = build(model).__dict__["__unp__"]
    assert type(held) is unwrapper and held.model is model
    assert (held.feature_names, held.purification, held.sample_size) == (NAMES, True, 1000)
    assert not hasattr(held, "tolerance")
    if unwrapper is InterpretBGLMTree:
        assert held.is_boost is True


def test_boosted_glm_trees_deeper_than_one_are_refused():
    with pytest.raises(ValueError) as error:
        build(QoGLMTreeBoostRegressor(max_depth=2))
    assert str(error.value) == "Does not support max_depth > 1."
    with pytest.raises(ValueError) as error:
        build(QoGLMTreeRegressor(max_depth=1))
    assert str(error.value) == "Not supported estimator."


def test_attributes_are_forwarded_to_the_unwrapper(reg_model, reg_X):
    dispatcher = build(reg_model)
    unwrapper = dispatcher.__dict__["__unp__"]
    with pytest.raises(AttributeError):
        dispatcher.effects_
    assert dispatcher.fit(reg_X) is None
    assert dispatcher.effects_ is unwrapper.effects_ and dispatcher.intercept_ == unwrapper.intercept_
    assert dispatcher._predict_effect.__self__ is unwrapper
    with pytest.raises(AttributeError):
        dispatcher.no_such_attribute
    copied = copy.copy(dispatcher)
    assert copied.effects_ is unwrapper.effects_
    bare = InterpretEnsembleTree.__new__(InterpretEnsembleTree)
    with pytest.raises(AttributeError):
        bare.__unp__


@pytest.fixture(scope="module")
def reg_X():
    return np.random.RandomState(0).normal(size=(200, 4))


@pytest.fixture(scope="module")
def reg_model(reg_X):
    y = reg_X[:, 0] * reg_X[:, 1] + reg_X[:, 2]
    return QoXGBRegressor(n_estimators=10, max_depth=2, n_jobs=1, random_state=0).fit(reg_X, y)


# ------------------------------------------------------------------ the wrappers' interpretation
def test_extraction_publishes_the_effects(reg_model, reg_X):
    reg_model.extract_model_info(X=reg_X, feature_names=NAMES, feature_types=TYPES)
    effects = reg_model.quorlin_effects_
    assert set(effects) == {"main_effect", "interaction"} and "x1 & x2" in effects["interaction"]
    assert isinstance(reg_model.quorlin_intercept_, float)
    unwrapper = reg_model.predict_effect.__self__
    assert unwrapper.effects_ is effects
    values = reg_model.predict_effect(fidx=effects["interaction"]["x1 & x2"]["fidx"], X=reg_X)
    assert values.shape == (200,)
    np.testing.assert_array_equal(reg_model.predict_effect(fidx=(2, 3, 1), X=reg_X), np.zeros(200))


def test_saved_model_keeps_its_effects(reg_model, reg_X, tmp_path):
    import pickle

    reg_model.extract_model_info(X=reg_X, feature_names=NAMES, feature_types=TYPES)
    path = tmp_path / "model.pkl"
    reg_model.save(str(path))
    with open(path, "rb") as file:
        loaded = pickle.load(file)
    assert loaded.predict_effect.__self__.effects_ is loaded.quorlin_effects_
    fidx = loaded.quorlin_effects_["interaction"]["x1 & x2"]["fidx"]
    np.testing.assert_array_equal(loaded.predict_effect(fidx=fidx, X=reg_X), reg_model.predict_effect(fidx=fidx, X=reg_X))


def test_failed_extraction_keeps_the_previous_one(reg_model, reg_X):
    reg_model.extract_model_info(X=reg_X, feature_names=NAMES, feature_types=TYPES)
    before = reg_model.quorlin_effects_
    with pytest.raises(ValueError, match="two-dimensional"):
        reg_model.extract_model_info(X=reg_X[:, 0], feature_names=NAMES, feature_types=TYPES)
    unsplit = types.SimpleNamespace(train_x=None, feature_names=NAMES, feature_types=TYPES)
    with pytest.raises(ValueError):
        reg_model.interpret(unsplit)
    assert reg_model.quorlin_effects_ is before


def test_unfitted_and_too_deep_wrappers(reg_X):
    with pytest.raises(Exception) as error:
        QoXGBRegressor(max_depth=2).extract_model_info(X=reg_X, feature_names=NAMES, feature_types=TYPES)
    assert not isinstance(error.value, NotImplementedError)
    deep = QoGradientBoostingRegressor(n_estimators=3, max_depth=3).fit(reg_X, reg_X[:, 0])
    with pytest.raises(ValueError) as error:
        deep.interpret(types.SimpleNamespace(train_x=reg_X, feature_names=NAMES, feature_types=TYPES))
    assert str(error.value).startswith(DEPTH + " ")
    assert "quorlin_effects_" not in vars(deep)


WRAPPERS = [
    (QoXGBClassifier, dict(n_estimators=20, max_depth=2, n_jobs=1, random_state=0), True),
    (QoLGBMRegressor, dict(n_estimators=20, max_depth=2, verbose=-1, n_jobs=1), False),
    (QoLGBMClassifier, dict(n_estimators=10, max_depth=2, linear_tree=True, verbose=-1, n_jobs=1), True),
    (QoCatBoostClassifier, dict(iterations=20, depth=2, verbose=0, thread_count=1, random_seed=0), True),
    (QoGradientBoostingRegressor, dict(n_estimators=20, max_depth=2, random_state=0), False),
    (QoRandomForestClassifier, dict(n_estimators=10, max_depth=2, random_state=0), True),
]


@pytest.mark.parametrize("wrapper, kwargs, classification", WRAPPERS, ids=[w[0].__name__ for w in WRAPPERS])
def test_every_tree_wrapper_answers_interpret(wrapper, kwargs, classification, fanova_data, fanova_clf_data):
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    dataset = fanova_clf_data if classification else fanova_data
    X, y, _ = dataset.get_X_y_data("train")
    model = wrapper(**kwargs).fit(X, y)
    interpreter = model.interpret(dataset)
    assert isinstance(interpreter, InterpretFANOVA)
    assert interpreter.model is model and interpreter.dataset is dataset
    second = model.interpret(dataset)
    assert second is not interpreter
    suite = LocalTestSuite(dataset=dataset, model=model)
    fi = suite.interpret_fi()
    assert fi.key == "interpret_fi" and fi.value is not None
    assert suite.interpret_effects(features="x1").options
    local = suite.interpret_local_fi(sample_index=2)
    assert local.key == "interpret_fi_local"
    ei = suite.interpret_ei()
    assert ei.value is not None
