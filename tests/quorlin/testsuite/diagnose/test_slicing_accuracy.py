"""Slicing accuracy and slicing overfit: the run frame of the slicing tests, native segment scores."""
import json

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import brier_score_loss, log_loss, mean_squared_error, roc_auc_score

from quorlin.exceptions import InvalidArgument
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.diagnose.slicing_overfit import SlicingOverfit
from quorlin.testsuite.utils import slicing_utils as su
from quorlin.testsuite.utils.metric_utils import (
    get_scorer_funcs,
    safe_brier_score_loss,
    safe_log_loss,
    safe_roc_auc_score,
)

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")

SIX = ["Feature", "Segment", "Size", None, "Threshold", "Weak"]


def _six(metric):
    return [metric if c is None else c for c in SIX]


def _same(first, second):
    def plain(result):
        return pd.DataFrame(result.value).drop(columns=["Sample_ID", "Segment_Info"])

    pd.testing.assert_frame_equal(plain(first), plain(second))
    assert [r["Segment_Info"] for r in first.value] == [r["Segment_Info"] for r in second.value]
    assert all(np.array_equal(a["Sample_ID"], b["Sample_ID"]) for a, b in zip(first.value, second.value))
    pd.testing.assert_frame_equal(first.table, second.table)
    assert json.dumps(first.options, sort_keys=True, default=str) == json.dumps(second.options, sort_keys=True,
                                                                                 default=str)


def test_forms_of_one_feature_and_a_batch(slices_case):
    ds, model = slices_case
    test = SlicingAccuracy(ds, model)
    alone = test.run(features="x1")
    _same(alone, test.run(features=("x1",)))
    _same(alone, test.run(features=("x1", "x1")))
    assert alone.key == "diagnose_slicing_accuracy" and alone.data == "slices" and alone.model == model.name
    assert alone.inputs == {"features": "x1", "dataset": "test", "method": "uniform", "bins": 10, "metric": None,
                            "n_estimators": 1000, "threshold": None}
    assert list(alone.value[0]) == ["Feature", "Segment", "Size", "AUC", "Sample_ID", "Sample_Dataset",
                                    "Segment_Info", "Threshold", "Weak"]
    assert alone.options["title"]["text"] == "Slicing Accuracy Test"
    # The one-feature table keeps the positions in value as labels, worst first, NaN last.
    scores = [r["AUC"] for r in alone.value]
    assert list(alone.table.index) == sorted(range(len(scores)), key=lambda i: (np.isnan(scores[i]), scores[i]))

    batch = test.run(features=(("x1",),))
    assert list(batch.options) == ["x1"] and list(batch.table.index) == list(range(len(batch.table)))
    assert list(batch.table.columns) == _six("AUC")

    everything = test.run()
    assert list(everything.options) == ["x1", "x2", "c"]  # the active features, never the inactive ones
    assert [r["Feature"] for r in everything.value] == sorted([r["Feature"] for r in everything.value],
                                                               key=["x1", "x2", "c"].index)
    auc = everything.table["AUC"].to_numpy()
    finite = auc[~np.isnan(auc)]
    assert np.all(np.diff(finite) >= 0) and np.all(np.isnan(auc[len(finite):]))
    assert list(everything.table.index) == list(range(len(everything.table)))
    info = su.get_data_info(everything.value)
    assert list(info) == ["c", "x1", "x2"]
    assert sorted(info["x1"]["sample_idx1"] + info["x1"]["sample_idx2"]) == list(range(len(ds.test_y)))
    assert ds.data_drift_test(**info["x1"]).key


def test_default_threshold_is_the_whole_split_score(slices_case):
    ds, model = slices_case
    res = SlicingAccuracy(ds, model).run(features="c")
    X, y, w = ds.get_X_y_data("test")
    whole = roc_auc_score(y, model.predict_proba(X)[:, 1], sample_weight=w)
    assert all(r["Threshold"] == pytest.approx(whole, rel=1e-12) for r in res.value)
    assert res.inputs["threshold"] is None
    for record in res.value:
        assert record["Weak"] == bool(record["AUC"] <= record["Threshold"])
    given = SlicingAccuracy(ds, model).run(features="c", threshold=0.0, metric="ACC")
    assert not any(r["Weak"] for r in given.value) and given.value[0]["Threshold"] == 0.0
    assert [r["Segment_Info"] for r in given.value] == [{"c": v} for v in (0, 1, 2)]


@pytest.mark.parametrize("features, message", [
    (("x1", "x2", "c"), "features tuple must contain 1 or 2 elements."),
    (["x1"], "features must be a string, tuple, or None."),
    ((("x1", "x2"),), "Invalid element ('x1', 'x2') in features tuple. Elements must be strings or single-element "
                      "string tuples."),
    ("nope", "Feature 'nope' is not in the provided feature_names list."),
])
def test_invalid_features(slices_case, features, message):
    ds, model = slices_case
    with pytest.raises(InvalidArgument) as caught:
        SlicingAccuracy(ds, model).run(features=features)
    assert str(caught.value) == message


def test_other_refusals(slices_case):
    ds, model = slices_case
    test = SlicingAccuracy(ds, model)
    with pytest.raises(ValueError, match="mixes feature names and one-name tuples"):
        test.run(features=("x1", ("x2",)))
    with pytest.raises(ValueError, match="^Invalid metric name encountered."):
        test.run(features="x1", metric="AUCC")
    with pytest.raises(ValueError, match="'method' should be one of"):
        test.run(features="x1", method="other")
    # An inactive feature is sliced under the other methods, refused under "auto-xgb1".
    assert test.run(features="z").value[0]["Feature"] == "z"
    with pytest.raises(InvalidArgument, match="Feature 'z' is not"):
        test.run(features="z", method="auto-xgb1")


def test_precomputed_edges_and_dates(slices_case):
    ds, model = slices_case
    res = SlicingAccuracy(ds, model).run(features="x2", method="precompute", bins={"x2": [0.1, 0.5, 0.9]})
    # The end segments hold the rows beyond the end edges, and their labels say so.
    assert [r["Segment"] for r in res.value] == ["[0, 0.5)", "[0.5, 1]"]
    assert sum(r["Size"] for r in res.value) == len(ds.test_y)  # values outside fold into the end segments
    dates = SlicingAccuracy(ds, model).run(features="when", bins=4)
    assert dates.value[0]["Segment"].startswith("[2020-") and dates.value[-1]["Segment"].endswith("]")
    assert len(dates.value) == 4
    pair = SlicingAccuracy(ds, model).run(features=("when", "c"), bins=3)
    assert len(pair.value) == 9 and pair.options["title"]["text"] == "Slicing Accuracy Test with Metric AUC"


def test_auto_xgb1_bins_on_the_residuals(slices_case):
    ds, model = slices_case
    res = SlicingAccuracy(ds, model).run(features="x1", method="auto-xgb1", n_estimators=20, bins=8, metric="ACC")
    edges = [r["Segment_Info"]["x1"] for r in res.value]
    assert edges[0]["lower"] == pytest.approx(ds.test_x[:, 0].min())
    assert sum(r["Size"] for r in res.value) == len(ds.test_y)


@pytest.mark.parametrize("metric, library", [
    ("AUC", lambda y, p, w: roc_auc_score(y, p, sample_weight=w)),
    ("LogLoss", lambda y, p, w: log_loss(y, p, labels=[0, 1], sample_weight=w)),
    ("Brier", lambda y, p, w: brier_score_loss(y, p, sample_weight=w)),
    ("MSE", lambda y, p, w: mean_squared_error(y, p, sample_weight=w)),
])
def test_native_segment_scores_equal_scikit_learn(slices_case, metric, library):
    ds, model = slices_case
    X, y, w = ds.get_X_y_data("test")
    prediction = get_scorer_funcs(model, metric)[2](X).astype(float)  # the registry scores in float64
    for features in ("x2", ("x2", "c")):
        res = SlicingAccuracy(ds, model).run(features=features, metric=metric, bins=4)
        for record in res.value:
            rows = record["Sample_ID"]
            try:
                expected = library(y[rows], prediction[rows], w[rows]) if len(rows) else np.nan
            except ValueError:
                expected = np.nan
            np.testing.assert_allclose(record[metric], expected, rtol=1e-10)


@pytest.mark.parametrize("metric, scoring", [("AUC", safe_roc_auc_score), ("LogLoss", safe_log_loss),
                                             ("Brier", safe_brier_score_loss)])
def test_native_probability_scores_with_ties_and_weights(metric, scoring):
    from quorlin.testsuite.utils.slicing_base import SlicingTestBase

    class Plain:
        all_feature_names = ["v"]
        all_feature_types = ["numerical"]

    rng = np.random.RandomState(3)
    n = 500
    pred = np.round(rng.uniform(size=n), 1)  # eleven values: many ties
    y = (rng.uniform(size=n) < pred).astype(float)
    w = rng.choice([0.0, 0.5, 1.0, 3.0], n)
    X = rng.normal(size=(n, 1))
    scorer = su._SegmentScorer(metric, scoring, y, pred, w)
    assert scorer.native_targets is not None
    base = SlicingTestBase(Plain(), None)
    base.name = "t"
    value, _, _ = base._run(X, "test", ["v"], {"v": np.linspace(-3, 3, 8)}, metric, None, 1, scorer)
    for record in value:
        rows = record["Sample_ID"]
        expected = scoring(y=y[rows], prediction=pred[rows], sample_weight=w[rows]) if len(rows) else np.nan
        np.testing.assert_allclose(record[metric], expected, rtol=1e-10)
    np.testing.assert_allclose(scorer(np.arange(n)), scoring(y=y, prediction=pred, sample_weight=w), rtol=1e-12)
    # Labels other than 0 and 1 (or probabilities outside [0, 1]) are left to scikit-learn.
    other = su._SegmentScorer(metric, scoring, y * 2, pred, w)
    assert other.native_targets is None
    assert np.isclose(other(np.arange(n)), scoring(y=y * 2, prediction=pred, sample_weight=w), equal_nan=True)


# ------------------------------------------------------------------ slicing overfit

def test_overfit_gaps_on_common_bins(reg_case):
    ds, model = reg_case
    res = SlicingOverfit(ds, model).run()
    assert res.key == "diagnose_slicing_overfit" and res.data == ds.name
    assert list(res.options) == ["x1", "x2", "x3"]
    assert res.inputs == {"features": None, "train_dataset": "train", "test_dataset": "test", "metric": None,
                          "method": "uniform", "bins": 10, "n_estimators": 1000, "threshold": None}
    record = res.value[0]
    assert list(record) == ["Feature", "Segment", "train-Size", "train-MSE", "test-Size", "test-MSE", "Sample_ID",
                            "Sample_Dataset", "GAP", "Threshold", "Weak"]
    whole = {split: mean_squared_error(ds.get_X_y_data(split)[1], model.predict(ds.get_X_y_data(split)[0]))
             for split in ("train", "test")}
    threshold = whole["test"] - whole["train"]
    for r in res.value:
        assert r["Threshold"] == pytest.approx(threshold)
        assert np.isclose(r["GAP"], r["test-MSE"] - r["train-MSE"], equal_nan=True)
        assert r["Weak"] == bool(r["GAP"] >= r["Threshold"])
    assert list(res.table.columns) == ["Feature", "Segment", "train-Size", "train-MSE", "test-Size", "test-MSE",
                                       "GAP", "Threshold", "Weak"]
    gaps = res.table["GAP"].to_numpy()
    finite = gaps[~np.isnan(gaps)]
    assert np.all(np.diff(finite) <= 0) and np.all(np.isnan(gaps[len(finite):]))
    assert res.table.loc[3, "Segment"] == res.value[3]["Segment"]  # labels are positions in value
    # Segment rows are positions within the test split.
    x1 = [r for r in res.value if r["Feature"] == "x1" and r["test-Size"] > 0]
    assert sum(len(r["Sample_ID"]) for r in x1) == len(ds.test_y)


def test_overfit_forms_threshold_and_pair(reg_case):
    ds, model = reg_case
    test = SlicingOverfit(ds, model)
    one = test.run(features="x1", threshold=0.5)
    assert one.options["title"]["text"] == "Slicing Overfit Test"
    assert {r["Threshold"] for r in one.value} == {0.5}
    assert list(test.run(features=(("x1",),)).options) == ["x1"]
    pair = test.run(features=("x1", "x2"), bins=3)
    assert len(pair.value) == 9
    assert pair.options["title"]["text"] == "Slicing Overfit Test with Metric MSE GAP"
    with pytest.raises(ValueError, match="two different splits"):
        test.run(features="x1", train_dataset="test")


def test_overfit_category_of_one_split_only(reg_case):
    from quorlin import DataSet

    ds, model = reg_case
    frame = ds.raw_data.copy()
    kind = np.zeros(len(frame), dtype=int)
    kind[ds.test_idx[:5]] = 7  # a category that only the test split holds
    frame["k"] = kind
    extended = DataSet(name="extended")
    extended.load_dataframe(frame)
    extended.set_target("y")
    extended.set_feature_type("k", "categorical")
    extended.set_inactive_features(["k"])
    extended.set_train_idx(ds.train_idx)
    extended.set_test_idx(ds.test_idx)
    res = SlicingOverfit(extended, model).run(features="k", metric="MAE")
    only_test = [r for r in res.value if r["Segment"] == 7][0]
    # No train row: a size of 0, its score and gap missing.
    assert only_test["train-Size"] == 0 and np.isnan(only_test["GAP"]) and not only_test["Weak"]
    assert res.table.iloc[-1]["Segment"] == 7
    assert len(only_test["Sample_ID"]) == 5


def _lower_edge(label):
    return float(label[1:].split(",")[0])


def _category_axis(options, grid):
    return [axis for axis in options["xAxis"] + options["yAxis"]
            if axis.get("type") == "category" and axis.get("gridIndex") == grid and axis.get("data")][0]["data"]


def _bars(options):
    """Per bar series, {label: count} of its bars."""
    out = []
    for series in options["series"]:
        if series["type"] == "bar":
            pairs = [item["value"] for item in series["data"]]
            out.append({(a if isinstance(b, (int, float)) else b): (b if isinstance(b, (int, float)) else a)
                        for a, b in pairs})
    return out


@pytest.fixture(scope="module")
def kinds_of_one_split(reg_case):
    """The regression case with three inactive text columns: "m" on every split, "t" on train rows
    only, a category on 5 test rows only spelt to sort first, between and last, and 4 test rows
    missing (the missing segment of the test split alone)."""
    from quorlin import DataSet

    ds, model = reg_case
    frame = ds.raw_data.copy()
    for name, spelling in (("first", "a"), ("between", "p"), ("last", "zz")):
        kind = np.full(len(frame), "m", dtype=object)
        kind[ds.train_idx[:30]] = "t"
        kind[ds.test_idx[:5]] = spelling
        kind[ds.test_idx[5:9]] = None
        frame[name] = kind
    extended = DataSet(name="kinds")
    extended.load_dataframe(frame)
    extended.set_target("y")
    extended.set_inactive_features(["first", "between", "last"])
    extended.set_train_idx(ds.train_idx)
    extended.set_test_idx(ds.test_idx)
    return extended, model


def test_overfit_segments_keep_their_own_order(reg_case, gappy_slices):
    # An outer join of the two splits' records sorted the labels as text: "[-1.3, 0.0)" came
    # before "[-2.7, -1.3)". Bins run from low to high, as in the other slicing tests, and the
    # missing segment of the test split alone comes after them.
    ds, model = reg_case
    res = SlicingOverfit(ds, model).run(features="x1", bins=6)
    segments = [r["Segment"] for r in res.value]
    # The train split's segments, each labelled to hold the test split's rows as well.
    assert len(segments) == len(SlicingAccuracy(ds, model).run(features="x1", bins=6, dataset="train").value)
    assert np.all(np.diff([_lower_edge(label) for label in segments]) > 0)
    assert _category_axis(res.options, 1) == segments
    batch = SlicingOverfit(ds, model).run(features=(("x2",), ("x1",)), bins=6)
    assert [r["Segment"] for r in batch.value if r["Feature"] == "x1"] == segments
    assert [r["Feature"] for r in batch.value] == ["x2"] * 6 + ["x1"] * 6

    gds, gmodel = gappy_slices
    gappy = [r["Segment"] for r in SlicingOverfit(gds, gmodel).run(features="g", bins=4).value]
    assert gappy[-1] == su.MISSING and np.all(np.diff([_lower_edge(label) for label in gappy[:-1]]) > 0)


@pytest.mark.parametrize("column, spelling", [("first", "a"), ("between", "p"), ("last", "zz")])
def test_overfit_categories_of_one_split_take_their_place(kinds_of_one_split, column, spelling):
    ds, model = kinds_of_one_split
    res = SlicingOverfit(ds, model).run(features=column, metric="MAE")
    expected = sorted(["m", "t", spelling]) + [su.MISSING]
    assert [r["Segment"] for r in res.value] == expected
    assert _category_axis(res.options, 1) == expected
    sizes = {r["Segment"]: (r["train-Size"], r["test-Size"]) for r in res.value}
    assert sizes[spelling] == (0, 5) and sizes[su.MISSING] == (0, 4) and sizes["t"] == (30, 0)
    # A segment without test rows holds no sample of them: an empty list, not a missing value.
    only_train = [r for r in res.value if r["Segment"] == "t"][0]
    assert len(only_train["Sample_ID"]) == 0 and only_train["Sample_Dataset"] == "test"
    assert np.isnan(only_train["test-MAE"]) and np.isnan(only_train["GAP"])

    # A pair: the grid in the bins' and the categories' order, each count under its own segment.
    pair = SlicingOverfit(ds, model).run(features=("x1", column), bins=3, metric="MAE")
    bins = _first_appearance([r["Segment1"] for r in pair.value])
    assert np.all(np.diff([_lower_edge(label) for label in bins]) > 0)
    assert [(r["Segment1"], r["Segment2"]) for r in pair.value] == [(b, c) for b in bins for c in expected]
    column_counts, row_counts = _bars(pair.options)
    position = ds.all_feature_names.index(column)
    train = ds.get_data(dataset="train", active_sample=True, active_feature=False)[:, position]
    assert column_counts == {"m": int(np.sum(train == "m")), "t": 30, spelling: 0, su.MISSING: 0}
    assert list(row_counts) == bins and sum(row_counts.values()) == len(train)


def _first_appearance(labels):
    return list(dict.fromkeys(labels))


@pytest.mark.parametrize("method", ["uniform", "quantile"])
def test_missing_values_have_a_segment_of_their_own(gappy_slices, method):
    ds, model = gappy_slices
    res = SlicingAccuracy(ds, model).run(features="g", method=method, bins=4, n_estimators=10)
    missing = [r for r in res.value if r["Segment"] == su.MISSING]
    assert len(missing) == 1 and missing[0]["Size"] == 7 and res.value[-1] is missing[0]
    assert missing[0]["Segment_Info"] == {"g": {"type": "numerical", "missing": True}}
    column = ds.get_data(dataset="test", active_sample=True, active_feature=False)[:, ds.all_feature_names.index("g")]
    positions = np.flatnonzero(np.isnan(column.astype(float)))
    np.testing.assert_array_equal(missing[0]["Sample_ID"], positions)
    assert sum(r["Size"] for r in res.value) == len(ds.test_idx)
    # A column without any value is one segment of every row; slicing every column still works.
    empty = SlicingAccuracy(ds, model).run(features="empty", method=method, bins=4, n_estimators=10)
    assert [(r["Segment"], r["Size"]) for r in empty.value] == [(su.MISSING, len(ds.test_idx))]
    pair = SlicingAccuracy(ds, model).run(features=("x1", "g"), method=method, bins=3, n_estimators=10)
    assert sum(r["Size"] for r in pair.value if r["Segment2"] == su.MISSING) == 7


@pytest.mark.parametrize("gaps", [0, 6], ids=["complete", "with gaps"])
def test_booleans_are_sliced_by_their_two_values_whatever_their_gaps(reg_case, gaps):
    # A column of True and False with None (as Spark's toPandas gives a nullable boolean column)
    # has the segments of the same column without gaps, and its missing segment.
    from quorlin import DataSet

    ds, model = reg_case
    frame = ds.raw_data.copy()
    flags = pd.Series(frame["x1"].to_numpy() > 0, dtype=object)
    flags[ds.test_idx[:gaps]] = None
    frame["f"] = flags
    extended = DataSet(name="flags")
    extended.load_dataframe(frame)
    extended.set_target("y")
    extended.set_inactive_features(["f"])
    extended.set_train_idx(ds.train_idx)
    extended.set_test_idx(ds.test_idx)
    assert extended.all_feature_types[extended.all_feature_names.index("f")] == "categorical"
    res = SlicingAccuracy(extended, model).run(features="f", metric="MAE")
    sizes = {r["Segment"]: r["Size"] for r in res.value}
    present = flags[ds.test_idx].dropna().astype(bool)
    expected = {False: int((~present).sum()), True: int(present.sum())}
    if gaps:
        expected[su.MISSING] = gaps
    assert sizes == expected
    assert [r["Segment_Info"] for r in res.value if r["Segment"] in (False, True)] == [
        {"f": r["Segment"]} for r in res.value if r["Segment"] in (False, True)]


def test_overfit_missing_segment_of_one_split_only(gappy_slices):
    ds, model = gappy_slices
    res = SlicingOverfit(ds, model).run(features="g", metric="MAE", bins=3)
    missing = [r for r in res.value if r["Segment"] == su.MISSING][0]
    assert missing["test-Size"] == 7 and missing["train-Size"] == 0 and np.isnan(missing["GAP"])
    pair = SlicingOverfit(ds, model).run(features=("g", "x2"), bins=3)
    assert any(r["Segment1"] == su.MISSING for r in pair.value) and pair.options["title"]["text"]


@pytest.mark.parametrize("metric", ["MSE", "MAE", "R2"])
@pytest.mark.parametrize("method", ["uniform", "quantile"])
def test_a_batch_slices_each_feature_as_its_own_run_does(gappy_slices, metric, method):
    # The batch bins and scores its numerical features together; each feature's records and
    # chart must still be those of a run on that feature alone (gaps and an empty column too).
    ds, model = gappy_slices
    test = SlicingAccuracy(ds, model)
    names = ["x1", "g", "empty", "x2"]
    batch = test.run(features=tuple((name,) for name in names), metric=metric, method=method, bins=4)
    for name in names:
        alone = test.run(features=name, metric=metric, method=method, bins=4)
        records = [r for r in batch.value if r["Feature"] == name]
        assert len(records) == len(alone.value)
        for got, expected in zip(records, alone.value):
            assert got.keys() == expected.keys()
            np.testing.assert_array_equal(got["Sample_ID"], expected["Sample_ID"])
            for key in set(got) - {"Sample_ID"}:
                assert got[key] == expected[key] or (pd.isna(got[key]) and pd.isna(expected[key])), key
        assert json.dumps(batch.options[name], sort_keys=True, default=str) == json.dumps(
            alone.options, sort_keys=True, default=str)


@pytest.mark.parametrize("regression", [False, True], ids=["classification", "regression"])
@pytest.mark.parametrize("active", [True, False], ids=["active", "inactive"])
def test_overfit_along_a_column_constant_in_the_train_split(module_mlflow_home, active, regression):
    from sklearn.linear_model import LinearRegression, LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer

    from quorlin import DataSet
    from quorlin.models import QoSKLearnClassifier, QoSKLearnRegressor

    rng = np.random.default_rng(4)
    x = rng.normal(size=300)
    y = x + rng.normal(size=300)
    ds = DataSet(name="constant in train")
    ds.load_dataframe(pd.DataFrame({"x": x, "c": np.r_[np.full(200, 1.5), rng.normal(size=100)],
                                    "y": y if regression else (y > 0).astype(int)}))
    ds.set_target("y")
    ds.set_train_idx(np.arange(200))
    ds.set_test_idx(np.arange(200, 300))
    if not active:
        ds.set_inactive_features(["c"])
    first = FunctionTransformer(lambda rows: np.asarray(rows, dtype=float)[:, :1])
    model = (QoSKLearnRegressor(make_pipeline(first, LinearRegression())) if regression
             else QoSKLearnClassifier(make_pipeline(first, LogisticRegression()))).fit(ds.train_x, ds.train_y)
    res = SlicingOverfit(ds, model).run(features="c")
    # The train split's bins are its one value: one segment holds every row of both splits, its
    # label reaching from the least test value to the largest.
    (record,) = res.value
    assert (record["train-Size"], record["test-Size"]) == (200, 100)
    low, high = ds.get_data()[200:, 1].min(), ds.get_data()[200:, 1].max()
    assert record["Segment"] == "[" + su.number_edge_texts([low], [])[0] + ", " + su.number_edge_texts([high], [])[0] + "]"
