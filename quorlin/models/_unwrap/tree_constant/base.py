"""The base of the unwrappers of constant-leaf tree ensembles.

An unwrapper turns the fitted trees into an intercept plus one value table per set of
features that some leaf's path splits on; the intercept plus all tables, looked up on a
row, give the ensemble's raw output for that row. Each library's unwrapper supplies only
the flattened leaves and an intercept; grouping, purification, lookup and the intercept
correction live here.

A missing value is unwrapped as the model routes it: every split of every tree sends it to
the side the library sends it, and every axis of a value table holds, after the cells between
its edges, one more cell that a missing value of that feature looks up.
"""
import numbers

import numpy as np
from sklearn.base import is_classifier, is_regressor

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models._unwrap.constants import EFFECT_NAME
from quorlin.models._unwrap.tree_constant._flat import leaf_arrays
from quorlin.models._unwrap.tree_constant.utils import purify_all
from quorlin.models._unwrap.tree_linear.base import column_ranges, has_missing_bin

# Probabilities are clipped before log-odds are taken, so that 0 and 1 stay finite.
_PROBABILITY_CLIP = 1e-07


def _rows(X):
    X = np.asarray(X, dtype=np.float64)
    if X.ndim != 2:
        raise ValueError("X must be a two-dimensional array of samples by features; got %d dimension(s)."
                         % X.ndim)
    return X


def _index_tuple(fidx):
    if isinstance(fidx, numbers.Integral):
        return (int(fidx),)
    return tuple(int(i) for i in fidx)


def _table_args(fidx, splits, values):
    return (np.asarray(fidx, dtype=np.int64).reshape(-1),
            [np.ascontiguousarray(edges, dtype=np.float64) for edges in splits],
            np.ascontiguousarray(values, dtype=np.float64))


def _effect_name(feature_names, fidx):
    return " & ".join(str(feature_names[i]) for i in fidx)


def _missing_axes(values, splits):
    """Per axis: whether the table keeps a cell for missing values after the cells between its
    edges (as many cells as edges); a table with one cell fewer sends them to its last cell."""
    return [has_missing_bin(np.shape(values)[axis], edges) for axis, edges in enumerate(splits)]


class InterpretConstantTreeBase:
    """Exact functional-ANOVA form of a fitted tree ensemble whose leaves hold constants.

    Parameters
    ----------
    model : model object
        The fitted model (a wrapper of the library estimator, or the estimator itself).
    feature_names : list of str
        One name per column of the data; effect names are made of them.
    feature_types : list of str
        One type per column; stored only.
    purification : bool, default=True
        Hand the parts of every interaction that depend on fewer of its features down to
        lower orders (each cell weighted by the share of the fitting rows that reach it),
        and centre the main effects.
    tolerance : float, default=0.001
        Largest weighted fibre mean left in a purified interaction table, as a share of the
        standard deviation of the model's raw output on the fitting rows, so that the
        decomposition does not depend on the units of the target. A two-way table whose two
        axes hold at most 1024 cells together is purified to rounding whatever the tolerance.
    sample_size : int, default=1000
        Grid points per feature on which the main effects are centred.

    Attributes
    ----------
    effects_ : dict
        Order name ("main_effect", "interaction", ...) to effect name to an entry with
        "fidx", "values", "splits" and "right_inclusive". Along axis j, "values" holds one
        cell per pair of neighbouring edges of "splits"[j] and then the cell that a missing
        value of feature "fidx"[j] looks up.
    intercept_ : float
        The constant term.
    leaf_nodes_ : sequence of dict
        The flattened leaves.
    """

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        self.model = model
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.purification = purification
        self.tolerance = tolerance
        self.sample_size = sample_size

    def _leaf_flatting(self):
        """(leaf list, intercept) of the fitted trees; every unwrapper defines it."""
        raise NotImplementedError("%s reads no trees: an unwrapper class must define _leaf_flatting."
                                  % type(self).__name__)

    def _pred_func_table(self, inputs, fidx, splits, value_table, right_inclusive):
        """One value table looked up on every row of ``inputs``; a missing value takes its axis's
        missing cell (the last cell of an axis that has one cell fewer than edges)."""
        fidx, edges, values = _table_args(fidx, splits, value_table)
        return _native.fanova_lookup(_rows(inputs), fidx, edges, values, bool(right_inclusive),
                                     n_threads=native_threads())

    def _predict_effect(self, fidx, X):
        """Output of the effect whose "fidx" equals ``fidx`` on every row of X (zeros when none has it)."""
        wanted = _index_tuple(fidx)
        for effects in self.effects_.values():
            for entry in effects.values():
                if tuple(entry["fidx"]) == wanted:
                    return self._pred_func_table(X, entry["fidx"], entry["splits"], entry["values"],
                                                 entry["right_inclusive"])
        return np.zeros(np.shape(X)[0])

    def _predict_raw_effects(self, X):
        """The intercept plus every effect, on every row of X."""
        tables = [_table_args(entry["fidx"], entry["splits"], entry["values"]) + (bool(entry["right_inclusive"]),)
                  for effects in self.effects_.values() for entry in effects.values()]
        return _native.fanova_lookup_sum(_rows(X), tables, float(self.intercept_), n_threads=native_threads())

    def _raw_output(self, X):
        """The model's own raw output: the prediction, or the log-odds of class 1."""
        if is_regressor(self.model):
            return np.asarray(self.model.predict(X), dtype=np.float64).reshape(-1)
        if is_classifier(self.model):
            p = np.clip(np.asarray(self.model.predict_proba(X))[:, 1], _PROBABILITY_CLIP, 1 - _PROBABILITY_CLIP)
            return np.log(p / (1 - p))
        raise TypeError("The model to unwrap must be a regressor or a classifier.")

    def _calculate_prediction_diff(self, X):
        """The model's raw output minus the unwrapped output, on every row of X."""
        return self._raw_output(X) - self._predict_raw_effects(X)

    def _leaf_rearrangement(self):
        """Group the leaves that split on the same features into one value table each."""
        if len(self.leaf_nodes_) == 0:
            return
        value, offsets, feature, lower, upper, missing = leaf_arrays(self.leaf_nodes_)
        self.max_order_ = int(np.max(np.diff(offsets)))
        effects = {EFFECT_NAME[order]: {} for order in range(1, self.max_order_ + 1)}
        tables, constant, _ = _native.fanova_rearrange_leaves(value, offsets, feature, lower, upper,
                                                              bool(self.FLOAT32), missing, n_threads=native_threads())
        for fidx, edges, values in tables:
            fidx = tuple(int(i) for i in fidx)
            effects[EFFECT_NAME[len(fidx)]][_effect_name(self.feature_names, fidx)] = {
                "fidx": fidx, "values": values, "splits": list(edges), "right_inclusive": self.RIGHT_INCLUDE}
        self.effects_ = effects
        self.intercept_ += constant

    def _cell_shares(self, entry):
        """Share of the fitting rows that reach each cell of an entry's table, its missing cells
        included (the cells that the lookup reads for those rows)."""
        fidx, edges, values = _table_args(entry["fidx"], entry["splits"], entry["values"])
        return _native.fanova_cell_shares(self._fitting_rows, fidx, edges, values, bool(entry["right_inclusive"]),
                                          n_threads=native_threads())

    def _interaction_purification(self, high_effects, low_effects):
        """Hand what each table of ``high_effects`` owes to fewer features down to ``low_effects``.

        Each cell weighs the share of the fitting rows that reach it, so that every interaction
        averages to nothing along each of its axes over the rows, rows with a missing value
        included: what a missing value does alone goes down to the missing cell of the lower
        order. A fibre that no row reaches is centred on its plain mean."""
        entries = list(high_effects.values())
        results = purify_all([entry["values"] for entry in entries], self._purify_tolerance,
                             [self._cell_shares(entry) for entry in entries])
        for entry, (marginals, purified) in zip(entries, results):
            entry["values"] = purified
            fidx = tuple(entry["fidx"])
            for axis in range(len(fidx)):
                sub_fidx = fidx[:axis] + fidx[axis + 1:]
                sub_edges = entry["splits"][:axis] + entry["splits"][axis + 1:]
                name = _effect_name(self.feature_names, sub_fidx)
                if name in low_effects:
                    self._merge_marginal(low_effects[name], marginals[axis], sub_edges)
                else:
                    low_effects[name] = {"fidx": sub_fidx, "values": marginals[axis], "splits": list(sub_edges),
                                         "right_inclusive": self.RIGHT_INCLUDE}

    @staticmethod
    def _merge_marginal(low, marginal, sub_edges):
        """Add a marginal table to an entry of the same features, on the union of their edges.

        Where one of the two keeps a missing cell along an axis, the sum does too; a table
        without one gives that cell its last cell's value, where it sends missing values."""
        union = [np.unique(np.hstack([own, theirs])) for own, theirs in zip(sub_edges, low["splits"])]
        low_missing = _missing_axes(low["values"], low["splits"])
        high_missing = _missing_axes(marginal, sub_edges)
        wanted = [a or b for a, b in zip(low_missing, high_missing)]

        def expand(table, edges, has_missing):
            for axis, (own, grid) in enumerate(zip(edges, union)):
                positions = np.concatenate([[0], np.digitize(own[1:-1], grid[1:-1], right=False), [len(grid) - 1]])
                counts = np.diff(positions)
                if wanted[axis]:
                    if has_missing[axis]:
                        counts = np.append(counts, 1)
                    else:
                        counts[-1] += 1
                table = np.repeat(table, counts, axis=axis)
            return table

        values_low_new = expand(np.asarray(low["values"]), low["splits"], low_missing)
        values_high_new = expand(np.asarray(marginal), sub_edges, high_missing)
        low["splits"] = union
        low["values"] = values_low_new + values_high_new

    def _main_effect_purification(self):
        """Purify main effects to intercept."""
        # The centring grid runs over the column's values, so a missing cell is shifted with
        # the rest; an all-missing column has a grid of missing values, centred on its
        # missing cell.
        main_effects = self.effects_.get(EFFECT_NAME[1])
        if main_effects is None:
            return
        for entry in main_effects.values():
            f = entry["fidx"][0]
            X = np.zeros((self.sample_size, self.n_features_in_))
            X[:, f] = np.linspace(self.min_[f], self.max_[f], self.sample_size)
            bias = float(np.mean(self._predict_effect(f, X)))
            entry["values"] = np.asarray(entry["values"], dtype=np.float64)
            entry["values"] -= bias
            self.intercept_ += bias

    def _effects_purification(self):
        """Purify higher order effects to lower order effects."""
        # Read in the units of the output on the fitting rows, which purification keeps.
        self._purify_tolerance = self.tolerance * self._output_scale(self._fitting_rows)
        try:
            order = self.max_order_
            while order > 1:
                self._interaction_purification(high_effects=self.effects_[EFFECT_NAME[order]],
                                               low_effects=self.effects_[EFFECT_NAME[order - 1]])
                order -= 1
        finally:
            del self._purify_tolerance
        self._main_effect_purification()

    def _output_scale(self, X):
        """The unit the tolerance is read in: the standard deviation of the unwrapped output on
        the rows of X (the model's raw output up to a constant). Output that does not vary on
        these rows falls back to the largest cell of any table, then to 1 when all are 0."""
        spread = float(np.std(self._predict_raw_effects(X)))
        if np.isfinite(spread) and spread > 0:
            return spread
        largest = max((float(np.max(np.abs(entry["values"]))) for effects in self.effects_.values()
                       for entry in effects.values()), default=0.0)
        return largest if np.isfinite(largest) and largest > 0 else 1.0

    def _refuse_model(self):
        """Refuse, before any row is read, a model whose trees cannot be unwrapped; an unwrapper
        class that knows such models says why here."""

    def _check_options(self):
        size = self.sample_size
        if isinstance(size, bool) or not isinstance(size, numbers.Integral) or size < 1:
            raise ValueError("sample_size must be a positive integer, got %r." % (size,))
        tolerance = self.tolerance
        if (isinstance(tolerance, bool) or not isinstance(tolerance, numbers.Real)
                or not np.isfinite(tolerance) or tolerance <= 0):
            raise ValueError("tolerance must be a positive number, got %r." % (tolerance,))

    def fit(self, X):
        """Unwrap the fitted trees on the rows of X.

        Parameters
        ----------
        X : array of shape (n_samples, n_features)
            Data whose columns follow ``feature_names``: their ranges (missing values left
            out) centre the main effects, their rows weigh the cells of the interactions in
            purification, and the mean difference between the model's raw
            output and the unwrapped output on these rows goes into the intercept.
        """
        self._check_options()
        self._refuse_model()
        X = _rows(X)
        self.min_, self.max_ = column_ranges(X)
        self.n_features_in_ = X.shape[1]
        self.effects_ = {}
        self.leaf_nodes_, intercept = self._leaf_flatting()
        self.intercept_ = float(intercept)
        if len(self.leaf_nodes_) > 0:
            self._leaf_rearrangement()
            if self.purification:
                # Kept only while purifying: the fitted unwrapper does not hold the data.
                self._fitting_rows = X
                try:
                    self._effects_purification()
                finally:
                    del self._fitting_rows
        self.intercept_ += float(np.mean(self._calculate_prediction_diff(X)))
