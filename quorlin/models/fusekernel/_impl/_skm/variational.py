"""Sparse variational Gaussian process on the learned spectral-mixture kernel.

M learned inducing inputs carry whitened inducing values u = L v with
q(v) = N(m, S); the kernel, the inducing inputs and the variational
parameters are trained together by a mini-batch estimate of the evidence
lower bound. Regression has a Gaussian likelihood with a learned noise;
binary classification a Bernoulli likelihood through the logistic link,
its expectation taken by Gauss-Hermite quadrature.
"""
import math

import numpy as np
import torch
import torch.nn.functional as F
from torch import nn

from .decoders import _factor, recorded_jitters
from .mixture import SpectralMixture, _inverse_softplus, init_banks
from .model import (
    _check_positive_int,
    _improves,
    _prepared_fit,
    _resolve_device,
    _target_scale,
    _warn_no_improvement,
)
from lumaplot._streams import say

_LATENT_BLOCK = 4096
_SQRT_PI = math.sqrt(math.pi)
_SQRT_2 = math.sqrt(2.0)


class VariationalMSSKM:
    """Sparse variational spectral kernel machine with predictive distributions.

    All arguments are keyword-only and stored unchanged, ``task`` as
    ``task_arg`` and ``n_inducing`` as ``M`` (which fitting lowers to the
    number of training rows when there are fewer). ``jitter`` is the first
    diagonal jitter of the inducing-kernel factorisation, raised tenfold up
    to six times.

    After ``fit``, ``max_jitter_`` holds the largest jitter that a
    factorisation of the inducing kernel needed during the fit.
    """

    def __init__(self, *, task="auto", H=4, K=16, d_phi=128, omega_range=(0.005, 1.0),
                 kernel="laplace", mix=True, d_block=None, n_inducing=256, n_quad=20,
                 epochs=300, patience=30, batch=1024, lr=0.01, ard_lr=0.05, freq_lr=0.01,
                 jitter=1e-05, seed=0, device=None, verbose=True):
        self.task_arg = task
        self.H = H
        self.K = K
        self.d_phi = d_phi
        self.omega_range = omega_range
        self.kernel = kernel
        self.mix = mix
        self.d_block = d_block
        self.M = n_inducing
        self.n_quad = n_quad
        self.epochs = epochs
        self.patience = patience
        self.batch = batch
        self.lr = lr
        self.ard_lr = ard_lr
        self.freq_lr = freq_lr
        self.jitter = jitter
        self.seed = seed
        self.dev = _resolve_device(device)
        self.verbose = verbose
        self.dt = torch.float64

    def _log(self, *a):
        if self.verbose:
            say(*a)

    def _t(self, a):
        return torch.as_tensor(a, dtype=self.dt, device=self.dev)

    # Objective.

    def _LS(self):
        """Lower-triangular factor of S with a diagonal above 1e-6."""
        raw = self.LS_raw_
        return torch.tril(raw, diagonal=-1) + torch.diag(F.softplus(torch.diagonal(raw)) + 1e-6)

    def _chol_KMM(self):
        """Cholesky factor of the jittered inducing kernel, and the inducing embeddings."""
        embZ = self.smix_.embed(self.Z_)
        Kzz = self.smix_.kmat(embZ, embZ)
        return _factor(Kzz, self.jitter, 6)[0], embZ

    def _qf(self, Xb, L, embZ):
        """Mean and variance (floored at 1e-9) of q(f) at the rows Xb."""
        Kzx = self.smix_.kmat(embZ, self.smix_.embed(Xb))
        B = torch.linalg.solve_triangular(L, Kzx, upper=False)
        mu = B.transpose(0, 1) @ self.m_v_
        LS = self._LS()
        S = LS @ LS.transpose(0, 1)
        s2 = 1.0 - (B * B).sum(dim=0) + (B * (S @ B)).sum(dim=0)
        return mu, torch.clamp(s2, min=1e-9)

    def _kl(self):
        LS = self._LS()
        return 0.5 * ((LS ** 2).sum() + (self.m_v_ ** 2).sum() - self.M
                      - 2.0 * torch.log(torch.diagonal(LS)).sum())

    def _expected_ll(self, mu, s2, yb):
        """Batch sum of E_q(f)[log p(y | f)]."""
        if not self.is_clf_:
            sig2 = F.softplus(self.log_sig2_) + 1e-6
            return torch.sum(-0.5 * math.log(2.0 * math.pi) - 0.5 * torch.log(sig2)
                             - ((yb - mu) ** 2 + s2) / (2.0 * sig2))
        f = mu[:, None] + _SQRT_2 * torch.sqrt(s2)[:, None] * self.gh_z_[None, :]
        y = yb[:, None]
        integrand = y * F.logsigmoid(f) + (1.0 - y) * F.logsigmoid(-f)
        return torch.sum(integrand * self.gh_w_[None, :]) / _SQRT_PI

    # Training.

    def fit(self, X, y, X_val=None, y_val=None):
        """Train the kernel, the inducing inputs and the variational posterior.

        Parameters
        ----------
        X : array-like of shape (n, d)
        y : array-like of shape (n,); binary labels for classification
        X_val, y_val : optional validation fold, given together; without it
            20 % of the rows are held out.

        Returns
        -------
        self
        """
        _check_positive_int(self.batch, "batch")
        _check_positive_int(self.M, "n_inducing")
        with recorded_jitters() as jitters:
            self._fit(X, y, X_val, y_val)
        self.max_jitter_ = max(jitters) if jitters else None
        return self

    def _fit(self, X, y, X_val, y_val):
        X, y, X_val, y_val, Xtr, Xva = _prepared_fit(self, X, y, X_val, y_val)
        d = X.shape[1]
        n = Xtr.shape[0]
        if self.is_clf_:
            self.classes_ = np.unique(np.concatenate([y, y_val]))
            if len(self.classes_) != 2:
                raise ValueError("VariationalMSSKM classification is binary only")
            ytr = self._t(np.searchsorted(self.classes_, y).astype(np.float64))
            self._yva = np.searchsorted(self.classes_, y_val)
            self.y_mean_, self.y_std_ = 0.0, 1.0
            z, w = np.polynomial.hermite.hermgauss(self.n_quad)
            self.gh_z_ = self._t(z)
            self.gh_w_ = self._t(w)
        else:
            y = y.astype(np.float64)
            self.y_mean_, self.y_std_ = _target_scale(y)
            ytr = self._t((y - self.y_mean_) / self.y_std_)
        self.M = min(self.M, n)

        omegas = init_banks(d, self.K, self.H, self.omega_range, self.seed, self.dev, self.dt)
        self.smix_ = SpectralMixture(d, self.H, self.K, self.d_phi, omegas, self.dt,
                                     kernel=self.kernel, mix=self.mix,
                                     d_block=self.d_block).to(self.dev)
        self.smix_.init_bandwidth(Xtr[:min(2000, n)])

        inducing = np.random.default_rng(self.seed).choice(n, self.M, replace=False)
        self.Z_ = nn.Parameter(Xtr[torch.as_tensor(inducing, device=self.dev)].clone())
        self.m_v_ = nn.Parameter(torch.zeros(self.M, dtype=self.dt, device=self.dev))
        self.LS_raw_ = nn.Parameter(
            torch.eye(self.M, dtype=self.dt, device=self.dev) * math.log(math.e - 1.0))
        self.log_sig2_ = nn.Parameter(self._t(_inverse_softplus(0.1)))

        others = [p for name, p in self.smix_.named_parameters()
                  if name != "log_s" and not name.startswith("omegas")]
        own = [self.Z_, self.m_v_, self.LS_raw_] + ([] if self.is_clf_ else [self.log_sig2_])
        opt = torch.optim.Adam([
            {"params": [self.smix_.log_s], "lr": self.ard_lr, "weight_decay": 0.0},
            {"params": list(self.smix_.omegas), "lr": self.freq_lr, "weight_decay": 0.0},
            {"params": others, "lr": self.lr, "weight_decay": 0.0},
            {"params": own, "lr": self.lr, "weight_decay": 0.0},
        ], lr=self.lr)

        bs = min(self.batch, n)
        best, bad, snapshot, epochs_run = math.inf, 0, None, 0
        for _ in range(self.epochs):
            self.smix_.train()
            for chunk in torch.randperm(n, device=self.dev).split(bs):
                L, embZ = self._chol_KMM()
                mu, s2 = self._qf(Xtr[chunk], L, embZ)
                elbo = (n / chunk.shape[0]) * self._expected_ll(mu, s2, ytr[chunk]) - self._kl()
                loss = -elbo / n
                opt.zero_grad()
                loss.backward()
                opt.step()
            epochs_run += 1
            value = self._val_metric(Xva, y_val)
            if _improves(value, best, self.y_std_):
                best, bad = value, 0
                snapshot = {k: v.detach().clone() for k, v in self._state().items()}
            else:
                bad += 1
            if bad > self.patience:
                break

        if snapshot is None:
            _warn_no_improvement(epochs_run)
        else:
            self._load(snapshot)
        self.smix_.eval()
        self._log("[Variational MS-SKM/SVGP] "
                  + ("clf(Bernoulli)" if self.is_clf_ else "reg(Gauss)")
                  + " H=" + str(self.H) + " K=" + str(self.K) + " M=" + str(self.M)
                  + " val=" + format(best, ".4f") + " (" + str(epochs_run) + " ep)")

    # Shared by training and prediction.

    def _latent_t(self, Xt):
        """Latent mean and variance at the standardised rows Xt, in one piece."""
        with torch.no_grad():
            L, embZ = self._chol_KMM()
            return self._qf(Xt, L, embZ)

    def _prob_quad(self, mu, s2):
        """Class-1 probability E[sigmoid(f)] (clipped to [1e-6, 0.999999]) and
        the standard deviation of sigmoid(f), f ~ N(mu, s2)."""
        f = mu[:, None] + _SQRT_2 * torch.sqrt(s2)[:, None] * self.gh_z_[None, :]
        sig = torch.sigmoid(f)
        p = (sig * self.gh_w_).sum(dim=1) / _SQRT_PI
        q = (sig * sig * self.gh_w_).sum(dim=1) / _SQRT_PI
        p_std = torch.sqrt(torch.clamp(q - p * p, min=0.0))
        return torch.clamp(p, 1e-6, 0.999999), p_std

    def _val_metric(self, Xva, y_val):
        """Validation value, lower is better: log loss, or the RMSE in target units."""
        mu, s2 = self._latent_t(Xva)
        if self.is_clf_:
            p, _ = self._prob_quad(mu, s2)
            y = self._t(self._yva.astype(np.float64))
            return float(-torch.mean(y * torch.log(p) + (1.0 - y) * torch.log(1.0 - p)))
        pred = mu * self.y_std_ + self.y_mean_
        truth = self._t(np.asarray(y_val, dtype=np.float64))
        return float(torch.sqrt(torch.mean((pred - truth) ** 2)))

    def _state(self):
        """The live tensors of the front end and of the variational state."""
        state = dict(self.smix_.state_dict())
        state["__Z"] = self.Z_
        state["__mv"] = self.m_v_
        state["__LS"] = self.LS_raw_
        state["__s2"] = self.log_sig2_
        return state

    def _load(self, st):
        """Copy a state made by :meth:`_state` back into the estimator."""
        with torch.no_grad():
            self.Z_.copy_(st["__Z"])
            self.m_v_.copy_(st["__mv"])
            self.LS_raw_.copy_(st["__LS"])
            self.log_sig2_.copy_(st["__s2"])
        self.smix_.load_state_dict({k: v for k, v in st.items() if not k.startswith("__")})

    # Prediction.

    def _latent(self, X):
        """Latent mean and variance at the raw rows X, in blocks of 4096 rows."""
        Xt = self._t(self.scaler_.transform(np.asarray(X, dtype=np.float64)))
        with torch.no_grad():
            L, embZ = self._chol_KMM()
            parts = [self._qf(rows, L, embZ) for rows in Xt.split(_LATENT_BLOCK)]
        return torch.cat([mu for mu, _ in parts]), torch.cat([s2 for _, s2 in parts])

    def predict_latent(self, X):
        """Mean and standard deviation of the latent function (standardised
        units for regression, logits for classification)."""
        mu, s2 = self._latent(X)
        return mu.cpu().numpy(), torch.sqrt(s2).cpu().numpy()

    def predict_dist(self, X):
        """Predictive mean and variance of the target, observation noise included."""
        if self.is_clf_:
            raise ValueError(
                "predict_dist is for regression; use predict_proba / predict_proba_dist")
        mu, s2 = self._latent(X)
        sig2 = float(F.softplus(self.log_sig2_.detach()) + 1e-6)
        var = (s2 + sig2) * self.y_std_ ** 2
        mean = mu * self.y_std_ + self.y_mean_
        return mean.cpu().numpy(), var.cpu().numpy()

    def _check_classifier(self):
        if not self.is_clf_:
            raise ValueError("predict_proba is for classification")

    def predict_proba(self, X):
        """Probabilities of the two classes, columns in the order of ``classes_``."""
        self._check_classifier()
        p, _ = self._prob_quad(*self._latent(X))
        p = p.cpu().numpy()
        return np.column_stack([1.0 - p, p])

    def predict_proba_dist(self, X):
        """Class-1 probability and its uncertainty."""
        self._check_classifier()
        p, p_std = self._prob_quad(*self._latent(X))
        return p.cpu().numpy(), p_std.cpu().numpy()

    def predict(self, X):
        """Class labels (class 1 where its probability exceeds 0.5) or the predictive mean."""
        if self.is_clf_:
            return self.classes_[(self.predict_proba(X)[:, 1] > 0.5).astype(int)]
        return self.predict_dist(X)[0]

    def score(self, X, y):
        """Accuracy (classification) or R^2 (regression)."""
        y = np.asarray(y)
        if self.is_clf_:
            return float(np.mean(self.predict(X) == y))
        p = self.predict(X)
        return float(1.0 - np.sum((y - p) ** 2) / np.sum((y - np.mean(y)) ** 2))

    def coverage(self, X, y, level=0.95):
        """Share of rows whose target lies in the central ``level`` predictive interval."""
        from scipy.stats import norm

        mean, var = self.predict_dist(X)
        z = norm.ppf(0.5 + level / 2.0)
        return float(np.mean(np.abs(np.asarray(y) - mean) <= z * np.sqrt(var)))

    @property
    def ard_(self):
        """Per-feature relevance scales."""
        return self.smix_.ard()
