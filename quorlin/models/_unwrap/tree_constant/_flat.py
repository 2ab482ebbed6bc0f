"""Flat records of tree ensembles: all nodes of an ensemble in one set of arrays, and all its
leaves in another, so that walking trees and grouping leaves run natively in one call.

Every split also says where a missing value goes, and every leaf bound whether a missing value
of its feature reaches the leaf, so that rows with missing values are unwrapped as the model
routes them."""
from collections.abc import Sequence

import numpy as np

from lumaplot._threads import native_threads
from quorlin import _native
# Kept below the bins and the models, which read them too; this path keeps working.
from quorlin.utils._float32_edges import float32_routing_edges, float32_routing_edges_at_or_below  # noqa: F401


class LeafRecords(Sequence):
    """Leaf records kept as flat arrays; each record is built as a dictionary when it is read.

    Record ``l`` is ``{"splits": {"f<feature>": {"lower": ..., "upper": ..., "missing": ...},
    ...}, "values": value[l]}`` with the bounds ``offsets[l]:offsets[l + 1]`` in path order;
    "missing" is true when a missing value of the feature reaches the leaf.
    """

    def __init__(self, value, offsets, feature, lower, upper, missing):
        self.value = np.ascontiguousarray(value, dtype=np.float64)
        self.offsets = np.ascontiguousarray(offsets, dtype=np.int64)
        self.feature = np.ascontiguousarray(feature, dtype=np.int64)
        self.lower = np.ascontiguousarray(lower, dtype=np.float64)
        self.upper = np.ascontiguousarray(upper, dtype=np.float64)
        self.missing = np.ascontiguousarray(missing, dtype=np.int8)

    @classmethod
    def from_native(cls, leaves, keep=None):
        """Records of the native flattening's output, only those where ``keep`` is true."""
        columns = ("feature", "lower", "upper", "missing")
        if keep is None:
            return cls(leaves["value"], leaves["offsets"], *(leaves[c] for c in columns))
        counts = np.diff(leaves["offsets"])
        bound_keep = np.repeat(keep, counts)
        offsets = np.concatenate([[0], np.cumsum(counts[keep])])
        return cls(leaves["value"][keep], offsets, *(leaves[c][bound_keep] for c in columns))

    def __len__(self):
        return len(self.value)

    def _record(self, index):
        start, stop = self.offsets[index], self.offsets[index + 1]
        splits = {"f%d" % f: {"lower": float(lo), "upper": float(hi), "missing": bool(m)}
                  for f, lo, hi, m in zip(self.feature[start:stop].tolist(), self.lower[start:stop],
                                          self.upper[start:stop], self.missing[start:stop])}
        return {"splits": splits, "values": float(self.value[index])}

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self._record(i) for i in range(*index.indices(len(self)))]
        n = len(self)
        index = int(index)
        if index < -n or index >= n:
            raise IndexError("leaf record index out of range")
        return self._record(index % n)

    def __repr__(self):
        return "LeafRecords(%d leaves)" % len(self)


def leaf_arrays(leaves):
    """(value, offsets, feature, lower, upper, missing) of a leaf list, for the native grouping.

    A bound record without "missing" lets a missing value in where its upper bound is plus
    infinity: a missing value then lands where the largest values do.
    """
    if isinstance(leaves, LeafRecords):
        return leaves.value, leaves.offsets, leaves.feature, leaves.lower, leaves.upper, leaves.missing
    # A list of dictionaries made by hand: read once, record by record.
    value, offsets, feature, lower, upper, missing = [], [0], [], [], [], []
    for leaf in leaves:
        value.append(float(leaf["values"]))
        for key, bound in leaf["splits"].items():
            feature.append(int(key[1:]))
            lower.append(float(bound["lower"]))
            upper.append(float(bound["upper"]))
            missing.append(bool(bound.get("missing", upper[-1] == np.inf)))
        offsets.append(len(feature))
    return (np.asarray(value, dtype=np.float64), np.asarray(offsets, dtype=np.int64),
            np.asarray(feature, dtype=np.int64), np.asarray(lower, dtype=np.float64),
            np.asarray(upper, dtype=np.float64), np.asarray(missing, dtype=np.int8))


def flatten_nodes(feature, threshold, left, right, value, tree_offsets, roots=None, scale=None,
                  n_features=-1, missing_left=None, band_lower=None, band_upper=None, band_left=None):
    """Leaves of every tree of a flat node record (the output dictionary of the native walk).

    Tree ``t`` owns the nodes ``tree_offsets[t]:tree_offsets[t + 1]``; child indices and
    ``roots`` count from its first node. Feature -2 marks a leaf; ``scale`` multiplies the
    leaf values of each tree. A missing value goes left at the nodes where ``missing_left``
    is true (right everywhere when it is None); the values between ``band_lower`` and
    ``band_upper`` of a node (NaN: none), closed on the side the leaf bounds are, go left
    where ``band_left`` is true, whatever the threshold says.
    """
    tree_offsets = np.ascontiguousarray(tree_offsets, dtype=np.int64)
    n_trees = len(tree_offsets) - 1
    roots = np.zeros(n_trees, dtype=np.int64) if roots is None else np.ascontiguousarray(roots, dtype=np.int64)
    scale = np.ones(n_trees) if scale is None else np.ascontiguousarray(np.broadcast_to(scale, (n_trees,)),
                                                                         dtype=np.float64)
    def optional(array, dtype):
        return None if array is None else np.ascontiguousarray(array, dtype=dtype)

    return _native.fanova_flatten_trees(
        np.ascontiguousarray(feature, dtype=np.int64), np.ascontiguousarray(threshold, dtype=np.float64),
        np.ascontiguousarray(left, dtype=np.int64), np.ascontiguousarray(right, dtype=np.int64),
        np.ascontiguousarray(value, dtype=np.float64), tree_offsets, roots, scale, int(n_features),
        optional(missing_left, np.int8), optional(band_lower, np.float64), optional(band_upper, np.float64),
        optional(band_left, np.int8), n_threads=native_threads())


def concatenate_sklearn_trees(trees, value_of=None):
    """One flat node record of scikit-learn trees: arrays and tree offsets.

    ``value_of(tree_)`` gives one value per node; by default the first number of each
    node's value entry. scikit-learn rounds inputs to single precision before comparing
    them with a threshold, so each threshold becomes the edge at or below which a double
    goes left. A missing value goes where the tree's ``missing_go_to_left`` sends it.
    """
    structures = [tree.tree_ for tree in trees]
    if value_of is None:
        def value_of(structure):
            return structure.value.reshape(structure.node_count, -1)[:, 0]
    counts = [structure.node_count for structure in structures]
    offsets = np.concatenate([[0], np.cumsum(counts, dtype=np.int64)]).astype(np.int64)

    def column(read, dtype):
        if not structures:
            return np.zeros(0, dtype=dtype)
        return np.concatenate([np.asarray(read(s), dtype=dtype) for s in structures])

    # The trees compare single-precision inputs with their thresholds.
    threshold = float32_routing_edges_at_or_below(column(lambda s: s.threshold, np.float64))
    return dict(feature=column(lambda s: s.feature, np.int64), threshold=threshold,
                left=column(lambda s: s.children_left, np.int64), right=column(lambda s: s.children_right, np.int64),
                value=column(value_of, np.float64), tree_offsets=offsets,
                missing_left=column(lambda s: s.missing_go_to_left, np.int8))


def tree_runs(tree_numbers):
    """Start offsets of the runs of equal tree numbers; each tree must form one run."""
    tree_numbers = np.asarray(tree_numbers)
    if len(tree_numbers) == 0:
        return np.zeros(1, dtype=np.int64)
    starts = np.flatnonzero(np.r_[True, tree_numbers[1:] != tree_numbers[:-1]])
    if len(starts) != len(np.unique(tree_numbers)):
        raise ValueError("The node table does not hold the rows of each tree together.")
    return np.append(starts, len(tree_numbers)).astype(np.int64)


def refuse_multiclass(n_classes, library):
    """Unwrapping mixes the trees of all classes: only two classes can be unwrapped."""
    if n_classes is not None and int(n_classes) > 2:
        raise ValueError("Cannot unwrap a %s classifier with %d classes: only regressors and two-class "
                         "classifiers can be unwrapped." % (library, int(n_classes)))


def fitted_estimator(model, marker):
    """The library estimator inside a wrapper (the model itself when it is one)."""
    inner = getattr(model, "estimator", None)
    if inner is not None and hasattr(inner, marker):
        return inner
    return model
