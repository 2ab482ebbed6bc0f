"""Calls of the native geometry kernels shared by the library's transformers."""

import numpy as np

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.utils._warning import QuorlinRuntimeWarning, warn


class FallbackWarning(QuorlinRuntimeWarning):
    """A computation failed and the transformer carries on with a fixed stand-in result."""


def blas_threads(work):
    """Thread limit for a dense linear-algebra call of about ``work`` floating-point steps.

    Small decompositions run on one thread: on a busy machine a dozen BLAS threads make a
    400 x 400 eigen-decomposition forty times slower.
    """
    from threadpoolctl import threadpool_limits

    return threadpool_limits(limits=int(max(1, min(native_threads(), work // 2e8))))


def warn_fallback(message):
    warn(message, FallbackWarning, stacklevel=3)


def product_variances(X, order):
    """np.var of every order-``order`` product column of the float32 matrix X, in
    lexicographic order of the combinations (bit for bit NumPy's values)."""
    X = np.ascontiguousarray(X, dtype=np.float32)
    if X.ndim != 2:
        raise ValueError("Expected a two-dimensional table, got " + str(X.ndim) + " dimension(s).")
    return _native.product_variances(X, order, n_threads=native_threads())


def combinations_at(n_columns, order, positions):
    """The combinations (tuples of column positions) at lexicographic ``positions``."""
    positions = np.ascontiguousarray(positions, dtype=np.int64).reshape(-1)
    found = _native.combinations_at(int(n_columns), int(order), positions)
    return [tuple(int(i) for i in row) for row in found]


def top_by_variance(X, order, cap):
    """The ``cap`` combinations whose product columns vary most, lowest variance first.

    The ranking is NumPy's default ``argsort`` of the variances, so ties (and NaN, which sorts
    last) are ordered as a NumPy reference orders them; a cap of 0 keeps none.
    """
    variances = product_variances(X, order)
    ranked = np.argsort(variances)
    kept = ranked[len(ranked) - cap:] if cap > 0 else ranked[:0]
    return combinations_at(X.shape[1], order, kept), variances


def check_cap(value, name):
    """A cap is None or a whole number of 0 or more."""
    if value is None:
        return
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 0:
        raise ValueError(name + " must be None or a whole number of 0 or more, got " + repr(value) + ".")


def unknown_selection(selection, allowed):
    return ValueError(
        "Unknown selection " + repr(selection) + ": use one of "
        + ", ".join(repr(word) for word in allowed) + "."
    )
