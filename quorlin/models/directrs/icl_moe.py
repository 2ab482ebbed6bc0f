"""In-context mixture of experts in the stretched space of a fitted DirectRS core.

Every row x is embedded as z = S'x. A query is predicted from its nearest training rows in
that space (softmax gating over squared distances), from the core's own per-leaf linear
models routed through the trees, or from both, in four variants:

- "point_expert": the gated mean of the neighbours' targets;
- "local_linear": a weighted ridge fit of the neighbours' targets on z, evaluated at the query;
- "leaf_expert": bias + sum over trees of the routed leaf's linear model in z;
- "hierarchical": the leaf expert plus a local ridge fit on the neighbours' leaf-expert
  residuals.

The local ridge fits penalise the slopes only: the intercept is the local level of the
targets. A ``k`` larger than the number of training rows uses every training row.
"""
import numpy as np
from sklearn.neighbors import KDTree

from lumaplot._threads import native_threads
from quorlin import _native
from lumaplot._streams import say

__all__ = ["ICLMoECore"]

_VARIANTS = ("point_expert", "local_linear", "leaf_expert", "hierarchical")
_ACTIVITY_FLOOR = 1e-12


def _names(feature_names, d):
    if feature_names is None:
        return ["f%d" % j for j in range(d)]
    return list(feature_names)[:d]


def _row_position(sample_index, n):
    """The row that ``sample_index`` selects, counting from the end when negative."""
    return int(np.arange(n)[sample_index])


class ICLMoECore:
    """Engine of the in-context mixture of experts over a fitted ``DirectRSCore``.

    Parameters
    ----------
    directrs_core : DirectRSCore
        A fitted stretch-matrix ridge core; only read.
    variant : {"point_expert", "local_linear", "leaf_expert", "hierarchical"}, default="hierarchical"
    k : int, default=50
        Neighbours of every query (at most the number of training rows are used).
    tau : float, default=1.0
        Softmax temperature of the gating weights.
    ridge_lambda : float, default=1.0
        Penalty on the slopes of the local ridge fits.
    top_m : int, default=5
        Kept for the progress line; no prediction reads it.
    """

    def __init__(self, directrs_core, variant="hierarchical", k=50, tau=1.0, ridge_lambda=1.0, top_m=5):
        if variant not in _VARIANTS:
            raise ValueError("Unknown variant " + repr(variant) + ". Choose from " + str(_VARIANTS) + ".")
        self._core = directrs_core
        self.variant = variant
        self.k = k
        self.tau = tau
        self.ridge_lambda = ridge_lambda
        self.top_m = top_m
        self.S_prime = None
        self._Z_train = None
        self._y_train = None
        self._kd_tree = None
        self._leaf_coeffs = None
        self._residuals_train = None
        # The leaf experts as flat per-leaf tables of the fused row kernel.
        self._leaf_tables = None

    # ------------------------------------------------------------------ fit and predict

    def fit(self, X_train, y_train, verbose=False, classification=False):
        """Embed and index the training rows; build the leaf experts for the leaf variants.

        For ``classification`` the targets are the core's own log-odds on X_train; y_train
        is not used then.
        """
        X_train = np.asarray(X_train, dtype=np.float64)
        y_train = np.asarray(y_train, dtype=np.float64).ravel()
        self.S_prime = np.array(self._core.S_prime, dtype=np.float64, copy=True)
        d = self.S_prime.shape[0]
        self._Z_train = np.ascontiguousarray(X_train @ self.S_prime.T)
        if classification:
            self._y_train = np.array(self._core.predict(X_train), dtype=np.float64, copy=True)
        else:
            self._y_train = y_train.copy()
        self._kd_tree = KDTree(self._Z_train)
        if verbose:
            say("  [ICL-MoE] KDTree built: N=" + str(len(self._y_train)) + ", d=" + str(d) + ", k=" + str(self.k))
        if self.variant in ("leaf_expert", "hierarchical"):
            self._extract_leaf_z_coefficients()
            if verbose:
                total = sum(len(records) for records in self._leaf_coeffs.values())
                say("  [ICL-MoE] Leaf experts: " + str(total) + " across " + str(len(self._leaf_coeffs))
                      + " trees")
        if self.variant == "hierarchical":
            self._residuals_train = np.ascontiguousarray(self._y_train - self._predict_leaf_expert(X_train))
            if verbose:
                rmse = np.sqrt(np.mean(self._residuals_train ** 2))
                say("  [ICL-MoE] Residual RMSE after leaf experts: " + format(rmse, ".6f"))
        if verbose:
            say("  [ICL-MoE] variant=" + str(self.variant) + ", tau=" + str(self.tau) + ", lambda="
                  + str(self.ridge_lambda) + ", top_m=" + str(self.top_m))
        return self

    def predict(self, X):
        """Predictions of the configured variant, on the scale of the stored targets."""
        X = np.asarray(X, dtype=np.float64)
        if self.variant == "point_expert":
            return self._predict_point_expert(X)
        if self.variant == "local_linear":
            return self._predict_local_linear(X)
        if self.variant == "leaf_expert":
            return self._predict_leaf_expert(X)
        if self.variant == "hierarchical":
            return self._predict_hierarchical(X)

    def _softmax_weights(self, sq_dists):
        logits = -sq_dists / self.tau
        logits = logits - logits.max(axis=1, keepdims=True)
        weights = np.exp(logits)
        return weights / weights.sum(axis=1, keepdims=True)

    # ------------------------------------------------------------------ shared pieces

    def _embed(self, X):
        return np.ascontiguousarray(X @ self.S_prime.T)

    def _neighbors(self, Z):
        """Positions (n, k') and gating weights (n, k') of the nearest training rows,
        k' = min(k, training rows), nearest first."""
        k = min(self.k, self._Z_train.shape[0])
        distances, positions = self._kd_tree.query(Z, k=k)
        return np.ascontiguousarray(positions, dtype=np.int64), np.ascontiguousarray(
            self._softmax_weights(distances ** 2))

    def _local_fits(self, Z, targets):
        """Per query row the local ridge coefficients (intercept, slopes on z) of its
        neighbours' targets."""
        positions, weights = self._neighbors(Z)
        return _native.stretch_local_ridge(self._Z_train, np.ascontiguousarray(targets, dtype=np.float64),
                                           positions, weights, float(self.ridge_lambda), n_threads=native_threads())

    def _leaf_decomposition(self, X, contributions):
        """Bias plus the routed leaves' linear models, written in the original features."""
        X = np.ascontiguousarray(X, dtype=np.float64)
        regions = np.ascontiguousarray(self._core._extract_regions(X), dtype=np.int64)
        offsets, slopes, alphas = self._leaf_tables
        return _native.stretch_decompose_rows(X, regions, offsets, slopes, alphas, float(self._core.bias),
                                              contributions=contributions, n_threads=native_threads())

    # ------------------------------------------------------------------ experts

    def _extract_leaf_z_coefficients(self):
        core = self._core
        d = core.n_features
        blk = d + 1
        self._leaf_coeffs = {}
        offsets, slopes, alphas = [0], [], []
        for t in range(core.n_trees):
            n_leaves = len(core._trees[t]["leaves"])
            ridge = core.tree_ridges[t]
            if ridge is None:
                # No head: the tree adds nothing to the leaf expert.
                slopes.append(np.zeros((n_leaves, d)))
                alphas.append(np.zeros(n_leaves))
                offsets.append(offsets[-1] + n_leaves)
                continue
            coef = np.asarray(ridge.coef_, dtype=np.float64)
            intercept = float(ridge.intercept_)
            records = []
            for leaf in sorted(core._trees[t]["leaves"].values(), key=lambda leaf: leaf["seq_idx"]):
                s = leaf["seq_idx"]
                records.append({"alpha": intercept + float(coef[s * blk]),
                                "gamma": coef[s * blk + 1: s * blk + 1 + d].copy(),
                                "cover": float(leaf["cover"])})
            self._leaf_coeffs[t] = records
            gammas = np.vstack([r["gamma"] for r in records]) if records else np.zeros((0, d))
            # gamma . z = (S'^T gamma) . x: the leaf's slopes on the original features.
            slopes.append(gammas @ self.S_prime)
            alphas.append(np.asarray([r["alpha"] for r in records], dtype=np.float64))
            offsets.append(offsets[-1] + n_leaves)
        self._leaf_tables = (np.asarray(offsets, dtype=np.int64),
                             np.ascontiguousarray(np.vstack(slopes) if slopes else np.zeros((0, d))),
                             np.ascontiguousarray(np.concatenate(alphas) if alphas else np.zeros(0)))

    def _predict_point_expert(self, X):
        positions, weights = self._neighbors(self._embed(X))
        return np.sum(weights * self._y_train[positions], axis=1)

    def _predict_local_linear(self, X):
        Z = self._embed(X)
        theta = self._local_fits(Z, self._y_train)
        return theta[:, 0] + np.einsum("ij,ij->i", theta[:, 1:], Z)

    def _predict_leaf_expert(self, X):
        return self._leaf_decomposition(X, False)[2]

    def _predict_hierarchical(self, X):
        Z = self._embed(X)
        leaf = self._predict_leaf_expert(X)
        theta = self._local_fits(Z, self._residuals_train)
        return leaf + theta[:, 0] + np.einsum("ij,ij->i", theta[:, 1:], Z)

    # ------------------------------------------------------------------ local explanations

    def explain_local(self, X, feature_names=None):
        """Per-row intercept and additive feature contributions of the configured variant.

        Returns
        -------
        dict
            "intercept" (N,), "contributions" (N, d), "feature_names" and "prediction" (N,).
        """
        X = np.asarray(X, dtype=np.float64)
        N, d = X.shape
        names = _names(feature_names, d)
        if self.variant == "point_expert":
            return self._explain_local_point_expert(X, names)
        if self.variant == "local_linear":
            return self._explain_local_linear(X, names)
        if self.variant == "leaf_expert":
            return self._explain_local_leaf_expert(X, names)
        if self.variant == "hierarchical":
            return self._explain_local_hierarchical(X, names)

    @staticmethod
    def _record(intercept, contributions, names):
        return {"intercept": intercept, "contributions": contributions, "feature_names": names,
                "prediction": intercept + contributions.sum(axis=1)}

    def _explain_local_point_expert(self, X, names):
        positions, weights = self._neighbors(self._embed(X))
        prediction = np.sum(weights * self._y_train[positions], axis=1)
        activity = np.abs(np.diag(self.S_prime)[None, :] * X)
        shares = activity / np.maximum(activity.sum(axis=1, keepdims=True), _ACTIVITY_FLOOR)
        mean_pred = self._y_train.mean()
        return {"intercept": np.full(X.shape[0], mean_pred), "contributions": shares * (prediction - mean_pred)[:, None],
                "feature_names": names, "prediction": prediction}

    def _local_terms(self, X, targets):
        """Intercepts and feature contributions of the local ridge fits of the rows of X."""
        theta = self._local_fits(self._embed(X), targets)
        return theta[:, 0], (theta[:, 1:] @ self.S_prime.T) * X

    def _explain_local_linear(self, X, names):
        intercept, contributions = self._local_terms(X, self._y_train)
        return self._record(intercept, contributions, names)

    def _explain_local_leaf_expert(self, X, names):
        intercept, contributions, prediction = self._leaf_decomposition(X, True)
        return {"intercept": intercept, "contributions": contributions, "feature_names": names,
                "prediction": prediction}

    def _explain_local_hierarchical(self, X, names):
        leaf_result = self._explain_local_leaf_expert(X, names)
        intercept, contributions = self._local_terms(X, self._residuals_train)
        return self._record(leaf_result["intercept"] + intercept, leaf_result["contributions"] + contributions, names)

    # ------------------------------------------------------------------ analyses

    def importance_global(self, X, feature_names=None, mode="contrib_abs"):
        """Mean absolute ("contrib_abs") or root mean squared ("contrib_rms") contribution per
        feature over X, normalised to sum to 1 when the total is positive."""
        d = self.S_prime.shape[0]
        names = _names(feature_names, d)
        C = self.explain_local(X, feature_names=names)["contributions"]
        if mode == "contrib_abs":
            importance = np.mean(np.abs(C), axis=0)
        elif mode == "contrib_rms":
            importance = np.sqrt(np.mean(C ** 2, axis=0))
        else:
            raise ValueError("Unknown mode: " + repr(mode) + ". Use 'contrib_abs' or 'contrib_rms'.")
        raw = importance.copy()
        total = importance.sum()
        if total > 0:
            importance = importance / total
        return {"importance": importance, "importance_raw": raw, "feature_names": names, "mode": mode}

    def get_neighbor_analysis(self, X, sample_index=0, feature_names=None):
        """The nearest training rows of one query row in z-space, their weights and targets."""
        X = np.asarray(X, dtype=np.float64)
        names = _names(feature_names, X.shape[1])
        row = _row_position(sample_index, X.shape[0])
        query = X[row: row + 1]
        z_q = self._embed(query)
        positions, weights = self._neighbors(z_q)
        positions, weights = positions[0], weights[0]
        prediction = float(self.predict(query)[0])
        return {"query_z": z_q[0], "neighbor_z": self._Z_train[positions], "neighbor_y": self._y_train[positions],
                "neighbor_weights": weights, "neighbor_indices": positions, "prediction": prediction,
                "feature_names": names}

    def get_leaf_gating_analysis(self, X, sample_index=0, tree_index=0, feature_names=None):
        """The leaf one query row reaches in one tree, and every leaf's linear model at the row."""
        if self.variant not in ("leaf_expert", "hierarchical"):
            raise ValueError("Leaf gating analysis requires variant 'leaf_expert' or 'hierarchical'.")
        X = np.asarray(X, dtype=np.float64)
        names = _names(feature_names, X.shape[1])
        if tree_index not in self._leaf_coeffs:
            raise ValueError("Tree " + str(tree_index) + " has no leaf coefficients.")
        coeffs = self._leaf_coeffs[tree_index]
        row = _row_position(sample_index, X.shape[0])
        z_q = self._embed(X[row: row + 1])[0]
        active_leaf = int(self._core._extract_regions(X[row: row + 1])[0, tree_index])
        alpha = np.asarray([r["alpha"] for r in coeffs], dtype=np.float64)
        gamma = np.vstack([r["gamma"] for r in coeffs]) if coeffs else np.zeros((0, len(z_q)))
        covers = np.asarray([r["cover"] for r in coeffs], dtype=np.float64)
        leaf_preds = alpha + gamma @ z_q
        leaf_weights = np.zeros(len(coeffs))
        leaf_weights[active_leaf] = 1.0
        return {"leaf_weights": leaf_weights, "leaf_predictions": leaf_preds, "leaf_covers": covers,
                "active_leaf": active_leaf, "tree_index": tree_index, "prediction": float(leaf_preds[active_leaf]),
                "feature_names": names}
