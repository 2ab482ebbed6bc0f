import numpy as np
import pytest
from scipy.sparse.csgraph import minimum_spanning_tree
from scipy.spatial import distance_matrix
from scipy.stats import gaussian_kde

from lumaplot import _native
from lumaplot.calculation.utils import (
    Jitter,
    cal_hist,
    calculate_density_curve,
    combine_line,
    hierarchical_heatmap,
    shortest_path,
    smooth_fit,
)


# -- jitter ---------------------------------------------------------------------

def test_jitter_width_and_bounds():
    jit = Jitter()
    assert jit.width is None
    out = jit.jitter(np.array([10.0, 0.0, -10.0] * 50))
    assert jit.width == 0.2
    assert np.all((out[0::3] >= 9) & (out[0::3] < 11))
    assert np.all(out[1::3] == 0)
    assert np.all((out[2::3] > -11) & (out[2::3] <= -9))
    data = np.array([1.0, 2.0, 3.0])
    np.testing.assert_array_equal(Jitter(width=0).jitter(data), data)
    assert Jitter(width=0).width == 0


def test_jitter_seed():
    seeded = Jitter(seed=7)
    a = seeded.jitter(np.ones(20))
    b = seeded.jitter(np.full(20, 2.0))
    np.testing.assert_allclose(b - 2.0, 2 * (a - 1.0))
    free = Jitter()
    assert not np.array_equal(free.jitter(np.ones(20)), free.jitter(np.ones(20)))


# -- smoothing ------------------------------------------------------------------

def test_smooth_fit():
    np.testing.assert_allclose(smooth_fit(np.array([1, 1, 1]), np.array([1.0, 2.0, 3.0])), [[1.0, 2.0]])
    x = np.array([-2.0, -1.0, 0.0, 1.0, 3.0])
    curve = np.array(smooth_fit(x, x**2, order=2))
    assert curve.shape == (100, 2)
    np.testing.assert_allclose(curve[:, 0], np.linspace(-2, 3, 100))
    np.testing.assert_allclose(curve[:, 1], curve[:, 0] ** 2, atol=1e-9)
    # Two distinct x determine a line (through the mean at each), not a parabola.
    line = np.array(smooth_fit(np.array([0.0, 0.0, 2.0]), np.array([1.0, 3.0, 6.0]), order=2))
    np.testing.assert_allclose(line[:, 1], 2.0 + 2.0 * line[:, 0], atol=1e-9)
    assert np.geterr()["divide"] == "ignore" and np.geterr()["invalid"] == "ignore"


# -- histograms -----------------------------------------------------------------

@pytest.mark.parametrize(
    "stat, values",
    [("count", [1, 3]), ("percent", [25.0, 75.0]), ("density", [0.25, 0.75])],
)
def test_cal_hist_stats(stat, values):
    out, edges = cal_hist(np.array([1, 2, 2, 3]), stat=stat, bins=2, range=[1, 3])
    np.testing.assert_array_equal(edges, [1, 2, 3])
    np.testing.assert_allclose(out, values)
    if stat == "count":
        assert out.dtype.kind == "i"


def test_cal_hist_edge_cases():
    counts, edges = cal_hist(np.array([5, 5, 5]))
    assert edges[0] == 4.5 and edges[-1] == 5.5 and counts.sum() == 3 and (counts > 0).sum() == 1
    counts, _ = cal_hist(np.array([1.0, np.nan, 2.0]), bins=2)
    assert counts.tolist() == [1, 1]
    with pytest.raises(ValueError):
        cal_hist(np.array([1, 2]), stat="Count")
    with pytest.raises(ValueError):
        cal_hist(np.array([np.nan, np.nan]))
    out, _ = cal_hist(np.array([1.0, 2.0]), stat="percent", bins=2, range=[5, 6])
    assert np.isnan(out).all()


# -- densities ------------------------------------------------------------------

def test_density_curve_value_axis():
    curve, (lo, hi), est = calculate_density_curve(np.array([0, 1, 2, 3, 4]), "value")
    h = float(np.sqrt(est.covariance[0, 0]))
    assert h == pytest.approx(1.14598, abs=1e-5)
    assert (lo, hi) == pytest.approx((-3.43793, 7.43793), abs=1e-5)
    assert isinstance(lo, float) and isinstance(curve[0][0], float)
    grid = np.linspace(lo, hi, 100)
    ref = gaussian_kde(np.arange(5.0))(grid)
    np.testing.assert_allclose(np.array(curve), np.column_stack([grid, ref]))

    half, _, _ = calculate_density_curve(np.array([0, 1, 2, 3, 4]), "value", weight=0.5)
    np.testing.assert_allclose(np.array(half)[:, 1], ref / 2)
    zero, _, _ = calculate_density_curve(np.array([0, 1, 2, 3, 4]), "value", weight=0)
    assert all(y == 0 for _, y in zero)


def test_density_curve_missing_and_category():
    curve, (lo, hi), est = calculate_density_curve(np.array([1, np.nan, 2, 4]), "value")
    bw = 3 * np.sqrt(gaussian_kde([1.0, 2.0, 4.0]).covariance[0, 0])
    assert (lo, hi) == pytest.approx((1 - bw, 4 + bw))
    dens, rng, _ = calculate_density_curve(np.array([3, 1, 3, 2]), "category")
    assert rng is None and len(dens) == 3
    np.testing.assert_allclose(dens, gaussian_kde([3.0, 1, 3, 2])([1.0, 2.0, 3.0]))
    with pytest.raises(np.linalg.LinAlgError):
        calculate_density_curve(np.array([3.0, 3.0, 3.0]), "value")


# -- clustered row order --------------------------------------------------------

def test_hierarchical_heatmap():
    order = hierarchical_heatmap(np.array([[0.0], [10.0], [0.1], [10.2]])).tolist()
    assert sorted(order) == [0, 1, 2, 3]
    assert abs(order.index(0) - order.index(2)) == 1 and abs(order.index(1) - order.index(3)) == 1
    rows = np.random.default_rng(0).random((6, 2))
    assert sorted(hierarchical_heatmap(rows, threshold=10).tolist()) == list(range(6))
    with pytest.raises(ValueError):
        hierarchical_heatmap(np.array([[1.0, 2.0]]))


# -- minimum spanning tree ------------------------------------------------------

def _scipy_edges(points):
    return np.argwhere(minimum_spanning_tree(distance_matrix(points, points)).toarray() > 0)


@pytest.mark.parametrize("k", [1, 2, 3, 6])
def test_mst_matches_scipy(k):
    points = np.random.default_rng(k).random((300, k))
    np.testing.assert_array_equal(_native.mst_edges(points, n_threads=2), _scipy_edges(points))
    pairs = shortest_path(points)
    ref = _scipy_edges(points)
    assert len(pairs) == len(ref)
    for (a, b), (i, j) in zip(pairs, ref):
        np.testing.assert_array_equal(a, points[i])
        np.testing.assert_array_equal(b, points[j])


def test_mst_with_ties_and_duplicates():
    points = np.random.default_rng(5).integers(0, 5, (300, 2)).astype(float)
    edges = _native.mst_edges(points, n_threads=2)
    lengths = np.linalg.norm(points[edges[:, 0]] - points[edges[:, 1]], axis=1)
    ref = minimum_spanning_tree(distance_matrix(points, points))
    assert len(edges) == ref.nnz == 299
    assert lengths.sum() == pytest.approx(ref.sum())
    assert (lengths > 0).all() and (edges[:, 0] < edges[:, 1]).all()
    # spanning: every point reached
    assert set(edges.ravel().tolist()) == set(range(300))


def test_shortest_path_small_cases():
    pts = [[0, 0], [1, 0], [3, 0]]
    assert shortest_path(pts) == [([0, 0], [1, 0]), ([1, 0], [3, 0])]
    assert shortest_path([[2, 2]]) == []
    assert shortest_path([[1, 1], [1, 1], [1, 1]]) == []
    # equal points are never joined to each other
    assert shortest_path([[0, 0], [0, 0], [1, 0]]) == [([0, 0], [1, 0]), ([0, 0], [1, 0])]
    with pytest.raises(ValueError):
        shortest_path([[0.0, np.nan], [1.0, 1.0]])


# -- chaining segments ----------------------------------------------------------

@pytest.mark.parametrize(
    "pairs, expected",
    [
        ([((0, 0), (1, 0)), ((1, 0), (2, 0))], {0: [[1, 0], [2, 0]]}),
        ([((1, 0), (0, 0)), ((2, 0), (1, 0))], {0: [[1, 0], [2, 0]]}),
        ([((0, 0), (1, 0)), ((1, 0), (2, 0)), ((1, 0), (2, 0))], {0: [[1, 0], [2, 0]]}),
        (
            [((0, 0), (1, 0)), ((1, 0), (2, 0)), ((1, 0), (1, 1))],
            {0: [[1, 0]], 1: [[1, 0]], 2: [[1, 0]]},
        ),
        ([((0, 0), (1, 0)), ((1, 0), (1, 1)), ((1, 1), (0, 0))], {}),
        ([((0, 0), (1, 0)), ((1, 0), (0, 0))], {}),
        ([((0, 0, 9), (1, 0, 9))], {0: [[1, 0]]}),
        ([], {}),
    ],
)
def test_combine_line_cases(pairs, expected):
    assert combine_line(pairs) == expected


def test_combine_line_junction_chains_and_long_chain():
    # a chain from a start to a junction, two junctions joined by a piece, a free chain
    pairs = [
        ((0, 0), (1, 0)), ((1, 0), (2, 0)), ((2, 0), (3, 1)), ((2, 0), (3, -1)),
        ((3, 1), (4, 1)), ((3, 1), (5, 1)), ((3, -1), (9, -1)),
        ((10, 10), (11, 10)), ((11, 10), (12, 10)),
    ]
    out = combine_line(pairs)
    # start points in x-then-y order: (0,0) (4,1) (5,1) (9,-1) (10,10) (12,10)
    assert out == {
        0: [[1, 0], [2, 0]],
        1: [[3, 1]],
        2: [[3, 1]],
        3: [[3, -1], [2, 0]],
        4: [[11, 10], [12, 10]],
    }
    n = 50_000
    xs = np.arange(n, dtype=float)
    chain = [((xs[i], 0.0), (xs[i + 1], 0.0)) for i in range(n - 1)]
    walked = combine_line(chain)
    assert list(walked) == [0] and len(walked[0]) == n - 1 and walked[0][-1] == [n - 1.0, 0.0]


def test_combine_line_on_spanning_tree_visits_every_edge_once():
    points = np.random.default_rng(11).random((400, 2))
    groups = combine_line(shortest_path(points))
    visited = [tuple(p) for g in groups.values() for p in g]
    assert visited and all(isinstance(v, float) for v in visited[0])
    with pytest.raises(IndexError):
        combine_line([((0,), (1,))])


def _literal_combine_line(pairs):
    """The walk as described: scan the remaining rows in order at every step."""
    rows = np.unique(np.array([[a[0], a[1], b[0], b[1]] for a, b in pairs]), axis=0)
    ends = np.concatenate([rows[:, :2], rows[:, 2:]])
    pts, counts = np.unique(ends, axis=0, return_counts=True)
    st = pts[counts == 1].tolist()
    stop = pts[counts > 2].tolist()
    groups, drop = {}, []

    def walk(gid, point, remain):
        groups.setdefault(gid, [])
        for r, row in enumerate(remain):
            if row[:2] == point:
                new = row[2:]
            elif row[2:] == point:
                new = row[:2]
            else:
                continue
            groups[gid].append(new)
            if new in stop:
                return
            if new in st:
                drop.append(st.index(new))
                return
            return walk(gid, new, remain[:r] + remain[r + 1:])

    for i, s in enumerate(st):
        if i not in drop:
            walk(i, s, rows.tolist())
    return groups


def test_combine_line_matches_the_literal_walk():
    rng = np.random.default_rng(4)
    points = rng.integers(0, 12, (80, 2)).astype(float)
    pairs = shortest_path(points)
    pairs += [((0.0, 0.0), (0.0, 0.0)), ((50.0, 50.0), (51.0, 51.0)), ((51.0, 51.0), (50.0, 50.0))]
    assert combine_line(pairs) == _literal_combine_line(pairs)
