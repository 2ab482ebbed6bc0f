"""The CSV copies of a registration are the very files pandas' ``to_csv(index=False)`` writes,
whatever the columns hold, so that every reader of the text reads what it read before; only a
field holding a carriage return is quoted, so that no reader ends a row inside it."""
import csv
import io
import sys

import numpy as np
import pandas as pd
import pyarrow.csv

import pytest

from quorlin.data._csv_copy import stacked, unencodable_text, write_csv, write_stacked_csv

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
                   "NA", "None", "007", "1e5", "#", '"', None, np.nan, "\r", "\r\n", 'a,"\r"', "end\r"],
                  dtype=object)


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
        "mixed": pd.Series([1, "a\rb", 2.5], dtype=object), "codes": pd.Categorical([10, None, 20]),
        "half": np.array([1.5, 2.0, np.nan], dtype=np.float16),
        "nan_in_Float64": pd.array([1.0, 0.0, None], dtype="Float64") / pd.array([1.0, 0.0, 1.0], dtype="Float64"),
        "x": [1.0, 2.0, 3.0], "label\rwith a carriage return": ["p", "q", "r"],
    })


def _dates():
    # pandas chooses a date column's format over the rows it formats at a time (some thousands
    # here, where the columns are many): the time of day, or a fraction of a second, shows in
    # some of those stretches of rows only.
    n = 6000
    rng = np.random.default_rng(4)
    days = (pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, n), unit="D")).to_numpy()
    late_hour, late_second = days.copy(), days.copy()
    late_hour[-1] += np.timedelta64(90, "m")
    late_second[3000] += np.timedelta64(7, "us")
    frame = pd.DataFrame({"day": days, "late hour": late_hour, "late fraction": late_second})
    frame.loc[[5, 4000], "day"] = pd.NaT
    frame["zoned"] = pd.DatetimeIndex(late_hour).tz_localize("Europe/Paris")
    frame["seconds"] = pd.DatetimeIndex(days).as_unit("s")
    # Two date columns held in one block.
    both = pd.DataFrame(np.stack([days, late_hour], axis=1), columns=["block day", "block hour"])
    fillers = pd.DataFrame(rng.normal(size=(n, 30)), columns=["f%d" % j for j in range(30)])
    return pd.concat([frame, both, fillers], axis=1)


def _one_date_column():
    return pd.DataFrame({"only": [pd.Timestamp("2020-01-01"), pd.NaT, pd.Timestamp("2021-06-30 12:00")]})


def _carriage_return_label():
    return pd.DataFrame({"cr\rlabel": [1.0, 2.0], "x,\r": ["a", "b"]})


def _expected(frame):
    """pandas' file, with each field that holds a carriage return quoted."""
    quoted = {}

    def hide(value):
        if isinstance(value, str) and "\r" in value:
            key = "QUOTED%dX" % len(quoted)
            quoted[key] = '"' + value.replace('"', '""') + '"'
            return key
        return value

    frame = frame.rename(columns=hide)
    for label in frame.columns:
        column = frame[label]
        if isinstance(column.dtype, pd.CategoricalDtype):
            frame[label] = column.cat.rename_categories([hide(c) for c in column.cat.categories])
        elif column.dtype == object or isinstance(column.dtype, pd.StringDtype):
            values = column.to_numpy(dtype=object)
            hidden = np.array([hide(value) for value in values] + [None], dtype=object)[:-1]
            if not all(a is b for a, b in zip(values, hidden)):
                frame[label] = pd.Series(hidden, index=frame.index, dtype=column.dtype)
    text = frame.to_csv(index=False)
    for key, field in quoted.items():
        text = text.replace(key, field)
    return text.encode("utf-8")


_MAKERS = [_floats, _integers, _texts, _nullable, _one_column, _one_float_column, _dates, _one_date_column,
           _other_kinds, _carriage_return_label,
           lambda: pd.concat([_floats(), _texts(), _integers(), _nullable()], axis=1)]
_MAKER_IDS = ["floats", "integers", "texts", "nullable", "one-column", "one-float-column", "dates", "one-date-column",
              "other-kinds", "carriage-return-label", "all-together"]


@pytest.mark.parametrize("make", _MAKERS, ids=_MAKER_IDS)
@pytest.mark.parametrize("rows", ["all", "none"])
def test_the_file_is_the_one_pandas_writes(tmp_path, monkeypatch, make, rows):
    # Several calls of the core per table, and the columns in an order of their own.
    monkeypatch.setattr("quorlin.data._csv_copy._FIELDS_PER_CALL", 1000)
    frame = make()
    frame = frame[list(frame.columns[::-1])]
    if rows == "none":
        frame = frame.iloc[:0]
    ours = tmp_path / "ours.csv"
    write_csv(frame, ours)
    assert ours.read_bytes() == _expected(frame)
    theirs = frame.to_csv(index=False).encode("utf-8")
    # Without a carriage return, pandas' very bytes; with one too from Python 3.13 on, whose csv module
    # (pandas' writer) quotes a lone carriage return as well.
    assert (ours.read_bytes() == theirs) == (b"\r" not in theirs or sys.version_info >= (3, 13))


def _other_categories(frame):
    # The same column of categories of another set: the stacked table holds general objects there.
    frame = frame.copy()
    frame["category"] = frame["category"].cat.set_categories(["low", "high", "new"])
    return frame


_SECONDS = {"rows": lambda frame: frame.iloc[::-7], "empty": lambda frame: frame.iloc[:0]}
_STACKED_CASES = [(make, second) for make in _MAKERS for second in _SECONDS.values()] + [(_texts, _other_categories)]
_STACKED_IDS = [name + "-" + second for name in _MAKER_IDS for second in _SECONDS] + ["texts-other-categories"]


@pytest.mark.parametrize("make, second", _STACKED_CASES, ids=_STACKED_IDS)
def test_stacked_splits_are_the_file_of_the_stacked_table(tmp_path, monkeypatch, make, second):
    monkeypatch.setattr("quorlin.data._csv_copy._FIELDS_PER_CALL", 1000)
    frame = make()
    tables = {"oot": frame, "a,\"b\"": second(frame).reset_index(drop=True), "": frame.iloc[:5]}
    ours, theirs = tmp_path / "ours.csv", tmp_path / "theirs.csv"
    write_stacked_csv(tables, "split", ours)
    write_csv(stacked(tables, "split"), theirs)
    assert ours.read_bytes() == theirs.read_bytes()


@pytest.mark.parametrize("make", [_texts, _other_kinds, _carriage_return_label], ids=["native", "pandas", "label"])
def test_readers_read_texts_with_carriage_returns_back_exactly(tmp_path, make):
    frame = make()
    path = tmp_path / "copy.csv"
    write_csv(frame, path)
    texts = [column for column in frame.columns
             if frame[column].dtype == object and frame[column].map(lambda v: isinstance(v, str)).all()]
    # The csv module: every row whole, every field as written.
    with open(path, newline="", encoding="utf-8") as handle:
        rows = list(csv.reader(handle))
    assert rows[0] == [str(column) for column in frame.columns]
    assert len(rows) == frame.shape[0] + 1
    for column in texts:
        position = list(frame.columns).index(column)
        assert [row[position] for row in rows[1:]] == frame[column].tolist()
    # pandas and Arrow: as many rows as the table, the texts as they were.
    back = pd.read_csv(path, keep_default_na=False, dtype=str)
    assert list(back.columns) == [str(column) for column in frame.columns]
    assert back.shape == frame.shape
    arrow = pyarrow.csv.read_csv(path, convert_options=pyarrow.csv.ConvertOptions(strings_can_be_null=False))
    assert arrow.num_rows == frame.shape[0]
    for column in texts:
        assert back[column].tolist() == frame[column].tolist()
        assert arrow.column(str(column)).to_pylist() == frame[column].tolist()


def _surrogate_cases():
    texts = pd.DataFrame({"fine": ["a", "b", "c"], "bad": ["x", "y\udc80z", None], "y": [1.0, 2.0, 3.0]})
    return [
        ("text", texts, ("bad", 1, "\udc80")),
        ("mixed", pd.DataFrame({"m": pd.Series([1, "ok", "\ud800"], dtype=object, index=[5, 6, 7])}),
         ("m", 7, "\ud800")),
        ("string", pd.DataFrame({"s": pd.array(["\udfff", None], dtype="string")}), ("s", 0, "\udfff")),
        ("category", pd.DataFrame({"c": pd.Categorical(["a", "b\udc81", "a"])}), ("c", 1, "\udc81")),
        ("label", pd.DataFrame({"lab\udc82": [1.0]}), ("lab\udc82", None, "\udc82")),
        ("unused category", pd.DataFrame({"c": pd.Categorical(["a"], categories=["a", "\udc83"])}), None),
        ("a pair of halves", pd.DataFrame({"e": ["\ud83d\ude00"]}), ("e", 0, "\ud83d")),
        ("valid texts", pd.DataFrame({"t": ["é", "😀", None], "n": [1, 2, 3]}), None),
        ("no texts", pd.DataFrame({"o": pd.Series([1, 2.5, None], dtype=object)}), None),
        ("bytes", pd.DataFrame({"b": pd.Series([b"u", b"\xff", None, b""], dtype=object)}), None),
        ("bytes beside texts", pd.DataFrame({"b": pd.Series([b"u", "ok", "x\udc84"], dtype=object)}),
         ("b", 2, "\udc84")),
    ]


@pytest.mark.parametrize("frame, expected", [case[1:] for case in _surrogate_cases()],
                         ids=[case[0] for case in _surrogate_cases()])
def test_texts_that_utf8_cannot_encode_are_found(tmp_path, frame, expected):
    assert unencodable_text(frame) == expected
    if expected is None:
        # What is not found is written.
        write_csv(frame, tmp_path / "copy.csv")
        assert (tmp_path / "copy.csv").read_bytes() == _expected(frame)
