"""Grade-2 (bivector) features: products of column pairs.

For columns i and j the bivector component B_ij = X_i * X_j is the projection of a row onto
the basis bivector e_i ^ e_j, a pairwise nonlinear interaction.
"""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from quorlin.data.feature_engineering.korvane._native_ops import (
    check_cap,
    top_by_variance,
    unknown_selection,
)

_SELECTIONS = ("all", "random", "variance")


def _as_float32(X):
    return np.asarray(X, dtype=np.float32)


def _all_pairs(n):
    return [(i, j) for i in range(n) for j in range(i + 1, n)]


def _pair_products(X, pairs):
    out = np.zeros((X.shape[0], len(pairs)), dtype=np.float32)
    for k, (i, j) in enumerate(pairs):
        out[:, k] = X[:, i] * X[:, j]
    return out


class BivectorFeatures(BaseEstimator, TransformerMixin):
    """Products of column pairs i < j: all of them, or at most ``max_features`` chosen by the
    variance of their product or at random.

    Parameters
    ----------
    max_features : int or None, default=None
        Largest number of pairs to keep; None keeps all.
    selection : {"all", "random", "variance"}, default="all"
        How pairs are chosen when ``max_features`` is below the number of pairs. "random"
        reseeds NumPy's process-wide generator with 42 and draws from it; "variance" keeps the
        pairs whose product columns vary most, in ascending order of variance.
    """

    def __init__(self, max_features=None, selection="all"):
        self.max_features = max_features
        self.selection = selection
        self.pair_indices_ = None
        self.n_features_in_ = None
        self.pair_variances_ = None

    def fit(self, X, y=None):
        """Determine which pairs to use."""
        X = _as_float32(X)
        self.n_features_in_ = X.shape[1]
        all_pairs = _all_pairs(self.n_features_in_)
        n_pairs = len(all_pairs)
        if self.max_features is None or self.selection == "all":
            self.pair_indices_ = all_pairs
            return self
        check_cap(self.max_features, "max_features")
        if self.max_features >= n_pairs:
            self.pair_indices_ = all_pairs
        elif self.selection == "random":
            np.random.seed(42)
            drawn = np.random.choice(n_pairs, self.max_features, replace=False)
            self.pair_indices_ = [all_pairs[k] for k in drawn]
        elif self.selection == "variance":
            kept, variances = top_by_variance(X, 2, self.max_features)
            self.pair_variances_ = [np.float32(v) for v in variances]
            self.pair_indices_ = kept
        else:
            raise unknown_selection(self.selection, _SELECTIONS)
        return self

    def transform(self, X):
        """Compute bivector features."""
        return _pair_products(_as_float32(X), self.pair_indices_)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        """Get names for bivector features."""
        if input_features is None:
            input_features = ["x" + str(i) for i in range(self.n_features_in_)]
        return [str(input_features[i]) + "*" + str(input_features[j]) for i, j in self.pair_indices_]

    def get_pair_indices(self):
        """Get the indices of pairs used."""
        return self.pair_indices_


class SymmetricBivector(BaseEstimator, TransformerMixin):
    """Products of all pairs i < j, optionally preceded by the columns themselves and followed
    by the squared columns (the upper triangle of the symmetric interaction matrix).

    Parameters
    ----------
    include_squares : bool, default=True
        Append the squared columns.
    include_linear : bool, default=False
        Put the input columns first.
    """

    def __init__(self, include_squares=True, include_linear=False):
        self.include_squares = include_squares
        self.include_linear = include_linear
        self.n_features_in_ = None

    def fit(self, X, y=None):
        self.n_features_in_ = _as_float32(X).shape[1]
        return self

    def transform(self, X):
        """Compute symmetric bivector features."""
        X = _as_float32(X)
        n = self.n_features_in_
        pieces = []
        if self.include_linear:
            pieces.append(X)
        pieces.extend((X[:, i] * X[:, j])[:, None] for i, j in _all_pairs(n))
        if self.include_squares:
            pieces.extend((X[:, i] ** 2)[:, None] for i in range(n))
        return np.hstack(pieces)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)


class SelectiveBivector(BaseEstimator, TransformerMixin):
    """Products of an explicit list of column pairs (any order, repeats and squares allowed).

    Parameters
    ----------
    pairs : list of (int, int) or None, default=None
        The pairs; None until ``set_pairs`` or ``fit`` (which then takes every pair i < j).
    """

    def __init__(self, pairs=None):
        self.pairs = pairs
        self.n_features_in_ = None

    def set_pairs(self, pairs):
        """Set which pairs to use."""
        self.pairs = pairs
        return self

    def fit(self, X, y=None):
        self.n_features_in_ = _as_float32(X).shape[1]
        if self.pairs is None:
            self.pairs = _all_pairs(self.n_features_in_)
        return self

    def transform(self, X):
        """Compute specified bivector features."""
        if self.pairs is None:
            raise ValueError("Must set pairs before transform")
        return _pair_products(_as_float32(X), self.pairs)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)


class WedgeBivector(BaseEstimator, TransformerMixin):
    """Pair products weighted by the sine of the angle between the two columns.

    The weight of a pair, fixed at fit, is |sin| of the angle between the two columns taken as
    vectors over the fitted rows: nearly collinear pairs are damped towards zero, orthogonal
    pairs pass unchanged.

    Parameters
    ----------
    max_features : int or None, default=None
        Largest number of pairs to keep; None keeps all.
    selection : {"variance", "random", "all"}, default="variance"
        How pairs are chosen when ``max_features`` is below the number of pairs: the pairs whose
        plain products vary most (in ascending order of variance), or a seeded random subset.
    random_state : int, default=42
        Seed of the generator of the random subset.
    """

    def __init__(self, max_features=None, selection="variance", random_state=42):
        self.max_features = max_features
        self.selection = selection
        self.random_state = random_state
        self.n_features_in_ = None
        self.pair_indices_ = None
        self.sin_weights_ = None

    def fit(self, X, y=None):
        X = _as_float32(X)
        n, d = X.shape
        self.n_features_in_ = d
        all_pairs = _all_pairs(d)
        n_pairs = len(all_pairs)
        if self.max_features is None or self.max_features >= n_pairs or self.selection == "all":
            kept = all_pairs
        else:
            check_cap(self.max_features, "max_features")
            rng = np.random.RandomState(self.random_state)
            if self.selection == "variance":
                kept, _ = top_by_variance(X, 2, self.max_features)
            else:
                drawn = rng.choice(n_pairs, self.max_features, replace=False)
                kept = [all_pairs[k] for k in drawn]
        self.pair_indices_ = kept
        weights = np.empty(len(kept), dtype=np.float64)
        for p, (i, j) in enumerate(kept):
            fi = X[:, i].astype(np.float64)
            fj = X[:, j].astype(np.float64)
            a, b, c = fi @ fi, fj @ fj, fi @ fj
            weights[p] = np.sqrt(max(a * b - c * c, 0.0)) / (np.sqrt(a * b) + 1e-10)
        self.sin_weights_ = weights.astype(np.float32)
        return self

    def transform(self, X):
        X = _as_float32(X)
        out = np.zeros((X.shape[0], len(self.pair_indices_)), dtype=np.float32)
        for p, (i, j) in enumerate(self.pair_indices_):
            out[:, p] = (X[:, i] * X[:, j]) * self.sin_weights_[p]
        return out

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        return ["wedge_f" + str(i) + "^f" + str(j) for i, j in self.pair_indices_]
