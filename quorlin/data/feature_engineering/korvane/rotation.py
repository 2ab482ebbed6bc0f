"""Rotations of the feature space: rotor whitening and the rotation read from a boosted tree."""
import importlib.util
import json
import os
import tempfile

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from quorlin.data.feature_engineering.korvane._native_ops import blas_threads, warn_fallback
from quorlin.utils._own_fits import own_fit

# Whether the tensor library can be loaded; it is looked up, not imported, so that loading
# the library stays light.
_HAS_TORCH = importlib.util.find_spec("torch") is not None


class RotorWhitening(BaseEstimator, TransformerMixin):
    """Whitening in the rotor form of the Mahalanobis transformation.

    A row x maps to (x - mean) . V . diag(1 / sqrt(variance + regularization)): centred,
    rotated onto the principal axes of the training rows (in order of decreasing variance) and
    scaled to unit variance along each. Euclidean distances of the output are, up to the
    regularisation, Mahalanobis distances of the input.

    When the decomposition does not converge, or there are fewer training rows than columns
    (so that some directions are not determined), the transformer only centres: rotation and
    scale become the identity, and a ``FallbackWarning`` says so.

    Parameters
    ----------
    regularization : float, default=1e-8
        Added to every variance before the inverse square root.
    """

    def __init__(self, regularization=1e-08):
        self.regularization = regularization
        self.mean_ = None
        self.components_ = None
        self.scale_ = None
        self.transform_matrix_ = None

    def fit(self, X, y=None):
        """Fit rotor to data."""
        X = np.asarray(X, dtype=np.float64)
        n, d = X.shape
        self.mean_ = X.mean(axis=0)
        if n < d:
            self.__neutral(d)
            warn_fallback(
                "Whitening needs at least as many rows as columns (" + str(n) + " rows, " + str(d)
                + " columns): the rows are only centred."
            )
            return self
        try:
            with blas_threads(4.0 * n * d * d):
                _, S, Vt = np.linalg.svd(X - self.mean_, full_matrices=False)
            self.components_ = Vt.T
            variances = np.zeros(d, dtype=np.float64)
            variances[: S.shape[0]] = S ** 2 / max(n - 1, 1)
            self.scale_ = 1.0 / np.sqrt(variances + self.regularization)
            self.transform_matrix_ = self.components_ @ np.diag(self.scale_)
        except np.linalg.LinAlgError:
            self.__neutral(d)
            warn_fallback("The whitening decomposition did not converge: the rows are only centred.")
        return self

    def __neutral(self, d):
        self.components_ = np.eye(d)
        self.scale_ = np.ones(d)
        self.transform_matrix_ = np.eye(d)

    def transform(self, X):
        """Transform to whitened space."""
        return (np.asarray(X, dtype=np.float32) - self.mean_) @ self.transform_matrix_

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def inverse_transform(self, X_whitened):
        """Transform back to original space."""
        return X_whitened @ np.linalg.pinv(self.transform_matrix_) + self.mean_

    def distance(self, X):
        """Compute whitened (Mahalanobis) distance from centroid."""
        return np.sqrt(np.sum(self.transform(X) ** 2, axis=1))

    def get_rotation_matrix(self):
        """Get the rotation matrix (principal directions)."""
        return self.components_


def _catboost_dump(model):
    """The model in CatBoost's JSON format, through a temporary file that is always removed."""
    handle = tempfile.NamedTemporaryFile(suffix=".json", delete=False)
    json_path = handle.name
    handle.close()
    try:
        model.save_model(json_path, format="json")
        with open(json_path, "r") as stream:
            return json.load(stream)
    finally:
        os.remove(json_path)


def _one_tree_model(y, **settings):
    """A CatBoost classifier for at most 20 distinct target values, else a regressor.

    The model writes no training logs (CatBoost would put a "catboost_info" folder into the
    working directory); that changes nothing of the model.
    """
    from catboost import CatBoostClassifier, CatBoostRegressor

    model_class = CatBoostClassifier if len(np.unique(y)) <= 20 else CatBoostRegressor
    return model_class(verbose=False, random_seed=42, allow_writing_files=False, **settings)


class TreeRotor(BaseEstimator, TransformerMixin):
    """Rotation of the feature space read from the splits of a boosted oblivious tree.

    The split features of the first tree become a one-hot weight matrix, from which the
    orthogonal Procrustes solution onto its sign pattern gives the rotation, and the norm of
    the skew-symmetric part of its matrix logarithm the total rotation angle (degrees).

    Parameters
    ----------
    depth : int, default=4
        Depth of the boosted trees.
    n_trees : int, default=1
        Number of boosting iterations; only the first tree shapes the rotation.
    epochs : int, default=200
        Stored only.
    lr : float, default=0.01
        Stored only.
    device : str or None, default=None
        Stored; None becomes "cuda" when the tensor library sees a CUDA device, else "cpu".
    """

    def __init__(self, depth=4, n_trees=1, epochs=200, lr=0.01, device=None):
        self.depth = depth
        self.n_trees = n_trees
        self.epochs = epochs
        self.lr = lr
        self.device = device if device else self.__default_device()
        self.n_features_ = None
        self.rotation_matrix_ = None
        self.rotation_angle_ = None

    @staticmethod
    def __default_device():
        if not _HAS_TORCH:
            return "cpu"
        import torch

        return "cuda" if torch.cuda.is_available() else "cpu"

    @own_fit()
    def fit(self, X, y):
        """Fit tree and extract rotation."""
        X = np.asarray(X, dtype=np.float32)
        y = np.asarray(y)
        self.n_features_ = X.shape[1]
        model = _one_tree_model(y, iterations=self.n_trees, depth=self.depth, learning_rate=0.1)
        model.fit(X, y)
        tree = _catboost_dump(model)["oblivious_trees"][0]
        split_features = [split["float_feature_index"] for split in tree["splits"]]
        W_onehot = np.zeros((len(split_features), self.n_features_), dtype=np.float64)
        for i, feature in enumerate(split_features):
            W_onehot[i, feature] = 1.0
        self._extract_rotation_from_weights(W_onehot)
        return self

    def _extract_rotation_from_weights(self, W):
        """Extract rotation matrix from weight matrix."""
        W = np.asarray(W, dtype=np.float64)
        m, d = W.shape[0], self.n_features_
        W_target = np.zeros_like(W)
        dominant = np.argmax(np.abs(W), axis=1) if m else np.zeros(0, dtype=np.int64)
        for i, j in enumerate(dominant):
            W_target[i, j] = np.sign(W[i, j]) if W[i, j] != 0 else 1.0
        if m < d:
            used = set(int(j) for j in dominant)
            free = [j for j in range(d) if j not in used][: d - m]
            units = np.eye(d)[free]
            W_ext, W_target_ext = np.vstack([W, units]), np.vstack([W_target, units])
        else:
            W_ext, W_target_ext = W[:d], W_target[:d]
        try:
            from scipy.linalg import orthogonal_procrustes

            self.rotation_matrix_, _ = orthogonal_procrustes(W_ext, W_target_ext)
        except Exception:
            self.rotation_matrix_ = np.eye(d)
        try:
            from scipy.linalg import logm

            A = logm(self.rotation_matrix_)
            bivector = np.real((A - A.T) / 2)
            self.rotation_angle_ = float(np.linalg.norm(bivector[np.triu_indices(d, k=1)]) * 180 / np.pi)
        except Exception:
            self.rotation_angle_ = 0.0

    def transform(self, X):
        """Apply learned rotation."""
        return np.asarray(X, dtype=np.float32) @ self.rotation_matrix_

    def fit_transform(self, X, y):
        return self.fit(X, y).transform(X)

    def get_rotation_matrix(self):
        """Get the learned rotation matrix."""
        return self.rotation_matrix_

    def get_rotation_angle(self):
        """Get total rotation angle in degrees."""
        return self.rotation_angle_
