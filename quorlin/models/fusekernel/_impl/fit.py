"""Parameter searches of the classic two-channel path: the grid search and the Adam search
over the mixing logit, the RBF log inverse bandwidth and the ridge, each scored by the
held-out query fit of kernel ridge regression solved on the support rows."""
import math

import numpy as np
import torch
import torch.nn.functional as F

from .heads import krr_solve


def _logit(p):
    """Log-odds of p clamped to [1e-6, 0.999999]."""
    p = min(max(float(p), 1e-6), 0.999999)
    return math.log(p / (1.0 - p))


def inv_softplus(y):
    """The softplus preimage of y floored at 1e-6."""
    y = max(float(y), 1e-6)
    return float(np.log(np.expm1(y)))


def r2_std(pred, y):
    """Coefficient of determination of pred against y, element by element."""
    pred, y = pred.reshape(-1), y.reshape(-1)
    ss_res = torch.sum((pred - y) ** 2)
    ss_tot = torch.sum((y - torch.mean(y)) ** 2)
    return float(1 - ss_res / ss_tot)


def _scalar(value, device):
    return torch.tensor(float(value), device=device)


def _require_grids(**grids):
    for name, grid in grids.items():
        if len(grid) == 0:
            raise ValueError(name + " must hold at least one value")


def coarse_init(build_K, log_beta0, y_s, I_ss, y_q, lam_grid, alpha_grid, use_xgb, use_rbf,
                device, alpha_init=0.9):
    """Lighter seeding scan over alpha and lambda at the median-heuristic bandwidth."""
    both = bool(use_xgb and use_rbf)
    alphas = list(alpha_grid) if both else [1.0 if use_xgb else 0.0]
    alphas = [min(max(a, 0.001), 0.999) for a in alphas]
    _require_grids(alpha_grid=alphas, lam_grid=lam_grid)
    best = None
    with torch.no_grad():
        lb = _scalar(log_beta0, device)
        for a in alphas:
            K_ss, K_qs = build_K(_scalar(_logit(a), device), lb)
            for lam in lam_grid:
                sc = r2_std(krr_solve(K_ss, K_qs, y_s, _scalar(lam, device), I_ss), y_q)
                if best is None or sc > best[0]:
                    best = (sc, a, float(lam))
    _, a_star, lam_star = best
    rho0 = _logit(a_star) if both else _logit(min(max(alpha_init, 0.001), 0.999))
    return {"rho": rho0, "lam": lam_star, "alpha": a_star}


def grid_fit(build_K, y_s, I_ss, y_q, cfg, log_beta0, use_xgb, use_rbf, device):
    """Exhaustive search over alpha (outer), beta multiplier and ridge (inner) by query R2;
    the first best candidate wins."""
    both = bool(use_xgb and use_rbf)
    alphas = list(cfg.alpha_grid) if both else [1.0 if use_xgb else 0.0]
    bmults = list(cfg.beta_mult_grid) if use_rbf else [1.0]
    _require_grids(alpha_grid=alphas, beta_mult_grid=bmults, lam_grid=cfg.lam_grid)
    best = None
    with torch.no_grad():
        for a in alphas:
            rho = _scalar(_logit(a), device)
            for bm in bmults:
                lb = _scalar(log_beta0 + math.log(bm), device)
                K_ss, K_qs = build_K(rho, lb)
                for lam in cfg.lam_grid:
                    pred = krr_solve(K_ss, K_qs, y_s, _scalar(lam, device), I_ss)
                    sc = r2_std(pred, y_q)
                    if best is None or sc > best["score"]:
                        best = {"score": sc, "rho": float(rho), "log_beta": float(lb),
                                "lam": float(lam), "alpha": a}
    return best


def adam_fit(build_K, tree, y_s, I_ss, y_q, cfg, init, use_xgb, use_rbf, device):
    """Adam on the query mean squared error over the softplus ridge, the mixing logit, the
    RBF log bandwidth and the soft tree's trainable tensors; returns the last iterate."""
    theta = torch.tensor(inv_softplus(init["lam"]), device=device, requires_grad=True)
    params = [theta]
    both = bool(use_xgb and use_rbf)
    if both:
        rho = torch.tensor(float(init["rho"]), device=device, requires_grad=True)
        params.append(rho)
    else:
        rho = torch.tensor(0.0, device=device)
    if use_rbf:
        log_beta = torch.tensor(float(init["log_beta"]), device=device, requires_grad=True)
        params.append(log_beta)
    else:
        log_beta = torch.tensor(0.0, device=device)
    params.extend(tree.trainable_params())
    opt = torch.optim.Adam(params, lr=cfg.adam_lr)
    for _ in range(int(cfg.adam_steps)):
        opt.zero_grad()
        lam = F.softplus(theta)
        K_ss, K_qs = build_K(rho, log_beta)
        pred = krr_solve(K_ss, K_qs, y_s, lam, I_ss)
        loss = torch.mean((pred - y_q) ** 2)
        loss.backward()
        opt.step()
    with torch.no_grad():
        if both:
            alpha = float(torch.sigmoid(rho))
        else:
            alpha = 1.0 if use_xgb else 0.0
        return {"rho": float(rho), "log_beta": float(log_beta),
                "lam": float(F.softplus(theta)), "alpha": alpha}
