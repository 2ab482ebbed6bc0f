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


@dataclasses.dataclass
class ParsedForest:
    """Flat record of a fitted forest.

    Splits are numbered globally over all trees (``split_feat``, ``split_thr``: the raw
    feature column and threshold). Entry k of ``L_rows``/``L_cols`` says that leaf
    ``L_rows[k]`` takes the left branch at split ``L_cols[k]``; ``R_rows``/``R_cols`` the
    same for the right branch. The left branch is the one the library takes for values
    below the threshold. ``T`` trees, ``Ltot`` leaves over all trees.
    """

    split_feat: list
    split_thr: list
    L_rows: list
    L_cols: list
    R_rows: list
    R_cols: list
    T: int
    Ltot: int


class _ForestWalk:
    """Shared state of a depth-first walk: splits in pre-order, leaves left to right,
    every counter global over the forest."""

    def __init__(self):
        self.split_feat, self.split_thr = [], []
        self.L_rows, self.L_cols, self.R_rows, self.R_cols = [], [], [], []
        self.leaves = 0

    def split(self, feature, threshold):
        s = len(self.split_feat)
        self.split_feat.append(int(feature))
        self.split_thr.append(float(threshold))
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
                            self.R_rows, self.R_cols, int(n_trees), self.leaves)


class GBDTBackend:
    """Contract of a gradient-boosted-tree backend: ``fit``, ``apply``, ``parse_forest``,
    ``predict`` and ``n_trees``."""

    name = "base"

    def fit(self, X, y):
        raise NotImplementedError

    def _fit_model(self, X, y):
        """Fit the library's model and count its trees."""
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
    """XGBoost regressor or classifier; the left branch is XGBoost's "Yes" child (value
    below the threshold).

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
        walk = _ForestWalk()
        for tree, rows in table.groupby("Tree", sort=True):
            nodes = dict(zip(rows["ID"], zip(rows["Feature"], rows["Split"], rows["Yes"],
                                             rows["No"])))
            # An explicit stack in the recursion's order: the "Yes" subtree before the "No" one.
            stack = [(str(tree) + "-0", [])]
            while stack:
                nid, path = stack.pop()
                feature, threshold, yes, no = nodes[nid]
                if feature == "Leaf":
                    walk.leaf(path)
                    continue
                s = walk.split(int(feature[1:]), threshold)
                stack.append((no, path + [(s, "R")]))
                stack.append((yes, path + [(s, "L")]))
        return walk.record(table["Tree"].nunique())


class LGBMBackend(GBDTBackend):
    """LightGBM regressor or classifier; the left branch is LightGBM's left child (value at
    or below the threshold)."""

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
                s = walk.split(int(node["split_feature"]), float(node["threshold"]))
                stack.append((node["right_child"], path + [(s, "R")]))
                stack.append((node["left_child"], path + [(s, "L")]))
        return walk.record(len(dump["tree_info"]))


class CatBoostBackend(GBDTBackend):
    """CatBoost regressor or classifier of symmetric trees; bit p of a leaf's index is the
    outcome of the tree's p-th split, a clear bit the left side (at or below the border)."""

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
        flat = {f["feature_index"]: f["flat_feature_index"]
                for f in doc["features_info"]["float_features"]}
        split_feat, split_thr = [], []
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
            for index in range(2 ** len(splits)):
                for p, s in enumerate(ids):
                    if (index >> p) & 1:
                        R_rows.append(leaf)
                        R_cols.append(s)
                    else:
                        L_rows.append(leaf)
                        L_cols.append(s)
                leaf += 1
        return ParsedForest(split_feat, split_thr, L_rows, L_cols, R_rows, R_cols, len(trees),
                            leaf)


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
