"""Initial frequency grid of one spectral bank."""
import torch


def init_omega(d, K, omega_range, seed, device, dtype):
    """A (d, K) grid of frequencies drawn log-uniformly over ``omega_range``.

    The draw comes from a CPU generator of its own seeded with ``seed``, so
    equal arguments always give equal grids and no global state is touched.
    """
    lo, hi = omega_range
    generator = torch.Generator(device="cpu")
    generator.manual_seed(seed)
    u = torch.rand(d, K, generator=generator).numpy()
    # The power is taken in single precision, as the uniform draws are.
    omega = lo * (hi / lo) ** u
    return torch.tensor(omega, dtype=dtype, device=device)
