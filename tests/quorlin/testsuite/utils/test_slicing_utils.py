import numpy as np
import pandas as pd
import pytest

from quorlin import _native
from quorlin.testsuite.utils import slicing_utils as su

METHOD_MESSAGE = "'method' should be one of 'uniform', 'quantile', 'auto-xgb1' or 'precompute'."


# --- native kernel against the NumPy reference --------------------------------------------

def _reference_groups(values, edges):
    idx = np.digitize(values, edges[1:-1], right=False)
    return idx, [np.where(idx == k)[0] for k in range(max(len(edges) - 1, 1))]


EDGE_CASES = [
    np.array([0.0, 2.0, 4.0, 6.0, 8.0]),
    np.array([1.0, 1.0, 1.0, 1.0]),          # constant column: all rows in the last bin
    np.array([0.0, 1.0, 1.0, 1.0, 3.0]),     # repeated interior edges leave empty bins
    np.array([2.0]),                          # one edge: everything in bin 0
    np.array([-1.0, 5.0]),                    # two edges: one bin
]


def test_float_bins_and_rows_match_numpy_digitize():
    rng = np.random.RandomState(0)
    base = np.concatenate([rng.uniform(-2, 10, 200), [np.nan, np.nan, 0, 2, 4, 6, 8, 1, 3, -5, 50]])
    columns = [rng.permutation(base) for _ in EDGE_CASES]
    for gappy in (False, True):
        data = columns if gappy else [c[~np.isnan(c)] for c in columns]
        groups, _ = su._bin_segments(data, EDGE_CASES, is_date=False)
        for column, edges, (codes, segs, starts) in zip(data, EDGE_CASES, groups):
            ref_idx, ref_segs = _reference_groups(column, edges)
            missing = np.isnan(column)
            if gappy:
                # The missing rows come last, in a segment of their own.
                ref_idx = np.where(missing, len(ref_segs), ref_idx)
                ref_segs = [np.setdiff1d(r, np.flatnonzero(missing)) for r in ref_segs] + [np.flatnonzero(missing)]
            np.testing.assert_array_equal(codes, ref_idx)
            assert len(segs) == len(ref_segs)
            for got, ref in zip(segs, ref_segs):
                np.testing.assert_array_equal(got, ref)
            np.testing.assert_array_equal(np.diff(starts), [len(r) for r in ref_segs])


def test_missing_rows_keep_their_scores_apart():
    rng = np.random.RandomState(4)
    x = rng.uniform(0, 1, 200)
    x[::9] = np.nan
    y, pred = rng.normal(size=200), rng.normal(size=200)
    groups, sums = su._bin_segments([x], [np.linspace(0, 1, 5)], False, targets=(y, pred, None))
    (codes, segments, _), = groups
    assert len(segments) == 5 and list(segments[-1]) == list(np.flatnonzero(np.isnan(x)))
    for k, rows in enumerate(segments):
        assert sums[0][k][0] == pytest.approx(np.sum((y[rows] - pred[rows]) ** 2))
    # A column without any present value has no edge and that one segment.
    groups, _ = su._bin_segments([np.full(4, np.nan), x[:4]], [np.zeros(0), np.array([0.0, 1.0])], False)
    assert [list(s) for s in groups[0][1]] == [[0, 1, 2, 3]] and list(groups[0][0]) == [0, 0, 0, 0]
    assert [list(s) for s in groups[1][1]] == [[1, 2, 3], [0]]


def _two_pass_missing(values, edges, offsets, targets):
    """The missing rows' segment from plain bins and a regrouping of the codes: two native passes."""
    p, n = values.shape
    missing = values == np.iinfo(np.int64).min if values.dtype == np.int64 else np.isnan(values)
    codes = np.full((p, n), -1, dtype=np.int64)  # present rows of a column without edges join none
    kernel = _native.slice_columns_i64 if values.dtype == np.int64 else _native.slice_columns_f64
    n_groups = []
    for f in range(p):
        e = edges[offsets[f]:offsets[f + 1]]
        k = su.interval_count(e)
        if k:
            codes[f] = kernel(np.ascontiguousarray(values[f:f + 1]), e, np.array([0, len(e)]), n_threads=1)["codes"][0]
        codes[f, missing[f]] = k
        n_groups.append(k + int(missing[f].any()))
    return codes, _native.group_codes(codes, np.array(n_groups, dtype=np.int64), **targets, n_threads=1)


@pytest.mark.parametrize("dtype", [np.float64, np.int64])
@pytest.mark.parametrize("strided", [False, True])
@pytest.mark.parametrize("threads", [1, 3])
def test_missing_segment_in_one_pass_equals_regrouped_codes(dtype, strided, threads):
    rng = np.random.RandomState(5)
    n = 3000
    table = np.round(rng.normal(size=(n, 6)) * 1000)
    table[rng.uniform(size=table.shape) < 0.05] = np.nan
    table[:, 2] = np.nan  # no present value: no edge, the missing segment alone
    table[:, 3] = np.abs(table[:, 3])  # no missing value
    table[:, 3][np.isnan(table[:, 3])] = 1.0
    edge_lists = [np.linspace(-2000, 2000, 6), np.array([0.0]), np.zeros(0), np.linspace(0, 3000, 4),
                  np.linspace(-2500, 2500, 41),  # past the edges of the linear scan
                  np.zeros(0)]  # present values but no edge: they join no segment
    if dtype == np.int64:
        table = np.where(np.isnan(table), np.iinfo(np.int64).min, np.nan_to_num(table)).astype(np.int64)
        edge_lists = [e.astype(np.int64) for e in edge_lists]
    values = table.T if strided else np.ascontiguousarray(table.T)
    edges = np.ascontiguousarray(np.concatenate(edge_lists))
    offsets = np.concatenate([[0], np.cumsum([len(e) for e in edge_lists])]).astype(np.int64)
    pred = np.round(rng.uniform(size=n), 2)
    y = (rng.uniform(size=n) < pred).astype(float)
    targets = dict(y=y, pred=pred, weight=rng.uniform(0.5, 2.0, n), log_loss=True,
                   by_pred=np.argsort(pred, kind="stable"))
    kernel = _native.slice_columns_i64 if dtype == np.int64 else _native.slice_columns_f64
    got = kernel(values, edges, offsets, **targets, missing_segment=True, n_threads=threads)
    codes, ref = _two_pass_missing(np.ascontiguousarray(values), edges, offsets, targets)
    np.testing.assert_array_equal(got["codes"], codes)
    for key in ("order", "starts", "offsets", "sums", "log_loss", "auc"):
        np.testing.assert_array_equal(got[key], ref[key], err_msg=key)
    assert list(np.diff(got["offsets"])) == [7, 3, 2, 4, 42, 2]  # segments + 1 per column


def test_date_bins_compare_nanoseconds_and_missing_dates_go_last():
    column = np.array([pd.Timestamp("2011-03-01"), None, pd.Timestamp("2011-07-01"), pd.Timestamp("2012-05-01"),
                       pd.Timestamp("2010-01-01"), pd.Timestamp("2011-07-01") - pd.Timedelta(1, "ns")], dtype=object)
    edges = pd.to_datetime(["2011-01-01", "2011-07-01", "2012-01-01"]).values
    groups, _ = su._bin_segments([column], [edges], is_date=True)
    codes = groups[0][0]
    ref = np.digitize(pd.to_datetime(column).values.view(np.int64), edges[1:-1].view(np.int64), right=False)
    ref[1] = 2  # the missing date: the segment after the two bins
    np.testing.assert_array_equal(codes, ref)
    assert list(codes) == [0, 2, 1, 1, 0, 0]  # one nanosecond below an edge stays below it


def test_segment_sums_equal_numpy():
    rng = np.random.RandomState(1)
    x = rng.uniform(0, 1, 300)
    y = rng.randint(0, 2, 300).astype(float)
    pred = rng.randint(0, 2, 300).astype(float)
    w = rng.uniform(0.5, 2, 300)
    edges = np.linspace(0, 1, 6)
    groups, sums = su._bin_segments([x], [edges], False, targets=(y, pred, w))
    for k, rows in enumerate(groups[0][1]):
        sq, ab, hit, sw = sums[0][k]
        assert sq / sw == pytest.approx(np.average((y[rows] - pred[rows]) ** 2, weights=w[rows]), rel=1e-12)
        assert ab / sw == pytest.approx(np.average(np.abs(y[rows] - pred[rows]), weights=w[rows]), rel=1e-12)
        assert hit / sw == pytest.approx(np.average(y[rows] == pred[rows], weights=w[rows]), rel=1e-12)


def test_cells_drop_rows_outside_either_segmentation():
    cells, c1, c2, _ = su._cell_segments(np.array([0, 1, -1, 1, 0]), 2, np.array([1, 1, 0, 0, 2]), 3)
    assert [list(c) for c in cells] == [[], [0], [4], [3], [1], []]
    np.testing.assert_array_equal(c1, [2, 2])  # row 2 has no first-feature segment
    np.testing.assert_array_equal(c2, [2, 2, 1])


def test_kernel_refuses_bad_input():
    with pytest.raises(ValueError, match="ascending"):
        su._bin_segments([np.arange(3.0)], [np.array([0.0, 2.0, 1.0, 3.0])], False)
    with pytest.raises(ValueError, match="edge_offsets"):
        _native.slice_columns_f64(np.zeros((2, 3)), np.zeros(2), np.array([0, 2], dtype=np.int64), n_threads=1)
    with pytest.raises(ValueError, match="one value per row"):
        _native.group_cells(np.zeros(3, np.int64), 1, np.zeros(3, np.int64), 1, y=np.zeros(2), pred=np.zeros(2))


def test_category_codes_follow_equality():
    column = np.array([1, 2.0, np.nan, "x", None], dtype=object)
    # A missing category holds the missing rows.
    np.testing.assert_array_equal(su._category_codes(column, [2, np.nan, 1, 2]), [2, 0, 1, -1, 1])
    np.testing.assert_array_equal(su._category_codes(column, [2, 1]), [1, 0, -1, -1, -1])


# --- slicing bins --------------------------------------------------------------------------

def _col(values, dtype=float):
    return np.array(values, dtype=dtype)[:, None]


@pytest.mark.parametrize(
    "X,kwargs,edges,counts",
    [
        (_col(range(9)), dict(method="uniform", bins=4), [0, 2, 4, 6, 8], [2, 2, 2, 3]),
        (_col([7] * 5), dict(method="uniform", bins=3), [7, 7, 7, 7], [0, 0, 5]),
        (_col([1, 1, 1, 1, 2, 3, 4, 5]), dict(method="quantile", bins=4), [1, 1.5, 3.25, 5], [4, 2, 2]),
        (_col([4] * 6), dict(method="quantile"), [4], [6]),
        (_col([5, 15, 25, 35]), dict(method="precompute", bins={"X0": [30, 10, 20, 10]}), [10, 20, 30], [2, 2]),
        (_col([5, 15]), dict(method="precompute", bins={"X0": [30, 10, 20, 10]}), [10, 20, 30], [2, 0]),
        (_col([3, 9, 5]), dict(method="precompute", bins={}), [3, 9], [3]),
        (_col([1.0, np.nan, 3.0]), dict(method="uniform", bins=2), [1, 2, 3], [1, 1, 1]),
        (_col([np.nan, np.nan]), dict(method="uniform", bins=2), [], [2]),
        (_col([np.nan, 2.0, np.nan, 2.0]), dict(method="quantile", bins=3), [2], [2, 2]),
        (_col([np.nan, np.nan]), dict(method="precompute", bins={}), [], [2]),
    ],
)
def test_numerical_bins(X, kwargs, edges, counts):
    bins_dict, density = su.get_slicing_bins(X, **kwargs)
    assert list(bins_dict) == ["X0"]
    assert bins_dict["X0"].dtype == float
    np.testing.assert_array_equal(bins_dict["X0"], edges)
    np.testing.assert_array_equal(density["X0"], counts)


def test_categorical_mixed_and_default_names():
    X = np.array([["b", 1.0, "u"], ["a", 2.0, "v"], ["b", 3.0, "w"]], dtype=object)
    bins_dict, density = su.get_slicing_bins(X, feature_types=["categorical", "numerical", "mixed"],
                                             feature_names=["c", "n", "m"], bins=2)
    assert list(bins_dict) == ["c", "n"] and list(density) == ["c", "n"]
    np.testing.assert_array_equal(bins_dict["c"], ["a", "b"])
    np.testing.assert_array_equal(density["c"], [1, 2])
    assert list(su.get_slicing_bins(np.zeros((4, 3)))[0]) == ["X0", "X1", "X2"]
    bins_dict, density = su.get_slicing_bins(np.array([["a"], ["a"], ["b"], ["c"]], dtype=object),
                                             feature_types=["categorical"], method="precompute",
                                             bins={"X0": ["b", "a", "z"]})
    np.testing.assert_array_equal(bins_dict["X0"], ["a", "b", "z"])
    assert density["X0"] == {"b": 1, "a": 2, "z": 0}


@pytest.mark.parametrize("column", [np.array(["b", None, "a", "b", np.nan], dtype=object),
                                    np.array([2.0, np.nan, 1.0, 2.0, np.nan])])
def test_categories_end_with_the_missing_category(column):
    bins_dict, density = su.get_slicing_bins(column[:, None], feature_types=["categorical"])
    assert len(bins_dict["X0"]) == 3 and pd.isna(bins_dict["X0"][-1])
    np.testing.assert_array_equal(density["X0"], [1, 2, 2])
    groups, _ = su._category_segments([column], [bins_dict["X0"]])
    assert [list(g) for g in groups[0][1]] == [[2], [0, 3], [1, 4]]


def test_date_bins():
    X = np.array([["2011-01-01"], ["2011-06-01"], ["2012-01-01"], [None]], dtype=object)
    bins_dict, density = su.get_slicing_bins(X, feature_types=["date"], bins=2)
    assert bins_dict["X0"].dtype == np.dtype("datetime64[ns]")
    # The middle of the range (2011-07-02 12:00) moves up to a whole day, as the dates are: no row lies between.
    assert str(bins_dict["X0"][1]) == "2011-07-03T00:00:00.000000000"
    np.testing.assert_array_equal(density["X0"], [2, 1, 1])  # the missing date: a segment of its own
    given = su.get_slicing_bins(X, feature_types=["date"], method="precompute",
                                bins={"X0": ["2011-03-01", "2011-09-01"]})
    np.testing.assert_array_equal(given[0]["X0"], pd.to_datetime(["2011-03-01", "2011-09-01"]).values)
    np.testing.assert_array_equal(given[1]["X0"], [3, 1])


def test_precompute_round_trip_and_method_error():
    rng = np.random.RandomState(2)
    X = np.column_stack([rng.normal(size=50), rng.randint(0, 3, 50)]).astype(float)
    first = su.get_slicing_bins(X, feature_types=["numerical", "categorical"], method="quantile", bins=5)
    again = su.get_slicing_bins(X, feature_types=["numerical", "categorical"], method="precompute", bins=first[0])
    for key in first[0]:
        np.testing.assert_array_equal(first[0][key], again[0][key])
    with pytest.raises(ValueError) as err:
        su.get_slicing_bins(X, method="tree")
    assert str(err.value) == METHOD_MESSAGE


# --- auto-xgb1 ------------------------------------------------------------------------------

def test_auto_xgb1_bins_leave_missing_values_out_of_the_edges():
    rng = np.random.RandomState(3)
    X = rng.uniform(0, 1, (300, 3))
    X[::10, 0] = np.nan
    X[:, 2] = np.nan
    residuals = np.where(np.nan_to_num(X[:, 0], nan=0.5) > 0.5, 2.0, 0.0) + rng.normal(scale=0.1, size=300)
    bins_dict, density = su.get_slicing_bins(X, residuals=residuals, method="auto-xgb1", bins=8, n_estimators=20)
    assert np.isfinite(bins_dict["X0"]).all() and np.isfinite(bins_dict["X1"]).all()
    assert density["X0"][-1] == 30 and density["X0"].sum() == 300
    assert len(bins_dict["X2"]) == 0 and list(density["X2"]) == [300]


def test_auto_xgb1_edges_stay_within_the_column_range():
    # Whole numbers up to 29 with missing values whose residuals stand out: the trees part
    # present from missing values with a split past the maximum (at about 58).
    rng = np.random.RandomState(0)
    X = np.column_stack([rng.randint(0, 30, 600), rng.normal(size=600)]).astype(float)
    X[:60, 0] = np.nan
    residuals = np.where(np.isnan(X[:, 0]), 3.0, 0.1) + 0.1 * rng.normal(size=600)
    bins_dict, density = su.get_slicing_bins(X, residuals=residuals, method="auto-xgb1", bins=5, n_estimators=50)
    for j, name in enumerate(["X0", "X1"]):
        present = X[~np.isnan(X[:, j]), j]
        assert bins_dict[name][0] == present.min() and bins_dict[name][-1] == present.max()
    assert density["X0"][-1] == 60 and density["X0"].sum() == 600


def test_auto_xgb1_bins_follow_the_splits():
    rng = np.random.RandomState(0)
    X = np.column_stack([rng.uniform(0, 1, 300), np.full(300, 2.0), rng.randint(0, 3, 300)]).astype(float)
    residuals = (np.where(X[:, 0] > 0.5, 3.0, 0.1) + 0.01 * rng.normal(size=300))[:, None]
    bins_dict, density = su.get_slicing_bins(X, residuals=residuals, feature_types=["numerical", "numerical", "mixed"],
                                             method="auto-xgb1", bins=10, n_estimators=5)
    assert bins_dict["X0"][0] == X[:, 0].min() and bins_dict["X0"][-1] == X[:, 0].max()
    assert len(bins_dict["X0"]) >= 3
    np.testing.assert_array_equal(bins_dict["X1"], [2.0])
    np.testing.assert_array_equal(density["X1"], [300])
    assert density["X0"].sum() == 300
    back = su.get_slicing_bins(X, feature_types=["numerical", "numerical", "mixed"], method="precompute",
                               bins=bins_dict)
    np.testing.assert_array_equal(back[0]["X0"], bins_dict["X0"])


def test_auto_xgb1_without_any_split_raises():
    X = np.random.RandomState(0).uniform(size=(50, 2))
    with pytest.raises(ValueError) as err:
        su.get_slicing_bins(X, residuals=np.ones(50), method="auto-xgb1", n_estimators=3)
    assert str(err.value) == "Got a runtime error for 'auto-xgb1', please try other two methods."


def test_fit_xgb1_refuses_max_depth():
    with pytest.raises(TypeError, match="max_depth"):
        su.fit_xgb1(np.zeros((4, 1)), np.zeros(4), None, max_depth=2)


def test_auto_xgb1_refuses_values_beyond_single_precision_by_column():
    X = np.random.RandomState(0).normal(size=(40, 2))
    X[3, 1] = 1e39
    with pytest.raises(ValueError, match="too large for single precision.*column 'b'"):
        su.get_slicing_bins(X, residuals=np.ones(40), feature_names=["a", "b"], method="auto-xgb1", n_estimators=3)


# --- weak and remaining sample sets -----------------------------------------------------------

def _rec(feature, ids, weak, dataset="test"):
    rec = {"Feature": feature} if isinstance(feature, str) else {"Feature1": feature[0], "Feature2": feature[1]}
    rec.update({"Sample_ID": np.array(ids, dtype=np.int64), "Sample_Dataset": dataset, "Weak": weak})
    return rec


def test_data_info_orders_keys_and_keeps_segment_order():
    res = [_rec("B", [3, 7], True), _rec("B", [0, 1, 2], False), _rec("B", [5], True),
           _rec("A", [4], False), _rec("A", [], True), _rec("C", [9], True, dataset="train")]
    info = su.get_data_info(res)
    assert list(info) == ["A", "B", "C"]
    assert info["B"] == {"dataset1": "test", "dataset2": "test", "sample_idx1": [3, 7, 5],
                         "sample_idx2": [0, 1, 2], "name1": "Weak Segments", "name2": "Remaining"}
    assert info["A"]["sample_idx1"] == [] and info["A"]["sample_idx2"] == [4]
    assert info["C"]["sample_idx1"] == [] and info["C"]["sample_idx2"] == []
    assert all(isinstance(i, int) for i in info["B"]["sample_idx1"])


def test_data_info_pairs_and_failures():
    info = su.get_data_info([_rec(("A", "B"), [1, 2], True), _rec(("A", "B"), [0], True)])
    assert list(info) == [("A", "B")] and info[("A", "B")]["sample_idx2"] == []
    with pytest.raises(KeyError):
        su.get_data_info([])
    with pytest.raises(TypeError):
        su.get_data_info([_rec("A", [1], True), _rec(("A", "B"), [0], True)])


def test_strided_feature_rows_equal_contiguous_ones():
    rng = np.random.RandomState(4)
    X = rng.normal(size=(500, 6))
    edges = [np.linspace(-3, 3, 7)] * 6
    strided, _ = su._bin_segments(X.T, edges, False)
    contiguous, _ = su._bin_segments([X[:, j].copy() for j in range(6)], edges, False)
    for (c1, g1, s1), (c2, g2, s2) in zip(strided, contiguous):
        np.testing.assert_array_equal(c1, c2)
        np.testing.assert_array_equal(s1, s2)
        assert all(np.array_equal(a, b) for a, b in zip(g1, g2))
    no_codes, _ = su._bin_segments(X.T, edges, False, return_codes=False)
    assert no_codes[0][0] is None and np.array_equal(no_codes[0][2], strided[0][2])


@pytest.mark.parametrize("n_edges", [1, 2, 5, 40])  # 40: past the edge count of the linear scan
def test_bin_counts_are_the_sizes_of_the_segments(n_edges):
    rng = np.random.RandomState(5)
    X = rng.normal(size=(3000, 4))
    X[rng.rand(*X.shape) < 0.05] = np.nan  # the last bin
    edges = [np.linspace(-2, 2, n_edges)] * 4
    groups, _ = su._bin_segments(X.T, edges, False)
    counts = su._bin_counts([X[:, j] for j in range(4)], edges, False)  # strided columns, read in place
    for (_, _, starts), count in zip(groups, counts):
        np.testing.assert_array_equal(count, np.diff(starts))
    stamps = pd.Series(pd.date_range("2020-01-01", periods=3000, freq="h")).where(rng.rand(3000) > 0.1)
    date_edges = pd.date_range("2020-01-10", periods=max(n_edges, 1), freq="D").values
    (_, _, starts), = su._bin_segments([stamps.values], [date_edges], True)[0]
    np.testing.assert_array_equal(su._bin_counts([stamps.values], [date_edges], True)[0], np.diff(starts))


@pytest.mark.parametrize("dtype", [np.float64, np.int64, object])
@pytest.mark.parametrize("order", ["C", "F"])
def test_feature_major_tables_keep_their_values(dtype, order):
    table = np.asarray(np.random.RandomState(6).randint(0, 9, (50, 7)), dtype=dtype, order=order)
    out = su.feature_major(table)
    np.testing.assert_array_equal(out, table)
    if dtype is object or order == "F":
        assert out is table  # objects and column-major tables are left as they are
    else:
        assert out.flags.f_contiguous and out.dtype == table.dtype and not np.shares_memory(out, table)
    view = np.arange(30.0).reshape(6, 5)[:, ::2]  # neither layout: left alone
    assert su.feature_major(view) is view


def test_rows_ranked_once_give_the_same_segment_scores():
    rng = np.random.RandomState(7)
    x = rng.normal(size=4000)
    pred = np.round(rng.uniform(size=4000), 2)  # ties
    y = (rng.uniform(size=4000) < pred).astype(float)
    w = rng.uniform(0.5, 2.0, 4000)
    edges = [np.linspace(-2, 2, 9)]
    order = np.argsort(pred, kind="stable")  # one order of the ties for both
    by_order = (y, pred, w, True, order)
    ranked = (y, pred, w, True, _native.rank_rows(y, pred, w, order))
    (groups, sums) = su._bin_segments([x], edges, False, targets=by_order)
    (groups_r, sums_r) = su._bin_segments([x], edges, False, targets=ranked)
    np.testing.assert_array_equal(sums_r[0], sums[0])  # log-loss and AUC columns included
    from sklearn.metrics import roc_auc_score

    for k, rows in enumerate(groups[0][1]):
        assert sums[0][k, 5] == pytest.approx(roc_auc_score(y[rows], pred[rows], sample_weight=w[rows]), rel=1e-12)
    assert su._bin_segments([x], edges, False, targets=(y, pred, w, True, su.rank_rows(y, pred, w)))[1][0][:, 5] \
        == pytest.approx(sums[0][:, 5], rel=1e-12)
    with pytest.raises(ValueError, match="ascending order of pred"):
        _native.rank_rows(y, pred, w, np.arange(4000))


def _predictions(kind, rng, n):
    if kind == "ties":
        return np.round(rng.uniform(size=n), 1)
    if kind == "one value":
        return np.full(n, 0.25)
    if kind == "extremes":  # the ends, subnormals and both zeros beside ordinary values
        values = np.array([0.0, -0.0, 1.0, 5e-324, 1e-300, 0.5, np.nextafter(1.0, 0.0)])
        return rng.choice(values, size=n)
    return rng.uniform(size=n)


@pytest.mark.parametrize("kind", ["uniform", "ties", "one value", "extremes"])
@pytest.mark.parametrize("n", [0, 1, 3000])
def test_rows_sorted_natively_rank_as_a_stable_argsort(kind, n):
    rng = np.random.RandomState(11)
    pred = _predictions(kind, rng, n)
    y = (rng.uniform(size=n) < 0.4).astype(float)
    w = rng.uniform(0.5, 2.0, n)
    codes = rng.randint(0, 5, size=(1, n))
    by_argsort = _native.rank_rows(y, pred, w, np.argsort(pred, kind="stable"))
    by_native = su.rank_rows(y, pred, w)
    assert by_native.n_rows == n
    scores = [_native.group_codes(codes, np.array([5]), y=y, pred=pred, weight=w, ranked=r, n_threads=1)["auc"]
              for r in (by_argsort, by_native)]
    if kind == "extremes":  # -0.0 and 0.0 are equal values whose rows may come in either order
        np.testing.assert_allclose(scores[1], scores[0], rtol=1e-12, equal_nan=True)
    else:  # the same stable order: the very same sums
        np.testing.assert_array_equal(scores[1], scores[0])
