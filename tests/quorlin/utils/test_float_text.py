"""The record writer's floats: Python's repr (the standard encoder's text) in the walk's form, and
orjson's text in the long figures' form (the text they have been stored with), byte for byte."""
import json
import math

import numpy as np
import orjson
import pytest

from quorlin import _native
from quorlin.utils._record_json import record_bytes


def _repr_text(values):
    """The standard encoder's text of a list of Python floats (repr, NaN and the infinities as words)."""
    return json.dumps(values).encode("ascii")


def _long_text(array):
    """orjson's text of an array of finite floats with the standard separators (every comma of a
    text of numbers is a separator)."""
    return orjson.dumps(np.ascontiguousarray(array, dtype=np.float64),
                        option=orjson.OPT_SERIALIZE_NUMPY).replace(b",", b", ")


def _assert_both_forms(values, walk_form=None):
    """``values`` (finite float64) in a long array (the long figures' form) and the first
    ``walk_form`` of them (all by default) in a list (the walk's form), each compared as a whole
    and, where it differs, float by float."""
    values = np.asarray(values, dtype=np.float64)
    assert len(values) >= 256 and np.isfinite(values).all()
    listed = values[:walk_form].tolist()
    if record_bytes(listed) != _repr_text(listed):
        wrong = [v for v in listed if _native.float_text(v) != repr(v).encode("ascii")]
        pytest.fail("repr differs for %r" % wrong[:10])
    listed = values.tolist()
    if record_bytes(values) != _long_text(values):
        wrong = [v for v in listed if _native.float_text(v, True) != orjson.dumps(v)]
        pytest.fail("orjson's text differs for %r" % wrong[:10])


def test_a_million_random_doubles_are_written_as_orjson_and_as_repr():
    """Random bit patterns: every exponent, sign and significand alike (subnormals among them); a
    million finite ones, each as repr and as orjson writes it."""
    rng = np.random.default_rng(20270102)
    values = rng.integers(0, 2 ** 64, 1_100_000, dtype=np.uint64, endpoint=False).view(np.float64)
    values = values[np.isfinite(values)][:1_000_000]
    assert len(values) == 1_000_000
    _assert_both_forms(values)


def _neighbours(values, steps=3):
    values = np.asarray(values, dtype=np.float64)
    out = [values]
    below = above = values
    with np.errstate(over="ignore"):
        for _ in range(steps):
            below, above = np.nextafter(below, -np.inf), np.nextafter(above, np.inf)
            out += [below, above]
    out = np.concatenate(out)
    return out[np.isfinite(out)]


def _edges():
    with np.errstate(over="ignore"):
        twos = np.ldexp(1.0, np.arange(-1074, 1024))
        # Every power of two and of ten (as read from its text, 1e-323 to 1e308) in range, and short
        # decimals at every magnitude: values of few shortest digits.
        tens = np.array([float("1e%d" % e) for e in range(-323, 309)])
        short = np.array([float("%de%d" % (m, e)) for e in range(-324, 309, 3) for m in (1, 5, 9, 12, 25, 99, 125,
                                                                                   999, 4321, 99999)])
    short = short[(short != 0) & np.isfinite(short)]
    boundaries = [1e16, 1e15, 1e17, 1e-4, 1e-5, 1e-6, 5e-324, 1e-323, 2.2250738585072014e-308,
                  2.225073858507201e-308, 1.7976931348623157e308, 2.0 ** 53, 2.0 ** 53 + 2, 9007199254740993.0,
                  123456789012345680.0, 0.1, 0.2, 0.3, 1 / 3, 2 / 3, math.pi, math.e, 1e21, 1e22, 1e23]
    return np.concatenate([_neighbours(twos), _neighbours(tens), _neighbours(short, 1), _neighbours(boundaries, 8)])


def test_powers_boundaries_and_short_decimals_in_both_forms():
    edges = _edges()
    _assert_both_forms(np.concatenate([edges, -edges]))


def test_whole_numbers_and_subnormals_in_both_forms():
    rng = np.random.default_rng(7)
    whole = np.concatenate([np.arange(-300, 300), rng.integers(-2 ** 53, 2 ** 53, 20_000), 10 ** rng.integers(
        0, 18, 2_000) * rng.integers(1, 1000, 2_000), rng.integers(0, 2 ** 62, 20_000) >> rng.integers(0, 62, 20_000)])
    subnormal = rng.integers(1, 2 ** 52, 20_000, dtype=np.uint64).view(np.float64)
    tiny = np.arange(1, 3000, dtype=np.uint64).view(np.float64)
    _assert_both_forms(np.concatenate([whole.astype(np.float64), subnormal, -subnormal, tiny]))


@pytest.mark.parametrize("dtype", [np.float32, np.float16])
def test_narrow_floats_are_written_as_the_doubles_they_hold(dtype):
    """An array of float32 or float16 is written as ``tolist`` makes it (each the double it holds,
    float32 0.1 as 0.10000000149011612), short or long; every float16 and random float32."""
    width = np.dtype(dtype).itemsize * 8
    rng = np.random.default_rng(3)
    patterns = (np.arange(2 ** 16, dtype=np.uint16) if width == 16 else
                rng.integers(0, 2 ** 32, 300_000, dtype=np.uint64).astype(np.uint32))
    values = patterns.view(dtype)
    values = values[np.isfinite(values)]
    doubles = values.astype(np.float64)
    assert record_bytes(values) == _long_text(doubles)
    assert record_bytes(doubles.tolist()) == _repr_text(doubles.tolist())
    short = values[:200]
    assert record_bytes(short) == _repr_text(short.tolist())


@pytest.mark.parametrize("long_figure", [False, True])
def test_nan_and_the_infinities_are_words_in_both_forms(long_figure):
    for value, word in ((math.nan, b"NaN"), (-math.nan, b"NaN"), (math.inf, b"Infinity"), (-math.inf, b"-Infinity")):
        assert _native.float_text(value, long_figure) == word
    row = [0.5, math.nan, 1e-5, math.inf, -math.inf] * 60
    expected = _repr_text(row) if not long_figure else _repr_text(row).replace(b"1e-05", b"0.00001")
    assert record_bytes(np.array(row) if long_figure else row) == expected


@pytest.mark.parametrize("value, walk, long", [
    (1e16, "1e+16", "1e+16"), (9999999999999998.0, "9999999999999998.0", "9999999999999998.0"),
    (1e15, "1000000000000000.0", "1000000000000000.0"), (1e-4, "0.0001", "0.0001"),
    (1e-5, "1e-05", "0.00001"), (1.5e-5, "1.5e-05", "0.000015"), (1e-6, "1e-06", "1e-6"),
    (1.5e-7, "1.5e-07", "1.5e-7"), (1e-10, "1e-10", "1e-10"), (5e-324, "5e-324", "5e-324"),
    (-0.0, "-0.0", "-0.0"), (0.0, "0.0", "0.0"), (-3.0, "-3.0", "-3.0"), (0.1, "0.1", "0.1"),
    (1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"),
    (123456789012345680.0, "1.2345678901234568e+17", "1.2345678901234568e+17"),
    (-2.2250738585072014e-308, "-2.2250738585072014e-308", "-2.2250738585072014e-308"),
    (1234567890123456.7, "1234567890123456.8", "1234567890123456.8"), (0.00012345678901234567,
                                                                        "0.00012345678901234567", "0.00012345678901234567"),
])
def test_the_layouts(value, walk, long):
    assert _native.float_text(value) == walk.encode() == repr(value).encode()
    assert _native.float_text(value, True) == long.encode() == orjson.dumps(value)
