"""Information scores per row and per feature from cross-fitted random forests.

The rows are split into folds; each fold's forest is trained on the other folds.
A held-out row scores the impurity decreases ("gains") of the split nodes on its
decision paths, summed over the trees; a feature scores the gains of the nodes
that split on it. No row is scored by a forest that saw it in training.

Every forest puts its own offset and scale on the row scores (the gains near the
root, which every row passes, follow the impurity of its training rows), so the
scores of each fold are standardised over its held-out rows and then put back on
the common scale of all rows; the folds become comparable and a row's score says
where it stands among the rows of its own fold.
"""
import numpy as np
from sklearn.model_selection import KFold, StratifiedKFold
from sklearn.utils import check_array

from quorlin.testsuite.utils.amif._forest import NativeForest
from quorlin.testsuite.utils.amif.utils import ensure_dataframe


def _node_gains(tree):
    """Impurity decrease of every node of a fitted decision tree, in units of sample weight.

    Returns
    -------
    (numpy.ndarray, numpy.ndarray)
        The gain per node, W[v]·I[v] - W[l]·I[l] - W[r]·I[r] at a split node v with
        children l and r and 0 at leaves, and the tree's ``feature`` array.
    """
    t = tree.tree_
    weight, impurity = t.weighted_n_node_samples, t.impurity
    left, right = t.children_left, t.children_right
    gain = np.zeros(t.node_count, dtype=float)
    inner = (left != -1) & (right != -1)
    l, r = left[inner], right[inner]
    gain[inner] = weight[inner] * impurity[inner] - weight[l] * impurity[l] - weight[r] * impurity[r]
    return gain, t.feature


def _accumulate_feature_gains(gain, feat, n_features):
    """Accumulate gains per feature using vectorized bincount."""
    split = feat >= 0
    if not split.any():
        return np.zeros(n_features, dtype=float)
    return np.bincount(feat[split], weights=gain[split], minlength=n_features)[:n_features]


def _comparable_across_folds(point, folds):
    """``point`` with each fold's held-out scores moved to one common mean and spread.

    Within a fold the scores are standardised (mean 0, standard deviation 1; all 0 when
    they are all equal), then mapped to the mean of every score and to the pooled
    within-fold standard deviation, so that the numbers keep the unit of the gains.
    ``folds`` holds the held-out row positions of each fold; each row is in one fold.
    """
    within = np.zeros(len(point), dtype=float)
    pooled_variance = 0.0
    for hold in folds:
        scores = point[hold]
        spread = scores.std()
        within[hold] = (scores - scores.mean()) / spread if spread > 0 else 0.0
        pooled_variance += len(hold) * spread ** 2
    return point.mean() + np.sqrt(pooled_variance / len(point)) * within


def _refuse_thin_folds(n_splits, y, stratified):
    """Refuse a fold count that the rows cannot fill, before any forest is grown: each of the
    ``n_splits`` folds holds rows of every class (stratified folds) or some rows at all. The
    weakness region hands its ``mi_n_splits`` here, which the message names."""
    if stratified:
        classes, counts = np.unique(y, return_counts=True)
        fewest = int(counts.min()) if counts.size else 0
        short = classes[np.argmin(counts)].item() if counts.size else None
        if isinstance(short, float) and short.is_integer():
            short = int(short)  # a label read as the positive class's 1.0 or the other's 0.0
        held = "the class %r has %d row%s" % (short, fewest, "" if fewest == 1 else "s")
    else:
        fewest = len(y)
        held = "the rows number %d" % fewest
    if n_splits <= fewest:
        return
    way_out = ("give mi_n_splits=2" if fewest == 2 else "give mi_n_splits from 2 to %d" % fewest if fewest > 2 else
               "give every class at least 2 rows" if stratified else "give the test at least 2 rows")
    raise ValueError(
        "diagnose_weakness_region's information scores split the rows into mi_n_splits=%d %sfolds, each scored "
        "by a forest grown on the others, but %s: %s." % (n_splits, "stratified " if stratified else "", held, way_out))


def _cross_fitted_scores(scorer, X, y, criterion, max_features, splitter, progress):
    """The fold loop shared by both scorers; stores and returns (per-row, per-feature) scores.

    ``progress``, when given, is called without arguments after each fold.
    """
    _refuse_thin_folds(scorer.n_splits, y, splitter is StratifiedKFold)
    Xdf = ensure_dataframe(X)
    X_arr = Xdf.values
    n, d = Xdf.shape
    # The forests read float32 rows: converted once, and each fold takes its rows from it.
    X32 = np.ascontiguousarray(check_array(X_arr, dtype=np.float32, ensure_all_finite="allow-nan"))
    folds = splitter(n_splits=scorer.n_splits, shuffle=True, random_state=scorer.random_state)
    point = np.zeros(n, dtype=float)
    feature = np.zeros(d, dtype=float)
    held_out = []
    for train, hold in folds.split(X_arr, y):
        forest = NativeForest(n_estimators=scorer.n_estimators, criterion=criterion, max_features=max_features,
                              min_samples_leaf=scorer.min_samples_leaf, max_depth=scorer.max_depth,
                              random_state=scorer.random_state)
        # Each tree adds its path sums and feature gains to the fold's totals as it is grown and is
        # then let go: a fold's forest is never held whole.
        # ``take`` copies whole rows at a time (three times as fast as indexing the rows).
        sums, tree_gains = forest.fit_path_gains(np.take(X32, train, axis=0), y[train], np.take(X32, hold, axis=0))
        for gains in tree_gains:
            feature += gains
        point[hold] += sums
        del sums, tree_gains
        held_out.append(hold)
        if progress is not None:
            progress()
    point = _comparable_across_folds(point / scorer.n_splits, held_out)
    feature /= scorer.n_splits
    scorer.point_scores_ = point
    scorer.feature_importances_ = feature
    return point, feature


class RFMIClassifier:
    """Information scores of a classification target from cross-fitted entropy forests.

    Parameters
    ----------
    n_estimators : int, default=300
        Trees of each fold's forest.
    max_depth : int or None, default=None
        Depth limit of the trees; None for unlimited.
    min_samples_leaf : int, default=20
        Smallest number of training samples in a leaf.
    n_splits : int, default=5
        Number of stratified folds.
    random_state : int, default=0
        Seed of the fold split and of every fold's forest.
    """

    def __init__(self, n_estimators=300, max_depth=None, min_samples_leaf=20, n_splits=5, random_state=0):
        self.n_estimators = n_estimators
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.n_splits = n_splits
        self.random_state = random_state
        self.point_scores_ = None
        self.feature_importances_ = None

    def fit_scores(self, X, y, progress=None):
        """Score every row and every feature of ``X`` by the information it carries about ``y``.

        Parameters
        ----------
        X : pandas.DataFrame or array-like of shape (n_samples, n_features)
            Numeric features; no column is encoded.
        y : array-like of shape (n_samples,)
            Class labels.
        progress : callable, optional
            Called without arguments after each fold's forest has scored its rows.

        Returns
        -------
        (numpy.ndarray, numpy.ndarray)
            Per-row scores (length n_samples, row order; each fold's scores standardised
            and put on the common scale, so rows of different folds compare) and
            per-feature scores (length n_features, column order), also stored as
            ``point_scores_`` and ``feature_importances_``.
        """
        return _cross_fitted_scores(self, X, np.asarray(y), "entropy", "sqrt", StratifiedKFold, progress)


class RFMIRegressor:
    """Information scores of a regression target from cross-fitted squared-error forests.

    Parameters
    ----------
    n_estimators : int, default=300
        Trees of each fold's forest.
    max_depth : int or None, default=None
        Depth limit of the trees; None for unlimited.
    min_samples_leaf : int, default=10
        Smallest number of training samples in a leaf.
    n_splits : int, default=5
        Number of shuffled folds.
    random_state : int, default=0
        Seed of the fold split and of every fold's forest.
    """

    def __init__(self, n_estimators=300, max_depth=None, min_samples_leaf=10, n_splits=5, random_state=0):
        self.n_estimators = n_estimators
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.n_splits = n_splits
        self.random_state = random_state
        self.point_scores_ = None
        self.feature_importances_ = None

    def fit_scores(self, X, y, progress=None):
        """Score every row and every feature of ``X`` by the information it carries about ``y``.

        Parameters
        ----------
        X : pandas.DataFrame or array-like of shape (n_samples, n_features)
            Numeric features; no column is encoded.
        y : array-like of shape (n_samples,)
            Real target values.
        progress : callable, optional
            Called without arguments after each fold's forest has scored its rows.

        Returns
        -------
        (numpy.ndarray, numpy.ndarray)
            Per-row scores (length n_samples, row order; each fold's scores standardised
            and put on the common scale, so rows of different folds compare) and
            per-feature scores (length n_features, column order), also stored as
            ``point_scores_`` and ``feature_importances_``.
        """
        return _cross_fitted_scores(self, X, np.asarray(y, dtype=float), "squared_error", 1.0, KFold, progress)
