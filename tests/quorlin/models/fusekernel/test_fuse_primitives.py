import math

import numpy as np
import pytest
import torch

from quorlin.models.fusekernel._impl import general
from quorlin.models.fusekernel._impl.config import FuseConfig
from quorlin.models.fusekernel._impl.fit import (
    _logit,
    adam_fit,
    coarse_init,
    grid_fit,
    inv_softplus,
    r2_std,
)
from quorlin.models.fusekernel._impl.heads import krr_solve, nw_smooth, nw_weights
from quorlin.models.fusekernel._impl.kernels import median_log_beta, mix, mix_n, rbf, sqd


def t(values):
    return torch.tensor(values, dtype=torch.float32)


class TestKernels:
    def test_sqd(self):
        D = sqd(t([[0.0, 0.0], [3.0, 4.0]]), t([[3.0, 4.0]]))
        assert D.tolist() == [[25.0], [0.0]]
        A = torch.randn(50, 3) * 1e3
        assert torch.all(sqd(A, A) >= 0)

    @pytest.mark.parametrize("D, expected", [
        (np.zeros((1, 1)), 13.815510557964274),
        (np.array([[0, 5], [5, 0.0]]), 13.815510557964274),
        (4 * (1 - np.eye(3)), -1.3862943611198906),
    ])
    def test_median_log_beta(self, D, expected):
        assert median_log_beta(torch.tensor(D)) == pytest.approx(expected, rel=1e-12)

    def test_rbf_and_mixtures(self):
        D = t([[0.0, 1.0], [2.0, 0.0]])
        assert torch.equal(rbf(D, torch.tensor(0.0)), torch.exp(-D))
        assert torch.all(torch.diagonal(rbf(D, torch.tensor(5.0))) == 1)
        A, B = torch.eye(2), torch.ones(2, 2)
        assert mix(A, B, None, True, False) is A and mix(None, B, None, False, True) is B
        assert torch.equal(mix(A, B, torch.tensor(0.0)), (A + B) / 2)
        one = mix_n([A], torch.tensor([1.0]))
        assert torch.equal(one, A) and one is not A
        mixed = mix_n([A, B], torch.tensor([0.25, 0.75]))
        assert torch.all(torch.diagonal(mixed) == 1)
        assert torch.equal(mix_n([A, B], torch.tensor([1.0, 1.0])), A + B)


class TestHeads:
    def test_krr_solve_jitter(self):
        I = torch.eye(2)
        y = t([[1.0], [2.0]])
        out = krr_solve(I, I, y, torch.tensor(0.0), I)
        np.testing.assert_allclose(out.numpy(), y.numpy() / (1 + 1e-6), rtol=1e-6)

    @pytest.mark.parametrize("row, topk, rho, expected", [
        ([0.9, 0.5, 0.5, 0.1], 2, 1.0, np.array([0.9, 0.5, 0.5, 0.0]) / 1.9),
        ([0.9, 0.5, 0.5, 0.1], 1, 2.0, [1.0, 0.0, 0.0, 0.0]),
        ([0.9, 0.5, 0.5, 0.1], None, 1.0, np.array([0.9, 0.5, 0.5, 0.1]) / 2.0),
        ([0.9, 0.5, 0.5, 0.1], 4, 2.0, np.array([0.81, 0.25, 0.25, 0.01]) / 1.32),
        ([0.0, 0.0, 0.0, 0.0], 2, 1.0, [0.0, 0.0, 0.0, 0.0]),
        ([0.9, 0.5, 0.5, 0.1], 1, 0.0, [0.25, 0.25, 0.25, 0.25]),
    ])
    def test_nw_weights(self, row, topk, rho, expected):
        W = nw_weights(t([row]), rho=rho, topk=topk)
        np.testing.assert_allclose(W.numpy()[0], expected, rtol=1e-6, atol=1e-7)

    def test_nw_smooth_constant_anchors(self):
        K = t([[0.2, 0.3, 0.0], [0.0, 0.0, 0.0]])
        out = nw_smooth(K, torch.full((3, 1), 2.5))
        assert out.reshape(-1).tolist() == [2.5, 0.0]


class TestClassicSearches:
    def test_scalar_helpers(self):
        assert _logit(0.999999) == pytest.approx(13.815509557935018, rel=1e-12)
        assert _logit(0) == _logit(1e-6) == pytest.approx(-13.815509557963773, rel=1e-12)
        assert inv_softplus(0) == inv_softplus(1e-6)
        assert math.log1p(math.exp(inv_softplus(0.7))) == pytest.approx(0.7)
        assert r2_std(t([[1.0], [2.0], [3.0]]), t([1.0, 2.0, 3.0])) == 1.0

    @pytest.fixture(scope="class")
    def problem(self):
        rng = np.random.default_rng(0)
        Xs, Xq = rng.normal(size=(40, 2)), rng.normal(size=(15, 2))
        f = lambda X: np.sin(2 * X[:, 0]) + X[:, 1]
        Xs_t, Xq_t = t(Xs), t(Xq)
        D_ss, D_qs = sqd(Xs_t, Xs_t), sqd(Xq_t, Xs_t)
        C_ss = t((np.sign(Xs[:, :1]) == np.sign(Xs[:, :1]).T).astype(float))
        C_qs = t((np.sign(Xq[:, :1]) == np.sign(Xs[:, :1]).T).astype(float))
        calls = []

        def build(use_xgb=True, use_rbf=True):
            def build_K(rho, log_beta):
                calls.append(1)
                return (mix(C_ss, rbf(D_ss, log_beta), rho, use_xgb, use_rbf),
                        mix(C_qs, rbf(D_qs, log_beta), rho, use_xgb, use_rbf))
            return build_K

        return dict(build=build, calls=calls, y_s=t(f(Xs)[:, None]), y_q=t(f(Xq)[:, None]),
                    I=torch.eye(40), lb0=median_log_beta(D_ss))

    def test_grid_fit_is_exhaustive_and_keeps_the_first_best(self, problem):
        p, cfg = problem, FuseConfig()
        p["calls"].clear()
        best = grid_fit(p["build"](), p["y_s"], p["I"], p["y_q"], cfg, p["lb0"], True, True, "cpu")
        assert len(p["calls"]) == 30
        assert list(best) == ["score", "rho", "log_beta", "lam", "alpha"]
        # brute force over the same grid
        scores = []
        for a in cfg.alpha_grid:
            for bm in cfg.beta_mult_grid:
                K_ss, K_qs = p["build"]()(torch.tensor(_logit(a)),
                                          torch.tensor(p["lb0"] + math.log(bm)))
                for lam in cfg.lam_grid:
                    pred = krr_solve(K_ss, K_qs, p["y_s"], torch.tensor(lam), p["I"])
                    scores.append((r2_std(pred, p["y_q"]), a, bm, lam))
        top = max(s[0] for s in scores)
        first = next(s for s in scores if s[0] == top)
        assert best["score"] == top and (best["alpha"], best["lam"]) == (first[1], first[3])

    def test_grid_fit_single_channels(self, problem):
        p, cfg = problem, FuseConfig()
        p["calls"].clear()
        tree = grid_fit(p["build"](True, False), p["y_s"], p["I"], p["y_q"], cfg, p["lb0"],
                        True, False, "cpu")
        assert len(p["calls"]) == 1
        assert tree["alpha"] == 1.0 and tree["rho"] == 13.815509796142578
        assert tree["log_beta"] == float(torch.tensor(p["lb0"]))
        rbf_only = grid_fit(p["build"](False, True), p["y_s"], p["I"], p["y_q"], cfg, p["lb0"],
                            False, True, "cpu")
        assert rbf_only["alpha"] == 0.0 and rbf_only["rho"] < -13.8

    def test_grid_fit_ties_and_nan(self, problem):
        p = problem
        cfg = FuseConfig(lam_grid=(0.1, 0.1, 0.1))
        const = torch.ones(15, 1)
        best = grid_fit(p["build"](), p["y_s"], p["I"], const, cfg, p["lb0"], True, True, "cpu")
        assert best["alpha"] == cfg.alpha_grid[0] and best["log_beta"] == pytest.approx(
            p["lb0"] + math.log(0.25), rel=1e-6)
        with pytest.raises(ValueError, match="lam_grid"):
            grid_fit(p["build"](), p["y_s"], p["I"], p["y_q"], FuseConfig(lam_grid=()),
                     p["lb0"], True, True, "cpu")

    def test_coarse_init(self, problem):
        p = problem
        one = coarse_init(p["build"](True, False), p["lb0"], p["y_s"], p["I"], p["y_q"],
                          (0.1, 1.0), (0.5,), True, False, "cpu")
        assert one["alpha"] == 0.999 and one["rho"] == pytest.approx(math.log(9))
        both = coarse_init(p["build"](), p["lb0"], p["y_s"], p["I"], p["y_q"], (0.1, 1.0),
                           (0.0, 0.5, 1.0), True, True, "cpu")
        assert both["alpha"] in (0.001, 0.5, 0.999) and both["rho"] == _logit(both["alpha"])

    def test_adam_fit(self, problem):
        p = problem

        class NoTree:
            def trainable_params(self):
                return []

        init = {"rho": 0.3, "log_beta": p["lb0"], "lam": 0.1}
        still = adam_fit(p["build"](), NoTree(), p["y_s"], p["I"], p["y_q"],
                         FuseConfig(adam_steps=0), init, True, True, "cpu")
        assert still["lam"] == pytest.approx(0.1, rel=1e-5)
        assert still["alpha"] == pytest.approx(1 / (1 + math.exp(-0.3)), rel=1e-5)
        trained = adam_fit(p["build"](), NoTree(), p["y_s"], p["I"], p["y_q"],
                           FuseConfig(adam_steps=30), init, True, True, "cpu")
        assert trained["lam"] > 0 and trained["rho"] != still["rho"]
        single = adam_fit(p["build"](True, False), NoTree(), p["y_s"], p["I"], p["y_q"],
                          FuseConfig(adam_steps=3), init, True, False, "cpu")
        assert (single["rho"], single["log_beta"], single["alpha"]) == (0.0, 0.0, 1.0)


class TestWeightCandidates:
    def test_compositions_and_grid(self):
        assert list(general._compositions(2, 3)) == [(0, 0, 2), (0, 1, 1), (0, 2, 0), (1, 0, 1),
                                                     (1, 1, 0), (2, 0, 0)]
        assert list(general._compositions(0, 3)) == [(0, 0, 0)]
        grid = [g.tolist() for g in general._simplex_grid(3, 2)]
        assert grid == [[0, 0, 1], [0, 0.5, 0.5], [0, 1, 0], [0.5, 0, 0.5], [0.5, 0.5, 0], [1, 0, 0]]

    @pytest.mark.parametrize("C, cap, res", [(3, 5, 2), (3, 10, 3), (3, 15, 4), (3, 60, 9),
                                             (4, 60, 5), (6, 60, 3), (11, 60, 2), (5, 1, 2)])
    def test_grid_resolution(self, C, cap, res):
        assert general._grid_res(C, cap) == res

    @pytest.mark.parametrize("C, count", [(1, 1), (2, 21), (3, 59), (4, 61), (5, 41), (10, 66)])
    def test_candidate_counts(self, C, count):
        cands = general._weight_candidates(C, 60)
        assert len(cands) == count
        assert all(np.isclose(w.sum(), 1.0) and w.min() >= 0 for w in cands)

    def test_candidate_order(self):
        two = general._weight_candidates(2, 3)
        assert two[0].tolist() == [1, 0] and two[-1].tolist() == [0, 1]
        three = general._weight_candidates(3, 60)
        assert three[0].tolist() == [0, 0, 1] and three[54].tolist() == [1, 0, 0]
        assert [w.tolist() for w in three[55:58]] == [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
        np.testing.assert_array_equal(three[58], np.full(3, 1 / 3))


@pytest.fixture(scope="module")
def blocks():
    """Three unit-diagonal PSD channel blocks over 30 support and 12 query rows."""
    rng = np.random.default_rng(4)
    X = rng.normal(size=(42, 3))
    y = np.sin(X[:, 0]) + 0.5 * X[:, 1] ** 2 + 0.05 * rng.normal(size=42)
    Xt = t(X)
    ks = [rbf(sqd(Xt[:, [j]], Xt[:, [j]]), torch.tensor(0.0)) for j in range(3)]
    y = t((y - y.mean()) / y.std())[:, None]
    return dict(ss=[k[:30, :30] for k in ks], qs=[k[30:, :30] for k in ks], y_s=y[:30],
                y_q=y[30:], I=torch.eye(30), X=X)


class TestSelectors:
    def test_select_query_is_the_brute_force_best(self, blocks):
        b = blocks
        lam_grid = (0.01, 0.1, 1.0)
        w, lam = general._select_query(b["ss"], b["qs"], b["y_s"], b["y_q"], b["I"], lam_grid,
                                       60, "cpu")
        best = max(general._krr_query_r2(b["ss"], b["qs"], c, l, b["y_s"], b["y_q"], b["I"], "cpu")
                   for c in general._weight_candidates(3, 60) for l in lam_grid)
        assert general._krr_query_r2(b["ss"], b["qs"], w, lam, b["y_s"], b["y_q"], b["I"],
                                     "cpu") == best
        assert isinstance(lam, float)
        one = general._select_query(b["ss"][:1], b["qs"][:1], b["y_s"], b["y_q"], b["I"],
                                    lam_grid, 60, "cpu")
        assert one[0].tolist() == [1.0]

    def test_select_query_nan_and_empty_grid(self, blocks):
        b = blocks
        nan = [torch.full_like(k, float("nan")) for k in b["qs"]]
        w, lam = general._select_query(b["ss"], nan, b["y_s"], b["y_q"], b["I"], [5, 6], 60, "cpu")
        assert w.tolist() == [1, 0, 0] and lam == 5 and isinstance(lam, int)
        with pytest.raises(ValueError, match="lam_grid"):
            general._select_query(b["ss"], b["qs"], b["y_s"], b["y_q"], b["I"], [], 60, "cpu")

    def test_select_query_clf_first_pair_on_ties(self, blocks):
        b = blocks
        Y_s = torch.nn.functional.one_hot((b["y_s"][:, 0] > 0).long(), 2).float()
        Y_q = torch.zeros(12, 2)
        Y_q[:, 0] = 1.0
        flat = [torch.zeros_like(k) for k in b["qs"]]
        w, lam = general._select_query_clf(b["ss"], flat, Y_s, Y_q, b["I"], [3, 4], 60, "cpu")
        assert w.tolist() == [0, 0, 1] and lam == 3.0 and isinstance(lam, float)

    def test_fit_temperature(self):
        assert general._fit_temperature(np.zeros((5, 3)), np.zeros(5, int)) == pytest.approx(
            10 ** -1.5)
        sure = np.array([[0.5, 0.0]] * 6)
        assert general._fit_temperature(sure, np.zeros(6, int)) == pytest.approx(10 ** -1.5 / 1.5)
        wrong = np.array([[5.0, 0.0], [0.0, 5.0]] * 3)
        assert general._fit_temperature(wrong, np.array([1, 0] * 3)) == pytest.approx(150.0)

    def test_select_adam(self, blocks):
        b = blocks
        w, lam = general._select_adam(b["ss"], b["qs"], b["y_s"], b["y_q"], b["I"],
                                      np.array([0.0, 1.0, 0.0]), 0.0, 0, 0.05, "cpu")
        np.testing.assert_allclose(w, np.array([1e-6, 1, 1e-6]) / (1 + 2e-6), rtol=1e-5)
        assert lam == pytest.approx(1e-6, rel=1e-3) and w.dtype == np.float32
        w, lam = general._select_adam(b["ss"][:1], b["qs"][:1], b["y_s"], b["y_q"], b["I"],
                                      np.array([1.0]), 0.1, 5, 0.05, "cpu")
        assert w.tolist() == [1.0] and lam != pytest.approx(0.1)

    def test_select_nlml(self, blocks):
        b = blocks
        w, lam = general._select_nlml(b["ss"], b["y_s"], 0, 0.05, "cpu")
        np.testing.assert_allclose(w, np.full(3, 1 / 3))
        assert lam == pytest.approx(0.1 + 1e-6, rel=1e-12) and w.dtype == np.float64
        w, lam = general._select_nlml(b["ss"], b["y_s"], 10, 0.05, "cpu")
        assert np.isclose(w.sum(), 1) and lam >= 1e-6
        with pytest.raises(ValueError, match="not positive definite"):
            general._select_nlml([-5 * torch.eye(30)], b["y_s"], 1, 0.05, "cpu")

    def test_loo_sweep_is_exact_leave_one_out(self, blocks):
        b = blocks
        K = sum(b["ss"]).double() / 3
        y = b["y_s"].reshape(-1).double()
        theta, V = torch.linalg.eigh(K)
        theta = theta.clamp_min(0)
        mse, lam = general._loo_sweep(theta, V, V.T @ y, y, 30, [0.05])
        brute = []
        for i in range(30):
            keep = [j for j in range(30) if j != i]
            a = torch.linalg.solve(K[keep][:, keep] + 0.05 * torch.eye(29), y[keep])
            brute.append(float(y[i] - K[i, keep] @ a) ** 2)
        assert mse == pytest.approx(np.mean(brute), rel=1e-6) and lam == 0.05
        w, lam = general._select_oof(b["ss"], b["y_s"], [0.01, 0.1], 60, "cpu")
        w2, lam2 = general._select_oof(b["ss"], b["y_s"].reshape(-1), [0.01, 0.1], 60, "cpu")
        assert w.tolist() == w2.tolist() and lam == lam2

    def test_gcv_sure(self, blocks):
        b = blocks
        K = (sum(b["ss"]) / 3).double().numpy()
        y = b["y_s"].reshape(-1).double().numpy()
        theta, V = np.linalg.eigh(K)
        theta = np.clip(theta, 0, None)
        _, _, rec = general._lam_sweep_gcv_sure(theta, (V.T @ y) ** 2, 30, [0.2], "gcv", None)
        S = K @ np.linalg.inv(K + 0.2 * np.eye(30))
        assert rec["rss"] == pytest.approx(np.sum((y - S @ y) ** 2), rel=1e-8)
        assert rec["df"] == pytest.approx(np.trace(S), rel=1e-8) and rec["n"] == 30
        grid = [0.01, 0.1, 1.0]
        assert general._select_gcv_sure(b["ss"], b["y_s"], grid, "gcv", None, 60)[2] is None
        assert general._select_gcv_sure(b["ss"], b["y_s"], grid, "gcv", 0.7, 60)[2] == 0.7
        assert general._select_gcv_sure(b["ss"], b["y_s"], grid, "sure", 0.3, 60)[2] == 0.3
        w, lam, s2 = general._select_gcv_sure(b["ss"], b["y_s"], grid, "sure", None, 60)
        assert s2 >= 1e-8 and lam in grid and np.isclose(w.sum(), 1)
        nan = [torch.full_like(k, float("nan")) for k in b["ss"]]
        with pytest.raises((ValueError, np.linalg.LinAlgError)):
            general._select_gcv_sure(nan, b["y_s"], grid, "sure", None, 60)
