"""What ``get_data`` hands out for every kind of column: the values below are those it has always
given (general objects for a mixed table, each cell of the type it held), whatever road reads it
(the whole table, some columns, a split's active rows, the active features)."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase

NAT = "NaT"


def _table():
    return pd.DataFrame({
        "num": [1.5, np.nan, -2.0, 4.25, 0.0, 7.0, np.nan, 3.0],
        "ints": np.array([3, 1, 4, 1, 5, 9, 2, 6], dtype=np.int64),
        "nullable": pd.array([1, None, 3, 4, 5, 6, None, 8], dtype="Int64"),
        "cat": ["a", "b", None, "a", "c", "b", "a", "c"],
        "text": ["x y", "zz", "q", np.nan, "r s", "t", "u", "v"],
        "strings": pd.array(["a", None, "b", "a", "c", "b", "a", "c"], dtype="string"),
        "pcat": pd.Categorical(["a", None, "b", "a", "c", "b", "a", "c"]),
        "flag": [True, False, True, True, False, True, False, True],
        "when": pd.to_datetime(["2020-01-02", None, "2021-03-04", "1999-12-31", "2020-06-30", "2022-02-02",
                                "2000-01-01", "2010-10-10"]),
        # Held in microseconds: a date past 2262 (an open end) stays the date it is.
        "late": np.array(["9999-12-31", "2020-01-01", NAT, "2300-05-06", "2021-07-08", "1990-01-01",
                          "2001-02-03", "2002-03-04"], dtype="datetime64[us]"),
        "secs": np.array(["2020-01-01", NAT, "2021-01-01", "1980-05-05", "2000-01-01", "2001-01-01",
                          "2002-01-01", "2003-01-01"], dtype="datetime64[s]"),
        "zoned": pd.to_datetime(["2020-01-02 10:00", None, "2021-03-04 00:00", "1999-12-31 00:00", "2020-06-30 00:00",
                                 "2022-02-02 00:00", "2000-01-01 00:00", "2010-10-10 00:00"]).tz_localize("Europe/Paris"),
        "days": ["2020-01-05", "2020-02-05", None, "2020-04-05", "9999-12-31", "2020-06-05", "2020-07-05",
                 "2020-08-05"],
        "span": pd.to_timedelta([1, 2, None, 4, 5, 6, 7, 8], unit="h"),
        "span_s": np.array([1, 2, NAT, 4, 5, 6, 7, 8], dtype="timedelta64[s]"),
        "off": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8],
        "y": [0, 1, 0, 1, 1, 0, 1, 0],
    })


def _dataset(columns=None):
    frame = _table() if columns is None else _table()[columns]
    ds = DataSetBase()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe(frame)
        ds.set_target("y")
        if "days" in frame.columns:
            ds.set_feature_type("days", "date")
        if "off" in frame.columns:
            ds.set_inactive_features(["off"])
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.set_inactive_samples("train", np.array([0]))
    return ds


@pytest.fixture(scope="module")
def every_kind():
    return _dataset()


def _ns(text, tz=None):
    return pd.Timestamp(text, tz=tz).as_unit("ns")


def _us(text):
    return pd.Timestamp(text).as_unit("us")


def _paris(text):
    return _ns(text, tz="Europe/Paris")


nan = float("nan")
# Every cell of the whole array, column by column, as get_data has always given it.
EXPECTED = {
    "num": [1.5, nan, -2.0, 4.25, 0.0, 7.0, nan, 3.0],
    "ints": [3, 1, 4, 1, 5, 9, 2, 6],
    "nullable": [1.0, nan, 3.0, 4.0, 5.0, 6.0, nan, 8.0],
    "cat": ["a", "b", None, "a", "c", "b", "a", "c"],
    "text": ["x y", "zz", "q", nan, "r s", "t", "u", "v"],
    "strings": ["a", nan, "b", "a", "c", "b", "a", "c"],
    "pcat": ["a", nan, "b", "a", "c", "b", "a", "c"],
    "flag": [True, False, True, True, False, True, False, True],
    "when": [_ns("2020-01-02"), pd.NaT, _ns("2021-03-04"), _ns("1999-12-31"), _ns("2020-06-30"), _ns("2022-02-02"),
             _ns("2000-01-01"), _ns("2010-10-10")],
    "late": [_us("9999-12-31"), _us("2020-01-01"), pd.NaT, _us("2300-05-06"), _us("2021-07-08"), _us("1990-01-01"),
             _us("2001-02-03"), _us("2002-03-04")],
    "secs": [_ns("2020-01-01"), pd.NaT, _ns("2021-01-01"), _ns("1980-05-05"), _ns("2000-01-01"), _ns("2001-01-01"),
             _ns("2002-01-01"), _ns("2003-01-01")],
    "zoned": [_paris("2020-01-02 10:00"), pd.NaT, _paris("2021-03-04"), _paris("1999-12-31"), _paris("2020-06-30"),
              _paris("2022-02-02"), _paris("2000-01-01"), _paris("2010-10-10")],
    "days": [_us("2020-01-05"), _us("2020-02-05"), pd.NaT, _us("2020-04-05"), _us("9999-12-31"), _us("2020-06-05"),
             _us("2020-07-05"), _us("2020-08-05")],
    "span": [3600.0, 7200.0, nan, 14400.0, 18000.0, 21600.0, 25200.0, 28800.0],
    "span_s": [1.0, 2.0, nan, 4.0, 5.0, 6.0, 7.0, 8.0],
    "off": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8],
    "y": [0, 1, 0, 1, 1, 0, 1, 0],
}
NAMES = list(EXPECTED)
# The split's active rows among all rows (the train split's first row set inactive).
ROWS = {"main": list(range(8)), "train": [0, 3, 4, 5, 7], "test": [2, 6]}


def _same_cell(got, expected):
    """Equal, of the same type, a stamp in the same unit and zone; NaN and NaT as themselves."""
    if expected is pd.NaT:
        return got is pd.NaT
    if isinstance(expected, float) and np.isnan(expected):
        return type(got) is float and np.isnan(got)
    if type(got) is not type(expected) or got != expected:
        return False
    return not isinstance(expected, pd.Timestamp) or (got.unit, str(got.tz)) == (expected.unit, str(expected.tz))


def _check(values, rows, names):
    assert values.dtype == object and values.shape == (len(rows), len(names))
    for k, name in enumerate(names):
        expected = [EXPECTED[name][i] for i in rows]
        wrong = [(i, values[j, k], e) for j, (i, e) in enumerate(zip(rows, expected))
                 if not _same_cell(values[j, k], e)]
        assert not wrong, (name, wrong)


def test_the_data_set_reads_every_kind(every_kind):
    assert list(every_kind.all_feature_names) == NAMES
    assert list(every_kind.data.dtypes.astype(str)) == [
        "float64", "int64", "Int64", "object", "object", "string", "category", "bool", "datetime64[ns]",
        "datetime64[us]", "datetime64[s]", "datetime64[ns, Europe/Paris]", "object", "timedelta64[ns]",
        "timedelta64[s]", "float64", "int64"]
    assert every_kind.all_feature_types[8:13] == ["date"] * 5


@pytest.mark.parametrize("split, active_sample", [("main", False), ("main", True), ("train", False),
                                                  ("train", True), ("test", True)])
@pytest.mark.parametrize("active_feature", [False, True])
def test_whole_array_of_every_column_kind(every_kind, split, active_sample, active_feature):
    before = every_kind.data.copy()
    values = every_kind.get_data(split, active_sample=active_sample, active_feature=active_feature)
    names = [name for name in NAMES if name != "off"] if active_feature else NAMES
    _check(values, ROWS[split] if active_sample else ROWS["main"], names)
    # A copy: writing into it leaves the stored table as it was.
    values[:] = 0
    pd.testing.assert_frame_equal(every_kind.data, before)


@pytest.mark.parametrize("columns, positions", [
    (lambda: [9], [9]), (lambda: [12, 0], [12, 0]), (lambda: [-1, 2, 8], [16, 2, 8]),
    (lambda: np.array([13, 14, 6], dtype=">i8"), [13, 14, 6]), (lambda: pd.Index([10, 11]), [10, 11]),
    (lambda: pd.Series([4, 3], index=[7, 8]), [4, 3]), (lambda: (p for p in [7, 5]), [7, 5]),
    (lambda: range(3), [0, 1, 2]), (lambda: np.int64(9), [9]), (lambda: {12, 3}, list({12, 3})),
])
@pytest.mark.parametrize("split", ["main", "test"])
def test_chosen_columns_of_every_kind(every_kind, columns, positions, split):
    values = every_kind.get_data(split, active_sample=True, columns=columns())
    _check(values, ROWS[split], [NAMES[p] for p in positions])


def test_a_table_of_numbers_gives_numbers():
    ds = _dataset(["num", "ints", "span", "off", "y"])
    values = ds.get_data("test", active_sample=True)
    assert values.dtype == object  # time spans beside numbers are held as general objects
    ds = _dataset(["num", "ints", "off", "y"])
    values = ds.get_data("train", active_sample=True, active_feature=True)
    assert values.dtype == np.float64
    np.testing.assert_array_equal(values, np.array([[1.5, 3, 0], [4.25, 1, 1], [0.0, 5, 1], [7.0, 9, 0],
                                                    [3.0, 6, 0]], dtype=float))


@pytest.mark.parametrize("columns", [[1.5], ["num"], [True, False], "num", np.array([0.0, 2.0])])
def test_columns_that_are_no_positions_are_refused(every_kind, columns):
    message = "get_data: 'columns' takes column positions (integers) among the table's 17 columns, got "
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        every_kind.get_data(columns=columns)


def test_typed_columns_are_the_whole_array_read_as_numbers(every_kind):
    from quorlin.data._dataset.access import _numbers, typed_columns

    before = every_kind.data.copy()
    whole = every_kind.get_data("main")
    columns = typed_columns(every_kind)
    for position, kind in enumerate(every_kind.all_feature_types):
        if kind == "numerical":
            expected = np.asarray(_numbers(whole[:, position]))
            assert columns[position].dtype == expected.dtype, NAMES[position]
            np.testing.assert_array_equal(columns[position], expected)
            # The summary's own copy: writing into it leaves the stored table as it was.
            columns[position][:] = 0
    pd.testing.assert_frame_equal(every_kind.data, before)
