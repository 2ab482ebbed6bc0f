"""The adversarial random forest behind the "arf" geometry score, trained as arfpy 0.1.1 trains it.

A first forest learns to tell the real rows from rows whose columns were shuffled apart. Each
later round draws as many synthetic rows from the leaves of the last forest (natively: every
column of a drawn row comes from its own real row of one leaf) and fits a new forest against
them, until the forests can no longer tell the two apart, stop improving, or the rounds run
out. The forests grow scikit-learn's trees with arfpy's settings, fitted natively (see
``_forest``); arfpy's pandas loop over the leaves took minutes on ten thousand rows, the native
draw takes milliseconds, and so does the pruning of the forest kept.
"""
import numbers

import numpy as np
from lumaplot._threads import native_threads
from sklearn.utils import check_array

from quorlin import _native
from quorlin.testsuite.utils.amif._forest import NativeForest, apply_trees
from quorlin.utils._own_fits import own_fit
from lumaplot._streams import say


def draw_seed(random_state):
    """One seed for the synthetic rows: an integer is the seed itself, a ``RandomState`` gives
    one draw, and None a fresh seed from the operating system."""
    if random_state is None:
        return int(np.random.SeedSequence().generate_state(1, np.uint32)[0])
    if isinstance(random_state, numbers.Integral):
        seed = int(random_state)
        if not 0 <= seed < 2 ** 32:
            raise ValueError("random_state must be an integer from 0 to 2**32 - 1, a RandomState or None, got "
                             + str(seed) + ".")
        return seed
    from sklearn.utils import check_random_state

    return int(check_random_state(random_state).randint(np.iinfo(np.int32).max))


def _stream(seed, round_number):
    """Seed of one round's synthetic rows (round 0: the shuffled columns)."""
    return int(np.random.SeedSequence([seed, round_number]).generate_state(1, np.uint64)[0])


def _check_settings(x, num_trees, delta, max_iters, min_node_size):
    import pandas as pd

    if not isinstance(x, pd.DataFrame):
        raise TypeError("x must be a pandas DataFrame, got " + type(x).__name__ + ".")
    if len(set(x.columns)) != x.shape[1]:
        raise ValueError("every column of x must have a unique name.")
    if not max_iters >= 0:
        raise ValueError("max_iters must be >= 0, got " + str(max_iters) + ".")
    if not min_node_size > 0:
        raise ValueError("min_node_size must be greater than 0, got " + str(min_node_size) + ".")
    if not num_trees > 0:
        raise ValueError("num_trees must be greater than 0, got " + str(num_trees) + ".")
    if not 0 <= delta <= 0.5:
        raise ValueError("delta must lie in 0 <= delta <= 0.5, got " + str(delta) + ".")


def _encode(x, copy=True):
    """arfpy's own copy of the rows: text columns become categories, categories their codes.

    Returns the encoded frame and the flags and levels that say how each column was encoded.
    Without ``copy``, a frame that needs no encoding (no text or categorical column) is
    returned itself.
    """
    dtypes = x.dtypes
    x_real = x if not copy and not ((dtypes == "object") | (dtypes == "category")).any() else x.copy()
    object_cols = x_real.dtypes == "object"
    for col in list(x_real):
        if object_cols[col]:
            x_real[col] = x_real[col].astype("category")
    factor_cols = x_real.dtypes == "category"
    levels = {col: x_real[col].cat.categories for col in list(x_real) if factor_cols[col]}
    for col in list(x_real):
        if factor_cols[col]:
            x_real[col] = x_real[col].cat.codes
    return x_real, object_cols, factor_cols, levels


def row_dtype(frame):
    """The type the encoded rows of ``frame`` are read in: float32 when every column holds float32
    (the forests read float32 rows, so nothing is lost and no float64 copy is made), float64
    otherwise."""
    return np.float32 if len(frame.columns) and (frame.dtypes == np.float32).all() else np.float64


def _shuffle_columns(rows, rng, out):
    """``out[:] = rng.permuted(rows, axis=0)``, the same values from the same draws: ``permuted``
    shuffles one column after another with ``rng``, as ``shuffle`` does, but in place in the
    table, where each swap strides across all of its rows (a second at a million rows); here each
    column is shuffled in a contiguous copy, whose swaps stay in cache."""
    columns = np.array(rows.T, dtype=out.dtype, order="C")  # a copy: ``rows`` may be the caller's
    for column in columns:
        rng.shuffle(column)
    out[:] = columns.T


def _prune(clf, X, min_node_size, leaves=None, pruned_leaves=None):
    """Fold away, in place, the leaves that hold fewer than ``min_node_size`` real rows or none.

    arfpy's rule, kept as it is: a pruned leaf's parent points both ways to the leaf's sibling,
    and a parent left pointing to pruned nodes is pruned in the next pass. The trees' own node
    arrays are changed, so their ``apply`` routes rows around the pruned leaves. The passes run
    natively, tree by tree in parallel (a row count below ``min_node_size`` is one below its
    ceiling). ``leaves``, when given, is ``clf.apply(X)`` already computed; otherwise each tree's
    leaves are found and pruned in turn, so that the rows' leaves in every tree are not held at
    once (a tree's passes do not depend on the others). ``pruned_leaves``, when given (and
    ``leaves`` is not), is called with each pruned tree's leaves of the rows of ``X`` in turn:
    what the pruned tree's ``apply(X)`` gives, without a second walk of the rows; the trees are
    then pruned as many at once as there are native threads, whose leaves alone are held at once.
    """
    trees = [tree.tree_ for tree in clf.estimators_]
    min_rows = int(np.ceil(min_node_size))
    if leaves is not None:
        _native.prune_leaves([t.children_left for t in trees], [t.children_right for t in trees], leaves,
                             min_rows, n_threads=native_threads())
        return
    X32 = np.ascontiguousarray(check_array(X, dtype=np.float32, ensure_all_finite="allow-nan"))
    if pruned_leaves is None:
        for tree, nodes in zip(clf.estimators_, trees):
            _native.prune_leaves([nodes.children_left], [nodes.children_right], apply_trees([tree], X32, checked=True),
                                 min_rows, n_threads=native_threads())
        return
    for nodes in trees:
        if nodes.n_features != X32.shape[1]:
            raise ValueError("X has " + str(X32.shape[1]) + " features, but the trees are fitted on "
                             + str(nodes.n_features) + ".")
    # Only the rows of a pruned leaf walk the pruned tree again, from the last node kept above it.
    # As many trees as threads are pruned side by side (one thread each: a tree's count and passes
    # then run beside the other trees' walks), and their leaves handed on in tree order.
    threads = native_threads()
    for first in range(0, len(trees), threads):
        group = trees[first:first + threads]
        for leaves in _native.prune_walked([t.children_left for t in group], [t.children_right for t in group],
                                           [t.feature for t in group], [t.threshold for t in group],
                                           [t.missing_go_to_left for t in group], X32, min_rows, n_threads=threads):
            pruned_leaves(leaves)


class AdversarialForest:
    """An adversarial random forest fitted on the rows of a data frame.

    Parameters
    ----------
    num_trees : int, default=30
        Trees of every forest.
    delta : float, default=0
        The rounds stop once the out-of-bag accuracy is at most 0.5 + ``delta``.
    max_iters : int, default=10
        Largest number of adversarial rounds after the first forest.
    early_stop : bool, default=True
        Stop when a round's accuracy rises above the previous one.
    verbose : bool, default=True
        Print every forest's out-of-bag accuracy.
    min_node_size : int, default=5
        Smallest number of rows in a leaf, while fitting and when pruning.
    random_state : int, RandomState or None, default=None
        Handed to every forest; also seeds the synthetic rows (see `draw_seed`).
    walk_only : bool, default=False
        Forests of `WalkTree` objects (the same trees, holding only what routing rows needs),
        and ``x_real`` the fitted frame itself where it needs no encoding: for a forest whose
        fitting rows are only scored, at less than half the memory.

    Attributes
    ----------
    x_real : pandas.DataFrame
        The encoded copy of the fitting rows.
    object_cols, factor_cols : pandas.Series
        Per column label: it held text objects; it is categorical (and so encoded by its codes).
    levels : dict
        Categories of every categorical column, in code order.
    clf : NativeForest
        The forest kept (real rows labelled 0, synthetic rows 1), pruned; its trees are
        scikit-learn trees.
    acc : list of float
        Out-of-bag accuracy of every forest fitted.
    """

    def __init__(self, num_trees=30, delta=0, max_iters=10, early_stop=True, verbose=True, min_node_size=5,
                 random_state=None, walk_only=False):
        self.num_trees = num_trees
        self.delta = delta
        self.max_iters = max_iters
        self.early_stop = early_stop
        self.verbose = verbose
        self.min_node_size = min_node_size
        self.random_state = random_state
        self.walk_only = walk_only

    @own_fit()
    def _forest(self, X, y):
        # The trees of a forest do not depend on how many threads fit them.
        forest = NativeForest(n_estimators=self.num_trees, criterion="gini", max_features="sqrt",
                              min_samples_leaf=self.min_node_size, random_state=self.random_state, oob_score=True,
                              walk_only=self.walk_only)
        return forest.fit(X, y)

    def fit(self, x, progress=None, pruned_leaves=None):
        """Train on the data frame ``x``; returns the forest.

        ``progress``, when given, is called without arguments after every forest is fitted:
        at most ``max_iters + 1`` times. ``pruned_leaves``, when given, is called with the leaves
        of the encoded rows of ``x`` in each tree of the pruned forest, tree by tree.
        """
        _check_settings(x, self.num_trees, self.delta, self.max_iters, self.min_node_size)
        seed = draw_seed(self.random_state)
        x_real, self.object_cols, self.factor_cols, self.levels = _encode(x, copy=not self.walk_only)
        self.p = x_real.shape[1]
        self.orig_colnames = list(x_real)
        real = x_real.to_numpy(dtype=row_dtype(x_real))
        n = len(real)
        labels = np.concatenate([np.zeros(n), np.ones(n)])
        # Every round's forest reads the real rows and then its synthetic ones, in the float32
        # that the forests read: one table, whose synthetic half each round overwrites.
        stacked = np.empty((2 * n, real.shape[1]), dtype=np.float32)
        stacked[:n] = real
        # Round 0 draws every column on its own from all rows: a shuffle of each column (of
        # the rows as pandas lays them out, which sets the order of the draws).
        _shuffle_columns(real, np.random.default_rng(_stream(seed, 0)), stacked[n:])
        # The walks of the real rows read their float32 half of the table (the values they would
        # be converted to), so that no row-major copy of the rows is held while the first forest
        # grows; the draws, which copy float64 values, get one once a round runs.
        real32 = stacked[:n]
        self.x_real = x_real

        clf_0 = self._forest(stacked, labels)
        if progress is not None:
            progress()
        acc = [clf_0.oob_score_]
        if self.verbose:
            say(f"Initial accuracy is {acc[0]}")
        iters = 0
        if acc[0] > 0.5 + self.delta and iters < self.max_iters:
            while True:
                # The draw reads the real rows row-major in float64, and their leaves in the forest
                # drawn from; both are let go before the next forest grows (the pruning walks the
                # kept forest's leaves again, one tree at a time).
                leaves = np.ascontiguousarray(clf_0.apply(real32), dtype=np.int64)
                stacked[n:] = _native.draw_from_leaves(np.ascontiguousarray(real, dtype=np.float64), leaves, n,
                                                       _stream(seed, iters + 1), n_threads=native_threads())
                del leaves
                clf_1 = self._forest(stacked, labels)
                if progress is not None:
                    progress()
                acc.append(clf_1.oob_score_)
                iters += 1
                plateau = self.early_stop is True and acc[iters] > acc[iters - 1]
                if self.verbose:
                    say(f"Iteration number {iters} reached accuracy of {acc[iters]}.")
                if acc[iters] <= 0.5 + self.delta or iters >= self.max_iters or plateau:
                    break
                clf_0 = clf_1
        # As arfpy: the forest kept is the last one that synthetic rows were drawn from (the
        # first forest when no round ran), not the last one fitted.
        self.clf = clf_0
        self.acc = acc
        _prune(self.clf, real32, self.min_node_size, pruned_leaves=pruned_leaves)
        return self
