"""Shape features of grades 2 to 4.

The grades read as orders of statistical structure: grade 2 is the covariance (Mahalanobis
distance), grade 3 the skewness (asymmetry), grade 4 the kurtosis (tail behaviour). Explicit
grade-3 and grade-4 interactions are products of column triplets and quadruplets, and the
grade ratio compares the three-way with the two-way interaction energy of whitened rows.
"""
from itertools import combinations
from math import comb

import numpy as np
from scipy.stats import kurtosis, skew
from sklearn.base import BaseEstimator, TransformerMixin

from quorlin.data.feature_engineering.korvane._native_ops import (
    check_cap,
    combinations_at,
    top_by_variance,
    unknown_selection,
)
from quorlin.data.feature_engineering.korvane.rotation import RotorWhitening
from quorlin.utils._own_fits import own_fit

_GRADE_NAMES = {2: "mahal", 3: "skew", 4: "kurt"}
_SELECTIONS = ("all", "random", "variance")
# Distance of every row to a context that had too few rows to be described.
_FAR = 1000000.0


class MultiGradeShape(BaseEstimator, TransformerMixin):
    """Distances of each row to the centre of every context, at grades 2, 3 and 4.

    A context is a class of the target (at most 20 distinct whole-number values) or a quantile
    bin of any other target. Per context: the Mahalanobis distance (grade 2), the
    skewness-weighted (grade 3) and the kurtosis-weighted (grade 4) distance.

    Parameters
    ----------
    grades : list of int, default=[2]
        Which grades to measure: 2, 3 and/or 4.
    n_bins : int, default=5
        Number of quantile bins of the target for regression.
    regularization : float, default=1e-8
        Added to the covariance diagonal before inversion.
    """

    def __init__(self, grades=[2], n_bins=5, regularization=1e-08):  # noqa: B006 (never mutated)
        self.grades = grades
        self.n_bins = n_bins
        self.regularization = regularization
        self.contexts_ = {}
        self.context_labels_ = None
        self.bin_edges_ = None
        self.n_features_in_ = None
        self.task_ = None

    def fit(self, X, y):
        """Fit context statistics for each class/bin."""
        X = np.asarray(X, dtype=np.float32)
        y = np.asarray(y)
        self.n_features_in_ = d = X.shape[1]
        distinct = np.unique(y)
        whole = len(distinct) <= 20 and bool(np.all(distinct == distinct.astype(int)))
        self.task_ = "classification" if whole else "regression"
        if whole:
            self.context_labels_ = distinct
            contexts = y
        else:
            levels = np.linspace(0, 100, self.n_bins + 1)
            self.bin_edges_ = np.unique(np.percentile(y, levels))
            self.context_labels_ = list(range(len(self.bin_edges_) - 1))
            contexts = np.searchsorted(self.bin_edges_[1:-1], y, side="right")
        # A refit describes the contexts of its own data only.
        self.contexts_ = {}
        for label in self.context_labels_:
            rows = X[contexts == label]
            if rows.shape[0] < 2:
                continue
            record = {"mean": rows.mean(axis=0)}
            if 2 in self.grades:
                cov = np.atleast_2d(np.cov(rows.T.astype(np.float64)))
                record["cov_inv"] = np.linalg.inv(cov + self.regularization * np.eye(d))
            if 3 in self.grades:
                record["skewness"] = skew(rows, axis=0)
            if 4 in self.grades:
                record["kurtosis"] = kurtosis(rows, axis=0)
            self.contexts_[label] = record
        return self

    def transform(self, X):
        """Compute multi-grade distance features."""
        X = np.asarray(X, dtype=np.float32)
        n = X.shape[0]
        columns = []
        for label in self.context_labels_:
            record = self.contexts_.get(label)
            if record is None:
                columns.extend(np.full(n, _FAR) for _ in self.grades)
                continue
            diff = X - record["mean"]
            euclid = None
            for grade, key in ((2, "cov_inv"), (3, "skewness"), (4, "kurtosis")):
                if grade not in self.grades:
                    continue
                if key not in record:
                    if euclid is None:
                        euclid = np.sqrt(np.sum(diff ** 2, axis=1))
                    columns.append(euclid)
                elif grade == 2:
                    columns.append(np.sqrt(np.sum((diff @ record[key]) * diff, axis=1)))
                else:
                    columns.append(np.sqrt(np.sum((diff * (1 + np.abs(record[key]))) ** 2, axis=1)))
        return np.column_stack(columns)

    def fit_transform(self, X, y):
        return self.fit(X, y).transform(X)

    def get_feature_names(self):
        """Get names for shape features."""
        return [
            _GRADE_NAMES[grade] + "_ctx" + str(label)
            for label in self.context_labels_ for grade in self.grades
        ]


class ContextShape(BaseEstimator, TransformerMixin):
    """Soft memberships of each row in the contexts: one softmax of the negative distances per
    grade.

    Parameters
    ----------
    grades : list of int, default=[2]
        Handed to the inner ``MultiGradeShape``.
    n_bins : int, default=5
        Handed to the inner ``MultiGradeShape``.
    temperature : float, default=1.0
        Softmax temperature; lower is sharper.
    """

    def __init__(self, grades=[2], n_bins=5, temperature=1.0):  # noqa: B006 (never mutated)
        self.grades = grades
        self.n_bins = n_bins
        self.temperature = temperature
        self.shape_ = None

    @own_fit()
    def fit(self, X, y):
        """Fit underlying shape transformer."""
        self.shape_ = MultiGradeShape(grades=self.grades, n_bins=self.n_bins).fit(X, y)
        return self

    def transform(self, X):
        """Compute soft membership features."""
        distances = self.shape_.transform(X)
        G = len(self.grades)
        blocks = []
        for g in range(G):
            a = -distances[:, g::G] / self.temperature
            a = np.exp(a - a.max(axis=1, keepdims=True))
            blocks.append(a / a.sum(axis=1, keepdims=True))
        return np.hstack(blocks)

    def fit_transform(self, X, y):
        return self.fit(X, y).transform(X)

    def get_feature_names(self):
        """Get names for soft membership features."""
        return [
            "soft_" + _GRADE_NAMES[grade] + "_ctx" + str(label)
            for grade in self.grades for label in self.shape_.context_labels_
        ]


def _choose_combinations(X, order, cap, selection):
    """The combinations of ``order`` columns kept by a cap and a selection rule; an unknown rule
    is refused when the cap binds (it would choose nothing)."""
    d = X.shape[1]
    total = comb(d, order)
    if cap is None or selection == "all":
        return list(combinations(range(d), order))
    check_cap(cap, "the cap")
    if cap >= total:
        return list(combinations(range(d), order))
    if selection == "random":
        np.random.seed(42)
        return combinations_at(d, order, np.random.choice(total, cap, replace=False))
    if selection == "variance":
        kept, _ = top_by_variance(X, order, cap)
        return kept
    raise unknown_selection(selection, _SELECTIONS)


def _products(X, combos):
    out = np.zeros((X.shape[0], len(combos)), dtype=np.float32)
    for t, combo in enumerate(combos):
        column = X[:, combo[0]]
        for j in combo[1:]:
            column = column * X[:, j]
        out[:, t] = column
    return out


def _product_names(combos, input_features, n_features):
    if input_features is None:
        input_features = ["x" + str(i) for i in range(n_features)]
    return ["*".join(str(input_features[i]) for i in combo) for combo in combos]


class TripletShape(BaseEstimator, TransformerMixin):
    """Triplet Shape Features - explicit grade-3 interactions.

    Computes X_i * X_j * X_k for selected triplets.

    Parameters
    ----------
    max_triplets : int or None, default=50
        Maximum number of triplet features.
    selection : {"all", "random", "variance"}, default="variance"
        "random" reseeds NumPy's process-wide generator with 42 and draws from it; "variance"
        keeps the triplets whose products vary most, in ascending order of variance.
    """

    def __init__(self, max_triplets=50, selection="variance"):
        self.max_triplets = max_triplets
        self.selection = selection
        self.triplet_indices_ = None
        self.n_features_in_ = None

    def fit(self, X, y=None):
        """Determine which triplets to use."""
        X = np.asarray(X, dtype=np.float32)
        self.n_features_in_ = X.shape[1]
        self.triplet_indices_ = _choose_combinations(X, 3, self.max_triplets, self.selection)
        return self

    def transform(self, X):
        """Compute triplet features."""
        return _products(np.asarray(X, dtype=np.float32), self.triplet_indices_)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        """Get names for triplet features."""
        return _product_names(self.triplet_indices_, input_features, self.n_features_in_)


class QuadrupletShape(BaseEstimator, TransformerMixin):
    """Quadruplet Shape Features - explicit grade-4 interactions.

    Computes X_i * X_j * X_k * X_l for selected quadruplets.

    Parameters
    ----------
    max_quadruplets : int or None, default=30
        Maximum number of quadruplet features.
    selection : {"all", "random", "variance"}, default="variance"
        'all', 'random', or 'variance'.
    """

    def __init__(self, max_quadruplets=30, selection="variance"):
        self.max_quadruplets = max_quadruplets
        self.selection = selection
        self.quad_indices_ = None
        self.n_features_in_ = None

    def fit(self, X, y=None):
        """Determine which quadruplets to use."""
        X = np.asarray(X, dtype=np.float32)
        self.n_features_in_ = X.shape[1]
        self.quad_indices_ = _choose_combinations(X, 4, self.max_quadruplets, self.selection)
        return self

    def transform(self, X):
        """Compute quadruplet features."""
        return _products(np.asarray(X, dtype=np.float32), self.quad_indices_)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        """Get names for quadruplet features."""
        return _product_names(self.quad_indices_, input_features, self.n_features_in_)


class GradeRatioShape(BaseEstimator, TransformerMixin):
    """The ratio of three-way to two-way interaction energy of each whitened row.

    After whitening, E2 = sum over the column pairs of |w_i w_j| (in closed form,
    ((sum |w|)^2 - sum w^2) / 2) and E3 = the sum over a sample of at most ``max_triplets``
    triplets of |w_i w_j w_k|, scaled to stand for all triplets; the output is E3 / (E2 + 1e-8).
    A high ratio marks rows with dominant three-body structure.

    Parameters
    ----------
    max_triplets : int, default=50
        Cap on the number of triplets whose products enter the three-way energy.
    regularization : float, default=1e-8
        Passed to the whitener.
    random_state : int, default=42
        Seed of the triplet sample.
    """

    def __init__(self, max_triplets=50, regularization=1e-08, random_state=42):
        self.max_triplets = max_triplets
        self.regularization = regularization
        self.random_state = random_state
        self.whitener_ = None
        self.triplet_indices_ = None
        self.scale_ = None
        self.n_features_in_ = None

    @own_fit()
    def fit(self, X, y=None):
        X = np.asarray(X, dtype=np.float32)
        d = X.shape[1]
        self.n_features_in_ = d
        self.whitener_ = RotorWhitening(regularization=self.regularization).fit(X)
        total = comb(d, 3)
        rng = np.random.RandomState(self.random_state)
        if total == 0:
            chosen, self.scale_ = [], 0.0
        elif total <= self.max_triplets:
            chosen, self.scale_ = combinations_at(d, 3, np.arange(total)), 1.0
        else:
            chosen = combinations_at(d, 3, rng.choice(total, self.max_triplets, replace=False))
            self.scale_ = total / self.max_triplets
        self.triplet_indices_ = np.array(chosen, dtype=np.int32).reshape(-1, 3)
        return self

    def transform(self, X):
        X = np.asarray(X, dtype=np.float32)
        Xw = self.whitener_.transform(X)
        a = np.abs(Xw)
        # sum over i < j of |w_i w_j|, per row, without forming the pairs.
        E2 = np.maximum((a.sum(axis=1) ** 2 - (a ** 2).sum(axis=1)) / 2.0, 0.0)
        if len(self.triplet_indices_) == 0:
            E3 = np.zeros(X.shape[0], dtype=np.float32)
        else:
            t = self.triplet_indices_
            E3 = self.scale_ * np.sum(a[:, t[:, 0]] * a[:, t[:, 1]] * a[:, t[:, 2]], axis=1)
        return (E3 / (E2 + 1e-8)).reshape(-1, 1).astype(np.float32)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        return ["grade_ratio"]
