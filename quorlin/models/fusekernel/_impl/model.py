"""The fused-kernel model: kernel ridge regression on a convex, unit-diagonal mixture of
kernel channels, solved on a support set and tuned on a held-out query set."""
import numpy as np
import scipy.stats
import torch
from sklearn.preprocessing import StandardScaler
from sklearn.utils import check_array

from .backends import make_backend
from .config import FuseConfig
from .fit import adam_fit, grid_fit
from .heads import krr_coef, krr_solve, nw_smooth
from .kernels import median_log_beta, mix, rbf, sqd
from .trees import TreeKernel
from quorlin.utils._own_fits import own_fit

# Rows of new data compared with the support at a time: a block is rows x support floats.
_PREDICT_BATCH = 4096

# What a fit leaves besides the configuration and the device; a refit clears it first.
_KEPT = ("cfg", "device")


def _r2(yt, yp):
    """1 - sum((yp - yt)^2) / sum((yt - mean(yt))^2)."""
    yt, yp = np.asarray(yt), np.asarray(yp)
    return float(1.0 - np.sum((yp - yt) ** 2) / np.sum((yt - np.mean(yt)) ** 2))


def _is_classification(task, y):
    if task != "auto":
        return task == "classification"
    if y.dtype.kind in "iuOSUb":
        return True
    uniq = np.unique(y)
    return len(uniq) <= 20 and bool(np.allclose(uniq, np.trunc(uniq)))


def _row_batches(X, batch=_PREDICT_BATCH):
    for start in range(0, X.shape[0], batch):
        yield X[start:start + batch]


class FuseKernelModel:
    """Kernel ridge regression on fused kernel channels.

    Parameters
    ----------
    config : FuseConfig, optional
        Used unchanged when given (``kwargs`` are then ignored); otherwise built from
        ``kwargs``.

    The training rows are split once into a support set (ridge system, everything
    supervised) and a held-out query set (weights and ridge). The classic path mixes the
    tree co-membership and RBF channels; the general path (spectral channel, several tree
    depths, support-scored selectors, every classification) any set of channels.
    """

    def __init__(self, config=None, **kwargs):
        self.cfg = config if config is not None else FuseConfig(**kwargs)
        self.device = torch.device("cuda" if torch.cuda.is_available() else "cpu")

    # Fitting.

    def _clear_fit(self):
        for name in [k for k in self.__dict__ if k not in _KEPT]:
            del self.__dict__[name]

    @own_fit()
    def fit(self, X, y):
        """Fit on rows X (n, d) and targets y (n,) or (n, 1); returns the model."""
        cfg, dev = self.cfg, self.device
        # Refused as the public estimators refuse them: a single missing or infinite cell
        # would otherwise spread through the scaler and the kernels into every prediction.
        X = check_array(X, dtype=np.float64, estimator=self, input_name="X")
        y = np.asarray(y)
        if y.ndim == 2 and y.shape[1] == 1:
            y = y.ravel()
        if y.dtype.kind in "fc":
            check_array(y, dtype=None, ensure_2d=False, estimator=self, input_name="y")
        self._clear_fit()
        torch.manual_seed(cfg.seed)
        np.random.seed(cfg.seed)
        self.is_clf_ = _is_classification(cfg.task, y)
        if self.is_clf_ and cfg.tree == "soft":
            raise ValueError("classification uses the general path (hard co-membership); "
                             "set tree='hard'")
        n = X.shape[0]
        self.xs = StandardScaler().fit(X)
        X_std = torch.as_tensor(self.xs.transform(X), dtype=torch.float32, device=dev)
        if self.is_clf_:
            self.classes_ = np.unique(y)
            self._yidx_ = np.searchsorted(self.classes_, y).astype(np.int64)
            Y = torch.zeros(n, len(self.classes_), dtype=torch.float32, device=dev)
            Y[torch.arange(n, device=dev), torch.as_tensor(self._yidx_, device=dev)] = 1.0
            self.ys = None
            y_backend = y
        else:
            y = y.astype(np.float64)
            self.ys = StandardScaler().fit(y[:, None])
            Y = torch.as_tensor(self.ys.transform(y[:, None]), dtype=torch.float32, device=dev)
            y_backend = y

        g = torch.Generator(device=dev)
        g.manual_seed(cfg.seed)
        perm = torch.randperm(n, generator=g, device=dev)
        nq = max(1, round(n * cfg.query_frac))
        self.qi = perm[:nq]
        self.si = perm[nq:][:cfg.support_cap]
        si_np, qi_np = self.si.cpu().numpy(), self.qi.cpu().numpy()

        self.Xs_std = X_std[self.si]
        Xq_std = X_std[self.qi]
        self.Xs_raw = X[si_np]
        self.y_s = Y[self.si]
        y_q = Y[self.qi]
        self.I_ss = torch.eye(len(si_np), dtype=torch.float32, device=dev)
        if self.is_clf_:
            self._yq_idx_ = self._yidx_[qi_np]

        self.backend = make_backend(cfg.backend, cfg.resolved_gbdt_params(),
                                    classification=self.is_clf_).fit(self.Xs_raw,
                                                                     y_backend[si_np])
        self.tree = TreeKernel(self.backend, self.xs, self.Xs_raw, mode=cfg.tree, device=dev,
                               tau=cfg.tau, gate=cfg.gate, train_tau=cfg.train_tau,
                               train_thresholds=cfg.train_thresholds,
                               train_directions=cfg.train_directions)
        self.tree_trainable = len(self.tree.trainable_params()) > 0
        with torch.no_grad():
            D_ss = sqd(self.Xs_std, self.Xs_std)
            D_qs = sqd(Xq_std, self.Xs_std)
        self.log_beta0 = median_log_beta(D_ss)

        if cfg.uses_general_path() or self.is_clf_:
            from .general import fit_general

            return fit_general(self, X, y)
        return self._fit_classic(X, qi_np, Xq_std, y_q, D_ss, D_qs)

    def _fit_classic(self, X, qi_np, Xq_std, y_q, D_ss, D_qs):
        cfg, dev = self.cfg, self.device
        self._cached_C = None
        if cfg.use_xgb and not self.tree_trainable:
            with torch.no_grad():
                Zs = self._codes(self.Xs_std, self.Xs_raw)
                Zq = self._codes(Xq_std, X[qi_np])
                self._cached_C = (self._comemb(Zs, Zs), self._comemb(Zq, Zs))

        Xs_std = self.Xs_std

        def build_K(rho, log_beta):
            C_ss = C_qs = R_ss = R_qs = None
            if cfg.use_xgb:
                if self.tree_trainable:
                    Zs = self.tree.impl.code(Xs_std)
                    Zq = self.tree.impl.code(Xq_std)
                    C_ss, C_qs = self.tree.impl.comemb(Zs, Zs), self.tree.impl.comemb(Zq, Zs)
                else:
                    C_ss, C_qs = self._cached_C
            if cfg.use_rbf:
                R_ss, R_qs = rbf(D_ss, log_beta), rbf(D_qs, log_beta)
            return (mix(C_ss, R_ss, rho, cfg.use_xgb, cfg.use_rbf),
                    mix(C_qs, R_qs, rho, cfg.use_xgb, cfg.use_rbf))

        grid = grid_fit(build_K, self.y_s, self.I_ss, y_q, cfg, self.log_beta0, cfg.use_xgb,
                        cfg.use_rbf, dev)
        self.init_ = {k: grid[k] for k in ("rho", "log_beta", "lam", "alpha")}
        if cfg.fit_method == "grid":
            self.base_ = grid
        else:
            self.base_ = adam_fit(build_K, self.tree, self.y_s, self.I_ss, y_q, cfg, self.init_,
                                  cfg.use_xgb, cfg.use_rbf, dev)
        with torch.no_grad():
            self.rho_ = torch.tensor(self.base_["rho"], device=dev)
            self.log_beta_ = torch.tensor(self.base_["log_beta"], device=dev)
            self.lam_ = self.base_["lam"]
            self._Zs_final = self._codes(Xs_std, self.Xs_raw) if cfg.use_xgb else None
            K_ss, K_qs = build_K(self.rho_, self.log_beta_)
            self.K_ss_ = K_ss
        self.gamma_ = 0.0
        self.r_oof_ = None
        if cfg.residual_nw:
            with torch.no_grad():
                lam = self.base_["lam"]
                r = self._oof_residuals(K_ss, self.y_s, lam)
                self.r_oof_ = r
                cq = nw_smooth(K_qs, r, rho=cfg.nw_rho, topk=cfg.nw_topk).reshape(-1)
                base_q = krr_solve(K_ss, K_qs, self.y_s, torch.tensor(lam, device=dev), self.I_ss)
                self.gamma_ = _residual_strength(cq, (y_q - base_q).reshape(-1), cfg.gamma_max)
        self._fitted = True
        return self

    # Tree channel.

    def _codes(self, X_std, X_raw):
        """Leaf representation of a set: sparse Z (hard) or dense code (soft)."""
        if self.cfg.tree == "hard":
            return self.tree.impl.transform(X_raw)
        return self.tree.impl.code(X_std)

    def _comemb(self, Za, Zb):
        if self.cfg.tree == "hard":
            return self.tree.impl.comemb(Za, Zb, self.device)
        return self.tree.impl.comemb(Za, Zb)

    # Residual stage.

    def _oof_residuals(self, K_ss, y_s, lam):
        """K-fold out-of-fold residuals of the support ridge fit (folds from seed + 1)."""
        dev = self.device
        n = K_ss.shape[0]
        g = torch.Generator(device=dev)
        g.manual_seed(self.cfg.seed + 1)
        perm = torch.randperm(n, generator=g, device=dev)
        folds = torch.tensor_split(perm, self.cfg.oof_folds)
        r = torch.zeros_like(y_s)
        lam_t = torch.tensor(lam, device=dev)
        for val in folds:
            if len(val) == 0:
                continue
            mask = torch.ones(n, dtype=torch.bool, device=dev)
            mask[val] = False
            tr = torch.nonzero(mask).reshape(-1)
            K_tt = K_ss[tr][:, tr]
            K_vt = K_ss[val][:, tr]
            I_tt = torch.eye(len(tr), device=dev, dtype=K_ss.dtype)
            sol = torch.linalg.solve(K_tt + (lam_t + 1e-6) * I_tt, y_s[tr])
            r[val] = y_s[val] - K_vt @ sol
        return r

    # Prediction.

    def _require_fitted(self):
        if not getattr(self, "_fitted", False):
            raise AssertionError("call fit() first")

    def _support_coef(self):
        """(K_ss_ + (lam_ + 1e-6) I)^-1 y_s, solved once per fit."""
        coef = self.__dict__.get("_coef_")
        if coef is None:
            with torch.no_grad():
                lam = torch.tensor(self.lam_, dtype=torch.float32, device=self.device)
                coef = krr_coef(self.K_ss_, self.y_s, lam, self.I_ss)
            self._coef_ = coef
        return coef

    def _block_to(self, X):
        """Base kernel block of raw rows X against the support rows."""
        self._require_fitted()
        X = np.asarray(X, dtype=np.float64)
        if X.shape[0] == 0:
            return torch.zeros(0, self.K_ss_.shape[0], dtype=torch.float32, device=self.device)
        if getattr(self, "_general", False):
            from .general import fused_block

            return fused_block(self, X)
        cfg = self.cfg
        X_std = torch.as_tensor(self.xs.transform(X), dtype=torch.float32, device=self.device)
        C_xs = R_xs = None
        if cfg.use_xgb:
            C_xs = self._comemb(self._codes(X_std, X), self._Zs_final)
        if cfg.use_rbf:
            R_xs = rbf(sqd(X_std, self.Xs_std), self.log_beta_)
        return mix(C_xs, R_xs, self.rho_, cfg.use_xgb, cfg.use_rbf)

    def _predict_std(self, X):
        """Classic-path predictions in standardised-target units, batch by batch."""
        cfg = self.cfg
        coef = self._support_coef()
        out = []
        with torch.no_grad():
            for rows in _row_batches(X):
                K_xs = self._block_to(rows)
                pred = (K_xs @ coef).reshape(-1)
                if cfg.residual_nw and self.gamma_ != 0.0:
                    corr = nw_smooth(K_xs, self.r_oof_, rho=cfg.nw_rho, topk=cfg.nw_topk)
                    pred = pred + self.gamma_ * corr.reshape(-1)
                out.append(pred.cpu().numpy())
        return np.concatenate(out) if out else np.zeros(0, dtype=np.float32)

    def predict(self, X, return_std=False):
        """Target values (regression) or class labels; with ``return_std`` also the
        predictive standard deviation (regression)."""
        self._require_fitted()
        X = np.asarray(X, dtype=np.float64)
        if X.shape[0] == 0:
            mean = self.classes_[:0] if self.is_clf_ else np.zeros(0)
        elif getattr(self, "_general", False):
            from .general import predict_general

            mean = predict_general(self, X)
        else:
            mean = self.ys.inverse_transform(self._predict_std(X)[:, None]).reshape(-1)
        if not return_std:
            return mean
        if self.is_clf_:
            raise ValueError("return_std/predict_dist is for regression; use predict_proba")
        _, var = self.predict_dist(X, _mean=mean)
        return mean, np.sqrt(var)

    def predict_proba(self, X, calibrated=True):
        """Class probabilities (classification), columns in ``classes_`` order."""
        self._require_fitted()
        if not self.is_clf_:
            raise ValueError("predict_proba is for classification models")
        if np.shape(X)[0] == 0:
            return np.zeros((0, len(self.classes_)))
        from .general import predict_proba_general

        return predict_proba_general(self, X, calibrated=calibrated)

    def _support_factor(self):
        factor = self.__dict__.get("_chol_")
        if factor is None:
            A = self.K_ss_ + (self.lam_ + 1e-6) * self.I_ss
            factor = torch.linalg.cholesky(A)
            self._chol_ = factor
        return factor

    def _gp_latent_var(self, X, batch=4096):
        """Gaussian-process posterior variance 1 - k(x, S) (K_SS + lam I)^-1 k(S, x) of the
        unit-diagonal fused kernel, in standardised-target units."""
        self._require_fitted()
        if not getattr(self, "_general", False) and self.cfg.tree == "soft":
            raise NotImplementedError(
                "predictive uncertainty assumes a unit-diagonal kernel; the soft-tree "
                "co-membership kernel is not unit-diagonal. Use tree='hard'.")
        with torch.no_grad():
            L = self._support_factor()
            X = np.asarray(X, dtype=np.float64)
            m = X.shape[0]
            out = np.empty(m, dtype=np.float64)
            for s in range(0, m, batch):
                K_xs = self._block_to(X[s:s + batch])
                V = torch.cholesky_solve(K_xs.T, L)
                quad = (K_xs * V.T).sum(dim=1)
                out[s:s + K_xs.shape[0]] = torch.clamp(1.0 - quad, min=0.0).cpu().numpy()
        return out

    def predict_dist(self, X, *, batch=4096, _mean=None):
        """Predictive mean and variance in target units: latent variance plus the learned
        ridge as the noise variance."""
        self._require_fitted()
        if self.is_clf_:
            raise ValueError("return_std/predict_dist is for regression; use predict_proba")
        mean = _mean if _mean is not None else self.predict(X)
        var_latent = self._gp_latent_var(X, batch=batch)
        scale2 = float(self.ys.scale_[0]) ** 2
        return mean, (var_latent + self.lam_) * scale2

    def coverage(self, X, y, level=0.95):
        """Share of rows whose target lies within the Gaussian interval at ``level``."""
        mean, var = self.predict_dist(X)
        z = float(scipy.stats.norm.ppf(0.5 + level / 2))
        y = np.asarray(y, dtype=np.float64)
        return float(np.mean(np.abs(y - mean) <= z * np.sqrt(var)))

    def score(self, X, y):
        """Accuracy (classification) or R2 (regression)."""
        y = np.asarray(y)
        if self.is_clf_:
            return float(np.mean(self.predict(X) == y))
        yt = y.astype(np.float64)
        return _r2(yt, self.predict(X))

    # Analyses.

    def diagnose(self, X_train, y_train, X_test=None, y_test=None, *, n_clusters=5, **kw):
        """Spectral clustering diagnostics with per-cluster metrics."""
        from .diagnostics import spectral_diagnose

        return spectral_diagnose(self, X_train, y_train, X_test, y_test, n_clusters=n_clusters,
                                 **kw)

    @own_fit()
    def mixture_of_experts(self, X, y, *, n_experts=5, **kw):
        """A fitted spectral mixture-of-experts repair layer over this model."""
        if getattr(self, "_general", False):
            raise NotImplementedError(
                "mixture_of_experts() currently supports the classic two-channel path "
                "(use_xgb/use_rbf, grid/adam). The general path (spectral / multi-depth / gcv "
                "/ sure) supports fit/predict/score/diagnose; MoE over its fused kernel is not "
                "wired in yet.")
        from .moe import SpectralMoE

        return SpectralMoE(self, n_experts=n_experts, **kw).fit(X, y)

    def explain(self, X0, *, X_background=None, top_k=10, with_shap=True, background_size=100,
                **kw):
        """Evidence-based local explanation of one row (or a list, for several rows)."""
        if getattr(self, "_general", False):
            raise NotImplementedError(
                "explain() currently supports the classic two-channel path (use_xgb/use_rbf, "
                "grid/adam). The general path (spectral / multi-depth / gcv / sure) supports "
                "fit/predict/score/diagnose; local explanations over its fused kernel are not "
                "wired in yet.")
        from .explain import FuseExplainer

        explainer = FuseExplainer(self, X_background=X_background,
                                  background_size=background_size, seed=self.cfg.seed)
        return explainer.explain(X0, top_k=top_k, with_shap=with_shap, **kw)

    def channel_contributions(self, X):
        """Exact per-channel split of the prediction (general path, regression)."""
        from .interpret import channel_contributions

        return channel_contributions(self, X)

    def feature_importance(self, feature_names=None, normalize=True):
        """ARD feature importance of the spectral channel."""
        from .interpret import feature_importance

        return feature_importance(self, feature_names=feature_names, normalize=normalize)

    def fanova(self, X_ref, *, feature_names=None, **kw):
        """Functional ANOVA of the model's predictions over the rows X_ref."""
        from .interpret import fanova

        return fanova(self, X_ref, feature_names=feature_names, **kw)

    def spectral_interpreter(self, feature_names=None):
        """A SpectralInterpreter over the spectral channel."""
        from .interpret import spectral_interpreter

        return spectral_interpreter(self, feature_names=feature_names)

    def report(self):
        """Fitted settings and parameters as a dictionary."""
        self._require_fitted()
        cfg = self.cfg
        if getattr(self, "_general", False):
            return {
                "backend": cfg.backend,
                "fit_method": cfg.fit_method,
                "path": "general",
                "weights": self.weights_,
                "lam": self.lam_,
                "gamma": self.gamma_,
                "sigma2": getattr(self, "sigma2_", None),
                "residual_nw": cfg.residual_nw,
                "use_spectral": cfg.use_spectral,
                "tree_depths": cfg.tree_depths,
            }
        out = {
            "backend": cfg.backend,
            "tree": cfg.tree,
            "fit_method": cfg.fit_method,
            "use_xgb": cfg.use_xgb,
            "use_rbf": cfg.use_rbf,
            "residual_nw": cfg.residual_nw,
            "alpha": self.base_.get("alpha"),
            "lam": self.lam_,
            "beta": float(torch.exp(self.log_beta_)) if cfg.use_rbf else None,
            "gamma": self.gamma_,
            "T": self.tree.T,
            "lam_init": self.init_["lam"],
            "beta_init": float(np.exp(self.log_beta0)),
        }
        if cfg.tree == "soft" and self.tree_trainable:
            out["axis_alignment"] = self.tree.impl.axis_alignment()
        return out


def _residual_strength(cq, resid, gamma_max):
    """Least-squares coefficient of the query residuals on the correction, in [0, gamma_max]."""
    denom = float(torch.sum(cq * cq))
    gamma = float(torch.sum(cq * resid)) / denom if denom > 1e-12 else 0.0
    return float(np.clip(gamma, 0.0, gamma_max))
