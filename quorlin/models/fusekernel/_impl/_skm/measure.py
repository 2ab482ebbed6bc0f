"""The spectral measure of the learned kernel as an explicit value, its
batched Gram, and the Gauss-Hermite atoms of a Gaussian-mixture density."""
import math

import torch
import torch.nn.functional as F


def density_to_atoms(mu, log_gamma, pi_logits, gh_nodes, gh_wts):
    """Gauss-Hermite atoms of per-coordinate Gaussian-mixture spectral densities.

    Parameters
    ----------
    mu, log_gamma, pi_logits : torch.Tensor
        Shape (..., Q): component centres, unconstrained widths (the width is
        ``softplus(log_gamma) + 1e-4``) and mixing logits.
    gh_nodes, gh_wts : torch.Tensor
        Shape (G,): nodes of the rule for the weight exp(-x^2) and its weights
        divided by sqrt(pi).

    Returns
    -------
    (omega, amp) : two tensors (..., Q * G), component-major; the frequencies
    are folded onto the non-negative axis and the squared amplitudes of each
    coordinate sum to 1.
    """
    gamma = F.softplus(log_gamma) + 1e-4
    pi = torch.softmax(pi_logits, dim=-1)
    om = torch.abs(mu.unsqueeze(-1) + (math.sqrt(2.0) * gamma).unsqueeze(-1) * gh_nodes)
    a2 = pi.unsqueeze(-1) * gh_wts
    flat = om.shape[:-2] + (om.shape[-2] * om.shape[-1],)
    return om.reshape(flat), torch.sqrt(torch.clamp(a2, min=0)).reshape(flat)


class SpectralMeasure:
    """The spectral measure of a fused spectral kernel for B data sets.

    Fields: ``omega`` and ``amp`` (B, H, d, K), ``scale`` (B, d), ``band`` and
    ``wlog`` (B, H), the encoder weight ``W`` (d_phi, 2dK) or (B, d_phi, 2dK),
    ``kernel`` ("gauss" for the squared distance, anything else the plain
    distance) and ``sigma2``, carried but not read.
    """

    def __init__(self, omega, amp, scale, band, wlog, W, kernel="laplace", sigma2=None):
        self.omega = omega
        self.amp = amp
        self.scale = scale
        self.band = band
        self.wlog = wlog
        self.W = W
        self.kernel = kernel
        self.sigma2 = sigma2

    @property
    def w(self):
        """Convex bank weights (B, H)."""
        return torch.softmax(self.wlog, dim=-1)

    @property
    def shape(self):
        """The sizes B, H, d, K and d_phi."""
        B, H, d, K = self.omega.shape
        return {"B": B, "H": H, "d": d, "K": K, "d_phi": self.W.shape[-2]}


def feature_map(measure, X, feature_mask=None):
    """Spectral features (B, H, N, 2dK) of the rows X (B, N, d): per feature
    its K weighted cosines, then its K weighted sines."""
    sx = X * measure.scale.unsqueeze(-2)
    arg = (2.0 * math.pi * sx)[:, None, :, :, None] * measure.omega[:, :, None, :, :]
    amp = measure.amp[:, :, None, :, :]
    cos = amp * torch.cos(arg)
    sin = amp * torch.sin(arg)
    if feature_mask is not None:
        mask = feature_mask[:, None, None, :, None]
        cos = cos * mask
        sin = sin * mask
    psi = torch.cat([cos, sin], dim=-1)
    return psi.reshape(psi.shape[:-2] + (psi.shape[-2] * psi.shape[-1],))


def _warp(psi, W):
    """Encode the features: one encoder for all data sets, or one per data set."""
    if W.dim() == 2:
        return psi @ W.transpose(-2, -1)
    return torch.einsum("bhnf,bpf->bhnp", psi, W)


def gram(measure, X1, X2, feature_mask=None):
    """Fused kernel (B, N1, N2) between the rows X1 (B, N1, d) and X2 (B, N2, d)."""
    phi1 = _warp(feature_map(measure, X1, feature_mask), measure.W)
    phi2 = _warp(feature_map(measure, X2, feature_mask), measure.W)
    dist = torch.cdist(phi1, phi2)
    if measure.kernel == "gauss":
        dist = dist * dist
    band = torch.clamp(measure.band, min=1e-6)
    kh = torch.exp(-dist / band[:, :, None, None])
    return (measure.w[:, :, None, None] * kh).sum(dim=1)


def _densify_block_encoder(Wb):
    """The dense (d * d_block, d * 2K) weight of a block encoder (d, 2K, d_block)."""
    d, twoK, d_block = Wb.shape
    W = torch.zeros(d * d_block, d * twoK, dtype=Wb.dtype, device=Wb.device)
    for j in range(d):
        W[j * d_block:(j + 1) * d_block, j * twoK:(j + 1) * twoK] = Wb[j].transpose(0, 1)
    return W


def from_mixture(smix):
    """The measure (one data set) of a :class:`SpectralMixture`, with no
    gradient path back to it. The encoder bias is left out: it cancels in
    every embedding distance."""
    with torch.no_grad():
        spectra = [smix._bank_spectrum(h) for h in range(smix.H)]
        omega = torch.stack([om.detach().clone() for om, _ in spectra]).unsqueeze(0)
        amp = torch.stack([a.detach() for _, a in spectra]).unsqueeze(0)
        scale = F.softplus(smix.log_s).detach().unsqueeze(0)
        band = smix.T().detach().unsqueeze(0)
        wlog = smix.log_w.detach().clone().unsqueeze(0)
        if smix.mix:
            W = smix.enc.weight.detach().clone()
        else:
            W = _densify_block_encoder(smix.Wb.detach())
    return SpectralMeasure(omega, amp, scale, band, wlog, W, kernel=smix.kernel)
