import numpy as np
import pandas as pd
import pytest

from quorlin.models.fusekernel._impl import interpret
from quorlin.models.fusekernel._impl.config import FuseConfig
from quorlin.models.fusekernel._impl.model import FuseKernelModel
from quorlin.models.fusekernel._impl._skm import FanovaResult, SpectralInterpreter

XP = {"n_estimators": 10, "max_depth": 3, "learning_rate": 0.3, "random_state": 0}
SP = {"epochs": 3, "d_phi": 16, "m_nlml": 64, "H": 2, "K": 4}
GENERAL = "^fuse-level interpretability targets the general N-channel path"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(9)
    X = rng.normal(size=(200, 3))
    y = np.sin(2 * X[:, 0]) + X[:, 1] * X[:, 2] + 0.1 * rng.normal(size=200)
    return X, y


@pytest.fixture(scope="module")
def spectral_model(data):
    X, y = data
    cfg = FuseConfig(xgb_params=dict(XP), use_spectral=True, spectral_params=dict(SP),
                     lam_grid=(0.1, 0.3))
    return FuseKernelModel(cfg).fit(X[:160], y[:160])


def test_channel_contributions_add_up_to_the_prediction(spectral_model, data):
    X = data[0][160:]
    parts, intercept = spectral_model.channel_contributions(pd.DataFrame(X, columns=list("pqr")))
    assert list(parts) == ["tree", "rbf", "spectral"]
    assert all(v.shape == (40,) for v in parts.values())
    assert intercept == pytest.approx(float(spectral_model.ys.mean_[0]))
    np.testing.assert_allclose(sum(parts.values()) + intercept, spectral_model.predict(X),
                               atol=1e-4)
    one, _ = interpret.channel_contributions(spectral_model, X[:1])
    assert all(v.shape == (1,) for v in one.values())


def test_spectral_readings(spectral_model, data):
    X = data[0]
    names, imp = spectral_model.feature_importance()
    assert names == ["x0", "x1", "x2"] and imp.sum() == pytest.approx(1.0)
    si = spectral_model.spectral_interpreter(feature_names=["a", "b", "c"])
    assert isinstance(si, SpectralInterpreter) and si.model is spectral_model.channels_[2].sk.m
    r = spectral_model.fanova(X[:100], n_bins=6, max_interaction_features=2)
    assert isinstance(r, FanovaResult) and list(r.main) == ["x0", "x1", "x2"]
    assert all(len(v[0]) <= 6 for v in r.main.values()) and len(r.interaction) == 1
    with pytest.raises(TypeError):
        spectral_model.fanova(X[:50], bogus=1)
    with pytest.raises(TypeError):
        interpret.fanova(spectral_model, X[:50], ["a", "b", "c"])
    with pytest.raises(ValueError, match="entries, expected 3"):
        spectral_model.feature_importance(feature_names=["a"])


def test_refusals(data):
    X, y = data
    classic = FuseKernelModel(FuseConfig(xgb_params=dict(XP))).fit(X[:100], y[:100])
    for call in (lambda m: m.channel_contributions(X[:3]), lambda m: m.feature_importance(),
                 lambda m: m.fanova(X[:10]), lambda m: m.spectral_interpreter()):
        with pytest.raises(NotImplementedError, match=GENERAL):
            call(classic)
        with pytest.raises(NotImplementedError, match=GENERAL):
            call(FuseKernelModel())
    no_spectral = FuseKernelModel(FuseConfig(xgb_params=dict(XP), fit_method="nlml",
                                             adam_steps=3)).fit(X[:100], y[:100])
    parts, _ = no_spectral.channel_contributions(X[:4])
    assert list(parts) == ["tree", "rbf"]
    for call in (lambda m: m.feature_importance(), lambda m: m.fanova(X[:10]),
                 lambda m: m.spectral_interpreter()):
        with pytest.raises(ValueError, match="^no spectral channel: ARD importance and fANOVA "
                                             "need use_spectral=True$"):
            call(no_spectral)


def test_classifier(data):
    X, y = data
    labels = np.where(y > 0, "up", "down")
    cfg = FuseConfig(xgb_params=dict(XP), use_spectral=True, spectral_params=dict(SP),
                     lam_grid=(0.1,))
    m = FuseKernelModel(cfg).fit(X[:120], labels[:120])
    with pytest.raises(NotImplementedError, match="^channel_contributions currently supports "
                                                  "regression"):
        m.channel_contributions(X[:3])
    assert m.feature_importance()[1].shape == (3,)
    adapter = interpret._FusedAdapter(m, m.channels_[-1].sk.m.smix_)
    assert adapter.is_clf_ is False and adapter.scaler_ is None
