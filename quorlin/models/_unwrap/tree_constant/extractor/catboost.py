"""Unwrapper of CatBoost models with symmetric trees."""
import json
import os
import tempfile

import numpy as np

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models._unwrap.tree_constant._flat import (
    LeafRecords,
    fitted_estimator,
    float32_routing_edges_at_or_below,
    refuse_multiclass,
)
from quorlin.models._unwrap.tree_constant.base import InterpretConstantTreeBase

_SEPARATOR = ", bin="


def _exact_borders(features, printed, borders):
    """Each printed border replaced by the feature's exact border nearest to it (the first on a tie)."""
    exact = np.empty(len(printed))
    for feature in np.unique(features):
        at = np.flatnonzero(features == feature)
        candidates = np.asarray(borders[int(feature)], dtype=np.float64)
        nearest = np.argmin(np.abs(candidates[None, :] - printed[at, None]), axis=1)
        exact[at] = candidates[nearest]
    return exact


def _nan_bits(model):
    """Feature index to the bit that a missing value takes at that feature's splits.

    CatBoost stores per float feature how a missing value compares: "AsTrue" above every
    border (bit 1), "AsFalse" below every border and "AsIs" as a comparison that fails
    (bit 0).
    """
    handle = tempfile.NamedTemporaryFile(suffix=".json", delete=False)
    path = handle.name
    handle.close()
    try:
        model.save_model(path, format="json")
        with open(path, "r") as stream:
            features = json.load(stream).get("features_info", {}).get("float_features", [])
    finally:
        os.remove(path)
    return {int(f.get("flat_feature_index", f.get("feature_index"))): int(f.get("nan_value_treatment") == "AsTrue")
            for f in features}


class InterpretCATBoost(InterpretConstantTreeBase):
    """Unwrapper of CatBoost models: every leaf's box decoded from the bits of its index.

    A symmetric tree applies its k-th split to every node of level k; bit k of a leaf's
    index is 0 when the row's value, in single precision, lies at or below that split's
    border, so cells are closed at their upper edge. A missing value takes the bit that the model's treatment of missing
    values ("nan_mode") gives its feature.
    """

    RIGHT_INCLUDE = True
    FLOAT32 = False

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _raw_output(self, X):
        estimator = fitted_estimator(self.model, "get_leaf_values")
        return np.asarray(estimator.predict(X, prediction_type="RawFormulaVal"), dtype=np.float64).reshape(-1)

    def _refuse_model(self):
        # Before the rows are read: the text of a categorical column is no number to read.
        indices = list(self.model.get_cat_feature_indices())
        if indices:
            names = list(self.feature_names or [])
            listed = ", ".join(repr(names[i]) if 0 <= i < len(names) else str(i) for i in indices)
            raise ValueError("CatBoost models with categorical features cannot be unwrapped: only splits on "
                             "numerical features can. This model takes " + listed + " as categorical; encode "
                             "such columns as numbers (for example with DataSet.encode_categorical) and fit "
                             "the model on them to interpret it.")

    def _leaf_flatting(self):
        classes = getattr(self.model, "classes_", None)
        if classes is not None:
            refuse_multiclass(len(classes), "CatBoost")
        self._refuse_model()
        leaf_values = np.asarray(self.model.get_leaf_values(), dtype=np.float64)
        leaf_counts = np.asarray(self.model._object._get_tree_leaf_counts(), dtype=np.int64)
        n_trees = int(self.model.tree_count_)
        if len(leaf_values) != int(np.sum(leaf_counts)):
            raise ValueError("CatBoost models with more than one value per leaf cannot be unwrapped.")
        descriptions = [self.model._get_tree_splits(i, None) for i in range(n_trees)]
        split_counts = np.array([len(d) for d in descriptions], dtype=np.int64)
        texts = np.array([text for tree in descriptions for text in tree] or [""], dtype=str)[:int(split_counts.sum())]
        # "<feature index>, bin=<border as printed>"
        parts = np.char.partition(texts, _SEPARATOR)
        other = parts[:, 1] != _SEPARATOR
        if other.any():
            raise ValueError("CatBoost splits other than on numerical features cannot be unwrapped: %r."
                             % str(texts[other][0]))
        features = parts[:, 0].astype(np.int64)
        printed = parts[:, 2].astype(np.float64)
        borders = _exact_borders(features, printed, self.model.get_borders()) if len(texts) else printed
        # CatBoost compares the single-precision value with the border: a double such as 85.2
        # that rounds to the border 85.19999695 stays at or below it.
        borders = float32_routing_edges_at_or_below(borders)
        scale, _ = self.model.get_scale_and_bias()
        split_nan_bit = np.zeros(len(features), dtype=np.int8)
        if len(features):
            nan_bits = _nan_bits(fitted_estimator(self.model, "get_leaf_values"))
            by_feature = np.zeros(max(int(features.max()), max(nan_bits, default=0)) + 1, dtype=np.int8)
            by_feature[list(nan_bits)] = list(nan_bits.values())
            split_nan_bit = by_feature[features]
        leaves, intercept = _native.fanova_flatten_oblivious(
            features, np.ascontiguousarray(borders), np.concatenate([[0], np.cumsum(split_counts)]).astype(np.int64),
            leaf_values, np.concatenate([[0], np.cumsum(leaf_counts)]).astype(np.int64), float(scale),
            split_nan_bit, n_threads=native_threads())
        return LeafRecords.from_native(leaves), float(intercept)
