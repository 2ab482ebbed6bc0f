import numpy as np
import pytest

from lumaplot.calculation.sampler import CURVE_POINTS, RandomSampler, RosenblattSubsampler, Sampler, thin_curve


def _rows(n):
    return np.arange(n).reshape(-1, 1)


@pytest.mark.parametrize(
    "ratio, lo, hi, n, size",
    [
        (0.1, 100, 2000, 1000, 100),
        (0.1, 100, 2000, 5000, 500),
        (0.1, 100, 2000, 50, 50),
        (0.5, 100, 2000, 100_000, 2000),
        (0.1, 50, 50, 30, 30),
        (0.1, 50, 50, 10_000, 50),
    ],
)
def test_random_sizes(ratio, lo, hi, n, size):
    out = Sampler(ratio, sample_min=lo, sample_max=hi).sample(_rows(n))
    assert out.shape == (size, 1)
    assert len(np.unique(out)) == size


def test_random_is_the_seeded_legacy_draw_and_reseeds_every_call():
    data = _rows(1000)
    np.random.seed(0)
    expected = data[np.random.choice(1000, 100, replace=False), :]
    sampler = RandomSampler(0.1)
    np.random.rand(7)  # any earlier use of the global generator does not matter
    first = sampler.sample(data)
    after = np.random.rand()
    second = sampler.sample(data)
    np.testing.assert_array_equal(first, expected)
    np.testing.assert_array_equal(first, second)
    np.random.seed(0)
    np.random.choice(1000, 100, replace=False)
    assert after == np.random.rand()  # the generator was left in its reseeded state
    all_rows = RandomSampler(0.1).sample(_rows(50)).ravel()
    assert sorted(all_rows) == list(range(50)) and list(all_rows) != list(range(50))


def test_random_failures_come_from_numpy():
    with pytest.raises(ValueError):
        RandomSampler(2.0, sample_min=1).sample(_rows(10))
    with pytest.raises(IndexError):
        RandomSampler(0.1).sample(np.arange(300))


def test_unknown_method_constructs_then_fails():
    sampler = Sampler(0.1, sample_method="other")
    with pytest.raises(ValueError, match="^Unsupported sample_method$"):
        sampler.sample(_rows(10))


def _scatter_sampler():
    return Sampler(0.1, sample_min=100, sample_max=500, bins=50, sample_method="rosenblatt")


def test_stratified_positions():
    small = _rows(500)
    assert _scatter_sampler().sample(small) is small
    # A tenth of 600 rows is 60, fewer than the least of 100: two picks per stratum of 12 rows.
    expected = (12 * np.arange(50)[:, None] + np.array([3, 9])[None, :]).ravel()
    np.testing.assert_array_equal(_scatter_sampler().sample(_rows(600)).ravel(), expected)
    out = _scatter_sampler().sample(_rows(10_000)).ravel()
    expected = (200 * np.arange(50)[:, None] + 10 + 20 * np.arange(10)[None, :]).ravel()
    np.testing.assert_array_equal(out, expected)
    assert out[0] == 10 and out[9] == 190 and out[-1] == 9990

    out = Sampler(0.5, sample_max=100, bins=20, sample_method="rosenblatt").sample(_rows(1005)).ravel()
    expected = (50 * np.arange(20)[:, None] + np.array([5, 15, 25, 35, 45])[None, :]).ravel()
    np.testing.assert_array_equal(out, expected)

    out = Sampler(1.0, sample_max=2000, bins=20, sample_method="rosenblatt").sample(_rows(3000))
    assert out.shape == (2000, 1) and len(np.unique(out)) == 20


# The scatter chart's sampler (a tenth, at least 100, at most 500 rows, 50 strata) over n rows.
# Before, 501 to 999 rows kept 50: one pick per stratum, half the least.
@pytest.mark.parametrize("n, kept", [
    (1, 1), (90, 90), (100, 100), (300, 300), (500, 500), (501, 100), (600, 100), (900, 100), (999, 100),
    (1000, 100), (1499, 100), (1500, 150), (3000, 300), (4999, 450), (5000, 500), (10_000, 500), (100_000, 500),
])
def test_stratified_keeps_at_least_its_least_for_every_n(n, kept):
    out = _scatter_sampler().sample(_rows(n)).ravel()
    assert len(out) == kept and len(np.unique(out)) == kept >= min(n, 100)


# Other floors, ceilings and strata: as many distinct rows as said, never fewer than the least.
@pytest.mark.parametrize("ratio, lo, hi, bins, n, kept", [
    (0.1, 300, 200, 50, 2000, 300),   # the least above the ceiling: the least holds, 6 per stratum
    (0.1, 300, 200, 50, 400, 400),    # strata of 8 rows cannot space 6 picks: every row
    (0.1, 300, 200, 50, 250, 250),    # fewer rows than the least: every row
    (0.01, 100, 2000, 20, 5000, 100),  # a ratio below the least
    (0.5, 100, 2000, 20, 3000, 1500),  # the ratio above the least keeps its share
])
def test_stratified_floors_and_ceilings(ratio, lo, hi, bins, n, kept):
    sampler = Sampler(ratio, sample_min=lo, sample_max=hi, bins=bins, sample_method="rosenblatt")
    out = sampler.sample(_rows(n)).ravel()
    assert len(out) == kept and len(np.unique(out)) == kept >= min(n, lo)


def test_stratified_sorts_bins_by_the_second_column():
    rng = np.random.default_rng(0)
    data = rng.random((3000, 2))
    sub = RosenblattSubsampler(0.5, bins=20)
    out = sub.sample(data)
    # reference: the stratum / pick rule written out bin by bin
    ind = np.argsort(data[:, 0])
    xs = data[ind]
    picks = []
    for i in range(20):
        s, e = i * 150, (i + 1) * 150
        inner = np.argsort(xs[s:e, 1])
        picks.append(ind[s:e][inner][(2 * np.arange(75) + 1) * 1])
    np.testing.assert_array_equal(out, data[np.concatenate(picks)])


def test_stratified_one_dimensional_input():
    rng = np.random.default_rng(1)
    values = rng.permutation(3000).astype(float)
    out = Sampler(0.5, sample_max=2000, bins=20, sample_method="rosenblatt").sample(values)
    assert out.ndim == 1
    np.testing.assert_array_equal(out, np.arange(1, 3000, 2))


def test_stratified_cache_by_shape():
    rng = np.random.default_rng(2)
    sub = RosenblattSubsampler(0.5, bins=20)
    a, b = rng.random((3000, 2)), rng.random((3000, 2))
    first = sub.sample(a)
    idx = sub.sample_idx.copy()
    assert sub.shape == (3000, 2)
    np.testing.assert_array_equal(sub.sample(b), b[idx])
    c = rng.random((4000, 2))
    sub.sample(c)
    assert sub.shape == (4000, 2) and not np.array_equal(sub.sample_idx[: len(idx)], idx)
    assert first.shape == (1500, 2)
    untouched = rng.random((100, 2))
    assert sub.sample(untouched) is untouched and sub.shape == (4000, 2)


def test_stratified_passes_non_arrays_and_checks_bins():
    values = list(range(5000))
    assert RosenblattSubsampler(0.1).sample(values) is values
    with pytest.raises(IndexError):
        RosenblattSubsampler(0.1).sample(np.zeros((5000, 2)), idx1=5)
    with pytest.raises(ZeroDivisionError):
        RosenblattSubsampler(0.1, bins=0).sample(np.zeros((5000, 2)))


def _stable_picks(first, second, bins, per_bin):
    """The stratum / pick rule with both sorts stable, equal values in row order."""
    n = len(first)
    size = n // bins
    order = np.argsort(first, kind="stable")
    picks = []
    for b in range(bins):
        rows = np.sort(order[b * size:n if b == bins - 1 else (b + 1) * size])
        rows = rows[np.argsort(second[rows], kind="stable")]
        picks.append(rows[(2 * np.arange(per_bin) + 1) * ((len(rows) // per_bin) // 2)])
    return np.concatenate(picks)


@pytest.mark.parametrize("dtype", [np.int64, np.float64, np.int32, np.float32, bool, object])
@pytest.mark.parametrize("values", [3, 50, 10**6])
def test_stratified_ties_keep_row_order(dtype, values):
    # Few distinct values tie across strata boundaries and inside strata; floats also hold NaN,
    # which sorts last. Native (numbers) and NumPy (objects) routes answer alike.
    rng = np.random.default_rng(values)
    data = rng.integers(0, values, size=(4_007, 2)).astype(dtype)
    if np.dtype(dtype).kind == "f":
        data[rng.random(4_007) < 0.05, 0] = np.nan
        data[rng.random(4_007) < 0.05, 1] = np.nan
        data[(data == 0) & (rng.random(data.shape) < 0.5)] = -0.0  # equal to 0.0: ties too
    sub = RosenblattSubsampler(0.2, sample_max=2000, bins=17)
    out = sub.sample(data)
    per_bin = int(min(int(4_007 * 0.2), 2000) / 17)
    expected = _stable_picks(data[:, 0], data[:, 1], 17, per_bin)
    np.testing.assert_array_equal(sub.sample_idx, expected)
    np.testing.assert_array_equal(out, data[expected])


def test_native_picks_of_no_rows_are_empty():
    from lumaplot import _native

    assert _native.stratified_picks(np.zeros(0), np.zeros(0), 1, 1).size == 0


def _thinned_by_hand(x, y, max_points, step_end):
    """The curve thinning written out point by point: drop the interior point whose removal
    changes the drawn area least (first position among equals) until ``max_points`` remain."""
    finite = np.isfinite(x) & np.isfinite(y)
    span = lambda v: (v.max() - v.min()) if v.max() > v.min() else 1.0
    u = np.where(finite, (x - x[finite].min()) / span(x[finite]), np.nan)
    v = np.where(finite, (y - y[finite].min()) / span(y[finite]), np.nan)
    kept = list(range(len(x)))
    if len(kept) <= max_points:
        return kept

    def cost(a, b, c):
        if step_end:
            area = abs(v[b] - v[a]) * abs(u[c] - u[b])
        else:
            area = abs((u[a] - u[b]) * (v[c] - v[b]) - (u[c] - u[b]) * (v[a] - v[b]))
        return np.inf if np.isnan(area) else area

    # A point next to a missing one never moves: it ends a drawn piece.
    fixed = {i for i in range(1, len(x) - 1) if cost(i - 1, i, i + 1) == np.inf}
    while len(kept) > max_points:
        costs = [np.inf if kept[j] in fixed else cost(kept[j - 1], kept[j], kept[j + 1])
                 for j in range(1, len(kept) - 1)]
        if not costs or min(costs) == np.inf:
            break
        del kept[1 + int(np.argmin(costs))]
    return kept


def _curves():
    rng = np.random.default_rng(3)
    walk = np.cumsum(rng.normal(size=400))
    gappy = walk.copy()
    gappy[[5, 6, 200, 399]] = [np.nan, np.inf, np.nan, np.nan]
    grid = np.arange(300.0) % 4  # equal areas everywhere: the ties decide
    return [
        ("random walk", np.arange(400.0), walk),
        ("missing and infinite values", np.arange(400.0), gappy),
        ("equal areas", np.arange(300.0), grid),
        ("flat", np.arange(300.0), np.zeros(300)),
        ("unsorted x", rng.normal(size=300), rng.normal(size=300)),
        ("ECDF", np.sort(rng.exponential(size=350)), np.arange(1, 351) / 350),
    ]


@pytest.mark.parametrize("step", [None, "end"])
@pytest.mark.parametrize("name, x, y", _curves(), ids=[c[0] for c in _curves()])
@pytest.mark.parametrize("max_points", [2, 37, 120])
def test_thin_curve_drops_the_points_that_change_the_drawn_area_least(name, x, y, max_points, step):
    kept = thin_curve(x, y, max_points, step=step)
    assert kept.dtype == np.int64
    np.testing.assert_array_equal(kept, _thinned_by_hand(x, y, max_points, step == "end"))
    # Strided views read the same points.
    wide = np.column_stack([x, y])
    np.testing.assert_array_equal(thin_curve(wide[:, 0], wide[:, 1], max_points, step=step), kept)


def test_thin_curve_keeps_every_piece_of_a_gappy_curve():
    x = np.arange(5000.0)
    y = np.sin(x / 300)
    y[[1000, 3000, 3001]] = np.nan
    kept = thin_curve(x, y, 50)
    assert {0, 999, 1000, 1001, 2999, 3000, 3001, 3002, 4999} <= set(kept.tolist())
    assert len(kept) == 50


@pytest.mark.parametrize("x, y, max_points", [
    ([], [], 2), ([1.0], [2.0], 2), ([0.0, 1.0, 2.0], [0.0, 5.0, 0.0], 3), (np.arange(CURVE_POINTS), np.ones(CURVE_POINTS), CURVE_POINTS),
])
def test_thin_curve_keeps_a_short_curve_whole(x, y, max_points):
    np.testing.assert_array_equal(thin_curve(x, y, max_points), np.arange(len(x)))


@pytest.mark.parametrize("args, kwargs, message", [
    (([0.0, 1.0, 2.0], [0.0, 1.0]), {}, "same number of points"),
    ((np.arange(5.0), np.arange(5.0), 1), {}, "max_points must be at least 2"),
    ((np.arange(5.0), np.arange(5.0), 3), {"step": "middle"}, "step should be None or 'end'"),
])
def test_thin_curve_refuses_bad_arguments(args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        thin_curve(*args, **kwargs)


def test_thinned_roc_and_distribution_keep_their_shape():
    from sklearn.metrics import auc, roc_curve

    rng = np.random.default_rng(0)
    score = rng.normal(size=200_000)
    label = score + rng.logistic(size=score.size) > 0
    fpr, tpr, _ = roc_curve(label, score)
    kept = thin_curve(fpr, tpr)
    assert len(fpr) > 20 * CURVE_POINTS and len(kept) == CURVE_POINTS
    assert abs(auc(fpr[kept], tpr[kept]) - auc(fpr, tpr)) < 1e-5
    # Off the thinned line by at most two pixels of a chart 1000 pixels high, at its steep start.
    assert np.max(np.abs(np.interp(fpr, fpr[kept], tpr[kept]) - tpr)) < 2e-3
    # An empirical distribution drawn as steps: each kept step holds its value to the next one.
    x = np.sort(score)
    cdf = np.arange(1, x.size + 1) / x.size
    kept = thin_curve(x, cdf, step="end")
    held = cdf[kept][np.searchsorted(kept, np.arange(x.size), side="right") - 1]
    assert len(kept) == CURVE_POINTS and np.max(np.abs(held - cdf)) < 2e-3
