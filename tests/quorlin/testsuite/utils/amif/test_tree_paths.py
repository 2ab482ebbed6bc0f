"""The native walk of rows through fitted trees against scikit-learn's own routing of rows."""
import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.tree import DecisionTreeRegressor

from quorlin import _native
from quorlin.testsuite.utils.amif._forest import apply_trees


@pytest.fixture(scope="module")
def forests():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(700, 5))
    X[:, 3] = np.round(X[:, 3], 1)
    y_cls = (X[:, 0] + X[:, 1] * X[:, 2] + rng.normal(scale=0.5, size=700) > 0).astype(int)
    y_reg = X[:, 0] ** 2 + X[:, 3] + rng.normal(scale=0.1, size=700)
    cls = RandomForestClassifier(n_estimators=12, min_samples_leaf=3, criterion="entropy", random_state=0,
                                 n_jobs=1).fit(X[:500], y_cls[:500])
    reg = RandomForestRegressor(n_estimators=12, min_samples_leaf=3, random_state=0, n_jobs=1).fit(X[:500], y_reg[:500])
    return X[500:], cls, reg


def test_rows_are_routed_in_float32_as_the_trees_do():
    # Two training values 0 and 1 give the threshold 0.5; 0.5 + 1e-12 is 0.5 in float32.
    tree = DecisionTreeRegressor().fit(np.array([[0.0], [1.0]]), [0.0, 1.0])
    X = np.array([[0.5 + 1e-12], [0.5000001], [np.nextafter(np.float32(0.5), np.float32(1), dtype=np.float32)]])
    got = apply_trees([tree], X)[:, 0]
    np.testing.assert_array_equal(got, tree.apply(X))
    left, right = tree.tree_.children_left[0], tree.tree_.children_right[0]
    np.testing.assert_array_equal(got, [left, right, right])


@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
def test_inputs_checked_as_the_trees_check_them(forests):
    _, _, reg = forests
    with pytest.raises(ValueError, match="infinity"):
        apply_trees(reg.estimators_[:1], np.full((2, 5), np.inf))
    with pytest.raises(ValueError, match="infinity"):
        apply_trees(reg.estimators_[:1], np.full((2, 5), 1e300))


# ------------------------------------------------------------------ the kernel itself
FIELDS = ("left", "right", "feature", "threshold")


def _stump(feature=0, threshold=0.5):
    """A root split into two leaves, as one tree's arrays."""
    return dict(left=np.array([1, -1, -1], dtype=np.int64), right=np.array([2, -1, -1], dtype=np.int64),
                feature=np.array([feature, -2, -2], dtype=np.int64), threshold=np.array([threshold, -2.0, -2.0]))


def _leaf():
    return dict(left=np.array([-1], dtype=np.int64), right=np.array([-1], dtype=np.int64),
                feature=np.array([-2], dtype=np.int64), threshold=np.array([-2.0]))


def _leaves(trees, X, missing_left=None, n_threads=2):
    return _native.tree_leaves(*[[t[k] for t in trees] for k in FIELDS], X, missing_left=missing_left,
                               n_threads=n_threads)


def _grown(kind):
    """Trees with missing values at their splits, as scikit-learn grows them, natively, or pruned."""
    from quorlin.testsuite.utils.amif._adversarial_forest import _prune
    from quorlin.testsuite.utils.amif._forest import NativeForest

    rng = np.random.default_rng(3)
    X = rng.normal(size=(900, 4))
    X[:, 2] = np.round(X[:, 2])
    X[rng.random(X.shape) < 0.1] = np.nan
    y = (np.nan_to_num(X[:, 0]) + np.isnan(X[:, 1]) + rng.normal(scale=0.5, size=900) > 0.5).astype(int)
    if kind == "scikit-learn":
        forest = RandomForestClassifier(n_estimators=7, min_samples_leaf=2, random_state=0, n_jobs=1).fit(X, y)
    else:
        forest = NativeForest(7, "gini", "sqrt", 1, random_state=0).fit(X, y)
        if kind == "pruned":
            _prune(forest, X[:300], 5)
    return forest.estimators_, X


@pytest.mark.parametrize("kind", ["scikit-learn", "native", "pruned"])
def test_leaves_are_those_scikit_learn_applies(kind):
    from quorlin.testsuite.utils.amif._forest import apply_trees

    trees, X = _grown(kind)
    expected = np.column_stack([tree.tree_.apply(X.astype(np.float32)) for tree in trees])
    assert apply_trees(trees, X).dtype == np.int64
    np.testing.assert_array_equal(apply_trees(trees, X), expected)
    structs = [tree.tree_ for tree in trees]
    arrays = [[s.children_left for s in structs], [s.children_right for s in structs], [s.feature for s in structs],
              [s.threshold for s in structs]]
    X32 = X.astype(np.float32)
    for threads in (1, 3):
        np.testing.assert_array_equal(
            _native.tree_leaves(*arrays, X32, missing_left=[s.missing_go_to_left for s in structs], n_threads=threads),
            expected)


def test_leaves_of_hand_made_trees():
    X = np.array([[0.2], [0.7], [np.nan]], dtype=np.float32)
    np.testing.assert_array_equal(_leaves([_stump()], X), [[1], [2], [2]])
    np.testing.assert_array_equal(_leaves([_stump(), _leaf()], X, missing_left=[np.array([1, 0, 0], dtype=np.uint8),
                                                                               np.zeros(1, dtype=np.uint8)]),
                                  [[1, 0], [2, 0], [1, 0]])
    pruned = _stump()
    pruned["right"] = np.array([1, -1, -1], dtype=np.int64)
    np.testing.assert_array_equal(_leaves([pruned], X), [[1], [1], [1]])
    assert _leaves([], X).shape == (3, 0) and _leaves([_stump()], X[:0]).shape == (0, 1)
    # Strided views are read in place; a tree of one leaf needs no column.
    views = {k: np.repeat(v, 2)[::2] for k, v in _stump().items()}
    np.testing.assert_array_equal(_leaves([views, _leaf()], X), [[1, 0], [2, 0], [2, 0]])
    np.testing.assert_array_equal(_leaves([_leaf()], np.zeros((2, 0), dtype=np.float32)), [[0], [0]])
    with pytest.raises(ValueError, match="left, right, feature and threshold need one array per tree"):
        _native.tree_leaves([_stump()["left"]], [], [_stump()["feature"]], [_stump()["threshold"]], X, n_threads=1)
    with pytest.raises(ValueError, match="feature out of range"):
        _leaves([{**_stump(), "feature": np.array([1, -2, -2], dtype=np.int64)}], X)


@pytest.mark.parametrize("threshold", [1e300, -1e300, np.inf, -np.inf, 3.4028234663852886e38, 0.1, -0.1, 1e-50,
                                       16777217.0])
def test_kernel_compares_float32_values_as_doubles(threshold):
    f32 = np.float32
    values = np.array([-np.inf, -3.4e38, -0.1, -1e-45, 0.0, 1e-45, f32(0.1), np.nextafter(f32(0.1), f32(1)),
                       16777216.0, 16777218.0, 3.4e38, np.inf], dtype=np.float32)
    got = _leaves([_stump(threshold=threshold)], values[:, None])[:, 0]
    expected = np.where(values.astype(np.float64) <= threshold, 1, 2)
    np.testing.assert_array_equal(got, expected)


def _diamond():
    """Node 3 is a child of both 1 and 2: not a tree."""
    return dict(left=np.array([1, 3, 3, -1, -1], dtype=np.int64), right=np.array([2, 4, 4, -1, -1], dtype=np.int64),
                feature=np.array([0, 0, 0, -2, -2], dtype=np.int64), threshold=np.full(5, 0.5))


@pytest.mark.parametrize(
    "trees, missing_left, match",
    [
        ([{**_stump(), "right": np.array([-1, -1, -1], dtype=np.int64)}], None, "two children or none"),
        ([{**_stump(), "left": np.array([0, -1, -1], dtype=np.int64)}], None, "after their parent"),
        ([{**_stump(), "left": np.array([3, -1, -1], dtype=np.int64)}], None, "inside the tree"),
        ([{**_stump(), "left": np.array([1, 2, -1], dtype=np.int64), "right": np.array([2, 1, -1], dtype=np.int64),
           "feature": np.array([0, 0, -2], dtype=np.int64)}], None, "after their parent"),
        ([_diamond()], None, "node 3 has two parents"),
        ([_leaf(), {**_stump(), "feature": np.array([1, -2, -2], dtype=np.int64)}], None,
         r"split feature out of range for rows of 1 columns \(tree 1, node 0\)"),
        ([{**_stump(), "feature": np.array([-1, -2, -2], dtype=np.int64)}], None, "feature out of range"),
        ([{**_stump(), "threshold": np.array([np.nan, -2.0, -2.0])}], None, "threshold is NaN"),
        ([{k: v[:0] for k, v in _leaf().items()}], None, "at least one node"),
        ([{**_stump(), "threshold": np.zeros(2)}], None, "threshold of tree 0 needs one entry per node"),
        ([_stump()], [np.zeros(2, dtype=np.uint8)], "missing_left of tree 0 needs one entry per node"),
        ([_stump()], [], "missing_left needs one array per tree"),
    ],
)
def test_kernel_refuses_malformed_trees(trees, missing_left, match):
    with pytest.raises(ValueError, match=match):
        _leaves(trees, np.zeros((2, 1), dtype=np.float32), missing_left=missing_left)


def test_kernel_needs_one_array_per_tree_in_every_list_and_a_thread_count():
    arrays = [[_stump()[k]] for k in FIELDS]
    arrays[2] = []
    with pytest.raises(ValueError, match="one array per tree"):
        _native.tree_leaves(*arrays, np.zeros((2, 1), dtype=np.float32), n_threads=1)
    with pytest.raises(ValueError, match="n_threads"):
        _leaves([_stump()], np.zeros((2, 1), dtype=np.float32), n_threads=0)
    with pytest.raises(TypeError):
        _native.tree_leaves(*[[_stump()[k]] for k in FIELDS], np.zeros((2, 1), dtype=np.float32))


@pytest.mark.parametrize(
    "tree, X",
    [
        (_stump(), np.zeros((2, 1))),
        (_stump(), np.asfortranarray(np.zeros((2, 2), dtype=np.float32))),
        (_stump(), np.zeros(2, dtype=np.float32)),
        ({**_stump(), "left": np.array([1, -1, -1], dtype=np.int16)}, np.zeros((2, 1), dtype=np.float32)),
        ({**_stump(), "feature": np.array([0, 0, 0], dtype=np.uint64)}, np.zeros((2, 1), dtype=np.float32)),
        ({**_stump(), "threshold": np.array([0.5, -2, -2], dtype=np.float32)}, np.zeros((2, 1), dtype=np.float32)),
    ],
)
def test_kernel_takes_only_the_exact_array_types(tree, X):
    with pytest.raises(TypeError):
        _leaves([tree], X)


def test_walks_and_pruning_read_32_bit_node_arrays_as_64_bit_ones(forests):
    X, cls, _ = forests
    X32 = X.astype(np.float32)
    trees = [tree.tree_ for tree in cls.estimators_]
    wide = [[t.children_left for t in trees], [t.children_right for t in trees], [t.feature for t in trees]]
    narrow = [[a.astype(np.int32) for a in arrays] for arrays in wide]
    thresholds, missing = [t.threshold for t in trees], [t.missing_go_to_left for t in trees]
    leaves = _native.tree_leaves(*wide, thresholds, X32, missing_left=missing, n_threads=2)
    np.testing.assert_array_equal(_native.tree_leaves(*narrow, thresholds, X32, missing_left=missing, n_threads=2),
                                  leaves)
    wide_children = [[a.copy() for a in wide[0]], [a.copy() for a in wide[1]]]
    _native.prune_leaves(*wide_children, leaves, 30, n_threads=2)
    _native.prune_leaves(narrow[0], narrow[1], leaves, 30, n_threads=2)
    for mine, theirs in zip(narrow[0] + narrow[1], wide_children[0] + wide_children[1]):
        assert mine.dtype == np.int32
        np.testing.assert_array_equal(mine, theirs)
    assert any((a != b).any() for a, b in zip(wide_children[0], wide[0]))  # something was pruned
    with pytest.raises(ValueError, match="the same integer type"):
        _native.prune_leaves([narrow[0][0]], [wide[1][0].copy()], np.ascontiguousarray(leaves[:, :1]), 30, n_threads=1)
