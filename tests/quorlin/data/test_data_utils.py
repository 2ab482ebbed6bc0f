import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.utils.checks import (
    check_duplicate,
    check_inf,
    check_nan,
    check_type,
    is_date_column,
    is_numeric,
)
from quorlin.data._dates import to_dates


# ---------------------------------------------------------------- type detection
@pytest.mark.parametrize("values, expected", [
    ([0, 1, 0, 1, 1, 0, 0], "categorical"),
    ([0, 1, np.nan, 1, 1, 0, 0], "categorical"),  # a gap is no value: still a 0/1 flag
    ([True, False, True, True, False, True, True], "categorical"),
    ([1, 2, 3, 4, 5, 5, 5], "categorical"),  # exactly 5 distinct values
    ([1, 2, 3, 4, 5, 6, 6], "numerical"),
    (["1", "2", "3", "4", "5", "6", "7"], "categorical"),  # numbers written as text are codes
    (["1", "2", "1", "2", "1", "2", "1"], "categorical"),
    (["2021-01-01", "2021-01-02", "2021-01-03", "2021-01-04", "2021-01-05", "2021-01-06", "2021-01-07"], "date"),
    (["2021-01-01", "2021-01-02", None, "2021-01-04", "2021-01-05", "2021-01-06", "2021-01-07"], "date"),
    (["2021-01-01", "2021-01-02", "soon", "2021-01-04", "2021-01-05", "2021-01-06", "2021-01-07"], "categorical"),
    (["20210101", "20210102", "20210103", "20210104", "20210105", "20210106", "20210107"], "categorical"),
    (["1", "a", "2", "1", "a", "2", "3"], "mixed"),
    (["1", None, "2", "3", "4", "5", "6"], "categorical"),  # a missing cell is no text
    (["1", "a", None, "1", "a", "2", "3"], "mixed"),
    (["a", None, "b", "a", "c", "b", "a"], "categorical"),
    ([1.5, 2.5, np.nan, np.nan, 1.5, 1.5, 1.5], "categorical"),
    ([1.5, 2.5, np.nan, 3.5, 4.5, 5.5, 6.5], "numerical"),  # 6 distinct present values
    ([1, 2, 3, 4, 5, np.nan, np.nan], "categorical"),  # exactly 5 distinct present values
    ([None, None, None], "categorical"),
    ([np.nan, np.nan, np.nan], "numerical"),
])
def test_check_type_single_column(values, expected):
    types, _ = check_type(pd.DataFrame({"c": values}))
    assert types == [expected]


def _decimals(values):
    from decimal import Decimal

    return pd.Series([None if v is None else Decimal(v) for v in values], dtype=object)


# Columns as pandas and Spark's toPandas give them: text storage types are read as text, a
# category of numbers by its numbers, and an object column by its present values.
@pytest.mark.parametrize("column, expected", [
    (pd.Categorical(["red", "green", "blue", "red", "red", "green", "blue"]), "categorical"),
    (pd.Categorical(["w%d" % i for i in range(7)]), "categorical"),
    (pd.Categorical(["red", None, "blue", "red", "red", "green", "blue"]), "categorical"),
    (pd.Categorical(["no", "yes", "no", "no", "yes", "no", "no"], categories=["maybe", "no", "yes"]), "categorical"),
    (pd.Series(["red", "green", "blue", "red", None, "green", "blue"], dtype="string"), "categorical"),
    (pd.Series(["1", "2", "3", "4", "5", "6", "7"], dtype="string"), "categorical"),
    (pd.Series(["1", "a", "2", "1", "a", "2", "3"], dtype="string"), "mixed"),
    (pd.Categorical(["2021-01-01", "2021-01-02", "2021-01-03", "2021-01-01", "2021-01-02", "2021-01-03",
                     "2021-01-01"]), "date"),
    (pd.Categorical([1, 2, 3, 1, 2, 3, 1]), "categorical"),
    (pd.Categorical([1, 2, 3, 4, 5, 6, 7]), "numerical"),
    (pd.Categorical([1.5, 2.5, None, 1.5, 1.5, 2.5, 1.5]), "categorical"),
    (_decimals(["1.25", None, "2.5", "3.75", "4", "5", "6"]), "numerical"),
    (pd.Series([True, False, None, True, True, False, True], dtype=object), "categorical"),
    (pd.Series([1.5, np.nan, 2.5, 1.5, 1.5, 2.5, 1.5], dtype=object), "categorical"),
    (pd.Series([None] * 7, dtype=object), "categorical"),
], ids=["category of text", "category of many texts", "category of text with a missing value",
        "category of text with an unused category", "string column", "string column of numbers",
        "string column of numbers and text", "category of dates as text", "category of few numbers",
        "category of many numbers", "category of numbers with a missing value", "decimals with None",
        "booleans with None", "floats in an object column with NaN", "nothing but missing values"])
def test_check_type_reads_storage_types_by_their_values(column, expected):
    assert check_type(pd.DataFrame({"c": column}))[0] == [expected]


def _with_gaps(values):
    """The values with every tenth cell, the first included, missing."""
    return [None if i % 10 == 0 else value for i, value in enumerate(values)]


_FEW_NUMBERS = [1, 2, 3] * 10
_MANY_NUMBERS = [float(i % 12) for i in range(30)]
_FLAGS = [True, False, False] * 10


# Missing cells are no values: a column keeps the type of its present values in every storage.
@pytest.mark.parametrize("values, dtype, expected", [
    (_FEW_NUMBERS, "float64", "categorical"),
    (_FEW_NUMBERS, "Int64", "categorical"),
    (_FEW_NUMBERS, "Float64", "categorical"),
    (_FEW_NUMBERS, "int64[pyarrow]", "categorical"),
    (_FEW_NUMBERS, "category", "categorical"),
    (_FEW_NUMBERS, object, "categorical"),
    (_FLAGS, "boolean", "categorical"),
    (_FLAGS, "bool[pyarrow]", "categorical"),
    (_FLAGS, object, "categorical"),
    (_MANY_NUMBERS, "float64", "numerical"),
    (_MANY_NUMBERS, "Float64", "numerical"),
    (_MANY_NUMBERS, "category", "numerical"),
    (_MANY_NUMBERS, object, "numerical"),
])
@pytest.mark.parametrize("gaps", [False, True], ids=["complete", "with gaps"])
def test_gaps_do_not_change_a_column_type(values, dtype, expected, gaps):
    column = pd.Series(_with_gaps(values) if gaps else values, dtype=dtype)
    assert int(column.isna().sum()) == (3 if gaps else 0)
    assert check_type(pd.DataFrame({"c": column}))[0] == [expected]


_ZIP_CODES = ["%05d" % (17 + 37 * i) for i in range(60)]


# Text is typed by its values alone, whatever pandas type holds it: numbers written as text are
# codes (their leading zeros kept), not amounts.
@pytest.mark.parametrize("values, expected", [
    (_ZIP_CODES, "categorical"),
    (["1", "2", "3"] * 10, "categorical"),
    (["%d" % i for i in range(30)], "categorical"),
    (["red", "green", "blue"] * 10, "categorical"),
    (["1", "a", "2", "b", "3"] * 6, "mixed"),
    (["2021-01-%02d" % day for day in range(1, 31)], "date"),
], ids=["zip codes", "few number texts", "many number texts", "words", "numbers and words", "dates"])
@pytest.mark.parametrize("storage", [object, "string", "string[pyarrow]", "category"])
@pytest.mark.parametrize("gaps", [False, True], ids=["complete", "with gaps"])
def test_text_has_one_type_in_every_storage(values, expected, storage, gaps):
    column = pd.Series(_with_gaps(values) if gaps else values, dtype=storage)
    types, mixed = check_type(pd.DataFrame({"c": column}))
    assert types == [expected]
    assert mixed == ({"c": ["a", "b"]} if expected == "mixed" else {})


@pytest.mark.parametrize("values", [
    ["red", "green", "blue", None],
    ["1", "2", "3", "4", "5", "6", None],
    ["01", "2", "3.5", "x", np.nan],
    [1, 2.5, "x", None, True],
    ["2021-01-05", "2021-03-07", None],
    # A day-first date past the first rows: the format is read from all of them.
    ["05/01/2021", "07/03/2021"] * 20 + ["25/12/2021"],
    ["05/01/2021", "07/03/2021", "not a date"],
])
def test_a_long_column_of_repeated_objects_is_typed_as_value_by_value(values, monkeypatch):
    """A long column of repeated objects is converted once per distinct value; its type and its
    mixed values are those of the reading value by value."""
    from quorlin.data.utils import checks

    column = np.empty(20_000, dtype=object)
    column[:] = [values[i % len(values)] for i in range(len(column))]
    frame = pd.DataFrame({"c": column})
    repeated = check_type(frame), is_date_column(frame["c"])
    monkeypatch.setattr(checks, "_HEAD", len(column))
    assert repeated == (check_type(frame), is_date_column(frame["c"]))


def test_check_type_threshold_and_mixed_values():
    df = pd.DataFrame({
        "m": ["1", "a", "2", "b", "a", "1"],
        "m2": ["1", None, "nan", "3", "4", "5"],  # "nan" converts to no number, yet float reads it
        "n": [1, 2, 3, 3, 3, 3],
        "dt": pd.to_datetime(["2020-01-01"] * 6),
    })
    types, mixed = check_type(df)
    assert types == ["mixed", "mixed", "categorical", "date"]
    assert mixed == {"m": ["a", "b"]}
    assert check_type(df, max_categories=2)[0][2] == "numerical"
    assert check_type(pd.DataFrame()) == ([], {})


def test_mixed_values_are_those_that_float_rejects():
    # Texts that pandas does not convert but ``float`` accepts are numbers here.
    column = ["1", "zz", "1_000", " 7 ", "nan", "Infinity", "b", "zz", 3.5, None, "b"]
    types, mixed = check_type(pd.DataFrame({"m": column}))
    assert types == ["mixed"] and mixed == {"m": ["zz", "b"]}


def test_non_numeric_flags_match_is_numeric_entry_by_entry():
    from quorlin.data.utils.checks import is_numeric, non_numeric_flags

    column = pd.Series(["1", "zz", "1_000", " 7 ", "nan", "Infinity", "b", 3.5, None, b"4", True, "b"],
                       dtype=object)
    expected = [value is not None and not is_numeric(value) for value in column]
    assert non_numeric_flags(column).tolist() == expected
    assert non_numeric_flags(pd.Series([1.0, 2.0])).tolist() == [False, False]


def test_check_type_mixed_scan_propagates_other_errors():
    df = pd.DataFrame({"m": ["1", "a", [1, 2], "2"]})
    with pytest.raises(TypeError):
        check_type(df)


def test_is_date_column_and_is_numeric():
    assert is_date_column(pd.Series(pd.to_datetime(["2020-01-01"]).tz_localize("UTC")))
    assert not is_date_column(pd.Series([True, False]))
    assert not is_date_column(pd.Series(["2020-01-01", "1"]))
    for value, ok in [(1, True), (" 2.5 ", True), ("nan", True), ("a", False), ("", False)]:
        assert is_numeric(value) is ok
    with pytest.raises(TypeError):
        is_numeric([1])


@pytest.mark.parametrize("values", [
    pd.Series(["2020-01-01", "2020-02-03", None]),
    pd.Series(["red", "blue", "red"]),  # no format to guess: each text read on its own
    pd.Series(["", "NaT", "01/02/2020", "12/02/2020"]),  # the guess skips empty and NaT texts
    pd.Series(["01/02/2020", "13/02/2020", "2020-01-01"]),  # no one format reads them all
    pd.Series(["Jan 5 2020", "2020-01-01", "5 March 2021"]),
    pd.Series([1, 2, 3]),
    pd.Series(pd.date_range("2020", periods=3)),
    np.array(["2020-01-01", 5, None], dtype=object),
    np.array([pd.Timestamp("2020-01-01"), "2021-01-01", "x"], dtype=object),
])
def test_dates_are_read_as_pandas_reads_them_without_its_format_warning(values):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = pd.to_datetime(values, errors="coerce")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = to_dates(values)
    assert type(got) is type(expected)
    pd.testing.assert_series_equal(pd.Series(got), pd.Series(expected))


def _repeated(entries, n=3000):
    return [entries[i % len(entries)] for i in np.random.default_rng(1).permutation(n)]


# Long columns that repeat their entries are parsed once per distinct entry: the same dates as
# pandas' own parse in the format chosen.
@pytest.mark.parametrize("values, fmt", [
    (pd.Series(_repeated(["13/02/2020", "01/03/2021", None, "", "NaT", "31/12/1999"]), name="d"), "%d/%m/%Y"),
    (np.array(_repeated(["01.01.2020 10:00", np.nan, pd.NA, "30.06.2021 23:59"]), dtype=object), "%d.%m.%Y %H:%M"),
    (pd.Series(_repeated(["2020-01-01T10:00:00+01:00", "2020-06-01T10:00:00+01:00", None])), "ISO8601"),
    (pd.Series(_repeated(["2020-01-01T10:00:00+01:00", "2020-06-01T10:00:00+02:00"])), "ISO8601"),
    (pd.Series(_repeated([pd.Timestamp("2020-01-01"), pd.NaT, "2021-01-05"]), index=np.arange(3000) * 2), "mixed"),
    (pd.Series(_repeated(["Jan 5 2020", "never", "Feb 29 2020"])), "%b %d %Y"),
], ids=["day first", "minutes, NaN and pd.NA", "one offset", "two offsets", "time stamps", "words"])
def test_long_columns_of_repeated_dates_read_as_pandas_reads_them(values, fmt):
    # Times at several UTC offsets are read as instants, in UTC.
    several = fmt == "ISO8601" and len({str(v)[-6:] for v in values if v is not None}) > 1
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = pd.to_datetime(values, errors="coerce", format=fmt, utc=several)
        got = to_dates(values, fmt)
    assert type(got) is type(expected)
    pd.testing.assert_series_equal(pd.Series(got), pd.Series(expected))
    if isinstance(values, pd.Series):
        pd.testing.assert_index_equal(got.index, values.index)


def _minutes(n, start="2020-01-01"):
    return list(pd.Series(pd.date_range(start, periods=n, freq="min")).dt.strftime("%Y-%m-%d %H:%M"))


def _with(values, positions, value):
    values = list(values)
    for position in positions:
        values[position] = value
    return values


# Columns longer than the sample that the date check reads first, each against the plain rule
# (every present value parses as a date).
@pytest.mark.parametrize("values", [
    ["cust-%06d" % i for i in range(1000)],
    _with(["cust-%06d" % i for i in range(1000)], range(0, 1000, 9), None),
    _minutes(1000),
    _with(_minutes(1000), range(0, 1000, 7), None),
    _with(_minutes(1000), [7], "soon"),  # the one text that is no date lies between the sampled ones
    _minutes(900) + ["later"] * 100,
    ["", "NaT"] + _minutes(998),  # texts that read as no date, before the format's entry
    [None] * 150 + _minutes(850),
    ["Jan %d 2020" % (1 + i % 28) for i in range(500)] + _minutes(500),  # one format for the column
    [str(i) for i in range(1000)],
])
def test_long_columns_are_dates_exactly_when_every_present_value_is_one(values):
    column = pd.Series(values, dtype=object)
    present = column[column.notna()]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        every = bool(pd.to_datetime(present, errors="coerce").notna().all())
        numbers = bool(pd.to_numeric(present, errors="coerce").notna().any())
    assert is_date_column(column) is (every and not numbers)
    assert (check_type(pd.DataFrame({"c": column}))[0] == ["date"]) is (every and not numbers)


_DAYS = pd.Series(pd.date_range("2021-01-01", periods=60, freq="6D"))


def _arranged(values, order):
    """The values in one of the orders a user's table comes in."""
    values = list(values)
    shuffled = [values[i] for i in np.random.default_rng(0).permutation(len(values))]
    return {"chronological": values, "reversed": values[::-1], "shuffled": shuffled,
            "gaps at the top": [None] * 3 + values, "gaps at the top, shuffled": [None] * 3 + shuffled,
            "gaps between": _with_gaps(shuffled)}[order]


# Day-first dates are dates whatever entry comes first: the chronological order starts with
# entries that read month first as well (01/01/2021, 07/01/2021 ...).
# Two-digit years too, for which pandas guesses no format.
@pytest.mark.parametrize("fmt", ["%d/%m/%Y", "%d.%m.%Y", "%d-%m-%Y", "%d/%m/%Y %H:%M", "%m/%d/%Y", "%Y-%m-%d",
                                 "%d/%m/%y", "%d.%m.%y %H:%M", "%m/%d/%y"])
@pytest.mark.parametrize("order", ["chronological", "reversed", "shuffled", "gaps at the top",
                                   "gaps at the top, shuffled", "gaps between"])
@pytest.mark.parametrize("storage", [object, "string"])
def test_dates_have_one_type_and_reading_in_every_order(fmt, order, storage):
    days = _DAYS + pd.Timedelta(hours=7)
    values = _arranged(days.dt.strftime(fmt), order)
    column = pd.Series(values, dtype=storage)
    assert check_type(pd.DataFrame({"c": column}))[0] == ["date"]
    assert is_date_column(column)
    expected = _arranged(days if "%H" in fmt else _DAYS, order)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        read = to_dates(column.astype(object))
    pd.testing.assert_series_equal(read, pd.Series(pd.to_datetime(expected)), check_names=False)


@pytest.mark.parametrize("values, expected", [
    # Read both ways: month first, as pandas reads them.
    (["01/02/2020", "03/04/2020", "12/11/2020"], ["2020-01-02", "2020-03-04", "2020-12-11"]),
    (["01/02/2020", "13/02/2020", None], ["2020-02-01", "2020-02-13", None]),
    (["02.01.2020", "31.12.2019"], ["2020-01-02", "2019-12-31"]),
    (["2020-01-13", "2020-02-01"], ["2020-01-13", "2020-02-01"]),
    # Two-digit years: one order for the whole column, not the order that suits each entry.
    (["02/12/20", "24/02/20", None], ["2020-12-02", "2020-02-24", None]),
    (["02/12/20", "12/02/20"], ["2020-02-12", "2020-12-02"]),
])
def test_dates_are_read_in_the_one_format_that_reads_them_all(values, expected):
    pd.testing.assert_series_equal(to_dates(pd.Series(values, dtype=object)), pd.Series(pd.to_datetime(expected)))


@pytest.mark.parametrize("values, expected", [
    (["01/02/2020", "13/02/2020", "02/13/2020"], "categorical"),  # day first and month first
    (["01/02/2020", "13/02/2020", "2020-01-01"], "categorical"),
    (["01/02/2020", "13/02/2020", "soon"], "categorical"),
    (["01/02/2020"] * 500 + ["13/02/2020"] * 500, "date"),  # longer than the sample
    (_with(["%02d/01/2020" % (1 + i % 28) for i in range(1000)], [3], "02/13/2020"), "categorical"),
    (["", "01/02/2020", "13/02/2020"], "categorical"),  # an empty text is no date
    (["01/02/20", "13/02/20", "02/13/20"], "categorical"),
    (["01/02/20", "13/02/20", None], "date"),
])
def test_day_first_dates_are_dates_only_in_one_format(values, expected):
    assert check_type(pd.DataFrame({"c": pd.Series(values, dtype=object)}))[0] == [expected]


def test_a_column_of_ids_is_not_parsed_entry_by_entry(monkeypatch):
    read = []
    original = pd.to_datetime

    def counting(values, *args, **kwargs):
        read.append(len(values))
        return original(values, *args, **kwargs)

    monkeypatch.setattr(pd, "to_datetime", counting)
    ids = pd.Series(["cust-%06d" % i for i in range(5000)], dtype=object)
    assert check_type(pd.DataFrame({"id": ids}))[0] == ["categorical"]
    assert read and max(read) <= 100


# ---------------------------------------------------------------- cell checks
def test_check_nan_and_inf():
    df = pd.DataFrame({"a": [1.0, np.nan, np.inf], "b": ["x", None, "inf"]})
    assert check_nan(df).tolist() == [[False, False], [True, True], [False, False]]
    assert check_inf(df).tolist() == [[False, False], [False, False], [True, False]]
    assert check_nan(np.array([1.0, np.nan])).shape == (2, 1)
    assert check_inf([-np.inf, 0.0]).tolist() == [[True], [False]]


def test_check_duplicate():
    unique = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    out = check_duplicate(unique)
    assert out.empty and list(out.columns) == ["a", "b"]
    same = pd.DataFrame({"a": [1, 1, 1]}, index=[7, 8, 9])
    assert list(check_duplicate(same).index) == [7, 8, 9]
    rows = check_duplicate(np.array([[1, np.nan], [2, 0], [1, np.nan]]))
    assert list(rows.index) == [0, 2]


# ---------------------------------------------------------------- column statistics
from quorlin.data.utils.statistics import (  # noqa: E402
    analyze_categorical,
    analyze_date,
    analyze_mixed,
    analyze_numerical,
    analyze_overview,
)

NUMERIC_KEYS = ["type", "name", "missing", "inf", "unique", "mean", "std", "min", "25%", "median", "75%", "max"]


def test_overview():
    data = np.array([[1.0, 2.0], [np.nan, 3.0], [4.0, 5.0], [6.0, 7.0]])
    rec = analyze_overview(data, ["numerical", "numerical", "other"])
    assert list(rec) == ["samples", "features", "numerical", "categorical", "mixed", "date", "duplicated",
                         "missing cells", "missing cells (%)", "infinite cells", "infinite cells (%)"]
    assert rec == {"samples": 4, "features": 2, "numerical": 2, "categorical": 0, "mixed": 0, "date": 0,
                   "duplicated": 0, "missing cells": 1, "missing cells (%)": 12.5, "infinite cells": 0,
                   "infinite cells (%)": 0.0}
    rows = pd.DataFrame({"a": ["x", "x", "y", "x"], "b": [1, 1, 2, 1]})
    assert analyze_overview(rows.iloc[[0, 1, 2]], [])["duplicated"] == 2
    assert analyze_overview(rows, ["categorical", "date"])["duplicated"] == 3
    assert analyze_overview(np.array([[np.inf], [1.0]]), ["mixed"])["infinite cells (%)"] == 50.0


def test_overview_shares_are_percents():
    # 100 cells: 5 missing and 2 infinite ones are 5 % and 2 % (before, the fractions 0.05 and 0.02).
    data = np.arange(100, dtype=np.float64).reshape(20, 5)
    data.flat[[3, 17, 40, 41, 99]] = np.nan
    data.flat[[8, 60]] = [np.inf, -np.inf]
    rec = analyze_overview(pd.DataFrame(data), ["numerical"] * 5)
    assert (rec["missing cells"], rec["missing cells (%)"]) == (5, 5.0)
    assert (rec["infinite cells"], rec["infinite cells (%)"]) == (2, 2.0)
    # No cells: no share.
    assert np.isnan(analyze_overview(np.empty((0, 3)), [])["missing cells (%)"])


def test_numerical_record():
    rec = analyze_numerical("x", np.array([1, 2, 3, 4, np.nan, np.inf]))
    assert list(rec) == NUMERIC_KEYS
    assert rec == {"type": "numerical", "name": "x", "missing": 1, "inf": 1, "unique": 4, "mean": 2.5,
                   "std": pytest.approx(np.sqrt(1.25)), "min": 1.0, "25%": 1.75, "median": 2.5,
                   "75%": 3.25, "max": 4.0}


@pytest.mark.parametrize("values", [np.full(4, np.nan), np.array([np.nan, np.inf, -np.inf]), np.array([])])
def test_numerical_record_without_valid_values(values):
    rec = analyze_numerical("x", values)
    assert rec["unique"] == 0 and rec["missing"] + rec["inf"] == len(values)
    assert all(np.isnan(rec[k]) for k in NUMERIC_KEYS[5:])


def test_categorical_record():
    rec = analyze_categorical("c", np.array(["b", "a", "b", "c", "c", None], dtype=object))
    assert list(rec)[:7] == ["type", "name", "missing", "unique", "categories", "counts", "percentage"]
    assert rec["missing"] == 1 and rec["unique"] == 3
    assert list(rec["categories"]) == ["a", "b", "c"] and rec["counts"].tolist() == [1, 2, 2]
    np.testing.assert_allclose(rec["percentage"], [0.2, 0.4, 0.4])
    assert [rec["top1"], rec["top1-counts"], rec["top2"], rec["top2-counts"], rec["top3"], rec["top3-counts"]] == \
        ["c", 2, "b", 2, "a", 1]
    with_inf = analyze_categorical("c", np.array([1.0, 2.0, 2.0, np.inf]))
    assert with_inf["unique"] == 3 and with_inf["categories"][-1] == np.inf and with_inf["top1"] == 2.0
    small = analyze_categorical("c", np.array([1, 2, 2]))
    assert small["top1"] == 2 and small["top2"] == 1 and "top3" not in small
    empty = analyze_categorical("c", np.array([np.nan, np.nan]))
    assert empty["unique"] == 0 and empty["missing"] == 2
    assert all(len(empty[k]) == 0 for k in ("categories", "counts", "percentage"))
    assert not any(k.startswith("top") for k in empty)
    kinds = analyze_categorical("c", np.array(["b", 2, "a", 1, 2], dtype=object))
    assert list(kinds["categories"]) == [1, 2, "a", "b"] and kinds["counts"].tolist() == [1, 2, 1, 1]


def test_mixed_record():
    rec = analyze_mixed("m", np.array([1, "x", "2.5", np.nan, "x", np.inf], dtype=object))
    assert list(rec) == NUMERIC_KEYS[:1] + NUMERIC_KEYS[1:] + ["categories", "counts", "percentage"]
    assert rec["type"] == "mixed" and rec["missing"] == 1 and rec["inf"] == 1
    assert {k: rec[k] for k in NUMERIC_KEYS[4:]} == {
        "unique": 2, "mean": 1.75, "std": 0.75, "min": 1.0, "25%": 1.375, "median": 1.75, "75%": 2.125, "max": 2.5}
    assert list(rec["categories"]) == ["x"] and rec["counts"].tolist() == [2] and rec["percentage"].tolist() == [1.0]
    words = analyze_mixed("m", np.array(["a", None, "b"], dtype=object))
    assert words["unique"] == 0 and np.isnan(words["mean"]) and np.isnan(words["max"])


def test_date_record():
    rec = analyze_date("d", np.array(["2021-03-01", "2021-03-04", "never", None], dtype=object))
    assert list(rec) == ["type", "name", "missing", "unique", "min", "max", "range_days"]
    assert (rec["missing"], rec["unique"], rec["range_days"]) == (2, 2, 3)
    assert rec["min"] == pd.Timestamp("2021-03-01") and rec["max"] == pd.Timestamp("2021-03-04")
    near = analyze_date("d", pd.Series(pd.to_datetime(["2021-03-01 00:00", "2021-03-02 23:00"])))
    assert near["range_days"] == 1
    frame = analyze_date("d", pd.DataFrame({"d": ["2020-01-01", "2020-01-01"]}))
    assert frame["unique"] == 1 and frame["range_days"] == 0
    none = analyze_date("d", ["x", None])
    assert none == {"type": "date", "name": "d", "missing": 2, "unique": 0, "min": None, "max": None,
                    "range_days": None}


# ---------------------------------------------------------------- model-input helpers
from quorlin.data.utils.preprocess import clean_nan_inf, preprocess_data  # noqa: E402


def _standardise(a):
    a = np.asarray(a, dtype=float)
    sd = a.std(axis=0)
    return (a - a.mean(axis=0)) / np.where(sd == 0, 1.0, sd)


def test_preprocess_numerical_only():
    X = pd.DataFrame({"a": [1.0, 2.0, 4.0, 7.0], "b": [3.0, 3.0, 3.0, 3.0]})
    out, transform = preprocess_data(X, ["numerical", "numerical"])
    np.testing.assert_allclose(out, _standardise(X.values))
    assert (out[:, 1] == 0).all()
    np.testing.assert_allclose(transform(X), out)


def test_preprocess_with_categories():
    X = np.array([["a", 1.0, "k", "2020-01-01"], ["b", 2.0, "k", "x"], ["c", 3.0, "k", "y"],
                  ["b", 5.0, "k", "z"]], dtype=object)
    types = ["categorical", "numerical", "categorical", "date"]
    out, transform = preprocess_data(X, types)
    indicators = np.array([[0, 0], [1, 0], [0, 1], [1, 0]], dtype=float)
    expected = _standardise(np.column_stack([X[:, 1].astype(float), indicators]))
    np.testing.assert_allclose(out, expected)  # constant "k" adds no column, the date column is left out
    np.testing.assert_allclose(transform(X[[1, 2]]), expected[[1, 2]])
    with pytest.raises(ValueError):
        transform(np.array([["d", 1.0, "k", "x"]], dtype=object))
    kept, _ = preprocess_data(np.array([[1.0, 5.0], [2.0, 6.0], [4.0, 9.0]]), ["numerical", "mixed"])
    assert kept.shape == (3, 2)


def test_clean_nan_inf():
    data = np.array([[1.0, 2.0], [np.nan, 1.0], [3.0, np.inf], [4.0, 5.0], [-np.inf, 0.0]])
    np.testing.assert_array_equal(clean_nan_inf(data), [[1.0, 2.0], [4.0, 5.0]])
    first = clean_nan_inf(data, clean_features=[0])
    assert first.shape == (3, 2) and np.isnan(first[1, 1]) and first[1, 0] == 3.0
    none = clean_nan_inf(np.full((3, 2), np.nan))
    assert none.shape == (0, 2)


def _object_array(values):
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return array


@pytest.mark.parametrize("values", [
    ["b", "a", "c", "a", "b", "a"],
    [3, 1, 2, 3, 3, 10**20],
    [2.5, 0.0, 1.5, 0.0, -1.0],
    [0.0, -0.0, 1.0, -0.0],  # a zero of either sign: the answer of a full sort
    [1, 1.0, 2.5, True],  # equal values of other types
    ["x", 1, "y", 1],  # numbers and texts
    [],
], ids=["texts", "integers", "floats", "signed zeros", "mixed numbers", "numbers and texts", "empty"])
def test_category_counts_of_general_objects_are_those_of_a_full_sort(values):
    from quorlin.data.utils.statistics import _category_counts

    array = _object_array(values)
    categories, counts, _ = _category_counts(array)
    try:
        expected, expected_counts = np.unique(array, return_counts=True)
    except TypeError:
        return  # no order of their own: the summary orders numbers before texts
    assert [(type(v), v) for v in categories] == [(type(v), v) for v in expected]
    assert np.signbit(np.asarray([float(v) for v in categories if not isinstance(v, str)])).tolist() == \
        np.signbit(np.asarray([float(v) for v in expected if not isinstance(v, str)])).tolist()
    np.testing.assert_array_equal(counts, expected_counts)


def test_infinite_cells_are_found_in_every_kind_of_column():
    from quorlin.data.utils.checks import check_inf

    frame = pd.DataFrame({
        "float": [1.0, np.inf, -np.inf, np.nan], "float32": np.array([np.inf, 0, 1, 2], dtype=np.float32),
        "int": [1, 2, 3, 4], "flag": [True, False, True, False],
        "stamp": pd.to_datetime(["2020-01-01", None, "2021-01-01", "2022-01-01"]),
        "text": ["a", "b", None, "inf"], "objects": _object_array([float("inf"), "a", 1, -np.inf]),
        "category": pd.Categorical(["a", "b", "a", "b"]),
    })
    expected = frame.isin([np.inf, -np.inf]).values
    np.testing.assert_array_equal(check_inf(frame), expected)
    assert check_inf(frame).dtype == bool and expected[:, -2].tolist() == [True, False, False, True]
    np.testing.assert_array_equal(check_inf(np.array([1.0, np.inf])), [[False], [True]])
