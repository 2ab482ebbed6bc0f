"""Column sorting, frame copies and equal-frequency bins of the scorers' helpers."""
import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite.utils.amif.utils import ensure_dataframe, is_categorical, quantile_bins, split_columns


@pytest.mark.parametrize(
    "series, max_unique, expected",
    [
        (pd.Series(pd.Categorical([str(i) for i in range(1000)])), 50, True),
        (pd.Series([1.5, 2.5, 3.5], dtype=object), 50, True),
        (pd.Series(["a"] * 3 + ["b"] * 2), 50, True),
        (pd.Series(np.arange(100) % 50), 50, True),
        (pd.Series(np.arange(100) % 51), 50, False),
        (pd.Series(np.arange(12) % 6), 5, False),
        (pd.Series([1, 2, None, 2], dtype="Int64"), 2, True),
        (pd.Series([0.0, 1.0, 0.0]), 50, False),
        (pd.Series([True, False, True]), 50, False),
        (pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02"])), 50, False),
        (pd.Series(["a", "b"], dtype="string"), 50, False),
    ],
)
def test_is_categorical(series, max_unique, expected):
    assert is_categorical(series, max_unique=max_unique) is expected


def test_split_columns_keeps_frame_order():
    df = pd.DataFrame({"f": [0.1, 0.2], "c": ["a", "b"], "i": [1, 2], "g": [1.0, 2.0], "k": pd.Categorical(["x", "y"])})
    categorical, continuous = split_columns(df)
    assert (categorical, continuous) == (["c", "i", "k"], ["f", "g"])
    assert split_columns(df, max_cat_unique=1) == (["c", "k"], ["f", "i", "g"])
    assert split_columns(pd.DataFrame()) == ([], [])


def test_ensure_dataframe():
    frame = ensure_dataframe(np.arange(6).reshape(3, 2))
    assert list(frame.columns) == ["x0", "x1"] and list(frame.index) == [0, 1, 2]
    assert list(ensure_dataframe([[1, 2]], columns=["a", "b"]).columns) == ["a", "b"]
    original = pd.DataFrame({"a": [1, 2]}, index=[5, 7])
    copy = ensure_dataframe(original, columns=["z"])
    assert copy is not original and list(copy.columns) == ["a"] and list(copy.index) == [5, 7]
    copy.loc[5, "a"] = 99
    assert original.loc[5, "a"] == 1
    with pytest.raises(IndexError):
        ensure_dataframe(np.arange(3))
    with pytest.raises(ValueError):
        ensure_dataframe(np.zeros((2, 2)), columns=["only"])


def _sizes(bins, q=10):
    return np.bincount(bins, minlength=q).tolist()


@pytest.mark.parametrize(
    "values, q, sizes",
    [
        (np.arange(100), 10, [10] * 10),
        (np.ones(100), 10, [10] * 10),
        (np.repeat([1.0, 2.0, 3.0], [9, 8, 8]), 10, [3, 2, 3, 2, 3, 2, 3, 2, 3, 2]),
        (np.r_[np.zeros(50), np.arange(1, 51)], 10, [50, 0, 0, 0, 0, 10, 10, 10, 10, 10]),
        (np.arange(7.0), 1, [7]),
    ],
)
def test_quantile_bin_sizes(values, q, sizes):
    bins = quantile_bins(values, q)
    assert bins.dtype == np.int64 and bins.shape == (len(values),)
    assert _sizes(bins, q) == sizes


def test_quantile_bins_values():
    np.testing.assert_array_equal(quantile_bins(np.arange(100)), np.arange(100) // 10)
    np.testing.assert_array_equal(quantile_bins([3, 1, 4, 1.5, 9], 10), [2, 0, 3, 1, 4])
    # Heavy ties share their bin in the quantile branch.
    bins = quantile_bins(np.r_[np.zeros(50), np.arange(1, 51)])
    assert set(bins[:50]) == {0}
    empty = quantile_bins([])
    assert empty.dtype == np.int64 and empty.shape == (0,)
    with pytest.raises(ValueError):
        quantile_bins(["a", "b"])
