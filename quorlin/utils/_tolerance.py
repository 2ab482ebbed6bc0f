"""Cuts on computed values that hold on every CPU.

The math libraries pick their kernels from the CPU, so the last bits of a decomposition
differ between machines: a direction without spread comes out as 0.0 on one machine and as
1e-33 on another. A cut on such a value is therefore relative to the largest value of its
kind, never an absolute number or an exact comparison with 0.
"""
import numpy as np

# In machine epsilons of the values' precision: above the rounding of a decomposition of any
# size we run (it grows about as the square root of the rows), far below the spread ratio of
# two real columns (a binary column next to amounts in the hundred thousands is 1e-6).
_SPREAD_EPS = 1e4


def spread_rtol(dtype=np.float64):
    """Relative cut below which a standard deviation or singular value is rounding."""
    dtype = np.dtype(dtype)
    if not np.issubdtype(dtype, np.floating):
        dtype = np.dtype(np.float64)
    return _SPREAD_EPS * float(np.finfo(dtype).eps)


def with_spread(spreads):
    """Mask of the standard deviations (or singular values) that are not rounding: above
    ``spread_rtol`` times the largest. All False when none is positive."""
    spreads = np.asarray(spreads)
    if spreads.size == 0:
        return np.zeros(spreads.shape, dtype=bool)
    finite = np.isfinite(spreads)
    top = spreads[finite].max() if finite.any() else 0.0
    if not top > 0:
        return np.zeros(spreads.shape, dtype=bool)
    return spreads > spread_rtol(spreads.dtype) * top


def with_variance(variances):
    """Mask of the variances (of components or columns) that are not rounding: standard
    deviation above ``spread_rtol`` times the largest. A component outside the mask has no
    variance and must be dropped before anything divides by it."""
    variances = np.asarray(variances)
    dtype = variances.dtype if np.issubdtype(variances.dtype, np.floating) else np.float64
    return with_spread(np.sqrt(np.maximum(variances.astype(dtype, copy=False), 0.0)))


def inverse_variances(variances):
    """1 / variance where a component has variance, and exactly 0 where it has none, so that a
    direction without spread adds nothing to a Mahalanobis sum."""
    kept = with_variance(variances)
    weights = np.zeros(kept.shape, dtype=np.float64)
    weights[kept] = 1.0 / np.asarray(variances, dtype=np.float64)[kept]
    return weights


def rounding_square(values):
    """The mean square below which a sum of squares of differences of ``values`` (a variance,
    a mean squared effect) is rounding: (``spread_rtol`` times the largest magnitude) squared."""
    values = np.asarray(values)
    finite = values[np.isfinite(values)] if values.size else values
    if finite.size == 0:
        return 0.0
    dtype = values.dtype if np.issubdtype(values.dtype, np.floating) else np.float64
    return float((spread_rtol(dtype) * np.max(np.abs(finite))) ** 2)
