"""The general N-channel path of the fused-kernel model: kernel channels fitted on the
support rows, convex channel weights and a ridge chosen by one of several selectors, and
prediction from the frozen fused kernel."""
import math

import numpy as np
import torch
import torch.nn.functional as F

from .backends import make_backend
from .fit import r2_std
from .heads import krr_solve, nw_smooth
from .kernels import mix_n, rbf, sqd
from .trees import TreeKernel
from quorlin.utils._own_fits import own_fit

# Rows of new data compared with the support at a time.
_PREDICT_BATCH = 4096
# Ridge grid of the support-scored eigen-sweep selectors: 1e-5 .. 10, ratio 10 ** 0.25.
_SWEEP_LAMBDAS = np.logspace(-5, 1, 25)


# Channels.

class _TreeChannel:
    """Share of trees in which two rows fall into the same leaf seen by the support rows."""

    def __init__(self, name, tree, device):
        self.name = name
        self.tree = tree
        self.device = device

    def block(self, A_raw, B_raw):
        Za = self.tree.impl.transform(np.asarray(A_raw, dtype=np.float64))
        Zb = self.tree.impl.transform(np.asarray(B_raw, dtype=np.float64))
        return self.tree.impl.comemb(Za, Zb, self.device)


class _RBFChannel:
    """Gaussian kernel on standardised rows at a fixed log inverse bandwidth."""

    def __init__(self, name, xs, log_beta, device):
        self.name = name
        self.xs = xs
        self.log_beta = log_beta
        self.device = device

    def _std(self, X_raw):
        X = self.xs.transform(np.asarray(X_raw, dtype=np.float64))
        return torch.as_tensor(X, dtype=torch.float32, device=self.device)

    def block(self, A_raw, B_raw):
        return rbf(sqd(self._std(A_raw), self._std(B_raw)), self.log_beta)


class _SpectralChannel:
    """The learned spectral kernel."""

    def __init__(self, name, sk, device):
        self.name = name
        self.sk = sk
        self.device = device

    def block(self, A_raw, B_raw):
        return self.sk.gram(A_raw, B_raw, device=self.device)


def _depth_params(backend, base_params, depth):
    """Backend parameters of one tree depth. CatBoost reads ``max_depth`` as another name
    of ``depth`` and refuses both together, so the depth replaces its ``depth``."""
    params = dict(base_params)
    if backend == "catboost":
        params.pop("max_depth", None)
        params["depth"] = int(depth)
    else:
        params["max_depth"] = int(depth)
    return params


@own_fit()
def build_channels(model, X_raw, y_raw):
    """The fitted channels of one general-path fit, in fusion order: tree channels (one per
    depth of ``tree_depths``, else the model's own tree), "rbf", "spectral"."""
    cfg, dev = model.cfg, model.device
    si = model.si.cpu().numpy()
    Xs, ys = X_raw[si], y_raw[si]
    channels = []
    if cfg.tree_depths:
        base_params = cfg.resolved_gbdt_params()
        # The depth channels are regression ensembles; a classifier's are fitted on the
        # class index of each label, so that labels of any kind (text too) work.
        y_tree = model._yidx_[si] if getattr(model, "is_clf_", False) else ys
        for d in cfg.tree_depths:
            backend = make_backend(cfg.backend, _depth_params(cfg.backend, base_params, d))
            backend = backend.fit(Xs, y_tree)
            tk = TreeKernel(backend, model.xs, Xs, mode="hard", device=dev)
            channels.append(_TreeChannel("tree_d" + str(d), tk, dev))
    elif cfg.use_xgb:
        channels.append(_TreeChannel("tree", model.tree, dev))
    if cfg.use_rbf:
        log_beta = torch.tensor(model.log_beta0, device=dev)
        channels.append(_RBFChannel("rbf", model.xs, log_beta, dev))
    if cfg.use_spectral:
        from .spectral import SpectralKernel

        task = "classification" if getattr(model, "is_clf_", False) else "regression"
        sk = SpectralKernel(cfg.spectral_params, task=task, seed=cfg.seed, device=dev)
        sk.fit(Xs, ys)
        channels.append(_SpectralChannel("spectral", sk, dev))
    return channels


# Weight candidates.

def _compositions(total, parts):
    """Every composition of ``total`` into ``parts`` non-negative parts, in ascending
    lexicographic order."""
    if parts == 1:
        yield (total,)
        return
    for i in range(total + 1):
        for rest in _compositions(total - i, parts - 1):
            yield (i,) + rest


def _simplex_grid(C, res):
    for comp in _compositions(res, C):
        yield np.asarray(comp, dtype=np.float64) / res


def _grid_res(C, cap):
    """Largest simplex-grid resolution (at least 2) whose grid has at most ``cap`` points."""
    res = 1
    while math.comb(res + C, C - 1) <= cap:
        res += 1
    return max(res, 2)


def _weight_candidates(C, fusion_cap):
    """Ordered channel-weight candidates: a simplex grid within ``fusion_cap`` points, then
    the vertices and the uniform mixture."""
    if C == 1:
        return [np.array([1.0])]
    if C == 2:
        return [np.array([1.0 - a, a]) for a in np.linspace(0.0, 1.0, 21)]
    cands = list(_simplex_grid(C, _grid_res(C, fusion_cap)))
    cands.extend(np.eye(C))
    cands.append(np.full(C, 1.0 / C))
    return cands


def _krr_query_r2(blocks_ss, blocks_qs, w, lam, y_s, y_q, I_ss, device):
    wt = torch.as_tensor(w, dtype=torch.float32, device=device)
    K_ss, K_qs = mix_n(blocks_ss, wt), mix_n(blocks_qs, wt)
    pred = krr_solve(K_ss, K_qs, y_s, torch.tensor(float(lam), device=device), I_ss)
    return r2_std(pred, y_q)


# Selectors.

def _first_vertex(C):
    return np.eye(C)[0]


def _require_lam_grid(lam_grid):
    if len(lam_grid) == 0:
        raise ValueError("lam_grid must hold at least one ridge value")


def _select_query(blocks_ss, blocks_qs, y_s, y_q, I_ss, lam_grid, fusion_cap, device):
    """Weights and ridge of the best query R2 (regression); the first best wins."""
    _require_lam_grid(lam_grid)
    C = len(blocks_ss)
    best = (-math.inf, _first_vertex(C), lam_grid[0])
    for w in _weight_candidates(C, fusion_cap):
        for lam in lam_grid:
            sc = _krr_query_r2(blocks_ss, blocks_qs, w, lam, y_s, y_q, I_ss, device)
            if sc > best[0]:
                best = (sc, w, float(lam))
    return best[1], best[2]


def _select_query_clf(blocks_ss, blocks_qs, y_s, y_q, I_ss, lam_grid, fusion_cap, device):
    """Weights and ridge of the best query accuracy of the one-hot ridge scores."""
    _require_lam_grid(lam_grid)
    C = len(blocks_ss)
    yq_idx = torch.argmax(y_q, dim=1)
    best = (-math.inf, _first_vertex(C), lam_grid[0])
    for w in _weight_candidates(C, fusion_cap):
        wt = torch.as_tensor(w, dtype=torch.float32, device=device)
        K_ss, K_qs = mix_n(blocks_ss, wt), mix_n(blocks_qs, wt)
        for lam in lam_grid:
            scores = krr_solve(K_ss, K_qs, y_s, torch.tensor(float(lam), device=device), I_ss)
            acc = float(torch.mean((torch.argmax(scores, dim=1) == yq_idx).to(torch.float64)))
            if acc > best[0]:
                best = (acc, w, float(lam))
    return best[1], best[2]


def _fit_temperature(scores, yidx):
    """Softmax temperature of least query log loss: 80 log-spaced values from 10^-1.5 to
    100, then 60 around the best."""
    scores = np.asarray(scores, dtype=np.float64)
    rows = np.arange(scores.shape[0])

    def nll(T):
        z = scores / T
        z = z - z.max(axis=1, keepdims=True)
        p = np.exp(z)
        p = p / p.sum(axis=1, keepdims=True)
        return -np.mean(np.log(np.clip(p[rows, yidx], 1e-12, 1.0)))

    def scan(candidates):
        best_T, best = candidates[0], nll(candidates[0])
        for T in candidates[1:]:
            value = nll(T)
            if value < best:
                best_T, best = T, value
        return best_T

    T0 = scan(list(np.logspace(-1.5, 2, 80)))
    return float(scan([T0] + list(np.linspace(T0 / 1.5, 1.5 * T0, 60))))


def _select_adam(blocks_ss, blocks_qs, y_s, y_q, I_ss, init_w, init_lam, steps, lr, device):
    """Adam on the query mean squared error over softmax weights and a softplus ridge."""
    start = np.log(np.maximum(np.asarray(init_w, dtype=np.float64), 1e-6))
    logits = torch.tensor(start, dtype=torch.float32, device=device, requires_grad=True)
    theta0 = float(np.log(np.expm1(max(float(init_lam), 1e-6))))
    theta = torch.tensor(theta0, dtype=torch.float32, device=device, requires_grad=True)
    opt = torch.optim.Adam([logits, theta], lr=lr)
    for _ in range(int(steps)):
        opt.zero_grad()
        w = torch.softmax(logits, dim=0)
        lam = F.softplus(theta)
        pred = krr_solve(mix_n(blocks_ss, w), mix_n(blocks_qs, w), y_s, lam, I_ss)
        loss = torch.mean((pred - y_q) ** 2)
        loss.backward()
        opt.step()
    with torch.no_grad():
        return torch.softmax(logits, dim=0).cpu().numpy(), float(F.softplus(theta))


def _select_nlml(blocks_ss, y_s, steps, lr, device):
    """Adam on the Gaussian-process negative log marginal likelihood of the support
    targets (per row), in float64, over softmax weights and a softplus ridge."""
    Bd = [b.to(torch.float64) for b in blocks_ss]
    y = y_s.reshape(-1, 1).to(device=device, dtype=torch.float64)
    n, ncol = y.shape
    In = torch.eye(n, dtype=torch.float64, device=device)
    logits = torch.zeros(len(Bd), dtype=torch.float64, device=device, requires_grad=True)
    rho = torch.tensor(float(np.log(np.expm1(0.1))), dtype=torch.float64, device=device,
                       requires_grad=True)
    opt = torch.optim.Adam([logits, rho], lr=lr)
    for _ in range(int(steps)):
        opt.zero_grad()
        w = torch.softmax(logits, dim=0)
        lam = F.softplus(rho) + 1e-6
        Kw = w[0] * Bd[0]
        for c in range(1, len(Bd)):
            Kw = Kw + w[c] * Bd[c]
        Kw = Kw + lam * In
        jit, L, failure = 1e-6, None, None
        for _attempt in range(6):
            try:
                L = torch.linalg.cholesky(Kw + jit * In)
                break
            except RuntimeError as error:
                failure = error
                jit *= 10.0
        if L is None:
            raise ValueError("the fused support kernel is not positive definite even with a "
                             "diagonal jitter of 0.1") from failure
        al = torch.cholesky_solve(y, L)
        nlml = (0.5 * torch.sum(y * al)
                + 0.5 * ncol * 2.0 * torch.sum(torch.log(torch.diagonal(L)))) / (n * ncol)
        nlml.backward()
        opt.step()
    with torch.no_grad():
        return (torch.softmax(logits, dim=0).cpu().numpy().astype(np.float64),
                float(F.softplus(rho) + 1e-6))


def _loo_sweep(theta, V, Vty, y, n, lam_grid):
    """Smallest exact leave-one-out MSE over the ridge grid of one eigendecomposition."""
    V2 = V * V
    best = (math.inf, None)
    for lam in lam_grid:
        g = theta / (theta + lam)
        Sy = V @ (g * Vty)
        diagS = V2 @ g
        err = (y - Sy) / torch.clamp_min(1.0 - diagS, 1e-6)
        mse = float(torch.mean(err * err))
        if mse < best[0]:
            best = (mse, float(lam))
    return best


def _select_oof(blocks_ss, y_s, lam_grid, fusion_cap, device):
    """Weights and ridge of the smallest exact leave-one-out error on the support."""
    _require_lam_grid(lam_grid)
    C = len(blocks_ss)
    Bd = [b.to(torch.float64) for b in blocks_ss]
    y = y_s.reshape(-1).to(torch.float64).to(device)
    n = y.shape[0]
    best = (math.inf, _first_vertex(C), lam_grid[0])
    for w in _weight_candidates(C, fusion_cap):
        wt = torch.as_tensor(w, dtype=torch.float64, device=device)
        Kw = torch.zeros_like(Bd[0])
        for c in range(C):
            Kw = Kw + wt[c] * Bd[c]
        theta, V = torch.linalg.eigh(Kw)
        theta = theta.clamp_min(0.0)
        mse, lam = _loo_sweep(theta, V, V.T @ y, y, n, lam_grid)
        if mse < best[0]:
            best = (mse, w, lam)
    return best[1], best[2]


def _lam_sweep_gcv_sure(theta, c2, n, lam_grid, criterion, sigma2):
    """Best GCV or SURE score over the ridge grid from eigenvalues and squared projections."""
    best = (math.inf, None, None)
    for lam in lam_grid:
        shrink = lam / (theta + lam)
        rss = float(np.sum(shrink ** 2 * c2))
        df = float(np.sum(theta / (theta + lam)))
        if criterion == "gcv":
            score = (rss / n) / ((1.0 - df / n) ** 2 + 1e-12)
        else:
            score = rss / n + 2.0 * sigma2 * df / n - sigma2
        if score < best[0]:
            best = (score, float(lam), {"rss": rss, "df": df, "n": n})
    return best


def _select_gcv_sure(blocks_ss, y_s, lam_grid, criterion, sigma2, fusion_cap):
    """Weights and ridge by GCV or SURE on the support; SURE without a noise variance
    estimates it from the GCV-best fit."""
    _require_lam_grid(lam_grid)
    C = len(blocks_ss)
    y = y_s.reshape(-1).to(torch.float64).cpu().numpy()
    blocks_np = [b.to(torch.float64).cpu().numpy() for b in blocks_ss]
    n = len(y)

    def score_w(w, crit, s2):
        Kw = np.zeros_like(blocks_np[0])
        for c in range(C):
            Kw = Kw + w[c] * blocks_np[c]
        theta, V = np.linalg.eigh(Kw)
        theta = np.clip(theta, 0, None)
        c2 = (V.T @ y) ** 2
        return _lam_sweep_gcv_sure(theta, c2, n, lam_grid, crit, s2)

    cands = _weight_candidates(C, fusion_cap)
    if criterion == "sure" and sigma2 is None:
        gbest = (math.inf, None, None)
        for w in cands:
            sc, _, diag = score_w(w, "gcv", 0.0)
            if sc < gbest[0]:
                gbest = (sc, w, diag)
        diag = gbest[2]
        if diag is None:
            raise ValueError("no channel weights give a finite GCV score, so the noise "
                             "variance of SURE cannot be estimated; set sigma2")
        sigma2 = max(diag["rss"] / max(diag["n"] - diag["df"], 1.0), 1e-8)
    s2 = 0.0 if criterion == "gcv" else sigma2
    best = (math.inf, _first_vertex(C), lam_grid[0])
    for w in cands:
        sc, lam, _ = score_w(w, criterion, s2)
        if sc < best[0]:
            best = (sc, w, lam)
    return best[1], best[2], sigma2


# Fit driver.

def fit_general(model, X_raw, y_raw):
    """Fit the general path on the model's prepared support/query split; returns the model."""
    cfg, dev = model.cfg, model.device
    si, qi = model.si.cpu().numpy(), model.qi.cpu().numpy()
    Xs_raw, Xq_raw = X_raw[si], X_raw[qi]
    y_s = model.y_s
    if model.is_clf_:
        Yq = np.eye(len(model.classes_), dtype=np.float32)[model._yq_idx_]
        y_q = torch.as_tensor(Yq, device=dev)
    else:
        yq = model.ys.transform(np.asarray(y_raw, dtype=np.float64)[qi].reshape(-1, 1))
        y_q = torch.as_tensor(yq, dtype=torch.float32, device=dev)

    channels = build_channels(model, X_raw, y_raw)
    model.channels_ = channels
    model.Xs_raw = Xs_raw
    with torch.no_grad():
        blocks_ss = [ch.block(Xs_raw, Xs_raw) for ch in channels]
        blocks_qs = [ch.block(Xq_raw, Xs_raw) for ch in channels]
    fcap = getattr(cfg, "fusion_cap", 60)
    scap = getattr(cfg, "select_cap", 2000)
    ns, nq = blocks_ss[0].shape[0], blocks_qs[0].shape[0]
    rng = np.random.default_rng(cfg.seed)
    s_idx = np.sort(rng.choice(ns, min(scap, ns), replace=False)) if ns > scap else np.arange(ns)
    q_idx = np.sort(rng.choice(nq, min(scap, nq), replace=False)) if nq > scap else np.arange(nq)
    sit = torch.as_tensor(s_idx, device=dev)
    qit = torch.as_tensor(q_idx, device=dev)
    bss = [b[sit][:, sit] for b in blocks_ss]
    bqs = [b[qit][:, sit] for b in blocks_qs]
    y_s_sel, y_q_sel = y_s[sit], y_q[qit]
    I_sel = torch.eye(len(s_idx), dtype=torch.float32, device=dev)

    sig2 = None
    if model.is_clf_:
        w, lam = _select_query_clf(bss, bqs, y_s_sel, y_q_sel, I_sel, cfg.lam_grid, fcap, dev)
    elif cfg.fit_method == "oof":
        w, lam = _select_oof(bss, y_s_sel, _SWEEP_LAMBDAS, fcap, dev)
    elif cfg.fit_method == "nlml":
        w, lam = _select_nlml(bss, y_s_sel, cfg.adam_steps, cfg.adam_lr, dev)
    elif cfg.fit_method == "grid":
        w, lam = _select_query(bss, bqs, y_s_sel, y_q_sel, I_sel, cfg.lam_grid, fcap, dev)
    elif cfg.fit_method == "adam":
        w0, lam0 = _select_query(bss, bqs, y_s_sel, y_q_sel, I_sel, cfg.lam_grid, fcap, dev)
        w, lam = _select_adam(bss, bqs, y_s_sel, y_q_sel, I_sel, w0, lam0, cfg.adam_steps,
                              cfg.adam_lr, dev)
    else:
        w, lam, sig2 = _select_gcv_sure(bss, y_s_sel, _SWEEP_LAMBDAS, cfg.fit_method,
                                        cfg.sigma2, fcap)

    wt = torch.as_tensor(w, dtype=torch.float32, device=dev)
    model.gen_w_ = w
    model.weights_ = {ch.name: float(wc) for ch, wc in zip(channels, w)}
    model.lam_ = float(lam)
    model.sigma2_ = sig2
    with torch.no_grad():
        model.K_ss_ = mix_n(blocks_ss, wt)
    model.T_cal_ = 1.0
    lam_t = torch.tensor(model.lam_, dtype=torch.float32, device=dev)
    if model.is_clf_:
        with torch.no_grad():
            K_qs = mix_n(blocks_qs, wt)
            sc_q = krr_solve(model.K_ss_, K_qs, y_s, lam_t, model.I_ss)
        model.T_cal_ = _fit_temperature(sc_q.cpu().numpy(), model._yq_idx_)
    model.gamma_ = 0.0
    model.r_oof_ = None
    if cfg.residual_nw and not model.is_clf_:
        with torch.no_grad():
            K_qs = mix_n(blocks_qs, wt)
            r_oof = model._oof_residuals(model.K_ss_, y_s, model.lam_)
            model.r_oof_ = r_oof
            cq = nw_smooth(K_qs, r_oof, rho=cfg.nw_rho, topk=cfg.nw_topk).reshape(-1)
            base_q = krr_solve(model.K_ss_, K_qs, y_s, lam_t, model.I_ss)
            resid = (y_q - base_q).reshape(-1)
            denom = float(torch.sum(cq * cq))
            gamma = float(torch.sum(cq * resid)) / denom if denom > 1e-12 else 0.0
            model.gamma_ = float(np.clip(gamma, 0.0, cfg.gamma_max))
    model.base_ = {"weights": model.weights_, "lam": model.lam_, "sigma2": model.sigma2_}
    model._general = True
    model._fitted = True
    return model


# Prediction.

def fused_block(model, X):
    """Fused kernel block of raw rows X against the support rows."""
    with torch.no_grad():
        wt = torch.as_tensor(model.gen_w_, dtype=torch.float32, device=model.device)
        blocks = [ch.block(np.asarray(X, dtype=np.float64), model.Xs_raw)
                  for ch in model.channels_]
        return mix_n(blocks, wt)


def general_scores(model, X):
    """Raw fused kernel-ridge scores of X with the block they came from."""
    with torch.no_grad():
        K_xs = fused_block(model, X)
        return K_xs @ model._support_coef(), K_xs


def _batches(X):
    X = np.asarray(X, dtype=np.float64)
    if X.shape[0] == 0:
        yield X
        return
    for start in range(0, X.shape[0], _PREDICT_BATCH):
        yield X[start:start + _PREDICT_BATCH]


def predict_general(model, X):
    """Target values (regression) or labels (classification)."""
    if model.is_clf_:
        proba = predict_proba_general(model, X)
        return model.classes_[np.argmax(proba, axis=1)]
    cfg = model.cfg
    parts = []
    for rows in _batches(X):
        scores, K_xs = general_scores(model, rows)
        pred = scores.reshape(-1)
        if cfg.residual_nw and model.gamma_ != 0.0:
            with torch.no_grad():
                corr = nw_smooth(K_xs, model.r_oof_, rho=cfg.nw_rho, topk=cfg.nw_topk)
            pred = pred + model.gamma_ * corr.reshape(-1)
        parts.append(pred.cpu().numpy())
    pred_std = np.concatenate(parts)[:, None]
    return model.ys.inverse_transform(pred_std).reshape(-1)


def predict_proba_general(model, X, calibrated=True):
    """Temperature-calibrated softmax of the class scores, columns in ``classes_`` order."""
    z = np.concatenate([general_scores(model, rows)[0].cpu().numpy() for rows in _batches(X)])
    z = z.astype(np.float64)
    if z.shape[0] == 0:
        return z
    T = model.T_cal_ if calibrated else 1.0
    z = z / T
    z = z - z.max(axis=1, keepdims=True)
    p = np.exp(z)
    return p / p.sum(axis=1, keepdims=True)
