"""Leaf occupancy of fitted trees, shared by the two geometry scorers.

A forest's trees are summarised by the share of fitting rows in each leaf; a
row then scores the mean, over the trees, of the surprise -ln(share) of the
leaf it reaches (a leaf that no fitting row reached counts as share 1e-12).
"""
import numpy as np
from sklearn.utils import check_array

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


def fitting_row_scores(trees, X):
    """``surprise_scores(trees, leaf_tables(trees, X), X)`` from one walk of the rows of ``X``
    and without the tables: every leaf a row reaches holds a share of them, so each tree's
    surprises come straight from its leaf counts, with the same numbers. The rows walk one tree
    at a time, so that their leaves in every tree are not held at once."""
    X32 = np.ascontiguousarray(check_array(X, dtype=np.float32, ensure_all_finite="allow-nan"))
    scores = np.zeros(len(X32), dtype=float)
    for b in range(len(trees)):
        column = apply_trees([trees[b]], X32, checked=True)[:, 0]
        counts = np.bincount(column)
        leaves = np.flatnonzero(counts)
        shares = counts[leaves] / counts[leaves].sum()
        surprise = -np.log(np.maximum(shares, _EPS))
        position = np.empty(len(counts), dtype=np.intp)
        position[leaves] = np.arange(len(leaves))
        scores += surprise[position[column]]
    return scores / max(1, len(trees))
