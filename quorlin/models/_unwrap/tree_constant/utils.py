"""Tree rule enumeration and the purification of one value table.

A table is purified by moving, fibre by fibre, each fibre's mean into a marginal table of
one axis fewer, until no fibre along any axis has a mean left: the table then holds only
what all its axes do jointly, and the table equals the purified table plus its marginals.
"""
import numpy as np

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models._unwrap.tree_constant._flat import flatten_nodes

# Sweeps allowed to a caller-supplied weight array (with equal weights one sweep suffices).
MAX_SWEEPS = 1000


def _first_values(value, n_nodes):
    """The first number of every node's value entry, flattened."""
    try:
        array = np.asarray(value, dtype=np.float64)
        if array.ndim >= 1 and array.shape[0] == n_nodes:
            return array.reshape(n_nodes, -1)[:, 0]
    except (TypeError, ValueError):
        pass
    # Entries of unequal sizes: read node by node.
    return np.array([np.ravel(np.asarray(entry, dtype=np.float64))[0] for entry in value], dtype=np.float64)


def search_nodes(tree, node_id, rule, lr):
    """Leaf records of a tree from ``node_id`` down, depth first with the left child first.

    Parameters
    ----------
    tree : mapping
        "feature" (-2 marks a leaf), "threshold", "children_left", "children_right" and
        "value", each one entry per node.
    node_id : int
        The node to start at.
    rule : dict
        Feature key ("f" and the column index) to bound record {"lower", "upper"} that
        holds above ``node_id``.
    lr : float
        Multiplier of every leaf value.

    Yields
    ------
    dict
        {"splits": rule of the leaf, "values": lr times the leaf's first value}. A leaf's
        rule copies ``rule`` and narrows it along the path: a left turn lowers "upper" to
        the threshold, a right turn raises "lower" to it. A start node that is a leaf
        yields ``rule`` itself.
    """
    feature = np.asarray(tree["feature"]).astype(np.int64)
    n_nodes = len(feature)
    threshold = np.asarray(tree["threshold"], dtype=np.float64)
    left = np.asarray(tree["children_left"]).astype(np.int64)
    right = np.asarray(tree["children_right"]).astype(np.int64)
    value = _first_values(tree["value"], n_nodes)
    for name, column in (("threshold", threshold), ("children_left", left), ("children_right", right),
                         ("value", value)):
        if len(column) != n_nodes:
            raise ValueError("The tree's %s needs one entry per node (%d)." % (name, n_nodes))
    leaves = flatten_nodes(feature, threshold, left, right, value, tree_offsets=[0, n_nodes],
                           roots=[int(node_id)], scale=[float(lr)])
    offsets, features = leaves["offsets"], leaves["feature"].tolist()
    lower, upper = leaves["lower"].tolist(), leaves["upper"].tolist()
    for index, leaf_value in enumerate(leaves["value"].tolist()):
        start, stop = offsets[index], offsets[index + 1]
        if start == stop:
            yield {"splits": rule, "values": leaf_value}
            continue
        splits = {key: {"lower": bound["lower"], "upper": bound["upper"]} for key, bound in rule.items()}
        for k in range(start, stop):
            key = "f%d" % features[k]
            if key in splits:
                bound = splits[key]
                bound["lower"] = max(lower[k], bound["lower"])
                bound["upper"] = min(upper[k], bound["upper"])
            else:
                splits[key] = {"lower": lower[k], "upper": upper[k]}
        yield {"splits": splits, "values": leaf_value}


def _weights_for(mat, densities):
    if densities is None:
        raise TypeError("densities must be given: one weight per cell of the table.")
    weights = np.ascontiguousarray(densities, dtype=np.float64)
    if weights.shape != np.shape(mat):
        raise ValueError("densities need the shape of the table, %s; got %s." % (np.shape(mat), weights.shape))
    return weights


def _float_table(mat):
    mat = np.asarray(mat)
    if not np.issubdtype(mat.dtype, np.number) or np.issubdtype(mat.dtype, np.complexfloating):
        raise TypeError("A value table must hold real numbers.")
    return np.ascontiguousarray(mat, dtype=np.float64)


def _zero_marginals(mat):
    return [np.zeros_like(np.take(mat, 0, axis=axis)) for axis in range(mat.ndim)]


def convergence_check(mat, densities=None):
    """Impurity of a table: the largest absolute fibre mean over all its axes.

    Each axis is measured on the unchanged table; a fibre's mean is weighted by
    ``densities`` when its weights add up to more than 0, else plain. An axis holding a
    missing mean does not count; a table without axes gives minus infinity.
    """
    if np.ndim(mat) == 0:
        return -np.inf
    weights = _weights_for(mat, densities)
    return float(_native.fanova_fibre_impurity(_float_table(mat), weights, n_threads=native_threads()))


def purify_once(mat, marg_int_list, densities=None):
    """One sweep over every axis, in place: (marginal list, table).

    For each axis in turn, each fibre's mean (on the table as the earlier axes left it) is
    taken out of the fibre and added to the fibre's cell of that axis's marginal table. An
    empty ``marg_int_list`` is replaced by zero marginal tables first.
    """
    weights = _weights_for(mat, densities)
    if not isinstance(mat, np.ndarray) or not np.issubdtype(mat.dtype, np.floating):
        raise TypeError("purify_once works in place on a floating-point array.")
    if len(marg_int_list) == 0:
        marg_int_list = _zero_marginals(mat)
    if len(marg_int_list) != mat.ndim:
        raise ValueError("One marginal table per axis is needed: %d for %d axes." % (len(marg_int_list), mat.ndim))
    if not all(isinstance(m, np.ndarray) for m in marg_int_list):
        raise TypeError("Marginal tables must be arrays.")
    work = np.ascontiguousarray(mat, dtype=np.float64)
    margins = [np.ascontiguousarray(m, dtype=np.float64) for m in marg_int_list]
    _native.fanova_purify_sweep(work, margins, weights, n_threads=native_threads())
    if work is not mat:
        mat[...] = work
    for given, done in zip(marg_int_list, margins):
        if done is not given:
            given[...] = done
    return marg_int_list, mat


def purify_repeated(mat, densities=None, tolerance=1e-05):
    """Purifies a copy of the table until its impurity is below ``tolerance``.

    Returns (marginal list, purified table); the caller's table is not changed. Without
    ``densities`` every cell weighs the same, and one sweep removes every fibre mean. With
    them, a two-way table of at most 1024 cells along its two axes together is solved for
    its purified form at once, down to rounding, whatever ``tolerance`` says; the sweeps go
    on from there. A sweep that no longer lowers the impurity ends the work (what is left is
    rounding).

    Raises
    ------
    RuntimeError
        When caller-supplied weights do not let the table reach ``tolerance`` within
        1000 sweeps.
    """
    table = np.array(mat, copy=True)
    if table.ndim == 0:
        return [], table
    dtype = table.dtype if np.issubdtype(table.dtype, np.floating) else np.float64
    weights = None if densities is None else _weights_for(table, densities)
    margins, purified = _native.fanova_purify_repeated(_float_table(table), weights, float(tolerance), MAX_SWEEPS,
                                                       n_threads=native_threads())
    return [np.asarray(m, dtype=dtype) for m in margins], np.asarray(purified, dtype=dtype)


def purify_all(tables, tolerance, weights=None):
    """``purify_repeated`` of several tables in one native call, each with its weight array
    from ``weights`` (equal weights for a table whose entry is None, or for all without it)."""
    if not tables:
        return []
    if weights is not None:
        weights = [None if w is None else _weights_for(t, w) for t, w in zip(tables, weights)]
    results = _native.fanova_purify_tables([_float_table(t) for t in tables], float(tolerance), MAX_SWEEPS, weights,
                                           n_threads=native_threads())
    return [(list(margins), purified) for margins, purified in results]

