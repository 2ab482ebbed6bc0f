"""The CSV copies of a registration are the very files pandas' ``to_csv(index=False)`` writes,
whatever the columns hold, so that every reader of the text reads what it read before."""
import numpy as np
import pandas as pd
import pytest

from quorlin.data._csv_copy import write_csv

_N = 3000


def _floats():
    rng = np.random.default_rng(0)
    bits = rng.integers(0, 2 ** 63, size=_N, dtype=np.int64).view(np.float64)
    bits[~np.isfinite(bits)] = 1.0
    edges = [0.0, -0.0, 1e16, 9999999999999998.0, 1e-4, 9.999999999999999e-05, 1e-5, 5e-324, np.inf, -np.inf,
             np.nan, 0.1, 1.0, 100.0, -1.5e300, 123456789.0, 2.5e-7]
    bits[:len(edges)] = edges
    single = (rng.normal(size=_N) * 10.0 ** rng.integers(-9, 10, size=_N)).astype(np.float32)
    single[:14] = [0.0, -0.0, 1e6, 999999.94, 1e-4, 1.0001e-4, 9.99e-5, 3e-45, np.inf, np.nan, 0.1, 16777216.0,
                   3.4e38, 123456.7]
    return pd.DataFrame({"bits": bits, "scaled": rng.normal(size=_N) * 10.0 ** rng.integers(-12, 20, size=_N),
                         "single": single})


def _integers():
    rng = np.random.default_rng(1)
    return pd.DataFrame({
        "i64": rng.integers(-2 ** 62, 2 ** 62, size=_N), "i8": rng.integers(-128, 127, size=_N).astype(np.int8),
        "u64": rng.integers(0, 2 ** 63, size=_N).astype(np.uint64) * 2 + 1,
        "u16": rng.integers(0, 65535, size=_N).astype(np.uint16), "flag": rng.random(_N) < 0.5,
    })


_TEXTS = np.array(["plain", "a,b", 'say "hi"', "two\nlines", "carriage\rreturn", "", "  padded ", "é ü 中",
                   "NA", "None", "007", "1e5", "#", '"', None, np.nan], dtype=object)


def _texts():
    rng = np.random.default_rng(2)
    return pd.DataFrame({
        "text": rng.choice(_TEXTS, size=_N),
        "string": pd.array(rng.choice(["p", "q,r", None], size=_N), dtype="string"),
        "category": pd.Categorical(rng.choice(["low", "high", None], size=_N), categories=["low", "mid", "high"]),
        "nothing": pd.Series([None] * _N, dtype=object),
    })


def _nullable():
    rng = np.random.default_rng(3)
    gaps = rng.random(_N) < 0.2
    return pd.DataFrame({
        "Int64": pd.array(np.where(gaps, None, rng.integers(-9, 9, size=_N)), dtype="Int64"),
        "UInt64": pd.array(np.where(gaps, None, np.uint64(2 ** 64 - 1)), dtype="UInt64"),
        "boolean": pd.array(np.where(gaps, None, rng.random(_N) < 0.5), dtype="boolean"),
        "Float64": pd.array(np.where(gaps, None, rng.normal(size=_N) * 1e-5), dtype="Float64"),
    })


def _one_column():
    return pd.DataFrame({"only": ["x", "", None, "y,z", np.nan]})


def _one_float_column():
    return pd.DataFrame({"only": [1.5, np.nan, -0.0]})


def _other_kinds():
    # Written by pandas itself: the same file by construction, and no failure on the way.
    days = pd.to_datetime(["2020-01-01", None, "2021-06-30"])
    return pd.DataFrame({
        "day": days, "stamp": days.tz_localize("UTC"), "wait": days - days[0],
        "mixed": pd.Series([1, "a", 2.5], dtype=object), "codes": pd.Categorical([10, None, 20]),
        "half": np.array([1.5, 2.0, np.nan], dtype=np.float16),
        "nan_in_Float64": pd.array([1.0, 0.0, None], dtype="Float64") / pd.array([1.0, 0.0, 1.0], dtype="Float64"),
        "x": [1.0, 2.0, 3.0],
    })


@pytest.mark.parametrize("make", [_floats, _integers, _texts, _nullable, _one_column, _one_float_column,
                                  _other_kinds, lambda: pd.concat([_floats(), _texts(), _integers(), _nullable()],
                                                                  axis=1)],
                         ids=["floats", "integers", "texts", "nullable", "one-column", "one-float-column",
                              "other-kinds", "all-together"])
@pytest.mark.parametrize("rows", ["all", "none"])
def test_the_file_is_the_one_pandas_writes(tmp_path, monkeypatch, make, rows):
    # Several calls of the core per table, and the columns in an order of their own.
    monkeypatch.setattr("quorlin.data._csv_copy._FIELDS_PER_CALL", 1000)
    frame = make()
    frame = frame[list(frame.columns[::-1])]
    if rows == "none":
        frame = frame.iloc[:0]
    ours, theirs = tmp_path / "ours.csv", tmp_path / "theirs.csv"
    write_csv(frame, ours)
    frame.to_csv(theirs, index=False)
    assert ours.read_bytes() == theirs.read_bytes()
