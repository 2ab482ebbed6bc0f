"""Dates written as text: one reading per column for the whole data set, compared as dates, and
a warning where the reading is a guess."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.local_dataset import LocalDataSet
from quorlin.utils._warning import QuorlinWarning

_N = 400
_RNG = np.random.default_rng(3)
# Days over three years, at a time of day, so that "%H:%M" formats have times to read.
_STAMPS = pd.Series(pd.Timestamp("2019-03-01 07:30") + pd.to_timedelta(_RNG.integers(0, 1100, _N), unit="D")
                    + pd.to_timedelta(_RNG.integers(0, 1440, _N), unit="min"))
_FEATURE = _RNG.normal(size=_N)
_TARGET = _RNG.integers(0, 2, size=_N)


def _column(fmt, storage, order, gaps):
    """(text column, datetime64 column of the same dates) in one storage, row order and gaps."""
    stamps = _STAMPS if "%H" in fmt else _STAMPS.dt.normalize()
    rows = {"chronological": np.argsort(stamps.to_numpy(), kind="stable"),
            "reversed": np.argsort(stamps.to_numpy(), kind="stable")[::-1],
            "shuffled": np.random.default_rng(0).permutation(_N)}[order]
    stamps = stamps.iloc[rows].reset_index(drop=True)
    texts = stamps.dt.strftime(fmt).astype(object)
    if gaps:
        texts[::7] = None
        stamps[::7] = pd.NaT
    return texts.astype(storage), stamps, rows


def _data_set(column, rows, split):
    ds = LocalDataSet("dates")
    ds.load_dataframe(pd.DataFrame({"d": column, "x": _FEATURE[rows], "y": _TARGET[rows]}))
    ds.set_target("y")
    if split == "random":
        ds.set_random_split(test_ratio=0.3, random_state=1)
    else:
        # Every training date before every test date: a total drift in time.
        order = np.argsort(_STAMPS.to_numpy()[rows], kind="stable")
        ds.set_train_idx(order[:280])
        ds.set_test_idx(order[280:])
    return ds


def _year_first_too(fmt):
    """Day-first dates with two-digit years of 2001 to 2028 ("01.03.21"): their years read as days,
    so that every date reads year first as well, and the reading taken is warned of."""
    return (pytest.warns(QuorlinWarning, match="^Column 'd': every date reads both day first and year first, ")
            if "%y" in fmt else warnings.catch_warnings())


def _scores(ds):
    return {metric: ds.data_drift_test(distance_metric=metric).value["Distance_Scores"]["d"]
            for metric in ("PSI", "KS", "WD1")}


# Every text date column is compared as its dates are in datetime64 storage: no drift on a
# random split, a total drift (KS near 1) when training dates all come before test dates.
@pytest.mark.parametrize("fmt", ["%Y-%m-%d", "%Y-%m-%d %H:%M", "%d/%m/%Y", "%d.%m.%Y", "%d/%m/%y",
                                 "%d.%m.%y %H:%M", "%m/%d/%Y"])
@pytest.mark.parametrize("storage", [object, "string", "category"])
@pytest.mark.parametrize("order", ["chronological", "reversed", "shuffled"])
@pytest.mark.parametrize("gaps", [False, True], ids=["no gaps", "gaps"])
def test_text_dates_drift_as_their_datetime64_storage(module_mlflow_home, fmt, storage, order, gaps):
    texts, stamps, rows = _column(fmt, storage, order, gaps)
    for split in ("random", "time"):
        with _year_first_too(fmt):
            text_ds = _data_set(texts, rows, split)
        date_ds = _data_set(stamps, rows, split)
        assert text_ds.feature_types[0] == date_ds.feature_types[0] == "date"
        expected = _scores(date_ds)
        assert _scores(text_ds) == pytest.approx(expected, rel=1e-9, abs=1e-12)
        if split == "random":
            assert expected["PSI"] < 0.5
        else:
            assert expected["KS"] > 0.99


# Month names, whichever month the first date is in: "May" is a full name and an abbreviation
# alike, and September is abbreviated "Sep" or "Sept". Each column is typed date, reads as its
# dates and drifts as they do in datetime64 storage, in text and string storage.
@pytest.mark.parametrize("fmt", ["%d %b %Y", "%d %B %Y", "%b %d, %Y %H:%M", "%d-%b-%y", "Sept %d %b %Y",
                                 "Sept %d-%b-%y"])
@pytest.mark.parametrize("month", range(1, 13))
def test_month_names_are_dates_whatever_month_comes_first(module_mlflow_home, fmt, month):
    sept = fmt.startswith("Sept ")
    fmt = fmt.removeprefix("Sept ")
    stamps = (_STAMPS if "%H" in fmt else _STAMPS.dt.normalize())
    rows = np.argsort(stamps.to_numpy(), kind="stable")
    # The row order starts at the first date of the month, and wraps round.
    start = int(np.flatnonzero(stamps.iloc[rows].dt.month.to_numpy() == month)[0])
    rows = np.roll(rows, -start)
    stamps = stamps.iloc[rows].reset_index(drop=True)
    texts = stamps.dt.strftime(fmt).astype(object)
    if sept:
        texts = texts.str.replace("Sep", "Sept")
        assert texts.str.contains("Sept").any()
    date_ds = _data_set(stamps, rows, "random")
    for storage in (object, "string"):
        with _year_first_too(fmt):
            text_ds = _data_set(texts.astype(storage), rows, "random")
        assert text_ds.feature_types[0] == "date", storage
        pd.testing.assert_index_equal(pd.DatetimeIndex(text_ds.get_data()[:, 0]), pd.DatetimeIndex(stamps))
        assert _scores(text_ds) == pytest.approx(_scores(date_ds), rel=1e-9, abs=1e-12)


def _early_rows(fmt):
    """Day-first dates of 2022 and 2023 whose days are all 12 or less, as text and as dates."""
    days = pd.Series(pd.date_range("2022-01-01", "2023-12-31", freq="D"))
    early = days[days.dt.day <= 12].iloc[::5].reset_index(drop=True)
    return early.dt.strftime(fmt).astype(object), early


def _main_table(fmt, n=300):
    days = pd.Series(pd.date_range("2021-01-01", periods=n, freq="D"))
    return pd.DataFrame({"d": days.dt.strftime(fmt), "x": np.arange(n) % 7 * 1.0, "y": np.arange(n) % 2}), days


# Dates whose days are all 12 or less read month first on their own; in a data set whose main
# table reads day first, they are read day first, in every access.
@pytest.mark.parametrize("fmt", ["%d/%m/%Y", "%d.%m.%y", "%d-%m-%Y %H:%M"])
@pytest.mark.parametrize("storage", [object, "string", "category"])
def test_an_extra_split_is_read_in_the_main_tables_format(module_mlflow_home, fmt, storage):
    main, _ = _main_table(fmt)
    texts, early = _early_rows(fmt)
    extra = pd.DataFrame({"d": texts.astype(storage), "x": np.ones(len(texts)), "y": np.arange(len(texts)) % 2})
    ds = LocalDataSet("early")
    with _year_first_too(fmt):
        ds.load_dataframe(main)
    ds.set_target("y")
    ds.set_random_split()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.set_raw_extra_data("early", extra)
    read = pd.DatetimeIndex(ds.get_data("early")[:, 0])
    pd.testing.assert_index_equal(read, pd.DatetimeIndex(early))
    record = ds.summary(dataset="early").table["date"].loc["d"]
    assert pd.Timestamp(record["max"]) == early.max() and pd.Timestamp(record["min"]) == early.min()
    # The drift of the extra split against the training rows is that of its true dates.
    reference = LocalDataSet("early-dates")
    reference.load_dataframe(main.assign(d=pd.to_datetime(main["d"], format=fmt)))
    reference.set_target("y")
    reference.set_random_split()
    reference.set_raw_extra_data("early", extra.assign(d=early))
    for metric in ("PSI", "KS"):
        got = ds.data_drift_test("train", "early", distance_metric=metric).value["Distance_Scores"]["d"]
        expected = reference.data_drift_test("train", "early", distance_metric=metric).value["Distance_Scores"]["d"]
        assert got == pytest.approx(expected)


@pytest.mark.parametrize("test_first", [False, True], ids=["train has the days above 12", "test has them"])
def test_a_test_frame_is_read_in_the_format_of_the_stacked_table(module_mlflow_home, test_first):
    main, days = _main_table("%d/%m/%Y")
    texts, early = _early_rows("%d/%m/%Y")
    small = pd.DataFrame({"d": texts, "x": np.ones(len(texts)), "y": np.arange(len(texts)) % 2})
    ds = LocalDataSet("pair")
    train, test = (small, main) if test_first else (main, small)
    ds.load_dataframe_train_test(train, test)
    ds.set_target("y")
    assert ds.feature_types[0] == "date"
    read = pd.DatetimeIndex(ds.get_data("test" if not test_first else "train", active_sample=True)[:, 0])
    pd.testing.assert_index_equal(read, pd.DatetimeIndex(early))
    # Total drift in time between the two frames (all of 2021 against 2022 and 2023).
    assert ds.data_drift_test(distance_metric="KS").value["Distance_Scores"]["d"] == pytest.approx(1.0)


def test_an_entry_of_another_format_in_an_extra_split_is_missing_with_a_warning(module_mlflow_home):
    main, _ = _main_table("%d/%m/%Y")
    ds = LocalDataSet("other")
    ds.load_dataframe(main)
    ds.set_target("y")
    extra = main.iloc[:4].copy()
    extra["d"] = ["05/02/2022", "2022-02-05", "02/13/2022", None]
    with pytest.warns(QuorlinWarning, match=r"Column 'd' of the extra split 'late': 2 entries do not read as "
                      r"dates in the format of the main table's dates, '%d/%m/%Y', and are missing dates: "
                      r"'2022-02-05', '02/13/2022'\."):
        ds.set_raw_extra_data("late", extra)
    read = ds.get_data("late")[:, 0]
    assert read[0] == pd.Timestamp("2022-02-05") and pd.isna(read[1]) and pd.isna(read[2]) and pd.isna(read[3])


def _both_ways(n=1000):
    """Day-first dates whose days are all 12 or less: each reads month first as well."""
    days = pd.Series(pd.date_range("2020-01-01", "2030-12-31", freq="D"))
    return days[days.dt.day <= 12].iloc[:n].reset_index(drop=True)


# Dates that read both ways keep pandas' reading, month first, with a warning that names the
# column, the reading taken and the way to the other one; the way it gives reads them day first.
@pytest.mark.parametrize("storage", [object, "string", "category"])
def test_dates_that_read_both_ways_are_read_month_first_with_a_warning(module_mlflow_home, storage):
    days = _both_ways()
    frame = pd.DataFrame({"when": days.dt.strftime("%d/%m/%Y").astype(storage), "y": np.arange(len(days)) % 2})
    ds = LocalDataSet("both")
    with pytest.warns(QuorlinWarning) as caught:
        ds.load_dataframe(frame)
    message = str(caught[0].message)
    assert len(caught) == 1 and caught[0].filename == __file__
    assert message.startswith("Column 'when': every date reads both month first and day first")
    assert "'01/01/2020'" not in message and "'02/01/2020' is 2020-02-01 month first, 2020-01-02 day first" in message
    assert "read month first (%m/%d/%Y), as pandas reads them" in message
    fix = "frame['when'] = pd.to_datetime(frame['when'], format='%d/%m/%Y')"
    assert fix in message
    read = pd.DatetimeIndex(ds.get_data()[:, 0])
    swapped = int((read != pd.DatetimeIndex(days)).sum())
    assert swapped == int((days.dt.day != days.dt.month).sum()) > 900
    assert "%d of them as two different dates" % swapped in message
    # The way the warning gives: the user's dates, read day first, without a warning.
    exec(fix, {"pd": pd, "frame": frame})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.load_dataframe(frame)
    pd.testing.assert_index_equal(pd.DatetimeIndex(ds.get_data()[:, 0]), pd.DatetimeIndex(days))


@pytest.mark.parametrize("texts", [
    ["13/02/2020", "05/02/2020", "01/03/2020"],   # a day above 12: one reading only
    ["01/02/2020", "02/13/2020", "03/04/2020"],   # month first, a day above 12
    ["01/01/2020", "02/02/2020", None],            # the same date either way
    ["2020-01-02", "2020-03-04", "2020-12-11"],   # year first
    ["Jan 02 2020", "Mar 04 2020", "Dec 11 2020"],
], ids=["day above 12", "month first, day above 12", "same either way", "ISO", "month names"])
def test_dates_with_one_reading_give_no_warning(module_mlflow_home, texts):
    ds = LocalDataSet("one")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.load_dataframe(pd.DataFrame({"d": texts, "y": [0, 1, 0]}))
        assert ds.feature_types == ["date"]


# strptime's pivot: 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068.
def test_two_digit_years_after_today_are_warned_of(module_mlflow_home):
    frame = pd.DataFrame({"born": ["13/03/55", "24/02/70", "01/06/99", "15/08/01"], "y": [0, 1, 0, 1]})
    ds = LocalDataSet("years")
    with pytest.warns(QuorlinWarning, match=r"Column 'born' has two-digit years, read with strptime's pivot "
                      r"\(69 to 99 as 1969 to 1999, 00 to 68 as 2000 to 2068\), and 1 of its dates falls after "
                      r"today, such as '13/03/55' read as 2055-03-13\.") as caught:
        ds.load_dataframe(frame)
    assert len(caught) == 1 and caught[0].filename == __file__
    read = list(ds.get_data()[:, 0])
    assert read == [pd.Timestamp(day) for day in ("2055-03-13", "1970-02-24", "1999-06-01", "2001-08-15")]
    # The warning's way to past dates: the dates moved back a century where they fall after today.
    message = str(caught[0].message)
    code = message[message.index("dates = pd.to_datetime"):].rstrip(".")
    exec(code, {"pd": pd, "frame": frame})
    assert list(frame["born"]) == [pd.Timestamp(day) for day in ("1955-03-13", "1970-02-24", "1999-06-01",
                                                                 "2001-08-15")]


def test_two_digit_years_before_today_give_no_warning_and_a_retyped_column_warns_again(module_mlflow_home):
    ds = LocalDataSet("past")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds.load_dataframe(pd.DataFrame({"d": ["24/02/70", "01/06/99", "15/08/01"], "y": [0, 1, 0]}))
    with pytest.warns(QuorlinWarning) as caught:
        ds.load_dataframe(pd.DataFrame({"d": ["01/02/60", "12/11/20", None], "y": [0, 1, 0]}))
    assert len(caught) == 2
    ds.set_feature_type("d", "categorical")
    # Typed a date again, the column is read, and warned of, as at load.
    with pytest.warns(QuorlinWarning) as caught:
        ds.set_feature_type("d", "date")
    messages = [str(w.message) for w in caught]
    assert len(messages) == 2 and all(w.filename == __file__ for w in caught)
    assert messages[0].startswith("Column 'd': every date reads both month first and day first")
    assert "such as '01/02/60' read as 2060-01-02" in messages[1]


# Callers without a data set (the segment drift of the weakness panel passes its rows): a column
# typed "date" that holds text is read as dates, both samples in one format.
@pytest.mark.parametrize("fmt", ["%d/%m/%Y", "%Y-%m-%d %H:%M", "%d.%m.%y"])
@pytest.mark.parametrize("metric", ["PSI", "KS", "WD1"])
def test_the_distance_of_text_dates_typed_date_is_that_of_their_dates(fmt, metric):
    from quorlin.testsuite.utils.distance_utils import get_data_distance

    texts = _STAMPS.dt.strftime(fmt).astype(object).to_numpy()
    stamps = pd.to_datetime(texts, format=fmt).to_numpy().astype(object)
    texts[::9] = None
    stamps[::9] = pd.NaT
    first, second = slice(0, 150), slice(150, None)

    def distance(values):
        X = np.column_stack([values[first], _FEATURE[first]]).astype(object)
        Y = np.column_stack([values[second], _FEATURE[second]]).astype(object)
        scores, options = get_data_distance(X, Y, feature_names=["d", "x"], feature_types=["date", "numerical"],
                                            distance_metric=metric)
        return scores["d"], options["density"]["d"]["series"][0]["type"]

    assert distance(texts) == pytest.approx(distance(stamps))
