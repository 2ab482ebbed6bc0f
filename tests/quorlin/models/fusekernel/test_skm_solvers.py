import warnings

import numpy as np
import pytest
import scipy.linalg
import torch

from quorlin.models.fusekernel._impl._skm.decoders import (
    CholeskyJitterWarning,
    krr_incontext,
    krr_solve_chol,
    nw_predict,
    recorded_jitters,
    robust_cholesky,
)
from quorlin.models.fusekernel._impl._skm.linalg import (
    kernel_matvec,
    krr_solve,
    krr_solve_matfree,
    krr_solve_sweep,
    lanczos,
    nystrom_factor,
    nystrom_features,
    nystrom_solve,
)
from quorlin.models.fusekernel._impl._skm.mixture import SpectralMixture, init_banks

DT = torch.float64
CPU = torch.device("cpu")


@pytest.fixture(scope="module")
def kernel_setup():
    """A fixed learned kernel on 40 training rows and 7 query rows."""
    torch.manual_seed(0)
    smix = SpectralMixture(3, 2, 4, 8, init_banks(3, 4, 2, (0.005, 1.0), 0, "cpu", DT), DT)
    rng = np.random.default_rng(0)
    X = torch.as_tensor(rng.normal(size=(40, 3)), dtype=DT)
    Xq = torch.as_tensor(rng.normal(size=(7, 3)), dtype=DT)
    with torch.no_grad():
        smix.init_bandwidth(X)
        emb, emb_q = smix.embed(X), smix.embed(Xq)
        K = smix.kmat(emb, emb)
        Kq = smix.kmat(emb_q, emb)
    Y = torch.as_tensor(rng.normal(size=(40, 2)), dtype=DT)
    kmat = lambda A, B: smix.kmat(A, B).detach()
    return {"emb": emb, "emb_q": emb_q, "K": K, "Kq": Kq, "Y": Y, "kmat": kmat}


def dense_ridge(K, Y, lam):
    n = K.shape[0]
    return torch.as_tensor(scipy.linalg.solve(K.numpy() + lam * np.eye(n), Y.numpy(),
                                              assume_a="pos"))


def spd(n, low=0.5, seed=0):
    rng = np.random.default_rng(seed)
    Q, _ = np.linalg.qr(rng.normal(size=(n, n)))
    return torch.as_tensor(Q @ np.diag(np.linspace(low, low + 3.0, n)) @ Q.T, dtype=DT)


# Nadaraya-Watson readout.

def test_nw_rows_and_masks():
    K = torch.tensor([[1.0, 3.0, 0.0], [0.0, 0.0, 0.0]], dtype=DT)
    y = torch.tensor([[2.0], [6.0], [100.0]], dtype=DT)
    out = nw_predict(K, y)
    assert torch.allclose(out, torch.tensor([[5.0], [0.0]], dtype=DT))
    masked = nw_predict(K + 1.0, y, ctx_mask=torch.tensor([1.0, 1.0, 0.0], dtype=DT))
    assert torch.allclose(masked[0], torch.tensor([(2 * 2 + 4 * 6) / 6.0], dtype=DT))
    nothing = nw_predict(K + 1.0, y, ctx_mask=torch.zeros(3, dtype=DT))
    assert torch.equal(nothing, torch.zeros(2, 1, dtype=DT))
    batched = nw_predict(torch.rand(4, 2, 3, dtype=DT), torch.rand(4, 3, 5, dtype=DT),
                         ctx_mask=torch.ones(4, 3, dtype=DT))
    assert batched.shape == (4, 2, 5)


def test_nw_row_sum_floor():
    K = torch.tensor([[1e-9, 0.0], [-1.0, 0.5], [0.25, 0.25]], dtype=DT)
    y = torch.tensor([[1.0], [1.0]], dtype=DT)
    out = nw_predict(K, y)
    assert torch.allclose(out[:, 0], torch.tensor([1e-9 / 1e-8, -0.5 / 1e-8, 1.0], dtype=DT))


# Robust Cholesky.

def test_well_conditioned_matrix_gets_the_base_jitter_only():
    A = spd(5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with recorded_jitters() as log:
            L = robust_cholesky(A)
    assert log == [1e-06]
    assert torch.allclose(L, torch.linalg.cholesky(A + 1e-06 * torch.eye(5, dtype=DT)))


def test_symmetric_part_is_factorised_and_input_kept():
    A = spd(4)
    skew = torch.triu(torch.ones(4, 4, dtype=DT), 1)
    B = A + skew - skew.T
    before = B.clone()
    L = robust_cholesky(B)
    assert torch.equal(B, before)
    assert torch.allclose(L @ L.T, A + 1e-06 * torch.eye(4, dtype=DT))


def indefinite(smallest):
    A = spd(4, low=0.5)
    evals, evecs = torch.linalg.eigh(A)
    evals[0] = smallest
    return evecs @ torch.diag(evals) @ evecs.T


def test_escalation_is_reported():
    A = indefinite(-0.5)
    with recorded_jitters() as log:
        with pytest.warns(CholeskyJitterWarning, match="jitter of 1 \\(first tried 1e-06\\)"):
            L = robust_cholesky(A)
    assert log == pytest.approx([1.0])
    assert torch.allclose(L @ L.T, A + torch.eye(4, dtype=DT))


def test_factorisation_that_fails_for_good():
    jitters = []
    original = torch.linalg.cholesky

    def run(A, **kwargs):
        jitters.clear()

        def counting(M, *args, **kw):
            jitters.append(float(M[0, 0] - A[0, 0]))
            return original(M, *args, **kw)

        with pytest.MonkeyPatch.context() as mp:
            mp.setattr(torch.linalg, "cholesky", counting)
            with pytest.raises(torch.linalg.LinAlgError):
                robust_cholesky(A, **kwargs)
        return jitters

    assert run(indefinite(-1000.0)) == pytest.approx([10.0 ** e for e in range(-6, 3)])
    assert run(indefinite(-0.5), tries=0) == pytest.approx([1e-06])
    assert run(indefinite(-0.5), base_jitter=0.0, tries=3) == pytest.approx([0.0] * 4, abs=1e-12)


@pytest.mark.parametrize("error", [torch.OutOfMemoryError("out of memory"),
                                   RuntimeError("Expected all tensors to be on the same device")])
def test_memory_and_device_errors_are_not_absorbed(error):
    calls = []

    def failing(*args, **kwargs):
        calls.append(1)
        raise error

    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(torch.linalg, "cholesky", failing)
        with pytest.raises(type(error), match=str(error)):
            robust_cholesky(spd(3))
    assert len(calls) == 1


def test_batch_shares_one_jitter_and_gradients_flow():
    good, bad = spd(4), indefinite(-0.05)
    with pytest.warns(CholeskyJitterWarning):
        L = robust_cholesky(torch.stack([good, bad]))
    assert torch.allclose(L[0] @ L[0].T, good + 0.1 * torch.eye(4, dtype=DT))
    A = spd(4).requires_grad_(True)
    torch.log(torch.diagonal(robust_cholesky(A))).sum().backward()
    assert torch.allclose(A.grad, 0.5 * torch.linalg.inv(A.detach() + 1e-06 * torch.eye(4, dtype=DT)))


# Dense in-context readouts.

def test_incontext_padding_changes_nothing():
    rng = np.random.default_rng(2)
    Xc = torch.as_tensor(rng.normal(size=(2, 5, 2)), dtype=DT)
    Xq = torch.as_tensor(rng.normal(size=(2, 3, 2)), dtype=DT)
    y = torch.as_tensor(rng.normal(size=(2, 5, 1)), dtype=DT)
    rbf = lambda A, B: torch.exp(-torch.cdist(A, B) ** 2)
    mask = torch.tensor([[1, 1, 1, 0, 0], [1, 1, 1, 1, 1]], dtype=DT)
    sigma2 = torch.tensor([0.1, 0.3], dtype=DT)
    padded = krr_incontext(rbf(Xc, Xc), rbf(Xq, Xc), y, sigma2, mask)
    alone = krr_incontext(rbf(Xc[:1, :3], Xc[:1, :3]), rbf(Xq[:1], Xc[:1, :3]), y[:1, :3], 0.1)
    assert torch.allclose(padded[0], alone[0])
    second = krr_incontext(rbf(Xc[1:], Xc[1:]), rbf(Xq[1:], Xc[1:]), y[1:], torch.tensor(0.3, dtype=DT))
    assert torch.allclose(padded[1], second[0])
    with pytest.raises(ValueError, match="K_cc of shape"):
        krr_incontext(rbf(Xc[0], Xc[0]), rbf(Xq[0], Xc[0]), y[0], 0.1)


def test_dense_ridge_adds_the_first_jitter():
    A = spd(6, low=0.01)
    Y = torch.ones(6, 2, dtype=DT)
    alpha = krr_solve_chol(A, Y, 0)
    assert alpha.shape == (6, 2)
    assert torch.allclose(alpha, dense_ridge(A, Y, 1e-06))


# Lanczos.

def test_one_step_budget():
    A = spd(6)
    y = torch.arange(1.0, 7.0, dtype=DT)[:, None]
    calls = []
    Q, alpha, beta, nb = lanczos(lambda v: calls.append(1) or A @ v, y[:, 0], 1, CPU, DT)
    assert len(calls) == 1 and beta.numel() == 0 and Q.shape == (6, 1)
    rho = float(y[:, 0] @ A @ y[:, 0] / (y[:, 0] @ y[:, 0]))
    assert torch.allclose(krr_solve(A, y, 0.3, 1, CPU, DT), y / (rho + 0.3))


def test_invariant_start_stops_at_once():
    A = spd(6)
    evals, evecs = torch.linalg.eigh(A)
    Q, alpha, beta, nb = lanczos(lambda v: A @ v, evecs[:, 2].contiguous(), 5, CPU, DT)
    assert Q.shape == (6, 1) and beta.numel() == 0
    coef = krr_solve(A, evecs[:, 2:3], 0.2, 5, CPU, DT)
    assert torch.allclose(coef, evecs[:, 2:3] / (evals[2] + 0.2))
    g = 2.5
    Y = torch.rand(6, 2, dtype=DT)
    assert torch.allclose(krr_solve(g * torch.eye(6, dtype=DT), Y, 0.5, 4, CPU, DT), Y / (g + 0.5))


def test_lanczos_matches_dense_solve(kernel_setup):
    K, Y = kernel_setup["K"], kernel_setup["Y"]
    coef = krr_solve(K, Y, 0.05, 40, CPU, DT)
    assert torch.allclose(coef, dense_ridge(K, Y, 0.05), atol=1e-7)
    Y2 = Y.clone()
    Y2[:, 1] = torch.linspace(-1, 1, 40, dtype=DT)
    again = krr_solve(K, Y2, 0.05, 40, CPU, DT)
    assert torch.equal(again[:, 0], coef[:, 0])


def test_zero_target_column_gives_zero_coefficients(kernel_setup):
    K, Y = kernel_setup["K"], kernel_setup["Y"].clone()
    Y[:, 1] = 0.0
    for coef in (krr_solve(K, Y, 0.05, 20, CPU, DT),
                 krr_solve_matfree(kernel_setup["emb"], kernel_setup["kmat"], Y, 0.05, 20, 16,
                                   CPU, DT),
                 krr_solve_sweep(K, kernel_setup["Kq"], Y, [0.05], CPU, DT)[1][0]):
        assert torch.isfinite(coef).all()
        assert torch.equal(coef[:, 1], torch.zeros(40, dtype=DT))
        assert torch.allclose(coef[:, 0], dense_ridge(K, Y[:, :1], 0.05)[:, 0], atol=1e-6)
    preds = krr_solve_sweep(K, kernel_setup["Kq"], Y, [0.05], CPU, DT)[0][0]
    assert torch.equal(preds[:, 1], torch.zeros(7, dtype=DT))


@pytest.mark.parametrize("b, k, message", [
    (torch.zeros(4, dtype=DT), 3, "non-zero starting vector"),
    (torch.ones(4, dtype=DT), 0, "k must be a positive integer, got 0"),
])
def test_lanczos_preconditions(b, k, message):
    with pytest.raises(ValueError, match=message):
        lanczos(lambda v: v, b, k, CPU, DT)


def test_ridge_sweep(kernel_setup):
    K, Kq, Y = kernel_setup["K"], kernel_setup["Kq"], kernel_setup["Y"]
    lambdas = [1.0, 0.01, 0.1]
    preds, coefs = krr_solve_sweep(K, Kq, Y, iter(lambdas), CPU, DT)
    assert len(preds) == len(coefs) == 3
    for lam, pred, coef in zip(lambdas, preds, coefs):
        assert torch.allclose(coef, krr_solve(K, Y, lam, 40, CPU, DT))
        assert torch.allclose(pred, Kq @ coef)
    norms = [coefs[i].norm(dim=0) for i in (1, 2, 0)]
    assert torch.all(norms[0] >= norms[1]) and torch.all(norms[1] >= norms[2])
    assert krr_solve_sweep(K, Kq, Y, [], CPU, DT) == ([], [])


# Matrix-free operator and solve.

@pytest.mark.parametrize("block", [1, 7, 40, 100])
@pytest.mark.parametrize("vshape", [(40,), (40, 3)])
def test_blocked_operator(kernel_setup, block, vshape):
    v = torch.rand(*vshape, dtype=DT)
    out = kernel_matvec(kernel_setup["emb"], kernel_setup["kmat"], block)(v)
    assert out.shape == vshape and out.dtype == v.dtype
    assert torch.allclose(out, kernel_setup["K"] @ v)


@pytest.mark.parametrize("block", [0, -3, 2.5, True])
def test_block_must_be_a_positive_integer(kernel_setup, block):
    with pytest.raises(ValueError, match="block must be a positive integer"):
        kernel_matvec(kernel_setup["emb"], kernel_setup["kmat"], block)
    with pytest.raises(ValueError, match="block must be a positive integer"):
        nystrom_features(kernel_setup["emb_q"], kernel_setup["emb"],
                         torch.eye(40, dtype=DT), kernel_setup["kmat"], block)


def test_matrix_free_solve_equals_the_dense_lanczos(kernel_setup):
    K, Y = kernel_setup["K"], kernel_setup["Y"]
    dense = krr_solve(K, Y, 0.05, 12, CPU, DT)
    for block in (9, 64):
        coef = krr_solve_matfree(kernel_setup["emb"], kernel_setup["kmat"], Y[:, :1], 0.05, 12,
                                 block, CPU, DT)
        assert coef.shape == (40, 1)
        assert torch.allclose(coef, dense[:, :1], atol=1e-8)
    full = krr_solve_matfree(kernel_setup["emb"], kernel_setup["kmat"], Y, 0.05, 40, 16, CPU, DT)
    assert torch.allclose(full, dense_ridge(K, Y, 0.05), atol=1e-7)


# Nystrom.

def fixed_kernel(evals, seed=0):
    n = len(evals)
    Q, _ = np.linalg.qr(np.random.default_rng(seed).normal(size=(n, n)))
    K = torch.as_tensor(Q @ np.diag(evals) @ Q.T, dtype=DT)
    return (lambda A, B: K), K


def test_projector_order_and_cut():
    kmat, K = fixed_kernel([3.0, 1e-12, 2.0, 0.5, -1e-3])
    P, kept = nystrom_factor(None, kmat)
    assert torch.allclose(kept, torch.tensor([0.5, 2.0, 3.0], dtype=DT))
    assert P.shape == (5, 3)
    assert torch.allclose(P.T @ K @ P, torch.eye(3, dtype=DT), atol=1e-10)
    P2, kept2 = nystrom_factor(None, kmat, rank=2)
    assert torch.allclose(kept2, torch.tensor([3.0, 2.0], dtype=DT)) and P2.shape == (5, 2)
    _, kept3 = nystrom_factor(None, kmat, rank=3)
    assert torch.allclose(kept3, kept)
    P0, kept0 = nystrom_factor(None, kmat, rank=0)
    assert P0.shape == (5, 0) and kept0.numel() == 0
    with pytest.raises(ValueError, match="rank must be None or a non-negative integer"):
        nystrom_factor(None, kmat, rank=-1)


def test_projector_cut_is_strict_and_floor_applies():
    # A rotated kernel's eigenvalues carry the kernels' rounding: keep them clearly off the cut.
    kmat, _ = fixed_kernel([1.0, 0.2, 0.5, 0.3])
    _, kept = nystrom_factor(None, kmat, tol=0.25)
    assert torch.allclose(kept, torch.tensor([0.3, 0.5, 1.0], dtype=DT))
    # A permuted diagonal kernel has exact eigenvalues, so one can sit on the cut itself.
    K = torch.diag(torch.tensor([1.0, 0.25, 0.5], dtype=DT))[[2, 0, 1]][:, [2, 0, 1]]
    _, kept = nystrom_factor(None, lambda A, B: K, tol=0.25)
    assert torch.allclose(kept, torch.tensor([0.5, 1.0], dtype=DT))
    kmat, _ = fixed_kernel([1e-12, 5e-13, 1e-25])
    P, kept = nystrom_factor(None, kmat)
    assert kept.numel() == 2 and torch.allclose(kept, torch.tensor([5e-13, 1e-12], dtype=DT),
                                              rtol=1e-6, atol=0.0)
    assert torch.allclose(P.norm(dim=0), torch.full((2,), 1e5, dtype=DT))
    zero = lambda A, B: torch.zeros(4, 4, dtype=DT)
    P, kept = nystrom_factor(None, zero)
    assert P.shape == (4, 0) and kept.numel() == 0


def test_nystrom_route(kernel_setup):
    emb, emb_q, kmat, Y = kernel_setup["emb"], kernel_setup["emb_q"], kernel_setup["kmat"], \
        kernel_setup["Y"]
    support = [e[::3] for e in emb]
    P, _ = nystrom_factor(support, kmat)
    one = nystrom_features(emb_q, support, P, kmat)
    assert torch.allclose(one, nystrom_features(emb_q, support, P, kmat, block=2))
    betas = [nystrom_solve(emb, support, P, kmat, Y, 0.05, block, CPU, DT) for block in (5, 40)]
    assert betas[0].shape == (P.shape[1], 2)
    assert torch.allclose(betas[0], betas[1], atol=1e-9)
    # With the whole training set as support the Nystrom ridge is the exact one,
    # up to the first jitter of the factorisation.
    P_all, kept = nystrom_factor(emb, kmat)
    assert P_all.shape[1] == 40
    beta = nystrom_solve(emb, emb, P_all, kmat, Y, 0.05, 16, CPU, DT)
    pred = nystrom_features(emb_q, emb, P_all, kmat) @ beta
    exact = kernel_setup["Kq"] @ dense_ridge(kernel_setup["K"], Y, 0.05 + 1e-6)
    assert torch.allclose(pred, exact, atol=1e-5)
