"""A feature of numbers and text together (typed "mixed") is refused by every test that slices,
before any model is asked, naming the feature, the test and the ways out; each way out, run as
written, slices it."""
import re

import numpy as np
import pandas as pd
import pytest

from quorlin.data.local_dataset import LocalDataSet
from quorlin.models import QoClassifier
from quorlin.testsuite.compare.base import Comparer
from quorlin.testsuite.local_testsuite import LocalTestSuite

_GROUPS = {"g": {"feature": "g", "protected": "a", "reference": "b"}}
# What each slicing test takes beside the feature.
_EXTRA = {"robustness": {"perturb_features": ("x",), "n_repeats": 2}, "fairness": {"group_config": _GROUPS}}


def _roads():
    singles = [name for name in dir(LocalTestSuite) if name.startswith("diagnose_slicing_")]
    compares = [name for name in dir(Comparer) if name.startswith("compare_slicing_")]
    assert len(singles) == len(compares) == 5, (singles, compares)
    return singles + compares


class _Counted:
    def __init__(self):
        self.calls = 0

    def __call__(self, rows):
        self.calls += 1
        p = 1 / (1 + np.exp(-np.asarray(rows)[:, 0].astype(float)))
        return np.column_stack([1 - p, p])


def _frame(column):
    n = len(column)
    frame = pd.DataFrame({"x": np.linspace(-2, 2, n), "c": column})
    frame["y"] = (frame["x"] + np.sin(np.arange(n)) > 0).astype(int)
    return frame


def _data_set(frame, categorical=False):
    ds = LocalDataSet("mixed")
    ds.load_dataframe(frame)
    ds.set_target("y")
    if categorical:
        ds.set_feature_type("c", "categorical")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": np.where(np.arange(len(frame)) % 2, "a", "b")}))
    return ds


def _call(ds, road, model, features):
    kind = road.split("_")[-1]
    extra = _EXTRA.get(kind, {})
    if road.startswith("compare_"):
        return getattr(Comparer(ds, [model, QoClassifier(model.predict_proba_function, name="other")]), road)(
            features=features, **extra)
    return getattr(LocalTestSuite(dataset=ds, model=model), road)(features=(features,), **extra)


_MIXED = pd.Series([1, 2, "x", 3, None] * 24, dtype=object)


@pytest.mark.parametrize("road", _roads())
def test_a_mixed_feature_is_refused_naming_the_test_and_the_way_out(module_mlflow_home, road):
    ds = _data_set(_frame(_MIXED))
    assert ds.all_feature_types[1] == "mixed"
    counted = _Counted()
    with pytest.raises(ValueError) as refused:
        _call(ds, road, QoClassifier(counted, name="f"), "c")
    message = str(refused.value)
    assert message.startswith("Feature 'c' of type 'mixed' cannot be sliced by " + road + ": "), message
    assert counted.calls == 0
    # Each way out, run as written, slices the column.
    ways = re.findall(r": (frame\['c'\] = [^.]*\.astype\('string'\)); ds\.load_dataframe\(frame\); "
                      r"(ds\.set_feature_type\('c', 'categorical'\))", message)
    numbers = re.findall(r"(frame\['c'\] = pd\.to_numeric\(frame\['c'\], errors='coerce'\))", message)
    assert len(ways) == 1 and len(numbers) == 1, message
    for cast, categorical in ((ways[0][0], True), (numbers[0], False)):
        frame = _frame(_MIXED)
        exec(cast, {"pd": pd, "frame": frame})
        result = _call(_data_set(frame, categorical), road, QoClassifier(_Counted(), name="f"), "c")
        assert result.value


def test_a_pair_and_the_batch_refuse_it_too(module_mlflow_home):
    ds = _data_set(_frame(_MIXED))
    ds.set_inactive_features([])
    suite = LocalTestSuite(dataset=ds, model=QoClassifier(_Counted(), name="f"))
    for features in (("c", "x"), ("x", "c"), None):
        with pytest.raises(ValueError, match="^Feature 'c' of type 'mixed' cannot be sliced by "
                                             "diagnose_slicing_accuracy: "):
            suite.diagnose_slicing_accuracy(features=features)
