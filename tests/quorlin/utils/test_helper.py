import collections
import json
import math
import os
import time
from types import SimpleNamespace

import numpy as np
import pytest

from quorlin.utils.helper import (Dict, List, NumpyEncoder, add_docs, clear_mlflow_run_system_tag,
                                  convert_timestamp_to_datetime, hash_list_dict, make_hash, qo_lru_cache,
                                  safe_execute)


# ---------------------------------------------------------------- hashing

def test_make_hash_sequences_and_dicts():
    assert make_hash([1, [2, 3]]) == (hash(1), (hash(2), hash(3)))
    assert make_hash((1, 2)) == make_hash([1, 2])
    first = {"b": [1, 2], "a": {"x": 1}}
    second = {"a": {"x": 1}, "b": [1, 2]}
    assert make_hash(first) == make_hash(second)
    assert isinstance(make_hash(first), int)
    assert first == {"b": [1, 2], "a": {"x": 1}} and type(first["b"]) is list
    assert make_hash({"a": 1}) != make_hash({"a": 2})


@pytest.mark.parametrize("bad", [{1, 2}, {"a": 1, 2: 3}])
def test_make_hash_refuses_unhashable(bad):
    with pytest.raises(TypeError):
        make_hash(bad)


def test_arrays_are_hashed_and_compared_by_value():
    bins = {"x": np.array([0.0, 1.5, 3.0]), "c": np.array(["a", "b"], dtype=object)}
    same = {"c": np.array(["a", "b"], dtype=object), "x": np.array([0.0, 1.5, 3.0])}
    assert make_hash(bins) == make_hash(same) and isinstance(make_hash(np.arange(3)), int)
    assert hash(Dict(bins)) == hash(Dict(same)) and Dict(bins) == Dict(same) == same
    assert not Dict(bins) != same
    assert hash(List([np.arange(3)])) == hash(List([np.arange(3)])) and List([np.arange(3)]) == [np.arange(3)]
    # Other values, another dtype or another shape are other keys.
    assert Dict(bins) != dict(bins, x=np.array([0.0, 1.5, 4.0]))
    assert make_hash(np.arange(3)) != make_hash(np.arange(3.0))
    assert Dict(x=np.arange(3)) != Dict(x=np.arange(3.0))
    assert Dict(x=np.arange(4)) != Dict(x=np.arange(4).reshape(2, 2))
    assert Dict(x=np.arange(3)) != Dict(x=[0, 1, 2]) and List([1]) != (1,)
    assert make_hash(np.arange(6)[::2]) == make_hash(np.array([0, 2, 4]))


def test_hash_list_dict():
    t = (1, 2)
    assert hash_list_dict(t) is t
    src = [1, 2]
    out = hash_list_dict(src)
    assert type(out) is List and out == src and out is not src and isinstance(out, list)
    assert hash(out) == hash((1, 2))
    again = hash_list_dict(out)
    assert type(again) is List and again is not out
    dd = collections.defaultdict(list, {"a": 1})
    d = hash_list_dict(dd)
    assert type(d) is Dict and d == {"a": 1} and not hasattr(d, "default_factory")
    assert hash(Dict(a=1, b=[1])) == hash(Dict(b=[1], a=1))
    assert json.dumps(hash_list_dict({"k": [1]})) == '{"k": [1]}'
    assert hash_list_dict(None) is None and hash_list_dict("s") == "s"
    # The hash is recomputed each time: a changed list is a different key.
    changed = hash_list_dict([1])
    h = hash(changed)
    changed.append(2)
    assert hash(changed) != h


# ---------------------------------------------------------------- per-object memo

class Aggregator:
    def __init__(self):
        self.calls = 0

    @qo_lru_cache(maxsize=None)
    def run(self, x, y=1):
        """Run a test."""
        self.calls += 1
        if x == "fail":
            raise ValueError("boom")
        return {"x": x, "y": y}


def test_memo_per_object_and_key_forms():
    agg = Aggregator()
    first = agg.run(1, y=2)
    assert agg.run(1, y=2) is first and agg.calls == 1
    assert agg.run(1, 2) is not first and agg.calls == 2  # positional is another key
    assert agg.run(x=1, y=2) is not first and agg.calls == 3
    assert agg.run(1.0, y=2) is first  # equal and equal hash share an entry
    assert "run" in vars(agg) and agg.run.__self__ is agg
    assert Aggregator.run.__name__ == "run" and Aggregator.run.__doc__ == "Run a test."
    assert Aggregator.run.__wrapped__ is not None and "run" not in vars(Aggregator.run)
    other = Aggregator()
    assert other.run(1, y=2) is not first and other.calls == 1


def test_memo_does_not_store_failures_or_accept_unhashable():
    agg = Aggregator()
    for _ in range(2):
        with pytest.raises(ValueError):
            agg.run("fail")
    assert agg.calls == 2
    with pytest.raises(TypeError):
        agg.run([1, 2])
    assert agg.calls == 2 and "run" in vars(agg)
    arg = hash_list_dict([1, 2])
    assert agg.run(arg) is agg.run(hash_list_dict([1, 2]))


def test_memo_needs_attribute_storage():
    class Slotted:
        __slots__ = ()

        @qo_lru_cache(maxsize=None)
        def run(self):
            raise AssertionError("must not run")

    with pytest.raises(AttributeError):
        Slotted().run()


# ---------------------------------------------------------------- decorators

def test_add_docs():
    def documented():
        """B"""

    def bare():
        pass

    assert add_docs("A")(documented) is documented and documented.__doc__ == "AB"
    add_docs("A")(bare)
    assert bare.__doc__ == "A"
    with pytest.raises(TypeError):
        add_docs(None)(documented)


def test_safe_execute():
    fallback = float("nan")

    @safe_execute(fallback)
    def metric(x, fail=None):
        if fail is not None:
            raise fail
        return x * 2

    assert metric.__name__ == "applicator"
    assert metric(2) == 4
    assert metric(1, fail=ValueError()) is fallback and metric(1, fail=ValueError()) is fallback
    assert math.isnan(metric(1, fail=ValueError()))
    with pytest.raises(KeyboardInterrupt):
        metric(1, fail=KeyboardInterrupt())


# ---------------------------------------------------------------- tracking records

@pytest.fixture
def utc(monkeypatch):
    monkeypatch.setenv("TZ", "UTC")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


def test_convert_timestamp(utc):
    assert convert_timestamp_to_datetime(0) == "1970-01-01 00:00:00"
    assert convert_timestamp_to_datetime(60_000 * 3 + 1500) == "1970-01-01 00:03:01"
    with pytest.raises(TypeError):
        convert_timestamp_to_datetime(None)


def test_clear_mlflow_run_system_tag():
    run = SimpleNamespace(data=SimpleNamespace(tags={"mlflow.runName": "t", "owner": "me"}))
    tags = clear_mlflow_run_system_tag(run)
    assert tags == {"owner": "me"} and tags is run.data.tags
    with pytest.raises(KeyError):
        clear_mlflow_run_system_tag(run)


# ---------------------------------------------------------------- JSON

def score():
    pass


def test_numpy_encoder():
    value = {"i": np.int64(3), "u": np.uint8(7), "f": np.float32(0.5), "a": np.array([[1, 2], [3, 4]]),
             "fn": score, "b": np.bool_(True), "flags": np.array([True, False]), "nan": float("nan")}
    out = json.loads(json.dumps(value, cls=NumpyEncoder))
    assert out["i"] == 3 and type(out["i"]) is int and out["u"] == 7
    assert out["f"] == 0.5 and type(out["f"]) is float
    assert out["a"] == [[1, 2], [3, 4]]
    assert out["fn"] == "<function score>"
    assert out["b"] is True and out["flags"] == [True, False]
    assert '"nan": NaN' in json.dumps({"nan": np.float64("nan")}, cls=NumpyEncoder)
    for bad in ({1, 2}, 1j, np.complex128(1j)):
        with pytest.raises(TypeError):
            json.dumps({"x": bad}, cls=NumpyEncoder)


def test_numpy_encoder_joins_tuple_keys_at_every_depth():
    value = {("max_depth", "MSE"): {"chart_id": "c"}, "parallel": [{("a", 1): np.int64(2)}], 3: {"x": 1}}
    text = json.dumps(value, cls=NumpyEncoder)
    assert json.loads(text) == {"max_depth_-_-_MSE": {"chart_id": "c"}, "parallel": [{"a_-_-_1": 2}],
                                "3": {"x": 1}}
    import io

    stream = io.StringIO()
    json.dump(value, stream, cls=NumpyEncoder)
    assert stream.getvalue() == text
    assert list(value) == [("max_depth", "MSE"), "parallel", 3]


def test_numpy_encoder_writes_search_spaces_and_splitters_as_text():
    from scipy import stats
    from sklearn.model_selection import KFold

    value = {"d": stats.randint(1, 6), "u": stats.uniform(loc=np.float64(0.1), scale=2), "n": stats.norm,
             "cv": KFold(3)}
    assert json.loads(json.dumps(value, cls=NumpyEncoder)) == {
        "d": "<distribution randint(1, 6)>", "u": "<distribution uniform(loc=0.1, scale=2)>",
        "n": "<distribution norm>", "cv": "KFold(n_splits=3, random_state=None, shuffle=False)"}
