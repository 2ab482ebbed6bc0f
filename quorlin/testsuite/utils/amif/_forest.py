"""Random forests of the geometry and information scorers, fitted natively.

scikit-learn's forests sort a node's rows at every split and take minutes on a few hundred
thousand rows; the native fit ranks every column once and sorts a node's rows as integers,
growing the same kind of tree: bootstrapped rows, a random subset of the features at every
node, the exact best cut with missing values on either side, no depth limit unless asked.
The fitted trees are scikit-learn trees (``apply``, ``predict_proba`` and the ``tree_`` node
arrays read as before), so the scorers read them as they read scikit-learn's own.
"""
import numbers

import numpy as np
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from sklearn.tree._tree import NODE_DTYPE, Tree
from sklearn.utils import check_array

from lumaplot._threads import native_threads
from quorlin import _native

_CRITERIA = {"gini": 0, "entropy": 1, "squared_error": 2}


def forest_seed(random_state):
    """The forest's seed: an integer is the seed itself, a ``RandomState`` gives one draw, and
    None a fresh seed from the operating system."""
    if random_state is None:
        return int(np.random.SeedSequence().generate_state(1, np.uint64)[0])
    if isinstance(random_state, numbers.Integral):
        return int(random_state) % 2 ** 64
    from sklearn.utils import check_random_state

    return int(check_random_state(random_state).randint(np.iinfo(np.int32).max))


def _classes_and_codes(y):
    """The classes of ``y`` and each row's class number, as ``np.unique(y, return_inverse=True)``
    gives them; whole numbers of a range no wider than the rows (class codes, mostly) are counted
    instead of sorted (the sort took a few milliseconds of a forest's fit on 160,000 rows).
    Floats are counted so when they are such whole numbers, none negative (so that no -0.0 is
    among them, whose sign the sort keeps or not) and below 2 ** 53 (where every one is exact)."""
    y = np.asarray(y)
    if y.ndim == 1 and y.size > 0 and y.dtype.kind == "f":
        low, high = y.min(), y.max()
        if 0 <= low and high < min(low + max(y.size, 1024), 2.0 ** 53) and not np.signbit(y).any():
            whole = y.astype(np.intp)
            if np.array_equal(whole, y):
                classes, codes = _classes_and_codes(whole)
                return classes.astype(y.dtype), codes
    if y.ndim == 1 and y.size > 0 and y.dtype.kind in "iu":
        low, high = int(y.min()), int(y.max())
        if high - low < max(y.size, 1024) and high <= np.iinfo(np.intp).max:
            shifted = y.astype(np.intp) - low
            present = np.bincount(shifted, minlength=high - low + 1) > 0
            return (np.flatnonzero(present) + low).astype(y.dtype), (np.cumsum(present) - 1)[shifted]
    return np.unique(y, return_inverse=True)


def _max_features(setting, n_features):
    """Features tried at a node, read as scikit-learn reads ``max_features``."""
    if setting == "sqrt":
        return max(1, int(np.sqrt(n_features)))
    if setting == "log2":
        return max(1, int(np.log2(n_features)))
    if setting is None:
        return n_features
    if isinstance(setting, numbers.Integral):
        return int(setting)
    return max(1, int(float(setting) * n_features))


def _tree(estimator_class, arrays, n_features, classes, settings):
    left, right, feature, threshold, impurity, n_samples, weighted, missing_left, value, depth = arrays
    nodes = np.empty(len(left), dtype=NODE_DTYPE)
    nodes["left_child"], nodes["right_child"], nodes["feature"] = left, right, feature
    nodes["threshold"], nodes["impurity"] = threshold, impurity
    nodes["n_node_samples"], nodes["weighted_n_node_samples"] = n_samples, weighted
    nodes["missing_go_to_left"] = missing_left
    n_classes = np.array([len(classes) if classes is not None else 1], dtype=np.intp)
    tree = Tree(n_features, n_classes, 1)
    tree.__setstate__({"max_depth": int(depth), "node_count": len(left), "nodes": nodes,
                       "values": np.ascontiguousarray(value[:, None, :])})
    estimator = estimator_class(**settings)
    estimator.tree_ = tree
    estimator.n_features_in_ = n_features
    estimator.n_outputs_ = 1
    estimator.max_features_ = settings["max_features"]
    if classes is not None:
        estimator.classes_ = classes
        estimator.n_classes_ = len(classes)
    return estimator


class _WalkNodes:
    """The node arrays of a fitted tree that walks of rows read, under the names of a
    scikit-learn tree's ``tree_`` (children_left and children_right may be changed in place)."""

    def __init__(self, left, right, feature, threshold, missing_left, n_features, max_depth):
        self.children_left, self.children_right, self.feature, self.threshold = left, right, feature, threshold
        self.missing_go_to_left = missing_left
        self.n_features = n_features
        self.node_count = len(left)
        self.max_depth = int(max_depth)


class WalkTree:
    """A fitted tree kept for routing rows alone: ``tree_`` holds only its walk arrays (node numbers
    and features in 32 bits; about a third of a scikit-learn tree's memory), and ``apply`` gives
    each row's leaf."""

    def __init__(self, nodes):
        self.tree_ = nodes

    def apply(self, X):
        """Leaf (node number) of every row of ``X``."""
        return apply_trees([self], X)[:, 0]


class NativeForest:
    """A fitted random forest: ``estimators_`` (scikit-learn trees), ``classes_`` for a
    classifier, and ``oob_score_`` (out-of-bag accuracy) when fitted with ``oob_score``.

    Parameters
    ----------
    n_estimators : int
        Trees of the forest.
    criterion : {"gini", "entropy", "squared_error"}
        Impurity of the splits; the last one makes a regression forest.
    max_features : "sqrt", "log2", None, int or float
        Features tried at a node, as scikit-learn reads it.
    min_samples_leaf : int or float
        Fewest distinct training rows in a leaf; a float below 1 is a share of the rows, as
        scikit-learn reads it.
    max_depth : int or None
        Depth limit; None grows every branch until its leaves are pure or too small.
    random_state : int, RandomState or None
        Seed of the bootstraps and of the features tried; the forest is the same on any
        number of threads.
    oob_score : bool
        Also score every row by the trees that did not draw it (classification).
    walk_only : bool
        Keep only what routing rows needs: ``estimators_`` are then `WalkTree` objects (the same
        trees, without impurities, sample counts and values), for a forest whose rows are only
        walked and that would otherwise take much memory.
    """

    def __init__(self, n_estimators, criterion, max_features, min_samples_leaf, max_depth=None, random_state=0,
                 oob_score=False, walk_only=False):
        self.n_estimators = n_estimators
        self.criterion = criterion
        self.max_features = max_features
        self.min_samples_leaf = min_samples_leaf
        self.max_depth = max_depth
        self.random_state = random_state
        self.oob_score = oob_score
        self.walk_only = walk_only

    def _native_arguments(self, X, y):
        """The rows, targets and settings as the native fit takes them (sets ``classes_``)."""
        # Infinity (a value too large for float32 included) is refused by the native fit, in
        # the pass that reads every value anyway.
        X32 = np.ascontiguousarray(check_array(X, dtype=np.float32, ensure_all_finite=False))
        regression = self.criterion == "squared_error"
        if regression:
            self.classes_, codes = None, np.ascontiguousarray(y, dtype=np.float64)
        else:
            self.classes_, codes = _classes_and_codes(y)
            codes = codes.astype(np.float64)
        n_features = X32.shape[1]
        max_features = _max_features(self.max_features, n_features)
        depth = -1 if self.max_depth is None else int(self.max_depth)
        leaf = self.min_samples_leaf
        if not isinstance(leaf, numbers.Integral) and 0 < leaf < 1:
            leaf = int(np.ceil(leaf * X32.shape[0]))
        return (X32, codes, 0 if regression else len(self.classes_), _CRITERIA[self.criterion], int(self.n_estimators),
                max_features, int(leaf), depth, forest_seed(self.random_state))

    def fit(self, X, y):
        arguments = self._native_arguments(X, y)
        X32, regression, max_features = arguments[0], self.classes_ is None, arguments[5]
        n_features = X32.shape[1]
        walk_only = bool(self.walk_only)
        trees, out_of_bag = _native.fit_forest(*arguments, bool(self.oob_score) and not regression,
                                               n_threads=native_threads(), walk_only=walk_only)
        del arguments, X32
        if walk_only:
            self.estimators_ = [WalkTree(_WalkNodes(t[0], t[1], t[2], t[3], t[7], n_features, t[9])) for t in trees]
            trees = []
        estimator_class = DecisionTreeRegressor if regression else DecisionTreeClassifier
        settings = dict(criterion=self.criterion, max_features=max_features, min_samples_leaf=self.min_samples_leaf,
                        max_depth=self.max_depth)
        # Each tree's native arrays are let go once its scikit-learn tree holds a copy, so that
        # the forest is not held twice over.
        trees.reverse()
        if not walk_only:
            self.estimators_ = []
        while trees:
            self.estimators_.append(_tree(estimator_class, trees.pop(), n_features, self.classes_, settings))
        self.n_features_in_ = n_features
        if out_of_bag is not None:
            sums, counts = out_of_bag
            # A row that every tree drew has no out-of-bag vote and counts as the first class.
            shares = sums / np.maximum(counts, 1)[:, None]
            self.oob_score_ = float(np.mean(self.classes_[np.argmax(shares, axis=1)] == np.asarray(y)))
        return self

    def fit_path_gains(self, X, y, X_score):
        """Fit the forest that ``fit`` fits on ``X`` and ``y`` and score the rows of ``X_score`` as
        its trees are grown, without keeping them (the forest is never held whole).

        Returns
        -------
        (numpy.ndarray, numpy.ndarray)
            Per row of ``X_score``, the impurity decreases (in units of sample weight) of the split
            nodes on its decision paths, summed over the trees in order; and per tree (rows, in
            order) and feature (columns), the decreases of the tree's nodes that split on it.
            ``estimators_`` is not set.
        """
        arguments = self._native_arguments(X, y)
        X_score32 = np.ascontiguousarray(check_array(X_score, dtype=np.float32, ensure_all_finite=False,
                                                    ensure_min_samples=0))
        if X_score32.shape[1] != arguments[0].shape[1]:
            raise ValueError("X_score has " + str(X_score32.shape[1]) + " features, but the forest is fitted on "
                             + str(arguments[0].shape[1]) + ".")
        self.n_features_in_ = arguments[0].shape[1]
        return _native.forest_path_gains(*arguments, X_score32, n_threads=native_threads())

    def get_params(self, deep=True):
        """The settings, by name."""
        return {name: getattr(self, name) for name in ("n_estimators", "criterion", "max_features",
                                                       "min_samples_leaf", "max_depth", "random_state", "oob_score",
                                                       "walk_only")}

    def apply(self, X):
        """Leaf of every row (rows x trees, int64), as scikit-learn's forests return it."""
        return apply_trees(self.estimators_, X)


def apply_trees(trees, X, checked=False):
    """Leaf of every row of ``X`` in each of ``trees`` (rows x trees, int64, C order).

    The rows walk the trees' node arrays natively (as scikit-learn's ``apply`` routes them, in
    float32 with the trees' missing-value sides), in row blocks on the native thread count;
    a row's leaves do not depend on the threads. ``checked`` says that ``X`` already holds the
    float32 rows, C-ordered, that the check gives: a caller walking the same rows tree by tree
    checks them once (a check of a million rows costs a sixth of a tree's walk).
    """
    X32 = X if checked else np.ascontiguousarray(check_array(X, dtype=np.float32, ensure_all_finite="allow-nan"))
    for tree in trees:
        if tree.tree_.n_features != X32.shape[1]:
            raise ValueError("X has " + str(X32.shape[1]) + " features, but the trees are fitted on "
                             + str(tree.tree_.n_features) + ".")
    structs = [tree.tree_ for tree in trees]
    return _native.tree_leaves([s.children_left for s in structs], [s.children_right for s in structs],
                               [s.feature for s in structs], [s.threshold for s in structs], X32,
                               missing_left=[s.missing_go_to_left for s in structs], n_threads=native_threads())
