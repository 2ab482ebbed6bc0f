"""Shear transformations: pairwise decorrelation of columns, per context, or read from a tree.

The shear transformation is pairwise decorrelation: X_i' = X_i - sum_j beta_ij * X_j with
beta_ij = cov(X_i, X_j) / var(X_j), the slope of the regression of column i on column j.
"""
import numpy as np
from scipy.special import expit
from sklearn.base import BaseEstimator, TransformerMixin

from quorlin.data.feature_engineering.korvane.rotation import _catboost_dump, _one_tree_model
from quorlin.utils._own_fits import own_fit


class PairwiseShear(BaseEstimator, TransformerMixin):
    """Pairwise shear: every column minus the coefficient-weighted sum of the other columns.

    Parameters
    ----------
    threshold : float, default=0.0
        When positive, coefficients whose magnitude is not above it are set to zero at fit.
    """

    def __init__(self, threshold=0.0):
        self.threshold = threshold
        self.beta_ = None
        self.mean_ = None

    def fit(self, X, y=None):
        X = np.asarray(X, dtype=np.float32)
        self.mean_ = X.mean(axis=0)
        covariance = np.cov((X - self.mean_).T)
        variance = np.diag(covariance)
        beta = covariance / (variance[None, :] + 1e-10)
        np.fill_diagonal(beta, 0.0)
        if self.threshold > 0:
            beta[np.abs(beta) <= self.threshold] = 0.0
        self.beta_ = beta.astype(np.float64)
        return self

    def transform(self, X):
        X = np.asarray(X, dtype=np.float32)
        return X - X @ self.beta_.T

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_beta_matrix(self):
        return self.beta_

    def get_significant_shears(self, threshold=0.1):
        p = self.beta_.shape[0]
        found = [
            {"target": i, "source": j, "beta": float(self.beta_[i, j])}
            for i in range(p) for j in range(p)
            if i != j and abs(self.beta_[i, j]) > threshold
        ]
        return sorted(found, key=lambda record: -abs(record["beta"]))


class ContextualShear(BaseEstimator, TransformerMixin):
    """Contextual Shear - different shear coefficients per context.

    Contexts are the classes of a classification target, quantile bins of a regression target,
    or, given to ``transform``, any labels such as the leaf assignments of a boosted tree.
    Contexts with at least ``min_samples`` fitted rows get a pairwise shear of their own; the
    others, and labels never fitted, use the global shear. A new fit starts from no contexts.

    Parameters
    ----------
    n_contexts : int or None, default=None
        Number of contexts for regression (uses quantiles); None for classification, which
        uses the classes.
    min_samples : int, default=10
        Minimum samples per context to fit local shear.
    """

    def __init__(self, n_contexts=None, min_samples=10):
        self.n_contexts = n_contexts
        self.min_samples = min_samples
        self.global_shear_ = None
        self.context_shears_ = {}
        self.context_labels_ = None
        self.bin_edges_ = None

    def __contexts(self, y):
        if self.n_contexts is None:
            return y
        return np.digitize(y, self.bin_edges_[1:-1])

    @own_fit()
    def fit(self, X, y):
        """Fit global and context-specific shear."""
        X = np.asarray(X, dtype=np.float32)
        y = np.asarray(y)
        self.global_shear_ = PairwiseShear().fit(X)
        if self.n_contexts is None:
            self.context_labels_ = np.unique(y)
        else:
            self.bin_edges_ = np.unique(np.percentile(y, np.linspace(0, 100, self.n_contexts + 1)))
            self.context_labels_ = list(range(len(self.bin_edges_) - 1))
        contexts = self.__contexts(y)
        # Contexts of an earlier fit must not survive a refit.
        self.context_shears_ = {}
        for label in self.context_labels_:
            mask = contexts == label
            if mask.sum() >= self.min_samples:
                self.context_shears_[label] = PairwiseShear().fit(X[mask])
            else:
                self.context_shears_[label] = self.global_shear_
        return self

    def transform(self, X, contexts=None):
        """Apply context-specific shear."""
        if contexts is None:
            return self.global_shear_.transform(X)
        X = np.asarray(X, dtype=np.float32)
        contexts = np.asarray(contexts)
        out = np.zeros_like(X)
        unmatched = np.ones(X.shape[0], dtype=bool)
        for label in np.unique(contexts):
            mask = contexts == label
            unmatched &= ~mask
            shear = self.context_shears_.get(label, self.global_shear_)
            out[mask] = shear.transform(X[mask])
        if unmatched.any():
            # Rows whose context equals no label, not even itself (NaN): the global shear.
            out[unmatched] = self.global_shear_.transform(X[unmatched])
        return out

    def fit_transform(self, X, y):
        self.fit(X, y)
        return self.transform(X, contexts=self.__contexts(np.asarray(y)))


# Refinement of the tree's levels into oblique weight vectors: a soft copy of the oblivious
# tree (gates sigmoid((z . u - c) / tau) in standardised units) trained by full-batch Adam.
_GATE_TEMPERATURE = 0.1
_EPOCHS = 200
_LEARNING_RATE = 0.01
_MAX_REFINE_ROWS = 4096


def _refined_level_weights(X, y, features, borders, classification):
    """One weight vector per tree level, in the units of X, largest magnitude 1.

    Every level starts as the indicator of its split column; training the soft tree on the
    target tilts it towards the other columns wherever an oblique split fits the target better,
    so that the weights carry the shear the tree's geometry asks for.
    """
    n, p = X.shape
    levels = len(features)
    if levels == 0:
        return np.zeros((0, p))
    # The soft tree holds rows x leaves x levels gate values: bound the rows it trains on.
    limit = max(256, min(_MAX_REFINE_ROWS, (1 << 22) // ((1 << levels) * levels)))
    rng = np.random.RandomState(42)
    rows = np.sort(rng.choice(n, limit, replace=False)) if n > limit else np.arange(n)
    X = X[rows].astype(np.float64)
    y = np.asarray(y)[rows]
    mu = X.mean(axis=0)
    sd = X.std(axis=0)
    sd[sd == 0] = 1.0
    Z = (X - mu) / sd
    if classification:
        classes = np.unique(y)
        Y = (y[:, None] == classes[None, :]).astype(np.float64)
    else:
        Y = y.astype(np.float64)[:, None]
        Y = (Y - Y.mean()) / (Y.std() or 1.0)
    U = np.zeros((levels, p))
    U[np.arange(levels), features] = 1.0
    c = (np.asarray(borders, dtype=np.float64) - mu[features]) / sd[features]
    bits = ((np.arange(2 ** levels)[:, None] >> np.arange(levels)[None, :]) & 1).astype(np.float64)
    hard = (Z @ U.T - c > 0).astype(np.int64) @ (1 << np.arange(levels))
    V = np.tile(Y.mean(axis=0), (2 ** levels, 1))
    for leaf in np.unique(hard):
        V[leaf] = Y[hard == leaf].mean(axis=0)
    params = [U, c, V]
    moments = [(np.zeros_like(q), np.zeros_like(q)) for q in params]
    for epoch in range(1, _EPOCHS + 1):
        H = expit((Z @ U.T - c) / _GATE_TEMPERATURE)  # rows x levels
        gates = np.where(bits[None, :, :] > 0, H[:, None, :], 1.0 - H[:, None, :])  # rows x leaves x levels
        P = gates.prod(axis=2)
        R = (P @ V - Y) / len(Z)
        dP = R @ V.T
        dH = np.empty_like(H)
        for level in range(levels):
            others = np.delete(gates, level, axis=2).prod(axis=2)
            dH[:, level] = (dP * others * (2.0 * bits[:, level] - 1.0)).sum(axis=1)
        dA = dH * H * (1.0 - H) / _GATE_TEMPERATURE
        grads = [dA.T @ Z, -dA.sum(axis=0), P.T @ R]
        for q, g, (m1, m2) in zip(params, grads, moments):
            m1 *= 0.9
            m1 += 0.1 * g
            m2 *= 0.999
            m2 += 0.001 * g * g
            q -= _LEARNING_RATE * (m1 / (1 - 0.9 ** epoch)) / (np.sqrt(m2 / (1 - 0.999 ** epoch)) + 1e-8)
    W = U / sd[None, :]
    largest = np.abs(W).max(axis=1, keepdims=True)
    return W / np.where(largest > 0, largest, 1.0)


class TreeShear(BaseEstimator, TransformerMixin):
    """Learn shear from dual oblivious tree-ReLU.

    A single oblivious CatBoost tree is grown on (X, y). Each level's split becomes a gate on a
    weight vector w over the input columns (the dual tree-ReLU), which starts as the indicator
    of the split column and is trained with the soft tree on the target, so that it leans on
    the columns that an oblique split would use. The learned weight vectors are decomposed into
    shear coefficients, w = e_target + sum_j lambda_j * e_j: the target is the column that
    dominates w and lambda_j the shear contribution of column j, applied at transform as
    X_target' = X_target + lambda_j * X_j.

    Parameters
    ----------
    depth : int, default=4
        Depth of the CatBoost tree.
    threshold : float, default=0.05
        A weight enters a level's shears only when its magnitude is above it, and a stored
        coefficient is applied only when its magnitude is above it. The weights of a level are
        in the units of X, scaled so that the largest has magnitude 1.
    """

    def __init__(self, depth=4, threshold=0.05):
        self.depth = depth
        self.threshold = threshold
        self.shear_params_ = []
        self.n_features_ = None

    @own_fit()
    def fit(self, X, y):
        """Fit tree and extract shear parameters."""
        X = np.asarray(X, dtype=np.float32)
        y = np.asarray(y)
        self.n_features_ = X.shape[1]
        model = _one_tree_model(y, iterations=1, depth=self.depth, learning_rate=1.0)
        model.fit(X, y)
        splits = _catboost_dump(model)["oblivious_trees"][0]["splits"]
        features = [split["float_feature_index"] for split in splits]
        thresholds = [split["border"] for split in splits]
        classification = len(np.unique(y)) <= 20
        W = _refined_level_weights(X, y, features, thresholds, classification)
        self._extract_shear_from_weights(W, thresholds)
        return self

    def _extract_shear_from_weights(self, W, thresholds):
        self.shear_params_ = []
        for level, w in enumerate(np.asarray(W, dtype=np.float64)):
            target = int(np.argmax(np.abs(w)))
            scale = abs(w[target]) if w[target] != 0 else 1.0
            shears = {}
            for j in range(self.n_features_):
                if j != target and abs(w[j]) > self.threshold:
                    lam = float(w[j] / scale)
                    shears[j] = {"lambda": lam, "beta": -lam}
            self.shear_params_.append(
                {"level": level, "target": target, "threshold": thresholds[level], "shears": shears}
            )

    def transform(self, X):
        """Apply learned shear transformation."""
        X = np.asarray(X, dtype=np.float32)
        out = X.copy()
        for record in self.shear_params_:
            target = record["target"]
            for j, coefficient in record["shears"].items():
                if abs(coefficient["beta"]) > self.threshold:
                    out[:, target] = out[:, target] - coefficient["beta"] * X[:, j]
        return out

    def fit_transform(self, X, y):
        return self.fit(X, y).transform(X)

    def get_shear_params(self):
        """Get extracted shear parameters."""
        return self.shear_params_
