"""The unwrapper of single GLM trees and of boosted GLM trees."""
from collections import defaultdict

import numpy as np

from quorlin.models._unwrap.constants import EFFECT_NAME
from quorlin.models._unwrap.tree_linear.base import (
    InterpretLinearTreeBase,
    add_main,
    add_pair,
    cut_table,
    order_name,
    pair_item,
)
from quorlin.models._unwrap.tree_linear.utils import search_nodes_glmtree

_OPEN = np.array([-np.inf, np.inf])


def _feature_of(key):
    return int(key[1:])


def _leaf_model(node, n_features):
    """Coefficients and intercept of a leaf: its fitted model, or, for a leaf that fits none (a
    classifier's leaf of too few rows of a class), its prediction record."""
    estimator = node.get("estimator")
    if estimator is not None:
        coef, intercept = estimator.coef_, estimator.intercept_
    else:
        record = node["predict_func"]
        coef, intercept = record["coef"], record["intercept"]
    coef = np.ravel(np.asarray(coef, dtype=np.float64))
    if len(coef) != n_features:
        raise ValueError("X has %d columns, but a leaf model of the tree has %d coefficients."
                         % (n_features, len(coef)))
    return coef, float(np.ravel(intercept)[0])


class InterpretBGLMTree(InterpretLinearTreeBase):
    """Functional-ANOVA form of a GLM tree or of a booster of GLM trees.

    The leaves of every tree are summed, per split feature, on the union of that feature's split
    points, and each split feature's pieces are spread over its interactions with every other
    feature (its own slope and constant shared evenly, the partner's slope whole); the
    purification then forms the main effects. Leaves whose paths split on two or more features
    (trees deeper than one level) enter the interaction of those features, and their slopes on
    other features the effects of three or more features; a tree that never split enters the
    intercept and linear main effects.

    Parameters
    ----------
    model : GLM tree or boosted GLM-tree model
    feature_names, feature_types : list of str
    purification : bool, default=True
    sample_size : int, default=1000
    is_boost : bool, default=True
        The model is a booster (its ``estimators_`` weighted by ``learning_rates_``) rather than
        one tree.
    """

    def __init__(self, model, feature_names, feature_types, purification=True, sample_size=1000, is_boost=True):
        self.is_boost = is_boost
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, sample_size=sample_size)

    def _node_table(self, estimator):
        nodes = estimator.tree_
        p = self.n_features_in_
        count = len(nodes)
        coef, intercept = np.zeros((count, p)), np.zeros((count, 1))
        threshold, feature, left, right = [], [], [], []
        for row, node_id in enumerate(sorted(nodes)):
            node = nodes[node_id]
            if node_id != row + 1:
                raise ValueError("The node ids of a GLM tree must count 1, 2, ...; got %r." % (node_id,))
            if node["is_leaf"]:
                coef[row], intercept[row, 0] = _leaf_model(node, p)
                threshold.append(-2)
                feature.append(-2)
                left.append(-2)
                right.append(-2)
            else:
                threshold.append(node["threshold"])
                feature.append(int(node["feature"]))
                left.append(node["left_child_id"] - 1)
                right.append(node["right_child_id"] - 1)
        return {"coef": coef, "intercept": intercept, "threshold": threshold, "feature": feature,
                "children_left": left, "children_right": right}

    def _leaf_flatting(self):
        if self.is_boost:
            estimators, rates = list(self.model.estimators_), list(self.model.learning_rates_)
        else:
            estimators, rates = [self.model], [1.0]
        tables = [self._node_table(estimator) for estimator in estimators]
        leaves = []
        for k, table in enumerate(tables):
            leaves.extend(search_nodes_glmtree(tree=table, node_id=0, rule={}, lr=rates[k]))
        return leaves, 0

    def _split_feature_table(self, records, key):
        """Per piece of the split feature's edges: the summed coefficients and constants of the
        leaves that cover it."""
        lower = np.array([r["splits"][key]["lower"] for r in records], dtype=float)
        upper = np.array([r["splits"][key]["upper"] for r in records], dtype=float)
        edges = np.unique(np.concatenate([_OPEN, lower, upper]))
        first, last = np.searchsorted(edges, lower), np.searchsorted(edges, upper)
        cells = np.arange(len(edges) - 1)
        cover = ((cells >= first[:, None]) & (cells < last[:, None])).astype(float)
        coefs = np.vstack([r["coef"] for r in records])
        constants = np.array([r["intercept"][0] for r in records], dtype=float)
        return {"fidx": _feature_of(key), "splits": edges, "coef": cover.T @ coefs, "intercept": cover.T @ constants}

    def _leaf_rearrangement(self):
        if len(self.leaf_nodes_) == 0:
            return
        p = self.n_features_in_
        single, several, open_leaves = defaultdict(list), defaultdict(list), []
        for record in self.leaf_nodes_:
            keys = list(record["splits"])
            if not keys:
                open_leaves.append(record)
            elif len(keys) == 1:
                single[keys[0]].append(record)
            else:
                several[tuple(sorted(_feature_of(k) for k in keys))].append(record)
        main, interaction = {}, {}
        # One-feature leaves: the split feature's pieces, shared over its pairs.
        for key in sorted(single):
            raw = self._split_feature_table(single[key], key)
            k, S, C, c = raw["fidx"], raw["splits"], raw["coef"], raw["intercept"]
            if p == 1:
                add_main(main, self.feature_names, k, S, C[:, k], c)
                continue
            for i in range(p):
                if i == k:
                    continue
                if k < i:
                    item = {"fidx": [k, i], "splits1": S, "splits2": _OPEN.copy(),
                            "coef1": C[:, [k]] / (p - 1), "coef2": C[:, [i]], "intercept": c[:, None] / (p - 1)}
                else:
                    item = {"fidx": [i, k], "splits1": _OPEN.copy(), "splits2": S,
                            "coef1": C[:, i][None, :], "coef2": C[:, k][None, :] / (p - 1),
                            "intercept": c[None, :] / (p - 1)}
                first, second = item["fidx"]
                add_pair(interaction, self.feature_names[first] + " & " + self.feature_names[second], item)
        higher = self._several_features(several)
        for fidx, (edges, coef, intercept) in higher.items():
            name = " & ".join(self.feature_names[f] for f in fidx)
            if len(fidx) == 2:
                add_pair(interaction, name, pair_item(fidx, edges, coef, intercept))
        self.effects_[EFFECT_NAME[1]] = main
        self.effects_[EFFECT_NAME[2]] = interaction
        for fidx, (edges, coef, intercept) in higher.items():
            if len(fidx) > 2:
                self.effects_.setdefault(order_name(len(fidx)), {})[" & ".join(self.feature_names[f] for f in fidx)] = {
                    "fidx": list(fidx), "splits": edges, "coef": coef, "intercept": intercept}
        # A tree that never split: its constant everywhere, its slopes on the whole axis.
        for record in open_leaves:
            self.intercept_ += float(record["intercept"][0])
            for j in np.flatnonzero(record["coef"]):
                add_main(main, self.feature_names, int(j), _OPEN.copy(), [record["coef"][j]], [0.0])

    def _several_features(self, several):
        """Tables of the leaves whose paths split on two or more features: their own features'
        slopes and constant on the cells of those features, each slope on another feature on the
        cells of the path's features and that one."""
        contributions = defaultdict(list)
        for features, records in sorted(several.items()):
            for record in records:
                bounds = {_feature_of(k): (b["lower"], b["upper"]) for k, b in record["splits"].items()}
                coef, constant = record["coef"], float(record["intercept"][0])
                contributions[features].append(([bounds[f][0] for f in features], [bounds[f][1] for f in features],
                                                [coef[f] for f in features], constant))
                for i in np.flatnonzero(coef):
                    if i in bounds:
                        continue
                    fidx = tuple(sorted(features + (int(i),)))
                    contributions[fidx].append(([bounds.get(f, (-np.inf, np.inf))[0] for f in fidx],
                                                [bounds.get(f, (-np.inf, np.inf))[1] for f in fidx],
                                                [coef[f] if f == i else 0.0 for f in fidx], 0.0))
        return {fidx: cut_table(parts, len(fidx)) for fidx, parts in contributions.items()}
