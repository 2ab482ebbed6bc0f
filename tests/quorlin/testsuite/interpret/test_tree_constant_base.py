"""The constant-leaf unwrapper base, its table purification and tree walk, on leaves made by hand."""
import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

from quorlin.testsuite.interpret.fanova.tree_constant.base import InterpretConstantTreeBase
from quorlin.testsuite.interpret.fanova.tree_constant.utils import (
    convergence_check,
    purify_once,
    purify_repeated,
    search_nodes,
)

INF = np.inf
NAMES = list("abcdefghijklm")


class ZeroRegressor(RegressorMixin, BaseEstimator):
    def predict(self, X):
        return np.zeros(len(X))


class HandUnwrapper(InterpretConstantTreeBase):
    """Leaves given by hand; the model's raw output is the leaves' own sum plus ``offset``."""

    FLOAT32 = False

    def __init__(self, leaves, intercept=0.0, right_include=True, offset=0.0, model=None, **options):
        super().__init__(model=ZeroRegressor() if model is None else model, feature_names=NAMES,
                         feature_types=["numerical"] * len(NAMES), **options)
        self.leaves = leaves
        self.given_intercept = intercept
        self.RIGHT_INCLUDE = right_include
        self.offset = offset

    def _leaf_flatting(self):
        return self.leaves, self.given_intercept

    def _raw_output(self, X):
        if not isinstance(self.model, ZeroRegressor):
            return super()._raw_output(X)
        X = np.asarray(X, dtype=float)
        total = np.full(len(X), self.offset + self.given_intercept)
        for leaf in self.leaves:
            inside = np.ones(len(X), dtype=bool)
            for key, bound in leaf["splits"].items():
                x = X[:, int(key[1:])]
                if self.RIGHT_INCLUDE:
                    inside &= (bound["lower"] < x) & (x <= bound["upper"])
                else:
                    inside &= (bound["lower"] <= x) & (x < bound["upper"])
            total += np.where(inside, leaf["values"], 0.0)
        return total


def row_shares(entry, X):
    """Share of the rows of X in each cell of an entry's table, found with NumPy: cells closed
    on the side the entry says, a missing value in the axis's missing cell (or its last cell)."""
    index = []
    side = "left" if entry["right_inclusive"] else "right"
    for axis, (f, edges) in enumerate(zip(entry["fidx"], entry["splits"])):
        x = X[:, f]
        cell = np.searchsorted(np.asarray(edges)[1:-1], x, side=side)
        index.append(np.where(np.isnan(x), np.shape(entry["values"])[axis] - 1, cell))
    counts = np.zeros(np.shape(entry["values"]))
    np.add.at(counts, tuple(index), 1.0)
    return counts / len(X)


def leaf(value, **bounds):
    return {"splits": {key: {"lower": lo, "upper": hi} for key, (lo, hi) in bounds.items()}, "values": value}


def depth2_tree_leaves(rng, features, thresholds):
    """The four leaves of a depth-2 tree with root on features[0] and both children on features[1]."""
    f0, f1 = features
    s0, s1 = thresholds
    v = rng.normal(size=4)
    if f0 == f1:
        low, high = sorted((s0, s1))
        return [leaf(v[0], **{f0: (-INF, low)}), leaf(v[1], **{f0: (low, high)}), leaf(v[2], **{f0: (high, INF)})]
    return [leaf(v[0], **{f0: (-INF, s0), f1: (-INF, s1)}), leaf(v[1], **{f0: (-INF, s0), f1: (s1, INF)}),
            leaf(v[2], **{f0: (s0, INF), f1: (-INF, s1)}), leaf(v[3], **{f0: (s0, INF), f1: (s1, INF)})]


@pytest.fixture(scope="module")
def random_ensemble():
    rng = np.random.default_rng(0)
    leaves = []
    for _ in range(80):
        features = ["f%d" % k for k in rng.choice(4, 2)]
        leaves += depth2_tree_leaves(rng, features, np.round(rng.uniform(-1, 1, 2), 1))
    leaves.append(leaf(0.7))
    X = np.round(rng.uniform(-1.2, 1.2, size=(400, 4)), 1)
    return leaves, X


# ------------------------------------------------------------------ fitting and prediction
@pytest.mark.parametrize("right_include", [True, False])
@pytest.mark.parametrize("purification", [True, False])
def test_intercept_plus_effects_give_the_leaves_sum(random_ensemble, right_include, purification):
    leaves, X = random_ensemble
    unwrapper = HandUnwrapper(leaves, intercept=1.5, right_include=right_include, offset=-0.25,
                              purification=purification)
    unwrapper.fit(X)
    # Rows on the thresholds themselves test the closed side of every cell.
    np.testing.assert_allclose(unwrapper._predict_raw_effects(X), unwrapper._raw_output(X), atol=1e-10)
    assert np.mean(unwrapper._predict_raw_effects(X)) == pytest.approx(np.mean(unwrapper._raw_output(X)))
    effects = unwrapper.effects_
    assert list(effects) == ["main_effect", "interaction"]
    if purification:
        for entry in effects["interaction"].values():
            assert convergence_check(entry["values"], row_shares(entry, X)) < unwrapper.tolerance
        for name, entry in effects["main_effect"].items():
            f = entry["fidx"][0]
            grid = np.zeros((1000, 13))
            grid[:, f] = np.linspace(X[:, f].min(), X[:, f].max(), 1000)
            assert abs(np.mean(unwrapper._predict_effect(f, grid))) < 1e-10


def test_effect_lookup_forms_and_missing_effects():
    leaves = [leaf(1.0, f3=(-INF, 0.5)), leaf(2.0, f3=(0.5, INF)), leaf(4.0, f10=(-INF, 0.0), f2=(-INF, 0.0))]
    unwrapper = HandUnwrapper(leaves, purification=False)
    unwrapper.fit(np.zeros((3, 13)))
    X = np.zeros((4, 13))
    X[:, 3] = [-1.0, 0.5, 0.7, np.nan]
    # Closed at the upper edge; a leaf made without a missing flag lets a missing value in
    # where it reaches plus infinity.
    expected = [1.0, 1.0, 2.0, 2.0]
    for fidx in (3, (3,), [3], np.int64(3)):
        np.testing.assert_array_equal(unwrapper._predict_effect(fidx, X), expected)
    assert unwrapper.effects_["interaction"]["k & c"]["fidx"] == (10, 2)
    np.testing.assert_array_equal(unwrapper._predict_effect((2, 10), X), np.zeros(4))
    np.testing.assert_array_equal(unwrapper._predict_effect((10, 2), X), np.full(4, 4.0))
    np.testing.assert_array_equal(unwrapper._predict_effect(7, X), np.zeros(4))


def test_missing_flags_choose_the_missing_cell_and_ranges_leave_missing_values_out():
    low, high = leaf(1.0, f0=(-INF, 0.5), f1=(-INF, 0.0)), leaf(2.0, f0=(0.5, INF), f1=(-INF, 0.0))
    low["splits"]["f0"]["missing"], high["splits"]["f0"]["missing"] = True, False
    leaves = [low, high,
              {"splits": {"f2": {"lower": 3.0, "upper": 1.0, "missing": True}}, "values": 7.0}]
    X = np.zeros((4, 13))
    X[:, 0] = [0.2, 0.9, np.nan, np.nan]
    X[:, 1] = [-1.0, -1.0, -1.0, 2.0]
    X[:, 2] = np.nan
    class Routed(HandUnwrapper):
        def _raw_output(self, X):
            a, b, c = X[:, 0], X[:, 1], X[:, 2]
            low = (np.isnan(a) | (a <= 0.5)) & (b <= 0.0)
            return np.where(low, 1.0, 0.0) + np.where((a > 0.5) & (b <= 0.0), 2.0, 0.0) + np.where(np.isnan(c), 7.0, 0)

    for purification in (False, True):
        unwrapper = Routed(leaves, purification=purification)
        unwrapper.fit(X)
        assert np.isfinite(unwrapper.min_[:2]).all() and np.isfinite(unwrapper.max_[:2]).all()
        assert unwrapper.min_[0] == 0.2 and unwrapper.max_[0] == 0.9
        assert np.isnan(unwrapper.min_[2]) and np.isfinite(unwrapper.intercept_)
        pair = unwrapper.effects_["interaction"]["a & b"]
        assert pair["values"].shape == (3, 3)
        # f1 routes no missing value to these leaves; f0 sends it with the low side.
        expected = np.array([1.0, 2.0, 1.0, 0.0]) + 7.0
        rows = np.vstack([X, X[:1]])
        rows[4, 1] = np.nan
        np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), np.r_[expected, 7.0], atol=1e-12)
    # A column that holds only missing values is centred on its missing cell.
    assert unwrapper.effects_["main_effect"]["c"]["values"][-1] == pytest.approx(0.0, abs=1e-12)


def test_cells_closed_at_their_lower_edge():
    unwrapper = HandUnwrapper([leaf(1.0, f0=(-INF, 0.5)), leaf(2.0, f0=(0.5, INF))], right_include=False,
                              purification=False)
    unwrapper.fit(np.zeros((2, 13)))
    X = np.zeros((4, 13))
    X[:, 0] = [0.4999, 0.5, -1e300, 1e300]
    np.testing.assert_array_equal(unwrapper._predict_effect(0, X), [1.0, 2.0, 1.0, 2.0])


def test_an_empty_leaf_list_leaves_only_the_mean_output():
    unwrapper = HandUnwrapper([], intercept=2.0, offset=3.0)
    unwrapper.fit(np.zeros((5, 13)))
    assert unwrapper.effects_ == {} and not hasattr(unwrapper, "max_order_")
    assert unwrapper.intercept_ == pytest.approx(5.0)


def test_trees_without_splits_go_to_the_intercept():
    unwrapper = HandUnwrapper([leaf(0.5), leaf(0.25)], intercept=1.0)
    unwrapper.fit(np.zeros((3, 13)))
    assert unwrapper.max_order_ == 0 and unwrapper.effects_ == {}
    assert unwrapper.intercept_ == pytest.approx(1.75)


def test_main_effects_in_key_text_order_and_every_order_present():
    leaves = [leaf(1.0, **{"f%d" % k: (-INF, 0.0)}) for k in range(12)]
    leaves.append(leaf(1.0, f0=(-INF, 0.0), f1=(-INF, 0.0), f2=(-INF, 0.0)))
    unwrapper = HandUnwrapper(leaves, purification=False)
    unwrapper.fit(np.zeros((2, 13)))
    assert list(unwrapper.effects_) == ["main_effect", "interaction", "3_way_interaction"]
    assert unwrapper.effects_["interaction"] == {}
    assert [e["fidx"][0] for e in unwrapper.effects_["main_effect"].values()] == [0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9]
    assert unwrapper.max_order_ == 3


def test_grouping_edges_and_boxes():
    unwrapper = HandUnwrapper([leaf(5.0, f0=(-INF, 3.0)), leaf(1.0, f1=(-INF, 3.0)), leaf(2.0, f1=(3.0, INF)),
                               leaf(9.0, f1=(4.0, 4.0))], purification=False)
    unwrapper.fit(np.zeros((2, 13)))
    a, b = unwrapper.effects_["main_effect"]["a"], unwrapper.effects_["main_effect"]["b"]
    np.testing.assert_array_equal(a["splits"][0], [-INF, 3.0, INF])
    # Then the missing cell: leaves made without a missing flag let a missing value in where
    # they reach plus infinity.
    np.testing.assert_array_equal(a["values"], [5.0, 0.0, 0.0])
    # The empty interval (4, 4] adds to no cell.
    np.testing.assert_array_equal(b["splits"][0], [-INF, 3.0, 4.0, INF])
    np.testing.assert_array_equal(b["values"], [1.0, 2.0, 2.0, 2.0])
    assert list(a) == ["fidx", "values", "splits", "right_inclusive"] and a["right_inclusive"] is True


def test_more_than_five_features_is_a_missing_order():
    unwrapper = HandUnwrapper([leaf(1.0, **{"f%d" % k: (-INF, 0.0) for k in range(6)})])
    with pytest.raises(KeyError):
        unwrapper.fit(np.zeros((2, 13)))
    assert unwrapper.effects_ == {} and unwrapper.max_order_ == 6


@pytest.mark.parametrize("option, value, message", [
    ("sample_size", 0, "sample_size must be a positive integer, got 0."),
    ("sample_size", 2.5, "sample_size must be a positive integer, got 2.5."),
    ("tolerance", 0.0, "tolerance must be a positive number, got 0.0."),
    ("tolerance", -1, "tolerance must be a positive number, got -1."),
])
def test_options_that_cannot_work_are_refused(option, value, message):
    unwrapper = HandUnwrapper([leaf(1.0, f0=(-INF, 0.0))], **{option: value})
    with pytest.raises(ValueError) as error:
        unwrapper.fit(np.zeros((2, 13)))
    assert str(error.value) == message


def test_inputs_and_models_that_cannot_be_read():
    with pytest.raises(ValueError, match="two-dimensional"):
        HandUnwrapper([]).fit(np.zeros(5))
    with pytest.raises(TypeError, match="regressor or a classifier"):
        HandUnwrapper([], model=object()).fit(np.zeros((2, 13)))
    with pytest.raises(NotImplementedError, match="_leaf_flatting"):
        InterpretConstantTreeBase(None, NAMES, []).fit(np.zeros((2, 13)))


class CertainClassifier(ClassifierMixin, BaseEstimator):
    classes_ = np.array([0, 1])

    def predict_proba(self, X):
        p = (np.asarray(X)[:, 0] > 0).astype(float)
        return np.column_stack([1 - p, p])


def test_certain_probabilities_give_clipped_log_odds():
    unwrapper = HandUnwrapper([], model=CertainClassifier())
    X = np.zeros((2, 13))
    X[:, 0] = [-1, 1]
    np.testing.assert_allclose(unwrapper._raw_output(X), [-16.11809565, 16.11809565])


# ------------------------------------------------------------------ purification of the effect table
def unwrapper_with(effects, min_, max_, sample_size=5, max_order=2, rows=None):
    """An unwrapper in the state purification starts from; ``rows`` (by default one row at
    every corner of the columns' ranges) weigh the cells of the interactions."""
    unwrapper = HandUnwrapper([], sample_size=sample_size)
    unwrapper.effects_ = effects
    unwrapper.max_order_ = max_order
    unwrapper.min_, unwrapper.max_ = np.asarray(min_, float), np.asarray(max_, float)
    unwrapper.n_features_in_ = len(min_)
    unwrapper.intercept_ = 0.0
    if rows is None:
        rows = np.array(np.meshgrid(*zip(min_, max_), indexing="ij")).reshape(len(min_), -1).T
    unwrapper._fitting_rows = np.asarray(rows, dtype=float)
    return unwrapper


def entry(fidx, values, *splits):
    return {"fidx": fidx, "values": np.asarray(values, float), "splits": [np.asarray(s, float) for s in splits],
            "right_inclusive": True}


def test_worked_example_of_interaction_and_main_effect_purification():
    unwrapper = unwrapper_with(
        {"main_effect": {"a": entry((0,), [10, 20, 30], [-INF, 0, 1, INF])},
         "interaction": {"a & b": entry((0, 1), [[0, 0], [0, 4]], [-INF, 0, INF], [-INF, 5, INF])}},
        min_=[-0.25, 0], max_=[1.75, 8])
    row = np.array([[0.5, 7.0]])
    before = unwrapper._predict_raw_effects(row)
    unwrapper._effects_purification()
    main, pair = unwrapper.effects_["main_effect"], unwrapper.effects_["interaction"]
    np.testing.assert_allclose(pair["a & b"]["values"], [[1, -1], [-1, 1]])
    assert list(main) == ["a", "b"]
    np.testing.assert_allclose(main["a"]["values"], [-13.6, -1.6, 8.4])
    np.testing.assert_allclose(main["b"]["values"], [-0.8, 1.2])
    assert main["b"]["fidx"] == (1,)
    np.testing.assert_array_equal(main["b"]["splits"][0], [-INF, 5, INF])
    assert unwrapper.intercept_ == pytest.approx(23.4)
    assert unwrapper._predict_raw_effects(row) == pytest.approx(before) and before == pytest.approx([24.0])


def test_purification_creates_sub_effects_in_axis_order_and_merges_edges():
    unwrapper = unwrapper_with(
        {"main_effect": {},
         "interaction": {"a & b": entry((0, 1), [[1, 2], [3, 4]], [-INF, 0, INF], [-INF, 1, INF]),
                         "a & c": entry((0, 2), [[0, 0], [0, 4]], [-INF, 2, INF], [-INF, 1, INF])}},
        min_=[-1, -1, -1], max_=[3, 3, 3])
    unwrapper._effects_purification()
    main = unwrapper.effects_["main_effect"]
    assert list(main) == ["b", "a", "c"]
    np.testing.assert_array_equal(main["a"]["splits"][0], [-INF, 0, 2, INF])
    # An additive table hands everything down.
    np.testing.assert_allclose(unwrapper.effects_["interaction"]["a & b"]["values"], 0, atol=1e-12)


def test_three_way_tables_hand_down_to_pairs_named_in_their_order():
    unwrapper = unwrapper_with(
        {"main_effect": {}, "interaction": {},
         "3_way_interaction": {"k & c & f": entry((10, 2, 5), np.arange(8.0).reshape(2, 2, 2) ** 2,
                                                  [-INF, 0, INF], [-INF, 0, INF], [-INF, 0, INF])}},
        min_=[-1] * 11, max_=[1] * 11, max_order=3)
    unwrapper._effects_purification()
    assert list(unwrapper.effects_["interaction"]) == ["c & f", "k & f", "k & c"]
    assert [e["fidx"] for e in unwrapper.effects_["interaction"].values()] == [(2, 5), (10, 5), (10, 2)]
    assert list(unwrapper.effects_["main_effect"]) == ["f", "c", "k"]


def test_main_effect_whose_grid_lies_in_one_cell_becomes_zero():
    unwrapper = unwrapper_with({"main_effect": {"a": entry((0,), [3.0, 7.0], [-INF, 10, INF])}},
                               min_=[0], max_=[1], max_order=1)
    unwrapper._effects_purification()
    np.testing.assert_array_equal(unwrapper.effects_["main_effect"]["a"]["values"], [0.0, 4.0])
    assert unwrapper.intercept_ == 3.0


# ------------------------------------------------------------------ one table
def test_purify_repeated_on_small_tables():
    margins, purified = purify_repeated(np.array([[1.0, 2.0], [3.0, 4.0]]))
    np.testing.assert_allclose(margins[0], [2, 3])
    np.testing.assert_allclose(margins[1], [-1, 1])
    np.testing.assert_allclose(purified, 0)
    given = np.array([[0.0, 0.0], [0.0, 4.0]])
    margins, purified = purify_repeated(given)
    np.testing.assert_allclose(purified, [[1, -1], [-1, 1]])
    np.testing.assert_allclose(purified + margins[0][None, :] + margins[1][:, None], given)
    np.testing.assert_array_equal(given, [[0, 0], [0, 4]])
    margins, purified = purify_repeated(np.array([1.0, 2.0, 6.0]))
    assert margins[0].shape == () and margins[0] == 3.0
    margins, purified = purify_repeated(np.array([[1.0, 2.0, 3.0]]))
    np.testing.assert_allclose(margins[0], [1, 2, 3])
    np.testing.assert_allclose(margins[1], [0])
    np.testing.assert_allclose(purified, 0)
    margins, purified = purify_repeated(np.array([[1.0], [2.0], [6.0]]))
    np.testing.assert_allclose(margins[0], [3])
    np.testing.assert_allclose(margins[1], [-2, -1, 3])


def test_pure_missing_and_axis_free_tables_are_left_alone():
    pure = np.array([[1.0, -1.0], [-1.0, 1.0]])
    margins, purified = purify_repeated(pure)
    assert all(np.all(m == 0) for m in margins) and np.array_equal(purified, pure) and purified is not pure
    holed = np.array([[1.0, np.nan], [3.0, 4.0]])
    assert convergence_check(holed, np.ones((2, 2))) == -INF
    margins, purified = purify_repeated(holed)
    assert all(np.all(m == 0) for m in margins)
    assert convergence_check(np.array(5.0)) == -INF
    assert purify_repeated(np.array(5.0)) == ([], np.array(5.0))


def test_weights_along_a_diagonal_purify_fully():
    # Two features that move together put nearly all weight on a band around the diagonal; a
    # row and a column that no weight reaches are centred on their plain means.
    rng = np.random.default_rng(3)
    table = rng.normal(size=(60, 50))
    weights = np.where(np.abs(np.subtract.outer(np.arange(60), np.arange(50) * 1.2)) <= 1.5, 1.0, 1e-9)
    weights[7], weights[:, 31] = 0.0, 0.0
    margins, purified = purify_repeated(table, densities=weights, tolerance=1e-9)
    assert convergence_check(purified, weights) < 1e-9
    np.testing.assert_allclose(purified + margins[0][None, :] + margins[1][:, None], table, atol=1e-12)


def test_purify_once_works_in_place_and_weights_fibres():
    table = np.array([[1.0, 3.0], [2.0, 8.0]])
    weights = np.array([[0.0, 0.0], [1.0, 3.0]])
    margins, same = purify_once(table, [], weights)
    assert same is table
    # Column 0's fibre (rows 0 and 1) weighs 0 and 1, column 1's 0 and 3; row 0 weighs nothing.
    np.testing.assert_allclose(margins[0], [2.0, 8.0])
    again = [np.zeros(2), np.zeros(2)]
    assert purify_once(table, again, weights)[0] is again
    with pytest.raises(TypeError, match="densities must be given"):
        convergence_check(table)
    with pytest.raises(TypeError, match="densities must be given"):
        purify_once(table, [])
    with pytest.raises(ValueError, match="One marginal table per axis"):
        purify_once(table, [np.zeros(2)], weights)


# ------------------------------------------------------------------ one tree
TREE = {"feature": np.array([3, 3, -2, -2, 4, -2, -2]),
        "threshold": np.array([5.0, 2.0, np.nan, -2, 1.0, 7, 8]),
        "children_left": np.array([1, 2, -1, -1, 5, -1, -1]),
        "children_right": np.array([4, 3, -1, -1, 6, -1, -1]),
        "value": np.array([[[0, 0]], [[0, 0]], [[1, 9]], [[2, 9]], [[0, 0]], [[3, 9]], [[4, 9]]], float)}


def test_search_nodes_walks_depth_first_and_narrows_bounds():
    records = list(search_nodes(tree=TREE, node_id=0, rule={}, lr=0.5))
    assert [r["values"] for r in records] == [0.5, 1.0, 1.5, 2.0]
    assert records[0]["splits"] == {"f3": {"lower": -INF, "upper": 2.0}}
    assert records[1]["splits"] == {"f3": {"lower": 2.0, "upper": 5.0}}
    assert list(records[2]["splits"]) == ["f3", "f4"]
    assert records[3]["splits"] == {"f3": {"lower": 5.0, "upper": INF}, "f4": {"lower": 1.0, "upper": INF}}
    assert records[2]["splits"]["f3"] is not records[3]["splits"]["f3"]


def test_search_nodes_from_a_leaf_and_with_a_rule_above():
    rule = {"f3": {"lower": 0.0, "upper": 4.0, "note": "kept out"}}
    only = list(search_nodes(tree=TREE, node_id=2, rule=rule, lr=2.0))
    assert len(only) == 1 and only[0]["splits"] is rule and only[0]["values"] == 2.0
    records = list(search_nodes(tree=TREE, node_id=1, rule=rule, lr=1.0))
    assert records[0]["splits"] == {"f3": {"lower": 0.0, "upper": 2.0}}
    assert records[1]["splits"] == {"f3": {"lower": 2.0, "upper": 4.0}}
    assert rule == {"f3": {"lower": 0.0, "upper": 4.0, "note": "kept out"}}
    ragged = dict(TREE, value=[[0], [0], [1, 5], [2], [0], [3, 1, 1], [4]])
    assert [r["values"] for r in search_nodes(tree=ragged, node_id=0, rule={}, lr=1.0)] == [1, 2, 3, 4]
    with pytest.raises(ValueError, match="one entry per node"):
        list(search_nodes(tree=dict(TREE, threshold=[1.0]), node_id=0, rule={}, lr=1.0))
