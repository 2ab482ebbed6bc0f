"""Distances between two samples of one variable (PSI, one-dimensional
Wasserstein after joint standardisation, Kolmogorov-Smirnov) and the
feature-by-feature comparison of two data samples with its charts.
"""
import numpy as np
import pandas as pd
from scipy.spatial.distance import pdist, squareform
from scipy.stats import ks_2samp, wasserstein_distance
from sklearn.metrics import pairwise_distances
from sklearn.preprocessing import OrdinalEncoder, StandardScaler

from quorlin import _native
from quorlin.utils.constants import CATEGORICAL, NUMERICAL

_DISTANCE_METRICS = ("PSI", "WD1", "KS")
# Share given to an empty bucket so that its PSI term stays finite.
_EMPTY_SHARE = 0.0001


def _unsupported_metric(distance_metric):
    return ValueError("Distance metric `" + str(distance_metric) + "` is not supported.")


def ecdf(a):
    """Empirical distribution function of a one-dimensional sample.

    Returns
    -------
    tuple
        (x, p): the sorted distinct values and the cumulative shares (the last is 1.0).
    """
    x, counts = np.unique(a, return_counts=True)
    cusum = np.cumsum(counts)
    return x, cusum / cusum[-1]


def energy_dist(X, Y):
    """Energy distance between the rows of X (n, d) and of Y (m, d), Euclidean."""
    d_xx = squareform(pdist(X))
    d_yy = squareform(pdist(Y))
    d_xy = pairwise_distances(X, Y)
    return 2 * np.mean(d_xy) - np.mean(d_xx) - np.mean(d_yy)


def _psi_edges(expected, buckettype, buckets):
    """Bucket edges of every variable (rows of ``expected``), shape (p, buckets + 1)."""
    grid = np.arange(0, buckets + 1) / buckets * 100
    if buckettype == "uniform":
        lo = np.min(expected, axis=1)
        hi = np.max(expected, axis=1)
        span = hi - lo
        # Equal steps from min to max with the rounding of (g - 0) / (100 / span) + min. The
        # top edge is pinned on the maximum so that the largest value always has a bucket,
        # and a constant sample (span 0) gets all its edges on the constant without dividing
        # by zero.
        with np.errstate(divide="ignore", invalid="ignore"):
            scale = np.where(span > 0, np.max(grid) / np.where(span > 0, span, 1.0), np.inf)
            edges = (grid[None, :] - np.min(grid)) / scale[:, None] + lo[:, None]
        edges[:, -1] = hi
        return edges
    if buckettype == "quantile":
        return np.percentile(expected, grid, axis=1).T
    return np.broadcast_to(grid, (expected.shape[0], grid.size))


def _calculate_psi(expected, actual, buckettype="uniform", buckets=10, axis=0):
    """Population stability index of ``actual`` against ``expected``.

    Parameters
    ----------
    expected, actual : array-like, one- or two-dimensional
        Two samples of one variable, or of several variables (columns when
        ``axis`` is 0, rows when it is 1).
    buckettype : {"uniform", "quantile"}
        Bucket edges from the first sample: equal width or percentiles; any
        other text uses the fixed edges 0, ..., 100.
    buckets : int
    axis : {0, 1}

    Returns
    -------
    float or ndarray
        One PSI, or one per variable.
    """
    expected = np.asarray(expected, dtype=float)
    actual = np.asarray(actual, dtype=float)
    if expected.ndim == 1:
        rows_e, rows_a = expected[None, :], actual[None, :]
    else:
        if axis == 0:
            rows_e, rows_a = expected.T, actual.T
        elif axis == 1:
            rows_e, rows_a = expected, actual
        else:
            raise ValueError("axis should be 0 or 1.")
    rows_e = np.ascontiguousarray(rows_e)
    rows_a = np.ascontiguousarray(rows_a)
    edges = np.ascontiguousarray(_psi_edges(rows_e, buckettype, buckets), dtype=float)
    values = _native.psi_columns(rows_e, rows_a, edges)
    if expected.ndim == 1 or values.size == 1:
        return float(values[0])
    return values


def _drop_missing(values):
    values = np.asarray(values).ravel()
    return values[~np.asarray(pd.isna(values), dtype=bool)]


def _calculate_distance_metric(X, Y, distance_metric="PSI", psi_method="uniform", psi_bins=10):
    """Distance between two samples after dropping their missing values.

    Numeric samples are compared on ordinal codes of the pooled distinct values.

    Returns
    -------
    tuple
        (metric_score, p_value); the p-value only for "KS", else None.
    """
    X = _drop_missing(X)
    Y = _drop_missing(Y)
    pool = np.hstack([X, Y])
    if np.issubdtype(pool.dtype, np.number):
        encoder = OrdinalEncoder().fit(pool.reshape(-1, 1))
        X = encoder.transform(X.reshape(-1, 1)).ravel()
        Y = encoder.transform(Y.reshape(-1, 1)).ravel()
        pool = np.hstack([X, Y])
    p_value = None
    if distance_metric == "PSI":
        metric_score = _calculate_psi(X, Y, buckettype=psi_method, buckets=psi_bins)
    elif distance_metric == "WD1":
        scaler = StandardScaler().fit(pool.reshape(-1, 1))
        metric_score = wasserstein_distance(
            scaler.transform(X.reshape(-1, 1)).ravel(), scaler.transform(Y.reshape(-1, 1)).ravel()
        )
    elif distance_metric == "KS":
        result = ks_2samp(X, Y)
        metric_score, p_value = result.statistic, result.pvalue
    else:
        raise _unsupported_metric(distance_metric)
    return metric_score, p_value
