"""Kernel algebra of the fused-kernel model: squared distances, the median-heuristic
bandwidth, the RBF block and convex mixtures of unit-diagonal blocks."""
import math

import torch


def sqd(A, B):
    """Pairwise squared Euclidean distances (n x m), clamped at 0."""
    a2 = (A * A).sum(dim=1, keepdim=True)
    b2 = (B * B).sum(dim=1, keepdim=True)
    return torch.clamp((a2 + b2.T) - (2 * A) @ B.T, min=0.0)


def median_log_beta(D_ss):
    """log(1 / median squared distance), the median the lower one of all entries and
    floored at 1e-6."""
    med = max(float(torch.median(D_ss)), 1e-6)
    return math.log(1.0 / med)


def rbf(D, log_beta):
    """exp(-exp(log_beta) * D), entry by entry."""
    return torch.exp(-torch.exp(log_beta) * D)


def mix(K_xgb, K_rbf, rho, use_xgb=True, use_rbf=True):
    """sigmoid(rho) * K_xgb + (1 - sigmoid(rho)) * K_rbf; a single channel is returned as is."""
    if use_xgb and not use_rbf:
        return K_xgb
    if use_rbf and not use_xgb:
        return K_rbf
    a = torch.sigmoid(rho)
    return a * K_xgb + (1.0 - a) * K_rbf


def mix_n(blocks, weights):
    """sum_c weights[c] * blocks[c], summed left to right."""
    K = weights[0] * blocks[0]
    for c in range(1, len(blocks)):
        K = K + weights[c] * blocks[c]
    return K
