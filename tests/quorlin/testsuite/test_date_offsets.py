"""Text times whose UTC offset changes at a daylight-saving change (+01:00 / +02:00) are read as
instants, in UTC: every test that reads dates gives what it gives for the same instants held as
datetime64 (UTC) values."""
import numpy as np
import pandas as pd
import pytest

N = 360
GROUPS = {"g": {"feature": "g", "protected": 1, "reference": 0}}
# Every three hours across the spring change of 2024 in Berlin.
STAMPS = pd.Series(pd.date_range("2024-03-10 10:00", periods=N, freq="3h", tz="Europe/Berlin"))
TEXTS = STAMPS.map(lambda stamp: stamp.isoformat()).astype(object)
INSTANTS = STAMPS.dt.tz_convert("UTC").dt.tz_localize(None)


def _frame(dates):
    rng = np.random.RandomState(0)
    x = rng.normal(size=(N, 2))
    y = (rng.uniform(size=N) < 1 / (1 + np.exp(-2 * x[:, 0]))).astype(int)
    return pd.DataFrame({"d": dates, "x1": x[:, 0], "x2": x[:, 1], "y": y})


@pytest.fixture(scope="module")
def suites(module_mlflow_home):
    """Per layout and storage: the data set and a test suite of a model fitted on x1 and x2.
    "one table" splits one table at random; "two frames" loads the winter rows (+01:00 only) as
    the train frame and the summer rows (+02:00 only) as the test frame."""
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoLogisticRegression

    built = {}

    def build(layout, storage, dates_active=False):
        if (layout, storage, dates_active) not in built:
            frame = _frame(TEXTS if storage == "text" else INSTANTS)
            ds = DataSet(name="offsets")
            if layout == "one table":
                ds.load_dataframe(frame)
                ds.set_target("y")
                ds.set_random_split(test_ratio=0.4, random_state=0)
            else:
                winter = TEXTS.str.endswith("+01:00").to_numpy()
                ds.load_dataframe_train_test(frame[winter], frame[~winter])
                ds.set_target("y")
            if dates_active:
                built[layout, storage, dates_active] = ds, None
                return ds, None
            ds.set_inactive_features(["d"])
            ds.set_protected_data(pd.DataFrame({"g": np.arange(N) % 2}))
            model = QoLogisticRegression().fit(ds.train_x, ds.train_y)
            built[layout, storage, dates_active] = ds, TestSuite(ds, model, name="offsets")
        return built[layout, storage, dates_active]

    return build


def _segments(value):
    """The segments of a slicing result (per group for fairness): labels, sizes, scores."""
    if isinstance(value, dict):
        return pd.concat({key: _segments(records) for key, records in value.items()})
    return pd.DataFrame([{key: record[key] for key in record
                          if key.startswith("Segment") and key != "Segment_Info" or key.endswith(("Size", "AUC"))}
                         for record in value])


RUNS = {
    "drift": lambda ds, ts: ds.data_drift_test(distance_metric="KS").value["Distance_Scores"]["d"],
    "drift PSI": lambda ds, ts: ds.data_drift_test(distance_metric="PSI").value["Distance_Scores"]["d"],
    "slicing accuracy": lambda ds, ts: ts.diagnose_slicing_accuracy(features="d", bins=4),
    "slicing pair": lambda ds, ts: ts.diagnose_slicing_accuracy(features=("d", "x1"), bins=3),
    "slicing overfit": lambda ds, ts: ts.diagnose_slicing_overfit(features="d", bins=4),
    "slicing reliability": lambda ds, ts: ts.diagnose_slicing_reliability(features="d", bins=4),
    "slicing robustness": lambda ds, ts: ts.diagnose_slicing_robustness(features="d", bins=4, n_repeats=2),
    "slicing fairness": lambda ds, ts: ts.diagnose_slicing_fairness(GROUPS, features="d", bins=4),
}


@pytest.mark.parametrize("layout", ["one table", "two frames"])
@pytest.mark.parametrize("run", list(RUNS))
def test_times_at_changing_offsets_read_as_instants(suites, layout, run):
    drift = run.startswith("drift")
    text_ds, text_ts = suites(layout, "text", drift)
    date_ds, date_ts = suites(layout, "datetime64", drift)
    assert text_ds.all_feature_types[0] == "date"
    got, expected = RUNS[run](text_ds, text_ts), RUNS[run](date_ds, date_ts)
    if drift:
        assert got == pytest.approx(expected)
    else:
        got, expected = _segments(got.value), _segments(expected.value)
        assert len(got) > 1 and got.filter(like="Segment").iloc[0, 0].startswith("[2024-03")
        pd.testing.assert_frame_equal(got, expected)
    if run == "drift" and layout == "two frames":
        assert got == pytest.approx(1.0)  # every winter instant before every summer one


def test_the_data_and_its_summary_read_the_instants(module_mlflow_home):
    from quorlin import DataSet

    ds = DataSet(name="offsets-summary")
    ds.load_dataframe(_frame(TEXTS))
    ds.set_target("y")
    read = pd.DatetimeIndex(ds.get_data()[:, 0])
    pd.testing.assert_index_equal(read.tz_convert(None), pd.DatetimeIndex(INSTANTS))
    record = ds.summary().table["date"].loc["d"]
    assert pd.Timestamp(record["min"]).tz_convert(None) == INSTANTS.min()
    assert pd.Timestamp(record["max"]).tz_convert(None) == INSTANTS.max()
