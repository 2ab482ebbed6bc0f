"""Kernel-ridge solvers for the learned spectral kernel.

- Lanczos: truncated tridiagonalisation with full reorthogonalisation; one
  Krylov basis per target column serves every ridge value.
- Matrix-free: the same Lanczos solve on a row-blocked kernel operator, so
  the n x n Gram is never held.
- Nystrom: the kernel's feature map on a support set and a streamed primal
  ridge in it, linear in the number of rows.

A zero target column has the zero vector as its exact solution; it is
returned as such without running Lanczos on it (whose first step would
divide by its zero norm).
"""
import numbers

import torch

from .decoders import robust_cholesky

_BREAKDOWN_TOL = 1e-10


def _check_positive_int(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError("%s must be a positive integer, got %r" % (name, value))


def _rows(embeds, i, j):
    """Rows i to j - 1 of every bank of an embedding list."""
    return [e[i:j] for e in embeds]


def lanczos(matvec, b, k, device, dtype):
    """Lanczos tridiagonalisation of a symmetric operator started from ``b``.

    Runs at most ``k`` steps with full (twice repeated) reorthogonalisation
    and stops early when the residual norm falls below 1e-10. Returns
    ``(Q, alpha, beta, nb)``: the (n, m) orthonormal basis, the diagonal (m,)
    and off-diagonal (m - 1,) of the tridiagonal matrix, and ||b||.
    """
    _check_positive_int(k, "k")
    n = b.shape[0]
    Q = torch.zeros(n, k, dtype=dtype, device=device)
    alpha = torch.zeros(k, dtype=dtype, device=device)
    beta = torch.zeros(max(k - 1, 1), dtype=dtype, device=device)
    nb = torch.linalg.vector_norm(b)
    if nb == 0:
        # The Krylov space of the zero vector is empty; solvers answer a zero
        # column with zero coefficients before getting here.
        raise ValueError("lanczos needs a non-zero starting vector b")
    Q[:, 0] = b / nb
    m = k
    for j in range(k):
        q = Q[:, j]
        w = matvec(q)
        alpha[j] = torch.dot(q, w)
        if j == k - 1:
            break
        w = w - alpha[j] * q
        if j > 0:
            w = w - beta[j - 1] * Q[:, j - 1]
        basis = Q[:, :j + 1]
        for _ in range(2):
            w = w - basis @ (basis.transpose(0, 1) @ w)
        beta[j] = torch.linalg.vector_norm(w)
        if beta[j] < _BREAKDOWN_TOL:
            m = j + 1
            break
        Q[:, j + 1] = w / beta[j]
    return Q[:, :m], alpha[:m], beta[:m - 1], nb


def _tridiagonal_eigh(alpha, beta):
    """Eigenvalues and eigenvectors of the symmetric tridiagonal matrix."""
    T = torch.diag(alpha) + torch.diag(beta, 1) + torch.diag(beta, -1)
    return torch.linalg.eigh(T)


def _krylov_solution(Q, theta, U, nb, lam):
    """Coefficients s = ||b|| (T + lam I)^-1 e_1 in the Krylov basis."""
    return nb * (U @ (U[0] / (theta + lam)))


def _solve_columns(matvec, Y, lam, rank, device, dtype):
    """Per-column Lanczos ridge solve of (A + lam I) x = Y[:, c]."""
    columns = []
    for c in range(Y.shape[1]):
        b = Y[:, c].contiguous()
        if not torch.any(b):
            columns.append(torch.zeros(b.shape[0], dtype=dtype, device=device))
            continue
        Q, a, be, nb = lanczos(matvec, b, rank, device, dtype)
        theta, U = _tridiagonal_eigh(a, be)
        columns.append(Q @ _krylov_solution(Q, theta, U, nb, lam))
    return torch.stack(columns, dim=1)


def krr_solve(K, Y, lam, rank, device, dtype):
    """Kernel ridge coefficients (n, C) ~ (K + lam I)^-1 Y by at most ``rank``
    Lanczos steps per column, each column on its own Krylov basis."""
    return _solve_columns(lambda v: K @ v, Y, lam, rank, device, dtype)


def krr_solve_sweep(Ktt, Kqt, Y, lambdas, device, dtype):
    """Coefficients and query predictions for a list of ridge values from one
    Lanczos basis per target column (at most min(n, 150) steps).

    Returns ``(preds, coefs)``: per ridge value a (q, C) prediction ``Kqt @ coef``
    and the (n, C) coefficients.
    """
    n = Ktt.shape[0]
    k = min(n, 150)
    records = []
    for c in range(Y.shape[1]):
        b = Y[:, c].contiguous()
        if not torch.any(b):
            records.append(None)
            continue
        Q, a, be, nb = lanczos(lambda v: Ktt @ v, b, k, device, dtype)
        theta, U = _tridiagonal_eigh(a, be)
        records.append((Q, theta, U, nb, Kqt @ Q))
    q = Kqt.shape[0]
    preds, coefs = [], []
    for lam in lambdas:
        coef_cols, pred_cols = [], []
        for record in records:
            if record is None:
                coef_cols.append(torch.zeros(n, dtype=dtype, device=device))
                pred_cols.append(torch.zeros(q, dtype=Kqt.dtype, device=Kqt.device))
                continue
            Q, theta, U, nb, KqQ = record
            s = _krylov_solution(Q, theta, U, nb, lam)
            coef_cols.append(Q @ s)
            pred_cols.append(KqQ @ s)
        coefs.append(torch.stack(coef_cols, dim=1))
        preds.append(torch.stack(pred_cols, dim=1))
    return preds, coefs


def kernel_matvec(embeds, kmat, block):
    """The operator v -> K v of K = kmat(embeds, embeds), formed in slabs of
    ``block`` kernel rows; ``v`` is (n,) or (n, k)."""
    _check_positive_int(block, "block")
    n = embeds[0].shape[0]

    def mv(v):
        out = torch.empty((n,) + tuple(v.shape[1:]), dtype=v.dtype, device=v.device)
        for i in range(0, n, block):
            j = min(i + block, n)
            out[i:j] = kmat(_rows(embeds, i, j), embeds) @ v
        return out

    return mv


def krr_solve_matfree(embeds, kmat, Y, lam, rank, block, device, dtype):
    """The Lanczos ridge solve of :func:`krr_solve` on the row-blocked
    operator: coefficients (n, C) without an n x n Gram."""
    return _solve_columns(kernel_matvec(embeds, kmat, block), Y, lam, rank, device, dtype)


def nystrom_factor(emb_S, kmat, rank=None, tol=1e-10):
    """Nystrom projector of a support set.

    Keeps the eigenpairs of the symmetrised support Gram whose eigenvalue
    (clamped at 0) exceeds ``tol * max(lambda_max, tol)``, in ascending order;
    with ``rank`` set and more survivors, the ``rank`` largest in descending
    order. Returns ``(P, kept eigenvalues)`` with P = V diag(max(lambda, tol))^-1/2.
    """
    if rank is not None and (isinstance(rank, bool) or not isinstance(rank, numbers.Integral)
                             or rank < 0):
        raise ValueError("rank must be None or a non-negative integer, got %r" % (rank,))
    Kmm = kmat(emb_S, emb_S)
    Kmm = 0.5 * (Kmm + Kmm.transpose(-2, -1))
    evals, evecs = torch.linalg.eigh(Kmm)
    evals = torch.clamp(evals, min=0.0)
    lam_max = float(evals.max().detach()) if evals.numel() else 0.0
    keep = evals > tol * max(lam_max, tol)
    evals = evals[keep]
    evecs = evecs[:, keep]
    if rank is not None and evals.numel() > rank:
        order = torch.argsort(evals, descending=True)[:rank]
        evals = evals[order]
        evecs = evecs[:, order]
    P = evecs / torch.sqrt(torch.clamp(evals, min=tol))
    return P, evals


def nystrom_features(emb_q, emb_S, P, kmat, block=None):
    """Nystrom features K(q, S) P (q, r), in one product or in row blocks."""
    if block is None:
        return kmat(emb_q, emb_S) @ P
    _check_positive_int(block, "block")
    q = emb_q[0].shape[0]
    out = torch.empty(q, P.shape[1], dtype=P.dtype, device=P.device)
    for i in range(0, q, block):
        j = min(i + block, q)
        out[i:j] = kmat(_rows(emb_q, i, j), emb_S) @ P
    return out


def nystrom_solve(embeds, emb_S, P, kmat, Y, lam, block, device, dtype):
    """Primal ridge (Phi^T Phi + lam I) beta = Phi^T Y in the Nystrom feature
    map, streamed over the training rows in blocks; returns beta (r, C)."""
    _check_positive_int(block, "block")
    n = embeds[0].shape[0]
    r = P.shape[1]
    C = Y.shape[1]
    G = torch.zeros(r, r, dtype=dtype, device=device)
    rhs = torch.zeros(r, C, dtype=dtype, device=device)
    for i in range(0, n, block):
        j = min(i + block, n)
        Phi = kmat(_rows(embeds, i, j), emb_S) @ P
        G += Phi.transpose(0, 1) @ Phi
        rhs += Phi.transpose(0, 1) @ Y[i:j]
    A = G + lam * torch.eye(r, dtype=dtype, device=device)
    L = robust_cholesky(A)
    return torch.cholesky_solve(rhs, L)
