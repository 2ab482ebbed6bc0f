"""The base of the unwrappers of tree models whose leaves hold linear models.

An unwrapper rewrites the model as an intercept plus main effects of single features and
interactions of feature pairs, each a piecewise-linear function on bins cut by the trees' split
points (right-closed: a value on a split belongs to the bin below it). The concrete unwrappers
list the model's leaves and arrange them into the effect table; the base evaluates effects and
purifies them: the parts of every interaction that depend on one of its features only move into
that feature's main effect, and every main effect is centred into the intercept, so that the
total output stays the same at every input.

An item whose arrays hold, along a feature, one bin more than its splits cut keeps that last
bin for a missing value of the feature; there the feature contributes no slope.
"""
import itertools
import numbers

import numpy as np
from sklearn.base import is_classifier, is_regressor
from sklearn.linear_model import RidgeCV

from quorlin.models._unwrap.constants import EFFECT_NAME
from quorlin.models._unwrap.tree_linear.utils import create_basis, get_params1d
from quorlin.utils._threads import limit_threads
from quorlin.utils._warning import ignoring
from quorlin.utils.constants import CATEGORICAL
from quorlin.utils._global_seed import numpy_seeded
from quorlin.utils._own_fits import own_fit

_PROBABILITY_CLIP = 1e-07
_MAIN, _PAIR = EFFECT_NAME[1], EFFECT_NAME[2]
_OPEN = np.array([-np.inf, np.inf])


def _index_tuple(fidx):
    if isinstance(fidx, numbers.Integral):
        return (int(fidx),)
    if isinstance(fidx, (list, tuple, np.ndarray)):
        return tuple(int(i) for i in fidx)
    return fidx


def _bins(x, splits, n_bins=None):
    """Bin of every value: the number of inner edges strictly below it; a missing value takes
    the last bin when there are ``n_bins`` = as many bins as edges."""
    bins = np.digitize(x, np.asarray(splits)[1:-1], right=True)
    if n_bins is not None and has_missing_bin(n_bins, splits):
        bins = np.where(np.isnan(x), n_bins - 1, bins)
    return bins


def _known(x, n_bins, splits):
    """The values with a missing one read as 0, where a missing bin takes it (it adds no slope)."""
    return np.where(np.isnan(x), 0.0, x) if has_missing_bin(n_bins, splits) else x


def has_missing_bin(n_bins, splits):
    """Whether an axis of ``n_bins`` bins over ``splits`` keeps a last bin for missing values."""
    return n_bins == len(splits)


def column_ranges(X):
    """Smallest and largest value of each column, missing values left out."""
    with ignoring(RuntimeWarning):
        return np.nanmin(X, axis=0), np.nanmax(X, axis=0)


def order_name(order):
    """The effect-table key of effects on ``order`` features."""
    return EFFECT_NAME.get(order, "%d_way_interaction" % order)


def regrid(values, edges, new_edges):
    """Cell values of a table with axes cut by ``edges``, read on the finer cuts ``new_edges``
    (every cut of ``edges`` is among ``new_edges``). Extra trailing axes are carried along."""
    index = [np.searchsorted(np.asarray(old)[1:-1], np.asarray(new)[1:], side="left")
             for old, new in zip(edges, new_edges)]
    return values[np.ix_(*index)] if index else values


def _axis_covers(lower, upper, n_axes):
    """Per axis, the edges (every bound with the two infinities) and a contributions x cells
    matrix of 1.0 where a contribution's box covers the cell."""
    edges, covers = [], []
    for axis in range(n_axes):
        axis_edges = np.unique(np.concatenate([_OPEN, lower[:, axis], upper[:, axis]]))
        first = np.searchsorted(axis_edges, lower[:, axis])
        last = np.searchsorted(axis_edges, upper[:, axis])
        cells = np.arange(len(axis_edges) - 1)
        edges.append(axis_edges)
        covers.append(((cells >= first[:, None]) & (cells < last[:, None])).astype(float))
    return edges, covers


def cut_table(contributions, n_axes):
    """Piecewise-linear table of ``contributions``, each (lower bounds, upper bounds, slopes,
    constant) over ``n_axes`` features: the edges of an axis are every bound on it with the
    two infinities, and each cell holds the sum of the slopes and constants of the
    contributions whose box covers it. Returns (edges, slopes of shape cells + (n_axes,),
    constants of shape cells)."""
    lower = np.array([c[0] for c in contributions], dtype=float).reshape(-1, n_axes)
    upper = np.array([c[1] for c in contributions], dtype=float).reshape(-1, n_axes)
    slopes = np.array([c[2] for c in contributions], dtype=float).reshape(-1, n_axes)
    constants = np.array([c[3] for c in contributions], dtype=float)
    edges, covers = _axis_covers(lower, upper, n_axes)
    letters = "abcdefghijklmnopqrstuvwxy"[:n_axes]
    terms = ",".join("z" + letter for letter in letters)
    coef = np.einsum(terms + ",zq->" + letters + "q", *covers, slopes)
    intercept = np.einsum(terms + ",z->" + letters, *covers, constants)
    return edges, coef, intercept


def cut_table_with_missing(contributions, n_axes):
    """``cut_table`` with a missing bin after the bins of every axis.

    Each contribution is (lower bounds, upper bounds, slopes, constant, whether a missing
    value reaches it per axis, its constant when a feature of its model is missing, whether
    each axis is such a feature). In a cell where some axes are missing, a contribution whose
    model uses one of them adds that constant and no slope; any other adds its slopes on the
    axes that are known and its constant.
    """
    lower = np.array([c[0] for c in contributions], dtype=float).reshape(-1, n_axes)
    upper = np.array([c[1] for c in contributions], dtype=float).reshape(-1, n_axes)
    slopes = np.array([c[2] for c in contributions], dtype=float).reshape(-1, n_axes)
    constants = np.array([c[3] for c in contributions], dtype=float)
    reaches = np.array([c[4] for c in contributions], dtype=float).reshape(-1, n_axes)
    fallback = np.array([c[5] for c in contributions], dtype=float)
    modelled = np.array([c[6] for c in contributions], dtype=bool).reshape(-1, n_axes)
    edges, covers = _axis_covers(lower, upper, n_axes)
    letters = "abcdefghijklmnopqrstuvwxy"[:n_axes]
    terms = ",".join("z" + letter for letter in letters)
    coef = np.zeros([len(e) for e in edges] + [n_axes])
    intercept = np.zeros([len(e) for e in edges])
    for missing in itertools.product((False, True), repeat=n_axes):
        missing = np.array(missing)
        parts = [reaches[:, [axis]] if missing[axis] else covers[axis] for axis in range(n_axes)]
        constant_only = (modelled & missing).any(axis=1)
        part_slopes = np.where(constant_only[:, None] | missing[None, :], 0.0, slopes)
        part_constants = np.where(constant_only, fallback, constants)
        where = tuple(slice(-1, None) if m else slice(0, -1) for m in missing)
        coef[where] = np.einsum(terms + ",zq->" + letters + "q", *parts, part_slopes)
        intercept[where] = np.einsum(terms + ",z->" + letters, *parts, part_constants)
    return edges, coef, intercept


def pair_item(fidx, edges, coef, intercept):
    """A pairwise interaction in its table form."""
    return {"fidx": list(fidx), "splits1": edges[0], "splits2": edges[1], "coef1": coef[..., 0],
            "coef2": coef[..., 1], "intercept": intercept}


def add_pair(interactions, name, item):
    """Store an interaction item, or add it to the stored one of the same name on the union of
    their cuts."""
    stored = interactions.get(name)
    if stored is None:
        interactions[name] = item
        return
    old = [stored["splits1"], stored["splits2"]]
    new = [item["splits1"], item["splits2"]]
    union = [np.unique(np.concatenate([a, b])) for a, b in zip(old, new)]
    for key in ("coef1", "coef2", "intercept"):
        stored[key] = regrid(np.asarray(stored[key]), old, union) + regrid(np.asarray(item[key]), new, union)
    stored["splits1"], stored["splits2"] = union


def _split_missing(splits, coef, intercept):
    """(line pieces of the slopes, of the constants, constant of the missing bin or None)."""
    coef, intercept = np.asarray(coef, dtype=float), np.asarray(intercept, dtype=float)
    if has_missing_bin(len(coef), splits):
        return coef[:-1], intercept[:-1], float(intercept[-1])
    return coef, intercept, None


def add_main(main_effects, feature_names, j, splits, coef, intercept):
    """Add a piecewise-linear function of feature j (pieces cut by ``splits``) to its main
    effect, created when missing: each merged piece holds the sum of the two lines that cover
    it, and the missing bin the sum of the two missing bins (a function without one adds
    nothing to it)."""
    name = feature_names[j]
    stored = main_effects.get(name)
    if stored is None:
        main_effects[name] = {"fidx": [j], "splits": splits, "coef": np.asarray(coef, dtype=float),
                              "intercept": np.asarray(intercept, dtype=float)}
        return
    cuts, extra = np.asarray(stored["splits"])[1:-1], np.asarray(splits)[1:-1]
    union = np.unique(np.concatenate([extra, cuts]))
    mine = np.searchsorted(cuts, union, side="left")
    theirs = np.searchsorted(extra, union, side="left")
    old_coef, old_intercept, old_missing = _split_missing(stored["splits"], stored["coef"], stored["intercept"])
    coef, intercept, new_missing = _split_missing(splits, coef, intercept)
    merged_coef = np.concatenate([old_coef[mine] + coef[theirs], [old_coef[-1] + coef[-1]]])
    merged_intercept = np.concatenate([old_intercept[mine] + intercept[theirs], [old_intercept[-1] + intercept[-1]]])
    if old_missing is not None or new_missing is not None:
        merged_coef = np.append(merged_coef, 0.0)
        merged_intercept = np.append(merged_intercept, (old_missing or 0.0) + (new_missing or 0.0))
    main_effects[name] = {"fidx": [j], "splits": np.concatenate([[-np.inf], union, [np.inf]]),
                          "coef": merged_coef, "intercept": merged_intercept}


class InterpretLinearTreeBase:
    """Functional-ANOVA form of a fitted tree model whose leaves hold linear models.

    Parameters
    ----------
    model : model object
        The fitted model.
    feature_names : list of str
        One name per column; effects are named by them.
    feature_types : list of str
        One type per column; "categorical" columns are drawn from their values in the
        purification's pseudo-sample.
    purification : bool, default=True
        Move the one-feature parts of every interaction into main effects and centre the main
        effects.
    sample_size : int, default=10000
        Rows of the purification's pseudo-sample and of its centring grid.

    Attributes
    ----------
    effects_ : dict
        "main_effect" and "interaction" (and, for leaves whose paths split on more features,
        higher orders) to effect name to item.
    intercept_ : float
    leaf_nodes_ : list of dict
    min_, max_ : ndarray
    unique_ : dict
    n_features_in_ : int
    """

    def __init__(self, model, feature_names, feature_types, purification=True, sample_size=10000):
        self.model = model
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.purification = purification
        self.sample_size = sample_size

    def _leaf_flatting(self):
        """(leaf records, intercept) of the model; every unwrapper defines it."""
        raise NotImplementedError("%s reads no trees: an unwrapper class must define _leaf_flatting."
                                  % type(self).__name__)

    def _leaf_rearrangement(self):
        """Arrange the leaf records into ``effects_``; every unwrapper defines it."""
        raise NotImplementedError("%s arranges no leaves: an unwrapper class must define _leaf_rearrangement."
                                  % type(self).__name__)

    # ------------------------------------------------------------------ evaluation
    def _pred_func_1d(self, inputs, fidx, splits, coef, intercept):
        """Value of a main-effect item at every row of ``inputs``."""
        x = np.asarray(inputs)[:, fidx[0]]
        coef = np.asarray(coef)
        k = _bins(x, splits, len(coef))
        return _known(x, len(coef), splits) * coef[k] + np.asarray(intercept)[k]

    def _pred_func_2d(self, inputs, fidx, splits_v1, splits_v2, coef1, coef2, intercept):
        """Value of an interaction item at every row of ``inputs``."""
        inputs = np.asarray(inputs)
        coef1 = np.asarray(coef1)
        n1, n2 = coef1.shape
        xa, xb = inputs[:, fidx[0]], inputs[:, fidx[1]]
        p, q = _bins(xa, splits_v1, n1), _bins(xb, splits_v2, n2)
        return (_known(xa, n1, splits_v1) * coef1[p, q] + _known(xb, n2, splits_v2) * np.asarray(coef2)[p, q]
                + np.asarray(intercept)[p, q])

    def _pred_func_nd(self, inputs, fidx, splits, coef, intercept):
        """Value of an item over three or more features (cells cut on each, one slope per feature
        in every cell)."""
        inputs = np.asarray(inputs)
        cell = tuple(_bins(inputs[:, f], edges) for f, edges in zip(fidx, splits))
        slopes = np.asarray(coef)[cell]
        return np.sum(slopes * inputs[:, list(fidx)], axis=1) + np.asarray(intercept)[cell]

    def _item_value(self, item, X):
        order = len(item["fidx"])
        if order == 1:
            return self._pred_func_1d(X, item["fidx"], item["splits"], item["coef"], item["intercept"])
        if order == 2:
            return self._pred_func_2d(inputs=X, fidx=item["fidx"], splits_v1=item["splits1"],
                                      splits_v2=item["splits2"], coef1=item["coef1"], coef2=item["coef2"],
                                      intercept=item["intercept"])
        if order > 2:
            return self._pred_func_nd(X, item["fidx"], item["splits"], item["coef"], item["intercept"])
        return None

    def _predict_effect(self, fidx, X):
        """Output of the first effect whose "fidx" equals ``fidx`` (order included) at every row
        of X; zeros when none does."""
        wanted = _index_tuple(fidx)
        for effects in self.effects_.values():
            for item in effects.values():
                if tuple(item["fidx"]) == wanted:
                    value = self._item_value(item, X)
                    return np.zeros(np.shape(X)[0]) if value is None else value
        return np.zeros(np.shape(X)[0])

    def _predict_raw_effects(self, X):
        """The intercept plus every effect, at every row of X."""
        prediction = self.intercept_ * np.ones(np.shape(X)[0])
        for effects in self.effects_.values():
            for item in effects.values():
                value = self._item_value(item, X)
                if value is not None:
                    prediction = prediction + value
        return prediction

    def _calculate_prediction_diff(self, X):
        """The model's raw output (prediction, or log-odds of class 1) minus the decomposition's."""
        if is_regressor(self.model):
            return np.ravel(self.model.predict(X)) - self._predict_raw_effects(X)
        if is_classifier(self.model):
            p = np.clip(np.asarray(self.model.predict_proba(X))[:, 1], _PROBABILITY_CLIP, 1 - _PROBABILITY_CLIP)
            return np.log(p / (1 - p)) - self._predict_raw_effects(X)
        raise TypeError("The model to unwrap must be a regressor or a classifier.")

    # ------------------------------------------------------------------ purification
    def _pseudo_sample(self):
        """``sample_size`` rows drawn from NumPy's process-wide generator: uniform between each
        feature's minimum and maximum, or among a categorical feature's values (missing values
        left out; a column that holds nothing else stays missing)."""
        columns = []
        for i in range(self.n_features_in_):
            if self.feature_types[i] != CATEGORICAL:
                if np.isnan(self.min_[i]):
                    columns.append(np.full(self.sample_size, np.nan))
                else:
                    columns.append(np.random.uniform(self.min_[i], self.max_[i], self.sample_size))
            elif len(self.unique_[i]) == 0:
                columns.append(np.full(self.sample_size, np.nan))
            else:
                columns.append(np.random.choice(self.unique_[i], self.sample_size, replace=True))
        return np.column_stack(columns) if columns else np.zeros((self.sample_size, 0))

    def _inner_knots(self, splits, j):
        # Split points outside the feature's range cut no piece of the pseudo-sample; they would
        # give pieces of zero width.
        inner = np.asarray(splits)[1:-1]
        return inner[(inner > self.min_[j]) & (inner < self.max_[j])]

    def _marginal(self, coef, mean, knots, splits, j):
        """The fitted one-feature spline minus its mean, as one line per piece of ``splits``."""
        slopes, intercepts = get_params1d(coef, -mean, list(knots), minx=self.min_[j], maxx=self.max_[j])
        piece = np.clip(np.searchsorted(knots, np.asarray(splits)[1:], side="left"), 0, len(knots))
        return slopes[piece], intercepts[piece]

    @staticmethod
    def _with_missing_bin(values, n_bins):
        """A marginal over the pieces, with nothing for a missing bin when the item has one: a
        missing value of the feature keeps what the interaction gives it."""
        return np.append(values, 0.0) if n_bins == len(values) + 1 else values

    @own_fit()
    def _effects_purification(self):
        """Move the additive part of every interaction into main effects and the intercept."""
        # A pseudo-sample of seed 0, drawn without moving the user's process-wide generator.
        with numpy_seeded(0):
            X = self._pseudo_sample()
        main = self.effects_[_MAIN]
        interactions = self.effects_[_PAIR]
        total = 0
        for name, item in list(interactions.items()):
            j1, j2 = item["fidx"]
            knots1, knots2 = self._inner_knots(item["splits1"], j1), self._inner_knots(item["splits2"], j2)
            vector1 = np.concatenate([[self.min_[j1]] * 2, knots1, [self.max_[j1]] * 2])
            vector2 = np.concatenate([[self.min_[j2]] * 2, knots2, [self.max_[j2]] * 2])
            basis1 = create_basis(X[:, [j1]], 1, vector1)
            basis2 = create_basis(X[:, [j2]], 1, vector2)
            pseudo_response = self._pred_func_2d(inputs=X, fidx=item["fidx"], splits_v1=item["splits1"],
                                                 splits_v2=item["splits2"], coef1=item["coef1"],
                                                 coef2=item["coef2"], intercept=item["intercept"])
            with limit_threads(len(X)):
                ridge = RidgeCV().fit(np.hstack([basis1, basis2]), pseudo_response)
            lr_intercept = ridge.intercept_
            coef11, coef22 = ridge.coef_[:basis1.shape[1]], ridge.coef_[basis1.shape[1]:]
            fx1_mean = np.mean(basis1 @ coef11)
            fx2_mean = np.mean(basis2 @ coef22)
            slope1, intercept1 = self._marginal(coef11, fx1_mean, knots1, item["splits1"], j1)
            slope2, intercept2 = self._marginal(coef22, fx2_mean, knots2, item["splits2"], j2)
            n1, n2 = np.shape(item["coef1"])
            slope1, intercept1 = self._with_missing_bin(slope1, n1), self._with_missing_bin(intercept1, n1)
            slope2, intercept2 = self._with_missing_bin(slope2, n2), self._with_missing_bin(intercept2, n2)
            add_main(main, self.feature_names, j1, item["splits1"], slope1, intercept1)
            add_main(main, self.feature_names, j2, item["splits2"], slope2, intercept2)
            interactions[name] = {
                "fidx": item["fidx"], "splits1": item["splits1"], "splits2": item["splits2"],
                "coef1": np.asarray(item["coef1"]) - slope1[:, None],
                "coef2": np.asarray(item["coef2"]) - slope2[None, :],
                "intercept": (np.asarray(item["intercept"]) - intercept1[:, None] - intercept2[None, :]
                              - lr_intercept - fx1_mean - fx2_mean)}
            total += (lr_intercept + fx1_mean) + fx2_mean
        # Constants that the rearrangement took out of the leaves stay.
        self.intercept_ = self.intercept_ + total
        self._main_effect_purification()

    def _main_effect_purification(self):
        """Centre every main effect on an even grid over its feature's range."""
        for item in self.effects_[_MAIN].values():
            j = item["fidx"][0]
            grid = np.zeros((self.sample_size, self.n_features_in_))
            grid[:, j] = np.linspace(self.min_[j], self.max_[j], self.sample_size)
            bias = np.mean(self._predict_effect([j], grid))
            item["intercept"] = np.asarray(item["intercept"], dtype=float) - bias
            self.intercept_ = self.intercept_ + bias

    # ------------------------------------------------------------------ driver
    def fit(self, X):
        """Decompose the model on the feature matrix X (the model's columns in its order).

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
        """
        if X is None:
            raise ValueError("X is missing: the effects are built on training features (a data set needs a "
                             "train/test split).")
        X = np.asarray(X, dtype=np.float64)
        if X.ndim != 2 or len(X) == 0:
            raise ValueError("X must be a two-dimensional array with at least one row; got shape %s."
                             % (X.shape,))
        if len(self.feature_names) != X.shape[1] or len(self.feature_types) != X.shape[1]:
            raise ValueError("feature_names and feature_types need one entry per column of X (%d); got %d and %d."
                             % (X.shape[1], len(self.feature_names), len(self.feature_types)))
        self.min_, self.max_ = column_ranges(X)
        self.n_features_in_ = X.shape[1]
        self.unique_ = {i: np.unique(X[:, i][~np.isnan(X[:, i])]) for i in range(self.n_features_in_)
                        if self.feature_types[i] == CATEGORICAL}
        self.effects_ = {}
        self.leaf_nodes_, self.intercept_ = self._leaf_flatting()
        if len(self.leaf_nodes_) > 0:
            self._leaf_rearrangement()
            if self.purification:
                self._effects_purification()
