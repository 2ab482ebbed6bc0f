"""Functional-ANOVA decomposition of the warm-start teacher while the tree
interpreters cannot decompose linear-leaf LightGBM models.

The teacher is a LightGBM regressor with linear leaves and trees of depth one
or two. A leaf's linear model involves only the features split on along its
path, so every leaf is a function of at most two features on an axis-aligned
box: c + a_1 x_1 (+ a_2 x_2). Summing leaves by their feature set gives the
model as a constant plus one-feature and two-feature functions; each
two-feature function is purified against the product of the empirical
marginals of the teacher's training rows. For a leaf on the box I_1 x I_2
the marginal expectations have a closed form in the share P_f of rows in I_f
and the sum S_f of the feature over those rows, so the decomposition is exact
(intercept plus effects equals the raw output) and costs one pass over the
leaves per evaluation.
"""
import numpy as np


def _walk(node, bounds, leaves):
    """Collect (bounds, constant, coefficients) of every leaf below ``node``."""
    if "split_feature" not in node:
        coefficients = dict(zip(node.get("leaf_features", []), node.get("leaf_coeff", [])))
        leaves.append((dict(bounds), node.get("leaf_const", node["leaf_value"]), coefficients))
        return
    if node.get("decision_type", "<=") != "<=":
        raise ValueError("The teacher holds a split of type %r; only numerical splits are decomposed."
                         % node.get("decision_type"))
    feature = node["split_feature"]
    threshold = node["threshold"]
    low, high = bounds.get(feature, (-np.inf, np.inf))
    _walk(node["left_child"], {**bounds, feature: (low, min(high, threshold))}, leaves)
    _walk(node["right_child"], {**bounds, feature: (max(low, threshold), high)}, leaves)


def _inside(values, low, high):
    """Rows (axis 0) whose value lies in each leaf's interval (axis 1): low < value <= high."""
    values = np.reshape(values, (-1, 1))
    return (values > low) & (values <= high)


class _Group:
    """The leaves that share one feature set, as arrays over leaves."""

    def __init__(self, features, leaves):
        self.features = features
        self.low = np.array([[leaf[0].get(f, (-np.inf, np.inf))[0] for leaf in leaves]
                             for f in features])
        self.high = np.array([[leaf[0].get(f, (-np.inf, np.inf))[1] for leaf in leaves]
                              for f in features])
        self.const = np.array([leaf[1] for leaf in leaves], dtype=float)
        self.coef = np.array([[leaf[2].get(f, 0.0) for leaf in leaves] for f in features], dtype=float)

    def moments(self, X):
        """Per feature and leaf: share of rows in the interval and mean of the feature over them."""
        share = []
        partial = []
        for k, f in enumerate(self.features):
            inside = _inside(X[:, f], self.low[k], self.high[k])
            share.append(inside.mean(axis=0))
            partial.append((inside * X[:, [f]]).mean(axis=0))
        return np.array(share), np.array(partial)


class LinearTreeEffects:
    """Intercept and purified effects of a fitted linear-leaf LightGBM regressor.

    Parameters
    ----------
    booster : lightgbm.Booster
    X : ndarray of shape (n_samples, n_features)
        The rows the effects are centred and purified on.
    """

    def __init__(self, booster, X):
        X = np.asarray(X, dtype=float)
        leaves = []
        for tree in booster.dump_model()["tree_info"]:
            _walk(tree["tree_structure"], {}, leaves)
        by_features = {}
        for leaf in leaves:
            features = tuple(sorted(set(leaf[0]) | set(leaf[2])))
            if len(features) > 2:
                raise ValueError("The teacher has a leaf on %d features; at most 2 are decomposed."
                                 % len(features))
            by_features.setdefault(features, []).append(leaf)

        self.intercept = float(sum(leaf[1] for leaf in by_features.pop((), [])))
        self.groups = {features: _Group(features, group) for features, group in by_features.items()}
        self.moments = {features: group.moments(X) for features, group in self.groups.items()}
        for features, group in self.groups.items():
            share, partial = self.moments[features]
            if len(features) == 1:
                self.intercept += float(np.sum(group.const * share[0] + group.coef[0] * partial[0]))
            else:
                self.intercept += float(np.sum(self._pair_mean(group, share, partial)))
        self.main_features = sorted({f for features in self.groups for f in features})
        self.pairs = sorted(features for features in self.groups if len(features) == 2)

    @staticmethod
    def _pair_mean(group, share, partial):
        """Per leaf: its mean under the product of the two empirical marginals."""
        return (group.const * share[0] * share[1] + group.coef[0] * partial[0] * share[1]
                + group.coef[1] * share[0] * partial[1])

    @staticmethod
    def _raw(group, X):
        """The group's summed leaf functions on the rows of X."""
        inside = np.ones((X.shape[0], len(group.const)), dtype=bool)
        linear = np.broadcast_to(group.const, inside.shape).copy()
        for k, f in enumerate(group.features):
            inside &= _inside(X[:, f], group.low[k], group.high[k])
            linear += np.reshape(X[:, f], (-1, 1)) * group.coef[k]
        return np.sum(inside * linear, axis=1)

    def _pair_marginal(self, features, position, X):
        """Expectation of the pair function over the other feature, at the rows' value of one feature."""
        group = self.groups[features]
        share, partial = self.moments[features]
        other = 1 - position
        f = features[position]
        inside = _inside(X[:, f], group.low[position], group.high[position])
        linear = group.const + np.reshape(X[:, f], (-1, 1)) * group.coef[position]
        values = inside * (linear * share[other] + group.coef[other] * partial[other])
        return np.sum(values, axis=1)

    def main_effect(self, feature, X):
        """Centred main effect of ``feature``, its share of every pair included."""
        X = np.asarray(X, dtype=float)
        result = np.zeros(X.shape[0])
        group = self.groups.get((feature,))
        if group is not None:
            share, partial = self.moments[(feature,)]
            result += self._raw(group, X) - np.sum(group.const * share[0] + group.coef[0] * partial[0])
        for pair in self.pairs:
            if feature in pair:
                share, partial = self.moments[pair]
                result += (self._pair_marginal(pair, pair.index(feature), X)
                           - np.sum(self._pair_mean(self.groups[pair], share, partial)))
        return result

    def interaction(self, pair, X):
        """Purified interaction of the two features of ``pair`` (ascending indices)."""
        X = np.asarray(X, dtype=float)
        group = self.groups[pair]
        share, partial = self.moments[pair]
        return (self._raw(group, X) - self._pair_marginal(pair, 0, X) - self._pair_marginal(pair, 1, X)
                + np.sum(self._pair_mean(group, share, partial)))


def decompose_linear_tree_teacher(teacher, X, feature_names):
    """Set ``quorlin_effects_``, ``quorlin_intercept_`` and ``predict_effect`` on a fitted teacher.

    Parameters
    ----------
    teacher : QoLGBMRegressor
        Fitted with linear leaves and a depth of at most two.
    X : ndarray of shape (n_samples, n_features)
        The teacher's training rows.
    feature_names : list of str
    """
    effects = LinearTreeEffects(teacher.estimator.booster_, X)
    catalogue = {"main_effect": {}, "interaction": {}}
    for feature in effects.main_features:
        catalogue["main_effect"][feature_names[feature]] = {"fidx": (feature,)}
    for first, second in effects.pairs:
        catalogue["interaction"][feature_names[first] + " & " + feature_names[second]] = {
            "fidx": (first, second)}

    def predict_effect(fidx, X):
        if isinstance(fidx, (int, np.integer)):
            fidx = (fidx,)
        fidx = tuple(int(f) for f in fidx)
        if len(fidx) == 1 and fidx[0] in effects.main_features:
            return effects.main_effect(fidx[0], X)
        if fidx in effects.groups and len(fidx) == 2:
            return effects.interaction(fidx, X)
        return np.zeros(np.shape(X)[0])

    teacher.quorlin_effects_ = catalogue
    teacher.quorlin_intercept_ = effects.intercept
    teacher.predict_effect = predict_effect
