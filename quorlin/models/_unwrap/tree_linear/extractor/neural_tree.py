"""The unwrapper of neural trees: boosted depth-one GLM trees whose splits became logistic gates
and were fine-tuned as one network."""
import numpy as np
import pandas as pd
from sklearn.linear_model import RidgeCV

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models._unwrap.constants import EFFECT_NAME
from quorlin.models._unwrap.tree_linear.base import InterpretLinearTreeBase, _index_tuple
from quorlin.models._unwrap.tree_linear.utils import create_basis, search_nodes_glmtree
from quorlin.utils._threads import limit_threads
from quorlin.utils.constants import CATEGORICAL
from quorlin.utils._global_seed import numpy_seeded
from quorlin.utils._own_fits import own_fit

_DEGREE = 1
_N_KNOTS = 20


def _host_array(value):
    """A tensor of the network (or an array) as a NumPy array, off the gradient graph."""
    if hasattr(value, "detach"):
        value = value.detach().cpu().numpy()
    return np.asarray(value, dtype=np.float64)


class _SoftTerms:
    """Soft-split term records gathered for one native evaluation: records that share their
    split column's tables share one gate group, so the gates are computed once per row."""

    def __init__(self, n_cols):
        self.n_cols = n_cols
        self.groups = {}
        self.group_arrays = []
        self.terms = []

    def add(self, record, output):
        key = (id(record["split_all"]), int(record["split_fidx"]), id(record["coef_all"]),
               id(record["intercept_all"]), float(record["temperature"]))
        if key not in self.groups:
            split_all = record["split_all"][["lower", "upper"]].to_numpy(dtype=np.float64)
            coef_all = np.asarray(record["coef_all"], dtype=np.float64).reshape(len(split_all), -1)
            intercept_all = np.asarray(record["intercept_all"], dtype=np.float64).reshape(-1)
            self.groups[key] = len(self.group_arrays)
            self.group_arrays.append((int(record["split_fidx"]), float(record["temperature"]), split_all, coef_all,
                                      intercept_all))
        a, b = record["fidx"]
        d_a, d_b, d_0 = record["denominator_list"]
        self.terms.append((self.groups[key], int(a), int(b), float(d_a), float(d_b), float(d_0), int(output)))

    def evaluate(self, X, n_outputs):
        X = np.ascontiguousarray(X, dtype=np.float64)
        if not self.terms:
            return np.zeros((len(X), n_outputs))
        splits = [g[2] for g in self.group_arrays]
        sizes = [len(s) for s in splits]
        p = X.shape[1]
        coef = np.vstack([g[3] for g in self.group_arrays]) if sizes and sum(sizes) else np.zeros((0, p))
        terms = np.array(self.terms, dtype=np.float64).reshape(-1, 7)
        return _native.fanova_soft_split_terms(
            X, np.array([g[0] for g in self.group_arrays], dtype=np.int64),
            np.array([g[1] for g in self.group_arrays], dtype=np.float64),
            np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64),
            np.ascontiguousarray(np.concatenate(splits)[:, 0]), np.ascontiguousarray(np.concatenate(splits)[:, 1]),
            np.ascontiguousarray(coef), np.ascontiguousarray(np.concatenate([g[4] for g in self.group_arrays])),
            terms[:, 0].astype(np.int64), terms[:, 1].astype(np.int64), terms[:, 2].astype(np.int64),
            np.ascontiguousarray(terms[:, 3:6]), terms[:, 6].astype(np.int64), int(n_outputs),
            n_threads=native_threads())


class InterpretNeuralTree(InterpretLinearTreeBase):
    """Functional-ANOVA form of a neural tree.

    Three stages: collect every leaf segment with its linear coefficients, intercept and
    smoothing parameter; aggregate them into raw pairwise interactions, one for the split
    feature with each other feature, the split feature's own terms shared evenly among those
    interactions; and, with purification, fit a two-feature additive spline surrogate to each
    raw interaction: the fitted effect is treated as main effect and the residual as the
    purified interaction, and each main effect is the sum of several interactions'
    purification results.

    Parameters
    ----------
    model : QoNeuralTreeRegressor or QoNeuralTreeClassifier
    feature_names, feature_types : list of str
    purification : bool, default=True
    sample_size : int, default=10000
    """

    def __init__(self, model, feature_names, feature_types, purification=True, sample_size=10000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, sample_size=sample_size)

    # ------------------------------------------------------------------ evaluation
    def _pred_func_neural_tree(self, inputs, fidx, split_fidx, split_all, coef_all, intercept_all, temperature,
                               denominator_list):
        """internal function for the raw interaction outputs before purification"""
        terms = _SoftTerms(np.shape(inputs)[1])
        terms.add({"fidx": fidx, "split_fidx": split_fidx, "split_all": split_all, "coef_all": coef_all,
                   "intercept_all": intercept_all, "temperature": temperature,
                   "denominator_list": denominator_list}, 0)
        return terms.evaluate(inputs, 1)[:, 0]

    def _predict_func_1d_gam(self, inputs, fidx, degree, knot_vector, coef, mean):
        """internal function for the one-dimensional main-effect outputs after purification"""
        basis = create_basis(np.asarray(inputs)[:, [fidx]], degree, knot_vector)
        return basis @ coef - mean

    def _predict_func_2d_gam(self, inputs, func_kwargs_neural_tree, fidx, degree, knot_vector1, knot_vector2, coef,
                             intercept):
        """internal function for the two-dimensional interaction outputs after purification"""
        terms = _SoftTerms(np.shape(inputs)[1])
        for record in func_kwargs_neural_tree:
            terms.add(record, 0)
        raw = terms.evaluate(inputs, 1)[:, 0]
        return raw - self._surrogate(inputs, fidx, degree, knot_vector1, knot_vector2, coef, intercept)

    @staticmethod
    def _surrogate(inputs, fidx, degree, knot_vector1, knot_vector2, coef, intercept):
        inputs = np.asarray(inputs)
        basis1 = create_basis(inputs[:, [fidx[0]]], degree, knot_vector1)
        basis2 = create_basis(inputs[:, [fidx[1]]], degree, knot_vector2)
        return np.hstack([basis1, basis2]) @ coef + intercept

    def _predict_effect(self, fidx, X):
        """raw prediction of the given feature indices"""
        wanted = _index_tuple(fidx)
        n = np.shape(X)[0]
        for effects in self.effects_.values():
            for item in effects.values():
                if tuple(item["fidx"]) != wanted:
                    continue
                return self._item_values([item], X)[:, 0]
        return np.zeros(n)

    def _item_values(self, items, X):
        """Values of the items (one column each): raw interactions without purification; spline
        terms of main effects and residuals of interactions with it. The soft-split terms of all
        items are evaluated in one pass."""
        n = np.shape(X)[0]
        out = np.zeros((n, len(items)))
        terms = _SoftTerms(np.shape(X)[1])
        for column, item in enumerate(items):
            if not self.purification:
                for record in item["func_kwargs_list"]:
                    terms.add(record, column)
            elif len(item["fidx"]) == 1:
                for record in item["func_kwargs_list"]:
                    out[:, column] += self._predict_func_1d_gam(X, **record)
            elif len(item["fidx"]) == 2:
                residual = item["func_kwargs"]
                for record in residual["func_kwargs_neural_tree"]:
                    terms.add(record, column)
                out[:, column] -= self._surrogate(X, residual["fidx"], residual["degree"], residual["knot_vector1"],
                                                  residual["knot_vector2"], residual["coef"], residual["intercept"])
        return out + terms.evaluate(X, len(items))

    def _predict_raw_effects(self, X):
        """raw prediction of the unwrapped model"""
        items = [item for effects in self.effects_.values() for item in effects.values()]
        prediction = self.intercept_ * np.ones(np.shape(X)[0])
        if items:
            prediction = prediction + np.sum(self._item_values(items, X), axis=1)
        return prediction

    # ------------------------------------------------------------------ flattening
    def _leaf_flatting(self):
        net = self.model.net_
        rates = _host_array(net.output_layer.weight).reshape(-1)
        coefficients = _host_array(net.w)
        intercepts = _host_array(net.b).reshape(-1)
        thresholds = _host_array(net.split_threshold).reshape(-1)
        features = list(self.model.split_feature_indice_list_)
        p = self.n_features_in_
        if coefficients.shape[0] != p:
            raise ValueError("X has %d columns, but the network's leaves have %d coefficients."
                             % (p, coefficients.shape[0]))
        tables = []
        for k, estimator in enumerate(self.model.estimator.estimators_):
            nodes = [estimator.tree_[node_id] for node_id in sorted(estimator.tree_)]
            if len(nodes) == 3:
                left = [-2 if node["is_leaf"] else node["left_child_id"] - 1 for node in nodes]
                right = [-2 if node["is_leaf"] else node["right_child_id"] - 1 for node in nodes]
            else:
                # A tree that did not split is held by the network as a split with two leaves
                # (the leaf columns in the order of a split tree's right and left child).
                left, right = [2, -2, -2], [1, -2, -2]
            tables.append({"coef": np.vstack([np.zeros(p), coefficients[:, 2 * k], coefficients[:, 2 * k + 1]]),
                           "intercept": np.array([0.0, intercepts[2 * k], intercepts[2 * k + 1]]),
                           "threshold": [thresholds[k], -2, -2], "feature": [int(features[k]), -2, -2],
                           "children_left": left, "children_right": right})
        leaves = []
        for k, table in enumerate(tables):
            leaves.extend(search_nodes_glmtree(tree=table, node_id=0, rule={}, lr=rates[k]))
        return leaves, 0

    def _leaf_rearrangement(self):
        if len(self.leaf_nodes_) == 0:
            return
        rows = []
        for record in self.leaf_nodes_:
            keys = list(record["splits"])
            rows.append(keys + ["none"] * (2 - len(keys)))
        effect_name, effect_idx = np.unique(np.sort(np.array(rows, dtype=str), axis=1), axis=0, return_inverse=True)
        effect_idx = np.ravel(effect_idx)
        temperature = self.model.nn_temperature
        interaction_raw = {}
        for u, row in enumerate(effect_name):
            key = row[0]
            s = int(key[1:])
            idx_list = np.flatnonzero(effect_idx == u)
            records = [self.leaf_nodes_[i] for i in idx_list]
            interaction_raw[self.feature_names[s]] = {
                "fidx": s,
                "split_all": pd.DataFrame([record["splits"][key] for record in records])[["lower", "upper"]],
                "coef_all": pd.DataFrame(np.vstack([record["coef"] for record in records])),
                "intercept_all": pd.DataFrame(np.vstack([record["intercept"] for record in records])),
                "temperature": temperature}
        p = self.n_features_in_
        main_effects, interactions = {}, {}
        for summary in interaction_raw.values():
            s = summary["fidx"]
            for i in range(p):
                denominator_list = [p - 1, p - 1, p - 1]
                if i == s:
                    continue
                if s < i:
                    pair = [s, i]
                    denominator_list[1] = 1
                else:
                    pair = [i, s]
                    denominator_list[0] = 1
                name = self.feature_names[pair[0]] + " & " + self.feature_names[pair[1]]
                record = {"fidx": pair, "split_fidx": s, "split_all": summary["split_all"],
                          "coef_all": summary["coef_all"], "intercept_all": summary["intercept_all"],
                          "temperature": summary["temperature"], "denominator_list": denominator_list}
                if name not in interactions:
                    interactions[name] = {"fidx": pair, "func_kwargs_list": [record]}
                else:
                    interactions[name]["func_kwargs_list"].append(record)
        self.effects_[EFFECT_NAME[1]] = main_effects
        self.effects_[EFFECT_NAME[2]] = interactions

    # ------------------------------------------------------------------ purification
    @own_fit()
    def _effects_purification(self):
        columns = []
        # A pseudo-sample of seed 0, drawn without moving the user's process-wide generator.
        with numpy_seeded(0):
            for i in range(self.n_features_in_):
                if self.feature_types[i] != CATEGORICAL:
                    columns.append(np.random.uniform(self.min_[i], self.max_[i], self.sample_size))
                else:
                    columns.append(np.random.choice(self.unique_[i], self.sample_size, replace=True))
        X = np.column_stack(columns)
        degree = _DEGREE
        intercept = 0
        main_effects = self.effects_[EFFECT_NAME[1]]
        interactions = self.effects_[EFFECT_NAME[2]]
        items = list(interactions.items())
        # The raw interactions on the pseudo-sample, all in one pass (their terms read only their
        # own two columns, so the pseudo-sample need not be masked).
        terms = _SoftTerms(self.n_features_in_)
        for column, (_, item) in enumerate(items):
            for record in item["func_kwargs_list"]:
                terms.add(record, column)
        responses = terms.evaluate(X, len(items))
        knot_vectors, bases = {}, {}

        def basis_of(j):
            if j not in bases:
                knots = list(np.linspace(self.min_[j], self.max_[j], _N_KNOTS + 2)[1:-1])
                knot_vectors[j] = np.array([self.min_[j]] * (degree + 1) + knots + [self.max_[j]] * (degree + 1))
                bases[j] = create_basis(X[:, [j]], degree, knot_vectors[j])
            return bases[j]

        for column, (name, item) in enumerate(items):
            a, b = item["fidx"]
            basis_a, basis_b = basis_of(a), basis_of(b)
            with limit_threads(len(X)):
                ridge = RidgeCV().fit(np.hstack([basis_a, basis_b]), responses[:, column])
            c = ridge.intercept_
            coef_a, coef_b = ridge.coef_[:basis_a.shape[1]], ridge.coef_[basis_a.shape[1]:]
            m_a, m_b = np.mean(basis_a @ coef_a), np.mean(basis_b @ coef_b)
            for j, coef, mean in ((a, coef_a, m_a), (b, coef_b, m_b)):
                record = {"fidx": j, "degree": degree, "knot_vector": knot_vectors[j], "coef": coef, "mean": mean}
                key = self.feature_names[j]
                if key not in main_effects:
                    main_effects[key] = {"fidx": [j], "func_kwargs_list": [record]}
                else:
                    main_effects[key]["func_kwargs_list"].append(record)
            interactions[name] = {"fidx": item["fidx"], "func_kwargs": {
                "func_kwargs_neural_tree": item["func_kwargs_list"], "fidx": item["fidx"], "degree": degree,
                "knot_vector1": knot_vectors[a], "knot_vector2": knot_vectors[b], "coef": ridge.coef_,
                "intercept": c}}
            intercept += c + m_a + m_b
        self.intercept_ = intercept
