"""Cuts on computed values that hold on every CPU.

The math libraries pick their kernels from the CPU, so the last bits of a decomposition
differ between machines: a direction without spread comes out as 0.0 on one machine, as
1e-33 or -1e-17 on another. A cut on such a value is therefore relative to the scale of its
kind (the largest eigenvalue, the magnitude of the column), never an absolute number or an
exact comparison with 0.
"""
import numpy as np

# In machine epsilons of the values' precision: the rounding of a (pairwise) mean or deviation
# of one column is at most a few tens of epsilons of its magnitude, and a real column varies
# far more (values of 1e9 that step by 1 vary by 1e-9 of their size).
_MAGNITUDE_EPS = 100.0


def _float_dtype(values):
    dtype = np.asarray(values).dtype
    return dtype if np.issubdtype(dtype, np.floating) else np.dtype(np.float64)


def above_rounding(values):
    """Mask of the eigenvalues, variances or singular values in ``values`` that are not
    rounding: above 10 * max(k, 10) machine epsilons of the largest, for k values.

    A symmetric decomposition moves every eigenvalue by a few times k epsilons of the largest
    (LAPACK's bound), so a direction of a lower-rank matrix comes out anywhere in that band,
    of either sign; real components lie far above it. All False when none is positive.
    """
    values = np.asarray(values)
    if values.size == 0:
        return np.zeros(values.shape, dtype=bool)
    finite = np.isfinite(values)
    top = values[finite].max() if finite.any() else 0.0
    if not top > 0:
        return np.zeros(values.shape, dtype=bool)
    rtol = 10.0 * max(values.size, 10) * float(np.finfo(_float_dtype(values)).eps)
    return values > rtol * top


def inverse_variances(variances):
    """1 / variance for the components that have variance (``above_rounding``), and exactly 0
    for those that have none, so that a direction without spread (a constant column) adds
    nothing to a Mahalanobis sum instead of dividing by 0 or by rounding."""
    kept = above_rounding(variances)
    weights = np.zeros(kept.shape, dtype=np.float64)
    weights[kept] = 1.0 / np.asarray(variances, dtype=np.float64)[kept]
    return weights


def magnitude_rtol(dtype=np.float64):
    """Relative cut below which a deviation is rounding of the values' magnitude."""
    return _MAGNITUDE_EPS * float(np.finfo(_float_dtype(np.empty(0, dtype))).eps)


def without_spread(std, values, axis=0):
    """Mask of the columns of ``values`` (or the whole array, for a scalar ``std``) whose
    standard deviation ``std`` is rounding of their magnitude: a constant column of 0.1 has a
    deviation of 1.4e-17, not 0, and dividing by it turns rounding into values of size 1.
    Missing values take no part."""
    values = np.asarray(values)
    dtype = _float_dtype(values)
    magnitude = np.abs(values.astype(dtype, copy=False))
    magnitude = np.where(np.isnan(magnitude), 0.0, magnitude)
    if magnitude.size == 0:
        top = np.zeros(np.shape(std), dtype=dtype)
    else:
        top = magnitude.max() if np.ndim(std) == 0 else magnitude.max(axis=axis)
    return ~(np.asarray(std) > magnitude_rtol(dtype) * top)


def rounding_square(values):
    """The mean square below which a mean of squared differences of ``values`` (a variance,
    a mean squared effect) is rounding: (``magnitude_rtol`` times their largest magnitude)
    squared."""
    values = np.asarray(values)
    finite = values[np.isfinite(values)]
    if finite.size == 0:
        return 0.0
    return float((magnitude_rtol(_float_dtype(values)) * np.max(np.abs(finite))) ** 2)
