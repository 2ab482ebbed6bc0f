"""Accuracy, fairness, reliability, residual-cluster, resilience and robustness comparisons of
three real models: each model's own test result, keyed by name, joined and charted together."""
import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite.compare.accuracy import CompareAccuracyTable
from quorlin.testsuite.compare.fairness import CompareFairness
from quorlin.testsuite.compare.reliability import CompareReliability
from quorlin.testsuite.compare.residual_cluster import CompareResidualCluster, cluster_scores
from quorlin.testsuite.compare.resilience import CompareResilience
from quorlin.testsuite.compare.robustness import CompareRobustness
from quorlin.testsuite.diagnose.accuracy import AccuracyTable
from quorlin.testsuite.diagnose.fairness import FairnessTest
from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.testsuite.diagnose.resilience import ResilienceTest
from quorlin.testsuite.diagnose.robustness import RobustnessTest
from quorlin.testsuite.utils import metric_utils

NAMES = ["xgb", "lgbm", "sk"]


def _series(options):
    return [(series["type"], series.get("name")) for series in options["series"]]


def _title(chart):
    title = chart["title"]
    return (title[0] if isinstance(title, list) else title)["text"]


def _bar_values(series):
    return [item["value"] for item in series["data"]]


def _check_joined(result, single_tables):
    """The table is the single-model tables side by side under the model names."""
    table = result.table
    assert list(table.columns.get_level_values(0).unique()) == NAMES
    for name, single in zip(NAMES, single_tables):
        pd.testing.assert_frame_equal(table[name], single, check_names=False)


def test_accuracy_comparison(reg_models, clf_models):
    ds, models = reg_models
    result = CompareAccuracyTable(ds, models).run()
    singles = [AccuracyTable(dataset=ds, model=m).run() for m in models]
    assert (result.key, result.data, result.model) == ("compare_accuracy_table", "compared", NAMES)
    assert result.inputs == {"train_dataset": "train", "test_dataset": "test", "metric": None}
    assert list(result.value) == NAMES and result.value["lgbm"] == singles[1].value
    _check_joined(result, [s.table for s in singles])
    assert list(result.options) == ["MSE", "MAE", "R2"]
    chart = result.options["MAE"]
    assert _series(chart) == [("bar", "train"), ("bar", "test")]
    assert [v[0] for v in _bar_values(chart["series"][1])] == NAMES
    np.testing.assert_allclose([v[1] for v in _bar_values(chart["series"][1])],
                               [s.value["MAE"]["test"] for s in singles])
    assert chart["yAxis"][0]["name"] == "MAE" and _title(chart) == "Accuracy Comparison"

    cds, cmodels = clf_models
    assert list(CompareAccuracyTable(cds, cmodels).run().options) == [
        "AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"]
    same = CompareAccuracyTable(cds, cmodels[:1]).run(train_dataset="test", metric="ACC")
    assert list(same.options) == ["ACC"] and _series(same.options["ACC"]) == [("bar", "test")]
    assert same.value["xgb"]["ACC"]["GAP"] == 0 and list(same.table.index) == ["test", "GAP"]


def test_fairness_comparison(clf_models, groups):
    ds, models = clf_models
    result = CompareFairness(ds, models).run(groups, threshold=0)
    assert result.inputs["group_config"] is groups and result.inputs["metric"] is None
    singles = [FairnessTest(dataset=ds, model=m).run(groups, threshold=0) for m in models]
    _check_joined(result, [s.table for s in singles])
    assert list(result.table.index) == ["AIR"] and list(result.table["xgb"].columns) == ["g", "age", "weights"]
    assert list(result.options) == ["fairness", "distance"]
    fairness, distance = result.options["fairness"], result.options["distance"]
    assert _series(fairness) == [("bar", name) for name in NAMES]
    assert [v[0] for v in _bar_values(fairness["series"][0])] == ["g", "age", "weights"]
    assert fairness["yAxis"][0]["name"] == "" and distance["yAxis"][0]["name"] == "KS"
    # Only the fairness chart carries the threshold line (at 0, which is not None).
    assert fairness["series"][0]["markLine"]["data"][0]["yAxis"] == 0
    assert "data" not in distance["series"][0].get("markLine", {})
    ks = [v[1] for v in _bar_values(distance["series"][2])]
    np.testing.assert_allclose(ks[:2], [singles[2].value[g]["distance"] for g in ("g", "age")])
    assert ks[2] is None or np.isnan(ks[2])  # a group given by weights has no distance
    assert result.value["sk"]["age"]["data_info"] == singles[2].value["age"]["data_info"]


def test_reliability_comparison(reg_models):
    ds, models = reg_models
    result = CompareReliability(ds, models).run(test_size=0.4, random_state=1)
    assert result.inputs == {"train_dataset": "test", "test_dataset": "test", "test_size": 0.4, "alpha": 0.1,
                             "max_depth": 5, "random_state": 1}
    assert CompareReliability(ds, models).name == "Reliability Comparison"
    singles = [ReliabilityTest(dataset=ds, model=m).run(test_size=0.4, random_state=1) for m in models]
    _check_joined(result, [s.table for s in singles])
    assert result.value["sk"]["data_info"] == singles[2].value["data_info"]
    width, coverage = result.options["width"], result.options["coverage"]
    assert [v[0] for v in _bar_values(width["series"][0])] == NAMES
    np.testing.assert_allclose([v[1] for v in _bar_values(coverage["series"][0])],
                               [s.table["Avg.Coverage"].iloc[0] for s in singles])
    assert (width["yAxis"][0]["name"], _title(width)) == ("Width", "Empirical Width")
    assert width["yAxis"][0]["axisLine"] == {"show": False}


def test_reliability_top_values_chart():
    scores = {"a": [3.0, 2.0, 1.0], "b": [6.0, 5.0, 4.0]}
    labels = {"a": ["a"] * 3, "b": ["b"] * 3}
    chart = CompareReliability._visualize_1D_categorical_multi(scores, ["s1", "s2", "s3"], labels, "Top", "Width",
                                                              top_n=2)
    # The first two values of every model, the whole flattened order reversed.
    assert _series(chart) == [("bar", "b"), ("bar", "a")]
    assert [v for v in _bar_values(chart["series"][0])] == [["s2", 5.0], ["s1", 6.0]]
    every = CompareReliability._visualize_1D_categorical_multi(scores, ["s1", "s2", "s3"], labels, "Top", "Width",
                                                              top_n=10)
    assert sum(len(s["data"]) for s in every["series"]) == 6


def test_resilience_comparison(reg_models):
    ds, models = reg_models
    result = CompareResilience(ds, models).run(alphas=(0.5, 0.1, 0.9), metric="MAE")
    singles = [ResilienceTest(dataset=ds, model=m).run(alphas=(0.5, 0.1, 0.9), metric="MAE") for m in models]
    _check_joined(result, [s.table for s in singles])
    assert list(result.table.index) == [0.5, 0.1, 0.9] and list(result.value["xgb"]) == [0.5, 0.1, 0.9]
    chart = result.options
    assert _series(chart) == [("line", name) for name in NAMES]
    # Each line joins its own points in ascending order of fraction.
    points = [tuple(item) if isinstance(item, list) else tuple(item["value"]) for item in chart["series"][1]["data"]]
    assert [p[0] for p in points] == [0.1, 0.5, 0.9]
    assert [p[1] for p in points] == pytest.approx([singles[1].value[a]["score"] for a in (0.1, 0.5, 0.9)])
    assert chart["yAxis"][0]["name"] == "MAE" and chart["xAxis"][0]["name"] == "Fractions of Worst Samples"
    default = CompareResilience(ds, models[:1]).run()
    assert default.options["yAxis"][0]["name"] == "" and len(default.table) == 10


def test_robustness_comparison(reg_models):
    ds, models = reg_models
    result = CompareRobustness(ds, models).run(n_repeats=3, noise_levels=0.2)
    assert result.inputs["noise_levels"] == 0.2 and result.inputs["metric"] is None
    singles = [RobustnessTest(dataset=ds, model=m).run(n_repeats=3, noise_levels=[0.2]) for m in models]
    _check_joined(result, [s.table for s in singles])
    assert list(result.table["lgbm"].columns) == [0.0, 0.2] and list(result.value["sk"]) == [0.2]
    boxes = result.options["series"]
    assert [(s["type"], s["name"]) for s in boxes] == [("boxplot", name) for name in NAMES]
    assert all(len(s["data"]) == 2 for s in boxes)
    lower, upper = result.options["yAxis"][0]["min"], result.options["yAxis"][0]["max"]
    assert lower <= min(s["y_lim"][0] for s in boxes) and upper >= max(s["y_lim"][1] for s in boxes)
    assert lower <= np.min(result.table.to_numpy()) and upper >= np.max(result.table.to_numpy())

    two = CompareRobustness(ds, models[:2]).run(n_repeats=2, noise_levels=(0.1, 0.3), metric="MAE")
    assert list(two.table["xgb"].columns) == [0.0, 0.1, 0.3] and len(two.table) == 2
    assert all(len(s["data"]) == 3 for s in two.options["series"])
    assert two.options["yAxis"][0]["name"] == "MAE"
    whole = CompareRobustness(ds, models[:1]).run(n_repeats=2, noise_levels=1)
    assert list(whole.table["xgb"].columns) == [0.0, 1.0]


@pytest.mark.parametrize("metric", ["MSE", "R2", "AUC", "F1", "LogLoss"])
def test_cluster_scores_match_the_registry_on_each_cluster(metric):
    rng = np.random.RandomState(3)
    n = 80
    classification = metric in ("AUC", "F1", "LogLoss")
    y = (rng.uniform(size=n) < 0.5).astype(float) if classification else rng.normal(size=n)
    prediction = rng.uniform(size=n)
    if metric == "F1":
        prediction = np.round(prediction)
    weight = rng.uniform(0.5, 2.0, n)
    labels = rng.randint(0, 4, n)
    labels[labels == 3] = 2  # cluster 3 stays empty
    y[labels == 1] = 1.0 if classification else y[labels == 1]  # one class only: no AUC
    _, scoring, _ = metric_utils.get_scorer_funcs(type("M", (), {"predict": None})(), metric)
    ids = [2, 3, 0, 1]
    scores, sizes = cluster_scores(metric, scoring, y, prediction, weight, labels, ids)
    expected = [scoring(y[labels == c], prediction[labels == c], sample_weight=weight[labels == c])
                if np.any(labels == c) else np.nan for c in ids]
    np.testing.assert_allclose(scores, expected, equal_nan=True)
    assert list(sizes) == [int(np.sum(labels == c)) for c in ids] and sizes[1] == 0


def test_residual_cluster_comparison(clf_models):
    from quorlin.testsuite.diagnose.residual_cluster import ResidualClusterTest

    ds, models = clf_models
    result = CompareResidualCluster(ds, models).run(n_clusters=4, n_estimators=10, max_depth=2)
    assert result.value is None and result.inputs["metric"] is None and result.model == NAMES
    first = ResidualClusterTest(dataset=ds, model=models[0]).run(metric="AUC", n_clusters=4, n_estimators=10,
                                                                 max_depth=2)
    labels, X = first.value["cluster_labels"], first.value["cluster_X"]
    y, weight = np.ravel(first.value["cluster_y"]), first.value["cluster_sample_weight"]
    assert weight is not None  # the data set is weighted, so every cluster score is
    table = result.table
    assert list(table.index) == list(first.table.index)
    assert list(table.columns) == [(name, column) for name in NAMES for column in ("AUC", "size")]
    for name, model in zip(NAMES, models):
        proba = model.predict_proba(X)[:, 1]
        for cluster in table.index:
            rows = labels == cluster
            expected = metric_utils.safe_roc_auc_score(y[rows], proba[rows], sample_weight=weight[rows])
            assert table.loc[cluster, (name, "AUC")] == pytest.approx(expected, nan_ok=True)
            assert table.loc[cluster, (name, "size")] == rows.sum()
    upper = result.options["cluster_performance"]
    assert list(result.options) == ["cluster_performance", "feature_importance"]
    assert _title(upper) == "Cluster Performance"
    importance = result.options["feature_importance"]
    assert _title(importance) == "Feature Importance for RF Residual Model"
    ordered = [item["value"][0] if isinstance(item, dict) else item[0]
               for item in importance["series"][0]["data"]]
    assert ordered == sorted(ordered)


def test_residual_cluster_comparison_with_a_named_metric(reg_models):
    ds, models = reg_models
    result = CompareResidualCluster(ds, models[1:]).run(metric="MAE", n_clusters=3, n_estimators=8,
                                                        response_type="sq_residual")
    assert list(result.table.columns.get_level_values(1).unique()) == ["MAE", "size"]
    assert result.inputs["metric"] == "MAE" and result.inputs["response_type"] == "sq_residual"
    assert result.table[("lgbm", "size")].sum() == len(ds.test_y)
