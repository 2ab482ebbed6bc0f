"""The natively fitted forests of the scorers: the trees they grow, against scikit-learn's forests in
distribution, the same bits on any number of threads, and the native pruning of the adversarial
forest against its rule written out in NumPy."""
import copy
import hashlib

import numpy as np
import pytest
from scipy import stats
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

from quorlin import _native
from quorlin.testsuite.utils.amif._adversarial_forest import _prune
from quorlin.testsuite.utils.amif._forest import NativeForest, _classes_and_codes
from quorlin.testsuite.utils.amif.rf_mi import _accumulate_feature_gains, _node_gains

from thread_runs import outputs_at_thread_counts

ALPHA = 1e-3


def _rows(n, seed, missing=0.05):
    """Three dependent numbers (missing at random) and a coded column; a class that depends on them."""
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, 2))
    X = np.column_stack([z, z[:, 0] + 0.4 * rng.normal(size=n), rng.integers(0, 4, n)])
    y_reg = X[:, 0] * X[:, 3] + np.sin(2 * X[:, 1]) + 0.3 * rng.normal(size=n)
    X[rng.uniform(size=X.shape) < missing] = np.nan
    return X, (y_reg > np.median(y_reg)).astype(int), y_reg


def _leaf_shares(forest, X):
    """Per row, the mean over the trees of -ln(share of the rows in its leaf): the geometry score."""
    leaves = forest.apply(X)
    scores = np.zeros(len(X))
    for b in range(leaves.shape[1]):
        _, position, counts = np.unique(leaves[:, b], return_inverse=True, return_counts=True)
        scores -= np.log(counts[position] / len(X))
    return scores / leaves.shape[1]


@pytest.mark.parametrize("criterion, leaf", [("gini", 5), ("entropy", 10), ("squared_error", 10)])
def test_trees_grow_as_scikit_learns_in_distribution(criterion, leaf):
    # Over seeds: the size and depth of the trees, the spread of the rows over the leaves and the
    # fit to the target, for the forests of both scorers (the synthetic rows of the adversarial
    # forest are a class like any other).
    X, y_cls, y_reg = _rows(600, 0)
    regression = criterion == "squared_error"
    y = y_reg if regression else y_cls
    found = {"native": [], "scikit-learn": []}
    for seed in range(12):
        max_features = 1.0 if regression else "sqrt"
        ours = NativeForest(8, criterion, max_features, leaf, random_state=seed).fit(X, y)
        kind = RandomForestRegressor if regression else RandomForestClassifier
        theirs = kind(8, criterion=criterion, max_features=max_features, min_samples_leaf=leaf, random_state=seed,
                      n_jobs=1).fit(X, y)
        for name, forest in (("native", ours), ("scikit-learn", theirs)):
            trees = [tree.tree_ for tree in forest.estimators_]
            predict = np.mean([tree.predict(X.astype(np.float32)) if regression
                               else tree.predict_proba(X.astype(np.float32))[:, 1] for tree in forest.estimators_], 0)
            scores = _leaf_shares(forest, X)
            found[name].append([np.mean([t.node_count for t in trees]), np.mean([t.max_depth for t in trees]),
                                scores.mean(), scores.std(), np.mean((predict - y) ** 2)])
    ours, theirs = np.array(found["native"]), np.array(found["scikit-learn"])
    for k in range(ours.shape[1]):
        assert stats.mannwhitneyu(ours[:, k], theirs[:, k]).pvalue > ALPHA, k


def test_every_leaf_keeps_its_rows_and_every_cut_lies_between_values():
    X, y, _ = _rows(500, 1)
    forest = NativeForest(6, "gini", 2, 7, max_depth=6, random_state=3, oob_score=True).fit(X, y)
    X32 = X.astype(np.float32)
    for estimator in forest.estimators_:
        t = estimator.tree_
        leaves = t.children_left < 0
        assert (t.n_node_samples[leaves] >= 7).all() and t.max_depth <= 6
        assert (t.feature[leaves] == -2).all() and (t.feature[~leaves] >= 0).all()
        # Children hold their parent's rows and weights.
        inner = np.flatnonzero(~leaves)
        left, right = t.children_left[inner], t.children_right[inner]
        np.testing.assert_array_equal(t.n_node_samples[left] + t.n_node_samples[right], t.n_node_samples[inner])
        np.testing.assert_allclose(t.weighted_n_node_samples[left] + t.weighted_n_node_samples[right],
                                   t.weighted_n_node_samples[inner])
        assert (left > inner).all() and (right > inner).all()
        # A finite threshold has present values on both sides of it at the node.
        path = estimator.decision_path(X32).toarray().astype(bool)
        for v in inner:
            if np.isinf(t.threshold[v]):
                continue
            values = X32[path[:, v], t.feature[v]]
            assert (values <= t.threshold[v]).any() and (values > t.threshold[v]).any()
        # The leaf's class shares sum to one.
        np.testing.assert_allclose(t.value[leaves, 0].sum(axis=1), 1.0)
    assert 0.5 < forest.oob_score_ <= 1.0


def test_the_best_cut_and_the_missing_values_side():
    # One feature, one cut: the classes part between 3 and 4 and the missing rows are of one class,
    # so every tree whose bootstrap drew both classes cuts them apart into two pure children, the
    # missing rows going with their own class, left (class 0) or right (class 1).
    x = np.array([0, 1, 2, 3, 4, 5, 6, 7, np.nan, np.nan, np.nan, np.nan])
    for missing_class, missing_left in ((1, False), (0, True)):
        y = np.array([0, 0, 0, 0, 1, 1, 1, 1] + [missing_class] * 4)
        forest = NativeForest(30, "gini", None, 1, max_depth=1, random_state=0).fit(x[:, None], y)
        split = [e.tree_ for e in forest.estimators_ if e.tree_.node_count == 3]
        assert len(split) > 20
        for t in split:
            np.testing.assert_array_equal(t.value[1:, 0], [[1.0, 0.0], [0.0, 1.0]])
            assert 0 < t.threshold[0] < 7 and bool(t.missing_go_to_left[0]) == missing_left
    # A feature whose present rows are all equal is constant: it never splits.
    constant = np.where(np.arange(12) < 6, 1.0, np.nan)[:, None]
    forest = NativeForest(5, "gini", None, 1, random_state=0).fit(constant, np.arange(12) % 2)
    assert all(e.tree_.node_count == 1 for e in forest.estimators_)


@pytest.mark.parametrize("criterion", ["gini", "entropy"])
def test_a_node_of_many_rows_finds_the_cut_that_parts_the_classes(criterion):
    # 40,000 rows of 40,000 distinct values: the root holds more rows than the one-pass bucket
    # sort takes, so its ranks are sorted digit by digit. The classes part at x0 = 0.3 and the
    # rows missing x0 are all of class 1, so the one best cut leaves two pure children, the
    # missing rows on the right; any key out of order would leave a child impure.
    rng = np.random.default_rng(5)
    x0 = rng.permutation(40000) / 40000.0
    y = (x0 > 0.3).astype(int)
    x0[rng.random(40000) < 0.02] = np.nan
    y[np.isnan(x0)] = 1
    X = np.column_stack([x0, rng.normal(size=40000), rng.integers(0, 10, 40000)])
    forest = NativeForest(4, criterion, None, 1, max_depth=1, random_state=1).fit(X, y)
    for estimator in forest.estimators_:
        t = estimator.tree_
        assert t.node_count == 3 and t.feature[0] == 0
        np.testing.assert_array_equal(t.value[1:, 0], [[1.0, 0.0], [0.0, 1.0]])
        assert not t.missing_go_to_left[0]
        # The cut lies midway between the drawn rows on either side of 0.3 (values 2.5e-5 apart).
        assert abs(t.threshold[0] - 0.3) < 2e-4


def _path_gain_reference(trees, X):
    """Per row of ``X``, the gains of the nodes on its path through each tree (root first), summed
    over the trees in order: what ``tree.decision_path(X) @ gain`` gives, with a missing value
    sent to the side that ``apply`` takes (scikit-learn's decision paths send it right)."""
    total = np.zeros(len(X))
    for tree in trees:
        t, gain = tree.tree_, _node_gains(tree)[0]
        # Children are numbered after their parents: each node's sum is its parent's plus its gain.
        node_sum = gain.copy()
        for v in range(t.node_count):
            for child in (t.children_left[v], t.children_right[v]):
                if child != -1:
                    node_sum[child] = node_sum[v] + gain[child]
        total += node_sum[tree.apply(X)]
    return total


@pytest.mark.parametrize("criterion, leaf, depth", [("entropy", 3, None), ("gini", 5, 4), ("squared_error", 4, None)])
def test_scores_taken_as_the_trees_grow_are_those_of_the_kept_forest(criterion, leaf, depth):
    # Unequal trees (bootstraps of rows with missing values): each tree's sums wait for the
    # trees before it, and every row adds them in tree order.
    X, y, y_reg = _rows(2400, 8)
    target = y_reg if criterion == "squared_error" else y
    settings = dict(n_estimators=9, criterion=criterion, max_features="sqrt", min_samples_leaf=leaf, max_depth=depth,
                    random_state=5)
    kept = NativeForest(**settings).fit(X[:1800], target[:1800])
    sums, tree_gains = NativeForest(**settings).fit_path_gains(X[:1800], target[:1800], X[1800:])
    gains = [_node_gains(tree)[0] for tree in kept.estimators_]
    np.testing.assert_array_equal(sums, _path_gain_reference(kept.estimators_, X[1800:]))
    complete = ~np.isnan(X[1800:]).any(axis=1)
    decision_paths = sum(tree.decision_path(X[1800:][complete]) @ gain for tree, gain in zip(kept.estimators_, gains))
    np.testing.assert_array_equal(sums[complete], decision_paths)
    np.testing.assert_array_equal(tree_gains, [_accumulate_feature_gains(g, tree.tree_.feature, 4)
                                               for g, tree in zip(gains, kept.estimators_)])
    assert tree_gains.shape == (9, 4) and (tree_gains >= -1e-9).all() and tree_gains.sum() > 0
    empty, _ = NativeForest(**settings).fit_path_gains(X[:1800], target[:1800], X[:0])
    assert empty.shape == (0,)


def test_rows_to_score_need_the_forests_columns():
    X, y, _ = _rows(60, 2)
    forest = NativeForest(2, "gini", "sqrt", 1)
    with pytest.raises(ValueError, match="X_score has 3 features, but the forest is fitted on 4"):
        forest.fit_path_gains(X, y, X[:, :3])
    with pytest.raises(ValueError, match="X_score needs the 4 columns of X, got 3"):
        _native.forest_path_gains(X.astype(np.float32), y.astype(float), 2, 0, 2, 1, 1, -1, 0,
                                  np.zeros((2, 3), np.float32), n_threads=1)


@pytest.mark.parametrize("y", [
    np.array([1, 0, 1, 1]), np.array([-3, 7, 7, 2], dtype=np.int8), np.array([250, 3, 3], dtype=np.uint8), np.array([5]),
    np.array([2 ** 40, 0, 2 ** 40]), np.array([2 ** 63 + 1, 2 ** 63 + 1, 3], dtype=np.uint64), np.array([0.0, 1.0, 0.0]),
    np.array(["b", "a", "b"]), np.array([True, False]), np.array([3.0, 1.0, 3.0], dtype=np.float32),
    np.array([0.5, 1.0, 0.5]), np.array([-1.0, 2.0, -1.0]), np.array([0.0, -0.0, 1.0]), np.array([-0.0, -0.0]),
    np.array([np.nan, 1.0, 1.0]), np.array([np.inf, 0.0]), np.array([2.0 ** 60, 2.0 ** 60 + 2 ** 8]),
    np.array([1e300, 0.0]), np.array([0.0, 5000.0])])
def test_classes_and_codes_are_those_of_numpys_unique(y):
    classes, codes = _classes_and_codes(y)
    expected_classes, expected_codes = np.unique(y, return_inverse=True)
    assert classes.dtype == expected_classes.dtype
    np.testing.assert_array_equal(classes, expected_classes)
    if classes.dtype.kind == "f":
        np.testing.assert_array_equal(np.signbit(classes), np.signbit(expected_classes))
    np.testing.assert_array_equal(codes, expected_codes)


@pytest.mark.parametrize("change, match", [
    (dict(max_features=0), "max_features must lie in 1 .. 4, got 0"),
    (dict(min_samples_leaf=0), "min_samples_leaf must be positive, got 0"),
    (dict(n_estimators=0), "n_trees must be positive, got 0"),
])
def test_bad_settings_are_refused(change, match):
    X, y, _ = _rows(50, 2)
    settings = dict(n_estimators=2, criterion="gini", max_features="sqrt", min_samples_leaf=1) | change
    with pytest.raises(ValueError, match=match):
        NativeForest(**settings).fit(X, y)


def test_native_fit_refuses_what_it_cannot_read():
    X = np.zeros((4, 2), dtype=np.float32)
    fit = dict(n_trees=2, max_features=1, min_samples_leaf=1, max_depth=-1, seed=0, oob=False, n_threads=1)
    with pytest.raises(ValueError, match="class codes must be whole numbers from 0 to 1, got 2"):
        _native.fit_forest(X, np.array([0.0, 1.0, 2.0, 0.0]), 2, 0, **fit)
    with pytest.raises(ValueError, match="the target must be finite"):
        _native.fit_forest(X, np.array([0.0, np.nan, 2.0, 0.0]), 0, 2, **fit)
    with pytest.raises(ValueError, match="y needs one value per row of X"):
        _native.fit_forest(X, np.zeros(3), 2, 0, **fit)
    forest = NativeForest(2, "gini", "sqrt", 1).fit(X, [0, 1, 0, 1])
    with pytest.raises(ValueError, match="X has 3 features, but the trees are fitted on 2"):
        forest.apply(np.zeros((2, 3)))


@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
@pytest.mark.parametrize("criterion", ["gini", "entropy", "squared_error"])
@pytest.mark.parametrize("value, row", [(np.inf, 0), (-np.inf, 599), (1e300, 1299)])
def test_infinite_rows_are_refused_on_every_road(criterion, value, row):
    X, y, y_reg = _rows(1300, 2)
    target = y_reg if criterion == "squared_error" else y
    bad = X.copy()
    bad[row, 3] = value
    forest = NativeForest(3, criterion, "sqrt", 1)
    for road in (lambda: forest.fit(bad, target), lambda: forest.fit_path_gains(bad, target, X[:10]),
                 lambda: forest.fit_path_gains(X, target, bad)):
        with pytest.raises(ValueError, match="Input contains infinity or a value too large for dtype"):
            road()
    # Missing values are no infinity.
    gaps = X.copy()
    gaps[row, 3] = np.nan
    forest.fit_path_gains(gaps, target, gaps)


def test_infinity_is_refused_when_threads_share_the_rows():
    # Rows enough for the ranking's first pass, and the scan of the rows to score, to be shared
    # by several threads (where cores allow), the infinity in the last thread's share.
    rng = np.random.default_rng(3)
    X = rng.normal(size=(300_000, 4)).astype(np.float32)
    y = (X[:, 0] > 0).astype(float)
    fit = dict(n_trees=2, max_features=1, min_samples_leaf=1, max_depth=-1, seed=0, oob=False, n_threads=4)
    bad = X.copy()
    bad[-5, 2] = -np.inf
    with pytest.raises(ValueError, match="Input contains infinity"):
        _native.fit_forest(bad, y, 2, 1, **fit)
    score = np.zeros((1_200_000, 4), dtype=np.float32)
    score[-3, 1] = np.inf
    with pytest.raises(ValueError, match="Input contains infinity"):
        _native.forest_path_gains(X, y, 2, 1, 2, 1, 1, -1, 0, score, n_threads=4)


def test_the_first_row_with_a_bad_label_is_named():
    # Rows enough for the labels to be checked by several threads, the failing ones in the
    # shares of different threads.
    X = np.zeros((400_000, 2), dtype=np.float32)
    codes = np.zeros(len(X))
    codes[[390_000, 150_000]] = [3.0, 0.5]
    fit = dict(n_trees=2, max_features=1, min_samples_leaf=1, max_depth=-1, seed=0, oob=False, n_threads=4)
    with pytest.raises(ValueError, match=r"got 0\.500000 at row 150000$"):
        _native.fit_forest(X, codes, 2, 1, **fit)
    # A regression target's check is lighter work: more rows for several threads.
    X = np.zeros((2_500_000, 1), dtype=np.float32)
    codes = np.zeros(len(X))
    codes[[2_400_000, 900_000]] = [np.inf, np.nan]
    with pytest.raises(ValueError, match="the target must be finite, got nan at row 900000$"):
        _native.fit_forest(X, codes, 0, 2, **fit)


def _numpy_prune(clf, X, min_node_size):
    """The adversarial forest's pruning rule, pass by pass in NumPy."""
    pred = clf.apply(X)
    for b, tree in enumerate(clf.estimators_):
        left, right = tree.tree_.children_left, tree.tree_.children_right
        unique, counts = np.unique(pred[:, b], return_counts=True)
        to_prune = np.concatenate([unique[counts < min_node_size], np.setdiff1d(np.where(left < 0)[0], unique)])
        while len(to_prune) > 0:
            for node in to_prune:
                parent = np.where(left == node)[0]
                if len(parent) > 0:
                    left[parent] = right[parent]
                else:
                    parent = np.where(right == node)[0]
                    right[parent] = left[parent]
            to_prune = np.where(np.isin(left, to_prune))[0]


# The leaves the pruning hands on are those the pruned trees give the rows (only the rows of a
# pruned leaf walk again, from the last node kept above it), at one thread and at several, on
# scikit-learn's trees and on trees kept for walks (32-bit node arrays), over row blocks.
@pytest.mark.parametrize("seed, min_node_size, rows, walk_only", [
    (0, 5, 400, False), (1, 1, 400, False), (2, 2.5, 400, False), (3, 12, 400, False), (4, 5, 9000, True)])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_pruning_follows_the_rule_pass_by_pass(seed, min_node_size, rows, walk_only, threads, monkeypatch):
    monkeypatch.setenv("QUORLIN_NUM_THREADS", threads)
    X, _, _ = _rows(rows, seed)
    synthetic = np.random.default_rng(seed).permuted(X, axis=0)
    stacked, labels = np.vstack([X, synthetic]), np.r_[np.zeros(len(X)), np.ones(len(X))]
    leaf = max(1, int(min_node_size))
    if walk_only:
        forest = NativeForest(10, "gini", "sqrt", leaf, random_state=seed, walk_only=True).fit(stacked, labels)
        expected = NativeForest(10, "gini", "sqrt", leaf, random_state=seed).fit(stacked, labels)
    else:
        forest = RandomForestClassifier(10, min_samples_leaf=leaf, random_state=seed, n_jobs=1).fit(stacked, labels)
        expected = copy.deepcopy(forest)
    _numpy_prune(expected, X, min_node_size)
    handed = []
    _prune(forest, X, min_node_size, pruned_leaves=handed.append)
    changed = 0
    for ours, theirs in zip(forest.estimators_, expected.estimators_):
        np.testing.assert_array_equal(ours.tree_.children_left, theirs.tree_.children_left)
        np.testing.assert_array_equal(ours.tree_.children_right, theirs.tree_.children_right)
        changed += int((ours.tree_.children_left == ours.tree_.children_right).sum())
    assert changed > 0
    np.testing.assert_array_equal(forest.apply(X), expected.apply(X))
    np.testing.assert_array_equal(np.column_stack(handed), expected.apply(X))


def test_pruning_refuses_leaves_outside_the_tree_and_two_parents():
    left, right = np.array([1, -1, -1]), np.array([2, -1, -1])
    with pytest.raises(ValueError, match="leaf 3 of row 0 lies outside its tree"):
        _native.prune_leaves([left.copy()], [right.copy()], np.array([[3]]), 5, n_threads=1)
    with pytest.raises(ValueError, match="node 1 has two parents"):
        _native.prune_leaves([np.array([1, 1, -1])], [np.array([2, 2, -1])], np.array([[1]]), 5, n_threads=1)


def test_same_forests_and_scores_on_one_and_several_threads():
    child = """
import json, sys
import numpy as np
sys.path.insert(0, {here!r})
from test_forest import _rows
from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.testsuite.utils.amif._forest import NativeForest
from quorlin.testsuite.utils.amif.rf_mi import _accumulate_feature_gains, _node_gains
from quorlin.testsuite.utils.amif.rf_mi import RFMIClassifier, RFMIRegressor
X, y, y_reg = _rows(3000, 4)
forest = NativeForest(12, "gini", "sqrt", 5, random_state=7, oob_score=True).fit(X, y)
trees = [[e.tree_.children_left.tolist(), e.tree_.threshold.tolist(), e.tree_.impurity.tolist()]
         for e in forest.estimators_]
found = [trees, forest.oob_score_, forest.apply(X).tolist()]
# Entropy, 9 trees, 2 features, leaves of 3, no depth limit, seed 11, with the out-of-bag votes.
_, out_of_bag = _native.fit_forest(X.astype(np.float32), y.astype(float), 2, 1, 9, 2, 3, -1, 11, True,
                                   n_threads=native_threads())
found += [out_of_bag[0].tolist(), out_of_bag[1].tolist()]
# Entropy, scored as the trees are grown: 11 trees of leaves of 2 over the first 2,000 rows.
sums, tree_gains = _native.forest_path_gains(X[:2000].astype(np.float32), y[:2000].astype(float), 2, 1, 11, 2, 2,
                                             -1, 4, X[2000:].astype(np.float32), n_threads=native_threads())
found += [sums.tolist(), tree_gains.tolist()]
# Fewer trees than threads, of 12 features of which 2 are drawn at a node: the threads left over
# help the trees grow (the features drawn at a node of many rows tried at once, one thread each).
wide = np.random.default_rng(3).normal(size=(6000, 12))
wide[np.random.default_rng(4).random(wide.shape) < 0.03] = np.nan
labels = (np.nan_to_num(wide[:, 0]) + np.nan_to_num(wide[:, 1]) * np.nan_to_num(wide[:, 2]) > 0).astype(float)
for criterion in (0, 1):
    found += [part.tolist() for part in _native.forest_path_gains(
        wide[:5000].astype(np.float32), labels[:5000], 2, criterion, 2, 2, 2, -1, 8, wide[5000:].astype(np.float32),
        n_threads=native_threads())]
# Geometry scores of the fitting rows from a forest kept for walks only.
from quorlin.testsuite.utils.amif.arf_scorer import ARFScorer
found.append(ARFScorer(num_trees=7, max_iters=2, random_state=2).fit_score_rows(X).tolist())
for scorer, target in ((RFMIClassifier(n_estimators=6), y), (RFMIRegressor(n_estimators=6), y_reg)):
    point, feature = scorer.fit_scores(X, target)
    found += [point.tolist(), feature.tolist()]
print(json.dumps(found))
"""
    found = outputs_at_thread_counts(child)
    assert found[0] == found[1]


@pytest.mark.parametrize("criterion, oob", [("gini", True), ("entropy", False), ("squared_error", False)])
def test_a_forest_kept_for_walks_holds_the_same_trees(criterion, oob):
    X, y, y_reg = _rows(1500, 9)
    target = y_reg if criterion == "squared_error" else y
    settings = dict(n_estimators=6, criterion=criterion, max_features="sqrt", min_samples_leaf=3, random_state=2,
                    oob_score=oob)
    full = NativeForest(**settings).fit(X, target)
    walks = NativeForest(**settings, walk_only=True).fit(X, target)
    assert walks.get_params()["walk_only"] and not full.get_params()["walk_only"]
    for mine, theirs in zip(walks.estimators_, full.estimators_):
        for name in ("children_left", "children_right", "feature", "threshold", "missing_go_to_left"):
            np.testing.assert_array_equal(getattr(mine.tree_, name), getattr(theirs.tree_, name))
        # Node numbers and features are held in 32 bits.
        assert mine.tree_.children_left.dtype == mine.tree_.feature.dtype == np.int32
        assert (mine.tree_.node_count, mine.tree_.max_depth, mine.tree_.n_features) == \
               (theirs.tree_.node_count, theirs.tree_.max_depth, 4)
        np.testing.assert_array_equal(mine.apply(X), theirs.apply(X))
    np.testing.assert_array_equal(walks.apply(X), full.apply(X))
    if oob:
        assert walks.oob_score_ == full.oob_score_
    # Pruning changes the walk arrays in place, as it changes a scikit-learn tree's.
    leaves = walks.apply(X)
    _prune(walks, X, 40, leaves)
    _prune(full, X, 40, leaves)
    np.testing.assert_array_equal(walks.apply(X), full.apply(X))


def _grown_rows(n, seed=5):
    """Two dependent numbers, one of few values (rounded), a code of 12 levels and one of 400,
    2% missing; a noisy signal of all of them."""
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, 3))
    X = np.column_stack([z[:, 0], z[:, 1] + 0.5 * z[:, 0], np.round(z[:, 2], 1), rng.integers(0, 12, n),
                         rng.integers(0, 400, n)]).astype(float)
    signal = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + (X[:, 3] % 3 == 1) - (X[:, 4] > 200) * 0.5
    X[rng.uniform(size=X.shape) < 0.02] = np.nan
    return X, signal + rng.normal(size=n)


def _structure_digest(forest):
    """What a tree is, bit for bit: its nodes, cuts, missing-value sides and row counts (not its
    impurities, whose logarithms may differ in the last bit between C libraries)."""
    digest = hashlib.sha256()
    for estimator in forest.estimators_:
        t = estimator.tree_
        for array in (t.children_left, t.children_right, t.feature, t.threshold, t.missing_go_to_left,
                      t.n_node_samples, t.weighted_n_node_samples):
            digest.update(np.ascontiguousarray(array).tobytes())
    return digest.hexdigest()[:16]


# The trees these settings grew on 40,000 rows (roots of some 25,000 distinct rows, sorted digit by
# digit; coded columns counted by rank; nodes of every size below), as first grown: a faster way of
# growing them must grow the same trees.
@pytest.mark.parametrize("criterion, classes, max_features, expected", [
    ("gini", 2, "sqrt", "56ae2fa336a69cd3"),
    ("entropy", 2, "sqrt", "6bf5942204cddbef"),
    ("entropy", 2, None, "e1bde2a3292d81a7"),
    ("entropy", 3, "sqrt", "6f5e10a356d5dfb9"),
    ("squared_error", 0, "sqrt", "53844ad3a5f0ef59"),
])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_the_trees_grown_are_those_first_grown(criterion, classes, max_features, expected, threads, monkeypatch):
    monkeypatch.setenv("QUORLIN_NUM_THREADS", threads)
    X, noisy = _grown_rows(40000)
    y = {2: (noisy > 0).astype(int), 3: np.digitize(noisy, [-0.5, 0.8]), 0: noisy}[classes]
    forest = NativeForest(3, criterion, max_features, 5, random_state=3).fit(X, y)
    assert _structure_digest(forest) == expected


def _tied_rows(n=30000, seed=7):
    """Columns of 3, 2 and 5 values and rounded normals, 5% missing; the rows of x0 = 0 all of
    class 1 (subtrees of one class), the others noisy."""
    rng = np.random.default_rng(seed)
    X = np.column_stack([rng.integers(0, 3, n), rng.integers(0, 2, n), rng.integers(0, 5, n),
                         np.round(rng.normal(size=n))]).astype(float)
    X[rng.uniform(size=X.shape) < 0.05] = np.nan
    y = np.where(X[:, 0] == 0, 1, (rng.uniform(size=n) < 0.2 + 0.15 * np.nan_to_num(X[:, 2])).astype(int))
    return X, y


# Two-class subtrees of up to 16,384 rows keep their rows sorted by every feature (when a node
# draws at least a quarter of the features; one of five is sorted node by node): a tree whose
# root holds exactly 16,384 rows (the third, on these rows and seed), and rows of heavy ties with
# subtrees of one class, grow the trees first grown.
@pytest.mark.parametrize("case, criterion, max_features, leaf, seed, expected", [
    ("root at the limit", "gini", "sqrt", 1, 11, "e7aae7c087f2d973"),
    ("root at the limit", "gini", 1, 1, 11, "17db88631865a6ed"),
    ("root at the limit", "entropy", 1, 1, 11, "bef940f7200b170a"),
    ("ties", "gini", "sqrt", 2, 1, "5bf1c3ae17cf2c57"),
    ("ties", "entropy", None, 2, 1, "d3d7432a96420aaa"),
])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_small_subtrees_grow_the_trees_first_grown(case, criterion, max_features, leaf, seed, expected, threads,
                                                   monkeypatch):
    monkeypatch.setenv("QUORLIN_NUM_THREADS", threads)
    if case == "ties":
        X, y = _tied_rows()
    else:
        X, noisy = _grown_rows(25930)
        y = (noisy > 0).astype(int)
    forest = NativeForest(4 if case != "ties" else 3, criterion, max_features, leaf, random_state=seed).fit(X, y)
    if case != "ties":
        assert forest.estimators_[2].tree_.n_node_samples[0] == 16384
    assert _structure_digest(forest) == expected


@pytest.fixture(scope="module")
def wide_rows():
    """100,000 rows of 64 features, every fourth rounded, 2% missing: their ranks take 25.6 MB, so
    that the nodes holding a small share of the rows read them row by row."""
    rng = np.random.default_rng(9)
    X = rng.normal(size=(100_000, 64)).astype(np.float32)
    X[:, 1::4] = np.round(X[:, 1::4], 1)
    signal = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + X[:, 3:8].sum(axis=1) * 0.3
    X[rng.uniform(size=X.shape) < 0.02] = np.nan
    return X, signal + rng.normal(size=len(X))


# Nodes holding under an eighth of a large table's rows read the ranks row by row (those of
# thousands of rows their drawn features at once, the features tried by helping threads column by
# column): the trees first grown from the columns alone.
@pytest.mark.parametrize("criterion, classes, expected", [
    ("gini", 2, "8c8daebe9ffea134"),
    ("entropy", 2, "c62a8db0559ba811"),
    ("entropy", 3, "66abc8138277fa21"),
    ("squared_error", 0, "b91001be7275a8f5"),
])
@pytest.mark.parametrize("threads", ["1", "4"])
def test_large_tables_grow_the_trees_first_grown(criterion, classes, expected, threads, wide_rows, monkeypatch):
    monkeypatch.setenv("QUORLIN_NUM_THREADS", threads)
    X, noisy = wide_rows
    y = {2: (noisy > 0).astype(int), 3: np.digitize(noisy, [-0.5, 0.8]), 0: noisy}[classes]
    forest = NativeForest(2, criterion, "sqrt", 20, random_state=4).fit(X, y)
    assert _structure_digest(forest) == expected


# Two-class nodes pass over the groups of a feature's cuts that cannot hold the best one, by the
# entropy's bound or the Gini score's. With one feature a node and leaves of many rows, the best
# cut often lies inside a group away from its ends, and the cuts between groups nearest the ends
# may not be taken: a looser bound, a wrong rank at a group's end, or a cut not allowed counted as
# one to beat, grows other trees than those grown by a scan of every cut (the Gini rows' digests).
# Each forest is grown in a fresh process at one thread, four and eight (as many as the cores allow).
_PASSED_OVER = [
    ("entropy", 25, "14c3ee1c471270c7"),
    ("entropy", 60, "54effb394aa0d76e"),
    ("gini", 5, "1e127255507d6352"),
    ("gini", 25, "f9f316b23656a5d6"),
    ("gini", 60, "f3413b16e66ae20e"),
]


@pytest.fixture(scope="module")
def passed_over_digests():
    child = """
import json, sys
sys.path.insert(0, {here!r})
from test_forest import _PASSED_OVER, _grown_rows, _structure_digest
from quorlin.testsuite.utils.amif._forest import NativeForest
X, noisy = _grown_rows(3000)
y = (noisy > 0).astype(int)
print(json.dumps([_structure_digest(NativeForest(4, criterion, 1, leaf, random_state=2).fit(X, y))
                  for criterion, leaf, _ in _PASSED_OVER]))
"""
    return outputs_at_thread_counts(child, counts=("1", "4", "8"))


@pytest.mark.parametrize("case", range(len(_PASSED_OVER)), ids=["%s-%d" % row[:2] for row in _PASSED_OVER])
def test_cuts_passed_over_grow_the_trees_first_grown(case, passed_over_digests):
    expected = _PASSED_OVER[case][2]
    assert [digests[case] for digests in passed_over_digests] == [expected] * 3


@pytest.mark.parametrize("criterion", ["gini", "entropy"])
def test_zeros_of_either_sign_are_one_value(criterion):
    # The features are ranked by their values' bits: -0.0 and 0.0 must share a rank (a cut between
    # them parts no values), wherever in the rows either comes first.
    X, noisy = _grown_rows(6000)
    zero = np.flatnonzero(X[:, 2] == 0.0)
    assert len(zero) > 100
    X[zero[::3], 0] = 0.0
    signed = X.copy()
    for column in (0, 2):
        rows = np.flatnonzero(signed[:, column] == 0.0)
        signed[rows[1::2], column] = -0.0
    assert np.signbit(signed[zero, 2]).any() and np.signbit(signed[:, 0][signed[:, 0] == 0.0]).any()
    y = (noisy > 0).astype(int)
    plain = NativeForest(3, criterion, "sqrt", 5, random_state=3).fit(X, y)
    either = NativeForest(3, criterion, "sqrt", 5, random_state=3).fit(signed, y)
    assert _structure_digest(either) == _structure_digest(plain)
    assert any((t.tree_.feature == 2).any() for t in plain.estimators_)
