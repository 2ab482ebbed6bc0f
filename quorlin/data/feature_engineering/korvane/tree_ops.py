"""Features from the leaves of a random forest grown on the data and the target.

The forest's proximity of two rows is the fraction of trees in which both reach the same leaf;
it serves as a kernel (a Nystrom feature map, a spectral embedding), and the geometry of the
leaves gives a stretch matrix of the input space.
"""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.data.feature_engineering.korvane._native_ops import blas_threads, warn_fallback
from quorlin.utils._own_fits import own_fit


def _is_classification(y):
    """Whether y is read as class labels: at most 20 distinct values, all whole numbers."""
    distinct = np.unique(y)
    if len(distinct) > 20:
        return False
    return bool(np.all(distinct == distinct.astype(int)))


def _leaf_matrix(forest, X):
    """The leaf index of every row in every tree, as int32 (one column per tree)."""
    return np.ascontiguousarray(forest.apply(X), dtype=np.int32)


def _build_proximity(a_leaves, b_leaves, chunk=200):
    """Share of trees in which row i of ``a_leaves`` and row j of ``b_leaves`` share a leaf.

    Returns a float32 matrix (rows of a_leaves, rows of b_leaves). The comparison runs in the
    native leaf kernel, which blocks the rows itself; ``chunk`` is accepted for callers that
    name it and plays no part.
    """
    a = np.ascontiguousarray(a_leaves, dtype=np.int32)
    b = np.ascontiguousarray(b_leaves, dtype=np.int32)
    return _native.leaf_proximity(a, b, n_threads=native_threads())


@own_fit()
def _grow_forest(transformer, X, y):
    """The forest step shared by the three transformers: returns (X as float32, leaves)."""
    X = np.asarray(X, dtype=np.float32)
    y = np.asarray(y)
    transformer.n_features_in_ = X.shape[1]
    forest_class = RandomForestClassifier if _is_classification(y) else RandomForestRegressor
    transformer.rf_ = forest_class(
        n_estimators=transformer.n_estimators, max_depth=transformer.max_depth,
        random_state=transformer.random_state, n_jobs=-1,
    )
    transformer.rf_.fit(X, y)
    return X, _leaf_matrix(transformer.rf_, X)


class DirectRSTransformer(BaseEstimator, TransformerMixin):
    """Stretch of the input space along the leaf geometry of a random forest.

    G sums, over every leaf of every tree, the outer product of the leaf's centroid weighted by
    its row count times the variance of its values; the stretch matrix S is the principal
    square root of G + regularization * I, and each row x maps to S x.

    Parameters
    ----------
    n_estimators : int, default=50
        Number of trees in the forest.
    max_depth : int, default=4
        Maximum tree depth.
    regularization : float, default=1e-8
        Regularization added to diagonal of G before eigendecomposition.
    random_state : int, default=42
        Seed of the forest.
    """

    def __init__(self, n_estimators=50, max_depth=4, regularization=1e-08, random_state=42):
        self.n_estimators = n_estimators
        self.max_depth = max_depth
        self.regularization = regularization
        self.random_state = random_state
        self.rf_ = None
        self.S_ = None
        self.n_features_in_ = None

    def fit(self, X, y):
        X, leaves = _grow_forest(self, X, y)
        d = X.shape[1]
        _, counts, centroids, variances = _native.leaf_centroids(
            np.ascontiguousarray(X), leaves, n_threads=native_threads()
        )
        weighted = centroids * (counts * variances)[:, None]
        G = weighted.T @ centroids + self.regularization * np.eye(d)
        try:
            with blas_threads(10.0 * d ** 3):
                eigenvalues, U = np.linalg.eigh(G)
            eigenvalues = np.maximum(eigenvalues, 0.0)
            self.S_ = (U @ np.diag(np.sqrt(eigenvalues)) @ U.T).astype(np.float32)
        except Exception as error:
            self.S_ = np.eye(d, dtype=np.float32)
            warn_fallback("The stretch matrix could not be decomposed (" + str(error)
                          + "): the identity is used, so the output equals the input.")
        return self

    def transform(self, X):
        return (np.asarray(X, dtype=np.float32) @ self.S_.T).astype(np.float32)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        return ["drs_" + str(i) for i in range(self.n_features_in_)]


class RFProximityTransformer(BaseEstimator, TransformerMixin):
    """Nystrom feature map of the forest proximity kernel.

    Landmark rows are drawn from the training data; each row is represented by its proximities
    to the landmarks, rotated into the eigenbasis of the landmark kernel and scaled by the
    inverse square roots of its eigenvalues, so that inner products of output rows approximate
    the forest proximity of the input rows. One column per landmark.

    Parameters
    ----------
    n_estimators : int, default=100
        Number of trees in the forest.
    max_depth : int, default=6
        Maximum tree depth.
    n_landmarks : int, default=50
        Number of Nystrom anchor points.
    random_state : int, default=42
        Seed of the forest and of the landmark draw.
    """

    def __init__(self, n_estimators=100, max_depth=6, n_landmarks=50, random_state=42):
        self.n_estimators = n_estimators
        self.max_depth = max_depth
        self.n_landmarks = n_landmarks
        self.random_state = random_state
        self.rf_ = None
        self.lm_leaves_ = None
        self.V_ = None
        self.w_inv_sqrt_ = None
        self.n_features_in_ = None

    def fit(self, X, y):
        X, leaves = _grow_forest(self, X, y)
        n = X.shape[0]
        rng = np.random.RandomState(self.random_state)
        n_lm = min(self.n_landmarks, n)
        self.lm_leaves_ = leaves[rng.choice(n, n_lm, replace=False)]
        K_LL = _build_proximity(self.lm_leaves_, self.lm_leaves_)
        try:
            with blas_threads(10.0 * n_lm ** 3):
                w, V = np.linalg.eigh(K_LL.astype(np.float64))
            w = np.maximum(w, 1e-10)
            self.V_ = V.astype(np.float32)
            self.w_inv_sqrt_ = (1.0 / np.sqrt(w)).astype(np.float32)
        except Exception as error:
            self.V_ = np.eye(n_lm, dtype=np.float32)
            self.w_inv_sqrt_ = np.ones(n_lm, dtype=np.float32)
            warn_fallback("The landmark kernel could not be decomposed (" + str(error)
                          + "): the output holds the raw proximities to the landmarks.")
        return self

    def transform(self, X):
        K_xL = _build_proximity(_leaf_matrix(self.rf_, np.asarray(X, dtype=np.float32)), self.lm_leaves_)
        return ((K_xL @ self.V_) * self.w_inv_sqrt_[None, :]).astype(np.float32)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        return ["rfp_" + str(i) for i in range(self.lm_leaves_.shape[0])]


class SpectralProximityTransformer(BaseEstimator, TransformerMixin):
    """Spectral embedding of the forest proximity graph.

    The symmetrically normalised Laplacian I - D^(-1/2) K D^(-1/2) of the training rows'
    proximity K is decomposed and its ``n_components`` smoothest eigenvectors after the trivial
    first one are kept. Every row, new or seen, is placed by the out-of-sample formula: its
    degree-normalised proximities to the training rows, projected on the kept eigenvectors and
    divided by their eigenvalues.

    Up to 2000 training rows the dense n x n Laplacian is decomposed exactly. Above that the
    decomposition is the Nystrom approximation from 1000 landmark rows (drawn with
    ``random_state``), so that neither memory nor time grow with the square of the row count;
    the degrees stay exact. ``transform`` reads each row's proximities to the training rows
    through the forest's leaves, without forming them row by row.

    Parameters
    ----------
    n_estimators : int, default=100
        Number of trees in the forest.
    max_depth : int, default=6
        Maximum tree depth.
    n_components : int, default=10
        Number of spectral components.
    random_state : int, default=42
        Seed of the forest (and of the landmarks above 2000 rows).
    """

    dense_limit = 2000
    n_nystrom_landmarks = 1000
    _BLOCK_ROWS = 4096

    def __init__(self, n_estimators=100, max_depth=6, n_components=10, random_state=42):
        self.n_estimators = n_estimators
        self.max_depth = max_depth
        self.n_components = n_components
        self.random_state = random_state
        self.rf_ = None
        self.train_leaves_ = None
        self.eigvecs_ = None
        self.eigvals_ = None
        self.D_inv_sqrt_train_ = None
        self.n_features_in_ = None

    def fit(self, X, y):
        X, self.train_leaves_ = _grow_forest(self, X, y)
        n = X.shape[0]
        trees = self.train_leaves_.shape[1]
        if n <= self.dense_limit:
            K = _build_proximity(self.train_leaves_, self.train_leaves_)
            degrees = K.sum(axis=1) + np.float32(1e-10)
        else:
            # Row sums of the proximity from the leaf sizes: exact, without forming K.
            ones = np.ones((n, 1))
            degrees = (_native.leaf_weighted_sums(self.train_leaves_, ones, self.train_leaves_,
                                                  n_threads=native_threads())[:, 0] / trees
                       + 1e-10).astype(np.float32)
        self.D_inv_sqrt_train_ = (1.0 / np.sqrt(degrees)).astype(np.float32)
        try:
            if n <= self.dense_limit:
                s = self.D_inv_sqrt_train_
                L = np.eye(n, dtype=np.float32) - s[:, None] * K * s[None, :]
                with blas_threads(10.0 * n ** 3):
                    eigenvalues, eigenvectors = np.linalg.eigh(L.astype(np.float64))
                n_comp = min(self.n_components + 1, n)
                self.eigvecs_ = eigenvectors[:, 1:n_comp].astype(np.float32)
                self.eigvals_ = np.maximum(eigenvalues[1:n_comp], 1e-10).astype(np.float32)
            else:
                self.eigvecs_, self.eigvals_ = self.__nystrom()
        except Exception as error:
            n_comp = min(self.n_components, n)
            self.eigvecs_ = np.zeros((n, n_comp), dtype=np.float32)
            self.eigvals_ = np.ones(n_comp, dtype=np.float32)
            warn_fallback("The proximity graph could not be decomposed (" + str(error)
                          + "): every spectral component is zero.")
        return self

    def __normalised_block(self, rows, landmarks):
        """D^(-1/2) K D^(-1/2) between the training rows ``rows`` and the landmarks."""
        s = self.D_inv_sqrt_train_.astype(np.float64)
        K = _build_proximity(self.train_leaves_[rows], self.train_leaves_[landmarks]).astype(np.float64)
        return s[rows, None] * K * s[None, landmarks]

    def __nystrom(self):
        """Smoothest Laplacian eigenvectors (after the first) of the Nystrom approximation
        A ~ A_nm A_mm^+ A_mn of the normalised proximity, from landmark rows."""
        n = self.train_leaves_.shape[0]
        rng = np.random.RandomState(self.random_state)
        landmarks = rng.choice(n, min(self.n_nystrom_landmarks, n), replace=False)
        m = len(landmarks)
        with blas_threads(10.0 * m ** 3):
            lam, P = np.linalg.eigh(self.__normalised_block(landmarks, landmarks))
        keep = lam > 1e-10 * max(lam.max(), 1e-300)
        root = P[:, keep] / np.sqrt(lam[keep])[None, :]  # A_mm^(+1/2) in the landmarks' basis
        blocks = [np.arange(start, min(start + self._BLOCK_ROWS, n)) for start in range(0, n, self._BLOCK_ROWS)]
        M = np.zeros((root.shape[1], root.shape[1]))
        for rows in blocks:
            Q = self.__normalised_block(rows, landmarks) @ root
            M += Q.T @ Q
        with blas_threads(10.0 * m ** 3):
            S, Vm = np.linalg.eigh(M)
        order = np.argsort(S)[::-1]
        S, Vm = S[order], Vm[:, order]
        n_comp = min(self.n_components + 1, int(np.sum(S > 1e-10 * max(S[0], 1e-300))))
        chosen = slice(1, n_comp)
        lift = Vm[:, chosen] / np.sqrt(S[chosen])[None, :]
        vectors = np.empty((n, max(n_comp - 1, 0)), dtype=np.float32)
        for rows in blocks:
            vectors[rows] = (self.__normalised_block(rows, landmarks) @ root) @ lift
        return vectors, np.maximum(1.0 - S[chosen], 1e-10).astype(np.float32)

    def transform(self, X):
        leaves = _leaf_matrix(self.rf_, np.asarray(X, dtype=np.float32))
        trees = leaves.shape[1]
        # Row q of K_xL . diag(s) . V and the row sum of K_xL, from the leaves' sums.
        weights = np.column_stack([self.D_inv_sqrt_train_[:, None].astype(np.float64) * self.eigvecs_,
                                   np.ones(self.train_leaves_.shape[0])])
        sums = _native.leaf_weighted_sums(self.train_leaves_, np.ascontiguousarray(weights), leaves,
                                          n_threads=native_threads()) / trees
        k = self.eigvecs_.shape[1]
        degrees = sums[:, k:] + 1e-10
        return (sums[:, :k] / degrees / self.eigvals_[None, :]).astype(np.float32)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        count = self.n_components if self.eigvecs_ is None else self.eigvecs_.shape[1]
        return ["spe_" + str(i) for i in range(count)]
