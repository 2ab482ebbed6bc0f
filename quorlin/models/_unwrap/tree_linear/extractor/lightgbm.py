"""The unwrapper of LightGBM models grown with linear trees."""
from collections import defaultdict

import numpy as np

from quorlin.models._unwrap.constants import EFFECT_NAME
from quorlin.models._unwrap.tree_linear.base import (
    InterpretLinearTreeBase,
    add_main,
    cut_table,
    cut_table_with_missing,
    order_name,
    pair_item,
)
from quorlin.models._unwrap.tree_linear.utils import search_nodes_lgbm

_OPEN = np.array([-np.inf, np.inf])


def _categorical_split(node):
    stack = [node]
    while stack:
        node = stack.pop()
        if node.get("split_feature") is None:
            continue
        if node.get("decision_type", "<=") != "<=":
            return True
        stack.extend((node["left_child"], node["right_child"]))
    return False


def _contribution(record, keys, fidx):
    """One leaf's share of a table over ``keys``: its box, slopes and constant, and what it
    gives where a missing value of one of the features reaches it."""
    bounds = [record["splits"][k] for k in keys]
    features = record.get("model_features", np.flatnonzero(record["coef"]))
    constant = float(record["intercept"][0])
    return ([b["lower"] for b in bounds], [b["upper"] for b in bounds], [record["coef"][f] for f in fidx], constant,
            [bool(b.get("missing", b["upper"] == np.inf)) for b in bounds],
            float(np.ravel(record.get("missing_intercept", [constant]))[0]), [f in set(features) for f in fidx])


class InterpretLGBMLinear(InterpretLinearTreeBase):
    """Functional-ANOVA form of a LightGBM model with linear trees (on its raw score).

    The leaves are grouped by the features their paths split on: the leaves of one feature
    form its main effect, those of two features their interaction, each summed on the union of
    the group's split points. A tree that is a single leaf adds its constant to the intercept.
    Every main effect and interaction keeps, along each feature, a last bin for a missing
    value, which reaches the leaves that the splits send it to; there a leaf whose model uses
    the missing feature gives its constant output ("leaf_value"), as LightGBM does.

    Parameters
    ----------
    model : QoLGBMRegressor or QoLGBMClassifier
        Fitted with ``linear_tree`` on.
    feature_names, feature_types : list of str
    purification : bool, default=True
    sample_size : int, default=1000
    """

    def __init__(self, model, feature_names, feature_types, purification=True, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, sample_size=sample_size)

    def _leaf_flatting(self):
        dump = self.model.booster_.dump_model()
        n_model = int(dump.get("max_feature_idx", -1)) + 1
        if n_model > self.n_features_in_:
            raise ValueError("X has %d columns, but the LightGBM model uses %d features."
                             % (self.n_features_in_, n_model))
        leaves = []
        for tree in dump["tree_info"]:
            if _categorical_split(tree["tree_structure"]):
                raise ValueError("The LightGBM model splits a categorical feature by its categories; such splits "
                                 "have no bounds on a numeric axis, so its trees cannot be unwrapped.")
            leaves.extend(search_nodes_lgbm(tree["tree_structure"], rule={}, lr=tree["shrinkage"],
                                            n_features=self.n_features_in_))
        return leaves, 0

    def _leaf_rearrangement(self):
        if len(self.leaf_nodes_) == 0:
            return
        groups = defaultdict(list)
        for record in self.leaf_nodes_:
            groups[tuple(sorted(record["splits"]))].append(record)
        main, interaction, higher = {}, {}, {}
        # Groups in the text order of their feature keys, padded with "none" after them.
        for keys in sorted(groups, key=lambda keys: sorted(list(keys) + ["none"] * max(2 - len(keys), 0))):
            records = groups[keys]
            if not keys:
                for record in records:
                    self.intercept_ += float(record["intercept"][0])
                continue
            fidx = [int(key[1:]) for key in keys]
            if len(fidx) <= 2:
                edges, coef, intercept = cut_table_with_missing([_contribution(r, keys, fidx) for r in records],
                                                                len(fidx))
            else:
                parts = [([r["splits"][k]["lower"] for k in keys], [r["splits"][k]["upper"] for k in keys],
                          [r["coef"][f] for f in fidx], float(r["intercept"][0])) for r in records]
                edges, coef, intercept = cut_table(parts, len(fidx))
            name = " & ".join(self.feature_names[f] for f in fidx)
            if len(fidx) == 1:
                main[name] = {"fidx": fidx, "splits": edges[0], "coef": coef[:, 0], "intercept": intercept}
            elif len(fidx) == 2:
                interaction[name] = pair_item(fidx, edges, coef, intercept)
            else:
                higher.setdefault(order_name(len(fidx)), {})[name] = {"fidx": fidx, "splits": edges, "coef": coef,
                                                                        "intercept": intercept}
        self.effects_[EFFECT_NAME[1]] = main
        self.effects_[EFFECT_NAME[2]] = interaction
        self.effects_.update(higher)
        # Slopes of a tree without splits hold on the whole axis.
        for record in groups.get((), []):
            for j in np.flatnonzero(record["coef"]):
                add_main(main, self.feature_names, int(j), _OPEN.copy(), [record["coef"][j]], [0.0])
