"""Unwrapping of trees with linear leaves: walkers, splines, the effect table, purification and
the unwrappers of GLM trees, LightGBM linear trees and neural trees."""
import types

import numpy as np
import pytest
from scipy.special import expit

from quorlin.testsuite.interpret.fanova.tree_linear.base import InterpretLinearTreeBase
from quorlin.testsuite.interpret.fanova.tree_linear.extractor.glmtreeboost import InterpretBGLMTree
from quorlin.testsuite.interpret.fanova.tree_linear.extractor.lightgbm import InterpretLGBMLinear
from quorlin.testsuite.interpret.fanova.tree_linear.extractor.neural_tree import InterpretNeuralTree
from quorlin.testsuite.interpret.fanova.tree_linear.utils import (
    create_basis,
    get_params1d,
    search_nodes_glmtree,
    search_nodes_lgbm,
)

INF = np.inf


# ------------------------------------------------------------------ walkers
def glm_table(feature, threshold, left, right, coef, intercept):
    return {"feature": feature, "threshold": threshold, "children_left": left, "children_right": right,
            "coef": coef, "intercept": intercept}


def test_glm_walker():
    rule = {}
    only = list(search_nodes_glmtree(tree=glm_table([-2], [0.0], [-2], [-2], [np.array([1.0, 2])], [np.array(3.0)]),
                                     node_id=0, rule=rule, lr=0.5))
    assert len(only) == 1 and only[0]["splits"] is rule
    np.testing.assert_array_equal(only[0]["coef"], [0.5, 1.0])
    np.testing.assert_array_equal(only[0]["intercept"], [1.5])
    stump = glm_table([3, -2, -2], [0.5, -2, -2], [2, -2, -2], [1, -2, -2],
                      [np.zeros(4), np.ones(4), np.arange(4.0)], [0.0, 2.0, 1.0])
    left, right = search_nodes_glmtree(tree=stump, node_id=0, rule={}, lr=2.0)
    assert left["splits"] == {"f3": {"upper": 0.5, "lower": -INF}} and right["splits"] == {"f3": {"lower": 0.5, "upper": INF}}
    np.testing.assert_array_equal(left["coef"], [0, 2, 4, 6])
    assert left["intercept"].tolist() == [2.0] and right["intercept"].tolist() == [4.0]
    twice = glm_table([1, 1, -2, -2, -2], [5.0, 2.0, 0, 0, 0], [1, 2, -2, -2, -2], [4, 3, -2, -2, -2],
                      [np.zeros(2)] * 5, [0.0] * 5)
    records = list(search_nodes_glmtree(tree=twice, node_id=0, rule={}, lr=1.0))
    assert [r["splits"]["f1"] for r in records] == [{"upper": 2.0, "lower": -INF}, {"upper": 5.0, "lower": 2.0},
                                                    {"lower": 5.0, "upper": INF}]


def test_lightgbm_walker():
    leaf = {"leaf_features": [0, 2], "leaf_coeff": [1.5, -2], "leaf_const": 0.3, "leaf_value": 9.0}
    record = next(search_nodes_lgbm(leaf, rule={}, lr=0.1, n_features=4))
    assert record["coef"].tolist() == [1.5, 0, -2, 0] and record["intercept"].tolist() == [0.3]
    empty = next(search_nodes_lgbm({"leaf_features": [], "leaf_coeff": [], "leaf_const": 0.7, "leaf_value": 9.0},
                                   rule={}, lr=1, n_features=2))
    assert empty["coef"].tolist() == [0, 0] and empty["intercept"].tolist() == [0.7]
    constant = next(search_nodes_lgbm({"leaf_value": 2.5}, rule={}, lr=1, n_features=2))
    assert constant["intercept"].tolist() == [2.5]
    lazy = search_nodes_lgbm({"split_feature": 0}, rule={}, lr=1, n_features=2)
    with pytest.raises(KeyError):
        next(lazy)


# ------------------------------------------------------------------ splines
def test_degree_one_basis():
    basis = create_basis(np.array([[-1], [0], [0.5], [1], [1.5], [2], [3.0]]), 1, np.array([0, 0, 1, 2, 2.0]))
    np.testing.assert_allclose(basis, [[1, 0, 0], [1, 0, 0], [0.5, 0.5, 0], [0, 1, 0], [0, 0.5, 0.5], [0, 0, 1],
                                       [0, 0, 1]])


def test_degree_zero_and_two_bases():
    np.testing.assert_array_equal(create_basis(np.array([[0], [0.5], [3], [5], [-2.0]]), 0, np.array([0, 1, 2, 3.0])),
                                  [[1, 0, 0], [1, 0, 0], [0, 0, 1], [0, 0, 1], [1, 0, 0]])
    np.testing.assert_array_equal(create_basis(np.array([[0.0], [2.0]]), 0, np.array([0, 0, 1, 2, 2.0])),
                                  [[0, 1, 0, 0], [0, 0, 0, 1]])
    with np.errstate(all="raise"):
        quadratic = create_basis(np.array([[0], [0.5], [1], [1.5], [2.0]]), 2, np.array([0, 0, 0, 1, 2, 2, 2.0]))
        flat = create_basis(np.array([[-1.0], [1.0], [3.0]]), 1, np.ones(4))
    np.testing.assert_allclose(quadratic, [[1, 0, 0, 0], [0.25, 0.625, 0.125, 0], [0, 0.5, 0.5, 0],
                                           [0, 0.125, 0.625, 0.25], [0, 0, 0, 1]])
    np.testing.assert_array_equal(flat, [[0, 1]] * 3)


def test_spline_pieces():
    for coef, intercept, knots, maxx, slopes, intercepts in [([1, 3, 2], 0.5, [1], 2, [2, -1], [1.5, 4.5]),
                                                             ([0, 1, 4, 9], 1, [1, 2], 3, [1, 3, 5], [1, -1, -5])]:
        got = get_params1d(np.array(coef, float), intercept, knots, 0, maxx)
        np.testing.assert_allclose(got[0], slopes)
        np.testing.assert_allclose(got[1], intercepts)
    # A piece of zero width is the spline's value there, without a division by zero.
    with np.errstate(all="raise"):
        slopes, intercepts = get_params1d(np.array([1.0, 3, 2]), 0.5, [0.0], 0.0, 2.0)
        constant = get_params1d(np.array([1.0, 4.0]), 0.0, [], 3.0, 3.0)
    assert slopes[0] == 0 and intercepts[0] == pytest.approx(3.5) and slopes[1] == pytest.approx(-0.5)
    assert constant[0].tolist() == [0.0] and constant[1].tolist() == [4.0]


# ------------------------------------------------------------------ the effect table
def table(effects, intercept=0.0):
    unwrapper = InterpretLinearTreeBase(None, ["a", "b", "c"], ["numerical"] * 3)
    unwrapper.effects_, unwrapper.intercept_ = effects, intercept
    return unwrapper


def test_bins_are_closed_on_the_right():
    main = {"fidx": [0], "splits": np.array([-INF, 0.5, INF]), "coef": np.array([1.0, 2]), "intercept": np.array([0, 10.0])}
    pair = {"fidx": [0, 2], "splits1": np.array([-INF, 0.5, INF]), "splits2": np.array([-INF, INF]),
            "coef1": np.array([[1.0], [2.0]]), "coef2": np.array([[3.0], [4.0]]), "intercept": np.array([[0.0], [1.0]])}
    unwrapper = table({"main_effect": {"a": main}, "interaction": {"a & c": pair}}, intercept=0.25)
    X = np.array([[0.5, 9, 1.0], [0.6, 9, 1.0], [-INF, 0, 0], [2.0, 0, 0]])
    np.testing.assert_allclose(unwrapper._predict_effect(0, X)[:2], [0.5, 11.2])
    np.testing.assert_array_equal(unwrapper._predict_effect([0], X), unwrapper._predict_effect(0, X))
    assert unwrapper._predict_effect(0, X)[2] == -INF
    np.testing.assert_allclose(unwrapper._predict_effect((0, 2), X), [3.5, 6.2, -INF, 5.0])
    np.testing.assert_array_equal(unwrapper._predict_effect([2, 0], X), np.zeros(4))
    np.testing.assert_array_equal(unwrapper._predict_effect(1, X), np.zeros(4))
    finite = X[[0, 1, 3]]
    np.testing.assert_allclose(unwrapper._predict_raw_effects(finite), 0.25 + unwrapper._predict_effect(0, finite)
                               + unwrapper._predict_effect([0, 2], finite))
    empty = table({}, intercept=1.5)
    np.testing.assert_array_equal(empty._predict_raw_effects(X), np.full(4, 1.5))


# ------------------------------------------------------------------ GLM trees
class Leaf:
    def __init__(self, coef, intercept):
        self.coef_, self.intercept_ = np.array(coef, float), intercept


def stump(feature, threshold, left, right):
    return types.SimpleNamespace(tree_={
        1: {"is_leaf": False, "feature": feature, "threshold": threshold, "left_child_id": 3, "right_child_id": 2},
        2: {"is_leaf": True, "estimator": Leaf(*right)}, 3: {"is_leaf": True, "estimator": Leaf(*left)}})


def booster(trees, rates):
    return types.SimpleNamespace(estimators_=trees, learning_rates_=rates)


def raw_output(model, X):
    total = np.zeros(len(X))
    for tree, rate in zip(model.estimators_, model.learning_rates_):
        nodes = tree.tree_
        if nodes[1]["is_leaf"]:
            total += rate * (X @ nodes[1]["estimator"].coef_ + nodes[1]["estimator"].intercept_)
            continue
        left, right = nodes[3]["estimator"], nodes[2]["estimator"]
        total += rate * np.where(X[:, nodes[1]["feature"]] <= nodes[1]["threshold"], X @ left.coef_ + left.intercept_,
                                 X @ right.coef_ + right.intercept_)
    return total


def unwrap(model, names, X, **kwargs):
    unwrapper = InterpretBGLMTree(model, names, ["numerical"] * len(names), **kwargs)
    unwrapper.fit(X)
    return unwrapper


def test_one_split_feature_shared_over_its_pairs():
    model = booster([stump(0, 0.5, ([2, 1, 0], 1), ([3, 0, 4], -1))], [1])
    unwrapper = unwrap(model, ["x0", "x1", "x2"], np.zeros((5, 3)), purification=False)
    assert unwrapper.effects_["main_effect"] == {} and unwrapper.intercept_ == 0
    first, second = unwrapper.effects_["interaction"]["x0 & x1"], unwrapper.effects_["interaction"]["x0 & x2"]
    np.testing.assert_array_equal(first["splits1"], [-INF, 0.5, INF])
    np.testing.assert_array_equal(first["splits2"], [-INF, INF])
    np.testing.assert_array_equal(first["coef1"], [[1], [1.5]])
    np.testing.assert_array_equal(first["coef2"], [[1], [0]])
    np.testing.assert_array_equal(first["intercept"], [[0.5], [-0.5]])
    np.testing.assert_array_equal(second["coef2"], [[0], [4]])
    X = np.array([[0.2, 1.0, 1.0], [0.5, 2.0, 3.0]])
    np.testing.assert_allclose(unwrapper._predict_effect([0, 1], X[:1]), [1.7])
    np.testing.assert_allclose(unwrapper._predict_effect([0, 2], X[:1]), [0.7])
    np.testing.assert_allclose(unwrapper._predict_raw_effects(X), raw_output(model, X))


def test_two_split_features_meet_in_one_grid():
    model = booster([stump(0, 0.5, ([2, 1], 1), ([3, 0], -1)), stump(1, 2.0, ([0, 4], 2), ([2, 2], 0))], [1, 0.5])
    pair = unwrap(model, ["x0", "x1"], np.zeros((3, 2)), purification=False).effects_["interaction"]["x0 & x1"]
    np.testing.assert_array_equal(pair["splits2"], [-INF, 2, INF])
    np.testing.assert_array_equal(pair["coef1"], [[2, 3], [3, 4]])
    np.testing.assert_array_equal(pair["coef2"], [[3, 2], [2, 1]])
    np.testing.assert_array_equal(pair["intercept"], [[2, 1], [0, -1]])
    same = booster([stump(0, 0.5, ([1, 0], 1), ([0, 0], 2)), stump(0, 1.5, ([1, 0], 0), ([5, 0], 0))], [1, 1])
    item = unwrap(same, ["x0", "x1"], np.zeros((3, 2)), purification=False).effects_["interaction"]["x0 & x1"]
    np.testing.assert_array_equal(item["splits1"], [-INF, 0.5, 1.5, INF])
    np.testing.assert_array_equal(item["intercept"][:, 0], [1, 2, 2])


def test_split_features_enter_in_the_text_order_of_their_keys():
    p = 11
    trees = [stump(2, 0.0, (np.ones(p), 0), (np.ones(p), 0)), stump(10, 0.0, (np.ones(p), 0), (np.ones(p), 0))]
    names = ["x%d" % i for i in range(p)]
    pairs = list(unwrap(booster(trees, [1, 1]), names, np.zeros((3, p)), purification=False).effects_["interaction"])
    assert pairs[:2] == ["x0 & x10", "x1 & x10"] and "x2 & x10" in pairs[:10]
    assert pairs.index("x2 & x10") < pairs.index("x0 & x2")


def test_one_feature_and_unsplit_trees_keep_their_whole_output():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(200, 1))
    model = booster([stump(0, 0.1, ([2.0], 1.0), ([-1.0], 3.0))], [1.0])
    for purification in (False, True):
        unwrapper = unwrap(model, ["x0"], X, purification=purification)
        np.testing.assert_allclose(unwrapper._predict_raw_effects(X), raw_output(model, X), atol=1e-12)
    flat = types.SimpleNamespace(tree_={1: {"is_leaf": True, "estimator": Leaf([0.5, -2.0], 4.0)}})
    model = booster([flat, stump(1, 0.0, ([0, 1.0], 0), ([1.0, 0], 1.0))], [1.0, 0.3])
    X2 = rng.normal(size=(200, 2))
    unwrapper = unwrap(model, ["x0", "x1"], X2)
    np.testing.assert_allclose(unwrapper._predict_raw_effects(X2 * 3), raw_output(model, X2 * 3), atol=1e-10)


def test_leaves_on_two_and_more_features_are_kept():
    rng = np.random.RandomState(1)
    X = rng.normal(size=(300, 4))
    nodes = {1: {"is_leaf": False, "feature": 0, "threshold": 0.0, "left_child_id": 5, "right_child_id": 2},
             2: {"is_leaf": False, "feature": 1, "threshold": 0.3, "left_child_id": 4, "right_child_id": 3},
             3: {"is_leaf": True, "estimator": Leaf([1, 2, 0, 0.5], 1.0)},
             4: {"is_leaf": True, "estimator": Leaf([0, -1, 3, 0], 0.0)},
             5: {"is_leaf": False, "feature": 2, "threshold": -0.2, "left_child_id": 7, "right_child_id": 6},
             6: {"is_leaf": True, "estimator": Leaf([0.5, 0, -2, 0], 2.0)},
             7: {"is_leaf": True, "estimator": Leaf([1, 1, 1, 1], -1.0)}}
    tree = types.SimpleNamespace(tree_=nodes)

    def deep(rows):
        right = rows[:, 0] > 0
        high = rows[:, 1] > 0.3
        low = rows[:, 2] > -0.2
        out = np.where(right & high, rows @ [1, 2, 0, 0.5] + 1, 0.0)
        out += np.where(right & ~high, rows @ [0, -1, 3, 0], 0.0)
        out += np.where(~right & low, rows @ [0.5, 0, -2, 0] + 2, 0.0)
        return out + np.where(~right & ~low, rows @ [1, 1, 1, 1] - 1, 0.0)

    unwrapper = unwrap(tree, ["a", "b", "c", "d"], X, is_boost=False)
    assert {"a & b", "a & c"} <= set(unwrapper.effects_["interaction"])
    assert set(unwrapper.effects_["3_way_interaction"]) == {"a & b & d", "a & c & d", "a & b & c"}
    new = rng.normal(size=(300, 4)) * 2
    np.testing.assert_allclose(unwrapper._predict_raw_effects(new), deep(new), atol=1e-9)


# ------------------------------------------------------------------ purification
@pytest.fixture(scope="module")
def purified():
    rng = np.random.RandomState(2)
    X = rng.uniform(-2, 2, size=(400, 3))
    X[:, 2] = rng.randint(0, 3, size=400)
    trees = [stump(0, 0.3, ([1, 2, 0], 1), ([-1, 0, 1], 0)), stump(1, -0.5, ([0, 1, 1], 2), ([2, 0, -1], -1)),
             stump(0, -1.0, ([0.5, 0, 0], 0), ([0, 0.5, 0], 0.2)), stump(2, 0.5, ([0, 0, 1], 1), ([0, 0, 2], 0))]
    model = booster(trees, [1, 0.5, 0.5, 0.5])
    unwrapper = InterpretBGLMTree(model, ["a", "b", "c"], ["numerical", "numerical", "categorical"])
    unwrapper.fit(X)
    return model, X, unwrapper


def test_purification_keeps_the_total(purified):
    model, X, unwrapper = purified
    rows = np.vstack([X[:50], X[:50] * 3, [[0.3, -0.5, 0.5], [-1.0, 2.0, 1.0]]])
    np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), raw_output(model, rows), atol=1e-10)
    assert list(unwrapper.effects_["main_effect"]) == ["a", "b", "c"]
    main = unwrapper.effects_["main_effect"]["a"]
    np.testing.assert_array_equal(main["splits"], [-INF, -1.0, 0.3, INF])
    for j, name in enumerate(["a", "b", "c"]):
        grid = np.zeros((unwrapper.sample_size, 3))
        grid[:, j] = np.linspace(X[:, j].min(), X[:, j].max(), unwrapper.sample_size)
        assert abs(np.mean(unwrapper._predict_effect(j, grid))) < 1e-9


def test_purification_is_reproducible_and_draws_categories(purified):
    model, X, unwrapper = purified
    again = InterpretBGLMTree(model, ["a", "b", "c"], ["numerical", "numerical", "categorical"])
    np.random.seed(123)
    again.fit(X)
    assert again.intercept_ == unwrapper.intercept_
    for name, item in unwrapper.effects_["interaction"].items():
        np.testing.assert_array_equal(again.effects_["interaction"][name]["intercept"], item["intercept"])
    np.random.seed(0)
    sample = again._pseudo_sample()
    assert set(np.unique(sample[:, 2])) <= {0.0, 1.0, 2.0} and len(np.unique(sample[:, 0])) == unwrapper.sample_size


def test_split_points_at_the_edge_of_the_range_keep_the_total():
    X = np.column_stack([np.repeat([0.0, 1.0], 50), np.linspace(-1, 1, 100)])
    model = booster([stump(0, 0.0, ([1.0, 2.0], 0.5), ([3.0, -1.0], 0.0)), stump(1, 5.0, ([0, 1.0], 1), ([1, 1], 0))],
                    [1.0, 1.0])
    with np.errstate(divide="raise", invalid="raise"):
        unwrapper = unwrap(model, ["a", "b"], X)
    rows = np.array([[0.0, 0.2], [1.0, -0.7], [0.5, 6.0], [-3.0, 9.0]])
    np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), raw_output(model, rows), atol=1e-10)
    assert all(np.isfinite(item["coef"]).all() for item in unwrapper.effects_["main_effect"].values())


# ------------------------------------------------------------------ LightGBM linear trees
def lgbm(*trees):
    dump = {"max_feature_idx": 10, "tree_info": [{"tree_structure": t, "shrinkage": 0.1} for t in trees]}
    return types.SimpleNamespace(booster_=types.SimpleNamespace(dump_model=lambda: dump))


def split(feature, threshold, left, right, **missing):
    return {"split_feature": feature, "threshold": threshold, "decision_type": "<=", "left_child": left,
            "right_child": right, **missing}


def linear_leaf(features, coeffs, const):
    return {"leaf_features": features, "leaf_coeff": coeffs, "leaf_const": const, "leaf_value": 99.0}


def lgbm_unwrap(model, p=11, purification=False):
    unwrapper = InterpretLGBMLinear(model, ["x%d" % i for i in range(p)], ["numerical"] * p, purification=purification)
    unwrapper.fit(np.zeros((2, p)))
    return unwrapper


def test_lightgbm_leaves_sum_into_main_effects():
    first = split(0, 0.5, linear_leaf([0], [2.0], 1.0), linear_leaf([0], [3.0], -1.0))
    main = lgbm_unwrap(lgbm(first)).effects_["main_effect"]["x0"]
    np.testing.assert_array_equal(main["splits"], [-INF, 0.5, INF])
    # Then the missing bin: without a missing-value type a missing value is read as 0 and
    # goes left, where the leaf's model uses x0, so the leaf gives its "leaf_value".
    assert main["coef"].tolist() == [2, 3, 0] and main["intercept"].tolist() == [1, -1, 99]
    second = split(0, 1.5, linear_leaf([0], [1.0], 0.5), linear_leaf([0], [1.0], 0.0))
    unwrapper = lgbm_unwrap(lgbm(first, second))
    main = unwrapper.effects_["main_effect"]["x0"]
    assert main["coef"].tolist() == [3, 4, 4, 0] and main["intercept"].tolist() == [1.5, -0.5, -1, 198]
    assert unwrapper.effects_["interaction"] == {} and unwrapper.intercept_ == 0
    np.testing.assert_allclose(unwrapper._predict_effect(0, np.full((1, 11), 0.5)), [3 * 0.5 + 1.5])


def test_lightgbm_pairs_follow_the_text_order_of_their_keys():
    deep = split(10, 0.0, split(2, 1.0, linear_leaf([10, 2], [1.0, 2.0], 0.1), linear_leaf([2], [0.5], 0.2)),
                 linear_leaf([10, 5], [4.0, 7.0], 0.3))
    other = split(2, 0.0, split(10, 2.0, linear_leaf([], [], 1.0), linear_leaf([], [], 2.0)), linear_leaf([], [], 3.0))
    unwrapper = lgbm_unwrap(lgbm(deep, other, {"leaf_value": 0.75}))
    pair = unwrapper.effects_["interaction"]["x10 & x2"]
    assert pair["fidx"] == [10, 2] and list(unwrapper.effects_["interaction"]) == ["x10 & x2"]
    assert list(unwrapper.effects_["main_effect"]) == ["x10", "x2"]
    # The slope on x5, off the leaf's path, has no place in an item; the single leaf is the intercept.
    assert unwrapper.effects_["main_effect"]["x10"]["coef"].tolist() == [0.0, 4.0, 0.0]
    assert unwrapper.intercept_ == 0.75
    row = np.zeros((1, 11))
    row[0, [10, 2]] = [-1.0, 0.5]
    np.testing.assert_allclose(unwrapper._predict_effect([10, 2], row), [1.0 * -1 + 2.0 * 0.5 + 0.1])
    row[0, 2] = -0.5  # the second tree's leaf on both features joins the same item
    np.testing.assert_allclose(unwrapper._predict_effect([10, 2], row), [1.0 * -1 + 2.0 * -0.5 + 0.1 + 1.0])


def test_lightgbm_missing_values_follow_the_split_and_the_leaf_model():
    # x0 missing goes right (default side of a "NaN" split); the pair's leaf there models x2 only.
    tree = split(0, 0.5, split(2, 1.0, linear_leaf([0, 2], [1.0, 2.0], 0.1), linear_leaf([0], [3.0], 0.2)),
                 split(2, -1.0, linear_leaf([2], [4.0], 0.3), linear_leaf([0, 2], [5.0, 6.0], 0.4),
                       missing_type="None"),
                 missing_type="NaN", default_left=False)
    for purification in (False, True):
        unwrapper = lgbm_unwrap(lgbm(tree), purification=purification)
        rows = np.zeros((5, 11))
        rows[:, [0, 2]] = [[np.nan, -2.0], [np.nan, 0.5], [0.2, np.nan], [np.nan, np.nan], [0.9, 3.0]]
        # Row 0: right, then x2 <= -1: the leaf models x2 only: 4 * -2 + 0.3. Row 1: right,
        # x2 > -1: the leaf models x0, which is missing: its leaf_value. Row 2: left, x2
        # missing reads as 0 <= 1: the leaf models x2: leaf_value. Row 3: right, then x2 read
        # as 0 > -1: leaf_value. Row 4: right, x2 > -1: 5 * 0.9 + 6 * 3 + 0.4.
        np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), [-7.7, 99.0, 99.0, 99.0, 22.9], atol=1e-12)
    with pytest.raises(ValueError, match="missing-value type 'Zero'"):
        lgbm_unwrap(lgbm(split(0, 0.5, {"leaf_value": 1.0}, {"leaf_value": 2.0}, missing_type="Zero")))


@pytest.mark.parametrize("classifier", [False, True], ids=["regressor", "classifier"])
@pytest.mark.parametrize("with_missing", [False, True], ids=["complete", "missing"])
def test_lightgbm_linear_trees_equal_the_raw_score(classifier, with_missing):
    from quorlin.models import QoLGBMClassifier, QoLGBMRegressor

    rng = np.random.RandomState(0)
    X = rng.normal(size=(500, 4))
    signal = 2 * X[:, 0] + X[:, 1] * X[:, 2] + X[:, 3]
    if with_missing:
        X[rng.uniform(size=500) < 0.15, 0] = np.nan
        X[rng.uniform(size=500) < 0.1, 2] = np.nan
    y = (rng.uniform(size=500) < expit(signal)).astype(int) if classifier else signal + 0.1 * rng.normal(size=500)
    wrapper = QoLGBMClassifier if classifier else QoLGBMRegressor
    model = wrapper(n_estimators=10, max_depth=2, linear_tree=True, verbose=-1, n_jobs=1).fit(X[:350], y[:350])
    unwrapper = InterpretLGBMLinear(model, list("abcd"), ["numerical"] * 4, purification=True, sample_size=500)
    unwrapper.fit(X[:350])
    held_out = X[350:].copy()
    if with_missing:
        held_out[::6, 3] = np.nan  # a column without missing values in training
        held_out = np.vstack([held_out, np.full((1, 4), np.nan)])
    np.testing.assert_allclose(unwrapper._predict_raw_effects(held_out),
                               model.estimator.booster_.predict(held_out, raw_score=True), rtol=1e-6, atol=1e-6)


def test_lightgbm_categorical_splits_are_refused():
    categorical = {"split_feature": 0, "threshold": "0||1", "decision_type": "==", "left_child": {"leaf_value": 1.0},
                   "right_child": {"leaf_value": 2.0}}
    with pytest.raises(ValueError, match="splits a categorical feature by its categories"):
        lgbm_unwrap(lgbm(categorical))


# ------------------------------------------------------------------ neural trees
@pytest.fixture(scope="module")
def neural():
    rng = np.random.RandomState(0)
    p, splits, temperature = 3, [0, 2, 0, 1], 0.05
    E = len(splits)
    net = types.SimpleNamespace(output_layer=types.SimpleNamespace(weight=rng.uniform(0.5, 1, (1, E))),
                                w=rng.normal(size=(p, 2 * E)), b=rng.normal(size=2 * E),
                                split_threshold=rng.normal(size=E) * 0.5)
    one_split = {1: {"is_leaf": False, "left_child_id": 3, "right_child_id": 2}, 2: {"is_leaf": True},
                 3: {"is_leaf": True}}
    model = types.SimpleNamespace(net_=net, split_feature_indice_list_=splits, nn_temperature=temperature,
                                  estimator=types.SimpleNamespace(estimators_=[types.SimpleNamespace(tree_=one_split)
                                                                               for _ in range(E)]))

    def forward(X):
        out = np.zeros(len(X))
        for k in range(E):
            gate = expit((X[:, splits[k]] - net.split_threshold[k]) / temperature)
            left = X @ net.w[:, 2 * k + 1] + net.b[2 * k + 1]
            right = X @ net.w[:, 2 * k] + net.b[2 * k]
            out += net.output_layer.weight[0, k] * ((1 - gate) * left + gate * right)
        return out

    return model, forward, rng.normal(size=(300, p))


@pytest.mark.parametrize("purification", [False, True])
def test_neural_tree_decomposes_the_network(neural, purification):
    model, forward, X = neural
    unwrapper = InterpretNeuralTree(model, ["x0", "x1", "x2"], ["numerical"] * 3, purification=purification,
                                    sample_size=2000)
    unwrapper.fit(X)
    rows = np.vstack([X, X * 4])
    np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), forward(rows), atol=1e-9)
    assert list(unwrapper.effects_["interaction"]) == ["x0 & x1", "x0 & x2", "x1 & x2"]
    if not purification:
        records = unwrapper.effects_["interaction"]["x1 & x2"]["func_kwargs_list"]
        assert [(r["split_fidx"], r["denominator_list"]) for r in records] == [(1, [2, 1, 2]), (2, [1, 2, 2])]
        first = unwrapper.effects_["interaction"]["x0 & x1"]["func_kwargs_list"][0]
        assert first["split_all"] is unwrapper.effects_["interaction"]["x0 & x2"]["func_kwargs_list"][0]["split_all"]
        assert len(first["split_all"]) == 4 and list(first["split_all"].columns) == ["lower", "upper"]
        assert unwrapper.effects_["main_effect"] == {} and unwrapper.intercept_ == 0
        np.testing.assert_array_equal(unwrapper._predict_effect(1, X), np.zeros(len(X)))
    else:
        assert list(unwrapper.effects_["main_effect"]) == ["x0", "x1", "x2"]
        assert [len(m["func_kwargs_list"]) for m in unwrapper.effects_["main_effect"].values()] == [2, 2, 2]
        assert all(set(item) == {"fidx", "func_kwargs"} for item in unwrapper.effects_["interaction"].values())
        assert len(unwrapper.effects_["main_effect"]["x0"]["func_kwargs_list"][0]["knot_vector"]) == 24
        np.random.seed(0)
        sample = np.column_stack([np.random.uniform(X[:, i].min(), X[:, i].max(), 2000) for i in range(3)])
        for record in unwrapper.effects_["main_effect"]["x1"]["func_kwargs_list"]:
            assert abs(np.mean(unwrapper._predict_func_1d_gam(sample, **record))) < 1e-9
        np.testing.assert_array_equal(unwrapper._predict_effect([2, 1], X), np.zeros(len(X)))


def test_neural_tree_soft_term(neural):
    model, _, X = neural
    unwrapper = InterpretNeuralTree(model, ["x0", "x1", "x2"], ["numerical"] * 3, purification=False)
    unwrapper.fit(X)
    record = unwrapper.effects_["interaction"]["x0 & x1"]["func_kwargs_list"][0]
    split_all, coef_all = record["split_all"].to_numpy(), record["coef_all"].to_numpy()
    intercept_all = record["intercept_all"].to_numpy().ravel()
    expected = 0.0
    for (lower, upper), c, b in zip(split_all, coef_all, intercept_all):
        gate = 1 - expit((X[:, 0] - upper) / 0.05) if lower == -INF else expit((X[:, 0] - lower) / 0.05)
        expected = expected + gate * (c[0] * X[:, 0] / 2 + c[1] * X[:, 1] + b / 2)
    np.testing.assert_allclose(unwrapper._pred_func_neural_tree(X, **record), expected, atol=1e-12)
