import numpy as np
import pytest
import torch

from quorlin.models.fusekernel._impl.spectral import SpectralKernel

FAST = {"epochs": 2, "d_phi": 16, "m_nlml": 64}


@pytest.fixture(scope="module")
def rows():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(120, 3))
    y = np.sin(2 * X[:, 0]) + X[:, 1]
    return X, y


@pytest.fixture(scope="module")
def channel(rows):
    return SpectralKernel(dict(FAST), seed=3).fit(*rows)


def test_defaults_reach_the_machine(channel):
    m = channel.m
    assert (m.kernel, m.H, m.K, m.solver, m.decoder) == ("laplace", 4, 8, "nystrom", "krr")
    assert (m.task_arg, m.seed, m.verbose) == ("regression", 3, False)


def test_gram_is_a_unit_diagonal_float32_kernel(channel, rows):
    X = rows[0][:30]
    K = channel.gram(X, X)
    assert K.dtype == torch.float32 and K.shape == (30, 30) and not K.requires_grad
    assert K.device == channel.m.dev
    np.testing.assert_allclose(K.numpy(), K.numpy().T, atol=1e-6)
    np.testing.assert_allclose(np.diag(K.numpy()), 1.0, atol=1e-5)
    assert channel.gram(X[:4], X[:7], device="cpu").shape == (4, 7)
    np.testing.assert_array_equal(channel.gram(X, X).numpy(), K.numpy())


def test_params_override_and_are_copied(rows):
    given = dict(FAST, H=1, task="auto", verbose=False)
    sk = SpectralKernel(given, task="classification", seed=5)
    given["H"] = 7
    assert sk.params["H"] == 1
    sk.fit(*rows)
    assert (sk.m.H, sk.m.K, sk.m.task_arg) == (1, 8, "auto")
    assert SpectralKernel().params == {} and SpectralKernel({}).params == {}


def test_bad_settings_fail_in_fit(rows):
    with pytest.raises(TypeError):
        SpectralKernel({"nope": 1}).fit(*rows)
    with pytest.raises(ValueError, match="solver must be"):
        SpectralKernel({"solver": "dense"}).fit(*rows)
    with pytest.raises(AttributeError):
        SpectralKernel().gram(rows[0], rows[0])


def test_validation_fold_keeps_all_rows_training(rows):
    X, y = rows
    sk = SpectralKernel(dict(FAST, H=1)).fit(X[:80], y[:80], X[80:], y[80:])
    assert sk.m.emb_tr_[0].shape[0] == 80
