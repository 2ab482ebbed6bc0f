"""The text a registered result is kept as: its long arrays of numbers written from their buffers
read back as the numbers the standard encoder wrote, and a record written before loads as ever."""
import json
import math
import os
import pathlib

import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite._test_registry import rebuild_table, stored_record
from quorlin.utils._record_json import record_bytes
from quorlin.utils.helper import LEVEL_SEPARATOR, NumpyEncoder
from quorlin.utils.results import RowList, ValidationResult

# A weakness region of 1,000 rows registered before (json.dump with NumpyEncoder, every per-row
# array a Python list first): NaN cells in its heat maps, exponents written "1e-05".
OLD_RECORD = pathlib.Path(__file__).parent / "data" / "weakness_record_before_arrays.json"


def _same(a, b):
    """Equal as JSON values, floats bit for bit (NaN equal to NaN, -0.0 apart from 0.0)."""
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def _plain(value):
    """What the registry wrote before: every row list a list."""
    if isinstance(value, RowList):
        return value.array.tolist()
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    return value


def _record():
    rng = np.random.default_rng(7)
    floats = rng.normal(size=2000) * 10.0 ** rng.integers(-30, 30, 2000)
    floats[::9] = np.nan
    floats[4], floats[6], floats[8] = np.inf, -np.inf, -0.0
    return {
        "key": "a test", "inputs": {"bins": 10, "cut": None}, "model": "m", "data": "d",
        "value": {
            "scores": floats,
            "bins": rng.integers(-5, 5, 1000),
            "small": rng.integers(0, 250, 300).astype(np.uint8),
            "mask": rng.random(400) > 0.5,
            "rows": RowList(rng.random((300, 3)).astype(np.float32)),
            "columns": np.asfortranarray(rng.random((30, 20))),
            "halves": np.linspace(0, 1, 300).astype(np.float16),
            "per split": {"Pred 0": RowList(rng.random(500)), "Pred 1": RowList(np.arange(5.0))},
            "short": np.array([0.1, np.nan]), "texts": ["a\x00b", "\u2028", "\u00e9"], "kept": (1, 2.5, float("nan")),
            "days": np.arange(300).astype("datetime64[D]"), "objects": np.array(["x"] * 300, dtype=object),
            "no rows": np.zeros((0, 3)), "no columns": np.zeros((300, 0)), "one": np.float32(0.1),
        },
        "options": None, "table": {"x": {0: 1.5, 1: float("inf")}},
    }


def _masked(values, every):
    mask = np.zeros(len(values), dtype=bool)
    mask[::every] = True
    return np.ma.masked_array(values, mask=mask)


def _odd_forms(n):
    """Arrays of ``n`` numbers in the forms a result may hold them: masked (floats with NaN beside the
    masked cells, integers, booleans), big-endian (integers, floats, masked), of each width."""
    rng = np.random.default_rng(n)
    floats = rng.normal(size=n)
    floats[1::5] = np.nan
    return {
        "masked floats": _masked(floats, 3), "masked ints": _masked(rng.integers(-9, 9, n), 4),
        "masked bools": _masked(rng.random(n) > 0.5, 2), "masked, none masked": np.ma.masked_array(floats),
        "big-endian i8": rng.integers(-2 ** 62, 2 ** 62, n).astype(">i8"),
        "big-endian i4": rng.integers(-9, 9, n).astype(">i4"), "big-endian u2": rng.integers(0, 9, n).astype(">u2"),
        "big-endian f8": floats.astype(">f8"), "big-endian f4": floats.astype(">f4"),
        "masked big-endian": _masked(rng.integers(-9, 9, n).astype(">i8"), 5),
        "masked rows": np.ma.masked_array(floats[: n // 2 * 2].reshape(-1, 2), mask=np.arange(n // 2 * 2).reshape(-1, 2) % 7 == 0),
        "row list of big-endian": RowList(rng.integers(0, 5, n).astype(">i8")),
        # Written by their digits: labels and flags per row, as integers and as whole floats.
        "digits": rng.integers(0, 10, n), "flags": (floats > 0).astype(float),
        "whole floats": np.round(floats * 1e6), "negative zero": np.where(floats > 0, 1.0, -0.0),
        "NaN alone": np.where(np.arange(n) % 7 == 0, np.nan, floats),
    }


def _per_row_table(n):
    """A result's per-row table: numbers of every kind, missing and infinite ones, text beside them."""
    rng = np.random.default_rng(n)
    floats = rng.normal(size=n)
    floats[::11], floats[1::13], floats[2::17] = np.nan, np.inf, -np.inf
    return pd.DataFrame({"x": floats, "n": rng.integers(-5, 5, n), "flag": rng.random(n) > 0.5,
                         "f32": rng.random(n).astype(np.float32), "big": rng.integers(0, 2 ** 63, n, dtype=np.uint64),
                         "text": ["a, b: \"c\""] * n, ("two", "levels"): np.arange(n) * 0.5})


def _number_lists(n):
    """Lists of Python numbers of every kind a result builds (sample indices, a chart's rows)."""
    rng = np.random.default_rng(n)
    floats = rng.normal(size=n).tolist()
    with_nan = list(floats)
    with_nan[::9] = [float("nan")] * len(with_nan[::9])
    with_nan[1] = float("inf")
    nan_alone = [float("nan") if i % 7 == 0 else value for i, value in enumerate(floats)]
    return {"ints": rng.integers(0, 10 ** 6, n).tolist(), "floats": floats, "with NaN": with_nan,
            "NaN alone": nan_alone, "rows of NaN alone": [[value, 1] for value in nan_alone],
            "bools": (rng.random(n) > 0.5).tolist(), "ints and floats": [1, 2.5] * (n // 2),
            "rows": [[float(i), i] for i in range(n)], "rows with NaN": [[0.5, float("nan")], [float("-inf"), 2], (float("inf"), 0.25)] * (n // 3 + 1),
            "tuples": [(i, -i) for i in range(n)], "beyond 64 bits": [2 ** 70 + i for i in range(n)],
            "with None": [1.5, None] * (n // 2), "numpy numbers": [np.float64(0.25), np.int64(3)] * (n // 2)}


@pytest.mark.parametrize("n", [255, 256, 1000], ids=["short", "256", "long"])
def test_every_form_of_numbers_reads_back_as_the_standard_encoder_writes_it(n):
    """Masked cells come back missing (null, as the short writer writes them), big-endian numbers as
    their values, a per-row table and lists of numbers as their values, short or long."""
    from quorlin.testsuite._test_registry import stored_record

    table = _per_row_table(n)
    table.index = np.arange(n) * 3 - 7
    result = ValidationResult(key="forms", value={"arrays": _odd_forms(n), "lists": _number_lists(n),
                                                  "frame": table}, table=_per_row_table(n))
    record = stored_record(result)
    assert _same(json.loads(record_bytes(record)), json.loads(json.dumps(record, cls=NumpyEncoder)))
    written = json.loads(record_bytes(record))["value"]
    masked = written["arrays"]["masked floats"]
    assert masked[0] is None and masked[3] is None and math.isnan(masked[1]) and isinstance(masked[2], float)
    assert written["arrays"]["masked ints"][:5] == [None] + _odd_forms(n)["masked ints"].data[1:4].tolist() + [None]
    assert written["arrays"]["big-endian i8"] == _odd_forms(n)["big-endian i8"].tolist()
    assert written["lists"]["beyond 64 bits"][-1] == 2 ** 70 + n - 1


@pytest.mark.parametrize("rows", [3, 300])
@pytest.mark.parametrize("index", ["text", "repeated", "floats", "two levels"])
def test_a_table_of_the_old_form_is_written_as_ever(index, rows):
    """A table whose index is no set of distinct integers (text, repeated labels, floats, two levels) and its columns of every kind (floats with NaN and small ones, float16, booleans, large
    unsigned integers, dates, nullable integers, texts; labels of two levels) are written as
    DataFrame.to_dict writes them, byte for byte."""
    from quorlin.testsuite._test_registry import flatten_table

    labels = {"text": ["r%d" % i for i in range(rows)], "repeated": [0, 1, 2] * (rows // 3),
              "floats": np.arange(rows) / 4,
              "two levels": pd.MultiIndex.from_arrays([np.arange(rows) % 2, ["r%d" % i for i in range(rows)]])}[index]
    floats = _odd_floats(rows)
    table = pd.DataFrame({"x": floats, "half": _narrowed(floats, np.float16), "flag": floats > 0,
                          "big": np.arange(rows, dtype=np.uint64) * 2 ** 55, "when": pd.date_range("2020-01-01", periods=rows),
                          "n": pd.array(np.arange(rows), dtype="Int64"), "text": ["a"] * rows,
                          ("two", "levels"): np.arange(rows) % 3}, index=labels)
    expected = {(LEVEL_SEPARATOR.join(key) if isinstance(key, tuple) else key): table[key].to_dict()
                for key in table.columns}
    assert record_bytes({"table": flatten_table(table)}) == json.dumps({"table": expected}, cls=NumpyEncoder).encode(
        "ascii")


def test_long_arrays_read_back_as_the_standard_encoder_wrote_them():
    record = _record()
    written = json.loads(record_bytes(record))
    assert _same(written, json.loads(json.dumps(_plain(record), cls=NumpyEncoder)))
    # Missing and infinite numbers as the standard library writes them, the standard separators.
    text = record_bytes(record).decode("ascii")
    assert "NaN, " in text and "Infinity, " in text and "-Infinity, " in text and "-0.0, " in text


def test_a_record_without_long_arrays_is_written_as_before():
    record = {"value": {"short": np.arange(10.0), "cells": [[0.5, float("nan")]], "rows": RowList(np.arange(3))},
              "key": "k", "table": None}
    assert record_bytes(record) == json.dumps(_plain(record), cls=NumpyEncoder).encode("ascii")


def _odd_floats(n):
    """``n`` floats of every form whose text orjson writes otherwise than ``repr`` (below 1e-4:
    "1e-05" or "0.00001", subnormals, NaN, the infinities) beside those it writes alike (zero, -0.0,
    the edges of 1e-4 and 1e16, whole and long numbers)."""
    rng = np.random.default_rng(n)
    edges = [1e-4, np.nextafter(1e-4, 0), 1e-5, 1.5e-7, 5e-324, 0.0, -0.0, 1e16, np.nextafter(1e16, 0), 1e22,
             float("nan"), float("inf"), float("-inf"), 0.1, 2.0 ** 53, -123456789.125, 1.7976931348623157e308]
    floats = np.concatenate([edges, rng.normal(size=n) * 10.0 ** rng.integers(-12, 20, n)])
    return floats[:n] if n >= len(edges) else floats[rng.permutation(len(edges))[:n]]


def _narrowed(floats, dtype):
    """The floats as the narrower ``dtype``, those beyond its range at its largest."""
    largest = float(np.finfo(dtype).max)
    return np.clip(floats, -largest, largest).astype(dtype)


@pytest.mark.parametrize("n", [3, 15, 16, 100, 255])
def test_short_figures_are_written_as_the_standard_encoder_writes_them(n):
    """Arrays, table columns and lists of fewer than 256 numbers keep the standard encoder's very
    text, byte for byte, whatever their floats (orjson writes some of them otherwise)."""
    floats = _odd_floats(n)
    frame = pd.DataFrame({"x": floats, "f32": _narrowed(floats, np.float32), "n": np.arange(n) - 3,
                          "flag": floats > 0}, index=np.arange(n) * 5 - 2)
    result = ValidationResult(key="short", value={
        "floats": floats, "f16": _narrowed(floats, np.float16), "big-endian": floats.astype(">f8"),
        "rows": RowList(floats), "grid": floats[:n // 2 * 2].reshape(-1, 2), "ints": np.arange(n, dtype=np.uint64) * 2 ** 40,
        "bools": floats > 0, "list": floats.tolist(), "tuple": tuple(floats.tolist()),
        "mixed list": [True, 2, 0.5e-5] * (n // 3), "frame": frame,
    }, table=frame)
    record = stored_record(result)
    assert record_bytes(record) == json.dumps(record, cls=NumpyEncoder).encode("ascii")


@pytest.mark.parametrize("shape", ["flat", "rows"])
def test_long_lists_of_numbers_are_told_from_what_they_hold(shape):
    """A long list of numbers, or of rows of them, is written by orjson only when every item is a
    Python number; one holding anything else (None, a text, a deeper list, a NumPy number, a date)
    is written by the standard encoder, byte for byte, as before."""
    n = 300
    numbers = [[i * 1e-6, i, i % 2 == 0] for i in range(n)] if shape == "rows" else [i * 1e-6 for i in range(n)] + [1, True]
    others = {"None": None, "text": "a", "deeper": [1.5], "numpy": np.float64(1e-5), "date": pd.Timestamp("2020-01-01"),
              "dict": {"a": 1}, "huge": 2 ** 70}
    lists = {name: numbers[:-1] + ([[0.5, other]] if shape == "rows" else [other]) for name, other in others.items()}
    # Numbers all, NaN and an infinity among them: orjson's text, those the standard encoder's words.
    lists["NaN"] = numbers[:-1] + ([(float("nan"), float("-inf"))] if shape == "rows" else [float("nan"), float("-inf")])
    record = stored_record(ValidationResult(key="lists", value={"numbers": numbers, **lists}))
    text = record_bytes(record)
    assert _same(json.loads(text), json.loads(json.dumps(record, cls=NumpyEncoder)))
    assert (b"[NaN, -Infinity]]" if shape == "rows" else b", NaN, -Infinity]") in text
    assert b"1e-6, " in text  # orjson's text of the numbers
    for name in others:
        assert json.dumps({name: lists[name]}, cls=NumpyEncoder).encode("ascii")[1:-1] in text, name


def test_a_record_of_keys_of_several_parts_is_written_as_the_standard_encoder_writes_it():
    """A record not made by stored_record, its keys tuples, is joined and written all the same."""
    record = {("a", 1): {"scores": np.arange(300.0) / 7, ("b", "c"): [0.5, float("nan")] * 200}, "k": (1, 2)}
    expected = json.loads(json.dumps(record, cls=NumpyEncoder))
    assert _same(json.loads(record_bytes(record)), expected)
    assert list(json.loads(record_bytes(record))) == ["a" + LEVEL_SEPARATOR + "1", "k"]


def test_a_text_that_looks_like_a_long_array_stays_a_text():
    # The mark that stands for an array while the rest is written is of the call's own.
    record = {"value": {"scores": np.arange(1000.0), "text": "\x00" + "0" * 32 + "-0"}}
    assert json.loads(record_bytes(record))["value"]["text"] == "\x00" + "0" * 32 + "-0"


def _registered_path(home, name):
    found = [os.path.join(folder, file) for folder, _, files in os.walk(home) for file in files
             if file == name + ".json"]
    assert len(found) == 1, found
    return found[0]


@pytest.fixture(scope="module")
def suite(module_mlflow_home):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier

    rng = np.random.default_rng(3)
    X = rng.normal(size=(1000, 3))
    X[rng.random(X.shape) < 0.05] = np.nan
    frame = pd.DataFrame(X, columns=["a", "b", "c"])
    frame["y"] = (np.nan_to_num(X[:, 0]) + rng.logistic(size=1000) > 0).astype(int)
    ds = DataSet(name="record-text")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.4, random_state=0)
    model = QoXGBClassifier(n_estimators=5, max_depth=2, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    return TestSuite(ds, model, name="record-text")


def test_a_result_registered_before_loads(suite, module_mlflow_home):
    """A store's record of the old text (written before the long arrays were written from their
    buffers) loads as it was written: its NaN cells, its per-row lists and its table."""
    result = ValidationResult(key="diagnose_weakness_region", value={"scores": np.arange(3.0)})
    suite.register("old weakness", result)
    path = _registered_path(module_mlflow_home, "old weakness")
    with open(OLD_RECORD, "rb") as old, open(path, "wb") as stored:
        stored.write(old.read())
    loaded = suite.load_registered_test("old weakness")
    with open(OLD_RECORD) as old:
        expected = json.load(old)
    for part in ("key", "inputs", "model", "data", "value", "options"):
        assert _same(loaded[part], expected[part]), part
    assert len(loaded["value"]["geometry_scores"]) == 1000
    assert math.isnan(loaded["value"]["test_heat"][0][0])
    pd.testing.assert_frame_equal(loaded["table"], rebuild_table(expected["table"]))


def test_a_result_with_long_per_row_figures_loads_back_as_the_standard_encoder_wrote_it(suite):
    for name, result in (("weakness", suite.diagnose_weakness_region(bins=5, min_count=15, geometry_num_trees=5,
                                                                     geometry_max_iters=2, mi_n_estimators=5,
                                                                     mi_n_splits=2)),
                         ("robustness", suite.diagnose_robustness(n_repeats=2))):
        before = json.loads(json.dumps(_plain(stored_record(result)), cls=NumpyEncoder))
        suite.register(name, result)
        loaded = suite.load_registered_test(name)
        for part in ("key", "inputs", "model", "data", "value", "options"):
            assert _same(loaded[part], before[part]), (name, part)
        # The result's own per-row figures are still held as the test held them.
        assert _same(json.loads(json.dumps(result.value, cls=NumpyEncoder)), before["value"])


def test_a_result_of_masked_and_big_endian_arrays_registers_and_loads_back_as_their_values(suite):
    forms = _odd_forms(1000)
    suite.register("forms", ValidationResult(key="forms", value=forms, table=_per_row_table(1000)))
    loaded = suite.load_registered_test("forms")
    for name, array in forms.items():
        expected = (array.array if isinstance(array, RowList) else array).tolist()
        assert _same(loaded["value"][name], expected), name
    assert loaded["value"]["masked floats"][0] is None
    pd.testing.assert_frame_equal(loaded["table"].reset_index(drop=True), _per_row_table(1000).set_axis(
        loaded["table"].columns, axis=1), check_dtype=False)


def test_a_duration_registers_as_an_array_of_it_does(suite):
    durations = [np.timedelta64(5, "s"), np.timedelta64(3, "D"), np.timedelta64(90, "m"), np.timedelta64("NaT", "s"),
                 np.timedelta64("NaT")]
    value = {"scalar %d" % i: duration for i, duration in enumerate(durations)}
    value["array"] = np.array(durations[:3])
    result = ValidationResult(key="durations", value=value)
    suite.register("durations", result)
    loaded = suite.load_registered_test("durations")["value"]
    for i, duration in enumerate(durations):
        alone = None if np.isnat(duration) else json.loads(json.dumps(np.array([duration]), cls=NumpyEncoder))[0]
        assert loaded["scalar %d" % i] == alone, duration
    assert loaded["array"] == ["0 days 00:00:05", "3 days 00:00:00", "0 days 01:30:00"]
    assert json.loads(record_bytes(stored_record(result)))["value"] == loaded


def test_a_value_changed_into_a_cycle_after_the_result_was_made_is_refused_naming_it(suite):
    result = ValidationResult(key="changed", value={"rows": [[1, 2]]})
    result.value["rows"].append(result.value["rows"])
    with pytest.raises(ValueError, match=r"^The result 'changed' cannot hold its value: value\['rows'\]\[1\] is the "
                                         r"list value\['rows'\] itself"):
        suite.register("changed", result)
    result = ValidationResult(key="options", value={}, options={"chart": {"chart_id": "c"}})
    result.options["chart"]["again"] = result.options
    with pytest.raises(ValueError, match=r"^The result 'options' cannot hold its options: options\['chart'\]\['again'\] "
                                         r"is the dictionary options itself"):
        suite.register("options", result)


class _Unwritable:
    """An object of a user's own, which no record can be written of."""


# Items no record can be written of, where they stand in a value, and the place and type named.
UNWRITABLE = [
    ("an object", {"a": object()}, "value['a'] is of type object"),
    ("deep in lists", {"a": [1, 2, {"b": {1, 2}}]}, "value['a'][2]['b'] is of type set"),
    ("among numbers", {"rows": [1.0, 2.0, 3j]}, "value['rows'][2] is of type complex"),
    ("in an array of objects", {"a": np.array([1, object()], dtype=object)}, "value['a'][1] is of type object"),
    ("a user's class", {"fit": _Unwritable()}, "value['fit'] is of type " + __name__ + "._Unwritable"),
    ("the value itself", object(), "value is of type object"),
]


@pytest.mark.parametrize("value, named", [cell[1:] for cell in UNWRITABLE], ids=[cell[0] for cell in UNWRITABLE])
def test_a_value_that_cannot_be_written_is_refused_when_the_result_is_made(suite, value, named):
    """Before: made without a word, then "Object of type object is not JSON serializable" at its
    registration, naming no key."""
    with pytest.raises(TypeError) as refused:
        ValidationResult(key="unwritable", value=value)
    assert str(refused.value).startswith("The result 'unwritable' cannot hold its value: " + named + ", which no "
                                         "record can be written of"), str(refused.value)
    # Put in the value after the result was made, it is refused by its place before anything is written.
    result = ValidationResult(key="unwritable", value={})
    result.value["later"] = value
    before = len(suite.list_registered_tests())
    with pytest.raises(TypeError, match=r"^The result 'unwritable' cannot hold its value: value\['later'\]"):
        suite.register("unwritable", result)
    assert len(suite.list_registered_tests()) == before


def test_what_a_record_writes_by_name_is_taken_in_a_value(suite):
    """Functions, a library's fitted steps and the toolkit's own objects are written by their names;
    dates, tables and NumPy values as ever."""
    from sklearn.preprocessing import OrdinalEncoder

    value = {"function": len, "encoder": OrdinalEncoder(), "model": suite.get_model(),
             "day": pd.Timestamp("2020-01-02"), "table": pd.DataFrame({"x": [1.5]}), "number": np.float32(0.5),
             "rows": np.arange(3), "texts": np.array(["a", None], dtype=object)}
    suite.register("written by name", ValidationResult(key="named", value=value))
    loaded = suite.load_registered_test("written by name")["value"]
    assert (loaded["function"], loaded["encoder"], loaded["day"], loaded["rows"], loaded["texts"]) == (
        "<function len>", "<estimator OrdinalEncoder>", "2020-01-02T00:00:00", [0, 1, 2], ["a", None])
