"""Unwrapper of LightGBM boosters with constant leaves."""
import numpy as np
import pandas as pd

from quorlin.testsuite.interpret.fanova.tree_constant._flat import (
    LeafRecords,
    fitted_estimator,
    flatten_nodes,
    refuse_multiclass,
    tree_runs,
)
from quorlin.testsuite.interpret.fanova.tree_constant.base import InterpretConstantTreeBase


class InterpretLGBM(InterpretConstantTreeBase):
    """Unwrapper of LightGBM models: the booster's node table walked tree by tree.

    A LightGBM split sends a value at or below its threshold to the left child, so cells
    are closed at their upper edge and thresholds are used as they are.
    """

    RIGHT_INCLUDE = True
    FLOAT32 = False

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _raw_output(self, X):
        estimator = fitted_estimator(self.model, "booster_")
        return np.asarray(estimator.predict(X, raw_score=True), dtype=np.float64).reshape(-1)

    def _leaf_flatting(self):
        booster = self.model.booster_
        per_iteration = booster.num_model_per_iteration()
        if per_iteration > 1:
            refuse_multiclass(per_iteration, "LightGBM")
        table = booster.trees_to_dataframe()
        is_leaf = table["left_child"].isna().to_numpy()
        splits = ~is_leaf
        if (table["decision_type"][splits] == "==").any():
            raise ValueError("LightGBM trees with categorical splits cannot be unwrapped.")
        split_features = table["split_feature"][splits]
        indices = pd.Index(list(self.model.feature_name_)).get_indexer(split_features)
        if (indices < 0).any():
            missing = split_features[indices < 0].iloc[0]
            raise KeyError("Split feature %r is not among the model's feature names." % missing)
        features = np.full(len(table), -2, dtype=np.int64)
        features[splits] = indices
        thresholds = np.full(len(table), -2.0)
        thresholds[splits] = pd.to_numeric(table["threshold"][splits]).to_numpy(dtype=np.float64)
        values = pd.to_numeric(table["value"]).to_numpy(dtype=np.float64)

        ids = pd.Index(table["node_index"])
        offsets = tree_runs(table["tree_index"].to_numpy())
        starts = offsets[:-1]
        tree_of_row = np.repeat(np.arange(len(starts)), np.diff(offsets))
        root_rows = np.flatnonzero(table["parent_index"].isna().to_numpy())
        if len(root_rows) != len(starts) or not np.array_equal(tree_of_row[root_rows], np.arange(len(starts))):
            raise ValueError("Every tree of the booster needs exactly one root node.")
        first = starts[tree_of_row]
        left = np.where(splits, ids.get_indexer(table["left_child"]) - first, -2)
        right = np.where(splits, ids.get_indexer(table["right_child"]) - first, -2)
        leaves = flatten_nodes(features, thresholds, left, right, values, offsets, roots=root_rows - starts,
                               n_features=len(self.feature_names))
        with_splits = np.diff(leaves["offsets"]) > 0
        intercept = float(np.sum(leaves["value"][~with_splits]))
        return LeafRecords.from_native(leaves, keep=with_splits), intercept
