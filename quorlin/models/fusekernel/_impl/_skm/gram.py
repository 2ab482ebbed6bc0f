"""Random-Fourier readout of the learned spectral embedding.

Each bank's kernel becomes an explicit inner product of 2M random-Fourier
features of the bank's embedding, so that kernel ridge turns into a primal
ridge whose cost is linear in the number of rows.
"""
import numpy as np
import torch
from torch import nn

from .mixture import SpectralMixture, _inverse_softplus


def _init_freqs(d_phi, M, H, tail, nu, seed, dtype):
    """H (d_phi, M) frequency matrices at unit scale, from one NumPy generator.

    "gauss" draws standard normal columns; any other tail draws each column
    from a multivariate Student-t law with ``nu`` degrees of freedom (one
    chi-square draw scales a whole column).
    """
    rng = np.random.default_rng(seed)
    freqs = []
    for _ in range(H):
        z = rng.standard_normal((d_phi, M))
        if tail == "gauss":
            omega = z
        else:
            g = rng.chisquare(nu, size=(1, M))
            omega = z * np.sqrt(nu / g)
        freqs.append(torch.tensor(omega, dtype=dtype))
    return freqs


class _CosMLP(nn.Module):
    """A stack of cos(LayerNorm(Linear(.))) blocks."""

    def __init__(self, d_in, width, n_layers, dtype):
        super().__init__()
        self.lins = nn.ModuleList()
        self.lns = nn.ModuleList()
        for i in range(n_layers):
            self.lins.append(nn.Linear(d_in if i == 0 else width, width).to(dtype))
            self.lns.append(nn.LayerNorm(width).to(dtype))
        self.out_dim = width if n_layers >= 1 else d_in

    def forward(self, z):
        for lin, ln in zip(self.lins, self.lns):
            z = torch.cos(ln(lin(z)))
        return z


class GramMixture(SpectralMixture):
    """A :class:`SpectralMixture` read out through explicit random-Fourier features.

    The spectral front end (ARD scales, bank spectra, encoder, bandwidths,
    bank weights, noise) is the parent's; each bank's embedding then passes
    through an optional cosine stack and a trainable random-Fourier head of
    ``M`` frequencies. The bank kernel is the inner product of those
    features and has a unit diagonal.

    The first six arguments are the parent's. ``tail`` "gauss" draws normal
    frequencies, any other value Student-t ones with ``nu`` degrees of
    freedom; ``depth`` counts the cosine layers including the head, so
    ``depth - 1`` stack blocks of width ``hidden`` (``M`` when unset) sit
    under it. ``kernel`` is accepted and ignored: the parent always gets
    "laplace". With ``mix`` false the block encoder must be exactly
    ``d_phi`` wide (``d * d_block == d_phi``), since the head is sized by
    ``d_phi``.
    """

    def __init__(self, d, H, K, d_phi, omegas, dtype, *, M=512, tail="t", nu=1.0,
                 depth=1, hidden=None, kernel="laplace", mix=True, d_block=None,
                 spectral="free", Q=2, n_quad=6, omega_range=(0.005, 1.0), seed=0):
        super().__init__(d, H, K, d_phi, omegas, dtype, kernel="laplace", mix=mix,
                         d_block=d_block, spectral=spectral, Q=Q, n_quad=n_quad,
                         omega_range=omega_range, seed=seed)
        if not mix and d * self.d_block != d_phi:
            # The head would fail on its first product; say why at once.
            raise ValueError(
                "GramMixture with mix=False needs a block encoder d_phi wide: "
                "d * d_block = %d * %d = %d, but d_phi = %d; pass d_block = d_phi / d "
                "or mix=True" % (d, self.d_block, d * self.d_block, d_phi))
        self.M = M
        self.tail = tail
        self.nu = nu
        self.depth = depth
        self.gram = True
        if depth > 1:
            width = hidden if hidden else M
            self.deep = nn.ModuleList([_CosMLP(d_phi, width, depth - 1, dtype) for _ in range(H)])
            in_dim = self.deep[0].out_dim
        else:
            self.deep = None
            in_dim = d_phi
        self.Omegas = nn.ParameterList(
            [nn.Parameter(omega) for omega in _init_freqs(in_dim, M, H, tail, nu, seed, dtype)])
        self.log_a = nn.ParameterList(
            [nn.Parameter(torch.zeros(M, dtype=dtype)) for _ in range(H)])

    def core_phi(self, x, h):
        """The representation (B, in_dim) that bank ``h``'s random-Fourier head reads."""
        z = SpectralMixture.phi_h(self, x, h)
        if self.deep is None:
            return z
        return self.deep[h](z)

    def phi_h(self, x, h):
        """Random-Fourier features (B, 2M) of bank ``h``: M weighted cosines, then M sines."""
        z = self.core_phi(x, h)
        proj = (z @ self.Omegas[h]) / self.T()[h]
        sa = torch.sqrt(torch.softmax(self.log_a[h], dim=0))
        return torch.cat([torch.cos(proj), torch.sin(proj)], dim=-1) * torch.cat([sa, sa])

    def kmat(self, A_embeds, B_embeds):
        """Fused kernel (a, b): the bank-weighted inner products of the features."""
        w = self.w()
        out = 0.0
        for h in range(self.H):
            out = out + w[h] * (A_embeds[h] @ B_embeds[h].transpose(-2, -1))
        return out

    def init_bandwidth(self, x):
        """Start every bank's bandwidth at the median distance of bank 0's core
        representation over the rows ``x`` (never squared), floored at 0.01."""
        with torch.no_grad():
            z0 = self.core_phi(x, 0)
            value = max(float(torch.cdist(z0, z0).median()), 0.01)
            self.log_T.fill_(_inverse_softplus(value))

    def freq_params(self):
        return super().freq_params() + list(self.Omegas) + list(self.log_a)

    def decay_params(self):
        params = super().decay_params()
        if self.deep is not None:
            for stack in self.deep:
                params += list(stack.parameters())
        return params
