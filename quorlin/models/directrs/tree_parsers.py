"""Readers of fitted XGBoost, LightGBM and CatBoost ensembles.

Each parser turns a fitted ensemble into the parsed ensemble, a dictionary with the keys
``trees``, ``bias``, ``n_features``, ``leaf_id_maps``, ``tree_n_leaves`` and
``leaf_values``, and routes rows to the region map, the (N, n_trees) int64 array of the
sequential leaf index (0 .. n_leaves - 1 within its tree) that each row reaches in each tree.

Only ensembles with one output are read: regression and binary classification models, whose
trees add up to one raw score. ``bias`` is the ensemble's constant term on that raw (margin)
scale, so that bias plus the routed leaf values is the library's own raw prediction.
"""
import json
import os
import tempfile

import numpy as np

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models._checks import estimator_input

__all__ = ["BaseTreeParser", "XGBTreeParser", "LGBMTreeParser", "CatBoostTreeParser"]


def _unwrap(model):
    """The library estimator: a quorlin wrapper's ``estimator``, else the model itself."""
    return model.estimator if hasattr(model, "estimator") else model


def _refuse_outputs(library, outputs):
    if outputs > 1:
        raise ValueError(
            "DirectRS supports tree ensembles with one output (regression or binary "
            "classification); this %s model has %d outputs (a multi-class or multi-output model "
            "grows one tree per output in every boosting round)." % (library, outputs))


def _get_parser(model):
    """Auto-detect model type and return appropriate parser."""
    estimator = _unwrap(model)
    if hasattr(estimator, "get_booster"):
        return XGBTreeParser()
    if hasattr(estimator, "booster_"):
        return LGBMTreeParser()
    if hasattr(estimator, "calc_leaf_indexes"):
        return CatBoostTreeParser()
    raise ValueError("Unsupported model type: " + str(type(estimator))
                     + ". DirectRS supports XGBoost, LightGBM, and CatBoost.")


def _leaf_matrix(prediction):
    """Leaf predictions as a C-contiguous (N, trees) int64 array."""
    prediction = np.asarray(prediction)
    if prediction.ndim == 1:
        prediction = prediction.reshape(-1, 1)
    return np.ascontiguousarray(prediction, dtype=np.int64)


def _lookup_tables(leaf_id_maps):
    """Per tree a dense table from raw leaf id to sequential index (-1 for no leaf), all
    tables back to back, and the offsets of each tree's table."""
    tables, offsets = [], [0]
    for mapping in leaf_id_maps:
        raw = np.fromiter(mapping.keys(), dtype=np.int64, count=len(mapping))
        seq = np.fromiter(mapping.values(), dtype=np.int64, count=len(mapping))
        keep = raw >= 0
        table = np.full(int(raw[keep].max()) + 1 if keep.any() else 0, -1, dtype=np.int64)
        table[raw[keep]] = seq[keep]
        tables.append(table)
        offsets.append(offsets[-1] + len(table))
    table = np.concatenate(tables) if tables else np.zeros(0, dtype=np.int64)
    return table, np.asarray(offsets, dtype=np.int64)


def _leaf_sum(parsed, raw_leaves):
    """Sum of the leaf values of one row, given its raw leaf id in every tree, in tree order."""
    total = 0.0
    for t, raw in enumerate(raw_leaves[: len(parsed["trees"])]):
        total += float(parsed["leaf_values"][t][parsed["leaf_id_maps"][t].get(int(raw), 0)])
    return total


class BaseTreeParser:
    """Base class for tree parsers."""

    def __init__(self):
        self._cached_parsed = None
        # The estimator the cached record describes: a parser asked about another model
        # parses that model instead of answering with the first one's record.
        self._cached_model = None
        self._cached_tables = None

    def parse(self, model):
        """Parse model into standardized tree structure.

        Returns
        -------
        dict
            ``trees`` (list of tree records), ``bias`` (float), ``n_features`` (int),
            ``leaf_id_maps`` (list of dict), ``tree_n_leaves`` (list of int) and
            ``leaf_values`` (list of float64 arrays). The record is cached per model: the same
            model gives the identical object again; another model is parsed anew.
        """
        estimator = _unwrap(model)
        if self._cached_parsed is None or self._cached_model is not estimator:
            parsed = self._parse_impl(model)
            self._cached_parsed, self._cached_model, self._cached_tables = parsed, estimator, None
        return self._cached_parsed

    def _parse_impl(self, model):
        raise NotImplementedError

    def extract_regions(self, model, X, n_trees):
        """Route X through trees, return (N, n_trees) array of seq leaf indices."""
        raise NotImplementedError

    def _route(self, model, raw_leaves, n_trees):
        """Region map of the first n_trees columns of the library's raw leaf ids."""
        parsed = self.parse(model)
        if self._cached_tables is None:
            self._cached_tables = _lookup_tables(parsed["leaf_id_maps"])
        table, offsets = self._cached_tables
        n_trees = int(n_trees)
        if not 0 <= n_trees < len(offsets):
            raise ValueError("n_trees must lie between 0 and the %d parsed trees, got %d."
                             % (len(offsets) - 1, n_trees))
        offsets = offsets[: n_trees + 1]
        return _native.stretch_route_leaves(_leaf_matrix(raw_leaves), table[: offsets[-1]], offsets,
                                            n_threads=native_threads())


def _nearest_margin(base_score, probe, scale):
    """The base score on the margin scale: the candidate link (identity, logit, log) that
    matches the model's own margin at a probe row, else the probed value itself."""
    candidates = [base_score]
    if 0.0 < base_score < 1.0:
        candidates.append(float(np.log(base_score / (1.0 - base_score))))
    if base_score > 0.0:
        candidates.append(float(np.log(base_score)))
    best = min(candidates, key=lambda value: abs(value - probe))
    # The library predicts in single precision.
    return best if abs(best - probe) <= 1e-4 * (1.0 + scale) else probe


def _paths(parent, leaves):
    """Root-first chains of ancestors of the given nodes: a flat array of (leaf position,
    ancestor) pairs ordered by leaf position, root first within each leaf."""
    owner, ancestor, level = [], [], []
    current, alive = parent[leaves], np.arange(len(leaves))
    depth = 0
    while len(alive):
        keep = current >= 0
        alive, current = alive[keep], current[keep]
        owner.append(alive)
        ancestor.append(current)
        level.append(np.full(len(alive), depth))
        current = parent[current]
        depth += 1
    if not owner:
        return np.zeros(0, np.int64), np.zeros(0, np.int64)
    owner, ancestor, level = np.concatenate(owner), np.concatenate(ancestor), np.concatenate(level)
    order = np.lexsort((-level, owner))
    return owner[order], ancestor[order]


def _tree_records(leaf_raw, leaf_value, leaf_cover, step_owner, step_feature, step_gain, step_cover):
    """One tree's record, leaf-id map and value array from its leaves in sequential order and
    their root-first split steps (``step_owner`` is the sequential index of each step's leaf)."""
    bounds = np.searchsorted(step_owner, np.arange(len(leaf_raw) + 1))
    feature, gain, cover = step_feature.tolist(), step_gain.tolist(), step_cover.tolist()
    leaves, id_map = {}, {}
    for seq, raw in enumerate(leaf_raw.tolist()):
        path = [{"feature": feature[s], "gain": gain[s], "cover": cover[s]}
                for s in range(bounds[seq], bounds[seq + 1])]
        leaves[raw] = {"path": path, "value": float(leaf_value[seq]), "cover": float(leaf_cover[seq]),
                       "seq_idx": seq}
        id_map[raw] = seq
    return {"leaves": leaves}, id_map, np.asarray(leaf_value, dtype=np.float64)


class XGBTreeParser(BaseTreeParser):
    """Parse XGBoost tree structure."""

    def _parse_impl(self, model):

        estimator = _unwrap(model)
        booster = estimator.get_booster()
        config = json.loads(booster.save_config())
        params = config.get("learner", {}).get("learner_model_param", {})
        _refuse_outputs("XGBoost", max(int(params.get("num_class", 0) or 0), int(params.get("num_target", 1) or 1)))
        base_score = float(str(params.get("base_score", "0.5")).strip("[]"))
        n_features = estimator.n_features_in_

        table = booster.trees_to_dataframe()
        table = table.iloc[np.argsort(table["Tree"].to_numpy(), kind="stable")]
        names = {name: j for j, name in enumerate(booster.feature_names or [])}
        tree_ids = table["Tree"].to_numpy(dtype=np.int64)
        node = table["Node"].to_numpy(dtype=np.int64)
        labels = table["Feature"].astype(str).to_numpy()
        is_leaf = labels == "Leaf"
        gain = table["Gain"].to_numpy(dtype=np.float64)
        cover = table["Cover"].to_numpy(dtype=np.float64)
        feature = np.full(len(table), -1, dtype=np.int64)
        feature[~is_leaf] = [self._feature_index(label, names) for label in labels[~is_leaf]]
        yes, no = (self._child(table[column]) for column in ("Yes", "No"))

        trees, maps, counts, values = [], [], [], []
        starts = np.flatnonzero(np.r_[True, tree_ids[1:] != tree_ids[:-1]]) if len(tree_ids) else np.zeros(0, int)
        for first, last in zip(starts, np.r_[starts[1:], len(tree_ids)]):
            rows = slice(first, last)
            n_nodes = int(node[rows].max()) + 1
            # Node number -> row of the node table; ancestors through the parent map.
            position = np.full(n_nodes, -1, dtype=np.int64)
            position[node[rows]] = np.arange(last - first)
            parent = np.full(n_nodes, -1, dtype=np.int64)
            splits = np.flatnonzero(~is_leaf[rows])
            for child in (yes[rows], no[rows]):
                has = splits[child[splits] >= 0]
                parent[child[has]] = node[rows][has]
            leaf_rows = np.flatnonzero(is_leaf[rows])
            leaf_rows = leaf_rows[np.argsort(node[rows][leaf_rows], kind="stable")]
            owner, ancestor = _paths(parent, node[rows][leaf_rows])
            at = position[ancestor] + first
            record, id_map, leaf_values = _tree_records(
                node[rows][leaf_rows], gain[rows][leaf_rows], cover[rows][leaf_rows],
                owner, feature[at], gain[at], cover[at])
            trees.append(record)
            maps.append(id_map)
            counts.append(len(leaf_rows))
            values.append(leaf_values)
        parsed = {"trees": trees, "bias": base_score, "n_features": n_features, "leaf_id_maps": maps,
                  "tree_n_leaves": counts, "leaf_values": values}
        parsed["bias"] = self._margin_bias(booster, parsed, base_score)
        return parsed

    @staticmethod
    def _feature_index(label, names):
        if label in names:
            return names[label]
        if label.startswith("f"):
            return int(label[1:])
        return int(label)

    @staticmethod
    def _child(column):
        """Node numbers of a child column ("3-7" gives 7), -1 where absent."""
        present = column.notna().to_numpy()
        out = np.full(len(column), -1, dtype=np.int64)
        text = column[present].astype(str)
        out[present] = text.str.rsplit("-", n=1).str[-1].astype(np.int64).to_numpy()
        return out

    @staticmethod
    def _margin_bias(booster, parsed, base_score):
        """The base score on the margin scale. XGBoost keeps it on the scale of the prediction
        (a probability for logistic objectives, a mean for log-link ones) and adds its link
        transform to the trees' sum; the model's own margin at one probe row tells which."""
        import xgboost

        if not parsed["trees"]:
            return base_score
        probe = xgboost.DMatrix(np.zeros((1, parsed["n_features"])))
        margin = float(np.ravel(booster.predict(probe, output_margin=True, validate_features=False))[0])
        raw = _leaf_matrix(booster.predict(probe, pred_leaf=True, validate_features=False))[0]
        leaves = _leaf_sum(parsed, raw)
        return _nearest_margin(base_score, margin - leaves, abs(margin) + abs(leaves))

    def extract_regions(self, model, X, n_trees):
        """Route X through trees, return (N, n_trees) array of seq leaf indices."""
        import xgboost

        booster = _unwrap(model).get_booster()
        # Columns are matched by position: the rows come as a plain array whatever the
        # ensemble was fitted on.
        leaves = booster.predict(xgboost.DMatrix(X), pred_leaf=True, validate_features=False)
        return self._route(model, leaves, n_trees)


class LGBMTreeParser(BaseTreeParser):
    """Parse LightGBM tree structure."""

    def _parse_impl(self, model):
        estimator = _unwrap(model)
        booster = estimator.booster_
        dump = booster.dump_model()
        _refuse_outputs("LightGBM", max(int(dump.get("num_class", 1)), int(dump.get("num_tree_per_iteration", 1))))
        if dump.get("average_output"):
            raise ValueError("DirectRS needs trees whose outputs add up; this LightGBM model "
                             "averages its trees (random-forest mode).")
        n_features = dump.get("max_feature_idx", 0) + 1
        trees, maps, counts, values = [], [], [], []
        for info in dump["tree_info"]:
            leaves, id_map, leaf_values = {}, {}, []
            # Depth-first, left child before right child: the drawn left-to-right leaf order.
            stack = [(info["tree_structure"], [])]
            while stack:
                node, path = stack.pop()
                if "leaf_index" in node:
                    if node.get("leaf_coeff"):
                        raise ValueError("DirectRS needs constant leaves; this LightGBM model has "
                                         "linear trees (linear_tree=True).")
                    raw, seq = node["leaf_index"], len(leaf_values)
                    leaves[raw] = {"path": list(path), "value": float(node["leaf_value"]),
                                   "cover": float(node.get("leaf_count", 1)), "seq_idx": seq}
                    id_map[raw] = seq
                    leaf_values.append(float(node["leaf_value"]))
                    continue
                step = {"feature": node["split_feature"], "gain": float(node.get("split_gain", 0.0)),
                        "cover": float(node.get("internal_count", 1))}
                right, left = node["right_child"], node["left_child"]
                stack.append((right, path + [step]))
                stack.append((left, path + [step]))
            trees.append({"leaves": leaves})
            maps.append(id_map)
            counts.append(len(leaf_values))
            values.append(np.asarray(leaf_values, dtype=np.float64))
        parsed = {"trees": trees, "bias": 0.0, "n_features": n_features, "leaf_id_maps": maps,
                  "tree_n_leaves": counts, "leaf_values": values}
        parsed["bias"] = self._probe_bias(booster, parsed)
        return parsed

    @staticmethod
    def _probe_bias(booster, parsed):
        """The model's raw score at one probe row minus its routed leaf values: LightGBM
        folds its starting score into the first tree, so this is 0.0 for a boosted model."""
        if not parsed["trees"]:
            return 0.0
        probe = np.zeros((1, parsed["n_features"]))
        raw_score = float(np.ravel(booster.predict(probe, raw_score=True))[0])
        raw = _leaf_matrix(booster.predict(probe, pred_leaf=True))[0]
        return raw_score - _leaf_sum(parsed, raw)

    def extract_regions(self, model, X, n_trees):
        """Route X through trees, return (N, n_trees) array of seq leaf indices."""
        estimator = _unwrap(model)
        return self._route(model, estimator.predict(estimator_input(estimator, X), pred_leaf=True), n_trees)


class CatBoostTreeParser(BaseTreeParser):
    """Parse CatBoost tree structure (oblivious decision trees)."""

    def _parse_impl(self, model):
        estimator = _unwrap(model)
        handle = tempfile.NamedTemporaryFile(mode="w", suffix=".json", delete=False)
        path = handle.name
        handle.close()
        try:
            estimator.save_model(path, format="json")
            with open(path, "r") as file:
                document = json.load(file)
        finally:
            os.unlink(path)

        scale_and_bias = document.get("scale_and_bias", [[1.0], [0.0]])
        scale, bias = (float(part[0]) if isinstance(part, list) else float(part) for part in scale_and_bias[:2])
        float_features = document.get("features_info", {}).get("float_features", [])
        n_features = len(float_features)
        if n_features == 0:
            n_features = getattr(estimator, "feature_count_", 0)
        feature_map = {i: entry.get("flat_feature_index", i) for i, entry in enumerate(float_features)}

        trees, maps, counts, values = [], [], [], []
        for tree in document.get("oblivious_trees", []):
            splits = tree.get("splits", [])
            leaf_values = tree.get("leaf_values", [])
            weights = tree.get("leaf_weights", [])
            depth = len(splits)
            n_leaves = 2 ** depth
            _refuse_outputs("CatBoost", len(leaf_values) // n_leaves)
            features = [feature_map.get(split.get("float_feature_index", 0), split.get("float_feature_index", 0))
                        for split in splits]
            leaves, tree_values = {}, []
            for k in range(n_leaves):
                cover = float(weights[k]) if k < len(weights) else 1.0
                # The model's raw score is scale * (sum of leaf values) + bias.
                value = scale * float(leaf_values[k]) if k < len(leaf_values) else 0.0
                leaves[k] = {"path": [{"feature": j, "gain": 0.0, "cover": cover} for j in features],
                             "value": value, "cover": cover, "seq_idx": k}
                tree_values.append(value)
            trees.append({"leaves": leaves})
            maps.append({k: k for k in range(n_leaves)})
            counts.append(n_leaves)
            values.append(np.asarray(tree_values, dtype=np.float64))
        return {"trees": trees, "bias": bias, "n_features": n_features, "leaf_id_maps": maps,
                "tree_n_leaves": counts, "leaf_values": values}

    def extract_regions(self, model, X, n_trees):
        """Route X through trees, return (N, n_trees) array of seq leaf indices."""
        leaves = _leaf_matrix(_unwrap(model).calc_leaf_indexes(X))
        n_trees = int(n_trees)
        if not 0 <= n_trees <= leaves.shape[1]:
            raise ValueError("The leaf prediction has %d columns, fewer than the %d trees asked for."
                             % (leaves.shape[1], n_trees))
        return np.ascontiguousarray(leaves[:, :n_trees])
