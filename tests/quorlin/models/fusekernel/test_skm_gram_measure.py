import math

import numpy as np
import pytest
import torch

from quorlin.models.fusekernel._impl._skm.gram import GramMixture, _init_freqs
from quorlin.models.fusekernel._impl._skm.measure import (
    SpectralMeasure,
    _densify_block_encoder,
    density_to_atoms,
    feature_map,
    from_mixture,
    gram,
)
from quorlin.models.fusekernel._impl._skm.mixture import SpectralMixture, init_banks

DT = torch.float64


def front_end(cls=SpectralMixture, d=3, H=2, K=4, d_phi=8, seed=0, **kw):
    torch.manual_seed(seed)
    return cls(d, H, K, d_phi, init_banks(d, K, H, (0.005, 1.0), seed, "cpu", DT), DT, **kw)


def rows(n=5, d=3, seed=1):
    return torch.as_tensor(np.random.default_rng(seed).normal(size=(n, d)), dtype=DT)


def perturb(module, seed=3):
    """Move every parameter away from its start, so that tests see trained-like values."""
    gen = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for p in module.parameters():
            p.add_(0.1 * torch.randn(p.shape, generator=gen, dtype=p.dtype))


# Random-Fourier readout.

def test_fresh_features_and_kernel():
    g = front_end(GramMixture, M=16)
    assert g.kernel == "laplace" and g.gram is True and g.deep is None
    E = g.embed(rows())
    assert len(E) == 2 and E[0].shape == (5, 32)
    assert float(E[0].detach().abs().max()) <= 1.0 / math.sqrt(16) + 1e-12
    perturb(g)
    E = g.embed(rows())
    assert torch.allclose(E[1].norm(dim=1), torch.ones(5, dtype=DT))
    K = g.kmat(E, E).detach()
    assert torch.allclose(K, K.T) and torch.allclose(torch.diagonal(K), torch.ones(5, dtype=DT))
    assert float(torch.linalg.eigvalsh(K).min()) > -1e-10
    expected = sum(g.w()[h] * E[h] @ E[h].T for h in range(2))
    assert torch.allclose(K, expected.detach())


@pytest.mark.parametrize("depth, hidden, stack_widths, omega_shape", [
    (1, None, None, (8, 6)),
    (0, None, None, (8, 6)),
    (-1, None, None, (8, 6)),
    (3, 64, [64, 64], (64, 6)),
    (2, None, [6], (6, 6)),
    (2, 0, [6], (6, 6)),
])
def test_cosine_stacks(depth, hidden, stack_widths, omega_shape):
    g = front_end(GramMixture, M=6, depth=depth, hidden=hidden)
    assert g.Omegas[0].shape == omega_shape and len(g.Omegas) == 2
    if stack_widths is None:
        assert g.deep is None
        assert g.decay_params()[:2] == [g.enc.weight, g.enc.bias]
        assert len(g.decay_params()) == 2 + len(g.logas)
    else:
        assert len(g.deep) == 2
        assert [lin.out_features for lin in g.deep[0].lins] == stack_widths
        assert g.core_phi(rows(), 1).shape == (5, stack_widths[-1])
    assert g.phi_h(rows(), 0).shape == (5, 12)


def test_frequency_laws():
    gauss_a = _init_freqs(4, 5, 2, "gauss", 1.0, 0, DT)
    gauss_b = _init_freqs(4, 5, 2, "gauss", 7.0, 0, DT)
    assert all(torch.equal(a, b) for a, b in zip(gauss_a, gauss_b))
    rng = np.random.default_rng(0)
    assert np.allclose(gauss_a[0].numpy(), rng.standard_normal((4, 5)))
    t = _init_freqs(4, 5, 2, "t", 1.0, 0, DT)
    other = _init_freqs(4, 5, 2, "student", 1.0, 0, DT)
    assert all(torch.equal(a, b) for a, b in zip(t, other))
    rng = np.random.default_rng(0)
    z = rng.standard_normal((4, 5))
    g = rng.chisquare(1.0, size=(1, 5))
    assert np.allclose(t[0].numpy(), z * np.sqrt(1.0 / g))
    assert not torch.equal(t[0], t[1])
    one, two = front_end(GramMixture, M=5), front_end(GramMixture, M=5)
    assert all(torch.equal(a, b) for a, b in zip(one.Omegas, two.Omegas))


def test_kernel_argument_is_ignored():
    a = front_end(GramMixture, M=5, kernel="gauss")
    b = front_end(GramMixture, M=5)
    assert a.kernel == "laplace"
    assert all(torch.equal(p, q) for p, q in zip(a.parameters(), b.parameters()))


def test_gram_bandwidth_start():
    g = front_end(GramMixture, M=5, H=3, depth=2)
    g.init_bandwidth(rows(1))
    assert torch.allclose(g.log_T, torch.full((3,), math.log(math.expm1(0.01)), dtype=DT))
    x = rows(6)
    g.init_bandwidth(x)
    with torch.no_grad():
        z = g.core_phi(x, 0)
    expected = max(float(torch.cdist(z, z).median()), 0.01)
    assert torch.allclose(g.T(), torch.full((3,), expected + 1e-4, dtype=DT))


def test_block_encoder_must_match_the_head_width():
    # 3 features of width 2 give 6 columns, but the head is sized for 8.
    with pytest.raises(ValueError, match="d \\* d_block = 3 \\* 2 = 6, but d_phi = 8"):
        front_end(GramMixture, M=5, mix=False)
    with pytest.raises(ValueError, match="mix=False"):
        front_end(GramMixture, M=5, mix=False, d_block=3)
    g = front_end(GramMixture, d=4, M=5, mix=False)
    assert g.d_block == 2 and g.embed(rows(3, 4))[0].shape == (3, 10)


# Gauss-Hermite atoms.

def test_atoms_of_a_density():
    nodes, weights = np.polynomial.hermite.hermgauss(5)
    z = torch.tensor(nodes, dtype=DT)
    w = torch.tensor(weights / np.sqrt(np.pi), dtype=DT)
    gen = torch.Generator().manual_seed(0)
    mu = torch.randn(2, 3, 4, 2, generator=gen, dtype=DT) * 0.05
    lg = torch.randn(2, 3, 4, 2, generator=gen, dtype=DT) - 30.0
    pl = torch.randn(2, 3, 4, 2, generator=gen, dtype=DT)
    omega, amp = density_to_atoms(mu, lg, pl, z, w)
    assert omega.shape == amp.shape == (2, 3, 4, 10)
    assert (omega >= 0).all() and torch.allclose((amp ** 2).sum(-1), torch.ones(2, 3, 4, dtype=DT))
    # A very negative width parameter still leaves the width at 1e-4.
    narrow, _ = density_to_atoms(torch.ones(1, dtype=DT), torch.full((1,), -40.0, dtype=DT),
                                 torch.zeros(1, dtype=DT), z, w)
    assert torch.allclose(narrow, 1.0 + math.sqrt(2.0) * 1e-4 * z)
    one_omega, one_amp = density_to_atoms(torch.tensor([-0.3, 0.2], dtype=DT),
                                          torch.zeros(2, dtype=DT), torch.zeros(2, dtype=DT),
                                          torch.zeros(1, dtype=DT), torch.ones(1, dtype=DT))
    assert torch.allclose(one_omega, torch.tensor([0.3, 0.2], dtype=DT))
    assert torch.allclose(one_amp ** 2, torch.tensor([0.5, 0.5], dtype=DT))


def test_atoms_fold_onto_positive_axis_and_are_component_major():
    z = torch.tensor([-1.0, 1.0], dtype=DT)
    w = torch.tensor([0.5, 0.5], dtype=DT)
    gamma = 1.0
    lg = torch.tensor([math.log(math.expm1(gamma - 1e-4)), math.log(math.expm1(gamma - 1e-4))],
                      dtype=DT)
    omega, _ = density_to_atoms(torch.tensor([0.0, 10.0], dtype=DT), lg,
                                torch.zeros(2, dtype=DT), z, w)
    r = math.sqrt(2.0) * gamma
    assert torch.allclose(omega, torch.tensor([r, r, 10 - r, 10 + r], dtype=DT))


# Spectral measure.

@pytest.mark.parametrize("mix", [True, False])
@pytest.mark.parametrize("spectral", ["free", "density"])
@pytest.mark.parametrize("kernel", ["laplace", "gauss"])
def test_measure_reproduces_the_mixture_kernel(mix, spectral, kernel):
    m = front_end(mix=mix, spectral=spectral, kernel=kernel, d_phi=6, d_block=2)
    perturb(m)
    measure = m.as_measure()
    shape = measure.shape
    assert shape == {"B": 1, "H": 2, "d": 3, "K": m.K, "d_phi": 6}
    assert measure.amp.shape == (1, 2, 3, m.K) and measure.scale.shape == (1, 3)
    assert measure.band.shape == (1, 2) and measure.W.dim() == 2
    assert measure.kernel == kernel and measure.sigma2 is None
    X, Y = rows(5), rows(4, seed=2)
    K_measure = gram(measure, X[None], Y[None])[0]
    with torch.no_grad():
        K_mixture = m.kmat(m.embed(X), m.embed(Y))
    assert torch.allclose(K_measure, K_mixture, atol=1e-10)
    assert not K_measure.requires_grad


def test_measure_gram_properties():
    m = front_end()
    perturb(m)
    measure = from_mixture(m)
    X = rows(5)[None]
    K = gram(measure, X, X)
    assert torch.allclose(K[0], K[0].T) and torch.allclose(torch.diagonal(K[0]),
                                                           torch.ones(5, dtype=DT))
    assert torch.allclose(gram(measure, X, X, torch.ones(1, 3, dtype=DT)), K)
    assert torch.allclose(gram(measure, X, X, torch.zeros(1, 3, dtype=DT)),
                          torch.ones(1, 5, 5, dtype=DT))
    three = torch.stack([rows(5, seed=s) for s in range(3)])
    assert feature_map(measure, three).shape == (3, 2, 5, 24)
    assert gram(measure, three, three[:, :2]).shape == (3, 5, 2)
    repeated = SpectralMeasure(measure.omega, measure.amp, measure.scale, measure.band,
                               measure.wlog, measure.W.expand(1, -1, -1))
    assert torch.allclose(gram(repeated, X, X), K)
    assert torch.allclose(measure.w.sum(-1), torch.ones(1, dtype=DT))


def test_bandwidth_floor_of_the_measure():
    m = front_end()
    measure = from_mixture(m)
    X = rows(4)[None]
    floors = []
    for value in (1e-6, 1e-9, 0.0, -2.0):
        measure.band = torch.full((1, 2), value, dtype=DT)
        floors.append(gram(measure, X, X))
    assert all(torch.equal(floors[0], other) for other in floors[1:])


def test_densified_block_encoder():
    gen = torch.Generator().manual_seed(0)
    Wb = torch.randn(3, 4, 2, generator=gen, dtype=DT)
    W = _densify_block_encoder(Wb)
    assert W.shape == (6, 12)
    mask = torch.block_diag(*[torch.ones(2, 4, dtype=DT) for _ in range(3)])
    assert torch.all(W[mask == 0] == 0)
    assert torch.equal(W[2:4, 4:8], Wb[1].T)
    one = torch.randn(1, 4, 5, generator=gen, dtype=DT)
    assert torch.equal(_densify_block_encoder(one), one[0].T)
