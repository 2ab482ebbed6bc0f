"""Every comparison that slices, over a text feature that holds a missing value (None, pd.NA or
NaN): the common bins read the missing text as the single run does (its own "missing" segment
after the sorted texts), and each model's segments are those of its single run."""
import numpy as np
import pandas as pd
import pytest

from quorlin.dashboard.utils.weakness_slicing import WeaknessSlicing
from quorlin.data.local_dataset import LocalDataSet
from quorlin.data.utils._bins import categories_with_counts, sorted_categories
from quorlin.models import QoClassifier
from quorlin.testsuite.compare.base import Comparer
from quorlin.testsuite.local_testsuite import LocalTestSuite

# The comparisons that slice, by their Comparer method, with what each takes beside the feature
# and the single-model run of the same test.
_GROUPS = {"g": {"feature": "g", "protected": "a", "reference": "b"}}
_ROADS = {
    "compare_slicing_accuracy": ({}, "diagnose_slicing_accuracy"),
    "compare_slicing_overfit": ({}, "diagnose_slicing_overfit"),
    "compare_slicing_reliability": ({}, "diagnose_slicing_reliability"),
    "compare_slicing_robustness": ({"perturb_features": ("x",), "n_repeats": 2}, "diagnose_slicing_robustness"),
    "compare_slicing_fairness": ({"group_config": _GROUPS}, "diagnose_slicing_fairness"),
}
_MISSING = {"None": None, "pd.NA": pd.NA, "NaN": np.nan}


def test_every_slicing_comparison_is_listed():
    assert sorted(name for name in dir(Comparer) if name.startswith("compare_slicing")) == sorted(_ROADS)


def _model(name, shift):
    # Reads the number alone: the text column is sliced, not fed to the model.
    def proba(rows):
        p = 1 / (1 + np.exp(-(np.asarray(rows)[:, 0].astype(float) + shift)))
        return np.column_stack([1 - p, p])
    return QoClassifier(proba, name=name)


@pytest.fixture(scope="module", params=list(_MISSING))
def text_case(request, module_mlflow_home):
    rng = np.random.default_rng(0)
    n = 160
    texts = rng.choice(["low", "mid", "high"], n).astype(object)
    texts[::9] = _MISSING[request.param]
    frame = pd.DataFrame({"x": rng.normal(size=n), "t": texts})
    frame["y"] = (frame["x"] + rng.normal(size=n) > 0).astype(int)
    ds = LocalDataSet("text-missing")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": np.where(np.arange(n) % 2, "a", "b")}))
    models = [_model("first", 0.0), _model("second", 0.5)]
    return ds, models


def _segments(records):
    if isinstance(records, dict):
        return {group: _segments(rows) for group, rows in records.items()}
    return [(str(record["Segment"]), record[next(key for key in record if "Size" in key)]) for record in records]


@pytest.mark.parametrize("road", list(_ROADS))
def test_a_comparison_slices_missing_text_as_the_single_run(text_case, road):
    ds, models = text_case
    extra, single = _ROADS[road]
    result = getattr(Comparer(ds, models), road)(features="t", **extra)
    for model in models:
        alone = getattr(LocalTestSuite(dataset=ds, model=model), single)(features=("t",), **extra)
        assert _segments(result.value[model.name]) == _segments(alone.value), (road, model.name)
    segments = _segments(result.value[models[0].name])
    if isinstance(segments, dict):
        segments = next(iter(segments.values()))
    # The three texts, then the rows without one.
    assert len(segments) == 4, segments


def test_the_weakness_comparison_slices_missing_text(text_case):
    ds, models = text_case
    analysis = WeaknessSlicing(dataset=ds, model=models[0])
    analysis.slicing_diagnose(compared_models=models[1:], bins=3)
    assert set(analysis.compare_results) == {"x", "t"}
    assert len(analysis.compare_results["t"].value[models[1].name]) == 4


@pytest.mark.parametrize("missing", list(_MISSING))
def test_given_categories_sort_as_a_column_s(missing):
    values = np.array(["b", _MISSING[missing], "a", "b", _MISSING[missing]], dtype=object)
    expected, _ = categories_with_counts(values)
    got = sorted_categories(values)
    assert list(got[:2]) == list(expected[:2]) == ["a", "b"] and pd.isna(got[2]) and pd.isna(expected[2])
    assert len(got) == len(expected) == 3
