"""The five slicing comparisons: bins computed once from the first model, every model's slicing
test on exactly those bins, the joined tables and the multi-model charts."""
import numpy as np
import pytest

from quorlin.testsuite.compare.base import Comparer
from quorlin.testsuite.compare.slicing_accuracy import CompareSlicingAccuracy
from quorlin.testsuite.compare.slicing_fairness import CompareSlicingFairness
from quorlin.testsuite.compare.slicing_overfit import CompareSlicingOverfit
from quorlin.testsuite.compare.slicing_reliability import CompareSlicingReliability
from quorlin.testsuite.compare.slicing_robustness import CompareSlicingRobustness
from quorlin.testsuite.diagnose import _slicing_frame
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.utils.slicing_utils import get_slicing_bins
from quorlin.utils.helper import hash_list_dict

NAMES = ["xgb", "lgbm", "sk"]


@pytest.fixture
def binnings(monkeypatch):
    """The methods of every bin computation of a run ("precompute" ones included)."""
    seen = []

    def counted(**kwargs):
        seen.append(kwargs["method"])
        return get_slicing_bins(**kwargs)

    monkeypatch.setattr(_slicing_frame, "get_slicing_bins", counted)
    return seen


def _segments(result, name, group=None):
    records = result.value[name] if group is None else result.value[name][group]
    return [(r["Segment"], r["Size"]) for r in records]


def _main_series(chart):
    return [(s["type"], s["name"]) for s in chart["series"][:-1]]


def _title(chart):
    title = chart["title"]
    return (title[0] if isinstance(title, list) else title)["text"]


def _y_names(chart):
    return [axis.get("name") for axis in chart["yAxis"]]


def test_slicing_accuracy_on_common_bins(clf_models, binnings):
    ds, models = clf_models
    result = CompareSlicingAccuracy(ds, models).run("x1", method="quantile", bins=4)
    # One bin computation from the data; each model's test then only takes the given bins.
    assert binnings.count("quantile") == 1 and binnings.count("precompute") == len(models)
    assert (result.key, result.data, result.model) == ("compare_slicing_accuracy", "compared", NAMES)
    assert result.inputs == {"features": "x1", "dataset": "test", "method": "quantile", "bins": 4,
                             "metric": None, "n_estimators": 1000, "threshold": None}
    assert _segments(result, "xgb") == _segments(result, "lgbm") == _segments(result, "sk")
    slicing_data, X, y, weight, _ = _slicing_frame.split_tables(ds, "test")
    residuals = y - models[0].predict_proba(X)[:, 1]
    bins, _ = get_slicing_bins(X=slicing_data, residuals=residuals, feature_names=ds.all_feature_names,
                               feature_types=ds.all_feature_types, method="quantile", bins=4)
    single = SlicingAccuracy(dataset=ds, model=models[1]).run(features=("x1",), method="precompute", bins=bins)
    assert [r["AUC"] for r in result.value["lgbm"]] == pytest.approx([r["AUC"] for r in single.value], nan_ok=True)
    assert all("Weak" in r and "Threshold" in r for r in result.value["sk"])
    assert list(result.table.columns.get_level_values(0).unique()) == NAMES
    assert list(result.table["xgb"].columns) == ["Feature", "Segment", "Size", "AUC"]
    assert list(result.table.index) == list(range(len(single.value)))
    assert result.table[("sk", "AUC")].iloc[0] == min(r["AUC"] for r in result.value["sk"])  # worst first
    chart = result.options
    assert _main_series(chart) == [("line", name) for name in NAMES]
    assert _title(chart) == "Slicing Accuracy Comparison" and "AUC" in _y_names(chart)
    assert all("markLine" not in s or not s["markLine"].get("data") for s in chart["series"])


def test_slicing_accuracy_of_other_features_and_methods(clf_models, reg_models, binnings):
    ds, models = clf_models
    categorical = CompareSlicingAccuracy(ds, models[:2]).run("c", metric="ACC", threshold=0.6)
    assert _main_series(categorical.options) == [("bar", "xgb"), ("bar", "lgbm")]
    assert [item["value"][0] for item in categorical.options["series"][0]["data"]] == ["0", "1", "2"]
    assert categorical.options["series"][0]["markLine"]["data"][0]["yAxis"] == 0.6
    assert all(r["Threshold"] == 0.6 for r in categorical.value["lgbm"])
    # An inactive date column is sliced like a numerical one.
    dated = CompareSlicingAccuracy(ds, models[:2]).run("when", bins=3)
    assert _main_series(dated.options) == [("line", "xgb"), ("line", "lgbm")] and len(dated.value["xgb"]) == 3

    rds, rmodels = reg_models
    binnings.clear()
    auto = CompareSlicingAccuracy(rds, rmodels).run("x1", method="auto-xgb1", bins=8, n_estimators=20)
    assert binnings == ["auto-xgb1"] + ["precompute"] * 3
    assert _segments(auto, "xgb") == _segments(auto, "sk") and "MSE" in auto.table["lgbm"].columns
    with pytest.raises(ValueError, match="features should be one feature name of the data set, got 'nope'."):
        CompareSlicingAccuracy(rds, rmodels).run("nope")
    with pytest.raises(ValueError, match="features should be one feature name"):
        CompareSlicingAccuracy(rds, rmodels).run(("x1",))
    with pytest.raises(ValueError, match=r"^Invalid metric name encountered\."):
        CompareSlicingAccuracy(rds, rmodels).run("x1", metric="AUCC")
    with pytest.raises(ValueError, match="'method' should be one of 'uniform', 'quantile', 'auto-xgb1' or "
                                         "'precompute'."):
        CompareSlicingAccuracy(rds, rmodels).run("x1", method="nope")


def test_slicing_overfit_on_training_bins(reg_models, binnings):
    ds, models = reg_models
    result = CompareSlicingOverfit(ds, models).run("x2", bins=4)
    assert binnings.count("uniform") == 1 and result.inputs["metric"] is None
    assert list(result.inputs) == ["features", "train_dataset", "test_dataset", "metric", "method", "bins",
                                   "n_estimators", "threshold"]
    columns = list(result.table["lgbm"].columns)
    assert columns == ["Feature", "Segment", "train-Size", "train-MSE", "test-Size", "test-MSE", "GAP"]
    counts = result.options["series"][-1]
    assert [item["value"][1] for item in counts["data"]] == [r["train-Size"] for r in result.value["sk"]]
    assert sum(r["train-Size"] for r in result.value["xgb"]) == len(ds.train_y)
    assert "MSE GAP" in _y_names(result.options) and _title(result.options) == "Slicing Overfit Comparison"
    gaps = [r["GAP"] for r in result.value["xgb"]]
    assert gaps == pytest.approx([r["test-MSE"] - r["train-MSE"] for r in result.value["xgb"]], nan_ok=True)


def test_slicing_reliability(reg_models):
    ds, models = reg_models
    result = CompareSlicingReliability(ds, models).run("x1", bins=3, metric="coverage", alpha=0.2,
                                                       random_state=2)
    assert result.inputs["metric"] == "coverage" and result.inputs["alpha"] == 0.2
    assert list(result.table["xgb"].columns) == ["Feature", "Segment", "Size", "Coverage"]
    assert "Coverage" in _y_names(result.options) and _title(result.options) == "Slicing Reliability Comparison"
    # Every model is calibrated and evaluated on the same rows of the same segments.
    assert _segments(result, "xgb") == _segments(result, "lgbm") == _segments(result, "sk")
    assert sum(size for _, size in _segments(result, "xgb")) == len(ds.test_y) // 2
    width = CompareSlicingReliability(ds, models[:1]).run("c")
    assert list(width.table["xgb"].columns)[-1] == "Width"
    assert _main_series(width.options) == [("bar", "xgb")]
    with pytest.raises(ValueError, match="metric should be 'width' or 'coverage', got 'height'."):
        CompareSlicingReliability(ds, models[:1]).run("x1", metric="height")


def test_slicing_robustness(reg_models):
    ds, models = reg_models
    result = CompareSlicingRobustness(ds, models).run("x1", bins=3, n_repeats=2, random_state=4, threshold=0.3)
    assert result.inputs["n_repeats"] == 2 and result.inputs["metric"] is None
    assert list(result.inputs)[5:7] == ["threshold", "n_estimators"]
    assert _main_series(result.options) == [("line", name) for name in NAMES]
    assert result.options["series"][0]["markLine"]["data"][0]["yAxis"] == 0.3
    assert all(r["Threshold"] == 0.3 for r in result.value["lgbm"])
    assert list(result.table["sk"].columns) == ["Feature", "Segment", "Size", "MSE"]
    assert _title(result.options) == "Slicing Robustness Comparison"
    with pytest.raises(ValueError, match="noise_levels must be one number"):
        CompareSlicingRobustness(ds, models[:1]).run("x1", noise_levels=[0.1, 0.2], n_repeats=2)
    with pytest.raises(ValueError, match=r"^Invalid metric name encountered\."):
        CompareSlicingRobustness(ds, models[:1]).run("x1", metric="nope", n_repeats=2)


def test_slicing_fairness_per_group(clf_models, groups):
    ds, models = clf_models
    config = {"g": groups["g"], "age": groups["age"], "weights": groups["weights"]}
    result = CompareSlicingFairness(ds, models).run(config, "x1", bins=3)
    assert result.inputs["group_config"] is config and result.inputs["metric"] is None
    assert list(result.table) == list(result.options) == ["g", "age", "weights"]
    assert list(result.value["lgbm"]) == ["g", "age", "weights"]
    assert list(result.table["age"]["sk"].columns) == ["Feature", "Segment", "Size", "AIR"]
    assert list(result.table["g"].columns.get_level_values(0).unique()) == NAMES
    for group in config:
        assert _title(result.options[group]) == "Slicing Fairness Comparison (%s)" % group
        assert _main_series(result.options[group]) == [("line", name) for name in NAMES]
        assert _segments(result, "xgb", group) == _segments(result, "sk", group)
    categorical = CompareSlicingFairness(ds, models[:2]).run({"g": groups["g"]}, "c", metric="PR", threshold=0.8)
    assert _main_series(categorical.options["g"]) == [("bar", "xgb"), ("bar", "lgbm")]
    assert "PR" in categorical.table["g"]["xgb"].columns
    empty = CompareSlicingFairness(ds, models[:2]).run({}, "x1")
    assert empty.table == {} and empty.options == {} and empty.value == {"xgb": {}, "lgbm": {}}


def test_memo_takes_precomputed_bins_by_value(reg_models):
    ds, models = reg_models
    slicing_data = _slicing_frame.split_tables(ds, "test")[0]
    edges = lambda: get_slicing_bins(X=slicing_data, feature_names=ds.all_feature_names,
                                     feature_types=ds.all_feature_types, method="quantile", bins=4)[0]
    bins = edges()
    assert any(isinstance(value, np.ndarray) for value in bins.values())
    comparer = Comparer(ds, models)
    first = comparer.compare_slicing_accuracy("x1", method="precompute", bins=hash_list_dict(bins))
    # Equal edges in other array objects are the same memo key.
    assert comparer.compare_slicing_accuracy("x1", method="precompute", bins=hash_list_dict(edges())) is first
    moved = {name: value + 1 if name == "x1" else value for name, value in bins.items()}
    assert comparer.compare_slicing_accuracy("x1", method="precompute", bins=hash_list_dict(moved)) is not first
