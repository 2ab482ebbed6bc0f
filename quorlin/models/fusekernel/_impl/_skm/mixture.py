"""The learned multi-scale spectral front end and the initial spectra of its banks.

The kernel is

    k(x, x') = sum_h w_h * exp(-||phi_h(x) - phi_h(x')|| / T_h)

(or its Gaussian form on the squared distance), where phi_h embeds the
amplitude-weighted cosine and sine features of bank h through one encoder
shared by every bank.
"""
import math

import numpy as np
import torch
import torch.nn.functional as F
from torch import nn

from .features import init_omega


def _inverse_softplus(value):
    """The unconstrained value whose softplus is ``value`` (double precision)."""
    return math.log(math.expm1(value))


def _band_edges(lo, hi, H):
    """The H + 1 log-spaced edges that cut [lo, hi] into H bands."""
    return lo * (hi / lo) ** (np.arange(H + 1) / H)


def init_banks(d, K, H, omega_range, seed, device, dtype):
    """Initial (d, K) frequency grids of H banks, in bank order.

    One bank spans the whole range. Several banks split the log-frequency
    axis into H bands, each widened by the factor 1.3 on both sides so that
    neighbours overlap, and draw log-uniformly inside their band from one
    NumPy generator seeded with ``seed``.
    """
    if H == 1:
        return [init_omega(d, K, omega_range, seed, device, dtype)]
    lo, hi = omega_range
    edges = _band_edges(lo, hi, H)
    rng = np.random.default_rng(seed)
    grids = []
    for h in range(H):
        low = float(edges[h] / 1.3)
        high = float(edges[h + 1] * 1.3)
        r = rng.random((d, K))
        grids.append(torch.tensor(low * (high / low) ** r, dtype=dtype, device=device))
    return grids


def init_density(d, H, Q, omega_range, seed):
    """Initial Gaussian-mixture spectral densities of H banks.

    Returns ``(mus, log_gammas)``, two lists of H double-precision (d, Q)
    arrays: the component means, log-spaced inside each bank's band with a
    5 % multiplicative jitter per feature, and the unconstrained widths
    (inverse softplus of widths clipped below at 0.001).
    """
    lo, hi = omega_range
    if H == 1:
        bands = [(lo, hi)]
    else:
        edges = _band_edges(lo, hi, H)
        bands = [(float(edges[h]), float(edges[h + 1])) for h in range(H)]
    rng = np.random.default_rng(seed)
    mus, log_gammas = [], []
    for low, high in bands:
        centres = low * (high / low) ** ((np.arange(Q) + 0.5) / Q)
        mu = np.tile(centres, (d, 1)) * (1.0 + 0.05 * rng.standard_normal((d, Q)))
        gamma = np.tile((high - low) / (2.0 * Q) + 0.25 * centres, (d, 1))
        mus.append(np.abs(mu))
        log_gammas.append(np.log(np.expm1(np.maximum(gamma, 0.001))))
    return mus, log_gammas


class SpectralMixture(nn.Module):
    """Trainable multi-bank spectral feature map with ARD and its fused kernel.

    Parameters
    ----------
    d : int
        Number of input features.
    H : int
        Number of frequency banks.
    K : int
        Frequencies per feature and bank ("free" mode; the "density" mode has
        ``Q * n_quad`` atoms instead).
    d_phi : int
        Embedding width of the dense encoder; sets the default block width
        of the block encoder.
    omegas : sequence of torch.Tensor
        Initial (d, K) frequency grids of the banks ("free" mode), normally
        those of :func:`init_banks`.
    dtype : torch.dtype
        Element type of every tensor the module creates.
    kernel : str, default="laplace"
        "gauss" uses the squared embedding distance, any other value the
        plain distance.
    mix : bool, default=True
        One dense encoder over all features, or one block per feature.
    d_block : int or None, default=None
        Block width of the block encoder; None means ``max(1, d_phi // d)``.
    spectral : {"free", "density"}, default="free"
    Q : int, default=2
        Density components per feature ("density" mode).
    n_quad : int, default=6
        Gauss-Hermite nodes per component ("density" mode).
    omega_range : tuple, default=(0.005, 1.0)
        Frequency range of the initial densities ("density" mode).
    seed : int, default=0
        Seed of the initial densities ("density" mode).
    """

    def __init__(self, d, H, K, d_phi, omegas, dtype, kernel="laplace", mix=True,
                 d_block=None, spectral="free", Q=2, n_quad=6,
                 omega_range=(0.005, 1.0), seed=0):
        super().__init__()
        if spectral not in ("free", "density"):
            raise ValueError("spectral must be 'free' or 'density', got " + repr(spectral))
        self.d = d
        self.H = H
        self.kernel = kernel
        self.mix = mix
        self.spectral = spectral
        if spectral == "free":
            self.K = K
            self.omegas = nn.ParameterList(
                [nn.Parameter(omega.detach().clone()) for omega in omegas])
            self.logas = nn.ParameterList(
                [nn.Parameter(torch.zeros(d, K, dtype=dtype)) for _ in range(H)])
        else:
            self.Q = Q
            self.n_quad = n_quad
            self.K = Q * n_quad
            nodes, weights = np.polynomial.hermite.hermgauss(n_quad)
            self.register_buffer("gh_nodes", torch.tensor(nodes, dtype=dtype))
            self.register_buffer("gh_wts", torch.tensor(weights / np.sqrt(np.pi), dtype=dtype))
            mu0, lg0 = init_density(d, H, Q, omega_range, seed)
            self.mus = nn.ParameterList(
                [nn.Parameter(torch.tensor(mu, dtype=dtype)) for mu in mu0])
            self.log_gammas = nn.ParameterList(
                [nn.Parameter(torch.tensor(lg, dtype=dtype)) for lg in lg0])
            self.pi_logits = nn.ParameterList(
                [nn.Parameter(torch.zeros(d, Q, dtype=dtype)) for _ in range(H)])
        self.log_s = nn.Parameter(torch.zeros(d, dtype=dtype))
        if mix:
            # Drawn in the default element type, then converted, so that the
            # initial weights do not depend on ``dtype``.
            self.enc = nn.Linear(d * 2 * self.K, d_phi).to(dtype)
        else:
            self.d_block = d_block if d_block is not None else max(1, d_phi // d)
            scale = 1.0 / math.sqrt(2 * self.K)
            self.Wb = nn.Parameter(
                torch.randn(d, 2 * self.K, self.d_block, dtype=dtype) * scale)
            self.bb = nn.Parameter(torch.zeros(d, self.d_block, dtype=dtype))
        self.log_T = nn.Parameter(torch.zeros(H, dtype=dtype))
        self.log_w = nn.Parameter(torch.zeros(H, dtype=dtype))
        self.log_sig2 = nn.Parameter(torch.tensor(_inverse_softplus(0.1), dtype=dtype))

    def _bank_spectrum(self, h):
        """The (frequencies, amplitudes) pair of bank ``h``, two (d, K) tensors."""
        if self.spectral == "free":
            return self.omegas[h], F.softplus(self.logas[h])
        from .measure import density_to_atoms

        return density_to_atoms(self.mus[h], self.log_gammas[h], self.pi_logits[h],
                                self.gh_nodes, self.gh_wts)

    def freq_params(self):
        """Spectral parameters, trained without weight decay."""
        if self.spectral == "free":
            return list(self.omegas)
        return list(self.mus) + list(self.log_gammas) + list(self.pi_logits)

    def decay_params(self):
        """Encoder parameters (and free amplitudes), trained under weight decay."""
        params = [self.enc.weight, self.enc.bias] if self.mix else [self.Wb, self.bb]
        if self.spectral == "free":
            params += list(self.logas)
        return params

    def _feats(self, x, h):
        """Spectral features (B, d, 2K) of the rows ``x`` under bank ``h``:
        per feature its K amplitude-weighted cosines, then its K sines."""
        s = F.softplus(self.log_s)
        omega, amp = self._bank_spectrum(h)
        arg = (2.0 * math.pi * (s * x)).unsqueeze(-1) * omega
        return torch.cat([torch.cos(arg), torch.sin(arg)], dim=-1) * torch.cat([amp, amp], dim=-1)

    def phi_h(self, x, h):
        """Embedding (B, p) of the rows ``x`` under bank ``h``."""
        f = self._feats(x, h)
        if self.mix:
            return self.enc(f.reshape(f.shape[0], -1))
        out = torch.einsum("bjc,jco->bjo", f, self.Wb) + self.bb
        return out.reshape(out.shape[0], -1)

    def embed(self, X):
        """The embedding list: one (B, p) tensor per bank, in bank order."""
        return [self.phi_h(X, h) for h in range(self.H)]

    def init_bandwidth(self, x):
        """Start every bank's bandwidth at the median embedding distance of
        bank 0 over the rows ``x`` (squared for the Gaussian form), floored at 0.01."""
        with torch.no_grad():
            E = self.phi_h(x, 0)
            D = torch.cdist(E, E)
            if self.kernel == "gauss":
                D = D * D
            value = max(float(D.median()), 0.01)
            self.log_T.fill_(_inverse_softplus(value))

    def T(self):
        """Bank bandwidths, above 1e-4."""
        return F.softplus(self.log_T) + 1e-4

    def w(self):
        """Convex bank weights."""
        return torch.softmax(self.log_w, dim=0)

    def sig2(self):
        """Noise variance, above 1e-6."""
        return F.softplus(self.log_sig2) + 1e-6

    def kmat(self, A_embeds, B_embeds):
        """Fused kernel (a, b) between two embedding lists."""
        T = self.T()
        w = self.w()
        gauss = self.kernel == "gauss"
        out = 0
        for h in range(self.H):
            D = torch.cdist(A_embeds[h], B_embeds[h])
            k = torch.exp(-(D * D) / T[h]) if gauss else torch.exp(-D / T[h])
            out = out + w[h] * k
        return out

    def as_measure(self):
        """The mixture as an explicit :class:`SpectralMeasure` with one data set."""
        from .measure import from_mixture

        return from_mixture(self)

    def ard(self):
        """ARD scales of the features, a NumPy array (d,)."""
        return F.softplus(self.log_s).detach().cpu().numpy()

    def spectrum(self):
        """Atom amplitudes of every bank, a NumPy array (H, d, K)."""
        return np.stack([self._bank_spectrum(h)[1].detach().cpu().numpy()
                         for h in range(self.H)])
