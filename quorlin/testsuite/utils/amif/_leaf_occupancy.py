"""Leaf occupancy of fitted trees, shared by the two geometry scorers.

A forest's trees are summarised by the share of fitting rows in each leaf; a
row then scores the mean, over the trees, of the surprise -ln(share) of the
leaf it reaches (a leaf that no fitting row reached counts as share 1e-12).
"""
import numpy as np

from quorlin.testsuite.utils.amif._forest import apply_trees

_EPS = 1e-12


def leaf_tables(trees, X):
    """Per tree position, a dictionary from leaf id (int) to the share (float) of the rows of ``X`` in it."""
    tables = {}
    leaves = apply_trees(trees, X)
    for b in range(len(trees)):
        # Leaf ids are node numbers: counted in one pass rather than sorted.
        counts = np.bincount(leaves[:, b])
        ids = np.flatnonzero(counts)
        counts = counts[ids]
        shares = counts / counts.sum()
        tables[b] = dict(zip(ids.tolist(), shares.tolist()))
    return tables


def _table_shares(table, leaves):
    """Share of each leaf id in ``leaves`` under ``table``, ``_EPS`` for ids it does not hold."""
    if not table:
        return np.full(len(leaves), _EPS)
    keys = np.fromiter(table.keys(), dtype=np.int64, count=len(table))
    values = np.fromiter(table.values(), dtype=float, count=len(table))
    order = np.argsort(keys)
    keys, values = keys[order], values[order]
    pos = np.minimum(np.searchsorted(keys, leaves), len(keys) - 1)
    return np.where(keys[pos] == leaves, values[pos], _EPS)


def surprise_scores(trees, tables, X):
    """Mean over ``trees`` of -ln(max(share, 1e-12)) of the leaf each row of ``X`` reaches.

    ``tables`` is what `leaf_tables` returns; a tree position without a table counts
    every leaf as unseen. The logarithm is taken once per distinct leaf reached.
    """
    scores = np.zeros(len(X), dtype=float)
    reached = apply_trees(trees, X)
    for b in range(len(trees)):
        column = reached[:, b]
        seen = np.bincount(column)
        leaves = np.flatnonzero(seen)
        surprise = -np.log(np.maximum(_table_shares(tables.get(b, {}), leaves), _EPS))
        position = np.empty(len(seen), dtype=np.intp)
        position[leaves] = np.arange(len(leaves))
        scores += surprise[position[column]]
    return scores / max(1, len(trees))


class FittingRowScores:
    """``surprise_scores(trees, leaf_tables(trees, X), X)`` for the fitting rows ``X`` themselves,
    added tree by tree from each tree's leaves of those rows (node numbers, one per row) and
    without the tables: every leaf a row reaches holds a share of them, so each tree's surprises
    come straight from its leaf counts, with the same numbers; the rows' leaves in every tree
    are not held at once."""

    def __init__(self, n_rows):
        self._scores = np.zeros(n_rows, dtype=float)
        self._trees = 0

    def add(self, column):
        """Add the surprises of the tree whose leaves of the fitting rows are ``column``."""
        counts = np.bincount(column)
        leaves = np.flatnonzero(counts)
        shares = counts[leaves] / counts[leaves].sum()
        # Each leaf's surprise at its node number: the rows read it in one gather.
        surprise = np.zeros(len(counts), dtype=float)
        surprise[leaves] = -np.log(np.maximum(shares, _EPS))
        self._scores += surprise[column]
        self._trees += 1

    def mean(self):
        """The mean surprise of every row over the trees added."""
        return self._scores / max(1, self._trees)
