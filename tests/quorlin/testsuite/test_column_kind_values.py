"""Values a column of a known kind can hold, read as what they are or refused by name: dates beyond
nanoseconds (a 9999-12-31 sentinel) in every storage give the figures of their own day numbers, a
bool is a two-valued number to ALE, time spans and mixed columns are refused by name where a test
varies its features over numbers (and read as their seconds where a test only cuts them), and a
column of complex numbers is refused at load."""
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

from column_kinds import last_column

N = 300
_RNG = np.random.default_rng(11)
_DAYS = _RNG.integers(0, 3000, N)
_STAMPS = (np.datetime64("2015-01-01", "D") + _DAYS.astype("timedelta64[D]")).astype("datetime64[s]")
# The sentinel of an open end in 5 of 300 rows, and a few missing dates.
_STAMPS[::60] = np.datetime64("9999-12-31", "s")
_STAMPS[7::23] = np.datetime64("NaT", "s")
X = _RNG.normal(size=N)
Y = ((_DAYS > 1500) ^ (X > 1)).astype(int)
DAY_NUMBERS = _STAMPS.astype("datetime64[D]").astype(np.int64).astype(float)
DAY_NUMBERS[np.isnat(_STAMPS)] = np.nan
FAR = {
    "datetime64[s]": pd.Series(_STAMPS),
    "datetime64[us]": pd.Series(_STAMPS.astype("datetime64[us]")),
    "pyarrow timestamp[us]": pd.Series(_STAMPS.astype("datetime64[us]")).astype("timestamp[us][pyarrow]"),
    "Python datetimes": pd.Series(_STAMPS.astype("datetime64[us]").astype(object), dtype=object),
}


def _quiet(call):
    with warnings.catch_warnings():
        # Missing dates are left out of some tests with a warning: not the matter here.
        warnings.simplefilter("ignore")
        return call()


def _suite(column, name="far"):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoSKLearnClassifier

    ds = DataSet(name=name)
    _quiet(lambda: ds.load_dataframe(pd.DataFrame({"d": column, "x": X, "y": Y})))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    model = make_pipeline(FunctionTransformer(last_column), LogisticRegression()).fit(ds.train_x, ds.train_y)
    return TestSuite(ds, QoSKLearnClassifier(model, name="x alone")), ds


@pytest.fixture(scope="module")
def on_day_numbers(module_mlflow_home):
    return _suite(pd.Series(DAY_NUMBERS))[0]


@pytest.mark.parametrize("storage", list(FAR))
def test_a_date_beyond_nanoseconds_gives_the_figures_of_its_day_numbers(on_day_numbers, storage):
    suite, ds = _suite(FAR[storage])
    assert ds.feature_types[0] == "date"
    test_rows = np.asarray(ds.test_idx)
    # Every present test date has its segment, the sentinels the last one; only missing ones are "Missing".
    table = _quiet(lambda: suite.diagnose_slicing_accuracy(features="d", method="quantile").table)
    counted = on_day_numbers.diagnose_slicing_accuracy(features="d", method="quantile").table
    assert int(table.loc[table["Segment"] == "Missing", "Size"].sum()) == int(np.isnan(DAY_NUMBERS[test_rows]).sum())
    assert sorted(table["Size"]) == sorted(counted["Size"])
    assert table["Segment"].str.endswith("9999-12-31]").sum() == 1
    # Drift: the distance of the dates given, as SciPy measures it on their days.
    train, test = DAY_NUMBERS[np.asarray(ds.train_idx)], DAY_NUMBERS[test_rows]
    expected = ks_2samp(train[~np.isnan(train)], test[~np.isnan(test)]).statistic
    drift = _quiet(lambda: ds.data_drift_test(distance_metric="KS")).value["Distance_Scores"]["d"]
    np.testing.assert_allclose(drift, expected, rtol=1e-9)
    # The tests that read the dates as numbers read their day numbers.
    for run in (lambda ts: ts.diagnose_resilience(method="worst-cluster", n_clusters=3).value,
                lambda ts: ts.diagnose_weakness_region(geometry_method="carf", geometry_n_estimators=10,
                                                       mi_n_estimators=10, mi_n_splits=2, bins=3,
                                                       min_count=5).value):
        value, numbers = _quiet(lambda: run(suite)), _quiet(lambda: run(on_day_numbers))
        if "weak_sample_mask" in numbers:
            for key in ("geometry_scores", "mi_scores", "weak_sample_mask"):
                np.testing.assert_allclose(value[key], numbers[key], err_msg=key)
        else:
            for alpha in numbers:
                assert value[alpha]["data_info"]["sample_idx1"] == numbers[alpha]["data_info"]["sample_idx1"]
                np.testing.assert_allclose(value[alpha]["score"], numbers[alpha]["score"], rtol=1e-9)


@pytest.mark.parametrize("storage", list(FAR))
def test_train_and_test_frames_keep_their_dates_beyond_nanoseconds(module_mlflow_home, storage):
    from quorlin import DataSet
    from quorlin.data._dates import instant_numbers

    table = pd.DataFrame({"d": FAR[storage], "x": X, "y": Y})
    # The test frame's dates in nanoseconds, as pandas makes them, beside the train frame's far ones.
    test = table[150:].assign(d=pd.Series(pd.to_datetime(["2020-01-01"] * (N - 150))).to_numpy())
    for train, test in ((table[:150], table[150:]), (table[:150], test)):
        ds = DataSet(name="frames")
        _quiet(lambda: ds.load_dataframe_train_test(train, test))
        assert ds.feature_types[0] == "date"
        expected = np.concatenate([DAY_NUMBERS[:150], instant_numbers(test["d"], "D")])
        np.testing.assert_array_equal(instant_numbers(ds.get_data()[:, 0], "D"), expected)


@pytest.mark.parametrize("written", ["%Y-%m-%d", "%d/%m/%Y %H:%M"])
def test_a_csv_column_of_dates_keeps_its_sentinel_and_its_type(module_mlflow_home, tmp_path, written):
    from quorlin import DataSet
    from quorlin.data._dates import instant_numbers

    dates = pd.Series(_STAMPS).dt.strftime(written).where(pd.Series(_STAMPS).notna(), "")
    path = tmp_path / "far.csv"
    pd.DataFrame({"d": dates, "x": X, "y": Y}).to_csv(path, index=False)
    ds = DataSet(name="far csv")
    _quiet(lambda: ds.load_csv(str(path)))
    assert ds.feature_types[0] == "date"
    np.testing.assert_array_equal(instant_numbers(ds.get_data()[:, 0], "D"), DAY_NUMBERS)


def _flags(name):
    from quorlin import DataSet

    rng = np.random.default_rng(3)
    flag = rng.uniform(size=N) > 0.5
    x = rng.normal(size=N)
    ds = DataSet(name=name)
    ds.load_dataframe(pd.DataFrame({"b": flag if name == "bool" else flag.astype(int), "x": x, "y": 0.3 * flag + x}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    return ds


def test_ale_hands_a_bool_to_the_model_as_the_number_it_is(module_mlflow_home):
    from quorlin import TestSuite
    from quorlin.models import QoRegressor, QoXGBRegressor

    def answer(rows):
        rows = np.asarray(rows)
        return 0.3 * rows[:, 0].astype(float) + rows[:, 1].astype(float)

    effects = {}
    for name in ("bool", "0 and 1"):
        ds = _flags(name)
        booster = QoXGBRegressor(n_estimators=10, max_depth=2, n_jobs=1, random_state=0).fit(ds.train_x, ds.train_y)
        for model in (QoRegressor(answer, name="function"), booster):
            effects[name, model.name] = np.sort(TestSuite(ds, model).explain_ale(features="b").value["Effect"])
    # The function's effects lie 0.3 apart, as its answers do; the booster's are those of 0 and 1.
    np.testing.assert_allclose(np.diff(effects["bool", "function"]), [0.3], rtol=1e-9)
    for model in ("function", booster.name):
        np.testing.assert_allclose(effects["bool", model], effects["0 and 1", model], rtol=1e-6)


def _with_column(column, name="kinds"):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoSKLearnClassifier

    ds = DataSet(name=name)
    ds.load_dataframe(pd.DataFrame({"c": column, "x": X, "y": Y}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": np.arange(N) % 2}))
    model = make_pipeline(FunctionTransformer(last_column), LogisticRegression()).fit(ds.train_x, ds.train_y)
    return TestSuite(ds, QoSKLearnClassifier(model, name="x alone"))


_SPANS = pd.Series(pd.to_timedelta(_RNG.integers(0, 48, N), unit="h"))
# The same spans in each storage users hold them in: pandas', pyarrow's and Python's objects.
_SPAN_STORAGES = {
    "timedelta64[ns]": _SPANS,
    "duration[us][pyarrow]": _SPANS.astype("duration[us][pyarrow]"),
    "Python timedeltas": pd.Series(list(_SPANS.dt.to_pytimedelta()), dtype=object),
}
_MIXED = pd.Series([int(v) if v < 7 else "x" for v in _RNG.integers(0, 9, N)], dtype=object)
_GROUPS = {"g": {"feature": "g", "protected": 0, "reference": 1}}
# The roads that vary a feature over numbers (or hand the model numbers there), with the column named.
_VARYING = {
    "explain_pdp": lambda ts: ts.explain_pdp(features="c"),
    "explain_ale": lambda ts: ts.explain_ale(features="c"),
    "explain_hstatistic": lambda ts: ts.explain_hstatistic(features=("c", "x")),
    "diagnose_mitigate_unfair_binning": lambda ts: ts.diagnose_mitigate_unfair_binning(_GROUPS, binning_features="c"),
}


@pytest.mark.parametrize("kind, column, words", [
    *[("durations", spans, "the duration feature 'c' \\(time spans, such as Timedelta\\(")
      for spans in _SPAN_STORAGES.values()],
    ("ints and text", _MIXED, "the mixed feature 'c' \\(numbers beside text, such as \\d, 'x'\\)"),
])
def test_a_test_that_varies_a_feature_over_numbers_refuses_time_spans_and_mixed_columns_by_name(
        module_mlflow_home, kind, column, words):
    suite = _with_column(column)
    roads = dict(_VARYING)
    if kind == "durations":
        roads["diagnose_robustness"] = lambda ts: ts.diagnose_robustness(n_repeats=2)
        roads["diagnose_slicing_robustness"] = lambda ts: ts.diagnose_slicing_robustness(features="x", n_repeats=2)
    for test, call in roads.items():
        with pytest.raises(ValueError, match=words + ".*DataSet.set_inactive_features\\(\\['c'\\]\\)"):
            _quiet(lambda: call(suite))


@pytest.mark.parametrize("storage", list(_SPAN_STORAGES))
def test_a_test_that_cuts_time_spans_reads_them_as_their_seconds(module_mlflow_home, storage):
    suites = (_with_column(_SPAN_STORAGES[storage], "spans"), _with_column(_SPANS.dt.total_seconds(), "seconds"))
    for run in (lambda ts: ts.diagnose_slicing_accuracy(features="c"),
                lambda ts: ts.diagnose_slicing_overfit(features="c", n_estimators=10)):
        spans, seconds = (run(suite).table.reset_index(drop=True) for suite in suites)
        pd.testing.assert_frame_equal(spans, seconds)


@pytest.mark.parametrize("column", [
    pd.Series(X + 1j * X), pd.Series(list(X + 1j), dtype=object),
], ids=["complex128", "complex objects"])
def test_a_column_of_complex_numbers_is_refused_at_load_by_name(module_mlflow_home, column):
    from quorlin import DataSet

    words = ("^Column 'z' holds complex numbers, which no test measures and no model reads: the data set takes real "
             "numbers\\. Convert it first, for example frame\\['z'\\]\\.abs\\(\\) \\(their magnitudes\\), or "
             "frame\\['z'\\]\\.real and frame\\['z'\\]\\.imag as two columns\\.$")
    table = pd.DataFrame({"z": column, "x": X, "y": Y})
    ds = DataSet(name="complex")
    with pytest.raises(ValueError, match=words):
        ds.load_dataframe(table)
    with pytest.raises(ValueError, match=words):
        ds.load_dataframe_train_test(table[:200], table[200:])
    ds.load_dataframe(table.assign(z=X))
    with pytest.raises(ValueError, match=words):
        ds.set_raw_extra_data("later", table)


_SECONDS = pd.Series(_RNG.integers(0, 48 * 3600, N).astype(float)).mask(np.arange(N) % 13 == 0)
_AS_SECONDS = {
    "timedelta64[ns]": pd.to_timedelta(_SECONDS, unit="s"),
    "duration[us][pyarrow]": pd.to_timedelta(_SECONDS, unit="s").astype("duration[us][pyarrow]"),
    "Python timedeltas": pd.Series([None if pd.isna(v) else v.to_pytimedelta()
                                    for v in pd.to_timedelta(_SECONDS, unit="s")], dtype=object),
}
_INTEGERS = _RNG.integers(0, 40, N)
_AS_NUMBERS = {
    "ints beside numeric text": pd.Series([str(v) if i % 3 == 0 else int(v) for i, v in enumerate(_INTEGERS)],
                                          dtype=object),
}


@pytest.mark.parametrize("column, numbers", [(column, _SECONDS) for column in _AS_SECONDS.values()]
                         + [(column, pd.Series(_INTEGERS.astype(float))) for column in _AS_NUMBERS.values()],
                         ids=list(_AS_SECONDS) + list(_AS_NUMBERS))
@pytest.mark.parametrize("metric", ["PSI", "KS", "WD1"])
def test_drift_measures_durations_as_their_seconds_and_numeric_text_as_its_numbers(module_mlflow_home, column,
                                                                                   numbers, metric):
    from quorlin import DataSet

    drifts = []
    for values in (column, numbers):
        ds = DataSet(name="drift")
        _quiet(lambda: ds.load_dataframe(pd.DataFrame({"c": values, "x": X, "y": Y})))
        ds.set_random_split(random_state=0)
        assert ds.feature_types[0] == "numerical"
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # no "numbers and text together"
            result = ds.data_drift_test(distance_metric=metric)
        drifts.append(result)
    given, expected = (result.value["Distance_Scores"]["c"] for result in drifts)
    assert np.isfinite(expected)
    np.testing.assert_allclose(given, expected, rtol=1e-12)
    if metric == "KS":
        # SciPy's statistic of the numbers themselves.
        values = np.asarray(numbers, dtype=float)
        train, test = values[np.asarray(ds.train_idx)], values[np.asarray(ds.test_idx)]
        np.testing.assert_allclose(given, ks_2samp(train[~np.isnan(train)], test[~np.isnan(test)]).statistic,
                                   rtol=1e-12)
    assert ("density", "c") in drifts[0].options or "c" in drifts[0].options["density"]
