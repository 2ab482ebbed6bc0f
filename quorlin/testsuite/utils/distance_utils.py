"""Distances between two samples of one variable (PSI, one-dimensional
Wasserstein after joint standardisation, Kolmogorov-Smirnov) and the
feature-by-feature comparison of two data samples with its charts.
"""

import numpy as np
from scipy.spatial.distance import pdist, squareform
from sklearn.metrics import pairwise_distances

# Moved to quorlin.data.utils._distance; the old path keeps working.
from quorlin.data.utils._distance import (_psi_edges, _calculate_psi, _category_psi,  # noqa: F401
                                          _calculate_distance_metric, get_data_distance)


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
