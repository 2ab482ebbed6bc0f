"""Mixture-of-experts repair of a fitted classic-path fused-kernel model: a calibrated
Gaussian-mixture gate over the model's spectral embedding and one membership-weighted
Nystrom kernel-ridge expert per component, mixed by the memberships."""
import dataclasses

import numpy as np
import pandas as pd
import torch
from scipy.optimize import linear_sum_assignment
from sklearn.cluster import KMeans
from sklearn.mixture import GaussianMixture
from sklearn.model_selection import KFold

from quorlin.utils._threads import limit_threads
from .diagnostics import EPS, SpectralEmbedder, _infer_task, _metrics
from .kernels import sqd
from quorlin.utils._own_fits import own_fit


def _softmax(z):
    """Row softmax; each row divided by its sum plus EPS."""
    z = z - z.max(axis=1, keepdims=True)
    e = np.exp(z)
    return e / (e.sum(axis=1, keepdims=True) + EPS)


def _multiclass_ece(proba, y, n_bins=15):
    """Top-label expected calibration error over ``n_bins`` confidence bins."""
    conf = proba.max(axis=1)
    pred = proba.argmax(axis=1)
    correct = (pred == np.asarray(y)).astype(np.float64)
    edges = np.linspace(0.0, 1.0, n_bins + 1)
    n = len(conf)
    ece = 0.0
    for lo, hi in zip(edges[:-1], edges[1:]):
        inside = (conf > lo) & (conf <= hi)
        if inside.any():
            ece += inside.sum() / n * abs(conf[inside].mean() - correct[inside].mean())
    return float(ece)


class CalibratedGMMGate:
    """Gaussian-mixture memberships over an embedding, temperature-calibrated against
    cross-fitted hard assignments."""

    def __init__(self, n_experts, covariance_type="full", reg_covar=0.0001, calibrate=True,
                 n_calib_folds=5, seed=0):
        self.n_experts = n_experts
        self.covariance_type = covariance_type
        self.reg_covar = reg_covar
        self.calibrate = calibrate
        self.n_calib_folds = n_calib_folds
        self.seed = seed

    def _make_gmm(self, means_init=None, weights_init=None, max_iter=300):
        extra = {}
        if means_init is not None:
            extra["means_init"] = means_init
        if weights_init is not None:
            extra["weights_init"] = weights_init
        try:
            return GaussianMixture(n_components=self.n_experts,
                                   covariance_type=self.covariance_type,
                                   reg_covar=self.reg_covar, random_state=self.seed,
                                   max_iter=max_iter, **extra)
        except Exception:
            return GaussianMixture(n_components=self.n_experts, covariance_type="diag",
                                   reg_covar=max(self.reg_covar, 0.001),
                                   random_state=self.seed, max_iter=max_iter, **extra)

    @own_fit()
    def fit(self, emb, means_init=None):
        try:
            self.gmm_ = self._make_gmm(means_init).fit(emb)
        except Exception:
            self.covariance_type = "diag"
            self.reg_covar = max(self.reg_covar, 0.001)
            self.gmm_ = self._make_gmm(means_init).fit(emb)
        self.T_ = 1.0
        self.ece_raw_ = self.ece_cal_ = self.nll_raw_ = self.nll_cal_ = None
        if not self.calibrate or emb.shape[0] < 2 * self.n_calib_folds:
            return self
        y_oof = self._cross_fit_labels(emb)
        logits = np.log(np.maximum(self.gmm_.predict_proba(emb), EPS))
        self.T_ = self._fit_temperature(logits, y_oof)
        rows = np.arange(len(y_oof))

        def nll(p):
            return float(-np.mean(np.log(np.maximum(p[rows, y_oof], EPS))))

        raw, cal = _softmax(logits), _softmax(logits / self.T_)
        self.nll_raw_, self.nll_cal_ = nll(raw), nll(cal)
        self.ece_raw_ = _multiclass_ece(raw, y_oof)
        self.ece_cal_ = _multiclass_ece(cal, y_oof)
        return self

    @own_fit()
    def _cross_fit_labels(self, emb):
        full_means = self.gmm_.means_
        y_oof = np.zeros(emb.shape[0], dtype=np.int64)
        folds = KFold(n_splits=self.n_calib_folds, shuffle=True, random_state=self.seed)
        for tr, va in folds.split(emb):
            gmm = self._make_gmm(means_init=full_means, weights_init=self.gmm_.weights_,
                                 max_iter=100)
            try:
                gmm.fit(emb[tr])
            except Exception:
                y_oof[va] = self.gmm_.predict(emb[va])
                continue
            cost = np.linalg.norm(gmm.means_[:, None, :] - full_means[None, :, :], axis=2)
            rows, cols = linear_sum_assignment(cost)
            remap = np.zeros(self.n_experts, dtype=np.int64)
            remap[rows] = cols
            y_oof[va] = remap[gmm.predict(emb[va])]
        return y_oof

    def _fit_temperature(self, logits, y):
        candidates = list(np.geomspace(0.2, 40.0, 80)) + [1.0]
        rows = np.arange(len(y))
        best_T, best = 1.0, np.inf
        for T in candidates:
            p = _softmax(logits / T)
            loss = -np.mean(np.log(np.maximum(p[rows, y], EPS)))
            if loss < best:
                best_T, best = float(T), loss
        return best_T

    def predict_proba(self, emb):
        logits = np.log(np.maximum(self.gmm_.predict_proba(emb), EPS))
        return _softmax(logits / self.T_)


def _grid(given, fallback):
    """A given grid, or the model's own when it is none or empty."""
    return list(given) if given is not None and len(given) else list(fallback)


@dataclasses.dataclass
class _ExpertFit:
    coef: np.ndarray
    weight_mass: np.ndarray
    alpha: np.ndarray
    log_beta: np.ndarray
    lam: np.ndarray


class SpectralMoE:
    """Calibrated mixture of kernel-ridge experts over a fitted classic-path model's
    kernel: y_hat(x) = sum_g beta_g(x) f_g(x)."""

    def __init__(self, model, n_experts=5, n_landmarks=1024, drop_first=True, calibrate=True,
                 covariance_type="full", reg_covar=1e-4, lam=None, jitter=1e-4,
                 optimize_per_cluster=False, val_frac=0.25, alpha_grid=None,
                 beta_mult_grid=None, lam_grid=None, batch=8192, task="auto", seed=0):
        if not getattr(model, "_fitted", False):
            raise AssertionError("fit the base model first")
        self.model = model
        self.n_experts = n_experts
        self.n_landmarks = n_landmarks
        self.drop_first = drop_first
        self.calibrate = calibrate
        self.covariance_type = covariance_type
        self.reg_covar = reg_covar
        self.lam = lam
        self.jitter = jitter
        self.optimize_per_cluster = optimize_per_cluster
        self.val_frac = val_frac
        self.alpha_grid = alpha_grid
        self.beta_mult_grid = beta_mult_grid
        self.lam_grid = lam_grid
        self.batch = batch
        self.task = task
        self.seed = seed
        self.use_xgb = model.cfg.use_xgb
        self.use_rbf = model.cfg.use_rbf

    # Kernel parts.

    def _parts(self, X):
        model = self.model
        X = np.asarray(X)
        C_list, D_list = [], []
        for i in range(0, X.shape[0], self.batch):
            Xb = np.asarray(X[i:i + self.batch], dtype=np.float64)
            Xb_std = torch.as_tensor(model.xs.transform(Xb), dtype=torch.float32,
                                     device=model.device)
            with torch.no_grad():
                if self.use_xgb:
                    Z = model._codes(Xb_std, Xb)
                    C_list.append(model._comemb(Z, model._Zs_final).cpu().numpy()
                                  .astype(np.float64))
                if self.use_rbf:
                    D_list.append(sqd(Xb_std, model.Xs_std).cpu().numpy().astype(np.float64))
        C = np.vstack(C_list) if self.use_xgb else None
        D = np.vstack(D_list) if self.use_rbf else None
        return C, D

    def _support_parts(self):
        model = self.model
        with torch.no_grad():
            C = (model._comemb(model._Zs_final, model._Zs_final).cpu().numpy().astype(np.float64)
                 if self.use_xgb else None)
            D = (sqd(model.Xs_std, model.Xs_std).cpu().numpy().astype(np.float64)
                 if self.use_rbf else None)
        return C, D

    def _K(self, C, D, alpha, log_beta):
        if self.use_xgb and not self.use_rbf:
            return C
        R = np.exp(-np.exp(log_beta) * D)
        if self.use_rbf and not self.use_xgb:
            return R
        return alpha * C + (1 - alpha) * R

    def _solve(self, K_nm, w, y, K_mm, lam):
        m = K_mm.shape[0]
        A = K_nm.T @ (w[:, None] * K_nm) + lam * K_mm + self.jitter * np.eye(m)
        r = K_nm.T @ (w * y)
        return np.linalg.solve(A, r)

    def _select(self, C_nm, D_nm, C_mm, D_mm, y, w, fit_idx, val_idx, alphas, lbs, lams):
        """Pick (alpha, beta, lam) minimising the membership-weighted held-out MSE."""
        Cf = C_nm[fit_idx] if self.use_xgb else None
        Df = D_nm[fit_idx] if self.use_rbf else None
        Cv = C_nm[val_idx] if self.use_xgb else None
        Dv = D_nm[val_idx] if self.use_rbf else None
        yf, yv, wf, wv = y[fit_idx], y[val_idx], w[fit_idx], w[val_idx]
        wv_sum = float(np.sum(wv)) + EPS
        best = (np.inf, alphas[0], lbs[0], lams[0])
        for alpha in alphas:
            for lb in lbs:
                Kf = self._K(Cf, Df, alpha, lb)
                Kv = self._K(Cv, Dv, alpha, lb)
                Kmm = self._K(C_mm, D_mm, alpha, lb)
                for lam in lams:
                    coef = self._solve(Kf, wf, yf, Kmm, lam)
                    resid = Kv @ coef - yv
                    loss = float(np.sum(wv * resid * resid) / wv_sum)
                    if loss < best[0]:
                        best = (loss, alpha, lb, lam)
        return best[1], best[2], best[3]

    # Fitting.

    @own_fit()
    def fit(self, X, y):
        model = self.model
        X = np.asarray(X)
        y = np.asarray(y).reshape(-1)
        n = X.shape[0]
        self.task_ = _infer_task(y, self.task)
        self.classes_ = None if self.task_ == "regression" else np.unique(y)
        y_std = model.ys.transform(np.asarray(y, dtype=np.float64).reshape(-1, 1)).reshape(-1)
        n_comp = self.n_experts + 1 if self.drop_first else self.n_experts
        self.embedder_ = SpectralEmbedder(model, n_comp, self.n_landmarks, self.drop_first,
                                          self.seed)
        emb = self.embedder_.fit(X)
        # Clusterings of the embedded training rows: a thread team sized by the rows.
        with limit_threads(n):
            self.kmeans_ = KMeans(n_clusters=self.n_experts, random_state=self.seed,
                                  n_init=10).fit(emb)
            self.gate_ = CalibratedGMMGate(self.n_experts, self.covariance_type, self.reg_covar,
                                           self.calibrate, seed=self.seed)
            self.gate_.fit(emb, means_init=self.kmeans_.cluster_centers_)
        p_train = self.gate_.predict_proba(emb)
        C_nm, D_nm = self._parts(X)
        C_mm, D_mm = self._support_parts()

        both = self.use_xgb and self.use_rbf
        if both:
            a_base = float(torch.sigmoid(model.rho_))
        else:
            a_base = 1.0 if self.use_xgb else 0.0
        lb_base = float(model.log_beta_) if self.use_rbf else 0.0
        lam_base = float(self.lam) if self.lam is not None else float(model.lam_)
        cfg = model.cfg
        if self.optimize_per_cluster:
            alpha_grid = _grid(self.alpha_grid, cfg.alpha_grid)
            beta_grid = _grid(self.beta_mult_grid, cfg.beta_mult_grid)
            lam_grid = _grid(self.lam_grid, cfg.lam_grid)
            alphas = [min(max(a, 0.001), 0.999) for a in alpha_grid] if both else [a_base]
            lbs = ([model.log_beta0 + np.log(b) for b in beta_grid] if self.use_rbf
                   else [lb_base])
            lams = list(lam_grid)
        else:
            alphas, lbs, lams = [a_base], [lb_base], [lam_base]

        perm = np.random.default_rng(self.seed).permutation(n)
        nval = max(1, round(n * self.val_frac))
        val_idx, fit_idx = perm[:nval], perm[nval:]
        G = self.n_experts
        m = model.K_ss_.shape[0]
        coef = np.zeros((G, m))
        mass = np.zeros(G)
        alpha_v, lb_v, lam_v = np.zeros(G), np.zeros(G), np.zeros(G)
        single = len(alphas) * len(lbs) * len(lams) == 1
        for g in range(G):
            w = p_train[:, g]
            mass[g] = w.sum()
            if single:
                a, lb, lam = alphas[0], lbs[0], lams[0]
            else:
                a, lb, lam = self._select(C_nm, D_nm, C_mm, D_mm, y_std, w, fit_idx, val_idx,
                                          alphas, lbs, lams)
            alpha_v[g], lb_v[g], lam_v[g] = a, lb, lam
            K_nm = self._K(C_nm, D_nm, a, lb)
            K_mm = self._K(C_mm, D_mm, a, lb)
            coef[g] = self._solve(K_nm, w, y_std, K_mm, lam)
        self.fit_ = _ExpertFit(coef=coef, weight_mass=mass, alpha=alpha_v, log_beta=lb_v,
                               lam=lam_v)
        self._fitted = True
        return self

    # Prediction.

    def _predict_std(self, X):
        """Return (mixture pred std, memberships, per-expert preds std)."""
        X = np.asarray(X)
        n, G = X.shape[0], self.n_experts
        pred = np.zeros(n)
        P = np.zeros((n, G))
        F = np.zeros((n, G))
        coef = self.fit_.coef
        for i in range(0, n, self.batch):
            rows = X[i:min(i + self.batch, n)]
            C_b, D_b = self._parts(rows)
            pb = self.gate_.predict_proba(self.embedder_.transform(rows))
            bs = (C_b if C_b is not None else D_b).shape[0]
            fb = np.zeros((bs, G))
            for g in range(G):
                fb[:, g] = self._K(C_b, D_b, self.fit_.alpha[g], self.fit_.log_beta[g]) @ coef[g]
            P[i:i + bs] = pb
            F[i:i + bs] = fb
            pred[i:i + bs] = (pb * fb).sum(axis=1)
        return pred, P, F

    def predict(self, X):
        pred, _, _ = self._predict_std(X)
        if len(pred) == 0:
            return pred
        return self.model.ys.inverse_transform(pred.reshape(-1, 1)).reshape(-1)

    def predict_proba(self, X):
        """Positive-class probability for binary tasks (score rescaled to [0,1])."""
        if self.task_ != "binary":
            raise ValueError("predict_proba is only defined for binary tasks")
        raw = self.predict(X)
        lo, hi = float(self.classes_[0]), float(self.classes_[-1])
        divisor = hi - lo if hi != lo else 1.0
        return np.clip((raw - lo) / divisor, 0.0, 1.0)

    def gate_proba(self, X):
        """Calibrated soft memberships beta_g(x), shape (n, n_experts)."""
        return self.gate_.predict_proba(self.embedder_.transform(np.asarray(X)))

    # Views.

    def report(self):
        out = {
            "task": self.task_,
            "n_experts": self.n_experts,
            "optimize_per_cluster": self.optimize_per_cluster,
            "weight_mass": [float(v) for v in np.round(self.fit_.weight_mass, 1)],
            "temperature": float(np.round(float(self.gate_.T_), 4)),
        }
        if self.optimize_per_cluster:
            if self.use_xgb and self.use_rbf:
                out["alpha_per_expert"] = [float(v) for v in np.round(self.fit_.alpha, 3)]
            if self.use_rbf:
                out["beta_per_expert"] = [float(v) for v in
                                          np.round(np.exp(self.fit_.log_beta), 4)]
            out["lambda_per_expert"] = [float(v) for v in np.round(self.fit_.lam, 4)]
        gate = self.gate_
        if gate.nll_raw_ is not None:
            out["membership_nll_raw"] = float(np.round(gate.nll_raw_, 4))
            out["membership_nll_calibrated"] = float(np.round(gate.nll_cal_, 4))
            out["ece_raw"] = float(np.round(gate.ece_raw_, 4))
            out["ece_calibrated"] = float(np.round(gate.ece_cal_, 4))
        return out

    def evaluate(self, X, y):
        """Base model and mixture side by side in each hard gate region and overall."""
        X = np.asarray(X)
        y = np.asarray(y).reshape(-1)
        lab = np.argmax(self.gate_proba(X), axis=1)
        base = np.asarray(self.model.predict(X)).reshape(-1)
        moe = self.predict(X)
        cls = self.classes_

        def row(tag, mask):
            out = {"cluster": tag}
            for k, v in _metrics(y[mask], base[mask], self.task_, cls).items():
                out["base_" + k] = v
            for k, v in _metrics(y[mask], moe[mask], self.task_, cls).items():
                out["moe_" + k] = v
            return out

        rows = [row(g, lab == g) for g in range(self.n_experts)]
        rows.append(row("ALL", np.ones(len(y), dtype=bool)))
        table = pd.DataFrame(rows)
        for col in table.columns:
            if col.endswith("_n"):
                table[col] = table[col].astype(int)
        return table
