import re

import numpy as np
import pytest
import torch

from quorlin.models.fusekernel._impl import general, model as model_module
from quorlin.models.fusekernel._impl.config import FuseConfig
from quorlin.models.fusekernel._impl.heads import krr_solve, nw_smooth
from quorlin.models.fusekernel._impl.model import FuseKernelModel, _is_classification, _r2

XP = {"n_estimators": 15, "max_depth": 3, "learning_rate": 0.3, "random_state": 0}
SP = {"epochs": 3, "d_phi": 16, "m_nlml": 64, "H": 2, "K": 4}


def make_data(n=220, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 4))
    y = np.sin(2 * X[:, 0]) + X[:, 1] * X[:, 2] + 0.1 * rng.normal(size=n)
    return X, y


@pytest.fixture(scope="module")
def data():
    return make_data()


@pytest.fixture(scope="module")
def classic(data):
    X, y = data
    return FuseKernelModel(FuseConfig(xgb_params=dict(XP), residual_nw=True)).fit(X[:180], y[:180])


@pytest.fixture(scope="module")
def general_fit(data):
    X, y = data
    cfg = FuseConfig(xgb_params=dict(XP), use_spectral=True, spectral_params=dict(SP),
                     tree_depths=(2, 3), residual_nw=True)
    return FuseKernelModel(cfg).fit(X[:180], y[:180])


@pytest.fixture(scope="module")
def classifier(data):
    X, y = data
    labels = np.where(y > 0.3, "high", "low")
    return FuseKernelModel(FuseConfig(xgb_params=dict(XP))).fit(X[:180], labels[:180]), labels


@pytest.mark.parametrize("y, expected", [
    (np.arange(50) % 50, True),
    (np.array([0.0, 1.0, 2.0] * 5), True),
    (np.arange(21, dtype=float), False),
    (np.array([0.0, 1.0, 2.5]), False),
    (np.array([True, False, True]), True),
    (np.array(["a", "b"]), True),
])
def test_task_detection(y, expected):
    assert _is_classification("auto", y) is expected
    assert _is_classification("regression", y) is False


@pytest.mark.parametrize("n, frac, cap, nq, ns", [(3, 0.2, 6000, 1, 2), (10, 0.25, 6000, 2, 8),
                                                  (50, 0.2, 20, 10, 20)])
def test_split_sizes_and_reproducibility(n, frac, cap, nq, ns):
    X, y = make_data(n)
    cfg = FuseConfig(xgb_params=dict(XP, n_estimators=2), query_frac=frac, support_cap=cap,
                     lam_grid=(0.1,), alpha_grid=(0.5,), beta_mult_grid=(1.0,))
    m = FuseKernelModel(cfg).fit(X, y)
    assert (len(m.qi), len(m.si)) == (nq, ns)
    assert len(set(m.qi.tolist()) & set(m.si.tolist())) == 0
    other = FuseKernelModel(cfg).fit(*make_data(n, seed=5))
    assert torch.equal(m.si, other.si) and torch.equal(m.qi, other.qi)


class TestClassicPath:
    def test_fitted_state(self, classic):
        assert not getattr(classic, "_general", False) and classic._fitted
        C_ss, C_qs = classic._cached_C
        np.testing.assert_array_equal(torch.diagonal(C_ss).numpy(), 1.0)
        assert C_qs.shape == (len(classic.qi), len(classic.si))
        np.testing.assert_allclose(torch.diagonal(classic.K_ss_).numpy(), 1.0, atol=1e-5)
        assert 0.0 <= classic.gamma_ <= 1.0 and classic.r_oof_.shape == (len(classic.si), 1)
        assert set(classic.init_) == {"rho", "log_beta", "lam", "alpha"}
        assert list(classic.base_) == ["score", "rho", "log_beta", "lam", "alpha"]

    def test_prediction_is_the_support_ridge(self, classic, data):
        X = data[0][180:]
        K_xs = classic._block_to(X)
        base = krr_solve(classic.K_ss_, K_xs, classic.y_s, torch.tensor(classic.lam_),
                         classic.I_ss).reshape(-1)
        if classic.gamma_:
            corr = nw_smooth(K_xs, classic.r_oof_, rho=1.0, topk=200).reshape(-1)
            base = base + classic.gamma_ * corr
        expected = classic.ys.inverse_transform(base.numpy()[:, None]).ravel()
        np.testing.assert_allclose(classic.predict(X), expected, rtol=1e-5, atol=1e-5)

    def test_coefficients_solved_once_and_batches_agree(self, classic, data, monkeypatch):
        X = data[0]
        full = classic.predict(X)
        coef = classic._coef_
        monkeypatch.setattr(model_module, "_PREDICT_BATCH", 7)
        np.testing.assert_allclose(classic.predict(X), full, rtol=1e-6, atol=1e-6)
        assert classic._coef_ is coef
        assert classic.predict(X[:0]).shape == (0,)

    def test_uncertainty(self, classic, data):
        X, y = data
        mean, sd = classic.predict(X[180:], return_std=True)
        _, var = classic.predict_dist(X[180:], batch=7)
        np.testing.assert_allclose(sd ** 2, var, rtol=1e-6)
        assert np.all(var >= classic.lam_ * classic.ys.scale_[0] ** 2 * (1 - 1e-6))
        latent = classic._gp_latent_var(classic.Xs_raw[:5])
        assert np.all(latent >= 0) and np.all(latent < 0.5)
        m, v = classic.predict_dist(X[:3], _mean="given")
        assert m == "given"
        assert 0.0 <= classic.coverage(X[180:], y[180:]) <= 1.0
        assert classic.score(X[180:], y[180:]) == pytest.approx(_r2(y[180:], classic.predict(X[180:])))

    def test_report(self, classic):
        r = classic.report()
        assert list(r) == ["backend", "tree", "fit_method", "use_xgb", "use_rbf", "residual_nw",
                           "alpha", "lam", "beta", "gamma", "T", "lam_init", "beta_init"]
        assert r["T"] == 15 and r["beta_init"] == pytest.approx(np.exp(classic.log_beta0))

    def test_errors(self, classic, data):
        X = data[0]
        with pytest.raises(ValueError, match="^predict_proba is for classification models$"):
            classic.predict_proba(X)
        for call in (lambda m: m.predict(X), lambda m: m.predict_proba(X), lambda m: m.report(),
                     lambda m: m.predict_dist(X)):
            with pytest.raises(AssertionError, match="^call fit\\(\\) first$"):
                call(FuseKernelModel())


@pytest.mark.parametrize("where, bad, message", [
    ("X", np.nan, "Input X contains NaN.\nFuseKernelModel does not accept missing values encoded as NaN"),
    ("X", np.inf, "Input X contains infinity or a value too large for dtype('float64')."),
    ("y", np.nan, "Input y contains NaN."),
    ("y", -np.inf, "Input y contains infinity"),
])
def test_fit_refuses_missing_and_infinite_values(data, where, bad, message):
    # A few bad cells once turned every prediction, clean rows included, into NaN.
    X, y = data[0][:60].copy(), data[1][:60].copy()
    if where == "X":
        X[:5, 1] = bad
    else:
        y[3] = bad
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        FuseKernelModel(FuseConfig(xgb_params=dict(XP))).fit(X, y)


def test_target_column_and_single_channel(data):
    X, y = data
    cfg = FuseConfig(xgb_params=dict(XP), use_xgb=False)
    flat = FuseKernelModel(cfg).fit(X[:100], y[:100])
    column = FuseKernelModel(cfg).fit(X[:100], y[:100, None])
    np.testing.assert_array_equal(flat.predict(X[100:120]), column.predict(X[100:120]))
    assert flat._cached_C is None and flat._Zs_final is None
    r = FuseKernelModel(FuseConfig(xgb_params=dict(XP), use_rbf=False)).fit(X[:100], y[:100]).report()
    assert r["beta"] is None and r["alpha"] == 1.0 and len(r) == 13


def test_soft_tree_adam(data):
    X, y = data
    cfg = FuseConfig(xgb_params=dict(XP), tree="soft", fit_method="adam", adam_steps=5,
                     train_tau=True, train_thresholds=True)
    m = FuseKernelModel(cfg).fit(X[:120], y[:120])
    assert m.tree_trainable and m._cached_C is None
    assert "axis_alignment" in m.report() and list(m.base_) == ["rho", "log_beta", "lam", "alpha"]
    assert m.predict(X[120:130]).shape == (10,)
    with pytest.raises(NotImplementedError, match="unit-diagonal kernel"):
        m.predict_dist(X[:3])
    with pytest.raises(ValueError, match="^classification uses the general path"):
        FuseKernelModel(FuseConfig(tree="soft")).fit(X[:50], (y[:50] > 0).astype(int))


class TestGeneralPath:
    def test_channels_and_weights(self, general_fit):
        m = general_fit
        assert [ch.name for ch in m.channels_] == ["tree_d2", "tree_d3", "rbf", "spectral"]
        assert list(m.weights_) == ["tree_d2", "tree_d3", "rbf", "spectral"]
        assert m.gen_w_.sum() == pytest.approx(1.0) and m.sigma2_ is None and m.T_cal_ == 1.0
        assert m.K_ss_.shape == (len(m.si), len(m.si))
        np.testing.assert_allclose(torch.diagonal(m.K_ss_).numpy(), 1.0, atol=1e-5)
        np.testing.assert_allclose(general.fused_block(m, m.Xs_raw).numpy(), m.K_ss_.numpy(),
                                   atol=1e-6)
        assert m.channels_[0].tree.impl.backend.model.get_params()["max_depth"] == 2
        assert m.base_ == {"weights": m.weights_, "lam": m.lam_, "sigma2": None}
        assert list(m.report()) == ["backend", "fit_method", "path", "weights", "lam", "gamma",
                                    "sigma2", "residual_nw", "use_spectral", "tree_depths"]

    def test_prediction(self, general_fit, data, monkeypatch):
        X, y = data
        pred = general_fit.predict(X[180:])
        assert general_fit.score(X[180:], y[180:]) > 0.3
        monkeypatch.setattr(general, "_PREDICT_BATCH", 6)
        # float32 products of another row count round differently
        np.testing.assert_allclose(general_fit.predict(X[180:]), pred, rtol=1e-4, atol=1e-4)
        mean, sd = general_fit.predict(X[180:185], return_std=True)
        assert np.all(sd > 0) and general_fit.predict(X[:1]).shape == (1,)

    def test_refuses_classic_only_analyses(self, general_fit, data):
        X = data[0]
        with pytest.raises(NotImplementedError, match="^mixture_of_experts\\(\\) currently"):
            general_fit.mixture_of_experts(X, X[:, 0])
        with pytest.raises(NotImplementedError, match="^explain\\(\\) currently"):
            general_fit.explain(X[0])

    @pytest.mark.parametrize("method", ["oof", "nlml", "gcv", "sure", "adam"])
    def test_selectors_fit(self, method, data):
        X, y = data
        cfg = FuseConfig(xgb_params=dict(XP), fit_method=method, adam_steps=5, select_cap=60,
                         use_spectral=method == "adam", spectral_params=dict(SP))
        m = FuseKernelModel(cfg).fit(X[:150], y[:150])
        assert m._general and m.K_ss_.shape == (120, 120)
        assert (m.sigma2_ is not None) == (method == "sure")
        assert np.isfinite(m.predict(X[150:])).all()


def test_refit_clears_the_previous_fit(general_fit, data):
    X, y = data
    m = FuseKernelModel(FuseConfig(xgb_params=dict(XP), use_spectral=True,
                                   spectral_params=dict(SP)))
    m.fit(X[:100], y[:100])
    assert m._general and hasattr(m, "channels_")
    m.cfg = FuseConfig(xgb_params=dict(XP))
    m.fit(X[:100], y[:100])
    assert not hasattr(m, "_general") and not hasattr(m, "channels_") and "_coef_" not in vars(m)
    assert m.report()["tree"] == "hard"


class TestClassification:
    def test_text_labels(self, classifier, data):
        m, labels = classifier
        X = data[0]
        assert m._general and m.ys is None and list(m.classes_) == ["high", "low"]
        assert m.y_s.shape == (len(m.si), 2) and m.T_cal_ > 0
        P = m.predict_proba(X[180:])
        np.testing.assert_allclose(P.sum(axis=1), 1.0)
        raw = m.predict_proba(X[180:], calibrated=False)
        np.testing.assert_array_equal(P.argmax(1), raw.argmax(1))
        assert set(m.predict(X[180:])) <= {"high", "low"}
        assert m.score(X[180:], labels[180:]) > 0.6
        with pytest.raises(ValueError, match="^return_std/predict_dist is for regression"):
            m.predict(X[:2], return_std=True)
        assert m.predict_proba(X[:0]).shape == (0, 2)

    @pytest.mark.parametrize("backend, params", [
        ("xgboost", None),
        ("catboost", {"iterations": 10, "depth": 6, "verbose": 0, "thread_count": 1}),
    ])
    def test_numeric_labels_with_tree_depths(self, backend, params, data):
        X, y = data
        labels = np.where(y > 0.3, 7, 3)
        cfg = FuseConfig(backend=backend, gbdt_params=params, xgb_params=dict(XP),
                         tree_depths=(2,), fit_method="nlml")
        m = FuseKernelModel(cfg).fit(X[:150], labels[:150])
        assert set(m.predict(X[150:])) <= {3, 7} and m.sigma2_ is None
        depth_model = m.channels_[0].tree.impl.backend.model
        if backend == "catboost":
            got = depth_model.get_params()
            assert got["depth"] == 2 and "max_depth" not in got


def test_oof_residuals_folds(classic):
    n = 23
    A = torch.randn(n, n)
    K = (A @ A.T / n + torch.eye(n)).float()
    y = torch.randn(n, 1)
    r = classic._oof_residuals(K, y, 0.1)
    g = torch.Generator().manual_seed(classic.cfg.seed + 1)
    folds = torch.tensor_split(torch.randperm(n, generator=g), 5)
    assert [len(f) for f in folds] == [5, 5, 5, 4, 4]
    fold = folds[0].tolist()
    y2 = y.clone()
    y2[fold[0]] += 3.0
    r2 = classic._oof_residuals(K, y2, 0.1)
    changed = [i for i in range(n) if abs(float(r2[i] - r[i])) > 1e-5]
    assert fold[0] in changed and not set(changed) & set(fold[1:])
