import math

import numpy as np
import pytest
import torch
import torch.nn.functional as F

from quorlin.models.fusekernel._impl._skm.features import init_omega
from quorlin.models.fusekernel._impl._skm.gram import GramMixture
from quorlin.models.fusekernel._impl._skm.mixture import (
    SpectralMixture,
    init_banks,
    init_density,
)

DT = torch.float64
LN2 = math.log(2.0)


def mixture(d=3, H=2, K=4, d_phi=8, seed=0, cls=SpectralMixture, **kw):
    torch.manual_seed(seed)
    omegas = init_banks(d, K, H, (0.005, 1.0), seed, "cpu", DT)
    return cls(d, H, K, d_phi, omegas, DT, **kw)


def rows(n=6, d=3, seed=1):
    return torch.as_tensor(np.random.default_rng(seed).normal(size=(n, d)), dtype=DT)


# Initial spectra.

def test_one_bank_is_the_log_uniform_grid():
    grids = init_banks(4, 50, 1, (0.005, 1.0), 3, "cpu", DT)
    omega = init_omega(4, 50, (0.005, 1.0), 3, "cpu", DT)
    assert len(grids) == 1 and torch.equal(grids[0], omega)
    assert grids[0].dtype == DT and grids[0].shape == (4, 50)
    assert float(grids[0].min()) >= 0.005 and float(grids[0].max()) <= 1.0


@pytest.mark.parametrize("H, bands", [
    (2, [(0.00384615, 0.0919239), (0.0543928, 1.3)]),
    (4, [(0.00384615, 0.0244439), (0.0144639, 0.0919239), (0.0543928, 0.345689),
         (0.204550, 1.3)]),
])
def test_several_banks_draw_in_widened_overlapping_bands(H, bands):
    grids = init_banks(3, 4000, H, (0.005, 1.0), 0, "cpu", DT)
    assert len(grids) == H
    for grid, (low, high) in zip(grids, bands):
        lo, hi = float(grid.min()), float(grid.max())
        assert low * (1 - 1e-5) <= lo < low * 1.01
        assert high * 0.99 < hi <= high * (1 + 1e-5)


def test_one_bank_and_several_banks_use_different_streams():
    one = init_banks(2, 3, 1, (0.005, 1.0), 0, "cpu", torch.float32)[0]
    two = init_banks(2, 3, 2, (0.005, 1.0), 0, "cpu", torch.float32)
    assert one.dtype == torch.float32
    assert not torch.equal(one, two[0])
    assert all(torch.equal(a, b) for a, b in zip(two, init_banks(2, 3, 2, (0.005, 1.0), 0,
                                                                  "cpu", torch.float32)))


def test_initial_density_centres_and_widths():
    d, Q = 5, 2
    mus, log_gammas = init_density(d, 1, Q, (0.005, 1.0), 7)
    centres = np.array([0.0188030, 0.265915])
    z = np.random.default_rng(7).standard_normal((d, Q))
    np.testing.assert_allclose(mus[0], np.abs(centres * (1.0 + 0.05 * z)), rtol=1e-5)
    widths = np.log1p(np.exp(log_gammas[0]))
    np.testing.assert_allclose(widths, np.tile([0.253451, 0.315229], (d, 1)), rtol=1e-5)
    again = init_density(d, 1, Q, (0.005, 1.0), 7)
    assert all(np.array_equal(a, b) for a, b in zip(mus + log_gammas, again[0] + again[1]))


def test_narrow_range_widths_are_clipped():
    mus, log_gammas = init_density(3, 1, 2, (0.0001, 0.0002), 0)
    np.testing.assert_allclose(log_gammas[0], math.log(math.expm1(0.001)))
    assert abs(math.log(math.expm1(0.001)) - -6.9073) < 1e-4
    mus4, lg4 = init_density(3, 4, 3, (0.005, 1.0), 0)
    assert len(mus4) == 4 and all(m.shape == (3, 3) and (m >= 0).all() for m in mus4)
    assert all((lg >= math.log(math.expm1(0.001)) - 1e-12).all() for lg in lg4)


# Construction.

def test_unknown_spectral_mode_is_refused():
    with pytest.raises(ValueError) as info:
        mixture(spectral="sparse")
    assert str(info.value) == "spectral must be 'free' or 'density', got 'sparse'"


def test_fresh_free_mixture_values():
    m = mixture(d=3, H=2, K=4)
    spec = m.spectrum()
    assert spec.shape == (2, 3, 4) and np.allclose(spec, LN2)
    assert np.allclose(m.ard(), LN2) and m.ard().shape == (3,)
    assert torch.allclose(m.T(), torch.full((2,), LN2 + 1e-4, dtype=DT))
    assert torch.allclose(m.w(), torch.full((2,), 0.5, dtype=DT))
    assert m.sig2().dim() == 0 and abs(m.sig2().item() - 0.100001) < 1e-12
    assert abs(float(m.log_sig2.detach()) - -2.2522) < 1e-4
    assert isinstance(m.ard(), np.ndarray) and isinstance(m.spectrum(), np.ndarray)


@pytest.mark.parametrize("kw, names, buffers", [
    ({}, ["omegas.0", "omegas.1", "logas.0", "logas.1", "log_s", "enc.weight", "enc.bias",
          "log_T", "log_w", "log_sig2"], []),
    ({"spectral": "density", "mix": False},
     ["mus.0", "mus.1", "log_gammas.0", "log_gammas.1", "pi_logits.0", "pi_logits.1", "log_s",
      "Wb", "bb", "log_T", "log_w", "log_sig2"], ["gh_nodes", "gh_wts"]),
])
def test_registered_names(kw, names, buffers):
    m = mixture(**kw)
    assert sorted(n for n, _ in m.named_parameters()) == sorted(names)
    assert [n for n, _ in m.named_buffers()] == buffers
    assert set(m.state_dict()) == set(names) | set(buffers)


def test_density_mode_atoms():
    m = mixture(d=3, H=2, K=16, spectral="density", Q=2, n_quad=6)
    assert m.K == 12 and m.spectrum().shape == (2, 3, 12)
    np.testing.assert_allclose((m.spectrum() ** 2).sum(axis=2), 1.0, rtol=1e-12)
    assert abs(float(m.gh_wts.sum()) - 1.0) < 1e-12
    for field in ("omegas", "logas"):
        assert not hasattr(m, field)
    free = mixture()
    for field in ("mus", "log_gammas", "pi_logits", "gh_nodes", "gh_wts"):
        assert not hasattr(free, field)
    one = mixture(d=2, H=1, spectral="density", Q=2, n_quad=1)
    assert one.gh_nodes.tolist() == [0.0] and one.gh_wts.tolist() == [1.0]
    omega, amp = one._bank_spectrum(0)
    assert torch.allclose(omega, one.mus[0].abs()) and torch.allclose(amp ** 2, torch.full_like(amp, 0.5))


def test_initial_encoder_draws():
    torch.manual_seed(5)
    expected = torch.nn.Linear(2 * 3 * 4, 8)
    m = mixture(d=3, H=2, K=4, d_phi=8, seed=5)
    assert m.enc.weight.dtype == DT
    assert torch.equal(m.enc.weight, expected.weight.detach().to(DT))
    assert torch.equal(m.enc.bias, expected.bias.detach().to(DT))
    assert float(m.enc.weight.detach().abs().max()) <= 1.0 / math.sqrt(24)
    torch.manual_seed(5)
    Wb = torch.randn(3, 8, 2, dtype=DT) / math.sqrt(8)
    block = mixture(d=3, H=2, K=4, d_phi=8, seed=5, mix=False, d_block=2)
    assert torch.allclose(block.Wb, Wb) and torch.equal(block.bb, torch.zeros(3, 2, dtype=DT))
    again = mixture(d=3, H=2, K=4, d_phi=8, seed=5)
    assert all(torch.equal(a, b) for a, b in zip(m.parameters(), again.parameters()))


@pytest.mark.parametrize("d, d_phi, block_width", [(5, 128, 25), (200, 128, 1)])
def test_block_width_default(d, d_phi, block_width):
    m = mixture(d=d, H=1, K=2, d_phi=d_phi, mix=False)
    assert m.d_block == block_width and m.Wb.shape == (d, 4, block_width)
    assert m.phi_h(rows(3, d), 0).shape == (3, d * block_width)


def test_dense_encoder_has_no_block_width():
    m = mixture(d=3, K=4, d_phi=8, d_block=7)
    assert not hasattr(m, "d_block") and m.enc.weight.shape == (8, 24)


@pytest.mark.parametrize("cls, kw", [
    (SpectralMixture, {}),
    (SpectralMixture, {"mix": False}),
    (SpectralMixture, {"spectral": "density"}),
    (SpectralMixture, {"spectral": "density", "mix": False}),
    (GramMixture, {"M": 6}),
    (GramMixture, {"M": 6, "depth": 3, "hidden": 5, "spectral": "density"}),
])
def test_parameter_groups_partition_the_parameters(cls, kw):
    m = mixture(cls=cls, **kw)
    groups = [[m.log_s], m.freq_params(), [m.log_T, m.log_w, m.log_sig2], m.decay_params()]
    ids = [id(p) for group in groups for p in group]
    assert len(ids) == len(set(ids))
    assert set(ids) == {id(p) for p in m.parameters()}


def test_group_order():
    m = mixture()
    assert m.freq_params() == list(m.omegas)
    assert m.decay_params() == [m.enc.weight, m.enc.bias] + list(m.logas)
    d = mixture(spectral="density", mix=False)
    assert d.freq_params() == list(d.mus) + list(d.log_gammas) + list(d.pi_logits)
    assert d.decay_params() == [d.Wb, d.bb]


# Feature map and kernel.

def test_feature_layout():
    m = mixture(d=2, H=1, K=3)
    with torch.no_grad():
        m.log_s.copy_(torch.tensor([0.3, -0.2], dtype=DT))
        m.logas[0].copy_(torch.randn(2, 3, dtype=DT))
    x = rows(4, 2)
    f = m._feats(x, 0)
    assert f.shape == (4, 2, 6)
    s = F.softplus(m.log_s).detach().numpy()
    om, a = m.omegas[0].detach().numpy(), F.softplus(m.logas[0]).detach().numpy()
    arg = 2 * np.pi * (s * x.numpy())[:, :, None] * om
    np.testing.assert_allclose(f.detach().numpy(),
                               np.concatenate([a * np.cos(arg), a * np.sin(arg)], axis=-1))
    zero = m._feats(torch.zeros(1, 2, dtype=DT), 0)[0].detach()
    assert torch.allclose(zero, torch.cat([F.softplus(m.logas[0]), torch.zeros(2, 3, dtype=DT)],
                                          dim=1).detach())


def test_kernel_forms():
    x = rows(5)
    for kernel, square in [("laplace", False), ("gauss", True), ("matern", False)]:
        m = mixture(H=1, kernel=kernel)
        E = m.embed(x)
        assert len(E) == 1 and E[0].shape == (5, 8)
        D = torch.cdist(E[0], E[0])
        expected = torch.exp(-(D * D if square else D) / m.T()[0])
        assert torch.allclose(m.kmat(E, E), expected)
    m = mixture(H=3)
    E = m.embed(x)
    K = m.kmat(E, E)
    assert torch.allclose(K, K.T) and torch.allclose(torch.diagonal(K), torch.ones(5, dtype=DT))
    assert m.kmat(E, m.embed(rows(2, seed=9))).shape == (5, 2)


def test_kernel_is_differentiable_in_every_parameter():
    m = mixture(H=2, spectral="density")
    E = m.embed(rows(5))
    m.kmat(E, m.embed(rows(4, seed=3))).sum().backward()
    for name, p in m.named_parameters():
        if name != "log_sig2":
            assert p.grad is not None and torch.isfinite(p.grad).all(), name


@pytest.mark.parametrize("kernel", ["laplace", "gauss"])
def test_bandwidth_start(kernel):
    m = mixture(H=3, kernel=kernel)
    before = {n: p.detach().clone() for n, p in m.named_parameters() if n != "log_T"}
    m.init_bandwidth(torch.ones(4, 3, dtype=DT))
    assert torch.allclose(m.log_T, torch.full((3,), math.log(math.expm1(0.01)), dtype=DT))
    assert all(torch.equal(p, before[n]) for n, p in m.named_parameters() if n != "log_T")
    x = torch.tensor([[0.0, 0.0, 0.0], [0.1, 0.0, 0.0], [0.5, 0.4, -0.3]], dtype=DT)
    with torch.no_grad():
        E = m.phi_h(x, 0)
    D = torch.cdist(E, E)
    smallest = min(float(D[0, 1]), float(D[0, 2]), float(D[1, 2]))
    m.init_bandwidth(x)
    expected = max(smallest ** 2 if kernel == "gauss" else smallest, 0.01)
    assert torch.allclose(m.T(), torch.full((3,), expected + 1e-4, dtype=DT))


def test_block_encoder_keeps_features_apart():
    m = mixture(d=3, H=1, d_phi=6, mix=False)
    x = rows(2)
    y = x.clone()
    y[:, 1] += 0.7
    change = (m.phi_h(x, 0) - m.phi_h(y, 0)).abs().detach()
    assert torch.all(change[:, [0, 1, 4, 5]] == 0) and torch.all(change[:, 2:4].sum(0) > 0)
