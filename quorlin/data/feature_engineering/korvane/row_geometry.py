"""Row geometry: where each row sits among the other rows of the data."""
from math import comb

import numpy as np
from scipy.spatial.distance import pdist
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.neighbors import NearestNeighbors

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.data.feature_engineering.korvane._native_ops import combinations_at
from quorlin.data.feature_engineering.korvane.rotation import RotorWhitening
from quorlin.utils._own_fits import own_fit

# Rows scored against the reference rows at a time (bounds the distance block in memory).
_ROW_CHUNK = 8192


class CoordinationDensity(BaseEstimator, TransformerMixin):
    """Row G0: RBF kernel density estimator — neighborhood concentration per sample.

    Each row scores the mean Gaussian similarity exp(-d^2 / (2 sigma^2)) to a fixed random
    subset of the training rows, by default as ln(density + 1e-10). Output shape
    (n_samples, 1).

    Parameters
    ----------
    bandwidth : "median" or float, default="median"
        "median" sets sigma to the median distance between reference rows divided by
        sqrt(2 ln 2) (at least 1e-8); any other value is converted to a float and used as sigma.
    n_reference : int, default=500
        Largest number of training rows used as reference points.
    log_density : bool, default=True
        Return the natural logarithm of the density (plus 1e-10).
    random_state : int, default=42
        Seed of the reference draw.
    """

    def __init__(self, bandwidth="median", n_reference=500, log_density=True, random_state=42):
        self.bandwidth = bandwidth
        self.n_reference = n_reference
        self.log_density = log_density
        self.random_state = random_state
        self.X_ref_ = None
        self.sigma_ = None

    def fit(self, X, y=None):
        """Subsample reference points and estimate bandwidth."""
        X = np.asarray(X, dtype=np.float32)
        n = X.shape[0]
        rng = np.random.RandomState(self.random_state)
        m = min(self.n_reference, n)
        self.X_ref_ = X[rng.choice(n, m, replace=False)].copy()
        if isinstance(self.bandwidth, str) and self.bandwidth == "median":
            distances = pdist(self.X_ref_.astype(np.float64)) if m >= 2 else np.zeros(0)
            median = float(np.median(distances)) if distances.size else 1.0
            sigma = max(median / np.sqrt(2 * np.log(2)), 1e-08)
        else:
            sigma = float(self.bandwidth)
        self.sigma_ = sigma
        return self

    def transform(self, X):
        """Compute RBF density for each sample."""
        X = np.asarray(X, dtype=np.float32)
        ref = self.X_ref_
        ref_norms = np.sum(ref ** 2, axis=1)[None, :]
        two_sigma2 = 2.0 * self.sigma_ ** 2
        out = np.empty(X.shape[0], dtype=np.float64)
        for start in range(0, X.shape[0], _ROW_CHUNK):
            block = X[start:start + _ROW_CHUNK]
            d2 = np.sum(block ** 2, axis=1)[:, None] + ref_norms - 2.0 * (block @ ref.T)
            d2 = np.maximum(d2, 0.0)
            out[start:start + _ROW_CHUNK] = np.mean(np.exp(-d2 / two_sigma2), axis=1)
        if self.log_density:
            out = np.log(out + 1e-10)
        return out.astype(np.float32).reshape(-1, 1)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        return ["coord_density"]


class BladeSpectrum(BaseEstimator, TransformerMixin):
    """Row G2/G3: Local blade energy spectrum from k-NN neighborhood.

    Each row's nearest training rows in whitened space are described by their blade energies:
    E1 — total L1 blade energy (grade 1), the sum of the neighbour vectors' lengths;
    E2 — summed pairwise Gram-det bivector energy (grade 2), the areas spanned by every pair;
    E3 — sampled triplet Gram-det trivector energy (grade 3), the volumes spanned by at most
    ``max_triplets`` triples of neighbours, scaled to stand for all triples. Then their
    proportions lam1..lam3, the slope alpha of the log-proportions over the grades and the
    dominant grade k_star. Output shape (n_samples, 8).

    Parameters
    ----------
    n_neighbors : int, default=10
        Each row is described by its n_neighbors + 1 nearest training rows.
    max_triplets : int, default=50
        Largest number of neighbour triples whose volumes enter E3.
    regularization : float, default=1e-8
        Passed to the whitener.
    random_state : int, default=42
        Seed of the triple sample (drawn afresh, identically, at every transform).
    """

    def __init__(self, n_neighbors=10, max_triplets=50, regularization=1e-08, random_state=42):
        self.n_neighbors = n_neighbors
        self.max_triplets = max_triplets
        self.regularization = regularization
        self.random_state = random_state
        self.whitener_ = None
        self.nn_ = None
        self.X_train_w_ = None

    @own_fit()
    def fit(self, X, y=None):
        """Fit whitener and nearest-neighbor index."""
        X = np.asarray(X, dtype=np.float32)
        self.whitener_ = RotorWhitening(regularization=self.regularization).fit(X)
        self.X_train_w_ = self.whitener_.transform(X)
        k = min(self.n_neighbors + 1, X.shape[0])
        self.nn_ = NearestNeighbors(n_neighbors=k, algorithm="auto").fit(self.X_train_w_)
        return self

    def transform(self, X):
        """Compute blade energy spectrum features."""
        X = np.asarray(X, dtype=np.float32)
        n, d = X.shape
        eps = 1e-10
        rng = np.random.RandomState(self.random_state)
        Xw = self.whitener_.transform(X)
        k = min(self.n_neighbors + 1, self.X_train_w_.shape[0])
        idx = self.nn_.kneighbors(Xw, n_neighbors=k, return_distance=False)
        n_total = comb(k, 3)
        if n_total == 0:
            triples, scale = np.zeros((0, 3), dtype=np.int32), 0.0
        else:
            n_sample = min(self.max_triplets, n_total)
            drawn = rng.choice(n_total, n_sample, replace=False)
            triples = np.array(combinations_at(k, 3, drawn), dtype=np.int32).reshape(-1, 3)
            scale = n_total / n_sample
        energies = _native.blade_energies(
            np.ascontiguousarray(self.X_train_w_, dtype=np.float64),
            np.ascontiguousarray(idx, dtype=np.int64), triples, float(scale),
            n_threads=native_threads(),
        )
        E1, E2, E3 = energies[:, 0], energies[:, 1], energies[:, 2]
        total = E1 + E2 + E3 + eps
        lam = np.column_stack([E1 / total, E2 / total, E3 / total])
        logs = np.log(np.maximum(lam, eps))
        grades = np.array([1.0, 2.0, 3.0])
        centred = grades - grades.mean()
        alpha = ((logs - logs.mean(axis=1, keepdims=True)) @ centred) / np.sum(centred ** 2)
        k_star = 1.0 + np.argmax(lam, axis=1)
        out = np.column_stack([E1, E2, E3, lam, alpha, k_star.astype(np.float64)])
        return out.astype(np.float32)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        return ["bs_E1", "bs_E2", "bs_E3", "bs_lam1", "bs_lam2", "bs_lam3", "bs_alpha", "bs_kstar"]
