import math

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp, wasserstein_distance

from quorlin.testsuite.utils import distance_utils as du


def _numpy_psi(expected, actual, edges):
    """Reference: NumPy histogram shares with the empty-bucket guard."""
    se = np.histogram(expected, edges)[0] / len(expected)
    sa = np.histogram(actual, edges)[0] / len(actual)
    sa = np.where(sa == 0, 0.0001, sa)
    se = np.where(se == 0, 0.0001, se)
    return np.sum((se - sa) * np.log(se / sa))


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
        ([0, 1, 2, 3], [10, 11], dict(buckets=2), 2 * (0.5 - 0.0001) * math.log(5000)),
        # Constant first sample: every edge is the constant, only the closed last bucket holds it.
        ([5, 5, 5], [5, 6, 7], dict(buckets=4), (2 / 3) * math.log(3)),
    ],
)
def test_psi_worked_examples(expected, actual, kwargs, value):
    assert du._calculate_psi(expected, actual, **kwargs) == pytest.approx(value, rel=1e-12)


def test_constant_first_sample_does_not_divide_by_zero():
    with np.errstate(all="raise"):
        assert du._calculate_psi(np.full(4, 2.0), np.array([2.0, 2.0, 3.0, 1.0])) == pytest.approx(
            _numpy_psi(np.full(4, 2.0), [2.0, 2.0, 3.0, 1.0], np.full(11, 2.0))
        )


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


@pytest.mark.parametrize("buckettype", ["uniform", "quantile", "other"])
def test_psi_matches_numpy_histogram_reference(buckettype):
    rng = np.random.RandomState(3)
    e = np.round(rng.gamma(2.0, 10.0, size=(300, 6)))
    a = np.round(rng.gamma(2.2, 11.0, size=(250, 6)))
    got = du._calculate_psi(e, a, buckettype=buckettype, buckets=7)
    assert got.shape == (6,)
    for j in range(6):
        edges = du._psi_edges(e[:, j][None, :], buckettype, 7)[0]
        assert got[j] == pytest.approx(_numpy_psi(e[:, j], a[:, j], edges), rel=1e-12)
        assert du._calculate_psi(e[:, j], e[:, j], buckettype=buckettype) == 0.0
    np.testing.assert_allclose(du._calculate_psi(e.T, a.T, buckettype=buckettype, buckets=7, axis=1), got)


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
@pytest.mark.parametrize("x, y, x_numbers, y_numbers", [
    # Text by its ordinal codes; missing values left out, "c" only in the second sample.
    (np.array(["b", None, "a", "b"], dtype=object), np.array(["c", "a", pd.NA], dtype=object), [1, 0, 1], [2, 0]),
    (np.array(["b", "a", "b"]), np.array(["a", "a"]), [1, 0, 1], [0, 0]),
    # Numbers held as general objects (a split with a text column) are measured as numbers.
    (np.array([1.5, None, 1000, 2], dtype=object), np.array([2, 3.0], dtype=object), [1.5, 1000, 2], [2, 3]),
    (np.array([True, False, True], dtype=object), np.array([False, None], dtype=object), [1, 0, 1], [0]),
    # Dates in their order.
    (np.array([_DATES[0], _DATES[1], pd.NaT], dtype=object), np.array([_DATES[2]], dtype=object), [1, 0], [2]),
])
def test_samples_of_every_kind_are_measured_as_their_numbers(x, y, x_numbers, y_numbers, metric):
    got, p_value = du._calculate_distance_metric(x, y, metric)
    want, want_p = du._calculate_distance_metric(np.array(x_numbers, float), np.array(y_numbers, float), metric)
    assert got == pytest.approx(want, rel=1e-12, abs=1e-15)
    assert p_value == pytest.approx(want_p)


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
