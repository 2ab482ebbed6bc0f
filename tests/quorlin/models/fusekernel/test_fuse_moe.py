import numpy as np
import pytest
import torch

from quorlin.models.fusekernel._impl import moe as moe_module
from quorlin.models.fusekernel._impl.config import FuseConfig
from quorlin.models.fusekernel._impl.moe import CalibratedGMMGate, SpectralMoE, _multiclass_ece
from quorlin.models.fusekernel._impl.model import FuseKernelModel

XP = {"n_estimators": 12, "max_depth": 3, "learning_rate": 0.3, "random_state": 0}


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(230, 3))
    y = np.sin(2 * X[:, 0]) + X[:, 1] + 0.1 * rng.normal(size=230)
    return X, y


@pytest.fixture(scope="module")
def model(data):
    X, y = data
    return FuseKernelModel(FuseConfig(xgb_params=dict(XP))).fit(X[:180], y[:180])


@pytest.fixture(scope="module")
def mixture(model, data):
    X, y = data
    return model.mixture_of_experts(X[:180], y[:180], n_experts=3)


@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(0)
    centres = np.array([[0, 0], [6, 0], [0, 6]])
    return np.vstack([c + 0.3 * rng.normal(size=(40, 2)) for c in centres])


class TestGate:
    def test_calibrated_gate(self, blobs):
        gate = CalibratedGMMGate(3).fit(blobs)
        assert gate.T_ > 0 and gate.nll_cal_ <= gate.nll_raw_ + 1e-12
        P = gate.predict_proba(blobs)
        assert P.shape == (120, 3) and np.all(P.sum(axis=1) < 1.0)
        np.testing.assert_allclose(P.sum(axis=1), 1.0, atol=1e-9)
        # well-separated blobs: out-of-fold labels agree with the full mixture
        np.testing.assert_array_equal(gate._cross_fit_labels(blobs), gate.gmm_.predict(blobs))

    @pytest.mark.parametrize("rows, calibrated", [(9, False), (10, True)])
    def test_calibration_needs_twice_the_folds(self, blobs, rows, calibrated):
        gate = CalibratedGMMGate(1).fit(blobs[:rows])
        assert (gate.nll_raw_ is not None) == calibrated
        assert gate.T_ == (0.2 if calibrated else 1.0)

    def test_off_and_fallback(self, blobs):
        gate = CalibratedGMMGate(2, calibrate=False).fit(blobs)
        assert gate.T_ == 1.0 and gate.ece_raw_ is None
        collapsed = np.vstack([np.zeros((20, 2)), np.ones((20, 2))])
        shaky = CalibratedGMMGate(2, reg_covar=0.0, calibrate=False).fit(collapsed)
        assert shaky.covariance_type == "diag" and shaky.reg_covar == 0.001

    def test_ece_bins(self):
        proba = np.array([[1 / 15 * 2, 1 - 2 / 15], [1.0, 0.0]])
        # row 0: confidence 13/15 sits on an inner edge, row 1: confidence 1.0 in the last bin
        assert _multiclass_ece(proba, np.array([1, 0])) == pytest.approx(0.5 * (2 / 15))
        assert _multiclass_ece(np.zeros((0, 2)), np.zeros(0)) == 0.0


class TestMixture:
    def test_defaults_share_the_base_kernel(self, mixture, model):
        fit = mixture.fit_
        assert fit.coef.shape == (3, model.K_ss_.shape[0])
        np.testing.assert_allclose(fit.alpha, float(torch.sigmoid(model.rho_)))
        np.testing.assert_allclose(fit.log_beta, float(model.log_beta_))
        np.testing.assert_allclose(fit.lam, model.lam_)
        assert fit.weight_mass.sum() == pytest.approx(180, rel=1e-6)
        assert mixture.task_ == "regression" and mixture.classes_ is None

    def test_prediction(self, mixture, data, monkeypatch):
        X = data[0][180:]
        pred, P, F = mixture._predict_std(X)
        np.testing.assert_allclose(pred, (P * F).sum(axis=1))
        assert mixture.gate_proba(X).shape == (50, 3)
        full = mixture.predict(X)
        monkeypatch.setattr(mixture, "batch", 7)
        np.testing.assert_allclose(mixture.predict(X), full, rtol=1e-5, atol=1e-5)
        empty = mixture._predict_std(X[:0])
        assert empty[0].shape == (0,) and empty[1].shape == (0, 3)
        with pytest.raises(ValueError, match="^predict_proba is only defined for binary tasks$"):
            mixture.predict_proba(X)

    def test_report_and_evaluate(self, mixture, data):
        X, y = data
        assert list(mixture.report()) == ["task", "n_experts", "optimize_per_cluster",
                                          "weight_mass", "temperature", "membership_nll_raw",
                                          "membership_nll_calibrated", "ece_raw",
                                          "ece_calibrated"]
        table = mixture.evaluate(X[180:], y[180:])
        assert table["cluster"].tolist() == [0, 1, 2, "ALL"]
        assert list(table.columns)[:5] == ["cluster", "base_n", "base_r2", "base_rmse",
                                           "base_mae"]
        assert len(table.columns) == 9
        assert table["base_n"].iloc[:3].sum() == 50 and table["moe_n"].dtype.kind == "i"
        assert (table["base_n"] == table["moe_n"]).all()

    def test_per_cluster_search(self, model, data):
        X, y = data
        single = SpectralMoE(model, n_experts=2, optimize_per_cluster=True, alpha_grid=[0.5],
                             beta_mult_grid=[1.0], lam_grid=[0.1]).fit(X[:180], y[:180])
        assert np.all(single.fit_.alpha == 0.5) and np.all(single.fit_.lam == 0.1)
        np.testing.assert_allclose(single.fit_.log_beta, model.log_beta0)
        search = SpectralMoE(model, n_experts=2, optimize_per_cluster=True,
                             alpha_grid=[0.0, 1.0], lam_grid=[0.01, 0.1]).fit(X[:180], y[:180])
        assert set(search.fit_.alpha) <= {0.001, 0.999}
        r = search.report()
        assert {"alpha_per_expert", "beta_per_expert", "lambda_per_expert"} <= set(r)

    def test_select_keeps_the_first_best(self, mixture):
        n, m = 12, 4
        C = np.ones((n, m))
        D = np.zeros((n, m))
        w = np.zeros(n)
        out = mixture._select(C, D, np.eye(m), np.eye(m), np.ones(n), w, np.arange(8),
                              np.arange(8, 12), [0.3, 0.6], [0.0, 1.0], [0.5, 0.7])
        assert out == (0.3, 0.0, 0.5)

    def test_kernel_parts_and_solve(self, mixture, model, data):
        C, D = mixture._parts(data[0][:9])
        assert C.shape == D.shape == (9, model.K_ss_.shape[0]) and C.dtype == np.float64
        assert np.all(D >= 0)
        np.testing.assert_allclose(mixture._K(C, D, 1.0, 0.3), C)
        Cm, Dm = mixture._support_parts()
        coef = mixture._solve(C, np.zeros(9), np.ones(9), mixture._K(Cm, Dm, 0.5, 0.0), 0.1)
        assert np.all(coef == 0)

    def test_single_channel_models(self, data):
        X, y = data
        tree_only = FuseKernelModel(FuseConfig(xgb_params=dict(XP), use_rbf=False)).fit(X[:150],
                                                                                        y[:150])
        mix = SpectralMoE(tree_only, n_experts=2, optimize_per_cluster=True,
                          lam_grid=[0.01, 0.1]).fit(X[:150], y[:150])
        assert np.all(mix.fit_.alpha == 1.0) and np.all(mix.fit_.log_beta == 0.0)
        assert list(mix.report())[5] == "lambda_per_expert"
        C, D = mix._parts(X[:3])
        assert D is None and mix._K(C, None, 0.2, 5.0) is C
        labels = (y > 0).astype(int)
        binary = FuseKernelModel(FuseConfig(xgb_params=dict(XP), task="regression")).fit(
            X[:150], labels[:150])
        bmix = binary.mixture_of_experts(X[:150], labels[:150], n_experts=2, calibrate=False)
        assert bmix.task_ == "binary" and bmix.classes_.tolist() == [0, 1]
        p = bmix.predict_proba(X[150:])
        assert p.shape == (80,) and np.all((p >= 0) & (p <= 1))
        assert "membership_nll_raw" not in bmix.report() and bmix.report()["temperature"] == 1.0

    def test_unfitted_base(self):
        with pytest.raises(AssertionError, match="^fit the base model first$"):
            SpectralMoE(FuseKernelModel())

    @pytest.mark.parametrize("n, frac, nval", [(10, 0.25, 2), (14, 0.25, 4), (18, 0.25, 4),
                                               (6, 0.25, 2), (40, 0.01, 1)])
    def test_validation_size(self, n, frac, nval):
        assert max(1, round(n * frac)) == nval
