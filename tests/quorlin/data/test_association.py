import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin import _native

# Numeric warnings of the measures themselves (0/0, constant input) are expected here;
# the rounding warnings are recorded explicitly where they are checked.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning", "ignore::UserWarning")
from quorlin.data.utils import correlation as corr
from quorlin.data.utils.correlation import (
    calculate_corr,
    conditional_entropy,
    convert,
    correlation_ratio,
    num_num_correlation,
    symmetric_theil_u,
    theils_u,
    xicor,
)


def _reference_table(data, features, feature_names, feature_types, method):
    """Plain pair-by-pair table built from the single-pair measures."""
    k = len(features)
    out = np.ones((k, k))
    pos = [feature_names.index(f) for f in features]
    for i in range(k):
        for j in range(i + 1, k):
            t1, t2 = feature_types[pos[i]], feature_types[pos[j]]
            c1, c2 = data[:, pos[i]], data[:, pos[j]]
            if t1 == t2 == "numerical":
                out[i, j] = num_num_correlation(c1, c2, method)
            elif {t1, t2} == {"numerical", "categorical"}:
                out[i, j] = correlation_ratio(c1, c2) if t1 == "categorical" else correlation_ratio(c2, c1)
            elif t1 == t2 == "categorical":
                out[i, j] = symmetric_theil_u(c1, c2)
            out[j, i] = out[i, j]
    return out


def _record(fn, *args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fn(*args)
    return result, [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)
                    and str(w.message).startswith("Rounded")]


@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(7)
    n = 80
    x = rng.normal(size=n)
    cols = {
        "cont": x,
        "ties": np.round(x * 2) / 2,
        "nonlin": np.sin(3 * x) + 0.1 * rng.normal(size=n),
        "const": np.full(n, 3.0),
        "with_nan": np.where(rng.random(n) < 0.1, np.nan, rng.integers(0, 6, n).astype(float)),
        "negzero": np.where(rng.random(n) < 0.5, 0.0, -0.0),
        "cat": rng.integers(0, 4, n).astype(float),
        "cat_dep": (x > 0).astype(float) + (x > 1),
        "cat_nan": np.where(rng.random(n) < 0.15, np.nan, rng.integers(0, 3, n).astype(float)),
        "cat_const": np.zeros(n),
        "mix": rng.normal(size=n),
    }
    names = list(cols)
    types = ["numerical"] * 6 + ["categorical"] * 4 + ["mixed"]
    return np.column_stack([cols[c] for c in names]), names, types


@pytest.mark.parametrize("method", ["pearson", "spearman", "kendall", "xicor"])
def test_kernel_matches_reference(table, method):
    data, names, types = table
    features = names[::-1]  # a different order than the data's
    got = calculate_corr(data, features, names, types, method=method)
    expected = _reference_table(data, features, names, types, method)
    assert list(got.index) == features and list(got.columns) == features
    assert got.dtypes.eq(np.float64).all()
    # The kernel sums in NumPy's order (bit-for-bit equal here); the tolerance only covers
    # logarithm implementations that differ in the last place on other CPUs.
    np.testing.assert_allclose(got.values, expected, rtol=1e-13, atol=1e-15, equal_nan=True)
    assert np.array_equal(got.values, got.values.T, equal_nan=True)
    assert (np.diag(got.values) == 1.0).all()
    assert got.loc["mix"].drop("mix").eq(1.0).all()


def test_xi_with_nan_and_constant(table):
    data, names, types = table
    got = calculate_corr(data, ["cont", "with_nan", "const"], names, types, method="xicor")
    # Asymmetric measure: the cell (a, b) is xi of b on a.
    assert got.loc["cont", "const"] == -np.inf
    assert np.isnan(got.loc["cont", "with_nan"])
    assert got.loc["with_nan", "cont"] == got.loc["cont", "with_nan"] or np.isnan(got.loc["with_nan", "cont"])


def test_text_categories_and_unmeasured_pairs():
    data = np.array([["a", "x", "2020-01-01", 1.5], ["a", "x", "2020-01-02", 2.5],
                     ["b", "y", "2020-01-03", "u"], ["b", "y", "2020-01-04", 3.0]], dtype=object)
    names = ["c1", "c2", "d", "m"]
    types = ["categorical", "categorical", "date", "mixed"]
    got = calculate_corr(data, names, names, types)
    assert got.loc["c1", "c2"] == 1.0 and got.values.sum() == 16.0
    swapped = np.array([["a", "x"], ["a", "y"], ["b", "x"], [None, "y"]], dtype=object)
    codes = [pd.factorize(swapped[:, i], use_na_sentinel=False)[0] for i in range(2)]
    assert calculate_corr(swapped, ["c1", "c2"], ["c1", "c2"], ["categorical"] * 2).loc["c1", "c2"] == \
        symmetric_theil_u(*codes)
    # Text categories with a numerical column: the ratio of the numbers by the labels.
    labelled = np.array([["a", 1.0], ["a", 2.0], ["b", 5.0], ["b", 6.0]], dtype=object)
    assert calculate_corr(labelled, ["c", "n"], ["c", "n"], ["categorical", "numerical"]).loc["c", "n"] == \
        pytest.approx(correlation_ratio(labelled[:, 0], labelled[:, 1].astype(float)))


def test_rounding_warning_through_the_table():
    x = np.repeat(np.arange(2), 3).astype(float)
    y = np.tile(np.arange(3), 2).astype(float)
    value, ref_warnings = _record(symmetric_theil_u, x, y)
    table, warnings_ = _record(calculate_corr, np.c_[x, y], ["x", "y"], ["x", "y"], ["categorical", "categorical"])
    assert ref_warnings and warnings_ == ref_warnings
    assert warnings_[0].startswith("Rounded U = -") and warnings_[0].endswith(
        " to 0.0. This is probably due to floating point precision issues.")
    assert table.loc["x", "y"] == value


ETA_CAT = [3, 3, 2, 1, 0, 0, 0, 1, 2, 3, 3, 2, 1, 3, 1, 0, 2, 0, 2, 1, 1, 3, 2]
ETA_MEAS = [1, 1, 0, 3, 2, 2, 2, 3, 0, 1, 1, 0, 3, 1, 3, 2, 0, 2, 0, 3, 3, 1, 0]


def test_kernel_rounds_exactly_where_the_reference_does():
    # Perfectly dependent codes put eta and U at 1 up to the last bit; the kernel sums in
    # NumPy's order, so it rounds (and warns) on exactly the same cases.
    rng = np.random.default_rng(11)
    cases = [(np.array(ETA_CAT, float), np.array(ETA_MEAS, float))]
    for trial in range(60):
        n, k = int(rng.integers(5, 300)), int(rng.integers(2, 7))
        cat = rng.integers(0, k, n).astype(float)
        meas = rng.permutation(k)[cat.astype(int)].astype(float) if trial % 2 else rng.normal(size=n).round(1)
        cases.append((cat, meas))
    warned = []
    for cat, meas in cases:
        data = np.c_[cat, meas]
        for types, single in ([["categorical", "numerical"], correlation_ratio], [["categorical"] * 2, symmetric_theil_u]):
            ref, ref_msgs = _record(single, cat, meas)
            got, msgs = _record(calculate_corr, data, ["c", "m"], ["c", "m"], types)
            assert msgs == ref_msgs
            assert got.loc["c", "m"] == pytest.approx(ref, rel=1e-13, abs=1e-15, nan_ok=True)
            warned.extend(msgs)
    assert warned[0] == "Rounded eta = 1.0000000000000002 to 1. This is probably due to floating point precision issues."


@pytest.mark.parametrize("features, shape", [([], (0, 0)), (("a",), (1, 1))])
def test_small_tables(features, shape):
    got = calculate_corr(np.ones((3, 2)), features, ["a", "b"], ["numerical", "numerical"])
    assert got.shape == shape and (got.values == 1.0).all()
    assert list(got.index) == list(features)


def test_table_errors(table):
    data, names, types = table
    with pytest.raises(ValueError):
        calculate_corr(data, ["cont", "ties"], names, types, method="Pearson")
    with pytest.raises(ValueError):
        calculate_corr(data, ["cont", "ghost"], names, types)
    text = np.array([[1.0, "a"], [2.0, "b"]], dtype=object)
    with pytest.raises(ValueError):
        calculate_corr(text, ["c", "n"], ["c", "n"], ["categorical", "numerical"])  # text is no measurement
    with pytest.raises(ValueError):
        num_num_correlation([1, 2, 3], [1, 2, 3], "Pearson")


@pytest.mark.parametrize("values, codes, pairs", [
    (np.zeros((2, 4)), np.zeros((0, 4), np.int64), np.zeros((1, 2), np.int64)),
    (np.zeros((2, 4)), np.zeros((0, 4), np.int64), np.array([[0, 0, 2]])),
    (np.zeros((2, 4)), np.zeros((0, 4), np.int64), np.array([[3, 0, 1]])),
    (np.zeros((2, 4)), np.zeros((1, 4), np.int64), np.array([[2, 1, 0]])),
    (np.zeros((2, 4)), np.zeros((1, 4), np.int64), np.array([[2, 0, 2]])),
    (np.zeros((2, 4)), np.full((1, 4), -2, np.int64), np.array([[2, 0, 0]])),
    (np.zeros((2, 4)), np.zeros((1, 5), np.int64), np.array([[0, 0, 1]])),
])
def test_kernel_argument_errors(values, codes, pairs):
    with pytest.raises(ValueError, match="association_pairs"):
        _native.association_pairs(values, codes, pairs.astype(np.int64), n_threads=1)


# ---------------------------------------------------------------- single measures
def test_xi_with_ties_on_millions_of_rows():
    # The tie sum grows as n^3: past the int64 range from about three million rows.
    n = 4_500_000
    rng = np.random.default_rng(0)
    x = rng.random(n)
    y = (np.arange(n) >= 2 * n // 3).astype(float)
    rng.shuffle(y)
    value = _native.association_pairs(np.vstack([x, y]), np.zeros((0, n), np.int64),
                                      np.array([[0, 0, 1]], np.int64), n_threads=2)[0][0]
    assert value == pytest.approx(xicor(x, y)[0], rel=1e-9, abs=1e-12)


def test_xicor_values():
    x = np.arange(1, 11)
    stat, p = xicor(x, x)
    assert stat == pytest.approx(8 / 11, abs=1e-15) and p == pytest.approx(1.38e-4, rel=0.01)
    assert xicor([1, 2, 3, 4], [1, 1, 2, 2])[0] == pytest.approx(0.25)
    assert xicor([1, 2, 3, 4], [2, 2, 1, 1])[0] == pytest.approx(-0.25)
    rng = np.random.default_rng(0)
    a, b = rng.normal(size=30), rng.normal(size=30)
    assert xicor(a, b**2)[0] != xicor(b**2, a)[0]
    assert xicor([1, 2, 3], [5, 5, 5]) == (-np.inf, 1.0)
    assert all(np.isnan(v) for v in xicor([1], [1]))
    assert num_num_correlation(x, x, "xicor") == stat


@pytest.mark.parametrize("method", ["pearson", "spearman", "kendall"])
@pytest.mark.parametrize("x, y", [([2.0, 2.0, 2.0], [1.0, 2.0, 3.0]), ([1.0, 2.0, 3.0], [5.0, 5.0, 5.0])])
def test_a_constant_column_has_no_correlation(method, x, y, recwarn):
    assert np.isnan(num_num_correlation(x, y, method))
    assert [str(w.message) for w in recwarn] == []


def test_theil_and_entropy_values():
    x = [1, 2, 3, 1, 2]
    assert theils_u(x, x) == 1.0
    assert theils_u([4, 4, 4], [1, 2, 3]) == 1.0
    assert theils_u([1, 1, 2, 2], [1, 2, 1, 2]) == 0.0
    assert conditional_entropy([1, 1, 2, 2], [1, 2, 1, 2]) == pytest.approx(np.log(2))
    assert conditional_entropy([1, 1, 2, 2], [1, 2, 1, 2], log_base=2) == pytest.approx(1.0)
    assert np.isnan(symmetric_theil_u([1, 1], [2, 2]))


@pytest.mark.parametrize("cats, meas, expected", [
    (list("aabb"), [1, 1, 3, 3], 1.0),
    (list("aabb"), [1, 3, 1, 3], 0.0),
    (list("aaaa"), [1, 3, 1, 3], 0.0),
    (list("abab"), [2, 2, 2, 2], 0.0),
])
def test_correlation_ratio_values(cats, meas, expected):
    assert correlation_ratio(cats, meas) == expected


def test_correlation_ratio_leaves_out_rows_without_a_category():
    # Means 1.5 and 5.5 about 3.5: 16 of the spread 17 of the four rows with a category lies
    # between them, whatever the rows without one hold.
    cats = np.array(["a", "a", "b", "b", None, None], dtype=object)
    meas = np.array([1.0, 2.0, 5.0, 6.0, 3.5, 40.0])
    expected = np.sqrt(16 / 17)
    assert correlation_ratio(cats, meas) == pytest.approx(expected, rel=1e-15)
    table = calculate_corr(np.c_[cats, meas], ["c", "m"], ["c", "m"], ["categorical", "numerical"])
    assert table.loc["c", "m"] == pytest.approx(expected, rel=1e-15)
    with_codes = np.c_[[0, 0, 1, 1, np.nan, np.nan], meas]
    assert calculate_corr(with_codes, ["c", "m"], ["c", "m"], ["categorical", "numerical"]).loc["c", "m"] == \
        pytest.approx(expected, rel=1e-15)


def test_rounding_helpers():
    cases = [
        (corr._round_u, -1e-16, 0.0, ["Rounded U = -1e-16 to 0.0. This is probably due to floating point precision issues."]),
        (corr._round_u, 1 + 2e-16, 1.0, ["Rounded U = 1.0000000000000002 to 1.0. This is probably due to floating point precision issues."]),
        (corr._round_u, -1e-12, -1e-12, []),
        (corr._round_eta, 1.0000000000000002, 1.0, ["Rounded eta = 1.0000000000000002 to 1. This is probably due to floating point precision issues."]),
        (corr._round_eta, 1.01, 1.01, []),
    ]
    for fn, value, expected, texts in cases:
        got, messages = _record(fn, value)
        assert got == expected and messages == texts


def test_convert():
    lst = [1, 2]
    assert convert(lst, "list", copy=False) is lst
    copied = convert(lst, "list")
    assert copied == lst and copied is not lst
    arr = np.arange(3)
    assert convert(arr, "array", copy=False) is arr and convert(arr, "array") is not arr
    s = pd.Series([1, 2])
    assert convert(s, "list") == [1, 2] and isinstance(convert(s, "array"), np.ndarray)
    assert convert(arr.reshape(3, 1), "list") == [[0], [1], [2]]
    df = pd.DataFrame({"a": [1]})
    assert convert(df, "dataframe", copy=False) is df and convert(df, "dataframe").equals(df)
    assert isinstance(convert(np.ones((2, 2)), "dataframe"), pd.DataFrame)
    assert convert(df, "array").shape == (1, 1)
    with pytest.raises(TypeError) as err:
        convert(s, "dataframe")
    assert str(err.value) == "cannot handle data conversion of type: <class 'pandas.core.series.Series'> to dataframe"
    with pytest.raises(TypeError):
        convert(df, "list")
    with pytest.raises(ValueError) as err:
        convert(lst, "matrix")
    assert str(err.value) == "Unknown data conversion: matrix"


def test_a_categorical_column_is_measured_against_the_values_of_a_numerical_one():
    # Counted as categories, every distinct number is one of its own and any two such
    # columns give the same value with the categories; by the ratio they tell apart.
    rng = np.random.default_rng(3)
    c = rng.integers(0, 3, 300).astype(float)
    follows, noise = c + rng.normal(scale=0.3, size=300), rng.normal(size=300)
    got = calculate_corr(np.c_[c, follows, noise], ["c", "follows", "noise"], ["c", "follows", "noise"],
                         ["categorical", "numerical", "numerical"])
    assert got.loc["c", "follows"] > 0.9 and got.loc["c", "noise"] < 0.2
    assert got.loc["follows", "c"] == got.loc["c", "follows"]
