"""The engine of the stretch-matrix ridge models.

``DirectRSCore`` reads a fitted tree ensemble, derives the operator matrix G of its leaves'
split paths and the stretch matrix S' = G^(1/2), replaces each tree's constant leaves by one
ridge regression on the leaf embedding [1, S'x] (the block of the leaf a row reaches), fitted
by backfitting, and explains the refitted model exactly in the original features.
"""
import numbers

import numpy as np
import scipy.linalg
from scipy.special import expit as _sigmoid
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import Ridge

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.utils._tolerance import above_rounding, rounding_square

from .tree_parsers import _get_parser
from quorlin.utils._warning import QuorlinDeprecationWarning, warn
from quorlin.utils._own_fits import own_fit
from lumaplot._streams import say

__all__ = ["DirectRSCore"]

_CONSTRUCTIONS = ("A", "B", "C", "M")
_CLIP_LOW, _CLIP_HIGH = 1e-07, 0.9999999
# Eigenvalues of S' below this share of the largest count as zero in its logarithm.
_LOG_FLOOR = 1e-12


def _names(feature_names, d):
    if feature_names is None:
        return ["f%d" % j for j in range(d)]
    return list(feature_names)[:d]


def _flat_paths(trees):
    """The leaves of the trees (in the iteration order of each tree's leaves) and their split
    steps as flat arrays, for the operator matrix."""
    tree_offsets, cover, value, path_offsets, feature, gain = [0], [], [], [0], [], []
    for tree in trees:
        for leaf in tree["leaves"].values():
            cover.append(leaf["cover"])
            value.append(leaf["value"])
            for step in leaf["path"]:
                feature.append(step["feature"])
                gain.append(step["gain"])
            path_offsets.append(len(feature))
        tree_offsets.append(len(cover))
    as_int = lambda values: np.asarray(values, dtype=np.int64).reshape(-1)  # noqa: E731
    as_float = lambda values: np.asarray(values, dtype=np.float64).reshape(-1)  # noqa: E731
    return (as_int(tree_offsets), as_float(cover), as_float(value), as_int(path_offsets), as_int(feature),
            as_float(gain))


def _ridge_head(alpha, coef, intercept):
    """A fitted scikit-learn ``Ridge`` holding coefficients solved elsewhere."""
    head = Ridge(alpha=alpha, fit_intercept=True)
    head.coef_ = np.ascontiguousarray(coef, dtype=np.float64)
    head.intercept_ = np.float64(intercept)
    head.n_features_in_ = len(head.coef_)
    head.n_iter_ = None
    head.solver_ = "cholesky"
    return head


def _native_alpha(alpha):
    """Whether the native solve applies: a positive finite penalty keeps every block system
    positive definite. Anything else goes to scikit-learn's ``Ridge`` itself."""
    return isinstance(alpha, numbers.Real) and not isinstance(alpha, bool) and np.isfinite(alpha) and alpha > 0


def _stretch_logarithm(S):
    """Real part of the principal logarithm of the symmetric S'; eigenvalues below
    ``_LOG_FLOOR`` times the largest are raised to that floor first (see
    ``geometric_interaction_traces``)."""
    if S.shape[0] == 0:
        return np.zeros_like(S)
    values, vectors = np.linalg.eigh(S)
    top = values.max()
    floor = _LOG_FLOOR * top if top > 0 else 1.0
    if values.min() > floor:
        return np.real(scipy.linalg.logm(S))
    return (vectors * np.log(np.maximum(values, floor))) @ vectors.T


class DirectRSCore:
    """Stretch-matrix ridge model over a fitted XGBoost, LightGBM or CatBoost ensemble.

    Parameters
    ----------
    base_model : fitted tree ensemble, or a quorlin wrapper of one
    construction : {"A", "B", "C", "M"}, default="C"
        Leaf operator: "A" gain, "B" co-occurrence, "C" value-weighted co-occurrence,
        "M" count-based.
    ridge_alpha : float, default=100.0
        Penalty of the per-tree ridge heads on their squared coefficients, against their
        squared residuals in the target's units.
        With "B" or "M" the operator is built from row counts only and the fit follows the
        target's units: a target times c gives predictions times c at the same ``ridge_alpha``.
        With "A" (split gains) or "C" (leaf values) the operator is built in the target's units,
        so the stretched inputs S'x grow with them and the same ``ridge_alpha`` holds the slopes
        back less for a target in larger units; no change of ``ridge_alpha`` makes up for that
        (it weighs the leaf constants too). Tune it on the target in the units it will be fitted in.
    n_passes : int, default=1
        Number of backfitting passes.
    n_trees_used : int, optional
        Use only the first trees of the ensemble; None (or 0) uses all of them.
    """

    def __init__(self, base_model, construction="C", ridge_alpha=100.0, n_passes=1, n_trees_used=None):
        self.base_model = base_model
        self.construction = construction
        self.ridge_alpha = ridge_alpha
        self.n_passes = n_passes
        self._parser = _get_parser(base_model)
        self._parsed = self._parser.parse(base_model)
        self.bias = self._parsed["bias"]
        self.n_features = self._parsed["n_features"]
        self._trees = self._parsed["trees"]
        self._leaf_id_maps = self._parsed["leaf_id_maps"]
        self._tree_n_leaves = self._parsed["tree_n_leaves"]
        self._leaf_values = self._parsed["leaf_values"]
        self.n_trees_total = len(self._trees)
        self.n_trees = min(n_trees_used, self.n_trees_total) if n_trees_used else self.n_trees_total
        self.S_prime = None
        self.G = None
        self.G_eigvals = None
        self.tree_ridges = []
        self._cached_region_map = None
        self._leaf_slopes_cache = None

    # ------------------------------------------------------------------ geometry

    def _compute_operators_and_stretch(self, verbose=False):
        d = self.n_features
        flat = _flat_paths(self._trees[: self.n_trees])
        if self.construction not in _CONSTRUCTIONS or not isinstance(self.construction, str):
            if len(flat[1]):
                raise ValueError("Unknown construction: " + str(self.construction))
            G = np.zeros((d, d))
        else:
            G = _native.stretch_operator_matrix(self.construction, d, *flat)
        self.G = G
        values, vectors = np.linalg.eigh(G)
        # Eigenvalues at the rounding of the largest (a G of lower rank) are 0, whichever sign
        # the kernels gave them: their square roots would otherwise enter S' as 1e-8 or 0.
        values = np.where(above_rounding(values), values, 0.0)
        self.G_eigvals = values
        self.S_prime = (vectors * np.sqrt(values)) @ vectors.T
        if verbose:
            largest = np.sqrt(values)[::-1][:5]
            say("  S' eigenvalues (" + str(self.construction) + "): ["
                  + ", ".join(format(v, ".4f") for v in largest) + "]")

    # ------------------------------------------------------------------ embedding and slopes

    def _extract_regions(self, X):
        return self._parser.extract_regions(self.base_model, X, self.n_trees)

    def _build_tree_embedding(self, X, t_idx, assignments):
        N, d = X.shape
        n_leaves = self._tree_n_leaves[t_idx]
        b = d + 1
        phi = np.zeros((N, n_leaves * b), dtype=np.float64)
        Z = X @ self.S_prime.T
        assignments = np.asarray(assignments)
        rows = np.flatnonzero((assignments >= 0) & (assignments < n_leaves))
        columns = assignments[rows, None] * b + np.arange(b)
        phi[rows[:, None], columns] = np.hstack([np.ones((len(rows), 1)), Z[rows]])
        return phi

    def _require_heads(self):
        if len(self.tree_ridges) != self.n_trees:
            raise NotFittedError("This DirectRS core is not fitted yet: call fit first.")

    def _leaf_slope_arrays(self):
        """Per tree the leaves' original-space slopes and intercepts from the current heads:
        (w, intercept) arrays of shapes (n_leaves, d) and (n_leaves,), or None for a tree
        without a head."""
        self._require_heads()
        d, b = self.n_features, self.n_features + 1
        out = []
        for t in range(self.n_trees):
            ridge = self.tree_ridges[t]
            if ridge is None:
                out.append(None)
                continue
            blocks = np.asarray(ridge.coef_, dtype=np.float64).reshape(self._tree_n_leaves[t], b)
            out.append((blocks[:, 1:] @ self.S_prime.T, float(ridge.intercept_) + blocks[:, 0]))
        return out

    def _compute_leaf_slopes_original_space(self):
        if self._leaf_slopes_cache is not None:
            return self._leaf_slopes_cache
        all_slopes = []
        for t, arrays in enumerate(self._leaf_slope_arrays()):
            if arrays is None:
                all_slopes.append([])
                continue
            w, intercept = arrays
            leaves = sorted(self._trees[t]["leaves"].values(), key=lambda leaf: leaf["seq_idx"])
            all_slopes.append([{"w": w[leaf["seq_idx"]].copy(), "intercept": float(intercept[leaf["seq_idx"]]),
                                "cover": leaf["cover"]} for leaf in leaves])
        self._leaf_slopes_cache = all_slopes
        return all_slopes

    def _affine_tables(self, per_tree):
        """Flat per-leaf tables of the fused row kernel: leaf offsets, slopes, intercepts. A tree
        without slopes gives its constant leaf values and zero slopes."""
        d = self.n_features
        offsets, slopes, intercepts = [0], [], []
        for t in range(self.n_trees):
            n_leaves = self._tree_n_leaves[t]
            if per_tree[t] is None:
                slopes.append(np.zeros((n_leaves, d)))
                intercepts.append(np.asarray(self._leaf_values[t], dtype=np.float64))
            else:
                slopes.append(per_tree[t][0])
                intercepts.append(per_tree[t][1])
            offsets.append(offsets[-1] + n_leaves)
        slopes = np.ascontiguousarray(np.vstack(slopes) if slopes else np.zeros((0, d)), dtype=np.float64)
        intercepts = np.ascontiguousarray(np.concatenate(intercepts) if intercepts else np.zeros(0), dtype=np.float64)
        return np.asarray(offsets, dtype=np.int64), slopes, intercepts

    def _decompose(self, X, tables, contributions):
        X = np.ascontiguousarray(X, dtype=np.float64)
        regions = np.ascontiguousarray(self._extract_regions(X), dtype=np.int64)
        return _native.stretch_decompose_rows(X, regions, *tables, float(self.bias), contributions=contributions,
                                              n_threads=native_threads())

    # ------------------------------------------------------------------ fit and predict

    def fit(self, X_train, y_train, X_val=None, y_val=None, verbose=False, skip_leaf_init=False,
            classification=False, sample_weight=None):
        """Refit every tree as a ridge head on its leaf embedding by backfitting.

        Parameters
        ----------
        X_train : array-like of shape (N, d)
        y_train : array-like of N values (0 and 1 for classification)
        X_val, y_val : array-like, optional
            Scored in the per-pass progress lines when ``verbose`` is set; never fitted on.
        verbose : bool, default=False
        skip_leaf_init : bool, default=False
            Regression only: start from the target mean with every tree at zero instead of
            the ensemble's leaf values.
        classification : bool, default=False
            Work on the logit scale of a binary target.
        sample_weight : array-like of N values, optional
            Row weights of every ridge head (scikit-learn's ``Ridge`` weighting); None weighs
            every row alike.

        Returns
        -------
        self
        """
        from sklearn.metrics import log_loss, r2_score, roc_auc_score

        X_train = np.asarray(X_train, dtype=np.float64)
        y_train = np.asarray(y_train, dtype=np.float64).ravel()
        weights = (np.ones(len(y_train)) if sample_weight is None
                   else np.ascontiguousarray(sample_weight, dtype=np.float64).ravel())
        self._classification = classification
        if verbose:
            say("  [DirectRS] construction=" + str(self.construction) + ", trees=" + str(self.n_trees)
                  + ", alpha=" + str(self.ridge_alpha) + (", logistic=True" if classification else ""))
        self._compute_operators_and_stretch(verbose=verbose)
        region_map_tr = np.ascontiguousarray(self._extract_regions(X_train), dtype=np.int64)
        N = X_train.shape[0]
        if classification or not skip_leaf_init:
            tree_preds_tr = self._leaf_value_rows(region_map_tr)
            total_pred_tr = np.full(N, self.bias, dtype=np.float64)
            for t in range(self.n_trees):
                total_pred_tr += tree_preds_tr[t]
        else:
            self.bias = float(np.mean(y_train))
            tree_preds_tr = np.zeros((self.n_trees, N))
            total_pred_tr = np.full(N, self.bias, dtype=np.float64)

        def clipped(p):
            return np.clip(p, _CLIP_LOW, _CLIP_HIGH)

        if verbose:
            if classification:
                p = _sigmoid(total_pred_tr)
                say("  [DirectRS] Initial train LogLoss=" + format(log_loss(y_train, clipped(p)), ".4f")
                      + ", AUC=" + format(roc_auc_score(y_train, p), ".4f"))
            else:
                say("  [DirectRS] Initial train R²: " + format(r2_score(y_train, total_pred_tr), ".4f"))

        self.tree_ridges = [None] * self.n_trees
        self._leaf_slopes_cache = None
        y_tr = y_train.copy()
        Z = np.ascontiguousarray(X_train @ self.S_prime.T)
        for pass_idx in range(self.n_passes):
            self._backfit_pass(X_train, Z, region_map_tr, y_tr, weights, tree_preds_tr, total_pred_tr,
                               classification)
            if not verbose:
                continue
            validate = X_val is not None and y_val is not None
            line = "    Pass " + str(pass_idx + 1) + "/" + str(self.n_passes)
            if classification:
                p = _sigmoid(total_pred_tr)
                line += (": train LogLoss=" + format(log_loss(y_tr, clipped(p)), ".4f")
                         + ", AUC=" + format(roc_auc_score(y_tr, p), ".4f"))
                if validate:
                    p_val = _sigmoid(self.predict(X_val))
                    line += (", val LogLoss=" + format(log_loss(y_val, clipped(p_val)), ".4f")
                             + ", AUC=" + format(roc_auc_score(y_val, p_val), ".4f"))
            else:
                line += ": train R² = " + format(r2_score(y_tr, total_pred_tr), ".4f")
                if validate:
                    line += ", val R² = " + format(r2_score(y_val, self.predict(X_val)), ".4f")
            say(line)
        return self

    def _leaf_value_rows(self, region_map):
        """(n_trees, N) constant leaf values of the trees in use at each row's leaf."""
        if self.n_trees == 0:
            return np.zeros((0, region_map.shape[0]))
        values = np.concatenate([np.asarray(v, dtype=np.float64) for v in self._leaf_values[: self.n_trees]])
        starts = np.cumsum([0] + list(self._tree_n_leaves[: self.n_trees - 1]))
        return np.ascontiguousarray(values[starts[:, None] + region_map.T])

    @own_fit()
    def _backfit_pass(self, X, Z, region_map, y, weights, tree_preds, total, classification):
        """One pass over the trees in order, refitting each as a ridge head; ``tree_preds``
        and ``total`` are updated in place."""
        alpha = self.ridge_alpha
        if _native_alpha(alpha):
            n_leaves = np.asarray(self._tree_n_leaves[: self.n_trees], dtype=np.int64)
            coef, intercepts = _native.stretch_backfit_pass(
                Z, region_map, n_leaves, y, weights, float(alpha), bool(classification),
                tree_preds=tree_preds, total=total, n_threads=native_threads())
            b = self.n_features + 1
            ends = np.cumsum(n_leaves * b)
            for t in range(self.n_trees):
                self.tree_ridges[t] = _ridge_head(alpha, coef[ends[t] - n_leaves[t] * b: ends[t]], intercepts[t])
            return
        # A penalty that is not positive: scikit-learn's Ridge on the dense embedding, which
        # also says what is wrong with a bad value.
        for t in range(self.n_trees):
            phi_t = self._build_tree_embedding(X, t, region_map[:, t])
            if classification:
                p = np.clip(_sigmoid(total), _CLIP_LOW, _CLIP_HIGH)
                target = tree_preds[t] + (y - p)
            else:
                target = y - (total - tree_preds[t])
            ridge = Ridge(alpha=alpha, fit_intercept=True).fit(phi_t, target, sample_weight=weights)
            self.tree_ridges[t] = ridge
            new_pred = ridge.predict(phi_t)
            total += new_pred - tree_preds[t]
            tree_preds[t] = new_pred

    def predict(self, X):
        """Raw model output of the rows of X: bias plus every tree's head (the logit for a
        classification core)."""
        X = np.asarray(X, dtype=np.float64)
        tables = self._affine_tables(self._leaf_slope_arrays())
        return self._decompose(X, tables, False)[2]

    # ------------------------------------------------------------------ explanations

    def explain_local(self, X, feature_names=None):
        """Exact additive decomposition of the rows of X in the original features.

        Returns
        -------
        dict
            ``intercept`` (N,), ``contributions`` (N, d), ``feature_names`` and ``prediction``
            (N,), where prediction = intercept + contributions.sum(axis=1) = ``predict(X)``.
        """
        X = np.asarray(X, dtype=np.float64)
        N, d = X.shape
        all_slopes = self._compute_leaf_slopes_original_space()
        per_tree = []
        for tree_slopes in all_slopes:
            if not tree_slopes:
                per_tree.append(None)
                continue
            per_tree.append((np.vstack([record["w"] for record in tree_slopes]),
                             np.asarray([record["intercept"] for record in tree_slopes], dtype=np.float64)))
        intercepts, contributions, prediction = self._decompose(X, self._affine_tables(per_tree), True)
        return {"intercept": intercepts, "contributions": contributions,
                "feature_names": _names(feature_names, d), "prediction": prediction}

    def importance_global(self, X=None, feature_names=None, mode="slope"):
        """Global feature importance in the original features.

        ``mode``: "slope" (cover-weighted |w|), "slope2" (cover-weighted w²), "contrib_abs"
        (mean |contribution| over X) or "contrib_rms" (root mean squared contribution over X).
        """
        d = self.n_features
        names = _names(feature_names, d)
        if mode in ("slope", "slope2"):
            importance = np.zeros(d, dtype=np.float64)
            for tree_slopes in self._compute_leaf_slopes_original_space():
                if not tree_slopes:
                    continue
                w = np.vstack([record["w"] for record in tree_slopes])
                cover = np.asarray([record["cover"] for record in tree_slopes], dtype=np.float64)
                importance += cover @ (np.abs(w) if mode == "slope" else w ** 2)
        elif mode in ("contrib_abs", "contrib_rms"):
            if X is None:
                raise ValueError("X is required for mode='" + str(mode) + "'")
            C = self.explain_local(X, feature_names=names)["contributions"]
            importance = np.mean(np.abs(C), axis=0) if mode == "contrib_abs" else np.sqrt(np.mean(C ** 2, axis=0))
        else:
            raise ValueError("Unknown mode: " + repr(mode)
                             + ". Use 'slope', 'slope2', 'contrib_abs', or 'contrib_rms'.")
        importance_raw = importance.copy()
        total = importance.sum()
        if total > 0:
            importance = importance / total
        return {"importance": importance, "importance_raw": importance_raw, "feature_names": names, "mode": mode}

    def get_feature_importance(self, feature_names=None):
        """Ridge-coefficient importance in the stretched space S'x (deprecated)."""
        warn("get_feature_importance() operates in S'x space and is deprecated. "
             "Use importance_global(mode='slope') for importance in original x space.",
             QuorlinDeprecationWarning, stacklevel=2)
        d = self.n_features
        importance = np.zeros(d, dtype=np.float64)
        b = d + 1
        for t in range(self.n_trees):
            ridge = self.tree_ridges[t]
            if ridge is None:
                continue
            blocks = np.asarray(ridge.coef_).reshape(self._tree_n_leaves[t], b)
            for leaf in sorted(self._trees[t]["leaves"].values(), key=lambda leaf: leaf["seq_idx"]):
                importance += leaf["cover"] * np.abs(blocks[leaf["seq_idx"], 1:])
        total = importance.sum()
        if total > 0:
            importance /= total
        return {name: float(value) for name, value in zip(_names(feature_names, d), importance)}

    def importance_main_interaction(self, X, feature_names=None, n_bins=20):
        """Binned main effects, the interaction residual and the variance decomposition of the
        predictions on X (see the keys of the returned dictionary)."""
        X = np.asarray(X, dtype=np.float64)
        N, d = X.shape
        names = _names(feature_names, d)
        local = self.explain_local(X, feature_names=names)
        f, C = local["prediction"], local["contributions"]
        f_bar = f.mean()
        m = np.zeros((N, d), dtype=np.float64)
        for j in range(d):
            x = X[:, j]
            try:
                edges = np.unique(np.quantile(x, np.linspace(0, 1, n_bins + 1)))
            except Exception:
                edges = np.array([x.min(), x.max()])
            # One bin (or none) holds every row: the main effect is 0 by construction, not by a
            # mean minus the overall mean that cancels only on some CPUs.
            if len(edges) < 3:
                continue
            bins = np.digitize(x, edges[1:-1])
            sums = np.bincount(bins, weights=f, minlength=len(edges) - 1)
            counts = np.bincount(bins, minlength=len(edges) - 1)
            means = sums / np.maximum(counts, 1)
            m[:, j] = means[bins] - f_bar
        g = m.sum(axis=1)
        r = (f - f_bar) - g
        I_main = np.mean(m ** 2, axis=0)
        I_int = np.mean(r ** 2)
        I_excess = np.mean(C ** 2, axis=0) - I_main
        var_f = np.mean((f - f_bar) ** 2)
        E_g2 = np.mean(g ** 2)
        E_gr = np.mean(g * r)
        # A mean square at the rounding of the predictions counts as 0: a ratio of two
        # roundings is noise, different on every CPU.
        null = rounding_square(f)
        rho = E_gr / (np.sqrt(E_g2 * I_int) if E_g2 > null and I_int > null else 1.0)
        alpha = E_gr / E_g2 if E_g2 > null else 0.0
        r_perp = r - alpha * g
        g_tilde = (1 + alpha) * g
        if var_f > null:
            eta2_main, eta2_int = np.mean(g_tilde ** 2) / var_f, np.mean(r_perp ** 2) / var_f
        else:
            eta2_main = eta2_int = 0.0
        return {"main": I_main, "interaction": float(I_int), "excess": I_excess, "main_effects": m,
                "interaction_residual": r, "f_bar": float(f_bar), "var_f": float(var_f), "E_g2": float(E_g2),
                "E_gr": float(E_gr), "rho": float(rho), "alpha": float(alpha), "eta2_main": float(eta2_main),
                "eta2_int": float(eta2_int), "feature_names": names}

    # ------------------------------------------------------------------ geometry analyses

    def geometric_interaction_traces(self, feature_names=None, K=3, gamma=0.5):
        """Higher-order couplings of the features through log S'.

        The logarithm is the principal matrix logarithm of S' (its real part). A singular S'
        (a feature that no split uses) has no finite logarithm: its eigenvalues below 1e-12
        times the largest are then raised to that floor before the logarithm is taken through
        the eigendecomposition, which keeps every entry finite; the null directions enter the
        diagonal (which A drops) when they are single features.

        Returns
        -------
        dict
            ``G_log``, ``A`` = |G_log| without its diagonal, ``W`` (A^k for k = 1..K), ``T``
            (their traces), ``E`` (their squared Frobenius norms), ``W_cumulative`` (the sum of
            gamma^(k-1) A^k) and ``feature_names``.
        """
        if self.S_prime is None:
            self._compute_operators_and_stretch()
        d = self.n_features
        names = _names(feature_names, d)
        G_log = _stretch_logarithm(self.S_prime)
        absolute = np.abs(G_log)
        A = absolute - np.diag(np.diag(absolute))
        W, T, E = [], [], []
        power = A.copy()
        for k in range(1, K + 1):
            if k > 1:
                power = power @ A
            W.append(power.copy())
            T.append(float(np.trace(power)))
            E.append(float(np.sum(power ** 2)))
        W_cumulative = np.zeros((d, d), dtype=np.float64)
        for k_idx, Wk in enumerate(W):
            W_cumulative += gamma ** k_idx * Wk
        return {"G_log": G_log, "A": A, "W": W, "T": T, "E": E, "W_cumulative": W_cumulative,
                "feature_names": names}

    def get_global_stretch_analysis(self, feature_names=None):
        """Return eigendecomposition of S' matrix."""
        if self.S_prime is None:
            self._compute_operators_and_stretch()
        values, vectors = np.linalg.eigh(self.S_prime)
        order = np.argsort(values)[::-1]
        eigvals, eigvecs = values[order], vectors[:, order]
        d = self.n_features
        return {"eigvals": eigvals, "eigvecs": eigvecs, "loadings": eigvecs * eigvals[None, :],
                "diag": np.diag(self.S_prime).copy(),
                "E": np.diag(np.sqrt(np.maximum(eigvals, 0.0))) @ eigvecs.T,
                "feature_names": _names(feature_names, d), "G": self.G}

    def get_off_diagonal_analysis(self, feature_names=None, top_k=10):
        """The strongest couplings G[i, j], i < j, by absolute value."""
        if self.G is None:
            self._compute_operators_and_stretch()
        d = self.n_features
        names = _names(feature_names, d)
        pairs = [(names[i], names[j], float(self.G[i, j])) for i in range(d) for j in range(i + 1, d)]
        pairs = sorted(pairs, key=lambda pair: abs(pair[2]), reverse=True)
        return pairs[:top_k]
