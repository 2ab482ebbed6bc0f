"""Prediction heads of the fused-kernel model: kernel ridge regression on the support rows
and Nadaraya-Watson smoothing."""
import torch


def krr_coef(K_ss, y_s, lam, I_ss):
    """(K_ss + (lam + 1e-6) I)^-1 y_s by a general dense solve."""
    return torch.linalg.solve(K_ss + (lam + 1e-6) * I_ss, y_s)


def krr_solve(K_ss, K_xs, y_s, lam, I_ss):
    """Kernel ridge prediction K_xs (K_ss + (lam + 1e-6) I)^-1 y_s."""
    return K_xs @ krr_coef(K_ss, y_s, lam, I_ss)


def nw_weights(K_qa, rho=1.0, topk=None):
    """Row-normalised Nadaraya-Watson weights: each row's ``topk`` largest entries (ties at
    the threshold kept), sharpened by the power ``rho``; an all-zero row stays zero."""
    W = K_qa
    if topk is not None and topk < K_qa.shape[1]:
        thr = torch.topk(K_qa, topk, dim=1).values[:, -1:]
        W = torch.where(K_qa >= thr, K_qa, torch.zeros_like(K_qa))
    if rho != 1.0:
        W = torch.clamp(W, min=0.0) ** rho
    row_sum = W.sum(dim=1, keepdim=True)
    return W / torch.where(row_sum <= 0, torch.ones_like(row_sum), row_sum)


def nw_smooth(K_qa, r_a, rho=1.0, topk=None):
    """Nadaraya-Watson estimate W r_a at the query rows."""
    return nw_weights(K_qa, rho=rho, topk=topk) @ r_a
