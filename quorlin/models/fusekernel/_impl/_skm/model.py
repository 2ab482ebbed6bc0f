"""The multi-scale spectral kernel machine: a learned spectral-mixture kernel
trained by the Gaussian-process marginal likelihood (or the leave-one-out
error of the Nadaraya-Watson smoother) and read out by kernel ridge
regression or Nadaraya-Watson smoothing."""
import math
import numbers

import numpy as np
import torch
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import StandardScaler

from .decoders import nw_predict, recorded_jitters, robust_cholesky
from .gram import GramMixture
from .linalg import (
    krr_solve,
    krr_solve_matfree,
    nystrom_factor,
    nystrom_features,
    nystrom_solve,
)
from .mixture import SpectralMixture, init_banks
from quorlin.utils._warning import QuorlinRuntimeWarning, warn
from quorlin.utils._own_fits import own_fit
from lumaplot._streams import say

_DECODERS = ("krr", "nw")
_SOLVERS = ("auto", "lanczos", "matfree", "nystrom")
_SPECTRAL = ("free", "density")


# Data preparation shared by the spectral estimators.

def _resolve_device(device):
    """The given device, else CUDA when available, else the CPU."""
    if device:
        return torch.device(device)
    return torch.device("cuda" if torch.cuda.is_available() else "cpu")


def _check_positive_int(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError("%s must be a positive integer, got %r" % (name, value))


def _feature_names(X):
    return list(X.columns) if hasattr(X, "columns") else None


def _is_classification(task_arg, y):
    """Task of a target: "auto" looks at the labels (integer, boolean, text
    and object labels, or at most 20 distinct integral values)."""
    if task_arg != "auto":
        return task_arg == "classification"
    if y.dtype.kind in "iuOSUb":
        return True
    values = np.unique(y)
    return len(values) <= 20 and bool(np.allclose(values, np.trunc(values)))


def _validation_fold(X, y, X_val, y_val, is_clf, seed):
    """Hold out 20 % of the rows (stratified for classification) unless a
    validation fold is given; returns the training and validation arrays."""
    if X_val is None:
        X, X_val, y, y_val = train_test_split(
            X, y, test_size=0.2, random_state=seed, stratify=y if is_clf else None)
    elif y_val is None:
        raise ValueError("y_val must be given together with X_val")
    return X, y, np.asarray(X_val, dtype=np.float64), np.asarray(y_val)


def _target_scale(y):
    """Mean and population standard deviation of a regression target; a
    target without spread keeps its value and unit scale, so that it
    standardises to exact zeros and is predicted as that constant."""
    if np.ptp(y) == 0:
        return float(y[0]), 1.0
    return float(np.mean(y)), float(np.std(y))


@own_fit()
def _prepared_fit(model, X, y, X_val, y_val):
    """Record the feature names and the task on the model, split off the validation fold, seed
    torch and NumPy and fit the feature scaler: (X, y, X_val, y_val, Xtr, Xva), the last two the
    standardised rows as the model's tensors."""
    model.feature_names_in_ = _feature_names(X)
    X = np.asarray(X, dtype=np.float64)
    y = np.asarray(y)
    model.is_clf_ = _is_classification(model.task_arg, y)
    X, y, X_val, y_val = _validation_fold(X, y, X_val, y_val, model.is_clf_, model.seed)
    torch.manual_seed(model.seed)
    np.random.seed(model.seed)
    model.scaler_ = StandardScaler().fit(X)
    return X, y, X_val, y_val, model._t(model.scaler_.transform(X)), model._t(model.scaler_.transform(X_val))


def _improves(value, best, scale):
    """Whether a validation value beats the best so far by more than 1e-6 of ``scale`` (the
    target's standard deviation for a regression RMSE, 1 for a classifier's value): the same
    epochs count as better in any units of the target."""
    return value < best - 1e-6 * scale


def _warn_no_improvement(epochs_run):
    warn(
        "no training epoch improved the validation value (%d epochs run); "
        "the parameters of the last epoch are kept" % epochs_run,
        QuorlinRuntimeWarning, stacklevel=4)


class MSSKM:
    """Multi-scale spectral kernel machine for regression and classification.

    The kernel ``K(x, x') = sum_h w_h exp(-||phi_h(x) - phi_h(x')|| / T_h)``
    fuses ``H`` banks of a learned spectral embedding (per-feature relevance,
    frequencies and amplitudes learned end to end). It is trained by the
    negative log marginal likelihood of a Gaussian process on random subsets
    of ``m_nlml`` rows, with early stopping on a validation fold, and decoded
    by kernel ridge regression at the learned noise variance ("krr") or by
    Nadaraya-Watson smoothing ("nw").

    All arguments are keyword-only; see the attributes of the same name.
    ``kernel`` "laplace" or "gauss" chooses the per-bank kernel on the
    embedding distance, "gram" an explicit random-Fourier readout (``gram_*``
    settings) decoded by an exact primal ridge. ``solver`` chooses the kernel
    ridge solve: "lanczos" (dense Gram), "matfree" (row-blocked, no dense
    Gram), "nystrom" (support of ``m_decode`` rows, rank ``nystrom_rank``) or
    "auto" (Lanczos up to ``n_dense`` rows, Nystrom above). ``learn_freq`` is
    kept for compatibility and has no effect.

    After ``fit``, ``max_jitter_`` holds the largest diagonal jitter that any
    Cholesky factorisation of the fit needed (1e-06 when none had to be
    raised; None when no factorisation ran).
    """

    def __init__(self, *, task="auto", H=1, K=16, d_phi=128, omega_range=(0.005, 1.0),
                 kernel="laplace", mix=True, decoder="krr", spectral="free", Q=2, n_quad=6,
                 gram_M=512, gram_tail="t", gram_nu=1.0, gram_depth=1, gram_hidden=None,
                 d_block=None, learn_freq=True, cg_rank=150, solver="auto", block=4096,
                 m_decode=None, nystrom_rank=None, n_dense=20000, epochs=200, patience=20,
                 m_nlml=2048, lr=0.01, ard_lr=0.05, freq_lr=0.01, calibrate=True, seed=0,
                 device=None, verbose=True):
        self.task_arg = task
        self.H = H
        self.K = K
        self.d_phi = d_phi
        self.omega_range = omega_range
        self.kernel = kernel
        self.mix = mix
        self.d_block = d_block
        if decoder not in _DECODERS:
            raise ValueError("decoder must be 'krr' or 'nw', got " + repr(decoder))
        if solver not in _SOLVERS:
            raise ValueError(
                "solver must be 'auto', 'lanczos', 'matfree' or 'nystrom', got " + repr(solver))
        if spectral not in _SPECTRAL:
            raise ValueError("spectral must be 'free' or 'density', got " + repr(spectral))
        self.decoder = decoder
        self.spectral = spectral
        self.Q = Q
        self.n_quad = n_quad
        self.gram_M = gram_M
        self.gram_tail = gram_tail
        self.gram_nu = gram_nu
        self.gram_depth = gram_depth
        self.gram_hidden = gram_hidden
        self.learn_freq = learn_freq
        self.cg_rank = cg_rank
        self.solver = solver
        self.block = block
        self.m_decode = m_decode
        self.nystrom_rank = nystrom_rank
        self.n_dense = n_dense
        self.epochs = epochs
        self.patience = patience
        self.m_nlml = m_nlml
        self.lr = lr
        self.ard_lr = ard_lr
        self.freq_lr = freq_lr
        self.calibrate = calibrate
        self.seed = seed
        self.verbose = verbose
        self.dev = _resolve_device(device)
        self.dt = torch.float64

    # Utilities.

    def _log(self, *parts):
        if self.verbose:
            say(*parts)

    def _t(self, a, dtype=None):
        """``a`` as a tensor of ``dtype`` (default the model's) on the model's device."""
        return torch.as_tensor(a, dtype=self.dt if dtype is None else dtype, device=self.dev)

    def _denorm(self, p):
        """Standardised regression outputs back in target units."""
        return p * self.y_std_ + self.y_mean_

    # Training.

    def fit(self, X, y, X_val=None, y_val=None):
        """Train the kernel and prepare the readout.

        Parameters
        ----------
        X : array-like of shape (n, d)
        y : array-like of shape (n,)
        X_val, y_val : optional validation fold, given together; without it
            20 % of the rows are held out.

        Returns
        -------
        self
        """
        _check_positive_int(self.m_nlml, "m_nlml")
        _check_positive_int(self.block, "block")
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
            codes = np.searchsorted(self.classes_, y)
            self._yva_idx = np.searchsorted(self.classes_, y_val)
            self.y_mean_, self.y_std_ = 0.0, 1.0
            Y_np = np.zeros((n, len(self.classes_)))
            Y_np[np.arange(n), codes] = 1.0
        else:
            y = y.astype(np.float64)
            self.y_mean_, self.y_std_ = _target_scale(y)
            Y_np = ((y - self.y_mean_) / self.y_std_)[:, None]
        Y = self._t(Y_np)
        C = Y.shape[1]

        omegas = init_banks(d, self.K, self.H, self.omega_range, self.seed, self.dev, self.dt)
        common = dict(mix=self.mix, d_block=self.d_block, spectral=self.spectral, Q=self.Q,
                      n_quad=self.n_quad, omega_range=self.omega_range, seed=self.seed)
        if self.kernel == "gram":
            smix = GramMixture(d, self.H, self.K, self.d_phi, omegas, self.dt,
                               M=self.gram_M, tail=self.gram_tail, nu=self.gram_nu,
                               depth=self.gram_depth, hidden=self.gram_hidden, **common)
        else:
            smix = SpectralMixture(d, self.H, self.K, self.d_phi, omegas, self.dt,
                                   kernel=self.kernel, **common)
        self.smix_ = smix.to(self.dev)
        self.smix_.init_bandwidth(Xtr[:min(2000, n)])

        opt = torch.optim.AdamW([
            {"params": [self.smix_.log_s], "lr": self.ard_lr, "weight_decay": 0.0},
            {"params": self.smix_.freq_params(), "lr": self.freq_lr, "weight_decay": 0.0},
            {"params": [self.smix_.log_T, self.smix_.log_w, self.smix_.log_sig2],
             "lr": self.lr, "weight_decay": 0.0},
            {"params": self.smix_.decay_params(), "lr": self.lr, "weight_decay": 2e-4},
        ], lr=self.lr)

        m = min(self.m_nlml, n)
        steps = max(1, n // m)
        Im = torch.eye(m, dtype=self.dt, device=self.dev)
        Sval = torch.as_tensor(np.random.default_rng(self.seed).choice(n, m, replace=False),
                               device=self.dev)
        YSval = Y[Sval]
        best, bad, snapshot, epochs_run = math.inf, 0, None, 0
        for _ in range(self.epochs):
            self.smix_.train()
            for _ in range(steps):
                S = torch.randperm(n, device=self.dev)[:m]
                emb = self.smix_.embed(Xtr[S])
                YS = Y[S]
                if self.decoder == "nw":
                    loss = self._nw_loo_mse(self.smix_.kmat(emb, emb), YS)
                else:
                    loss = self._nlml(emb, YS, Im, m, C)
                opt.zero_grad()
                loss.backward()
                opt.step()
            epochs_run += 1
            value = self._val(Xtr, Xva, Sval, YSval, Im, y_val)
            if _improves(value, best, self.y_std_):
                best, bad = value, 0
                snapshot = {k: v.detach().clone() for k, v in self.smix_.state_dict().items()}
            else:
                bad += 1
            if bad > self.patience:
                break

        if snapshot is None:
            _warn_no_improvement(epochs_run)
        else:
            self.smix_.load_state_dict(snapshot)
        self.smix_.eval()
        decode = "nw" if self.decoder == "nw" else self._resolve_solver(n)
        weights = np.round(self.smix_.w().detach().cpu().numpy(), 3)
        self._log("[MS-SKM] task=" + ("clf" if self.is_clf_ else "reg")
                  + " H=" + str(self.H) + " K=" + str(self.K) + " d_phi=" + str(self.d_phi)
                  + " mix=" + str(self.mix) + " kernel=" + str(self.kernel)
                  + " decode=" + decode + " val=" + format(best, ".4f")
                  + " (" + str(epochs_run) + " ep) w=" + str(weights))

        with torch.no_grad():
            self.lam_ = float(self.smix_.sig2())
            self.emb_tr_ = self.smix_.embed(Xtr)
            self.Y_tr_ = Y
            self.solver_ = self._resolve_solver(n)
            m_dec = min(self.m_decode or 4096, n)
            if m_dec >= n:
                support = torch.arange(n, device=self.dev)
            else:
                support = torch.as_tensor(
                    np.random.default_rng(self.seed + 1).choice(n, m_dec, replace=False),
                    device=self.dev)
            self.emb_Sdec_ = [e[support] for e in self.emb_tr_]
            self._nys_P_cache = None
            for name in ("gram_beta_", "nys_beta_", "coef_"):
                self.__dict__.pop(name, None)
            if self.decoder == "krr":
                self._fit_krr_decoder(Y, n)
        self.T_cal_ = 1.0
        if self.is_clf_ and self.calibrate and self.decoder == "krr":
            self.T_cal_ = self._fit_temperature(Xva)

    def _nlml(self, emb, YS, Im, m, C):
        """Negative log marginal likelihood per entry of the step's targets."""
        Kr = self.smix_.kmat(emb, emb) + self.smix_.sig2() * Im
        L = self._chol(Kr, Im)
        alpha = torch.cholesky_solve(YS, L)
        nlml = 0.5 * (YS * alpha).sum() + 0.5 * C * 2.0 * torch.log(torch.diagonal(L)).sum()
        return nlml / (m * C)

    def _metric(self, scores, y_raw):
        """Validation value, lower is better: the error rate, or the RMSE in target units."""
        if self.is_clf_:
            pred = scores.argmax(dim=1).cpu().numpy()
            return float(np.mean(pred != self._yva_idx))
        truth = self._t(np.asarray(y_raw, dtype=np.float64))
        return float(torch.sqrt(torch.mean((self._denorm(scores[:, 0]) - truth) ** 2)))

    def _chol(self, A, I=None):
        return robust_cholesky(A)

    @staticmethod
    def _nw_loo_mse(K, Y, eps=1e-8):
        """Leave-one-out error of the Nadaraya-Watson smoother: each row
        predicted from the others only."""
        Koff = K - torch.diag_embed(torch.diagonal(K, dim1=-2, dim2=-1))
        Koff = Koff / torch.clamp(Koff.sum(dim=-1, keepdim=True), min=eps)
        pred = Koff @ Y
        return torch.mean((pred - Y) ** 2)

    def _val(self, Xtr, Xva, Sval, YSval, Im, y_val):
        """Validation value of the current kernel, decoded from the fixed support."""
        with torch.no_grad():
            embS = self.smix_.embed(Xtr[Sval])
            embV = self.smix_.embed(Xva)
            Kvs = self.smix_.kmat(embV, embS)
            if self.decoder == "nw":
                scores = nw_predict(Kvs, YSval)
            else:
                L = self._chol(self.smix_.kmat(embS, embS) + self.smix_.sig2() * Im)
                scores = Kvs @ torch.cholesky_solve(YSval, L)
            return self._metric(scores, y_val)

    # Readouts and solvers.

    def _resolve_solver(self, n):
        if self.kernel == "gram":
            return "gram_primal"
        if self.solver != "auto":
            return self.solver
        return "lanczos" if n <= self.n_dense else "nystrom"

    def _nystrom_P(self):
        """Nystrom projector of the decode support, computed once per fit."""
        if self._nys_P_cache is None:
            self._nys_P_cache = nystrom_factor(self.emb_Sdec_, self.smix_.kmat,
                                               self.nystrom_rank)[0]
        return self._nys_P_cache

    def _gram_features(self, emb):
        """Bank features scaled by sqrt(w_h) and joined, so that their inner
        products are the Gram kernel."""
        s = torch.sqrt(self.smix_.w())
        return torch.cat([s[h] * emb[h] for h in range(len(emb))], dim=1)

    def _fit_gram_decoder(self, Y):
        Psi = self._gram_features(self.emb_tr_)
        r = Psi.shape[1]
        A = Psi.transpose(0, 1) @ Psi + self.lam_ * torch.eye(r, dtype=self.dt, device=self.dev)
        b = Psi.transpose(0, 1) @ Y
        self.gram_beta_ = torch.cholesky_solve(b, self._chol(A))

    def _lanczos_rank(self, n):
        return min(self.cg_rank, n)

    def _fit_krr_decoder(self, Y, n):
        if self.solver_ == "gram_primal":
            self._fit_gram_decoder(Y)
        elif self.solver_ == "nystrom":
            self.nys_beta_ = nystrom_solve(self.emb_tr_, self.emb_Sdec_, self._nystrom_P(),
                                           self.smix_.kmat, Y, self.lam_, self.block,
                                           self.dev, self.dt)
        elif self.solver_ == "matfree":
            self.coef_ = krr_solve_matfree(self.emb_tr_, self.smix_.kmat, Y, self.lam_,
                                           self._lanczos_rank(n), self.block, self.dev, self.dt)
        else:
            K = self.smix_.kmat(self.emb_tr_, self.emb_tr_)
            self.coef_ = krr_solve(K, Y, self.lam_, self._lanczos_rank(n), self.dev, self.dt)

    def _query_blocks(self, emb_q):
        """Row slices of a query embedding list, ``block`` rows each."""
        q = emb_q[0].shape[0]
        for i in range(0, q, self.block):
            j = min(i + self.block, q)
            yield i, j, [e[i:j] for e in emb_q]

    def _scores(self, X, decoder=None):
        """Decoded scores (q, C): standardised regression values or one-hot class scores."""
        decoder = decoder or self.decoder
        Xt = self._t(self.scaler_.transform(np.asarray(X, dtype=np.float64)))
        with torch.no_grad():
            emb_q = self.smix_.embed(Xt)
            if decoder == "nw":
                return self._nw_scores(emb_q)
            return self._krr_scores(emb_q)

    def _nw_scores(self, emb_q):
        out = torch.empty(emb_q[0].shape[0], self.Y_tr_.shape[1], dtype=self.dt, device=self.dev)
        for i, j, rows in self._query_blocks(emb_q):
            out[i:j] = nw_predict(self.smix_.kmat(rows, self.emb_tr_), self.Y_tr_)
        return out

    def _krr_scores(self, emb_q):
        q = emb_q[0].shape[0]
        if self.solver_ == "gram_primal":
            if not hasattr(self, "gram_beta_"):
                self._fit_gram_decoder(self.Y_tr_)
            out = torch.empty(q, self.gram_beta_.shape[1], dtype=self.dt, device=self.dev)
            for i, j, rows in self._query_blocks(emb_q):
                out[i:j] = self._gram_features(rows) @ self.gram_beta_
            return out
        if self.solver_ == "nystrom":
            if not hasattr(self, "nys_beta_"):
                self.nys_beta_ = nystrom_solve(self.emb_tr_, self.emb_Sdec_, self._nystrom_P(),
                                               self.smix_.kmat, self.Y_tr_, self.lam_,
                                               self.block, self.dev, self.dt)
            feats = nystrom_features(emb_q, self.emb_Sdec_, self._nystrom_P(), self.smix_.kmat,
                                     self.block)
            return feats @ self.nys_beta_
        if not hasattr(self, "coef_"):
            # The fit's own solver: the matrix-free operator recomputes every kernel row at each
            # Lanczos step (ten to forty times the dense solve, whatever the size), so it is
            # kept for "matfree", the exact route past dense memory.
            self._fit_krr_decoder(self.Y_tr_, self.emb_tr_[0].shape[0])
        out = torch.empty(q, self.coef_.shape[1], dtype=self.dt, device=self.dev)
        for i, j, rows in self._query_blocks(emb_q):
            out[i:j] = self.smix_.kmat(rows, self.emb_tr_) @ self.coef_
        return out

    def _fit_temperature(self, Xva):
        """Softmax temperature minimising the validation log loss of the
        kernel-ridge scores: a log grid of 80 values, then 60 around the best."""
        with torch.no_grad():
            s = self._krr_scores(self.smix_.embed(Xva)).cpu().numpy()
        yidx = self._yva_idx
        rows = np.arange(s.shape[0])

        def nll(T):
            z = s / T
            z = z - z.max(axis=1, keepdims=True)
            p = np.exp(z)
            p = p / p.sum(axis=1, keepdims=True)
            return -np.mean(np.log(np.clip(p[rows, yidx], 1e-12, 1.0)))

        grid = 10.0 ** (-1.5 + 3.5 * np.arange(80) / 79)
        T0 = grid[int(np.argmin([nll(T) for T in grid]))]
        candidates = np.concatenate([[T0], np.linspace(T0 / 1.5, T0 * 1.5, 60)])
        return float(candidates[int(np.argmin([nll(T) for T in candidates]))])

    # Prediction.

    def predict(self, X):
        """Class labels or target values of the rows of X."""
        s = self._scores(X)
        if self.is_clf_:
            return self.classes_[s.argmax(dim=1).cpu().numpy()]
        return self._denorm(s[:, 0].cpu().numpy())

    def predict_proba(self, X, calibrated=True):
        """Class probabilities, one column per entry of ``classes_``.

        "krr": a softmax of the scores, divided by the fitted temperature
        ``T_cal_`` when ``calibrated``; "nw": the scores clipped at zero and
        renormalised.
        """
        z = self._scores(X).cpu().numpy()
        if self.decoder == "nw":
            z = np.clip(z, 0.0, None)
            return z / np.clip(z.sum(axis=1, keepdims=True), 1e-12, None)
        T = self.T_cal_ if (calibrated and self.T_cal_) else 1.0
        z = z / T
        z = z - z.max(axis=1, keepdims=True)
        e = np.exp(z)
        return e / e.sum(axis=1, keepdims=True)

    def score(self, X, y):
        """Accuracy (classification) or R^2 (regression)."""
        y = np.asarray(y)
        if self.is_clf_:
            return float(np.mean(self.predict(X) == y))
        p = self.predict(X)
        return float(1.0 - np.sum((y - p) ** 2) / np.sum((y - np.mean(y)) ** 2))

    def transform(self, X, rank=None):
        """Nystrom embedding of the rows of X on the decode support: Euclidean
        inner products in it reproduce the learned kernel's Nystrom
        approximation. ``rank`` overrides the truncation rank."""
        Xt = self._t(self.scaler_.transform(np.asarray(X, dtype=np.float64)))
        with torch.no_grad():
            emb = self.smix_.embed(Xt)
            if rank is None:
                P = self._nystrom_P()
            else:
                P = nystrom_factor(self.emb_Sdec_, self.smix_.kmat, rank)[0]
            Z = nystrom_features(emb, self.emb_Sdec_, P, self.smix_.kmat, self.block)
        return Z.cpu().numpy()

    @property
    def ard_(self):
        """Per-feature relevance scales, shared by the banks."""
        return self.smix_.ard()

    @property
    def spectrum_(self):
        """Learned atom amplitudes, (H, d, atoms per feature)."""
        return self.smix_.spectrum()

    @property
    def bank_weights_(self):
        """Convex fusion weights of the banks."""
        return self.smix_.w().detach().cpu().numpy()
