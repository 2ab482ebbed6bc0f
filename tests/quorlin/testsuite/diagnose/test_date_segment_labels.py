"""A date segment's label names exactly its rows: the rows inside its printed bounds, read in the
column's own zone, are the segment's rows, whatever the storage, the resolution of the stamps and
the bins, on every road that slices (the slicing tests and their comparisons)."""
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st
from sklearn.linear_model import LogisticRegression

from quorlin.testsuite.utils.slicing_utils import MISSING

_UNITS = {"day": "D", "hour": "h", "minute": "min", "second": "s"}
_ZONES = ["Europe/Paris", "America/New_York", "Asia/Kolkata", "UTC"]
_FIRST = pd.Timestamp("2021-01-01")


def _wall_times(values):
    """The stamps of a split's column as wall-clock times in their own zone (NaT where missing)."""
    stamps = pd.to_datetime(pd.Series(list(values), dtype=object))
    return stamps.dt.tz_localize(None) if stamps.dt.tz is not None else stamps


def _inside(label, wall, ends=None):
    """Rows whose wall-clock time lies inside a label's printed bounds, or that miss the date;
    with ``ends`` (the least and the largest bound of the feature's labels) those two bounds are
    open, as for bins taken from another split, whose outer segments reach past them."""
    if label == MISSING:
        return wall.isna().to_numpy()
    lo, hi = (pd.Timestamp(text) for text in label[1:-1].split(", "))
    lower = wall.notna() if ends is not None and lo == ends[0] else wall >= lo
    if ends is not None and hi == ends[1]:
        upper = wall.notna()
    else:
        upper = wall <= hi if label.endswith("]") else wall < hi
    return (lower & upper).to_numpy()


def _ends(records):
    """The least and the largest printed bound of every feature's labels."""
    bounds = {}
    for record in records:
        for feature, label in _labels(record):
            if label != MISSING:
                bounds.setdefault(feature, []).extend(pd.Timestamp(t) for t in label[1:-1].split(", "))
    return {feature: (min(found), max(found)) for feature, found in bounds.items()}


def _check_records(ds, records, dates, binned_elsewhere=False):
    """Each record's rows are the rows sliced that lie inside its printed bounds of every date.

    ``binned_elsewhere``: the bins were cut on another split (the train split of an overfit
    test), whose rows beyond its outer edges fold into the outer segments."""
    ends = _ends(records) if binned_elsewhere else {}
    sliced = {}
    for record in records:
        sliced.setdefault(record["Sample_Dataset"], set()).update(np.asarray(record["Sample_ID"]).tolist())
    for record in records:
        split = record["Sample_Dataset"]
        table = ds.get_data(split, active_sample=True)
        inside = np.ones(len(table), dtype=bool)
        for feature, label in _labels(record):
            assert feature in dates, feature
            inside &= _inside(label, _wall_times(table[:, ds.all_feature_names.index(feature)]), ends.get(feature))
        expected = sorted(set(np.flatnonzero(inside).tolist()) & sliced[split])
        assert sorted(np.asarray(record["Sample_ID"]).tolist()) == expected, (split, list(_labels(record)))


def _labels(record):
    if "Feature" in record:
        return [(record["Feature"], record["Segment"])]
    return [(record["Feature1"], record["Segment1"]), (record["Feature2"], record["Segment2"])]


def _stamps(wall, storage, zone):
    """Wall-clock times held as text, naive datetime64 or zoned datetime64 (a time that a clock
    change skips is moved past it)."""
    wall = pd.Series(wall)
    if storage == "text":
        whole_days = (wall.dropna() == wall.dropna().dt.normalize()).all()
        text = wall.dt.strftime("%Y-%m-%d" if whole_days else "%Y-%m-%d %H:%M:%S")
        return text.astype(object).where(wall.notna(), None)
    if storage == "naive":
        return wall
    return wall.dt.tz_localize(zone, ambiguous=np.ones(len(wall), dtype=bool), nonexistent="shift_forward")


def _data_set(columns, n, rng_seed, protected=False):
    from quorlin import DataSet

    rng = np.random.default_rng(rng_seed)
    x = rng.normal(size=n)
    frame = pd.DataFrame(dict(columns, x=x, y=((x + rng.normal(size=n)) > 0).astype(int)))
    ds = DataSet(name="dated")
    ds.load_dataframe(frame)
    ds.set_target("y")
    # The dates are sliced though the model does not read them.
    ds.set_inactive_features([name for name in columns])
    ds.set_random_split(test_ratio=0.5, random_state=0)
    if protected:
        ds.set_protected_data(pd.DataFrame({"g": rng.choice(["a", "b"], n)}))
    return ds


def _models(ds, names=("sk",)):
    from quorlin.models import QoSKLearnClassifier

    return [QoSKLearnClassifier(LogisticRegression(), name=name).fit(np.asarray(ds.train_x), ds.train_y)
            for name in names]


@st.composite
def _tables(draw):
    storage = draw(st.sampled_from(["text", "naive", "zoned"]))
    zone = draw(st.sampled_from(_ZONES))
    unit = draw(st.sampled_from(list(_UNITS)))
    n = draw(st.integers(12, 60))
    # Spans of a few units up to more than a year, across the clock changes of the zones.
    span = draw(st.sampled_from([3, 40, 500, 20000]))
    columns = {}
    for name in ("d", "e"):
        steps = draw(st.lists(st.integers(0, span), min_size=n, max_size=n))
        wall = _FIRST + pd.to_timedelta(np.asarray(steps), unit=_UNITS[unit])
        missing = draw(st.lists(st.booleans(), min_size=n, max_size=n)) if draw(st.booleans()) else [False] * n
        wall = pd.Series(wall).where(~np.asarray(missing))
        columns[name] = _stamps(wall, storage, zone)
    features = draw(st.sampled_from(["d", ("d", "e")]))
    return columns, n, features, draw(st.sampled_from(["uniform", "quantile"])), draw(st.integers(1, 8))


# A fixed seed and no example database: every run draws the same tables.
@seed(20261230)
@settings(max_examples=40, deadline=None, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(drawn=_tables())
def test_every_date_segment_holds_the_rows_inside_its_printed_bounds(module_mlflow_home, drawn):
    from quorlin import TestSuite

    columns, n, features, method, bins = drawn
    ds = _data_set(columns, n, 0)
    assert ds.all_feature_types[:2] == ["date", "date"]
    suite = TestSuite(ds, _models(ds)[0], name="dated")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a segment without both classes has no AUC
        result = suite.diagnose_slicing_accuracy(features=features, dataset="main", method=method, bins=bins)
    assert result.value
    _check_records(ds, result.value, ("d", "e"))


# Local days in Paris across both clock changes, some missing, and hourly stamps in New York.
_ROAD_N = 240
_ROAD_RNG = np.random.default_rng(5)
_ROAD_COLUMNS = {
    "d": _stamps(pd.Series(_FIRST + pd.to_timedelta(_ROAD_RNG.integers(0, 365, _ROAD_N), unit="D")).where(
        _ROAD_RNG.uniform(size=_ROAD_N) > 0.05), "zoned", "Europe/Paris"),
    "e": _stamps(pd.Series(_FIRST + pd.to_timedelta(_ROAD_RNG.integers(0, 365 * 24, _ROAD_N), unit="h")),
                 "zoned", "America/New_York"),
}
_GROUPS = {"g": {"feature": "g", "protected": "a", "reference": "b"}}


def _roads():
    from quorlin.testsuite.compare.slicing_accuracy import CompareSlicingAccuracy
    from quorlin.testsuite.compare.slicing_fairness import CompareSlicingFairness
    from quorlin.testsuite.compare.slicing_overfit import CompareSlicingOverfit
    from quorlin.testsuite.compare.slicing_reliability import CompareSlicingReliability
    from quorlin.testsuite.compare.slicing_robustness import CompareSlicingRobustness

    single = {
        "diagnose_slicing_accuracy": lambda ts, f, kw: ts.diagnose_slicing_accuracy(features=f, **kw),
        "diagnose_slicing_overfit": lambda ts, f, kw: ts.diagnose_slicing_overfit(features=f, **kw),
        "diagnose_slicing_reliability": lambda ts, f, kw: ts.diagnose_slicing_reliability(features=f, **kw),
        "diagnose_slicing_robustness": lambda ts, f, kw: ts.diagnose_slicing_robustness(features=f, n_repeats=2,
                                                                                        **kw),
        "diagnose_slicing_fairness": lambda ts, f, kw: ts.diagnose_slicing_fairness(_GROUPS, features=f, **kw),
    }
    compared = {
        "compare_slicing_accuracy": lambda ds, m, f, kw: CompareSlicingAccuracy(ds, m).run(f, **kw),
        "compare_slicing_overfit": lambda ds, m, f, kw: CompareSlicingOverfit(ds, m).run(f, **kw),
        "compare_slicing_reliability": lambda ds, m, f, kw: CompareSlicingReliability(ds, m).run(f, **kw),
        "compare_slicing_robustness": lambda ds, m, f, kw: CompareSlicingRobustness(ds, m).run(f, n_repeats=2,
                                                                                            **kw),
        "compare_slicing_fairness": lambda ds, m, f, kw: CompareSlicingFairness(ds, m).run(_GROUPS, f, **kw),
    }
    return single, compared


_SINGLE, _COMPARED = _roads()


def _records(value):
    """The segment records of a result's value: a list, or lists by group or by model."""
    if isinstance(value, list):
        return value
    return [record for part in value.values() for record in _records(part)]


@pytest.fixture(scope="module")
def road_case(module_mlflow_home):
    ds = _data_set(_ROAD_COLUMNS, _ROAD_N, 1, protected=True)
    return ds, _models(ds, ("one", "two"))


@pytest.mark.parametrize("road", list(_SINGLE) + list(_COMPARED))
@pytest.mark.parametrize("method", ["uniform", "quantile"])
def test_every_road_labels_date_segments_by_their_rows(road_case, road, method):
    from quorlin import TestSuite

    ds, models = road_case
    arguments = dict(method=method, bins=7)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if road in _SINGLE:
            suite = TestSuite(ds, models[0], name="roads")
            results = [_SINGLE[road](suite, f, arguments) for f in ("d", "e", ("d", "e"))]
        else:
            results = [_COMPARED[road](ds, models, f, arguments) for f in ("d", "e")]
    for result in results:
        records = _records(result.value)
        assert records
        _check_records(ds, records, ("d", "e"), binned_elsewhere=road.endswith("overfit"))
    # Local days of Paris are written as days; New York's hours with their minutes.
    labels = [r["Segment"] for r in _records(results[0].value) if r["Segment"] != MISSING]
    assert all(len(label) == len("[2021-01-01, 2021-02-01)") for label in labels), labels
    assert labels[0].startswith("[" + str(_ROAD_COLUMNS["d"].dropna().min().date()) + ", ")
    hours = [r["Segment"] for r in _records(results[1].value)]
    assert all(len(label) == len("[2021-01-01 05:00, 2021-02-01 05:00)") for label in hours), hours
