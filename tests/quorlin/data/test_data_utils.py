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


# ---------------------------------------------------------------- type detection
@pytest.mark.parametrize("values, expected", [
    ([0, 1, 0, 1, 1, 0, 0], "categorical"),
    ([0, 1, np.nan, 1, 1, 0, 0], "numerical"),
    ([True, False, True, True, False, True, True], "categorical"),
    ([1, 2, 3, 4, 5, 5, 5], "categorical"),  # exactly 5 distinct values
    ([1, 2, 3, 4, 5, 6, 6], "numerical"),
    (["1", "2", "3", "4", "5", "6", "7"], "numerical"),  # numbers written as text
    (["1", "2", "1", "2", "1", "2", "1"], "categorical"),
    (["2021-01-01", "2021-01-02", "2021-01-03", "2021-01-04", "2021-01-05", "2021-01-06", "2021-01-07"], "date"),
    (["2021-01-01", "2021-01-02", None, "2021-01-04", "2021-01-05", "2021-01-06", "2021-01-07"], "categorical"),
    (["2021-01-01", "2021-01-02", "soon", "2021-01-04", "2021-01-05", "2021-01-06", "2021-01-07"], "categorical"),
    (["20210101", "20210102", "20210103", "20210104", "20210105", "20210106", "20210107"], "numerical"),
    (["1", "a", "2", "1", "a", "2", "3"], "mixed"),
    (["1", None, "2", "3", "4", "5", "6"], "mixed"),
    (["a", None, "b", "a", "c", "b", "a"], "categorical"),
    ([1.5, 2.5, np.nan, np.nan, 1.5, 1.5, 1.5], "numerical"),
])
def test_check_type_single_column(values, expected):
    types, _ = check_type(pd.DataFrame({"c": values}))
    assert types == [expected]


def test_check_type_threshold_and_mixed_values():
    df = pd.DataFrame({
        "m": ["1", "a", "2", "b", "a", "1"],
        "m2": ["1", None, "2", "3", "4", "5"],
        "n": [1, 2, 3, 3, 3, 3],
        "dt": pd.to_datetime(["2020-01-01"] * 6),
    })
    types, mixed = check_type(df)
    assert types == ["mixed", "mixed", "categorical", "date"]
    assert mixed == {"m": ["a", "b"]}
    assert check_type(df, max_categories=2)[0][2] == "numerical"
    assert check_type(pd.DataFrame()) == ([], {})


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
