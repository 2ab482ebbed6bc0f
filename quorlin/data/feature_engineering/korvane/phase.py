"""Phase encoding: a smooth, differentiable alternative to binning a numerical column."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin


class PhaseEncoder(BaseEstimator, TransformerMixin):
    """Cosine similarity of each value to percentile thresholds in a normalised phase space.

    Each column's fitted range maps onto the angles 0 .. pi; a value encodes against each of
    its column's thresholds (evenly spaced percentiles) as cos(angle(value) - angle(threshold)):
    1 on the threshold, -1 at the opposite end of the range. Column i * Q + q of the output
    belongs to input column i and threshold q.

    Parameters
    ----------
    n_thresholds : int, default=5
        Q, the number of thresholds per column.
    include_original : bool, default=False
        Put the input columns (as float32) in front of the encodings.
    """

    def __init__(self, n_thresholds=5, include_original=False):
        self.n_thresholds = n_thresholds
        self.include_original = include_original
        self.n_features_in_ = None
        self.thresholds_ = None
        self.vmin_ = None
        self.vrange_ = None

    def fit(self, X, y=None):
        X = np.asarray(X, dtype=np.float32)
        n, d = X.shape
        self.n_features_in_ = d
        levels = np.linspace(0, 100, self.n_thresholds)
        self.thresholds_ = np.percentile(X, levels, axis=0).T.astype(np.float32).reshape(d, self.n_thresholds)
        self.vmin_ = X.min(axis=0)
        self.vrange_ = np.maximum(X.max(axis=0) - self.vmin_, np.float32(1e-08)).astype(np.float32)
        return self

    def transform(self, X):
        X = np.asarray(X, dtype=np.float32)
        n, d = X.shape
        theta = np.pi * (X - self.vmin_) / self.vrange_
        theta_t = np.pi * (self.thresholds_ - self.vmin_[:, None]) / self.vrange_[:, None]
        phases = np.cos(theta[:, :, None] - theta_t[None, :, :]).reshape(n, d * self.n_thresholds)
        phases = phases.astype(np.float32)
        return np.hstack([X, phases]) if self.include_original else phases

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        return [
            "ph_f" + str(i) + "_q" + str(q)
            for i in range(self.n_features_in_) for q in range(self.n_thresholds)
        ]
