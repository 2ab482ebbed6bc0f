"""Dates as several programs write them: each table of a data set in a format of its own, ISO
stamps with and without times, and times whose UTC offset changes, read as instants."""
import itertools
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.local_dataset import LocalDataSet
from quorlin.utils._warning import QuorlinWarning

_N_TRAIN, _N_TEST = 300, 120
_RNG = np.random.default_rng(5)
_DAYS = pd.Series(pd.Timestamp("2020-01-01") + pd.to_timedelta(_RNG.integers(0, 1000, _N_TRAIN + _N_TEST), unit="D"))
# Some dates at a time of day, the others at midnight.
_STAMPS = _DAYS + pd.to_timedelta(np.where(_RNG.uniform(size=len(_DAYS)) < 0.6,
                                           _RNG.integers(1, 1440, len(_DAYS)), 0), unit="min")
_X = _RNG.normal(size=len(_DAYS))
_Y = _RNG.integers(0, 2, size=len(_DAYS))


def _written(stamps, fmt):
    """The stamps as a program writes them: "iso" drops the time at midnight."""
    if fmt == "iso":
        return pd.Series([str(stamp.date()) if stamp == stamp.normalize() else stamp.isoformat(sep=" ")
                          for stamp in stamps], dtype=object)
    return stamps.dt.strftime(fmt).astype(object)


def _true(stamps, fmt):
    """The dates the texts hold: ``pd.to_datetime`` with their true format."""
    texts = _written(stamps, fmt)
    return pd.to_datetime(texts, format="ISO8601" if fmt == "iso" else fmt)


def _frame(texts, rows):
    return pd.DataFrame({"d": list(texts), "x": _X[rows], "y": _Y[rows]})


def _pair(train_fmt, test_fmt, reference=False):
    train_rows, test_rows = np.arange(_N_TRAIN), np.arange(_N_TRAIN, _N_TRAIN + _N_TEST)
    stamps = _STAMPS if "%H" in train_fmt + test_fmt or "iso" in (train_fmt, test_fmt) else _DAYS
    write = _true if reference else _written
    train = _frame(write(stamps.iloc[train_rows].reset_index(drop=True), train_fmt), train_rows)
    test = _frame(write(stamps.iloc[test_rows].reset_index(drop=True), test_fmt), test_rows)
    ds = LocalDataSet("pair")
    ds.load_dataframe_train_test(train, test)
    ds.set_target("y")
    return ds


def _drift(ds, second="test"):
    return {metric: ds.data_drift_test("train", second, distance_metric=metric).value["Distance_Scores"]["d"]
            for metric in ("PSI", "KS", "WD1")}


# Train and test frames from two programs: each frame read in its own format, read as the true
# dates, and the drift that of the datetime64 storage, with a warning that names both formats.
@pytest.mark.parametrize("train_fmt, test_fmt", [
    ("%Y-%m-%d", "%d/%m/%Y"),
    ("%d/%m/%Y", "%Y-%m-%d"),
    ("%d.%m.%Y %H:%M", "%Y-%m-%d %H:%M:%S"),
    ("%m/%d/%Y %H:%M", "%d/%m/%Y"),
    ("%d/%m/%Y %H:%M", "%d/%m/%Y"),  # times in one frame and none in the other
    ("%b %d %Y", "%Y-%m-%d"),
])
def test_two_frames_in_two_formats_read_each_in_its_own(module_mlflow_home, train_fmt, test_fmt):
    with pytest.warns(QuorlinWarning) as caught:
        ds = _pair(train_fmt, test_fmt)
    messages = [str(w.message) for w in caught if "two formats" in str(w.message)]
    assert len(messages) == 1 and caught[0].filename == __file__
    assert messages[0].startswith("Column 'd' holds dates written in two formats, " + repr(train_fmt)
                                  + " in the train frame and " + repr(test_fmt) + " in the test frame")
    assert ds.feature_types[0] == "date"
    stamps = _STAMPS if "%H" in train_fmt + test_fmt else _DAYS
    expected = pd.concat([_true(stamps.iloc[:_N_TRAIN], train_fmt), _true(stamps.iloc[_N_TRAIN:], test_fmt)],
                         ignore_index=True)
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data()[:, 0]), pd.DatetimeIndex(expected))
    reference = _pair(train_fmt, test_fmt, reference=True)
    assert _drift(ds) == pytest.approx(_drift(reference), rel=1e-9, abs=1e-12)
    assert _drift(ds)["PSI"] < 0.5


def test_a_frame_whose_dates_read_both_ways_takes_the_main_frames_order(module_mlflow_home):
    days = pd.Series(pd.date_range("2021-01-01", periods=200, freq="D"))
    early = days[days.dt.day <= 12].reset_index(drop=True)
    train = pd.DataFrame({"d": days.dt.strftime("%d.%m.%Y"), "x": np.arange(200) * 1.0, "y": np.arange(200) % 2})
    # Both ways, read day first as the train frame's dates are.
    test = pd.DataFrame({"d": early.dt.strftime("%d/%m/%Y"), "x": np.ones(len(early)), "y": np.arange(len(early)) % 2})
    ds = LocalDataSet("ways")
    with pytest.warns(QuorlinWarning, match=r"'%d\.%m\.%Y' in the train frame and '%d/%m/%Y' in the test frame"):
        ds.load_dataframe_train_test(train, test)
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data("test", active_sample=True)[:, 0]),
                                  pd.DatetimeIndex(early))
    # The other way round: a train frame whose dates read both ways takes the test frame's order.
    with pytest.warns(QuorlinWarning, match=r"'%d/%m/%Y' in the train frame and '%d\.%m\.%Y' in the test frame"):
        ds.load_dataframe_train_test(test, train)
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data("train", active_sample=True)[:, 0]),
                                  pd.DatetimeIndex(early))
    # A train frame of ISO dates gives no order: pandas' month first, said in the warning with
    # the way to day first, which then reads the test frame's dates day first without a warning.
    iso = train.assign(d=days.dt.strftime("%Y-%m-%d"))
    fix = "frame['d'] = pd.to_datetime(frame['d'], format='%d/%m/%Y')"
    with pytest.warns(QuorlinWarning, match=r"The dates in the test frame read both month first and day first: "
                      r"they are read month first, as pandas reads them\. For day first, load the column of the "
                      r"test frame as dates made with its format: " + re.escape(fix) + r"\.$"):
        ds.load_dataframe_train_test(iso, test)
    assert ds.get_data("test", active_sample=True)[1, 0] == pd.Timestamp("2021-02-01")
    frame = test.copy()
    exec(fix, {"pd": pd, "frame": frame})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.load_dataframe_train_test(iso, frame)
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data("test", active_sample=True)[:, 0]),
                                  pd.DatetimeIndex(early))


@pytest.mark.parametrize("test_texts", [
    ["red", "blue"] * 30,                   # no dates
    ["01/02/2021", "2021-02-03"] * 30,      # dates, but in no one format
    ["2021-02-03", "13"] * 30,              # a number among them
    [None] * 60,                            # nothing to read
])
def test_a_column_that_is_no_date_in_some_frame_stays_as_it_was(module_mlflow_home, test_texts):
    train = _frame(_written(_DAYS.iloc[:100], "%d/%m/%Y"), np.arange(100))
    test = _frame(test_texts, np.arange(100, 160))
    ds, stacked = LocalDataSet("not"), LocalDataSet("stacked")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.load_dataframe_train_test(train, test)
    stacked.load_dataframe(pd.concat([train, test]))
    assert ds.feature_types == stacked.feature_types
    assert ds.feature_types[0] != "date" or test_texts[0] is None
    assert list(ds.to_df(raw_data=True)["d"]) == list(pd.concat([train, test])["d"])


def test_array_frames_in_two_formats(module_mlflow_home):
    train = _frame(_written(_DAYS.iloc[:_N_TRAIN], "%Y-%m-%d"), np.arange(_N_TRAIN)).to_numpy()
    test = _frame(_written(_DAYS.iloc[_N_TRAIN:], "%d/%m/%Y"), np.arange(_N_TRAIN, _N_TRAIN + _N_TEST)).to_numpy()
    ds = LocalDataSet("arrays")
    with pytest.warns(QuorlinWarning, match="Column 'X1' holds dates written in two formats"):
        ds.load_dataframe_train_test(train, test)
    assert ds.feature_types[0] == "date"
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data()[:, 0]), pd.DatetimeIndex(_DAYS))


# An extra split from a third program: read in the main table's format when it reads so, else
# in one of its own (warned of, the drift that of its true dates).
@pytest.mark.parametrize("main_fmt, extra_fmt", [
    ("%d/%m/%Y", "%Y-%m-%d"), ("%Y-%m-%d", "%d.%m.%Y %H:%M"), ("iso", "%m/%d/%Y %H:%M"),
])
def test_an_extra_split_in_a_format_of_its_own(module_mlflow_home, main_fmt, extra_fmt):
    stamps = _STAMPS if "%H" in main_fmt + extra_fmt or main_fmt == "iso" else _DAYS
    main_rows, extra_rows = np.arange(_N_TRAIN), np.arange(_N_TRAIN, _N_TRAIN + _N_TEST)
    main = _frame(_written(stamps.iloc[main_rows], main_fmt), main_rows)
    extra = _frame(_written(stamps.iloc[extra_rows], extra_fmt), extra_rows)
    datasets = []
    for reference in (False, True):
        ds = LocalDataSet("third")
        ds.load_dataframe(main.assign(d=_true(stamps.iloc[main_rows], main_fmt)) if reference else main)
        ds.set_target("y")
        ds.set_random_split(test_ratio=0.3, random_state=0)
        datasets.append(ds)
    with pytest.warns(QuorlinWarning, match="Column 'd' holds dates written in two formats, "
                      + repr("ISO8601" if main_fmt == "iso" else main_fmt) + " in the main table and "
                      + repr(extra_fmt) + " in the extra split 'third'"):
        datasets[0].set_raw_extra_data("third", extra)
    datasets[1].set_raw_extra_data("third", extra.assign(d=_true(stamps.iloc[extra_rows], extra_fmt).to_numpy()))
    expected = pd.DatetimeIndex(_true(stamps.iloc[extra_rows], extra_fmt))
    pd.testing.assert_index_equal(pd.DatetimeIndex(datasets[0].get_data("third")[:, 0]), expected)
    assert _drift(datasets[0], "third") == pytest.approx(_drift(datasets[1], "third"), rel=1e-9, abs=1e-12)


# ISO 8601 is one format whatever parts a stamp writes.
@pytest.mark.parametrize("texts", [
    ["2024-03-01", "2024-03-01 13:45:00", "2024-03-02 08:00:00"],
    ["2024-03-01 13:45", "2024-03-01", "2024-03-02T08:00:00.250"],
    ["2024-03-01T13:45:00", "2024-03-02 08:00:00.5", "2024-03-03"],
])
def test_iso_stamps_with_and_without_times_are_one_format(module_mlflow_home, texts):
    ds = LocalDataSet("iso")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.load_dataframe(pd.DataFrame({"d": texts * 40, "y": [0, 1] * 60}))
    assert ds.feature_types == ["date"]
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data()[:, 0]),
                                  pd.DatetimeIndex(pd.to_datetime(texts * 40, format="ISO8601")))


_YEARS_AGO = pd.Series(pd.Timestamp("1985-01-01") + pd.to_timedelta(_RNG.integers(0, 3650, 200 + 102), unit="D"))


def _ordinal(stamps):
    """Dates as "November 28th, 87": no format pandas can name, so read entry by entry."""
    suffix = {1: "st", 2: "nd", 3: "rd", 21: "st", 22: "nd", 23: "rd", 31: "st"}
    return pd.Series([stamp.strftime("%B ") + str(stamp.day) + suffix.get(stamp.day, "th") + stamp.strftime(", %y")
                      for stamp in stamps], dtype=object)


# Each frame is read by its own dates, whatever the other frame's are written as: a day above 12
# shows the order, and where none does, the warning says which order was taken.
@pytest.mark.parametrize("train_fmt, test_fmt, test_days, warned", [
    ("%y/%m/%d", "%d-%m-%Y", "any", "two formats, '%y/%m/%d' in the train frame and '%d-%m-%Y' in the test frame"),
    ("%d-%m-%Y", "%y/%m/%d", "any", "two formats, '%d-%m-%Y' in the train frame and '%y/%m/%d' in the test frame"),
    ("ordinal", "%d-%m-%Y", "any",
     "two formats, 'mixed' (each date read on its own) in the train frame and '%d-%m-%Y' in the test frame"),
    ("ordinal", "%m-%d-%Y", "at most 12", "The dates in the test frame read both month first and day first: they "
                                          "are read month first"),
], ids=["year first beside day first", "day first beside year first", "entry by entry beside day first",
        "entry by entry beside both ways"])
def test_each_frame_is_read_by_its_own_dates(module_mlflow_home, train_fmt, test_fmt, test_days, warned):
    train_days, days = _YEARS_AGO.iloc[:200].reset_index(drop=True), _YEARS_AGO.iloc[200:].reset_index(drop=True)
    if test_days == "at most 12":
        days = days[days.dt.day <= 12].reset_index(drop=True)
    write = lambda stamps, fmt: _ordinal(stamps) if fmt == "ordinal" else _written(stamps, fmt)  # noqa: E731
    ds = LocalDataSet("orders")
    with pytest.warns(QuorlinWarning) as caught:
        ds.load_dataframe_train_test(_frame(write(train_days, train_fmt), np.arange(200)),
                                     _frame(write(days, test_fmt), np.arange(200, 200 + len(days))))
    assert ds.feature_types[0] == "date"
    assert [str(w.message) for w in caught if warned in str(w.message)], [str(w.message) for w in caught]
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data("train", active_sample=True)[:, 0]),
                                  pd.DatetimeIndex(train_days))
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data("test", active_sample=True)[:, 0]),
                                  pd.DatetimeIndex(days))


_REGISTERED = itertools.count()


def _registered_back(ds):
    name = "registered-" + str(next(_REGISTERED))
    ds.register(name)
    back = LocalDataSet("back")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", QuorlinWarning)
        back.load_registered_data(name)
    return back


# An extra split whose program writes an open end as 9999-12-31, beside frames of another format
# (so that the split is held as the instants it reads as): those rows keep that date, read as
# the data set reads the split and in the version loaded back, the split added before
# registering or to the version loaded back.
@pytest.mark.parametrize("frames_fmt", ["%d %b %y", "%d/%m/%Y", "%m/%d/%Y %H:%M"])
@pytest.mark.parametrize("when", ["before registering", "after loading back"])
def test_a_far_sentinel_in_an_extra_split_is_kept(module_mlflow_home, frames_fmt, when):
    rows = np.arange(_N_TRAIN + _N_TEST + 40)
    days = _DAYS.iloc[rows[:_N_TRAIN + _N_TEST]].reset_index(drop=True)
    train = _frame(_written(days.iloc[:_N_TRAIN], frames_fmt), rows[:_N_TRAIN])
    test = _frame(_written(days.iloc[_N_TRAIN:], frames_fmt), rows[_N_TRAIN:_N_TRAIN + _N_TEST])
    late_days = _DAYS.iloc[:40].reset_index(drop=True)
    late_texts = _written(late_days, "%Y-%m-%d")
    late_texts[[3, 17]] = "9999-12-31"
    expected = pd.Series(np.asarray(late_days, dtype="datetime64[us]"))
    expected[[3, 17]] = np.datetime64("9999-12-31", "us")
    ds = LocalDataSet("sentinel")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", QuorlinWarning)
        ds.load_dataframe_train_test(train, test)
        ds.set_target("y")
    if when == "after loading back":
        ds = _registered_back(ds)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", QuorlinWarning)
        ds.set_raw_extra_data("late", _frame(late_texts, np.arange(40)))
    for reading in (ds, _registered_back(ds)):
        read = reading.get_data("late")[:, 0]
        assert [pd.Timestamp(stamp).to_datetime64().astype("datetime64[us]") for stamp in read] == list(expected)


# The frames' two-digit years read three ways; an extra split whose own dates read two ways (its
# years above 12, so not month first) shows no format to follow: the frames keep their reading,
# and no warning says that the split reads only in one format. A split that reads one way only
# is followed, and said.
@pytest.mark.parametrize("late_years, followed", [((2013, 2025), False), ((1970, 1999), True)])
def test_an_extra_split_that_reads_two_ways_shows_no_format(module_mlflow_home, late_years, followed):
    rng = np.random.default_rng(3)

    def drawn(years, n):
        return pd.Series(pd.to_datetime({"year": rng.integers(years[0], years[1] + 1, n),
                                         "month": rng.integers(1, 13, n), "day": rng.integers(1, 13, n)}))
    main_days, late_days = drawn((2001, 2012), 60), drawn(late_years, 50)
    main = pd.DataFrame({"d": main_days.dt.strftime("%y.%m.%d"), "x": np.arange(60.0), "y": np.arange(60) % 2})
    late = pd.DataFrame({"d": late_days.dt.strftime("%y.%m.%d"), "x": np.arange(50.0), "y": np.arange(50) % 2})
    ds = LocalDataSet("two ways")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", QuorlinWarning)
        ds.load_dataframe(main)
        ds.set_target("y")
    before = pd.DatetimeIndex(ds.get_data("main")[:, 0])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds.set_raw_extra_data("late", late)
    said = [str(w.message) for w in caught if "reads only in the format" in str(w.message)]
    main_read, late_read = pd.DatetimeIndex(ds.get_data("main")[:, 0]), pd.DatetimeIndex(ds.get_data("late")[:, 0])
    if followed:
        assert said and "reads only in the format '%y.%m.%d'" in said[0], said
        pd.testing.assert_index_equal(main_read, pd.DatetimeIndex(main_days))
        pd.testing.assert_index_equal(late_read, pd.DatetimeIndex(late_days))
    else:
        assert not said, said
        pd.testing.assert_index_equal(main_read, before)
