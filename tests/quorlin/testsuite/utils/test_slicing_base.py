import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import accuracy_score, mean_squared_error

from quorlin.testsuite.utils import slicing_utils as su
from quorlin.testsuite.utils.metric_utils import safe_accuracy_score, safe_mean_squared_error
from quorlin.testsuite.utils.slicing_base import SlicingTestBase


@pytest.fixture(scope="module")
def dataset(module_mlflow_home):
    from quorlin.data.base import DataSetBase

    frame = pd.DataFrame({
        "num": [-1.0, 0.0, 1.5, 2.9, 3.0, 7.0, np.nan, 1.0],
        "cat": ["a", "b", "a", "z", "b", "a", "b", "a"],
        "when": pd.to_datetime(["2010-06-01", "2011-01-01", "2011-06-30", "2011-07-01", "2012-03-01", None,
                                "2011-02-01", "2011-12-31"]),
        "mix": ["1", 2, "x", 3, "y", 4, "z", 5],
        "y": [0, 1, 0, 1, 1, 0, 1, 0],
    })
    ds = DataSetBase()
    ds.load_dataframe(frame)
    assert ds.all_feature_types[:4] == ["numerical", "categorical", "date", "mixed"]
    return ds


@pytest.fixture
def test_obj(dataset):
    t = SlicingTestBase(dataset, None)
    t.name = "Slicing Test"
    return t


@pytest.fixture
def X(dataset):
    return np.asarray(dataset.data, dtype=object)


BINS = {
    "num": np.array([0.0, 1.5, 3.0]),
    "cat": np.array(["a", "b", "c"], dtype=object),
    "when": pd.to_datetime(["2011-01-01", "2011-07-01", "2012-01-01"]).values,
}
Y = np.arange(8, dtype=float)


def mean_y(idx, offset=0.0):
    return float(np.mean(Y[idx])) + offset


def test_numerical_segments_follow_the_bin_rule(test_obj, X):
    value, table, options = test_obj._run(X, "test", ["num"], BINS, "MSE", None, -1, mean_y)
    # Below the first edge -> first; on an interior edge -> right; on/above the last edge -> last; NaN -> its
    # own segment after the bins. The labels hold the rows of their segments (-1 and 7 beyond the end edges).
    assert [r["Segment"] for r in value] == ["[-1, 1.5)", "[1.5, 7]", "Missing"]
    assert [list(r["Sample_ID"]) for r in value] == [[0, 1, 7], [2, 3, 4, 5], [6]]
    assert value[2]["Segment_Info"] == {"num": {"type": "numerical", "missing": True}}
    assert list(value[0]) == ["Feature", "Segment", "Size", "MSE", "Sample_ID", "Sample_Dataset", "Segment_Info",
                              "Threshold", "Weak"]
    assert value[1]["Segment_Info"] == {"num": {"type": "numerical", "lower": 1.5, "upper": 3.0}}
    assert value[0]["MSE"] == pytest.approx(np.mean([0, 1, 7])) and value[0]["Size"] == 3
    assert all(r["Weak"] for r in value) and all(r["Sample_Dataset"] == "test" for r in value)
    assert list(table.columns) == ["Feature", "Segment", "Size", "MSE", "Threshold", "Weak"]
    assert options["title"]["text"] == "Slicing Test"


def test_date_segments_compare_nanoseconds(test_obj, X):
    value, _, _ = test_obj._run(X, "test", ("when",), BINS, "MSE", None, -1, mean_y)
    assert [r["Segment"] for r in value] == ["[2011-01-01, 2011-07-01)", "[2011-07-01, 2012-01-01]", "Missing"]
    # The missing date (row 5) has the segment after the bins.
    assert [list(r["Sample_ID"]) for r in value] == [[0, 1, 2, 6], [3, 4, 7], [5]]
    assert value[0]["Segment_Info"]["when"]["type"] == "date"


def test_categorical_segments(test_obj, X):
    value, table, options = test_obj._run(X, "test", ["cat", "cat"], BINS, "MSE", 3.0, -1, mean_y)
    assert [r["Segment"] for r in value] == ["a", "b", "c"]
    assert value[0]["Segment_Info"] == {"cat": "a"}
    assert [list(r["Sample_ID"]) for r in value] == [[0, 2, 5, 7], [1, 4, 6], []]  # "z" joins no segment
    assert value[2]["Size"] == 0 and np.isnan(value[2]["MSE"]) and value[2]["Weak"] is False
    assert list(table.index) == [1, 0, 2]  # largest MSE first, the empty segment last


def test_numbers_as_categories_keep_their_type(test_obj, dataset):
    X = np.array([[1.0, 2.0, np.nan, 1.0]], dtype=object).T
    t = SlicingTestBase(dataset, None)
    value, _ = t._eval_1D_categorical(X=X, dataset="main", features=["cat"], features_idx=[0],
                                      bins_dict={"cat": np.array([1.0, 2.0, np.nan])}, metric="m", threshold=None,
                                      score_func=lambda idx: float(len(idx)), name="N")
    assert [r["Segment"] for r in value][:2] == [1.0, 2.0] and isinstance(value[0]["Segment"], float)
    assert [r["Size"] for r in value] == [2, 1, 1]  # a NaN category holds the missing rows


def test_weak_flags_and_table_order():
    def records(scores):
        return [{"Feature": "f", "Segment": str(i), "Size": 1, "S": s, "Sample_ID": np.array([i]),
                 "Sample_Dataset": "test", "Segment_Info": {}, "Threshold": 2.0} for i, s in enumerate(scores)]

    value = records([1.0, 2.0, 3.0, np.nan])
    table = SlicingTestBase._identify_segment(value, 1, 2.0, "S")
    assert [r["Weak"] for r in value] == [True, True, False, False]
    assert list(table.index) == [0, 1, 2, 3] and "Sample_ID" not in table.columns
    value = records([1.0, 2.0, 3.0, np.nan])
    table = SlicingTestBase._identify_segment(value, -1, 2.0, "S")
    assert [r["Weak"] for r in value] == [False, True, True, False]
    assert list(table.index) == [2, 1, 0, 3]
    value = records([1.0, np.nan])
    SlicingTestBase._identify_segment(value, -1, None, "S")
    assert [r["Weak"] for r in value] == [True, True]


def test_evaluate_segment_skips_empty_segments():
    def boom(idx):
        raise AssertionError("called")

    count, score = SlicingTestBase._evaluate_segment(boom, np.array([], dtype=np.int64))
    assert count == 0 and np.isnan(score)
    assert SlicingTestBase._evaluate_segment(mean_y, np.array([1, 3]), offset=1.0) == (2, 3.0)


def test_extra_keywords_reach_the_scorer_but_name_does_not(test_obj, X):
    seen = []

    def scorer(idx, **kw):
        seen.append(kw)
        return 1.0

    _, _, options = test_obj._run(X, "test", ["num"], BINS, "MSE", 0.5, -1, scorer, name="Group A", offset=2)
    assert seen == [{"offset": 2}] * 3  # two bins and the missing value
    assert options["title"]["text"] == "Group A"


def test_errors(test_obj, X):
    with pytest.raises(ValueError):
        test_obj._run(X, "test", ["nope"], BINS, "MSE", None, -1, mean_y)
    with pytest.raises(ValueError, match="cannot be sliced"):
        test_obj._run(X, "test", ["mix"], {"mix": np.array([0.0, 1.0])}, "MSE", None, -1, mean_y)
    with pytest.raises(ValueError, match="one or two"):
        test_obj._run(X, "test", ["num", "cat", "when"], BINS, "MSE", None, -1, mean_y)
    with pytest.raises(KeyError):
        test_obj._run(X, "test", ["num"], {}, "MSE", None, -1, mean_y)


def test_single_edge_is_one_segment_of_every_row(test_obj, X):
    value, _, _ = test_obj._run(X, "test", ["num"], {"num": np.array([2.0])}, "MSE", None, -1, mean_y)
    assert [(r["Segment"], r["Size"]) for r in value] == [("[-1, 7]", 7), ("Missing", 1)]


@pytest.mark.parametrize("metric,scoring,library", [("MSE", safe_mean_squared_error, mean_squared_error),
                                                    ("ACC", safe_accuracy_score, accuracy_score)])
def test_native_segment_sums_equal_scikit_learn(test_obj, metric, scoring, library):
    rng = np.random.RandomState(0)
    n = 400
    X = np.empty((n, 5), dtype=object)
    X[:, 0] = rng.uniform(-1, 4, n)
    X[:, 1] = rng.choice(["a", "b", "c"], n)
    y = rng.randint(0, 2, n).astype(float)
    pred = rng.randint(0, 2, n).astype(float)
    w = rng.uniform(0.5, 2.0, n)
    scorer = su._SegmentScorer(metric, scoring, y, pred, w)
    assert scorer.native_targets is not None
    for features in (["num"], ["cat"]):
        value, _, _ = test_obj._run(X, "test", features, BINS, metric, None, 1, scorer)
        for r in value:
            idx = r["Sample_ID"]
            expected = library(y[idx], pred[idx], sample_weight=w[idx]) if len(idx) else np.nan
            np.testing.assert_allclose(r[metric], expected, rtol=1e-12)
    # Non-finite targets fall back to scikit-learn calls, which give NaN.
    bad = su._SegmentScorer(metric, scoring, np.full(n, np.nan), pred)
    assert bad.native_targets is None
    value, _, _ = test_obj._run(X, "test", ["num"], BINS, metric, None, 1, bad)
    assert all(np.isnan(r[metric]) for r in value)


# --- two features ------------------------------------------------------------------------------

def test_pair_cells_records_and_range(test_obj, X):
    value, table, options = test_obj._run(X, "test", ["num", "cat"], BINS, "MSE", 3.0, 1, mean_y)
    assert len(value) == 9
    assert [(r["Segment1"], r["Segment2"]) for r in value] == [
        ("[-1, 1.5)", "a"), ("[-1, 1.5)", "b"), ("[-1, 1.5)", "c"),
        ("[1.5, 7]", "a"), ("[1.5, 7]", "b"), ("[1.5, 7]", "c"),
        ("Missing", "a"), ("Missing", "b"), ("Missing", "c")]
    # Row 3 has the unlisted category "z": it joins no cell instead of raising KeyError.
    assert [list(r["Sample_ID"]) for r in value] == [[0, 7], [1], [], [2, 5], [4], [], [], [6], []]
    assert value[0]["Segment_Info"] == {"num": {"type": "numerical", "lower": 0.0, "upper": 1.5},
                                        "cat": {"type": "categorical", "value": 0}}
    assert list(value[0]) == ["Feature1", "Segment1", "Feature2", "Segment2", "Size", "MSE", "Sample_ID",
                              "Sample_Dataset", "Segment_Info", "Threshold", "Weak"]
    assert value[2]["Size"] == 0 and np.isnan(value[2]["MSE"])
    assert list(table.columns) == ["Feature1", "Segment1", "Feature2", "Segment2", "Size", "MSE", "Threshold",
                                   "Weak"]
    assert options["title"]["text"] == "Slicing Test with Metric MSE"


def test_pair_of_dates_and_numbers(test_obj, X):
    value, _, _ = test_obj._run(X, "test", ["when", "num"], BINS, "MSE", None, -1, mean_y)
    assert value[0]["Segment1"] == "[2011-01-01, 2011-07-01)" and value[-1]["Segment2"] == "Missing"
    assert value[-1]["Segment1"] == "Missing" and list(value[-1]["Sample_ID"]) == []
    assert sum(r["Size"] for r in value) == 8


# --- charts ------------------------------------------------------------------------------------

def _kw(n=4):
    return dict(scores=np.arange(1.0, n + 1), ticks=np.array(["s%d" % i for i in range(n)]),
                counts=np.arange(n) + 1, feature_name="f", name="T")


@pytest.mark.parametrize("threshold", [None, 0])
def test_one_feature_charts_threshold_line_and_layout(threshold):
    for draw in (SlicingTestBase._visualize_1D_categorical, SlicingTestBase._visualize_1D_numerical):
        options = draw(**_kw(), threshold=threshold, metric="MSE")
        main = options["series"][0]
        if threshold is None:
            assert not main.get("markLine")
        else:
            assert main["markLine"]["data"][0] == {"yAxis": 0, "lineStyle": {"type": "dashed", "color": "red"}}
        assert [(g["top"], g["bottom"]) for g in options["grid"]] == [("10.0%", "42.0%"), ("62.0%", "18.0%")]
        assert options["yAxis"][0]["name"] == "MSE" and options["yAxis"][0]["axisLine"] == {"show": False}
        assert options["yAxis"][1]["name"] == "Counts" and options["xAxis"][0]["show"] is False
        assert options["xAxis"][1]["name"] == "f" and options["title"]["text"] == "T"


def test_step_curve_maps_equal_shares_of_the_grid():
    options = SlicingTestBase._visualize_1D_numerical(**_kw(4))
    ys = [p[1] for p in options["series"][0]["data"]]
    assert len(ys) == 1000
    assert ys[:250] == [1.0] * 250 and ys[250:500] == [2.0] * 250 and ys[750:] == [4.0] * 250
    one = SlicingTestBase._visualize_1D_numerical(**_kw(1))
    assert {p[1] for p in one["series"][0]["data"]} == {1.0}


def test_multi_model_charts():
    scores = {"m2": np.array([1.0, 2.0, 3.0]), "m1": np.array([3.0, 2.0, 1.0]), "m3": np.array([0.5, 0.5, 0.5])}
    labels = {k: np.array([k] * 3) for k in scores}
    common = dict(scores=scores, ticks=np.array(["a", "b", "c"]), counts=np.array([1, 2, 3]), labels=labels,
                  feature_name="f", name="T", threshold=0, metric="AUC")
    bars = SlicingTestBase._visualize_1D_categorical_multi(**common)
    assert [s["name"] for s in bars["series"][:3]] == ["m2", "m1", "m3"]
    assert [len(s["data"]) for s in bars["series"]] == [3, 3, 3, 3]
    lines = SlicingTestBase._visualize_1D_numerical_multi(**common)
    assert [(s["name"], len(s["data"])) for s in lines["series"][:3]] == [("m2", 1000), ("m1", 1000), ("m3", 1000)]
    for options in (bars, lines):
        assert options["legend"]["show"] is True
        assert [(g["right"], g["bottom"]) for g in options["grid"]] == [("20%", "42.0%"), ("20%", "10%")]
