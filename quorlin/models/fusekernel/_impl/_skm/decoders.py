"""Readouts of a fitted kernel (Nadaraya-Watson and kernel ridge) and the
symmetrised Cholesky factorisation with escalating jitter that the solvers
and estimators share."""
import contextlib
import threading

import torch

from quorlin.utils._warning import QuorlinRuntimeWarning, warn


class CholeskyJitterWarning(QuorlinRuntimeWarning):
    """A factorisation succeeded only after its diagonal jitter was raised."""


_records = threading.local()


@contextlib.contextmanager
def recorded_jitters():
    """Collect, in a list, the jitter every factorisation of this thread
    succeeded with inside the block (nested blocks also pass theirs outward)."""
    outer = getattr(_records, "log", None)
    log = []
    _records.log = log
    try:
        yield log
    finally:
        _records.log = outer
        if outer is not None:
            outer.extend(log)


def _factor(A, jitter, tries):
    """Lower Cholesky factor of ``A + j I`` with j = ``jitter`` raised tenfold
    after each of up to ``tries`` failures; the last attempt's error propagates.

    Only a failed factorisation raises the jitter: out-of-memory, device and
    shape errors reach the caller at once. Returns the factor and the jitter
    that succeeded.
    """
    eye = torch.eye(A.shape[-1], dtype=A.dtype, device=A.device)
    jit = jitter
    for _ in range(tries):
        try:
            L = torch.linalg.cholesky(A + jit * eye)
            break
        except torch.linalg.LinAlgError:
            jit *= 10.0
    else:
        L = torch.linalg.cholesky(A + jit * eye)
    if jit > jitter:
        warn(
            "Cholesky factorisation needed a diagonal jitter of %g (first tried %g)"
            % (jit, jitter), CholeskyJitterWarning, stacklevel=3)
    log = getattr(_records, "log", None)
    if log is not None:
        log.append(jit)
    return L, jit


def robust_cholesky(A, base_jitter=1e-06, tries=8):
    """Lower Cholesky factor of the symmetric part of ``A`` plus a jitter.

    The first attempt already adds ``base_jitter`` times the identity; each
    failed attempt multiplies the jitter by 10, and after ``tries`` failures a
    last attempt is made whose error reaches the caller. One jitter serves a
    whole batch of matrices. A jitter above ``base_jitter`` is reported by a
    :class:`CholeskyJitterWarning`, and collected by :func:`recorded_jitters`.
    Gradients flow back to ``A``.
    """
    A_s = 0.5 * (A + A.transpose(-2, -1))
    return _factor(A_s, base_jitter, tries)[0]


def nw_predict(K, y_ctx, ctx_mask=None, eps=1e-08):
    """Nadaraya-Watson prediction: each kernel row normalised by its sum
    (floored at ``eps``, so an all-zero row predicts zero), times the targets.

    ``K`` (Nq, Nc) with ``y_ctx`` (Nc, C), or (B, Nq, Nc) with (B, Nc, C);
    ``ctx_mask`` (..., Nc) zeroes padded context columns.
    """
    if ctx_mask is not None:
        K = K * ctx_mask.unsqueeze(-2)
    denom = torch.clamp(K.sum(dim=-1, keepdim=True), min=eps)
    return (K / denom) @ y_ctx


def krr_incontext(K_cc, K_qc, y_ctx, sigma2, ctx_mask=None):
    """Batched, mask-aware kernel ridge readout K_qc (K_cc + sigma2 I)^-1 y_ctx.

    ``K_cc`` (B, Nc, Nc), ``K_qc`` (B, Nq, Nc), ``y_ctx`` (B, Nc, C); ``sigma2``
    a number, a 0-d tensor or one value per task; a padded point (mask 0)
    becomes an isolated identity row with a zero target, so it changes
    nothing. Returns (B, Nq, C).
    """
    if K_cc.dim() != 3:
        raise ValueError("krr_incontext needs K_cc of shape (B, Nc, Nc), got %d dimensions"
                         % K_cc.dim())
    _, Nc, _ = K_cc.shape
    eye = torch.eye(Nc, dtype=K_cc.dtype, device=K_cc.device)
    if torch.is_tensor(sigma2) and sigma2.dim() >= 1:
        sigma2 = sigma2.reshape(-1, 1, 1)
    A = K_cc + sigma2 * eye
    if ctx_mask is not None:
        m = ctx_mask
        A = A * (m.unsqueeze(-1) * m.unsqueeze(-2)) + torch.diag_embed(1 - m)
        y_ctx = y_ctx * m.unsqueeze(-1)
        K_qc = K_qc * m.unsqueeze(-2)
    L = robust_cholesky(A)
    alpha = torch.cholesky_solve(y_ctx, L)
    return torch.bmm(K_qc, alpha)


def krr_solve_chol(Ktrain, Y, lam):
    """Dense kernel ridge coefficients (Ktrain + lam I)^-1 Y, shaped like ``Y``."""
    n = Ktrain.shape[-1]
    eye = torch.eye(n, dtype=Ktrain.dtype, device=Ktrain.device)
    L = robust_cholesky(Ktrain + lam * eye)
    return torch.cholesky_solve(Y, L)
