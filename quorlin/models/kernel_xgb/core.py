"""Leaf-kernel engine over a fitted XGBoost ensemble.

Two rows are similar in proportion to the share of the ensemble's trees that put them into
the same leaf. ``LeafKernelCore`` reads the ensemble's leaf tables, and predicts through five
heads that share this geometry: the exact ensemble, two Nadaraya-Watson smoothers over the
top-k kernel neighbours, ridge regression on the one-hot leaf basis and a residual repair
gated per cluster of validation rows. It also computes the local evidence, importance,
neighbour, head-nomination and weakness analyses that the public models chart.

The leaf co-occurrence counts and every row's top-k neighbours come from the native kernel,
which never forms the query-by-training count matrix.
"""

import numpy as np
import pandas as pd
from scipy import sparse
from scipy.linalg import cho_factor, cho_solve
from scipy.special import expit as _sigmoid

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models._checks import named_as_at_fit
from quorlin.utils._threads import limit_threads
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.utils._own_fits import own_fit
from lumaplot._streams import say

_VALID_HEADS = ("exact_gbdt", "gnw_label", "gnw_leaf", "krr", "residual_gnw")

# Added to sums, norms and standard deviations so that degenerate inputs stay finite.
_EPS = 1e-12
# Probabilities are clipped to [_P_CLIP, 1 - _P_CLIP] before logarithms.
_P_CLIP = 1e-06
# Validation rows that vote on the cluster of a query row.
_ROUTING_NEIGHBOURS = 25
# Values of the n x k x d neighbour differences of the importance held at once.
_IMPORTANCE_BLOCK = 1 << 22

_RESIDUAL_WARNING = ("residual_gnw requested but no residual correction was fit; returning base "
                     "prediction. Pass X_val/y_val to fit().")


def _unwrap_xgb(base_model):
    """The XGBoost estimator inside a model wrapper (its ``estimator``), or the model itself."""
    if hasattr(base_model, "estimator"):
        return base_model.estimator
    return base_model


def _extract_leaf_scores(xgb_estimator):
    """Per tree, in tree order, the map from leaf node id to leaf value.

    The values are those of the booster's tree table ("Gain" of the rows whose "Feature"
    is "Leaf").
    """
    table = xgb_estimator.get_booster().trees_to_dataframe()
    n_trees = int(table["Tree"].max()) + 1
    leaves = table[table["Feature"] == "Leaf"]
    tree = leaves["Tree"].to_numpy().astype(np.int64)
    order = np.argsort(tree, kind="stable")  # tree by tree, table order inside a tree
    tree = tree[order]
    nodes = leaves["Node"].to_numpy().astype(np.int64)[order].tolist()
    gains = leaves["Gain"].to_numpy().astype(np.float64)[order].tolist()
    bounds = np.searchsorted(tree, np.arange(n_trees + 1))
    return [dict(zip(nodes[bounds[t]:bounds[t + 1]], gains[bounds[t]:bounds[t + 1]])) for t in range(n_trees)]


def _lookup_table(maps, dtype):
    """The maps (one per tree, node id to value) as one flat array for vectorised lookups.

    Returns (flat, base, size): the value of node id v of tree t sits at flat[base[t] + v] for
    0 <= v < size[t]; the last entry of flat marks ids that no map holds.
    """
    keys = [np.fromiter(m.keys(), dtype=np.int64, count=len(m)) for m in maps]
    size = np.array([int(k.max()) + 1 if k.size and k.max() >= 0 else 0 for k in keys], dtype=np.int64)
    base = np.concatenate([[0], np.cumsum(size)[:-1]]).astype(np.int64) if len(maps) else np.zeros(0, np.int64)
    total = int(size.sum())
    flat = np.zeros(total + 1, dtype=dtype)
    present = np.zeros(total + 1, dtype=bool)
    for t, (m, k) in enumerate(zip(maps, keys)):
        inside = k >= 0
        pos = base[t] + k[inside]
        flat[pos] = np.fromiter(m.values(), dtype=dtype, count=len(m))[inside]
        present[pos] = True
    return flat, present, base, size


def _table_positions(leaf_idx, base, size, missing):
    ids = np.asarray(leaf_idx, dtype=np.int64)
    inside = (ids >= 0) & (ids < size[None, :])
    return np.where(inside, ids + base[None, :], missing)


def _build_sparse_leaf_indicator(leaf_idx, leaf_to_col, total_cols):
    """One-hot leaf basis: an n x total_cols CSR matrix of float32 with one 1 per tree and row.

    Raises
    ------
    KeyError
        A leaf id that its tree's column map does not hold.
    """
    leaf_idx = np.asarray(leaf_idx)
    n, n_trees = leaf_idx.shape
    cols, present, base, size = _lookup_table(leaf_to_col, np.int64)
    pos = _table_positions(leaf_idx, base, size, len(cols) - 1)
    known = present[pos]
    if not known.all():
        row, tree = np.argwhere(~known)[0]
        raise KeyError(int(leaf_idx[row, tree]))
    rows = np.repeat(np.arange(n, dtype=np.int64), n_trees)
    data = np.ones(n * n_trees, dtype=np.float32)
    return sparse.csr_matrix((data, (rows, cols[pos].ravel())), shape=(n, int(total_cols)))


def _topk_per_row(weights, k):
    """The k largest entries of every row, largest first.

    Equal values are kept and ordered by the lower column index, the rule of the native
    kernel. With k at or above the number of columns every column is returned.

    Returns
    -------
    idx : ndarray of int64, shape (n, min(k, m))
    vals : ndarray, shape (n, min(k, m))
    """
    weights = np.asarray(weights)
    n, m = weights.shape
    if k >= m:
        idx = np.argsort(-weights, axis=1, kind="stable")
        return idx.astype(np.int64), np.take_along_axis(weights, idx, axis=1)
    if k <= 0:
        return np.zeros((n, 0), dtype=np.int64), np.zeros((n, 0), dtype=weights.dtype)
    kth = -np.partition(-weights, k - 1, axis=1)[:, k - 1:k]
    above = weights > kth
    at_kth = weights == kth
    wanted = (k - above.sum(axis=1))[:, None]
    chosen = above | (at_kth & (np.cumsum(at_kth, axis=1) <= wanted))
    cols = np.nonzero(chosen)[1].reshape(n, k)
    vals = np.take_along_axis(weights, cols, axis=1)
    order = np.argsort(-vals, axis=1, kind="stable")
    return np.take_along_axis(cols, order, axis=1).astype(np.int64), np.take_along_axis(vals, order, axis=1)


def _logit(p, eps=1e-06):
    """Log-odds of p clipped to [eps, 1 - eps]."""
    p = np.clip(p, eps, 1 - eps)
    return np.log(p / (1 - p))


def _log_loss_rows(p, y):
    """Per-row log loss of probabilities p against 0/1 outcomes y, p and 1 - p clipped."""
    a = np.clip(p, _P_CLIP, 1 - _P_CLIP)
    b = np.clip(1 - p, _P_CLIP, 1 - _P_CLIP)
    return -(y * np.log(a) + (1 - y) * np.log(b))


def _leaf_codes(leaf_idx):
    """Leaf ids as the C-contiguous int32 matrix the native kernel reads."""
    leaf_idx = np.asarray(leaf_idx)
    if leaf_idx.size and (leaf_idx.min() < np.iinfo(np.int32).min or leaf_idx.max() > np.iinfo(np.int32).max):
        raise ValueError("Leaf ids must fit into 32-bit integers.")
    return np.ascontiguousarray(leaf_idx, dtype=np.int32)


class LeafKernelCore:
    """Leaf-kernel engine of a fitted XGBoost regressor or two-class classifier.

    Parameters
    ----------
    base_model : fitted XGBoost estimator, or a model wrapper holding one in ``estimator``
    classification : bool, default=False
        The model is a two-class classifier: fitted values are margins (log-odds).
    kernel_topk : int, default=200
        Training neighbours kept per query by the kernel-weighted heads.
    kernel_rho : float, default=1.0
        Exponent applied to the kept kernel values before they are normalised.
    ridge_lambda : float, default=1.0
        Ridge penalty of the "krr" head.
    n_clusters : int, default=8
        Validation clusters of the residual repair.
    nystrom_landmarks : int, default=300
        Most landmark rows of the validation clustering.
    residual_gamma_max : float, default=1.5
        Upper end of a classifier's shrinkage grid.
    gate_mode : str, default="defensive"
        "defensive" gates; any other value gives the adaptive gates.
    gate_tmin : float, default=1.96
        Significance threshold of the gates.
    shrink_tau : float, default=20.0
        Size shrinkage of the adaptive gate.
    random_state : int, default=0
        Seed of the landmark draw and of k-means.
    """

    def __init__(self, base_model, classification=False, kernel_topk=200, kernel_rho=1.0, ridge_lambda=1.0,
                 n_clusters=8, nystrom_landmarks=300, residual_gamma_max=1.5, gate_mode="defensive",
                 gate_tmin=1.96, shrink_tau=20.0, random_state=0):
        self.base_model = base_model
        self.classification = classification
        self.kernel_topk = int(kernel_topk)
        self.kernel_rho = float(kernel_rho)
        self.ridge_lambda = float(ridge_lambda)
        self.n_clusters = int(n_clusters)
        self.nystrom_landmarks = int(nystrom_landmarks)
        self.residual_gamma_max = float(residual_gamma_max)
        self.gate_mode = gate_mode
        self.gate_tmin = float(gate_tmin)
        self.shrink_tau = float(shrink_tau)
        self.random_state = int(random_state)

        self._xgb = None
        self._X_train = None
        self._y_train = None
        self._n_trees = None
        self._leaf_scores = None
        self._leaf_idx_train = None
        self._leaf_to_col = None
        self._total_cols = None
        self._Z_train = None
        self._base_score = None
        self._fhat_train = None
        self._krr_coefs = None
        self._residuals_train = None
        self._global_gamma = None
        self._cluster_labels = None
        self._cluster_gamma = None
        self._X_val = None

    # ------------------------------------------------------------------ fit
    def fit(self, X, y, X_val=None, y_val=None, verbose=False):
        """Read the ensemble's leaves on the training rows; with validation rows, fit the
        residual repair too.

        Returns
        -------
        self
        """
        with_validation = X_val is not None and y_val is not None
        if with_validation:
            self._check_validation(X_val, y_val)
        X = np.asarray(X, dtype=np.float64)
        y = np.asarray(y, dtype=np.float64).ravel()
        self._X_train, self._y_train = X, y
        self._xgb = _unwrap_xgb(self.base_model)
        self._leaf_scores = _extract_leaf_scores(self._xgb)
        self._n_trees = len(self._leaf_scores)
        self._leaf_idx_train = self._apply(X)

        leaf_to_col, offset = [], 0
        for scores in self._leaf_scores:
            ids = sorted(scores)
            leaf_to_col.append(dict(zip(ids, range(offset, offset + len(ids)))))
            offset += len(ids)
        self._leaf_to_col, self._total_cols = leaf_to_col, offset
        self._Z_train = _build_sparse_leaf_indicator(self._leaf_idx_train, self._leaf_to_col, self._total_cols)

        margin = np.asarray(self._xgb.predict(self._base_input(X), output_margin=True), dtype=np.float64).ravel()
        leaf_sum = self._sum_leaf_scores(self._leaf_idx_train)
        self._base_score = float(np.median(margin - leaf_sum))
        self._fhat_train = leaf_sum + self._base_score
        # The ridge system of the "krr" head (L x L, L the number of leaves) is solved when
        # that head is first used.
        self._krr_coefs = None

        if with_validation:
            self._fit_residual_correction(X_val, y_val, verbose=verbose)
        if verbose:
            say("  [LeafKernel] n_train=%d, n_trees=%d, leaf_cols=%d, head_default=exact_gbdt"
                  % (X.shape[0], self._n_trees, self._total_cols))
        return self

    def _check_validation(self, X_val, y_val):
        n_val = np.shape(X_val)[0] if np.ndim(X_val) else 0
        n_y = np.asarray(y_val).size
        if n_y != n_val:
            raise ValueError("X_val and y_val need one target per validation row: got %d rows and %d targets."
                             % (n_val, n_y))
        if n_val < int(self.n_clusters):
            raise ValueError("The residual repair clusters the validation rows into n_clusters=%d groups and "
                             "needs at least that many validation rows, but got %d. Pass more validation rows "
                             "or a smaller n_clusters." % (int(self.n_clusters), n_val))

    def _apply(self, X):
        """Leaf node id of every row in every tree, n x T int64."""
        # XGBoost routes rows with too few columns as if the rest were missing, without a word.
        expected = getattr(self._xgb, "n_features_in_", None)
        if expected is not None and np.ndim(X) == 2 and np.shape(X)[1] != expected:
            raise ValueError("X has %d features, but the model was fitted on %d features."
                             % (np.shape(X)[1], expected))
        leaves = np.asarray(self._xgb.apply(self._base_input(X)))
        return leaves.reshape(leaves.shape[0], -1).astype(np.int64)

    def _base_input(self, X):
        """The rows as the XGBoost model reads them: a model fitted on a data frame checks the
        column names of what it is given, so the rows (held as an array here) get the names it
        was fitted on, in its order; a model fitted on an array takes the array."""
        return named_as_at_fit(X if hasattr(X, "iloc") else np.asarray(X), getattr(self._xgb, "feature_names_in_", None))

    def _sum_leaf_scores(self, leaf_idx):
        """Summed leaf values of every row (without the base score); unknown ids add 0.0."""
        values, _, base, size = _lookup_table(self._leaf_scores, np.float64)
        pos = _table_positions(leaf_idx, base, size, len(values) - 1)
        # Trees x rows, reduced over the first axis: the trees are added in order.
        return values[pos.T].sum(axis=0) if pos.shape[1] else np.zeros(pos.shape[0])

    def _fit_krr_target(self, y):
        """Target of the ridge head: the targets, or a classifier's training margins."""
        if self.classification:
            return np.asarray(self._fhat_train, dtype=np.float64)
        return np.asarray(y, dtype=np.float64)

    def _ridge_coefficients(self):
        """Coefficients of the ridge head on the one-hot leaf basis, solved at first use."""
        if self._krr_coefs is None:
            Z = self._Z_train
            A = (Z.T @ Z).toarray()
            r = np.asarray(Z.T @ self._fit_krr_target(self._y_train), dtype=np.float64).ravel()
            A[np.diag_indices_from(A)] += self.ridge_lambda
            try:
                beta = cho_solve(cho_factor(A, lower=True), r)
            except np.linalg.LinAlgError:
                beta = np.linalg.solve(A, r)
            self._krr_coefs = np.asarray(beta, dtype=np.float64)
        return self._krr_coefs

    # ---------------------------------------------------------------- heads
    def predict(self, X, head="exact_gbdt"):
        """Predictions of one head: target scale for a regressor; margins for a classifier,
        except "gnw_label", a share of positive labels."""
        if not (isinstance(head, str) and head in _VALID_HEADS):
            raise ValueError("Unknown head %r; choose from %r." % (head, _VALID_HEADS))
        if self._xgb is None:
            raise RuntimeError("LeafKernelCore.fit() must be called first.")
        X = np.asarray(X, dtype=np.float64)
        if head == "exact_gbdt":
            return self._predict_exact_gbdt(X)
        if head == "gnw_label":
            return self._predict_gnw(X, self._y_train)
        if head == "gnw_leaf":
            return self._predict_gnw(X, self._fhat_train)
        if head == "krr":
            return self._predict_krr(X)
        return self._predict_residual_gnw(X)

    def _predict_exact_gbdt(self, X):
        return self._sum_leaf_scores(self._apply(X)) + self._base_score

    def _kernel_counts(self, X, train_leaf_idx=None):
        """(counts, leaf ids): the n_q x n_train float64 numbers of trees shared with every
        training row (or with the rows of ``train_leaf_idx``), and the queries' leaf ids."""
        leaf_idx = self._apply(X)
        reference = self._leaf_idx_train if train_leaf_idx is None else train_leaf_idx
        shares = _native.leaf_proximity(_leaf_codes(leaf_idx), _leaf_codes(reference), n_threads=native_threads())
        # The float32 shares are count / T rounded once: counts below 2**23 come back exactly.
        return np.rint(shares.astype(np.float64) * self._n_trees), leaf_idx

    def _topk_kernel(self, query_leaf_idx, reference_leaf_idx, k):
        """(idx, kvals): the k reference rows of largest kernel value per query, largest
        first (equal values by the lower row number), and those kernel values."""
        idx, counts = _native.leaf_cooccurrence_topk(_leaf_codes(query_leaf_idx), _leaf_codes(reference_leaf_idx),
                                                     k, n_threads=native_threads())
        return idx, counts / float(self._n_trees)

    def _normalized_weights(self, X, return_aux=False, train_leaf_idx=None):
        """Top-k neighbours of every query and their normalised weights.

        ``train_leaf_idx`` gives other reference rows (a context set) in place of the
        training rows.

        Returns
        -------
        (idx, w) or (idx, w, kvals), each n_q x k, neighbours by decreasing kernel value.
        """
        reference = self._leaf_idx_train if train_leaf_idx is None else train_leaf_idx
        k = min(self.kernel_topk, reference.shape[0])
        idx, kvals = self._topk_kernel(self._apply(X), reference, k)
        s = np.maximum(kvals, 0.0) ** self.kernel_rho
        w = s / (s.sum(axis=1, keepdims=True) + _EPS)
        if return_aux:
            return idx, w, kvals
        return idx, w

    def _predict_gnw(self, X, values, train_leaf_idx=None):
        idx, w = self._normalized_weights(X, train_leaf_idx=train_leaf_idx)
        return (w * np.asarray(values)[idx]).sum(axis=1)

    def _predict_krr(self, X):
        Z = _build_sparse_leaf_indicator(self._apply(X), self._leaf_to_col, self._total_cols)
        return np.asarray(Z @ self._ridge_coefficients(), dtype=np.float64).ravel()

    # ------------------------------------------------------- residual repair
    def _fit_residual_correction(self, X_val, y_val, verbose=False):
        """Learn the shrinkage of the residual repair from validation rows.

        For a classifier the residuals are probabilities (y - p) and the repair moves the
        probability, so the shrinkage is searched, gated and applied on that one scale.
        """
        X_val = np.asarray(X_val, dtype=np.float64)
        y_val = np.asarray(y_val, dtype=np.float64).ravel()
        self._X_val, self._y_val_cache = X_val, y_val
        if self.classification:
            self._residuals_train = self._y_train - _sigmoid(self._fhat_train)
        else:
            self._residuals_train = self._y_train - self._fhat_train

        idx_val, w_val = self._normalized_weights(X_val)
        q_val = (w_val * self._residuals_train[idx_val]).sum(axis=1)
        base = self._predict_exact_gbdt(X_val)
        if self.classification:
            p_val_base = _sigmoid(base)
            e_val = y_val - p_val_base
            self._global_gamma = self._grid_gamma_logloss(p_val_base, y_val, delta=q_val)
        else:
            p_val_base = None
            e_val = y_val - base
            num = float(np.sum(e_val * q_val))
            den = float(np.sum(q_val ** 2)) + _EPS
            self._global_gamma = float(np.clip(num / den, 0.0, 1.0))

        self._cluster_labels = self._cluster_validation(X_val)
        if self.gate_mode == "defensive":
            self._cluster_gamma = self._defensive_gates(e_val, q_val, y_val, p_val_base)
        else:
            self._cluster_gamma = self._adaptive_gates(e_val, q_val, y_val, p_val_base)
        if verbose:
            say("  [LeafKernel] global gamma* = %.3f, n_clusters = %s, gate_mode = %s"
                  % (self._global_gamma, self.n_clusters, self.gate_mode))

    def _grid_gamma_logloss(self, p_base, y_val, grid=31, delta=None):
        """Shrinkage of a classifier's repair with the lowest validation log loss, on an even
        grid from 0 to ``residual_gamma_max`` (ties keep the smaller value).

        ``delta`` is the smoothed probability residual of the validation rows; without it,
        it is smoothed from the stored validation rows as the gap between the smoothed
        labels and the smoothed base probabilities.
        """
        y_val = np.asarray(y_val, dtype=np.float64).ravel()
        if delta is None:
            idx_val, w_val = self._normalized_weights(self._X_val)
            p_y_smooth = (w_val * self._y_train[idx_val]).sum(axis=1)
            p_oof_smooth = (w_val * _sigmoid(self._fhat_train)[idx_val]).sum(axis=1)
            delta = p_y_smooth - p_oof_smooth
        gammas = np.linspace(0.0, self.residual_gamma_max, int(grid))
        p_new = np.clip(np.asarray(p_base)[None, :] + gammas[:, None] * np.asarray(delta)[None, :],
                        _P_CLIP, 1 - _P_CLIP)
        losses = -np.mean(y_val * np.log(p_new) + (1 - y_val) * np.log(1 - p_new), axis=1)
        best_gamma, best_loss = 0.0, np.inf
        for gamma, loss in zip(gammas, losses):
            if loss < best_loss:
                best_gamma, best_loss = float(gamma), loss
        return best_gamma

    def _predict_residual_gnw(self, X):
        base = self._predict_exact_gbdt(X)
        if self._global_gamma is None:
            warn(_RESIDUAL_WARNING, QuorlinWarning, stacklevel=2)
            return base
        idx, w = self._normalized_weights(X)
        r_hat = (w * self._residuals_train[idx]).sum(axis=1)
        if self._cluster_gamma is not None and self._X_val is not None:
            gamma = np.asarray(self._cluster_gamma)[self._assign_clusters(X)]
        else:
            gamma = np.full(len(base), self._global_gamma)
        step = gamma * r_hat
        if not self.classification:
            return base + step
        # The residuals are probabilities: the repaired probability is read back as a margin.
        repaired = _logit(np.clip(_sigmoid(base) + step, _P_CLIP, 1 - _P_CLIP), eps=_P_CLIP)
        return np.where(step == 0, base, repaired)

    # ------------------------------------------------ validation clusters
    @own_fit()
    def _cluster_validation(self, X_val):
        """Nyström spectral clustering of the validation rows under the leaf kernel."""
        from sklearn.cluster import KMeans

        X_val = np.asarray(X_val, dtype=np.float64)
        Z_val = _build_sparse_leaf_indicator(self._apply(X_val), self._leaf_to_col, self._total_cols)
        n_val = X_val.shape[0]
        m = min(self.nystrom_landmarks, n_val)
        land_idx = np.random.default_rng(self.random_state).choice(n_val, size=m, replace=False)
        Z_land = Z_val[land_idx]
        n_trees = float(self._n_trees)
        C = ((Z_val @ Z_land.T).toarray() / n_trees).astype(np.float64)
        W = ((Z_land @ Z_land.T).toarray() / n_trees).astype(np.float64)
        lam, V = np.linalg.eigh(W + 1e-8 * np.eye(m))
        lam = np.maximum(lam, 1e-8)
        W_inv_half = (V / np.sqrt(lam)) @ V.T
        Phi = C @ W_inv_half
        U = np.linalg.svd(Phi, full_matrices=False)[0]
        k = min(self.n_clusters, U.shape[1])
        U_k = U[:, :k]
        U_k = U_k / (np.linalg.norm(U_k, axis=1, keepdims=True) + _EPS)
        with limit_threads(n_val):
            kmeans = KMeans(n_clusters=self.n_clusters, n_init=10, random_state=self.random_state).fit(U_k)
        return kmeans.labels_

    def _cluster_members(self):
        labels = np.asarray(self._cluster_labels)
        return [np.flatnonzero(labels == g) for g in range(self.n_clusters)]

    def _defensive_gates(self, e_val, q_val, y_val, p_val_base):
        """γ* for every cluster, except 0 where the correction significantly harms it."""
        gamma_star = self._global_gamma
        gammas = np.full(self.n_clusters, gamma_star, dtype=np.float64)
        e_val, q_val = np.asarray(e_val), np.asarray(q_val)
        if self.classification:
            p_base = np.asarray(p_val_base)
            p_corrected = np.clip(p_base + gamma_star * q_val, _P_CLIP, 1 - _P_CLIP)
            y = np.asarray(y_val)
            delta = _log_loss_rows(p_base, y) - _log_loss_rows(p_corrected, y)
        else:
            delta = e_val ** 2 - (e_val - gamma_star * q_val) ** 2
        for g, rows in enumerate(self._cluster_members()):
            n_g = len(rows)
            if n_g < 2:
                continue
            d = delta[rows]
            t_g = d.mean() / ((d.std(ddof=1) + _EPS) / np.sqrt(n_g))
            if t_g < -self.gate_tmin:
                gammas[g] = 0.0
        return gammas

    def _adaptive_gates(self, e_val, q_val, y_val, p_val_base):
        """0 for every cluster, except the shrunken own slope where it is significant."""
        gammas = np.zeros(self.n_clusters, dtype=np.float64)
        e_val, q_val = np.asarray(e_val), np.asarray(q_val)
        for g, rows in enumerate(self._cluster_members()):
            n_g = int(len(rows))
            if n_g < 2:
                continue
            e_g, q_g = e_val[rows], q_val[rows]
            num = float(np.sum(e_g * q_g))
            den = float(np.sum(q_g ** 2)) + _EPS
            gamma_unc = num / den
            if gamma_unc <= 0:
                continue
            gamma_clip = float(np.clip(gamma_unc, 0.0, 1.0))
            sigma_g = float(np.std(e_g - gamma_unc * q_g, ddof=1)) + _EPS
            z_g = num / (sigma_g * np.sqrt(den))
            if abs(z_g) < self.gate_tmin:
                continue
            gammas[g] = n_g / (n_g + self.shrink_tau) * gamma_clip
        return gammas

    def _assign_clusters(self, X):
        """Cluster of every query row: a vote of its 25 nearest validation rows, weighted by
        their kernel values (equal votes: the lowest cluster)."""
        if self._X_val is None or self._cluster_labels is None:
            raise RuntimeError("Cluster routing requires a validation fit.")
        query = self._apply(X)
        reference = self._apply(self._X_val)
        k = min(_ROUTING_NEIGHBOURS, reference.shape[0])
        idx, vals = self._topk_kernel(query, reference, k)
        n_q = query.shape[0]
        labels = np.asarray(self._cluster_labels, dtype=np.int64)
        cells = np.arange(n_q, dtype=np.int64)[:, None] * self.n_clusters + labels[idx]
        votes = np.bincount(cells.ravel(), weights=vals.ravel(), minlength=n_q * self.n_clusters)
        return np.argmax(votes.reshape(n_q, self.n_clusters), axis=1).astype(np.int64)

    # ------------------------------------------------------------ analyses
    @staticmethod
    def _names(feature_names, d):
        if feature_names is None:
            return ["x%d" % j for j in range(d)]
        return list(feature_names)

    def explain_local(self, X, feature_names=None):
        """The local evidence ledger: every query's top-k neighbours and six evidence
        measures.

        For a classifier "C_cal" is the weighted mean of label minus probability, so that
        both terms are on one scale.
        """
        X = np.asarray(X, dtype=np.float64)
        idx, w, kvals = self._normalized_weights(X, return_aux=True)
        topk_y = self._y_train[idx]
        topk_fhat = self._fhat_train[idx]
        y_bar = (w * topk_y).sum(axis=1)
        q_bar = (w * topk_fhat).sum(axis=1)
        delta_y = (w * (topk_y - y_bar[:, None]) ** 2).sum(axis=1)
        delta_q = (w * (topk_fhat - q_bar[:, None]) ** 2).sum(axis=1)
        q_query = self._predict_exact_gbdt(X)
        G_q = np.abs(q_query - q_bar)
        neff = 1.0 / ((w ** 2).sum(axis=1) + _EPS)
        delta_K = 2.0 * (1.0 - (w * kvals).sum(axis=1))
        fitted = _sigmoid(topk_fhat) if self.classification else topk_fhat
        C_cal = (w * (topk_y - fitted)).sum(axis=1)
        return {
            "predictions": q_query,
            "topk_idx": idx,
            "topk_weights": w,
            "topk_y": topk_y,
            "topk_fhat": topk_fhat,
            "topk_K": kvals,
            "neff": neff,
            "delta_y": delta_y,
            "delta_q": delta_q,
            "G_q": G_q,
            "delta_K": delta_K,
            "C_cal": C_cal,
            "feature_names": self._names(feature_names, X.shape[1]),
            "X": X,
        }

    def importance_global(self, X, feature_names=None):
        """Features ranked by how closely each query's kernel neighbours agree with it,
        relative to the feature's spread over the training rows."""
        X = np.asarray(X, dtype=np.float64)
        idx, w = self._normalized_weights(X)
        n, k = idx.shape
        d = X.shape[1]
        names = self._names(feature_names, d)
        disp = np.empty((n, d))
        block = max(1, _IMPORTANCE_BLOCK // max(1, k * d))
        for start in range(0, n, block):
            rows = slice(start, start + block)
            diff = self._X_train[idx[rows]] - X[rows, None, :]
            disp[rows] = np.einsum("ij,ijf->if", w[rows], diff ** 2)
        global_var = self._X_train.var(axis=0) + _EPS
        ratio = np.clip(disp.mean(axis=0) / global_var, 0.0, 1.0)
        concentration = 1.0 - ratio
        importance = concentration / (concentration.sum() + _EPS)
        return {"feature_names": list(names), "importance": importance}

    def get_neighbor_analysis(self, X, sample_index=0):
        """The k training neighbours of row ``sample_index`` of X with their weights, targets,
        fitted values and kernel values."""
        X = np.asarray(X, dtype=np.float64)
        s = int(sample_index)
        row = X[[s]]
        idx, w, kvals = self._normalized_weights(row, return_aux=True)
        idx, w, kvals = idx[0], w[0], kvals[0]
        return {
            "sample_index": s,
            "neighbor_idx": idx,
            "neighbor_weights": w,
            "neighbor_y": self._y_train[idx],
            "neighbor_fhat": self._fhat_train[idx],
            "neighbor_K": kvals,
            "prediction": float(self._predict_exact_gbdt(row)[0]),
            "neff": float(1.0 / (np.sum(w ** 2) + _EPS)),
        }

    def _head_error(self, q, y, head):
        if not self.classification:
            return float(np.mean((y - q) ** 2))
        p = q if head == "gnw_label" else _sigmoid(q)
        return float(np.mean(_log_loss_rows(p, y)))

    def nominate_head(self, X_val, y_val):
        """Validation error of every head, the recommended head and four numbers on the
        leaf geometry of the training rows."""
        X_val = np.asarray(X_val, dtype=np.float64)
        y_val = np.asarray(y_val, dtype=np.float64).ravel()
        errors = {"exact_gbdt": self._head_error(self._predict_exact_gbdt(X_val), y_val, "exact_gbdt")}
        for head in ("gnw_label", "gnw_leaf", "krr"):
            try:
                errors[head] = self._head_error(self.predict(X_val, head=head), y_val, head)
            except Exception:
                errors[head] = float("inf")
        if self._global_gamma is not None:
            errors["residual_gnw"] = self._head_error(self.predict(X_val, head="residual_gnw"), y_val,
                                                      "residual_gnw")

        B_R, V_R = self._region_spread()
        G = (self._Z_train.T @ self._Z_train).toarray().astype(np.float64)
        e = np.maximum(np.linalg.eigvalsh(G)[::-1], 0.0)
        df_lambda = float(np.sum(e / (e + self.ridge_lambda)))
        total = float(e.sum())
        C_m = float(e[:10].sum() / total) if total > 0 else 0.0

        recommended = "exact_gbdt"
        for head, error in errors.items():
            if error < errors[recommended]:
                recommended = head
        return {"head_errors": errors, "recommended_head": recommended, "B_R": B_R, "V_R": V_R,
                "df_lambda": df_lambda, "C_m": C_m}

    def _region_spread(self):
        """Mean population variance of the fitted values (bias) and of the training residuals
        (variance) inside the leaves of the first tree holding at least two rows."""
        leaf = self._leaf_idx_train[:, 0]
        _, region = np.unique(leaf, return_inverse=True)
        region = region.ravel()
        sizes = np.bincount(region)
        f0 = self._fhat_train
        r0 = self._y_train - f0

        def spread(values):
            mean = np.bincount(region, weights=values) / sizes
            return np.bincount(region, weights=(values - mean[region]) ** 2) / sizes

        kept = sizes >= 2
        if not kept.any():
            return 0.0, 0.0
        return float(np.mean(spread(f0)[kept])), float(np.mean(spread(r0)[kept]))

    def diagnose_weakness(self, top_features=8, n_bins=10):
        """The validation cluster where the ensemble is weakest and the features that set it
        apart, by Jensen-Shannon divergence of their binned distributions.

        For a classifier "bias_g" is the mean of label minus probability.
        """
        if self._cluster_labels is None or self._X_val is None:
            raise RuntimeError("diagnose_weakness requires a validation fit (pass X_val, y_val to fit).")
        X = self._X_val
        labels = self._cluster_labels
        y = self._y_val_cache
        f = self._predict_exact_gbdt(X)
        if self.classification:
            p = _sigmoid(f)
            losses = np.where(y > 0.5, -np.log(np.clip(p, _P_CLIP, 1 - _P_CLIP)),
                              -np.log(np.clip(1 - p, _P_CLIP, 1 - _P_CLIP)))
            residual = y - p
        else:
            losses = np.abs(y - f)
            residual = y - f
        overall = float(np.mean(losses))
        n_total = int(X.shape[0])
        rows = []
        for g, members in enumerate(self._cluster_members()):
            n_g = int(len(members))
            if n_g == 0:
                continue
            L_g = float(np.mean(losses[members]))
            bias_g = float(np.mean(residual[members]))
            W_g = (L_g / max(overall, _EPS)) * np.sqrt(n_g / n_total)
            rows.append((g, n_g, L_g, bias_g, float(W_g)))
        cluster_table = pd.DataFrame(rows, columns=["cluster", "n_g", "L_g", "bias_g", "W_g"])
        cluster_table = cluster_table.sort_values("W_g", ascending=False, kind="stable").reset_index(drop=True)
        weak = int(cluster_table["cluster"].iloc[0])
        is_weak = np.asarray(labels) == weak

        n_bins = int(n_bins)
        features = []
        for j in range(X.shape[1]):
            inside, outside = X[is_weak, j], X[~is_weak, j]
            edges = np.quantile(outside, np.linspace(0.0, 1.0, n_bins + 1))
            edges[0], edges[-1] = -np.inf, np.inf
            h_in = np.histogram(inside, bins=edges)[0].astype(np.float64)
            h_out = np.histogram(outside, bins=edges)[0].astype(np.float64)
            p_in = (h_in + _EPS) / (h_in.sum() + _EPS * n_bins)
            p_out = (h_out + _EPS) / (h_out.sum() + _EPS * n_bins)
            mid = 0.5 * (p_in + p_out)
            js = 0.5 * float(np.sum(p_in * np.log(p_in / mid)) + np.sum(p_out * np.log(p_out / mid)))
            mean_in, mean_out = float(np.mean(inside)), float(np.mean(outside))
            pooled = float(np.sqrt((np.var(inside) + np.var(outside)) / 2.0))
            features.append((j, js, mean_in, mean_out, (mean_in - mean_out) / (pooled + _EPS)))
        js_table = pd.DataFrame(features, columns=["feature_index", "js", "mean_in", "mean_out", "cohen_d"])
        js_table = js_table.sort_values("js", ascending=False, kind="stable").reset_index(drop=True)
        return {
            "cluster_table": cluster_table,
            "weak_cluster": weak,
            "js_table": js_table.iloc[:int(top_features)],
            "cluster_labels": labels,
            "X_val": X,
            "n_total": n_total,
        }
