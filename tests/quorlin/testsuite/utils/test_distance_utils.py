import math
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp, wasserstein_distance

from quorlin.testsuite.utils import distance_utils as du


def _numpy_psi(expected, actual, edges):
    """Reference: NumPy histogram shares with the empty-bucket guard (values outside the edges
    in no bucket)."""
    se = np.histogram(expected, edges)[0] / len(expected)
    sa = np.histogram(actual, edges)[0] / len(actual)
    return _guarded_psi(se, sa)


def _guarded_psi(se, sa):
    """PSI of two lists of shares, a share of 0 counted as 0.0001."""
    se, sa = np.asarray(se, float), np.asarray(sa, float)
    sa = np.where(sa == 0, 0.0001, sa)
    se = np.where(se == 0, 0.0001, se)
    return np.sum((se - sa) * np.log(se / sa))


def _open_psi(expected, actual, edges):
    """Reference with the outer buckets open, for strictly increasing edges: a value outside
    them is moved onto the nearer end edge, which lies in the outer bucket."""
    lo, hi = edges[0], edges[-1]
    return _numpy_psi(np.clip(expected, lo, hi), np.clip(actual, lo, hi), edges)


def test_ecdf_and_energy_distance():
    x, p = du.ecdf(np.array([3, 1, 3, 2]))
    np.testing.assert_array_equal(x, [1, 2, 3])
    np.testing.assert_array_equal(p, [0.25, 0.5, 1.0])
    assert du.energy_dist(np.array([[0.0], [1.0]]), np.array([[2.0], [3.0]])) == pytest.approx(3.0)
    with pytest.raises(IndexError):
        du.ecdf(np.array([]))


@pytest.mark.parametrize(
    "expected,actual,kwargs,value",
    [
        ([0, 1, 2, 3], [0, 0, 0, 3], dict(buckettype="uniform", buckets=2), 0.25 * math.log(3)),
        # Above the top edge: in the last bucket, open above.
        ([0, 1, 2, 3], [10, 11], dict(buckets=2), (0.5 - 0.0001) * math.log(5000) + 0.5 * math.log(2)),
        ([0, 1, 2, 3], [-4, 1, 5, 6], dict(buckets=2), 0.0),
        # Constant first sample: the values above and below it have buckets of their own.
        ([5, 5, 5], [5, 6, 7], dict(buckets=4), (2 / 3) * math.log(3) + (2 / 3 - 0.0001) * math.log(2 / 3 / 0.0001)),
        ([5, 5, 5], [4, 5, 5], dict(buckets=4),
         (1 / 3) * math.log(3 / 2) + (1 / 3 - 0.0001) * math.log(1 / 3 / 0.0001)),
        ([5, 5, 5], [5, 6, 7], dict(buckets=4, buckettype="quantile"),
         (2 / 3) * math.log(3) + (2 / 3 - 0.0001) * math.log(2 / 3 / 0.0001)),
        # Two buckets: the constant with the values below it, those above apart.
        ([5, 5, 5], [4, 5, 6], dict(buckets=2),
         (1 / 3) * math.log(3 / 2) + (1 / 3 - 0.0001) * math.log(1 / 3 / 0.0001)),
        # One bucket holds everything.
        ([5, 5, 5], [5, 6, 7], dict(buckets=1), 0.0),
    ],
)
def test_psi_worked_examples(expected, actual, kwargs, value):
    assert du._calculate_psi(expected, actual, **kwargs) == pytest.approx(value, rel=1e-12)


def test_constant_first_sample_does_not_divide_by_zero():
    with np.errstate(all="raise"):
        # Shares below, on and above the constant: (0, 1, 0) and (1/4, 1/2, 1/4).
        assert du._calculate_psi(np.full(4, 2.0), np.array([2.0, 2.0, 3.0, 1.0])) == pytest.approx(
            _guarded_psi([0, 1, 0], [0.25, 0.5, 0.25]), rel=1e-12)


def test_uniform_edges_have_the_exact_rounding_and_a_closed_top():
    edges = du._psi_edges(np.array([[0.0, 3.0]]), "uniform", 10)[0]
    assert list(edges) == [0.0, 0.3, 0.6, 0.8999999999999999, 1.2, 1.5, 1.7999999999999998,
                           2.0999999999999996, 2.4, 2.6999999999999997, 3.0]
    # Without the pinned top edge 1000 would round out of the last bucket (999.9999999999999).
    top = du._psi_edges(np.array([[1.0, 2.0, 1000.0]]), "uniform", 10)[0]
    assert top[-1] == 1000.0
    assert du._calculate_psi([1, 2, 1000], [1, 2, 1000]) == 0.0
    assert du._calculate_psi([1, 2, 1000], [1, 2, 3]) == pytest.approx(
        _numpy_psi([1, 2, 1000], [1, 2, 3], top))


# (lo, span, buckets) whose exact edges lo + span k / buckets are integers (or halves); the
# grid's rounding (k / buckets 100) / (100 / span) + lo put the edge k noted an ulp above it.
_EXACT_EDGE_CASES = [
    (211, 3134, 10),    # k = 5: 1778.0000000000002
    (0, 20, 20),        # k = 11: 11.000000000000002, twenty codes in twenty buckets
    (0, 58, 2),         # k = 1
    (-37, 116, 4),      # k = 1, 2: negative codes
    (0, 195, 5),        # k = 3
    (3, 63, 7),         # k = 5
    (1000, 3030, 10),   # k = 9
    (-500, 420, 20),    # k = 11
    (0, 17770, 20),     # halves: 888.5, 7996.5, ...
    (0.5, 116, 8),      # a half-integer start: every edge a multiple of 0.5
]


@pytest.mark.parametrize("lo, span, buckets", _EXACT_EDGE_CASES)
def test_uniform_edges_sit_on_their_exact_values(lo, span, buckets):
    # One value on every whole or half step of the range, so some lie on each exact edge.
    expected = lo + np.arange(2 * span + 1) / 2
    edges = du._psi_edges(expected[None, :], "uniform", buckets)[0]
    exact = [Fraction(lo) + Fraction(span) * Fraction(k, buckets) for k in range(buckets + 1)]
    for k, value in enumerate(exact):
        if (2 * value).denominator == 1:
            assert edges[k] == value, k
        else:  # between two doubles: the grid's rounding, within an ulp or two
            assert abs(Fraction(edges[k]) - value) <= 4 * Fraction(np.spacing(float(value)))
    # A value on an edge counts in the bucket above it, as NumPy's histogram puts it.
    rng = np.random.RandomState(buckets)
    actual = rng.choice(expected, 400)
    exact_edges = np.array([float(v) for v in exact])
    assert du._calculate_psi(expected, actual, buckets=buckets) == pytest.approx(
        _numpy_psi(expected, actual, exact_edges), rel=1e-12)
    # The same on rank codes, through the data-set comparison and the comparison by category.
    codes = np.arange(span + 1) + max(lo, 0) if float(lo).is_integer() else None
    if codes is not None:
        pool = np.arange(codes[-1] + 1)
        first, second = codes, np.hstack([pool, rng.choice(codes, 300)])
        code_edges = np.array([float(max(lo, 0) + Fraction(span) * Fraction(k, buckets)) for k in range(buckets + 1)])
        want = _open_psi(first.astype(float), second.astype(float), code_edges)
        got = du._calculate_distance_metric(first, second, "PSI", psi_bins=buckets)[0]
        assert got == pytest.approx(want, rel=1e-12)
        # Categories named so that their sorted order is the codes' order: coded 0 .. span.
        names = np.char.zfill(codes.astype(str), 6)
        picked = rng.choice(names, 300)
        want = _open_psi(np.arange(span + 1.0), np.searchsorted(names, picked).astype(float),
                         np.array([float(Fraction(span) * Fraction(k, buckets)) for k in range(buckets + 1)]))
        assert du._category_psi(names, picked, buckets=buckets) == pytest.approx(want, rel=1e-12)


def test_exact_edges_leave_other_edges_as_they_were():
    # Values of many digits keep the grid's rounding, which no such value lies on.
    rng = np.random.RandomState(7)
    sample = rng.uniform(-3, 11, size=(5, 200))
    edges = du._psi_edges(sample, "uniform", 10)
    lo, hi = sample.min(axis=1), sample.max(axis=1)
    grid = np.arange(0, 11) / 10 * 100
    rounded = grid[None, :] / (100 / (hi - lo))[:, None] + lo[:, None]
    rounded[:, -1] = hi
    np.testing.assert_array_equal(edges, rounded)
    assert np.isnan(du._psi_edges(np.array([[0.0, np.nan, 4.0]]), "uniform", 4)).all()


@pytest.mark.parametrize("buckettype", ["uniform", "quantile", "other"])
def test_psi_matches_numpy_histogram_reference(buckettype):
    rng = np.random.RandomState(3)
    e = np.round(rng.gamma(2.0, 10.0, size=(300, 6)))
    # The second sample reaches below and above the first one's range in most columns.
    a = np.round(rng.gamma(2.2, 11.0, size=(250, 6)))
    got = du._calculate_psi(e, a, buckettype=buckettype, buckets=7)
    assert got.shape == (6,)
    # Inside the first sample's range the buckets are NumPy's histogram's, as they always were.
    inside = np.clip(a, e.min(axis=0), e.max(axis=0))
    got_inside = du._calculate_psi(e, inside, buckettype=buckettype, buckets=7)
    for j in range(6):
        edges = du._psi_edges(e[:, j][None, :], buckettype, 7)[0]
        assert got[j] == pytest.approx(_open_psi(e[:, j], a[:, j], edges), rel=1e-12)
        assert got_inside[j] == pytest.approx(_numpy_psi(e[:, j], inside[:, j], edges), rel=1e-12)
        assert du._calculate_psi(e[:, j], e[:, j], buckettype=buckettype) == 0.0
    np.testing.assert_allclose(du._calculate_psi(e.T, a.T, buckettype=buckettype, buckets=7, axis=1), got)


def _uniform(low, high, n, seed):
    return np.random.RandomState(seed).uniform(low, high, n)


@pytest.mark.parametrize("expected, actual", [
    # Half of the second sample lies above the first one's maximum.
    (_uniform(0, 1, 2000, 0), _uniform(0.5, 1.5, 2000, 1)),
    # 30 % above the maximum, the rest as the first sample.
    (_uniform(0, 1, 2000, 2), np.hstack([_uniform(0, 1, 1400, 3), _uniform(1, 1.2, 600, 4)])),
    # 30 % below the minimum.
    (_uniform(0, 1, 2000, 5), np.hstack([_uniform(0, 1, 1400, 6), _uniform(-0.5, 0, 600, 7)])),
    # Both sides at once, and nothing inside.
    (_uniform(0, 1, 500, 8), np.hstack([_uniform(-2, -1, 100, 9), _uniform(3, 4, 50, 10)])),
])
@pytest.mark.parametrize("buckettype", ["uniform", "quantile"])
def test_psi_counts_every_value_of_the_second_sample(expected, actual, buckettype):
    edges = du._psi_edges(expected[None, :], buckettype, 10)[0]
    assert np.all(np.diff(edges) > 0)
    want = _open_psi(expected, actual, edges)
    assert du._calculate_psi(expected, actual, buckettype=buckettype) == pytest.approx(want, rel=1e-12)
    # The same through the data-set comparison, on the ranks of the pooled values.
    pool = np.unique(np.hstack([expected, actual]))
    codes_e, codes_a = np.searchsorted(pool, expected), np.searchsorted(pool, actual)
    edges = du._psi_edges(codes_e[None, :].astype(float), buckettype, 10)[0]
    assert du._calculate_distance_metric(expected, actual, "PSI", psi_method=buckettype)[0] == pytest.approx(
        _open_psi(codes_e, codes_a, edges), rel=1e-12)


def test_psi_shift_above_the_range_is_counted_in_full():
    # Train on (0, 1), test on (0.5, 1.5), both evenly spread: the last five buckets hold
    # 0.1 and 0.2 of the test rows (the last one also all that lies above 1), the first five none.
    expected = (np.arange(1000) + 0.5) / 1000
    actual = expected + 0.5
    psi = du._calculate_psi(expected, actual)
    assert psi == pytest.approx(_guarded_psi([0.1] * 10, [0] * 5 + [0.1] * 4 + [0.6]), rel=1e-9)


def test_psi_axes_and_errors():
    rng = np.random.RandomState(0)
    assert isinstance(du._calculate_psi(rng.rand(1, 5), rng.rand(1, 5), axis=1), float)
    assert du._calculate_psi(rng.rand(4, 2), rng.rand(4, 2), axis=0).shape == (2,)
    with pytest.raises(ValueError, match="axis"):
        du._calculate_psi(rng.rand(4, 2), rng.rand(4, 2), axis=2)
    with pytest.raises(ValueError):
        du._calculate_psi([], [1.0])
    assert np.isnan(du._calculate_psi([1.0, 2.0], []))


def test_distance_metrics_on_ordinal_codes():
    psi, p = du._calculate_distance_metric([1, 2, 1000], [1, 2, 3], "PSI")
    assert psi == pytest.approx(5.406196, abs=1e-6) and p is None
    wd, p = du._calculate_distance_metric([1, 2, 1000], [1, 2, 3], "WD1")
    assert wd == pytest.approx(0.312348, abs=1e-6) and p is None
    ks, p = du._calculate_distance_metric([1, 2, 1000], [1, 2, 3], "KS")
    ref = ks_2samp([1, 2, 1000], [1, 2, 3])
    assert (ks, p) == (ref.statistic, ref.pvalue)
    assert du._calculate_distance_metric(np.array([1.0, np.nan, 2.0]), np.array([[1.0], [2.0]]), "KS")[0] == 0.0


def test_wd1_equals_scipy_on_jointly_standardised_codes():
    rng = np.random.RandomState(1)
    x, y = rng.randint(0, 20, 50), rng.randint(5, 30, 40)
    codes = {v: i for i, v in enumerate(np.unique(np.hstack([x, y])))}
    cx = np.array([codes[v] for v in x], float)
    cy = np.array([codes[v] for v in y], float)
    pool = np.hstack([cx, cy])
    mu, sd = pool.mean(), pool.std()
    ref = wasserstein_distance((cx - mu) / sd, (cy - mu) / sd)
    assert du._calculate_distance_metric(x, y, distance_metric="WD1")[0] == pytest.approx(ref, rel=1e-12)


_DATES = pd.to_datetime(["2021-03-01", "2020-01-01", "2024-06-30"])


@pytest.mark.parametrize("metric", ["PSI", "WD1", "KS"])
@pytest.mark.parametrize("x, y, x_numbers, y_numbers, text_psi", [
    # Text by its ordinal codes; missing values left out, "c" only in the second sample: for PSI
    # in a bucket of its own (shares a, b, c: 1/3, 2/3, 0 and 1/2, 0, 1/2).
    (np.array(["b", None, "a", "b"], dtype=object), np.array(["c", "a", pd.NA], dtype=object), [1, 0, 1], [2, 0],
     _guarded_psi([1 / 3, 2 / 3, 0], [1 / 2, 0, 1 / 2])),
    (np.array(["b", "a", "b"]), np.array(["a", "a"]), [1, 0, 1], [0, 0], None),
    # Numbers held as general objects (a split with a text column) are measured as numbers.
    (np.array([1.5, None, 1000, 2], dtype=object), np.array([2, 3.0], dtype=object), [1.5, 1000, 2], [2, 3], None),
    (np.array([True, False, True], dtype=object), np.array([False, None], dtype=object), [1, 0, 1], [0], None),
    # Dates in their order.
    (np.array([_DATES[0], _DATES[1], pd.NaT], dtype=object), np.array([_DATES[2]], dtype=object), [1, 0], [2],
     None),
])
def test_samples_of_every_kind_are_measured_as_their_numbers(x, y, x_numbers, y_numbers, text_psi, metric):
    got, p_value = du._calculate_distance_metric(x, y, metric)
    want, want_p = du._calculate_distance_metric(np.array(x_numbers, float), np.array(y_numbers, float), metric)
    if metric == "PSI" and text_psi is not None:
        want = text_psi
    assert got == pytest.approx(want, rel=1e-12, abs=1e-15)
    assert p_value == pytest.approx(want_p)


def _categories(counts):
    """A text sample holding each category as often as ``counts`` says, in a shuffled order."""
    values = np.array([name for name, count in counts.items() for _ in range(count)], dtype=object)
    return values[np.random.RandomState(len(values)).permutation(len(values))]


_TRAIN_COUNTS = {"blue": 40, "green": 35, "red": 25}


@pytest.mark.parametrize("new_share", [0.2, 0.3])
@pytest.mark.parametrize("psi_method", ["uniform", "quantile"])
def test_a_category_only_the_second_sample_holds_has_a_bucket_of_its_own(new_share, psi_method):
    """Spelt to sort below, between or above the others, the new category gives one PSI: the
    one computed by hand over the categories."""
    n_new = int(round(100 * new_share))
    expected = _categories(_TRAIN_COUNTS)
    kept = {"blue": 40 - n_new // 2, "green": 35 - (n_new - n_new // 2), "red": 25}
    shares_e = [0.40, 0.35, 0.25, 0.0]
    shares_a = [kept["blue"] / 100, kept["green"] / 100, 0.25, n_new / 100]
    by_hand = _guarded_psi(shares_e, shares_a)
    got = {}
    for spelling in ("aqua", "grey", "yellow"):  # below, between, above
        actual = _categories({**kept, spelling: n_new})
        got[spelling] = du._calculate_distance_metric(expected, actual, "PSI", psi_method=psi_method)[0]
        # Another text type, and a data set's column with missing values, read the same.
        as_str = du._calculate_distance_metric(expected.astype(str), actual.astype(str), "PSI",
                                               psi_method=psi_method)[0]
        with_missing = du._calculate_distance_metric(np.hstack([expected, [None]]), np.hstack([actual, [np.nan]]),
                                                     "PSI", psi_method=psi_method)[0]
        assert as_str == with_missing == got[spelling]
    if psi_method == "uniform":
        assert got["aqua"] == pytest.approx(by_hand, rel=1e-12)
    np.testing.assert_allclose(list(got.values()), got["aqua"], rtol=1e-12)
    # Far past the usual 0.25 for a fifth or more of the rows in a category never seen.
    assert got["aqua"] > 1.5


def test_several_new_categories_each_have_their_bucket_and_known_ones_keep_theirs():
    expected = _categories({"b": 30, "d": 30, "f": 40})
    actual = _categories({"a": 10, "b": 20, "d": 30, "e": 10, "f": 20, "g": 10})
    by_hand = _guarded_psi([0, 0.3, 0.3, 0, 0.4, 0], [0.1, 0.2, 0.3, 0.1, 0.2, 0.1])
    assert du._calculate_distance_metric(expected, actual, "PSI")[0] == pytest.approx(by_hand, rel=1e-12)
    # The reverse: categories only the first sample holds are empty buckets of the second.
    assert du._calculate_distance_metric(actual, expected, "PSI")[0] == pytest.approx(
        _guarded_psi([0.1, 0.2, 0.3, 0.1, 0.2, 0.1], [0, 0.3, 0.3, 0, 0.4, 0]), rel=1e-12)
    # A first sample of one category.
    assert du._calculate_distance_metric(np.array(["b"] * 4, dtype=object), np.array(["a", "b", "c", "b"]),
                                         "PSI")[0] == pytest.approx(_guarded_psi([0, 1, 0], [0.25, 0.5, 0.25]))


def test_text_without_new_categories_keeps_the_ordinal_code_figures():
    """With no category of its own in the second sample, text PSI is that of its ordinal codes over
    both samples (as it always was), with every bucket type and count."""
    rng = np.random.RandomState(4)
    names = np.array(["k%02d" % i for i in range(25)], dtype=object)
    expected = names[rng.randint(0, 25, 400)]
    actual = names[np.minimum(rng.poisson(8, 300), 24)]
    actual = actual[np.isin(actual, expected)]
    codes = {name: float(i) for i, name in enumerate(np.unique(expected))}
    ce = np.array([codes[v] for v in expected])
    ca = np.array([codes[v] for v in actual])
    for psi_method in ("uniform", "quantile", "other"):
        for psi_bins in (3, 10, 40):
            edges = du._psi_edges(ce[None, :], psi_method, psi_bins)[0]
            got = du._calculate_distance_metric(expected, actual, "PSI", psi_method=psi_method, psi_bins=psi_bins)[0]
            assert got == pytest.approx(_numpy_psi(ce, ca, edges), rel=1e-12)


def test_numbers_with_text_and_unknown_metric_fail():
    with pytest.raises(ValueError, match="^The samples hold numbers and text together"):
        du._calculate_distance_metric(np.array([1.0, "a"], dtype=object), np.array(["a"], dtype=object), "KS")
    with pytest.raises(ValueError, match="not supported"):
        du._calculate_distance_metric([1.0], [2.0], "psi")


# --- feature-wise data distance -------------------------------------------------------------

def _bar_series(options):
    return [s for s in options["series"] if s.get("type") == "bar"]


def test_data_distance_checks_come_first():
    with pytest.raises(ValueError, match="^Two samples must have same dimensions.$"):
        du.get_data_distance(np.zeros((3, 3)), np.zeros((3, 4)), distance_metric="nope")
    with pytest.raises(ValueError) as err:
        du.get_data_distance(np.zeros((3, 2)), np.zeros((3, 2)), distance_metric="psi")
    assert str(err.value) == "Distance metric `psi` is not supported."


def test_data_distance_orders_scores_and_charts():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(80, 5))
    Y = X + np.array([0.0, 0.5, 1.0, 1.5, 2.0]) + 0.01 * rng.normal(size=(80, 5))
    scores, options = du.get_data_distance(X, Y, distance_metric="KS", top_n=2)
    assert list(scores) == ["X4", "X3", "X2", "X1", "X0"]
    for j, name in enumerate(["X0", "X1", "X2", "X3", "X4"]):
        assert scores[name] == du._calculate_distance_metric(X[:, j], Y[:, j], "KS")[0]
    assert list(options) == ["summary", "density"]
    assert list(options["density"]) == ["X0", "X1", "X2", "X3", "X4"]
    bars = [b["value"] for b in _bar_series(options["summary"])[0]["data"]]
    # Two bars; the smaller of the shown distances first, the largest last (drawn at the top).
    assert bars == [[scores["X3"], "X3"], [scores["X4"], "X4"]]
    assert options["summary"]["yAxis"][0]["data"] == ["X3", "X4"]
    assert options["summary"]["yAxis"][0]["axisLine"] == {"show": False}
    assert options["summary"]["title"]["text"] == "KS"
    assert options["density"]["X1"]["title"]["text"] == "Density Comparison (KS = %0.4f)" % scores["X1"]


def test_categorical_feature_shares_and_missing_chart():
    X = np.array([[0, 1], [0, 1], [1, 1], [np.nan, 1]], dtype=float)
    Y = np.array([[1, 1], [1, 1]], dtype=float)
    scores, options = du.get_data_distance(X, Y, x_name="A", y_name="B", feature_names=["c", "k"],
                                           feature_types=["categorical", "categorical"], distance_metric="WD1")
    assert set(scores) == {"c", "k"} and "k" not in options["density"]
    series = _bar_series(options["density"]["c"])
    assert [s["name"] for s in series] == ["A", "B"]
    assert series[0]["data_value"] == [[0.0, 0.5], [1.0, 0.25]]  # the missing value counts in the 4 rows
    assert series[1]["data_value"] == [[0.0, 0.0], [1.0, 1.0]]
    assert options["density"]["c"]["title"]["text"] == "Density Comparison (WD1 = %0.4f)" % scores["c"]


def test_text_columns_are_drawn_by_their_categories_and_mixed_ones_named():
    X = np.array([["b", 1.0, "u", 1.0], ["b", 2.0, None, "t"], ["a", 3.0, "u", 2.0], [None, 4.0, "v", 3.0]], dtype=object)
    Y = np.array([["c", 2.5, "v", 5.0], ["a", 3.5, "v", "t"]], dtype=object)
    with pytest.warns(UserWarning, match="^No PSI distance \\(NaN\\) and no density chart for 'm': the column "
                      "holds numbers and text together"):
        scores, options = du.get_data_distance(X, Y, x_name="A", y_name="B", feature_names=["c", "n", "t", "m"],
                                               feature_types=["categorical", "numerical", "mixed", "mixed"])
    assert np.isnan(scores["m"]) and list(scores)[-1] == "m" and list(options["density"]) == ["c", "n", "t"]
    shares = [s["data_value"] for s in _bar_series(options["density"]["c"])]
    # Categories of both samples; the missing value counts in the first sample's four rows.
    assert shares == [[["a", 0.25], ["b", 0.5], ["c", 0.0]], [["a", 0.5], ["b", 0.0], ["c", 0.5]]]
    # Text of another type has no density either: it gets the category bars.
    assert [s["data_value"] for s in _bar_series(options["density"]["t"])][1] == [["u", 0.0], ["v", 1.0]]
    assert not _bar_series(options["density"]["n"])
    numbers, _ = du.get_data_distance(X[:, 1:2].astype(float), Y[:, 1:2].astype(float), feature_names=["n"])
    assert scores["n"] == numbers["n"]
