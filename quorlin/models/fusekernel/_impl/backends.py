"""Gradient-boosted-tree backends of the fused-kernel models.

Each backend fits one library's scikit-learn-style estimator and normalises the fitted
forest into what the tree co-membership kernels need: the native leaf ids of rows
(``apply``) and a flat, library-independent description of the forest (``parse_forest``).
The tree libraries are imported when a backend is constructed, so this module loads
without any of them.
"""
import dataclasses
import json
import os
import tempfile

import numpy as np

from quorlin.utils._float32_edges import float32_routing_edges, float32_routing_edges_at_or_below
from quorlin.utils._threads import bound_model_threads
from quorlin.utils.constants import LIGHTGBM_ZERO_THRESHOLD
from quorlin.utils._own_fits import own_fit


@dataclasses.dataclass
class ParsedForest:
    """Flat record of a fitted forest.

    Splits are numbered globally over all trees (``split_feat``: the raw feature column;
    ``split_thr``: the edge in raw feature units below which the library sends a value to
    the left branch; ``split_missing_left``: whether a missing value goes left). Entry k of
    ``L_rows``/``L_cols`` says that leaf ``L_rows[k]`` takes the left branch at split
    ``L_cols[k]``; ``R_rows``/``R_cols`` the same for the right branch. ``T`` trees,
    ``Ltot`` leaves over all trees.

    One rule routes a row for every library: left exactly when its double value is below
    ``split_thr`` (`routes_left`). The libraries compare in their own way (XGBoost and
    CatBoost in single precision, LightGBM and CatBoost "at or below"); each backend turns
    the library's threshold into the edge that makes the strict double comparison agree
    with it. A forest without ``split_missing_left`` (None) sends missing values right.
    """

    split_feat: list
    split_thr: list
    L_rows: list
    L_cols: list
    R_rows: list
    R_cols: list
    T: int
    Ltot: int
    split_missing_left: list = None

    def routes_left(self, X):
        """(n, S) booleans: whether each row of raw rows ``X`` (n, d) goes left at each split."""
        X = np.asarray(X, dtype=np.float64)
        feat = np.asarray(self.split_feat, dtype=np.int64)
        values = X[:, feat]
        left = values < np.asarray(self.split_thr, dtype=np.float64)
        missing = np.isnan(values)
        if missing.any() and self.split_missing_left is not None:
            side = np.broadcast_to(np.asarray(self.split_missing_left, dtype=bool), left.shape)
            left[missing] = side[missing]
        return left

    def leaf_membership(self, X):
        """(n, ``Ltot``) booleans: the leaves that raw rows ``X`` reach, one per tree."""
        left = self.routes_left(X)
        missed = np.zeros((left.shape[0], self.Ltot), dtype=np.int64)
        # A leaf is reached when no decision on its path fails; count the failures per leaf.
        for rows, cols, wanted in ((self.L_rows, self.L_cols, True), (self.R_rows, self.R_cols, False)):
            rows, cols = np.asarray(rows, dtype=np.int64), np.asarray(cols, dtype=np.int64)
            if len(rows):
                fails = left[:, cols] != wanted
                np.add.at(missed.T, rows, fails.T.astype(np.int64))
        return missed == 0


class _ForestWalk:
    """Shared state of a depth-first walk: splits in pre-order, leaves left to right,
    every counter global over the forest."""

    def __init__(self):
        self.split_feat, self.split_thr, self.missing_left = [], [], []
        self.L_rows, self.L_cols, self.R_rows, self.R_cols = [], [], [], []
        self.leaves = 0

    def split(self, feature, edge, missing_left):
        s = len(self.split_feat)
        self.split_feat.append(int(feature))
        self.split_thr.append(float(edge))
        self.missing_left.append(bool(missing_left))
        return s

    def leaf(self, path):
        leaf = self.leaves
        self.leaves += 1
        for s, direction in path:
            if direction == "L":
                self.L_rows.append(leaf)
                self.L_cols.append(s)
            else:
                self.R_rows.append(leaf)
                self.R_cols.append(s)

    def record(self, n_trees):
        return ParsedForest(self.split_feat, self.split_thr, self.L_rows, self.L_cols,
                            self.R_rows, self.R_cols, int(n_trees), self.leaves, self.missing_left)


class GBDTBackend:
    """Contract of a gradient-boosted-tree backend: ``fit``, ``apply``, ``parse_forest``,
    ``predict`` and ``n_trees``."""

    name = "base"

    def fit(self, X, y):
        raise NotImplementedError

    @own_fit()
    def _fit_model(self, X, y):
        """Fit the library's model, its threads bounded by the rows unless its parameters set
        them, and count its trees."""
        bound_model_threads(self.model, np.shape(X)[0])
        self.model.fit(X, y)
        self._n_trees = int(self.apply(X).shape[1])
        return self

    def apply(self, X):
        """(n, T) integer leaf-id matrix (native, exact)."""
        raise NotImplementedError

    def parse_forest(self):
        raise NotImplementedError

    def predict(self, X):
        return self.model.predict(X)

    def _leaf_ids(self, leaves):
        """The library's leaf ids as an (n, T) int64 matrix; the libraries return a flat
        vector for one tree (XGBoost) and nothing usable for no rows."""
        leaves = np.asarray(leaves)
        if leaves.ndim == 1:
            leaves = leaves.reshape(-1, 1) if len(leaves) else leaves.reshape(0, self._n_trees)
        return leaves.astype(np.int64)

    @staticmethod
    def _rows(X):
        return np.shape(X)[0] if np.ndim(X) == 2 else None

    @property
    def n_trees(self):
        return self._n_trees


class XGBBackend(GBDTBackend):
    """XGBoost regressor or classifier; the left branch is XGBoost's "Yes" child, taken when
    the value in single precision is below the single-precision threshold, and a missing
    value takes the "Missing" child.

    XGBoost's classifier takes only the labels 0 .. C - 1, so a classifier backend codes the
    labels by their position among the sorted distinct labels (``classes_``) before fitting
    and maps its predictions back: text labels and labels such as 7 and 3 work.
    """

    name = "xgboost"
    DEFAULT = {
        "n_estimators": 400,
        "max_depth": 6,
        "learning_rate": 0.05,
        "subsample": 0.8,
        "colsample_bytree": 0.8,
        "random_state": 42,
    }

    def __init__(self, params, classification=False):
        import xgboost

        self._classification = bool(classification)
        cls = xgboost.XGBClassifier if self._classification else xgboost.XGBRegressor
        self.model = cls(**params)

    def fit(self, X, y):
        if self._classification:
            y = np.asarray(y)
            self.classes_ = np.unique(y)
            y = np.searchsorted(self.classes_, y)
        return self._fit_model(X, y)

    def predict(self, X):
        out = self.model.predict(X)
        if self._classification:
            return self.classes_[np.asarray(out, dtype=np.int64)]
        return out

    def apply(self, X):
        """(n, T) integer leaf-id matrix (native, exact)."""
        return self._leaf_ids(self.model.apply(X))

    def parse_forest(self):
        table = self.model.get_booster().trees_to_dataframe()
        # XGBoost compares float32(x) < float32(split); the printed split as a double would
        # route differently the rows that sit on it (its thresholds are fitting values).
        table = table.assign(Edge=float32_routing_edges(table["Split"].to_numpy(dtype=np.float64)),
                             MissingLeft=table["Missing"] == table["Yes"])
        walk = _ForestWalk()
        for tree, rows in table.groupby("Tree", sort=True):
            nodes = dict(zip(rows["ID"], zip(rows["Feature"], rows["Edge"], rows["Yes"], rows["No"],
                                             rows["MissingLeft"])))
            # An explicit stack in the recursion's order: the "Yes" subtree before the "No" one.
            stack = [(str(tree) + "-0", [])]
            while stack:
                nid, path = stack.pop()
                feature, edge, yes, no, missing = nodes[nid]
                if feature == "Leaf":
                    walk.leaf(path)
                    continue
                s = walk.split(int(feature[1:]), edge, missing)
                stack.append((no, path + [(s, "R")]))
                stack.append((yes, path + [(s, "L")]))
        return walk.record(table["Tree"].nunique())


_LIGHTGBM_ZERO = LIGHTGBM_ZERO_THRESHOLD


def _lightgbm_edge(threshold):
    """Edge below which LightGBM sends a double to the left child of ``threshold``.

    LightGBM goes left when the value is at or below the threshold, after reading every
    value in [-z, z] as 0.0 (z its zero threshold); the band then goes wholly to one side.
    """
    z = _LIGHTGBM_ZERO
    if 0.0 <= threshold < z:
        return float(np.nextafter(z, np.inf))
    if -z <= threshold < 0.0:
        return -z
    # x <= threshold exactly when x < the next double above it.
    return float(np.nextafter(threshold, np.inf))


def _lightgbm_missing_left(node):
    """Side a missing value takes at a LightGBM split: the default side when the split keeps
    missing values apart, else the side of 0.0 (the value LightGBM puts in their place)."""
    kind = node.get("missing_type", "None")
    if kind == "NaN":
        return bool(node["default_left"])
    if kind == "Zero":
        raise ValueError("LightGBM splits that treat zeros as missing (zero_as_missing) cannot be "
                         "parsed into thresholds: refit without zero_as_missing.")
    return 0.0 <= float(node["threshold"])


class LGBMBackend(GBDTBackend):
    """LightGBM regressor or classifier; the left branch is LightGBM's left child (value at
    or below the threshold, in double precision)."""

    name = "lightgbm"
    DEFAULT = {
        "n_estimators": 400,
        "num_leaves": 31,
        "learning_rate": 0.05,
        "subsample": 0.8,
        "colsample_bytree": 0.8,
        "random_state": 42,
        "verbosity": -1,
    }

    def __init__(self, params, classification=False):
        import lightgbm

        cls = lightgbm.LGBMClassifier if classification else lightgbm.LGBMRegressor
        self.model = cls(**params)

    def fit(self, X, y):
        return self._fit_model(X, y)

    def apply(self, X):
        """(n, T) integer leaf-id matrix (native, exact)."""
        if self._rows(X) == 0 and hasattr(self, "_n_trees"):
            return np.zeros((0, self._n_trees), dtype=np.int64)
        return self._leaf_ids(self.model.booster_.predict(X, pred_leaf=True))

    def parse_forest(self):
        dump = self.model.booster_.dump_model()
        walk = _ForestWalk()
        for info in dump["tree_info"]:
            stack = [(info["tree_structure"], [])]
            while stack:
                node, path = stack.pop()
                if "split_feature" not in node:
                    walk.leaf(path)
                    continue
                s = walk.split(int(node["split_feature"]), _lightgbm_edge(float(node["threshold"])),
                               _lightgbm_missing_left(node))
                stack.append((node["right_child"], path + [(s, "R")]))
                stack.append((node["left_child"], path + [(s, "L")]))
        return walk.record(len(dump["tree_info"]))


class CatBoostBackend(GBDTBackend):
    """CatBoost regressor or classifier of symmetric trees; bit p of a leaf's index is the
    outcome of the tree's p-th split, a clear bit the left side (the value in single
    precision at or below the border; a missing value on the side its nan_mode gives)."""

    name = "catboost"
    DEFAULT = {
        "iterations": 400,
        "depth": 6,
        "learning_rate": 0.05,
        "random_seed": 42,
        "verbose": 0,
        "allow_writing_files": False,
    }

    def __init__(self, params, classification=False):
        import catboost

        params = dict(params)
        params.setdefault("allow_writing_files", False)
        cls = catboost.CatBoostClassifier if classification else catboost.CatBoostRegressor
        self.model = cls(**params)

    def fit(self, X, y):
        return self._fit_model(X, y)

    def apply(self, X):
        """(n, T) integer leaf-id matrix (native, exact)."""
        import catboost

        if self._rows(X) == 0 and hasattr(self, "_n_trees"):
            return np.zeros((0, self._n_trees), dtype=np.int64)
        pool = catboost.Pool(np.asarray(X))
        return self._leaf_ids(self.model.calc_leaf_indexes(pool))

    def _dump(self):
        # Created exclusively with a unique name (mode 0600); removed whatever happens.
        fd, path = tempfile.mkstemp(suffix=".json")
        try:
            os.close(fd)
            self.model.save_model(path, format="json")
            with open(path, encoding="utf-8") as handle:
                return json.load(handle)
        finally:
            if os.path.exists(path):
                os.remove(path)

    def parse_forest(self):
        doc = self._dump()
        float_features = doc["features_info"]["float_features"]
        flat = {f["feature_index"]: f["flat_feature_index"] for f in float_features}
        # "AsTrue" (nan_mode "Max") counts a missing value as above every border.
        nan_left = {f["feature_index"]: f.get("nan_value_treatment") != "AsTrue" for f in float_features}
        split_feat, split_thr, missing_left = [], [], []
        L_rows, L_cols, R_rows, R_cols = [], [], [], []
        leaf = 0
        trees = doc["oblivious_trees"]
        for tree in trees:
            splits = tree["splits"]
            ids = []
            for split in splits:
                ids.append(len(split_feat))
                split_feat.append(int(flat[split["float_feature_index"]]))
                split_thr.append(float(split["border"]))
                missing_left.append(bool(nan_left[split["float_feature_index"]]))
            for index in range(2 ** len(splits)):
                for p, s in enumerate(ids):
                    if (index >> p) & 1:
                        R_rows.append(leaf)
                        R_cols.append(s)
                    else:
                        L_rows.append(leaf)
                        L_cols.append(s)
                leaf += 1
        # float32(x) <= border exactly when x is below the next double above the largest
        # double that rounds to the border or below (inf above nan_mode "Max"'s largest float).
        with np.errstate(over="ignore"):
            edges = np.nextafter(float32_routing_edges_at_or_below(np.asarray(split_thr, dtype=np.float64)), np.inf)
        return ParsedForest(split_feat, edges.tolist(), L_rows, L_cols, R_rows, R_cols, len(trees),
                            leaf, missing_left)


_REGISTRY = {
    XGBBackend.name: XGBBackend,
    LGBMBackend.name: LGBMBackend,
    CatBoostBackend.name: CatBoostBackend,
}


def make_backend(name, params=None, classification=False):
    """A new, unfitted backend of the library registered under ``name``; ``params`` None
    takes a copy of the backend's defaults, any mapping (an empty one too) is used as is."""
    if name not in _REGISTRY:
        raise ValueError("backend must be one of " + repr(sorted(_REGISTRY)) + ", got "
                         + repr(name))
    cls = _REGISTRY[name]
    if params is None:
        params = dict(cls.DEFAULT)
    return cls(params, classification=classification)


def default_params(name):
    """A fresh copy of the default parameters of the backend registered under ``name``."""
    return dict(_REGISTRY[name].DEFAULT)
