"""The record's text written by its native walk, byte for byte as json.dumps(record, cls=NumpyEncoder)
writes it: every value form, key kind and refusal of the standard encoder, and random records."""
import collections
import datetime
import decimal
import enum
import json
import math
import warnings

import numpy as np
import orjson
import pytest

from quorlin import _native
from quorlin.testsuite._test_registry import stored_record
from quorlin.utils._record_json import record_bytes
from quorlin.utils.helper import LEVEL_SEPARATOR, NumpyEncoder
from quorlin.utils.results import RowList, ValidationResult
from quorlin.utils._record_values import LabelledColumn, TableColumn


def _standard(value):
    return json.dumps(value, cls=NumpyEncoder).encode("ascii")


def _standard_walk(value):
    # NumpyEncoder's own dumps first joins tuple keys in a Python walk, which meets a cycle or a
    # deep nesting as a RecursionError of its own; the writer refuses as the standard encoder
    # walking the record does (and as it always did).
    return json.JSONEncoder(default=NumpyEncoder().default).encode(value).encode("ascii")


class _Level(enum.IntEnum):
    HIGH = 3


class _Share(float):
    pass


class _Items(dict):
    """A dictionary whose items() the standard encoder takes, not its storage."""

    def items(self):
        return [("seen", 1)]


def _named():
    pass


_EVERY_ESCAPE = "".join(map(chr, range(0x00, 0x100))) + "\u2028\ud7ff\ue000\uffff\U00010000\U0001f600\U0010ffff"

def _matrix(rows):
    # NumPy warns at every matrix made; the warning is no fault of the writer's, and whether the
    # suite's filters make it an error depends on which file was collected first.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return np.matrix(rows)


CASES = {
    "words": [None, True, False],
    "integers": [0, -1, 2 ** 63 - 1, -2 ** 63, 2 ** 63, 2 ** 64, -2 ** 64 - 1, 10 ** 40, _Level.HIGH],
    "floats": [0.0, -0.0, 0.1, 1e-4, 9.999999999999999e-05, 1e-5, 1.5e-7, 1e-10, 5e-324, 1e15, 9999999999999998.0,
               1e16, 1.5e16, 1e22, 1.7976931348623157e308, -123456789.125, 2.0 ** 53, 3.0, -7.0,
               float("nan"), float("inf"), float("-inf"), _Share(0.25)],
    "texts": ["", "plain", _EVERY_ESCAPE, _EVERY_ESCAPE[::-1], "a" * 7 + '"', "b" * 8 + "\\", "c" * 15 + "\x7f",
              "\ud800 lone", "\udfff", "é" * 20, np.str_("numpy text")],
    "numpy numbers": [np.float16(0.1), np.float32(0.1), np.float32(1e-7), np.float64(1e-5), np.longdouble(0.5),
                      np.int8(-3), np.uint8(255), np.int16(-300), np.uint16(60000), np.int32(-2 ** 31),
                      np.uint32(2 ** 32 - 1), np.int64(-2 ** 63), np.uint64(2 ** 64 - 1), np.intc(7), np.bool_(True),
                      np.bool_(False), np.float32("nan"), np.float16("-inf")],
    "containers": [[], {}, (), [[]], [{}], ((1, 2), [3.5, (None,)]), {"a": {"b": {"c": [1, {"d": ()}]}}},
                   collections.OrderedDict(b=1, a=2), collections.defaultdict(list, x=[1]), _Items(hidden=2),
                   collections.namedtuple("Pair", "left right")(1.5, "x"), [[0.5, float("nan")]] * 3],
    "keys": [{1: "a", -2 ** 70: "b", 1.5: "c", -0.0: "d", float("nan"): "e", float("inf"): "f", True: "g",
              False: "h", None: "i", np.float64(1e-5): "j", _Level.HIGH: "k", "é😀\n": "l", "": "m", 2 ** 64: "n"}],
    "arrays": [np.arange(0), np.zeros((0, 3)), np.zeros((3, 0)), np.array(2.5), np.array(7), np.array(True),
               np.arange(5) > 2, np.arange(-5, 5, dtype=np.int8), np.arange(250, dtype=np.uint8),
               np.array([0.1, 1e-5, -0.0, np.nan, np.inf, -np.inf, 1e16, 5e-324]),
               np.array([0.1, 1e-5, np.nan, 65504.0], dtype=np.float16), np.array([0.1, 1e-7], dtype=np.float32),
               np.arange(12.0).reshape(3, 4) / 7, np.asfortranarray(np.arange(12.0).reshape(3, 4) / 7),
               (np.arange(24.0) / 9).reshape(2, 3, 4)[:, ::-1, ::2], np.arange(40.0)[::3],
               np.array([1, -2 ** 63, 2 ** 62], dtype=">i8"), np.array([0.1, np.nan], dtype=">f8"),
               np.array([1, 2], dtype=">u2"), np.array([0.1, 3.0], dtype=">f4"),
               np.array([2 ** 64 - 1, 0], dtype=np.uint64), np.array([1.5, 2.5], dtype=np.longdouble),
               # Integers and booleans of long figures are written as the standard encoder writes
               # them: digits alone, a digit beside others, widths and orders, big values.
               np.arange(1000) % 10, (np.arange(600) % 10).astype(np.uint8).reshape(20, 30),
               np.append(np.arange(300) % 10, 10), np.arange(-1, 299) % 11 - 1, (np.arange(900) % 10)[::-3],
               (np.arange(400) % 10).astype(">i2"), np.arange(500) % 3 == 0,
               np.arange(300, dtype=np.int64) * 30_000_000_000_000_001, np.arange(300, dtype=np.uint64) * 2 ** 56,
               np.array(["a", "é"]), np.array(["a\x00b", "c\x00\x00", ""]), np.array([["é😀", "\ud800x"], ["\n", '"']]),
               np.array(["ab", "c"], dtype=">U3"), np.array(["x" * 100, "y"]), np.array(["ab", "cd", "ef"])[::-2],
               np.zeros((2, 0), dtype="U3"), np.array("zz"), np.ma.masked_array(["a", "b"], mask=[1, 0]),
               np.array([1, "x", None, 0.5], dtype=object),
               np.array(["2020-01-01", "NaT"], dtype="datetime64[D]"), np.array([3600, 60], dtype="timedelta64[s]"),
               np.ma.masked_array([0.5, np.nan, 2.0, 3.0], mask=[0, 0, 1, 0]),
               np.ma.masked_array([[1, 2], [3, 4]], mask=[[1, 0], [0, 1]]), np.ma.masked_array([1.0, 2.0]),
               np.ma.masked_array([True, False], mask=[0, 1]), _matrix([[1.5, 2.0]])],
    "figures": [RowList(np.array([0.5, np.nan])), RowList(np.arange(3)),
                TableColumn(np.array([3, -1, 7]), np.array([0.1, np.nan, 1e-5])),
                TableColumn(np.array([0, 1], dtype=np.uint64), np.array([True, False]))],
    "others": [datetime.date(2020, 1, 2), datetime.datetime(2020, 1, 2, 3, 4), datetime.timedelta(hours=2),
               decimal.Decimal("1.25"), _named, np.datetime64("2021-05-06"), np.datetime64("NaT")],
}


@pytest.mark.parametrize("group", list(CASES))
def test_every_form_is_written_as_the_standard_encoder_writes_it(group):
    for value in CASES[group]:
        for record in (value, [value], {"v": value, "w": [value, {"x": value}]}):
            assert record_bytes(record) == _standard(record), (group, value)


def _outcome(write, value):
    try:
        return write(value)
    except TypeError as error:
        return type(error), str(error)


def _refusal(write, value):
    with pytest.raises(Exception) as raised:
        write(value)
    return type(raised.value), str(raised.value)


def _cycles():
    looped_list, looped_dict = [1], {"a": 1}
    looped_list.append(looped_list)
    looped_dict["b"] = [looped_dict]
    return looped_list, looped_dict


@pytest.mark.parametrize("case", ["list cycle", "dict cycle", "object", "key", "set", "complex", "deep"])
def test_a_refusal_is_the_standard_encoders(case):
    deep = []
    for _ in range(100_000):
        deep = [deep]
    value = {"list cycle": _cycles()[0], "dict cycle": _cycles()[1], "object": {"a": [object()]},
             "key": {"a": {object(): 1}}, "set": [{1, 2}], "complex": {"z": np.array([1j])}, "deep": deep}[case]
    expected = _refusal(_standard_walk, value)
    assert _refusal(record_bytes, value) == expected
    assert expected[0] in (ValueError, TypeError, RecursionError)
    # The walk's own depth is given back after a refusal: a record nested as deep as Python
    # allows is still written after many.
    nested = []
    for _ in range(300):
        nested = [nested]
    for _ in range(3000 if case != "deep" else 3):
        with pytest.raises(expected[0]):
            record_bytes(value)
    assert record_bytes(nested) == _standard(nested)


def _random_float(rng):
    if rng.random() < 0.5:
        return float(rng.integers(0, 2 ** 64, dtype=np.uint64, endpoint=False).view(np.float64))
    return float(rng.normal()) * 10.0 ** int(rng.integers(-330, 308))


_CODE_POINTS = [(0x00, 0x20), (0x20, 0x7f), (0x7f, 0x100), (0x100, 0xd800), (0xd800, 0xe000), (0xe000, 0x10000),
                (0x10000, 0x110000)]


def _random_text(rng):
    parts = []
    for _ in range(rng.integers(0, 24)):
        low, high = _CODE_POINTS[rng.integers(len(_CODE_POINTS))] if rng.random() < 0.4 else (0x20, 0x7f)
        parts.append(chr(int(rng.integers(low, high))))
    return "".join(parts)


def _random_key(rng):
    kind = rng.integers(6)
    return [_random_text(rng), int(rng.integers(-2 ** 63, 2 ** 63)) * int(rng.integers(1, 3)) ** 70, _random_float(rng),
            bool(rng.integers(2)), None, _random_text(rng)][kind]


def _random_leaf(rng):
    kind = rng.integers(12)
    if kind == 0:
        return _random_float(rng)
    if kind == 1:
        return int(rng.integers(-2 ** 63, 2 ** 63)) * (2 ** 70 if rng.random() < 0.2 else 1)
    if kind == 2:
        return _random_text(rng)
    if kind == 3:
        return [None, True, False][rng.integers(3)]
    if kind == 4:
        dtype = [np.float16, np.float32, np.float64, np.int8, np.uint16, np.int32, np.uint64, np.int64, np.bool_][
            rng.integers(9)]
        if np.dtype(dtype).kind != "f":
            return dtype(rng.integers(0, 100))
        with np.errstate(over="ignore", invalid="ignore"):
            return dtype(_random_float(rng))
    if kind == 5:
        n = int(rng.integers(0, 255))
        values = np.array([_random_float(rng) for _ in range(n)])
        with np.errstate(over="ignore", invalid="ignore"):
            return values if rng.random() < 0.5 else values.astype([np.float32, ">f8", np.float16][rng.integers(3)])
    if kind == 6:
        return rng.integers(-2 ** 40, 2 ** 40, size=(int(rng.integers(0, 5)), int(rng.integers(0, 5))))
    if kind == 7:
        return RowList(np.array([_random_float(rng) for _ in range(int(rng.integers(0, 20)))]))
    return [_random_float(rng), _random_text(rng), 1.0 * int(rng.integers(-1000, 1000))][kind % 3]


def _random_value(rng, depth=0):
    if depth > 4 or rng.random() < 0.35:
        return _random_leaf(rng)
    n = int(rng.integers(0, 7))
    kind = rng.integers(3)
    if kind == 0:
        return {_random_key(rng): _random_value(rng, depth + 1) for _ in range(n)}
    items = [_random_value(rng, depth + 1) for _ in range(n)]
    return items if kind == 1 else tuple(items)


def test_random_records_are_written_as_the_standard_encoder_writes_them():
    rng = np.random.default_rng(20270102)
    for _ in range(400):
        record = _random_value(rng)
        assert record_bytes(record) == _standard(record), record


def test_floats_of_every_magnitude_are_written_as_repr_and_long_figures_as_stored():
    """Every float as Python's repr (the standard encoder's text); in the form of long figures as
    orjson writes it, which is the text they have been stored with."""
    rng = np.random.default_rng(11)
    bits = rng.integers(0, 2 ** 64, 20_000, dtype=np.uint64, endpoint=False).view(np.float64)
    with np.errstate(over="ignore", under="ignore"):
        scaled = rng.normal(size=20_000) * 10.0 ** rng.integers(-330, 309, 20_000)
    edges = [0.0, -0.0, 1e-4, np.nextafter(1e-4, 0), 1e-5, np.nextafter(1e-5, 0), 1e-6, 1e15, np.nextafter(1e16, 0),
             1e16, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 1 / 3]
    for value in np.concatenate([bits, scaled, edges, np.negative(edges)]).tolist():
        if math.isinf(value) or math.isnan(value):
            continue
        assert _native.float_text(value) == repr(value).encode("ascii"), value
        assert _native.float_text(value, True) == orjson.dumps(value), value


@pytest.mark.parametrize("value, marked", [
    ([1e-5] * 300, True), ([[1e-5, 1]] * 150, True), ([(1e-5, True)] * 150, True),
    ([1e-5] * 255, False), ([[1e-5]] * 255, False), ([1e-5] * 299 + [2 ** 64], False),
    ([1e-5] * 299 + [-2 ** 63], True), ([1e-5] * 299 + [None], False), ([1e-5] * 299 + [np.float64(1.0)], False),
    ([1e-5] * 299 + [2 ** 64 - 1], True), ([1e-5] * 299 + [_Share(1.0)], False), ([[1e-5] * 300, "x"], False),
    ([[1e-5] * 300, [[1]]], True), ([[1e-5] * 300, {"a": 1}], True), ([[1e-5] * 300, np.arange(3)], True),
    ([[]] + [[1e-5]] * 300, True), ([1e-5] * 150 + [[1e-5]] * 150, False),
    # Written by the walk itself (a NaN or an infinity among them), in the same form.
    ([1e-5] * 299 + [float("nan")], True), ([[1e-5, float("nan")]] * 150, True),
    ([(1e-5, float("-inf"), 3)] * 100, True),
])
def test_long_lists_are_marked_as_they_were_stored(value, marked):
    """A stored list of 256 Python numbers or more (ints within 64 bits, floats, bools), or rows of
    them holding 256 or more, keeps its long figure's text ("0.00001"); every other list the
    standard encoder's ("1e-05"), as the records stored before have them."""
    text = record_bytes(stored_record(ValidationResult(key="lists", value={"list": value})))
    assert json.loads(text)["value"]["list"] == json.loads(_standard(value))
    assert (b"0.00001" in text) is marked
    assert (b"1e-05" in text) is (not marked)


def _long_figures():
    rng = np.random.default_rng(5)
    values = rng.normal(size=600) * 10.0 ** rng.integers(-12, 20, 600)
    values[::7] = np.round(values[::7], 2)
    values[::11] = np.floor(values[::11] * 1e-3)
    mask = rng.random(600) < 0.2
    return {
        "float64": values, "big-endian": values.astype(">f8"), "float32": values.astype(np.float32),
        "float16": np.clip(values, -6e4, 6e4).astype(np.float16), "strided": values[::2].copy()[::-1],
        "rows": values.reshape(20, 30), "Fortran": np.asfortranarray(values.reshape(30, 20)),
        "whole": np.floor(values[:300] % 1000), "digits": rng.integers(0, 10, 400).astype(np.float64),
        "gaps": np.where(mask, np.nan, values), "masked": np.ma.masked_array(values, mask=mask),
        "column": TableColumn(np.arange(600) * 3 - 7, values), "column32": TableColumn(np.arange(300), values[:300].astype(
            np.float32)), "list": values.tolist(), "row list": values.reshape(300, 2).tolist(),
    }


@pytest.mark.parametrize("name", list(_long_figures()))
def test_long_figures_of_floats_keep_the_text_orjson_gave_them(name):
    """The long figures' floats, written by the walk, are the bytes their former writer (orjson,
    `LongTexts`) gave them, in every form and order; a long list as its marked form."""
    from quorlin.utils._record_long import LongTexts
    from quorlin.utils._record_values import NumberList

    value = _long_figures()[name]
    if isinstance(value, list):
        written, former = record_bytes(NumberList(value)), LongTexts()(value, None)
    elif isinstance(value, np.ma.MaskedArray):
        written, former = record_bytes(value), LongTexts()(np.ma.getdata(value), np.ma.getmaskarray(value))
    else:
        written, former = record_bytes(value), LongTexts()(value, None)
    assert written == former


def _general(record):
    """The record's text written by the record's writer as a whole (no texts made in advance)."""
    return record_bytes(dict(record))


@pytest.mark.parametrize("group", list(CASES))
def test_plain_parts_are_written_by_their_walk_as_the_writer_writes_them(group):
    """A result's parts of plain values take their text from the walk that finds them plain; every
    other part is written by the record's writer; the whole is the same text either way."""
    for value in CASES[group]:
        result = ValidationResult(key="forms", inputs={"v": value}, value=[value, {"x": value}], options=value)
        record = stored_record(result)
        assert record_bytes(record) == _general(record), (group, value)
        assert record_bytes(record) == _standard(record) or group == "arrays", (group, value)
        if type(value) in (str, float, bool, type(None)) or (type(value) is int and -2 ** 63 <= value < 2 ** 63):
            assert {"key", "inputs", "value", "options"} <= set(record.made[0]), value


def test_random_results_are_written_by_their_parts_walks_as_the_writer_writes_them():
    rng = np.random.default_rng(20270103)
    plain = 0
    for _ in range(300):
        result = ValidationResult(key="random", inputs=_random_value(rng), value=_random_value(rng),
                                  options=_random_value(rng))
        record = stored_record(result)
        plain += sum(name in record.made[0] for name in ("inputs", "value", "options"))
        assert record_bytes(record) == _general(record)
    # Many of the parts made at random are plain, and so found.
    assert plain > 150


def test_a_part_replaced_after_storing_is_written_as_it_now_is():
    record = stored_record(ValidationResult(key="k", inputs={"a": 1}, options={"b": [1.5, "x"]}))
    assert "options" in record.made[0]
    record["options"] = {"c": 2}
    record["extra"] = [np.float32(0.5)]
    assert record_bytes(record) == _standard(dict(record))
    assert json.loads(record_bytes(record))["options"] == {"c": 2}


def _table_forms():
    import pandas as pd

    n = 4
    frames = {
        "numbers of every kind": pd.DataFrame({
            "f8": [0.1, np.nan, np.inf, -0.0], "f4": np.array([0.1, 1e-7, 3, 4], dtype=np.float32),
            "f2": np.array([0.1, 2, 3, 4], dtype=np.float16), "i1": np.arange(n, dtype=np.int8) - 2,
            "u8": np.array([0, 1, 2, 2 ** 64 - 1], dtype=np.uint64), "i8": np.arange(n) * -2 ** 40,
            "b": [True, False, True, False], "long double": np.arange(n, dtype=np.longdouble) / 3}),
        "texts and objects": pd.DataFrame({
            "text": ["a", "é😀", "\n", ""], "mixed": ["a", 1, 2.5, None],
            "objects": [decimal.Decimal("1.5"), datetime.date(2020, 1, 2), (1, 2), np.float32(0.25)],
            "numpy in objects": np.array([np.int64(3), np.float64(0.5), np.bool_(True), np.str_("s")], dtype=object),
            "past 2262": np.array([datetime.datetime(2300, 1, 1), datetime.datetime(1500, 6, 7, 8), None, float("nan")],
                                  dtype=object)}),
        "dates and kinds": pd.DataFrame({
            "when": pd.date_range("2020-01-01", periods=n), "zoned": pd.date_range("2020-01-01", periods=n, tz="UTC"),
            "how long": pd.to_timedelta(np.arange(n), unit="h"), "category": pd.Categorical(["a", "b", "a", None]),
            "period": pd.period_range("2020-01", periods=n, freq="M")}),
        "nullable": pd.DataFrame({
            "Int64": pd.array([1, None, 3, 4], dtype="Int64"), "boolean": pd.array([True, None, False, True]),
            "Float64": pd.array([0.5, None, 1.5, 2.5], dtype="Float64"),
            "string": pd.array(["a", None, "c", "d"], dtype="string")}),
        "big-endian": pd.DataFrame({"f": np.array([0.1, 2.5, np.nan, 4], dtype=">f8"),
                                    "i": np.array([1, -2, 3, 2 ** 40], dtype=">i8")}),
        "labels of two levels": pd.DataFrame(np.arange(8.0).reshape(n, 2) / 7,
                                              columns=pd.MultiIndex.from_tuples([("a", 1), ("b", "x")])),
        "repeated labels": pd.DataFrame(np.arange(12).reshape(n, 3), columns=["a", "b", "a"]),
        "labels joined alike": pd.DataFrame(
            np.arange(8).reshape(n, 2), columns=pd.Index([("a", "b"), "a" + LEVEL_SEPARATOR + "b"], dtype=object)),
        "default labels": pd.DataFrame(np.arange(8.0).reshape(n, 2)),
        "no rows": pd.DataFrame({"x": np.array([], dtype=float), "t": np.array([], dtype=object)}),
        "no columns": pd.DataFrame(index=range(3)),
    }
    indexes = {
        "range": None, "range of a step": pd.RangeIndex(5, 5 + 3 * n, 3), "integers": [7, -1, 3, 2 ** 40],
        "repeated integers": [1, 1, 2, 3], "unsigned": np.array([1, 2, 3, 2 ** 63], dtype=np.uint64),
        "floats": [0.5, 1.5, -0.0, np.nan], "texts": ["r0", "r1", "é", ""],
        "two levels": pd.MultiIndex.from_arrays([[0, 0, 1, 1], ["a", "b", "a", "b"]]),
        "dates": pd.date_range("2021-01-01", periods=n), "category": pd.CategoricalIndex(["a", "b", "c", "d"]),
        "nullable": pd.Index(pd.array([1, 2, None, 4], dtype="Int64")),
    }
    for name, frame in frames.items():
        for index_name, index in indexes.items():
            if index is not None:
                if len(frame) != n:
                    continue
                frame = frame.set_axis(index, axis=0)
            yield pytest.param(frame, id=name + ", index " + index_name)


@pytest.mark.parametrize("table", list(_table_forms()))
def test_a_table_read_by_its_short_road_is_the_general_forms(table):
    """The fewest reads of a frame make the very form the general road makes, every dtype and
    index alike; what they do not cover is handed to the general road."""
    import warnings

    from quorlin.testsuite._test_registry import _columns_dict, _columns_dict_general

    with warnings.catch_warnings(record=True) as short_warnings:
        warnings.simplefilter("always")
        short = _columns_dict(table)
    with warnings.catch_warnings(record=True) as general_warnings:
        warnings.simplefilter("always")
        general = _columns_dict_general(table)
    assert [str(w.message) for w in short_warnings] == [str(w.message) for w in general_warnings]
    # Labels of dates or missing ones are no JSON keys: refused alike.
    assert _outcome(record_bytes, {"table": short}) == _outcome(record_bytes, {"table": general})
    assert _outcome(_standard, {"table": short}) == _outcome(_standard, {"table": general})
    # The same stored values: a column beside text labels stands for the dictionary of its rows.
    assert [dict if type(column) is LabelledColumn else type(column) for column in short.values()] == [
        type(column) for column in general.values()]


def test_a_record_of_many_long_figures_is_written_whole():
    """Long figures of megabytes between other values (the text before each is set aside once it is
    a megabyte or more, and joined at the end): the standard encoder's bytes, in order (their
    integers and floats of the same text in both forms)."""
    from quorlin.utils._record_values import NumberList

    rng = np.random.default_rng(9)
    record = {"ids": np.arange(200_000), "name": "é" * 3, "rows": [np.arange(300.0) * 0.5, {
        "scores": rng.random(150_000) + 1.0, "flags": rng.random(50_000) < 0.5}], "long": NumberList(
        (rng.random(100_000) + 1.0).tolist()), "column": TableColumn(np.arange(60_000), rng.random(60_000) + 1.0),
        "last": [1.5, None]}
    expected = _standard({**record, "long": record["long"].items, "column": record["column"].as_dict()})
    assert len(expected) > 5_000_000
    assert record_bytes(record) == expected


@pytest.mark.parametrize("value, plain", [
    (np.array([0.1, 1e-5, np.nan, -np.inf]), True), (np.array([0.1, 3.0], dtype=np.float32), True),
    (np.arange(-3, 7), True), (np.arange(5, dtype=np.uint8), True), (np.arange(4) > 1, True),
    (np.array(["a", "é😀", ""]), True), (np.arange(10.0)[::3], True), (np.arange(0), True),
    (TableColumn(np.array([3, -1]), np.array([0.5, np.nan])), True),
    (TableColumn(np.array([0, 1], dtype=np.uint64), np.array([True, False])), True),
    (LabelledColumn(["a", "b"], np.array([1.5, 2.0], dtype=np.float32)), True),
    ({1: "int key", "text": 2, -2 ** 63: None}, True), ([np.float64(0.25)], True),
    ({1.5: 1, float("nan"): 2, -0.0: 3, float("inf"): 4, True: 5, False: 6, None: 7}, True),
    (np.array([0.1, 2], dtype=np.float16), False), (np.array([1.5, 2.5], dtype=">f8"), False),
    (np.arange(6.0).reshape(2, 3), False), (np.array(2.5), False), (np.arange(256.0), False),
    (np.ma.masked_array([1.0, 2.0], mask=[True, False]), False), (np.array([1, 2], dtype=">i4"), False),
    (TableColumn(np.arange(300), np.arange(300.0)), False), ({2 ** 64: 1}, False), ({np.float64(1.5): 1}, False),
    ({("a", 1): 1}, False), ([1e-5] * 256, False), ([[1e-5]] * 256, False), ([np.float32(0.5)], False),
    (LabelledColumn(["a", 1], np.array([1.5, 2.0])), False),
])
def test_a_part_is_plain_for_the_values_written_alike_by_both_walks(value, plain):
    """Short figures of one dimension and NumPy's float64 are plain; what the walk leaves (other
    floats, byte orders, shapes, masks, long figures, keys it does not write) goes to the record's
    writer, which writes the same bytes for the plain ones."""
    record = stored_record(ValidationResult(key="part", options={"v": value}))
    assert ("options" in record.made[0]) is plain
    assert record_bytes(record) == _general(record)


@pytest.mark.parametrize("value", [
    [2 ** 63 - 1, -2 ** 63, 0.5, -0.0, 1e-5, None, True, False, 0], [[1, 2.5], (None, True), [], (1e-7,)],
    [[2 ** 63 - 1]] * 3, [[2 ** 63, 1.0]], [2 ** 64, 1.0], [[1.0], 2.0], [[[1.0]]], [[_Share(0.5)]], [_Share(0.5)],
    [[_Level.HIGH, 1]], [_Level.HIGH], [[1.0, "a"]], [[np.float64(1.0)]], [float("nan"), float("-inf")] * 3,
    ([0.25, 3], [4, 0.125]),
])
def test_lists_of_plain_numbers_and_their_rows(value):
    """Lists of floats, integers of 64 bits, booleans and None, and lists of rows of them, written
    in one pass; any other item (an integer beyond 64 bits, a subclass, a text, a deeper list) the
    walk's own way: the standard encoder's bytes either way, as a list and as a marked long list."""
    from quorlin.utils._record_values import NumberList

    assert record_bytes(value) == _standard(value)
    long = list(value) * (256 // len(value) + 1)
    assert json.loads(record_bytes(NumberList(long))) == json.loads(_standard(long))


def test_a_part_the_writer_refuses_for_its_keys_is_joined_as_the_whole_record_is():
    """A table keyed by keys of several parts is joined by the part's own walk, as a record of such
    keys is joined as a whole."""
    import pandas as pd

    frame = pd.DataFrame({"x": [0.5, 1.5]}, index=["a", "b"])
    record = stored_record(ValidationResult(key="keys", options={"o": 1}, table={("split", 1): frame}))
    assert "table" not in record.made[0] and "options" in record.made[0]
    assert record_bytes(record) == _general(record)
    assert list(json.loads(record_bytes(record))["table"]) == ["split" + LEVEL_SEPARATOR + "1"]
