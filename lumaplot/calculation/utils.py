"""Numeric routines behind the statistical charts.

Jitter, polynomial smoothing, histograms and kernel densities of single
columns; the clustered row order of heat maps, the Euclidean minimum spanning
tree of a point set and the chaining of its segments into polylines.
"""
from operator import itemgetter

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage
from scipy.spatial import distance
from scipy.stats import gaussian_kde

from lumaplot._threads import native_threads

__all__ = [
    "Jitter",
    "smooth_fit",
    "cal_hist",
    "calculate_density_curve",
    "hierarchical_heatmap",
    "shortest_path",
    "combine_line",
]


def _native():
    from lumaplot import _native

    return _native


class Jitter:
    """Random displacement proportional to each value.

    ``width`` is the relative size of the displacement (0.2 when left None,
    filled in on first use); ``seed`` seeds a fresh generator at every call,
    None meaning fresh entropy each time.
    """

    def __init__(self, width: float = None, seed: int = None):
        self.width = width
        self.seed = seed

    def jitter(self, data: np.ndarray) -> np.ndarray:
        """Return ``data + u * data * width`` with ``u`` uniform on [-0.5, 0.5)."""
        if self.width is None:
            self.width = 0.2
        rng = np.random.default_rng(self.seed)
        u = rng.uniform(-0.5, 0.5, len(data))
        return data + u * data * self.width


def smooth_fit(x, y, order=2) -> list:
    """Least-squares polynomial of degree ``order`` at 100 points from min(x) to max(x).

    Returns the distinct [x, y] rows in ascending order. NumPy's warnings for
    division by zero and invalid operations are switched off for good, since
    degenerate fits are expected here. Points at fewer than ``order + 1`` distinct
    x (a small group of a coloured scatter) determine no polynomial of that degree:
    they get the highest degree they determine (a line through two, the mean at one).
    """
    np.seterr(divide="ignore", invalid="ignore")
    x = x.astype(np.float64)
    degree = min(order, max(len(np.unique(x)) - 1, 0))
    coef = np.polyfit(x, y.astype(np.float64), degree)
    xgrid = np.linspace(x.min(), x.max(), 100)
    rows = np.column_stack([xgrid, np.polyval(coef, xgrid)])
    return np.unique(rows, axis=0).tolist()


def cal_hist(x, stat="count", bins=10, range=None):
    """Histogram of ``x`` on ``bins`` equal bins; returns (values, edges).

    ``stat`` "count" gives integer counts, "percent" the share of the counted
    values in percent, "density" a density integrating to 1 over the range.
    Without ``range`` the bins span the non-missing values.
    """
    if range is None:
        present = np.asarray(x, dtype=np.float64)
        present = present[~np.isnan(present)]
        if present.size == 0:
            raise ValueError("cal_hist: every value is missing, so there is no range to bin; "
                             "pass range.")
        range = [present.min(), present.max()]
    if stat == "count":
        return np.histogram(x, bins=bins, range=range)
    if stat == "percent":
        counts, edges = np.histogram(x, bins=bins, range=range)
        total = counts.sum()
        if total == 0:
            # No value in the range: no share to give, said as missing without a division by 0.
            return np.full(counts.shape, np.nan), edges
        return counts / total * 100, edges
    if stat == "density":
        return np.histogram(x, bins=bins, range=range, density=True)
    raise ValueError('stat should be one of "count", "percent" or "density"')


def calculate_density_curve(x, x_axis_type, weight=None):
    """Gaussian kernel density (Scott's bandwidth) of the non-missing values of ``x``.

    With ``x_axis_type`` "value" the curve is 100 [x, density] pairs reaching
    three kernel standard deviations beyond the data, and the range is the
    grid's ends; otherwise the curve is the density at each distinct value and
    the range is None. Densities are multiplied by ``weight`` when given.
    Returns (curve, range, estimator).
    """
    values = np.asarray(x, dtype=np.float64)
    gaussian = gaussian_kde(values[~np.isnan(values)])
    bw = 3 * float(np.sqrt(gaussian.covariance).ravel()[0])
    if x_axis_type == "value":
        tmp_lower = float(np.nanmin(values) - bw)
        tmp_upper = float(np.nanmax(values) + bw)
        grid = np.linspace(tmp_lower, tmp_upper, 100)
        y = gaussian(grid)
        if weight is not None:
            y = y * weight
        return np.column_stack([grid, y]).tolist(), (tmp_lower, tmp_upper), gaussian
    grid = np.unique(values)
    y = gaussian(grid)
    if weight is not None:
        y = y * weight
    return y.tolist(), None, gaussian


def hierarchical_heatmap(data, threshold=None) -> np.ndarray:
    """Row order of a clustered heat map: complete-linkage clusters cut at ``threshold``.

    Without a threshold, half the largest distance between two rows is used.
    """
    dist = distance.pdist(data)
    tree = linkage(dist, method="complete")
    if threshold is None:
        threshold = 0.5 * dist.max()
    clusters = fcluster(tree, threshold, criterion="distance")
    return np.argsort(clusters)


def _pick(items, index: np.ndarray) -> tuple:
    if index.size == 1:
        return (items[int(index[0])],)
    return itemgetter(*index.tolist())(items)


def shortest_path(points) -> list:
    """Edges of the Euclidean minimum spanning tree, as pairs (points[i], points[j]).

    Pairs come in row-major order of (i, j) with i < j. Points at distance zero
    are not adjacent, so fewer than two distinct points give no edge. The tree
    is built natively without an n x n distance matrix.
    """
    coords = np.ascontiguousarray(np.asarray(points, dtype=np.float64))
    if coords.ndim == 1 and coords.size == 0:
        return []
    edges = _native().mst_edges(np.atleast_2d(coords), n_threads=native_threads())
    if edges.shape[0] == 0:
        return []
    if isinstance(points, np.ndarray):
        return list(zip(points[edges[:, 0]], points[edges[:, 1]]))
    return list(zip(_pick(points, edges[:, 0]), _pick(points, edges[:, 1])))


def _unique_rows(table: np.ndarray):
    """Distinct rows in ascending lexicographic order (as ``numpy.unique`` along
    axis 0), each row's position among them and how often each occurs."""
    order = np.lexsort(table.T[::-1])
    ordered = table[order]
    new = np.ones(len(ordered), dtype=bool)
    new[1:] = np.any(ordered[1:] != ordered[:-1], axis=1)
    group = np.cumsum(new) - 1
    positions = np.empty(len(table), dtype=np.int64)
    positions[order] = group
    return ordered[new], positions


def combine_line(shortest_path_pairs) -> dict:
    """Chain two-dimensional segments into polylines walked from their free ends.

    Returns {start index: [[x, y], ...]}: for each free end (a point of degree
    one, ranked in x-then-y order) not reached by an earlier walk, the points
    met up to the next junction or free end, the start point itself left out.
    Equal segments count once; only the first two coordinates are read.
    """
    pairs = np.asarray(shortest_path_pairs)
    if pairs.size == 0:
        return {}
    ends = np.column_stack([pairs[:, :, 0].ravel(), pairs[:, :, 1].ravel()])
    points, ids = _unique_rows(ends)
    # Equal segments are equal pairs of point ids: dedupe them as integers.
    seg = np.unique(ids[0::2] * len(points) + ids[1::2])
    seg_ends = np.column_stack([seg // len(points), seg % len(points)])
    degree = np.bincount(seg_ends.ravel(), minlength=len(points)).astype(np.int64)
    if points.dtype != np.float64 and points.dtype != np.int64:
        points = points.tolist()
    return _native().chain_groups(np.ascontiguousarray(seg_ends), degree, points)
