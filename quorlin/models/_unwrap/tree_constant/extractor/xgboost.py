"""Unwrapper of XGBoost tree boosters."""
import json

import numpy as np
import pandas as pd

from quorlin.models._unwrap.tree_constant._flat import (
    LeafRecords,
    fitted_estimator,
    flatten_nodes,
    float32_routing_edges,
    refuse_multiclass,
    tree_runs,
)
from quorlin.models._unwrap.tree_constant.base import InterpretConstantTreeBase


def _booster_settings(booster):
    """(booster kind, number of classes, number of targets) from the booster's configuration."""
    config = json.loads(booster.save_config())
    learner = config.get("learner", {})
    params = learner.get("learner_model_param", {})
    kind = learner.get("gradient_booster", {}).get("name", "gbtree")
    return kind, int(float(params.get("num_class", "0"))), int(float(params.get("num_target", "1")))


class InterpretXGBoot(InterpretConstantTreeBase):
    """Unwrapper of XGBoost models: the booster's node table walked tree by tree.

    The booster sends a row to the "Yes" child when the row's value, in single precision,
    is below the split value. Each split is therefore cut at the smallest double that
    rounds to the split value or above, with cells closed at their lower edge, so that
    every double lands on the booster's side. A missing value goes to the split's "Missing"
    child; with a ``missing`` setting other than NaN, so do the values that equal it in
    single precision.
    """

    RIGHT_INCLUDE = False
    FLOAT32 = False

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _raw_output(self, X):
        estimator = fitted_estimator(self.model, "get_booster")
        return np.asarray(estimator.predict(X, output_margin=True), dtype=np.float64).reshape(-1)

    def _leaf_flatting(self):
        booster = self.model.get_booster()
        kind, n_classes, n_targets = _booster_settings(booster)
        if kind == "dart":
            raise ValueError("XGBoost dart boosters cannot be unwrapped: their trees are weighted at prediction.")
        refuse_multiclass(n_classes, "XGBoost")
        if n_targets > 1:
            raise ValueError("XGBoost models with %d targets cannot be unwrapped: only one output can." % n_targets)
        table = booster.trees_to_dataframe()
        if "Category" in table and table["Category"].notna().any():
            raise ValueError("XGBoost trees with categorical splits cannot be unwrapped.")
        is_leaf = table["Yes"].isna().to_numpy()
        splits = ~is_leaf
        names = booster.feature_names
        split_features = table["Feature"][splits]
        if names is None:
            indices = split_features.str.slice(1).astype(np.int64).to_numpy()
        else:
            indices = pd.Index(list(names)).get_indexer(split_features)
            if (indices < 0).any():
                missing = split_features[indices < 0].iloc[0]
                raise KeyError("Split feature %r is not among the booster's feature names." % missing)
        features = np.full(len(table), -2, dtype=np.int64)
        features[splits] = indices
        thresholds = np.full(len(table), np.nan)
        thresholds[splits] = float32_routing_edges(table["Split"][splits].to_numpy(dtype=np.float64))
        # Leaf values are single-precision numbers printed in full.
        values = table["Gain"].to_numpy(dtype=np.float64).astype(np.float32).astype(np.float64)

        missing_left = np.zeros(len(table), dtype=np.int8)
        missing_left[splits] = (table["Missing"][splits] == table["Yes"][splits]).to_numpy()
        bands = self._missing_value_band(len(table), splits, missing_left)

        ids = pd.Index(table["ID"])
        offsets = tree_runs(table["Tree"].to_numpy())
        starts = offsets[:-1]
        root_rows = ids.get_indexer(table["Tree"].iloc[starts].astype(str) + "-0")
        if (root_rows < 0).any():
            raise ValueError("A tree of the booster has no root node.")
        tree_of_row = np.repeat(np.arange(len(starts)), np.diff(offsets))
        first = starts[tree_of_row]
        left = np.where(splits, ids.get_indexer(table["Yes"]) - first, -2)
        right = np.where(splits, ids.get_indexer(table["No"]) - first, -2)
        leaves = flatten_nodes(features, thresholds, left, right, values, offsets, roots=root_rows - starts,
                               n_features=len(self.feature_names), missing_left=missing_left, **bands)
        with_splits = np.diff(leaves["offsets"]) > 0
        intercept = float(np.sum(leaves["value"][~with_splits]))
        return LeafRecords.from_native(leaves, keep=with_splits), intercept

    def _missing_value_band(self, n_nodes, splits, missing_left):
        """The values that the model's ``missing`` setting marks as missing, at every split: the
        doubles whose single-precision value equals it (none when it is NaN)."""
        params = self.model.get_params() if hasattr(self.model, "get_params") else {}
        marker = params.get("missing", np.nan)
        marker = np.nan if marker is None else float(marker)
        if np.isnan(marker):
            return {}
        single = np.float32(marker)
        if not np.isfinite(single):
            raise ValueError("XGBoost models whose missing value is %r cannot be unwrapped: only NaN or a finite "
                             "number can." % (marker,))
        # Cells are closed at their lower edge: the band is [first double that rounds to the
        # marker, first double that rounds above it).
        lower = float(float32_routing_edges(single))
        upper = float(float32_routing_edges(np.nextafter(single, np.float32(np.inf))))
        band_lower = np.full(n_nodes, np.nan)
        band_upper = np.full(n_nodes, np.nan)
        band_lower[splits], band_upper[splits] = lower, upper
        return dict(band_lower=band_lower, band_upper=band_upper, band_left=missing_left)
