"""One reading of a date column over every table of a data set: a table's own order of day and
month, the order of the others for a table that reads both ways, and stamps without an offset
beside stamps at one read as UTC times, in text and datetime64 storage alike."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.local_dataset import LocalDataSet
from quorlin.utils._warning import QuorlinWarning


def _frame(dates, seed=0):
    n = len(dates)
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"d": list(dates) if not isinstance(dates, pd.Series) else dates.to_numpy(),
                         "x": rng.normal(size=n), "y": np.arange(n) % 2})


def _read(ds, split):
    return pd.DatetimeIndex(ds.get_data(split, active_sample=split in ("train", "test"))[:, 0])


def _utc(index):
    return index.tz_convert(None) if index.tz is not None else index


def _quiet(call):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return call()


_DAY_FIRST = ["24/02/2020", "13/12/2020", "05/01/2020"]


# A table's own dates show their order: the test frame beside them neither overrules it nor,
# when its own dates read both ways, keeps another order than the train frame's.
@pytest.mark.parametrize("test_dates, test_read, warned", [
    (["2020-03-04", "2020-05-06"], ["2020-03-04", "2020-05-06"], True),
    (["03/04/2020", "05/06/2020"], ["2020-04-03", "2020-06-05"], False),
    (["03/14/2020", "05/06/2020"], ["2020-03-14", "2020-05-06"], True),
    (["03.04.2020 10:00", "05.06.2020 11:30"], ["2020-04-03 10:00", "2020-06-05 11:30"], True),
], ids=["ISO", "both ways", "month first", "both ways in another format"])
def test_a_frame_is_read_in_the_order_its_own_dates_show(module_mlflow_home, test_dates, test_read, warned):
    alone = LocalDataSet("alone")
    _quiet(lambda: alone.load_dataframe(_frame(_DAY_FIRST)))
    ds = LocalDataSet("pair")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds.load_dataframe_train_test(_frame(_DAY_FIRST), _frame(test_dates, seed=1))
    assert bool(caught) == warned and all("two formats" in str(w.message) for w in caught)
    assert ds.feature_types[0] == "date"
    pd.testing.assert_index_equal(_read(ds, "train"), _read(alone, "main"))
    assert list(_read(ds, "train")) == [pd.Timestamp(day) for day in ("2020-02-24", "2020-12-13", "2020-01-05")]
    assert list(_read(ds, "test")) == [pd.Timestamp(day) for day in test_read]
    # The other way round: a train frame whose dates read both ways takes the test frame's order.
    _quiet(lambda: ds.load_dataframe_train_test(_frame(["03/04/2020", "05/06/2020"]), _frame(_DAY_FIRST)))
    assert list(_read(ds, "train")) == [pd.Timestamp("2020-04-03"), pd.Timestamp("2020-06-05")]


def _early(n=149):
    """Day-first dates of 2022 whose days are all 12 or less: alone, they read month first."""
    days = pd.Series(pd.date_range("2022-01-01", "2022-12-31", freq="D"))
    return days[days.dt.day <= 12].iloc[:n].reset_index(drop=True)


@pytest.mark.parametrize("extra_format", ["%d/%m/%Y", "%d.%m.%Y %H:%M"])
def test_an_extra_split_added_later_takes_the_order_of_the_frames(module_mlflow_home, extra_format):
    days = pd.Series(pd.date_range("2021-01-01", "2021-12-31", freq="D"))
    ds = LocalDataSet("later")
    with pytest.warns(QuorlinWarning, match="'%Y-%m-%d' in the train frame and '%d/%m/%Y' in the test frame"):
        ds.load_dataframe_train_test(_frame(days.iloc[:200].dt.strftime("%Y-%m-%d")),
                                     _frame(days.iloc[200:].dt.strftime("%d/%m/%Y")))
    ds.set_target("y")
    early = _early()
    _quiet(lambda: ds.set_raw_extra_data("late", _frame(early.dt.strftime(extra_format))))
    pd.testing.assert_index_equal(_read(ds, "late"), pd.DatetimeIndex(early))
    assert ds.summary(dataset="late").table["date"].loc["d"]["max"] == early.max()
    name = "later-" + ("dots" if "." in extra_format else "slashes")
    ds.register(name)
    back = LocalDataSet("back")
    back.load_registered_data(name)
    pd.testing.assert_index_equal(_read(back, "late"), pd.DatetimeIndex(early))
    pd.testing.assert_index_equal(_read(back, "test"), pd.DatetimeIndex(days.iloc[200:]))


def test_an_extra_split_of_dates_that_read_both_ways_beside_no_order_is_read_month_first_with_a_warning(
        module_mlflow_home):
    ds = LocalDataSet("guess")
    _quiet(lambda: ds.load_dataframe(_frame(pd.date_range("2021-01-01", periods=50).strftime("%Y-%m-%d"))))
    early = _early(30)
    with pytest.warns(QuorlinWarning, match=r"Column 'd' holds dates written in two formats, '%Y-%m-%d' in the main "
                      r"table and '%m/%d/%Y' in the extra split 'late'.* The dates in the extra split 'late' read "
                      r"both month first and day first: they are read month first, as pandas reads them\. "
                      r"For day first, load the column of the extra split 'late' as dates made with its format: "
                      r"frame\['d'\] = pd\.to_datetime\(frame\['d'\], format='%d/%m/%Y'\)\.$"):
        ds.set_raw_extra_data("late", _frame(early.dt.strftime("%d/%m/%Y")))
    assert _read(ds, "late")[1] == pd.Timestamp("2022-02-01")


def test_a_stamp_without_an_offset_never_takes_another_stamps_offset(module_mlflow_home):
    texts = ["2024-01-01 10:00:00+05:00", "2024-01-01 10:00:00", "2024-01-01 10:00:00-03:00", "2024-01-01 10:00:00"]
    ds = LocalDataSet("offsets")
    with pytest.warns(QuorlinWarning, match=r"^Column 'd' holds stamps at UTC offsets and 2 without one, such as "
                      r"'2024-01-01 10:00:00': they are read as UTC times\.") as caught:
        ds.load_dataframe(_frame(texts))
    assert len(caught) == 1 and caught[0].filename == __file__
    assert list(_utc(_read(ds, "main"))) == [pd.Timestamp(t) for t in ("2024-01-01 05:00", "2024-01-01 10:00",
                                                                       "2024-01-01 13:00", "2024-01-01 10:00")]
    # The warning's way to another offset reads them there.
    message = str(caught[0].message)
    frame = pd.DataFrame({"d": ["2024-01-01 10:00:00"]})
    code = message[message.index("frame['d'] ="):].rstrip(".").replace("ZONE", "'Europe/Berlin'")
    exec(code, {"pd": pd, "frame": frame})
    assert frame["d"][0] == pd.Timestamp("2024-01-01 10:00", tz="Europe/Berlin")


# Zoned or offset stamps in one frame beside stamps without one in the other, across a
# daylight-saving change: the naive stamps are UTC times, the column a date in every storage,
# and the drift that of the same instants held in UTC.
_HOURS = pd.Series(pd.date_range("2024-03-20", periods=800, freq="1h", tz="Europe/Berlin"))
_UTC_TIMES = _HOURS.dt.tz_convert("UTC").dt.tz_localize(None)
_ZONED = {
    "offset text": _HOURS.map(lambda stamp: stamp.isoformat()).astype(object),
    "UTC datetime64": _HOURS.dt.tz_convert("UTC"),
    "Berlin datetime64": _HOURS,
}
_NAIVE = {
    "naive text": _UTC_TIMES.dt.strftime("%Y-%m-%d %H:%M:%S").astype(object),
    "naive day-first text": _UTC_TIMES.dt.strftime("%d/%m/%Y %H:%M").astype(object),
    "naive datetime64": _UTC_TIMES,
}


@pytest.mark.parametrize("zoned", list(_ZONED))
@pytest.mark.parametrize("naive", list(_NAIVE))
@pytest.mark.parametrize("zoned_first", [True, False], ids=["zoned train", "zoned test"])
def test_naive_stamps_beside_zoned_ones_are_read_as_utc_times(module_mlflow_home, zoned, naive, zoned_first):
    first, second = (slice(0, 400), slice(400, 800)) if zoned_first else (slice(400, 800), slice(0, 400))
    zoned_rows, naive_rows = _ZONED[zoned].iloc[first], _NAIVE[naive].iloc[second]
    ds = LocalDataSet("zones")
    with pytest.warns(QuorlinWarning) as caught:
        if zoned_first:
            ds.load_dataframe_train_test(_frame(zoned_rows.reset_index(drop=True)),
                                         _frame(naive_rows.reset_index(drop=True), seed=1))
        else:
            ds.load_dataframe_train_test(_frame(naive_rows.reset_index(drop=True)),
                                         _frame(zoned_rows.reset_index(drop=True), seed=1))
    naive_split = "test" if zoned_first else "train"
    assert any(str(w.message).startswith("Column 'd' holds stamps at UTC offsets and 400 without one")
               and "read as UTC times" in str(w.message) for w in caught)
    ds.set_target("y")
    assert ds.feature_types[0] == "date"
    pd.testing.assert_index_equal(_utc(_read(ds, naive_split)), pd.DatetimeIndex(_UTC_TIMES.iloc[second]))
    pd.testing.assert_index_equal(_utc(_read(ds, "test" if not zoned_first else "train")),
                                  pd.DatetimeIndex(_UTC_TIMES.iloc[first]))
    train_rows, test_rows = (first, second) if zoned_first else (second, first)
    reference = LocalDataSet("reference")
    reference.load_dataframe_train_test(_frame(_UTC_TIMES.iloc[train_rows].reset_index(drop=True)),
                                        _frame(_UTC_TIMES.iloc[test_rows].reset_index(drop=True), seed=1))
    reference.set_target("y")
    for metric in ("PSI", "KS"):
        got = ds.data_drift_test(distance_metric=metric).value["Distance_Scores"]["d"]
        assert got == pytest.approx(reference.data_drift_test(distance_metric=metric).value["Distance_Scores"]["d"])


@pytest.mark.parametrize("main, extra, count", [
    (_ZONED["offset text"].iloc[:300], _NAIVE["naive text"].iloc[300:], 500),
    (_NAIVE["naive text"].iloc[:300], _ZONED["UTC datetime64"].iloc[300:], 300),
    (_ZONED["Berlin datetime64"].iloc[:300], _NAIVE["naive datetime64"].iloc[300:], 500),
], ids=["naive extra split", "zoned extra split", "naive datetime64 extra split"])
def test_an_extra_split_beside_stamps_of_the_other_kind(module_mlflow_home, main, extra, count):
    ds = LocalDataSet("extra-zones")
    _quiet(lambda: ds.load_dataframe(_frame(main.reset_index(drop=True))))
    with pytest.warns(QuorlinWarning) as caught:
        ds.set_raw_extra_data("late", _frame(extra.reset_index(drop=True)))
    naive = [str(w.message) for w in caught if "without one" in str(w.message)]
    assert len(naive) == 1 and re.match("Column 'd' holds stamps at UTC offsets and " + str(count) + " without one, "
                                        "such as .* in the (main table|extra split 'late'): they are read as UTC",
                                        naive[0])
    pd.testing.assert_index_equal(_utc(_read(ds, "late")), pd.DatetimeIndex(_UTC_TIMES.iloc[300:]))
    pd.testing.assert_index_equal(_utc(_read(ds, "main")), pd.DatetimeIndex(_UTC_TIMES.iloc[:300]))
