"""Unwrapper of LightGBM boosters with constant leaves."""
import numpy as np
import pandas as pd

from quorlin.models._checks import estimator_input
from quorlin.models._unwrap.tree_constant._flat import (
    LeafRecords,
    fitted_estimator,
    flatten_nodes,
    refuse_multiclass,
    tree_runs,
)
from quorlin.models._unwrap.tree_constant.base import InterpretConstantTreeBase
from quorlin.utils.constants import LIGHTGBM_ZERO_THRESHOLD

ZERO_THRESHOLD = LIGHTGBM_ZERO_THRESHOLD
# LightGBM reads a value at or beyond this magnitude as this value itself, so that a split at
# it (the one that parts the missing values from the others) sends every number to the left.
_LARGEST_READ = 1e300


def missing_routing(missing_type, default_left, threshold):
    """Per split, how LightGBM routes what its missing-value type makes special: (a missing
    value goes left, the values within ``ZERO_THRESHOLD`` of 0 go left).

    With type "None" a missing value is read as 0; with "Zero" a missing value and the values
    around 0 take the default side; with "NaN" a missing value takes the default side. A value
    around 0 is otherwise read as 0 itself.
    """
    missing_type = np.asarray(missing_type, dtype=object)
    default_left = np.asarray(default_left, dtype=bool)
    zero_left = np.asarray(threshold, dtype=np.float64) >= 0.0
    unknown = ~np.isin(missing_type, ["None", "Zero", "NaN"])
    if unknown.any():
        raise ValueError("LightGBM splits with the missing-value type %r cannot be unwrapped."
                         % (missing_type[unknown][0],))
    missing_left = np.where(missing_type == "None", zero_left, default_left)
    band_left = np.where(missing_type == "Zero", default_left, zero_left)
    return missing_left, band_left


class InterpretLGBM(InterpretConstantTreeBase):
    """Unwrapper of LightGBM models: the booster's node table walked tree by tree.

    A LightGBM split sends a value at or below its threshold to the left child, so cells
    are closed at their upper edge and thresholds are used as they are, except that a
    threshold at 1e300, where LightGBM holds every larger value, takes in every number.
    Missing values, and the values within 1e-35 of 0, go where the split's missing-value type
    and default side send them.
    """

    RIGHT_INCLUDE = True
    FLOAT32 = False

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _raw_output(self, X):
        estimator = fitted_estimator(self.model, "booster_")
        return np.asarray(estimator.predict(estimator_input(estimator, X), raw_score=True), dtype=np.float64).reshape(-1)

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
        thresholds[splits & (thresholds >= _LARGEST_READ)] = np.inf
        values = pd.to_numeric(table["value"]).to_numpy(dtype=np.float64)
        missing_left = np.zeros(len(table), dtype=np.int8)
        band_left = np.zeros(len(table), dtype=np.int8)
        missing_left[splits], band_left[splits] = missing_routing(
            table["missing_type"][splits].to_numpy(), (table["missing_direction"][splits] == "left").to_numpy(),
            thresholds[splits])
        # Cells are closed at their upper edge: the band is (the double below -1e-35, 1e-35].
        band_lower = np.where(splits, np.nextafter(-ZERO_THRESHOLD, -np.inf), np.nan)
        band_upper = np.where(splits, ZERO_THRESHOLD, np.nan)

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
                               n_features=len(self.feature_names), missing_left=missing_left,
                               band_lower=band_lower, band_upper=band_upper, band_left=band_left)
        with_splits = np.diff(leaves["offsets"]) > 0
        intercept = float(np.sum(leaves["value"][~with_splits]))
        return LeafRecords.from_native(leaves, keep=with_splits), intercept
