"""Fairness and performance after binning one feature at a time, on SimuCredit rows."""
import copy

import numpy as np
import pytest
from sklearn.metrics import mean_squared_error, roc_auc_score

from quorlin.testsuite.diagnose.mitigate_unfair_binning import MitigateUnFairBinning, bin_means
from quorlin.testsuite.utils.fairness_utils import calculate_metric

GROUPS = {"Gender": {"feature": "Gender", "protected": 0, "reference": 1},
          "Race": {"feature": "Race", "protected": 0, "reference": 1}}


def _binned_by_hand(column, edges):
    """Each value replaced by the mean of its bin, bin by bin; missing values kept."""
    binned = column.astype(float).copy()
    inner = edges[1:-1]
    present = ~np.isnan(binned)
    codes = np.array([np.sum(inner <= value) for value in binned[present]])
    for code in np.unique(codes):
        rows = np.flatnonzero(present)[codes == code]
        binned[rows] = binned[rows].mean()
    return binned


def _air(proba, protected_data, column):
    members = protected_data[:, column]
    proba = np.asarray(proba, dtype=float)
    return proba[members == 0].mean() / proba[members == 1].mean()


@pytest.fixture(scope="module")
def default_result(credit_clf):
    ds, model = credit_clf
    return MitigateUnFairBinning(ds, model).run(group_config=GROUPS)


def test_one_feature_by_hand(credit_clf, default_result):
    ds, model = credit_clf
    X = ds.test_x.astype(float)
    y = ds.test_y.astype(float)
    protected = ds.get_protected_data(dataset="test")
    for name in ("Balance", "Utilization"):  # Utilization holds missing values
        j = ds.feature_names.index(name)
        edges = np.linspace(np.nanmin(X[:, j]), np.nanmax(X[:, j]), 11)
        binned = X.copy()
        binned[:, j] = _binned_by_hand(X[:, j], edges)
        proba = model.predict_proba(binned)[:, 1]
        record = default_result.value[name]
        assert record["Performance"] == {"AUC": pytest.approx(roc_auc_score(y, proba), rel=1e-12)}
        assert record["Fairness"]["Gender"] == pytest.approx(_air(proba, protected, 0), rel=1e-12)
        assert record["Fairness"]["Race"] == pytest.approx(_air(proba, protected, 1), rel=1e-12)


@pytest.mark.parametrize("weighted", [True, False])
def test_sample_weights_count_in_fairness_and_performance_alike(weighted_credit, weighted):
    # The bin means count rows; the ratios and the performance weigh them by the data set's
    # weights, or, without a weight column, neither does.
    cases, model = weighted_credit
    ds = cases[weighted]
    result = MitigateUnFairBinning(ds, model).run(group_config=GROUPS, binning_features="Balance",
                                                  performance_metric="ACC")
    X = ds.test_x.astype(float)
    j = ds.feature_names.index("Balance")
    X[:, j] = _binned_by_hand(X[:, j], np.linspace(np.nanmin(X[:, j]), np.nanmax(X[:, j]), 11))
    proba = model.predict_proba(X)[:, 1]
    female = ds.get_protected_data(dataset="test")[:, 0] == 0
    w = np.asarray(cases[True].test_sample_weight, dtype=float) if weighted else np.ones(len(proba))
    air = np.average(proba[female], weights=w[female]) / np.average(proba[~female], weights=w[~female])
    labels = model.predict(X).astype(float)
    record = result.value["Balance"]
    assert record["Fairness"]["Gender"] == pytest.approx(air, rel=1e-12)
    assert record["Performance"]["ACC"] == pytest.approx(np.average(labels == ds.test_y.astype(float), weights=w),
                                                         rel=1e-12)


def test_result_layout(credit_clf, default_result):
    ds, model = credit_clf
    result = default_result
    assert (result.key, result.data, result.model) == ("diagnose_mitigate_unfair_binning", "SimuCredit", "xgb")
    assert result.inputs == {"group_config": GROUPS, "favorable_label": 1, "dataset": "test", "metric": None,
                             "performance_metric": None, "binning_features": None, "binning_method": "uniform",
                             "bins": 10}
    assert list(result.value) == ds.feature_names and "No Binning" not in result.value
    assert list(result.table) == ["Fairness", "Performance"]
    fairness, performance = result.table["Fairness"], result.table["Performance"]
    assert fairness.index.name == performance.index.name == "Features"
    assert list(fairness.index) == list(performance.index) == ds.feature_names
    assert list(fairness.columns) == ["Gender", "Race"] and list(performance.columns) == ["AUC"]
    assert fairness.loc["OpenTrade", "Race"] == result.value["OpenTrade"]["Fairness"]["Race"]
    assert list(result.options) == ["Gender", "Race"]


def test_charts_mark_the_unbinned_scores(credit_clf, default_result, draw_chart):
    ds, model = credit_clf
    proba = model.predict_proba(ds.test_x)[:, 1]
    protected = ds.get_protected_data(dataset="test")
    chart = default_result.options["Race"]
    assert chart["title"]["text"] == "Race"
    assert [axis["name"] for axis in chart["xAxis"]] == ["AUC", "AIR"]
    assert [axis["splitNumber"] for axis in chart["xAxis"]] == [3, 3]
    assert chart["yAxis"][0]["name"] == "Binning Features" and chart["yAxis"][0]["nameLocation"] == "end"
    lines = [serie["markLine"]["data"][0] for serie in chart["series"]]
    assert lines[0]["xAxis"] == pytest.approx(roc_auc_score(ds.test_y.astype(float), proba), rel=1e-12)
    assert lines[1]["xAxis"] == pytest.approx(_air(proba, protected, 1), rel=1e-12)
    assert all(line["lineStyle"] == {"type": "dashed", "color": "red"} for line in lines)
    n = len(ds.feature_names)
    assert [kind[:3] for kind in draw_chart(chart)] == [["bar", n, n], ["bar", n, n]]


def test_regression_defaults(credit_reg):
    ds, model = credit_reg
    result = MitigateUnFairBinning(ds, model).run(group_config=GROUPS, binning_features="Mortgage", bins=4)
    X = ds.test_x.astype(float)
    j = ds.feature_names.index("Mortgage")
    binned = X.copy()
    binned[:, j] = _binned_by_hand(X[:, j], np.linspace(np.nanmin(X[:, j]), np.nanmax(X[:, j]), 5))
    prediction = model.predict(binned).astype(float)
    members = ds.get_protected_data(dataset="test")
    smd = calculate_metric("SMD", ds.test_y, prediction, members[:, 0] == 0, members[:, 0] == 1)
    assert list(result.value) == ["Mortgage"]
    assert result.value["Mortgage"]["Fairness"]["Gender"] == pytest.approx(smd, rel=1e-10)
    assert result.value["Mortgage"]["Performance"]["MSE"] == pytest.approx(
        mean_squared_error(ds.test_y, prediction), rel=1e-10)
    assert [axis["name"] for axis in result.options["Gender"]["xAxis"]] == ["MSE", "SMD"]


def test_feature_selections(credit_clf):
    ds, model = credit_clf
    test = MitigateUnFairBinning(ds, model)
    as_tuple = test.run(group_config=GROUPS, binning_features=("Inquiry", "Balance"))
    as_list = test.run(group_config=GROUPS, binning_features=["Inquiry", "Balance", "Inquiry"])
    assert list(as_tuple.value) == list(as_list.value) == ["Inquiry", "Balance"]
    assert as_tuple.table["Fairness"].equals(as_list.table["Fairness"])
    assert as_list.inputs["binning_features"] == ["Inquiry", "Balance", "Inquiry"]
    assert len(as_list.options["Gender"]["series"][0]["data"]) == 2
    with pytest.raises(KeyError, match="Gender"):
        test.run(group_config=GROUPS, binning_features="Gender")  # protected, not an active feature
    with pytest.raises(TypeError, match="^binning_features should be a feature name, a tuple or a list"):
        test.run(group_config=GROUPS, binning_features=3)


def test_boosted_edges_follow_the_residuals(credit_clf):
    from quorlin.testsuite.utils.slicing_utils import get_slicing_bins

    ds, model = credit_clf
    X = ds.test_x.astype(float)
    proba = model.predict_proba(ds.test_x)[:, 1].astype(float)
    edges = get_slicing_bins(X, residuals=ds.test_y.astype(float) - proba, feature_names=ds.feature_names,
                             feature_types=ds.feature_types, method="auto-xgb1", bins=8)[0]["Balance"]
    result = MitigateUnFairBinning(ds, model).run(group_config=GROUPS, binning_features="Balance",
                                                   binning_method="auto-xgb1", bins=8)
    j = ds.feature_names.index("Balance")
    binned = X.copy()
    binned[:, j] = _binned_by_hand(X[:, j], edges)
    expected = _air(model.predict_proba(binned)[:, 1], ds.get_protected_data(dataset="test"), 0)
    assert edges.size > 2
    assert result.value["Balance"]["Fairness"]["Gender"] == pytest.approx(expected, rel=1e-12)


def test_precision_ratio_scores_labels(credit_clf):
    ds, model = credit_clf
    result = MitigateUnFairBinning(ds, model).run(group_config=GROUPS, metric="RR", performance_metric="ACC",
                                                   binning_features="Balance", binning_method="quantile", bins=4)
    X = ds.test_x.astype(float)
    j = ds.feature_names.index("Balance")
    binned = X.copy()
    binned[:, j] = _binned_by_hand(X[:, j], np.unique(np.nanquantile(X[:, j], np.linspace(0, 1, 5))))
    labels = model.predict(binned)
    members = ds.get_protected_data(dataset="test")
    rr = calculate_metric("RR", ds.test_y, labels, members[:, 1] == 0, members[:, 1] == 1)
    assert np.isfinite(rr)
    assert result.value["Balance"]["Fairness"]["Race"] == pytest.approx(rr, rel=1e-12)
    assert result.value["Balance"]["Performance"]["ACC"] == pytest.approx(np.mean(labels == ds.test_y), rel=1e-12)
    pr = MitigateUnFairBinning(ds, model).run(group_config=GROUPS, metric="PR", binning_features="Balance")
    assert np.isfinite(pr.value["Balance"]["Fairness"]["Gender"])


def test_precomputed_edges_and_categorical_codes():
    column = np.array([0.0, 0.2, 0.5, 0.6, 1.0, np.nan])
    # Two bins split at 0.5; values outside the outer edges join the first or the last bin.
    np.testing.assert_allclose(bin_means(column, [0.1, 0.5, 0.9]), [0.1, 0.1, 0.7, 0.7, 0.7, np.nan])
    np.testing.assert_allclose(bin_means(column, [0.0, 1.0]), [0.46] * 5 + [np.nan])
    codes = np.array([0, 1, 2, 3, 3, 2])
    np.testing.assert_allclose(bin_means(codes, np.array([0, 1, 2, 3])), [0, 1, 2.5, 2.5, 2.5, 2.5])
    np.testing.assert_allclose(bin_means(np.full(4, 7.0), np.array([7.0, 7.0])), [7.0] * 4)


def test_a_feature_the_model_ignores_scores_like_the_baseline(credit_clf):
    from quorlin.models.wrappers.api import quorlin_arbitrary_classifier

    ds, _ = credit_clf
    mortgage = ds.feature_names.index("Mortgage")

    def proba(X):
        p = 1 / (1 + np.exp(1 - np.nan_to_num(np.asarray(X, dtype=float)[:, mortgage]) / 1e5))
        return np.column_stack([1 - p, p])

    model = quorlin_arbitrary_classifier("mortgage only", proba)
    result = MitigateUnFairBinning(ds, model).run(group_config=GROUPS, binning_features=["Balance", "Mortgage"])
    chart = result.options["Gender"]
    baseline_auc = chart["series"][0]["markLine"]["data"][0]["xAxis"]
    baseline_air = chart["series"][1]["markLine"]["data"][0]["xAxis"]
    assert result.value["Balance"]["Performance"]["AUC"] == baseline_auc
    assert result.value["Balance"]["Fairness"]["Gender"] == baseline_air
    assert result.value["Mortgage"]["Fairness"]["Gender"] != baseline_air


def test_an_empty_group_is_refused_and_an_undefined_score_draws_no_line(credit_clf, draw_chart):
    ds, model = credit_clf
    config = {"Nobody": {"feature": "Gender", "protected": 7, "reference": 1}}
    with pytest.raises(ValueError, match="^Group 'Nobody' cannot be compared in the split 'test': its protected set 7 "):
        MitigateUnFairBinning(ds, model).run(group_config=config, binning_features=("Balance", "Inquiry"))
    # A NaN fairness (a reference set without favourable predictions): the undefined baseline
    # draws no line; the performance keeps its own.
    chart = MitigateUnFairBinning._visualize_group("Nobody", ["Balance", "Inquiry"], [0.7, 0.8], [np.nan, np.nan],
                                                   "AUC", "AIR", 0.75, np.nan)
    assert "markLine" in chart["series"][0] and chart["series"][1].get("markLine") is None
    assert [kind[:3] for kind in draw_chart(chart)] == [["bar", 2, 2], ["bar", 2, 0]]


def test_nothing_of_the_caller_changes(credit_clf):
    ds, model = credit_clf
    config = {"Open": {"feature": "Race", "protected": {"upper": 0.5}, "reference": {"lower": 0.5}}}
    kept, x_before = copy.deepcopy(config), ds.test_x.copy()
    MitigateUnFairBinning(ds, model).run(group_config=config, binning_features="Balance")
    assert config == kept
    np.testing.assert_array_equal(ds.test_x, x_before)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"performance_metric": "auc"}, ValueError,
     r"^Invalid metric name encountered\. 'auc' is not a metric name\. Valid names"),
    ({"binning_method": "equal"}, ValueError,
     "^'method' should be one of 'uniform', 'quantile', 'auto-xgb1' or 'precompute'.$"),
    ({"metric": "DI"}, ValueError, "Invalid fairness metric"),
    ({"group_config": {}}, ValueError, "^group_config should define at least one group.$"),
])
def test_refusals(credit_clf, kwargs, error, message):
    ds, model = credit_clf
    with pytest.raises(error, match=message):
        MitigateUnFairBinning(ds, model).run(**{"group_config": GROUPS, **kwargs})


def test_through_the_suite(credit_clf):
    from quorlin import TestSuite

    ds, model = credit_clf
    suite = TestSuite(ds, model)
    first = suite.diagnose_mitigate_unfair_binning(copy.deepcopy(GROUPS), binning_features=["Balance"],
                                                   binning_method="precompute", bins={"Balance": [0, 5000, 1e6]})
    again = suite.diagnose_mitigate_unfair_binning(copy.deepcopy(GROUPS), binning_features=["Balance"],
                                                   binning_method="precompute", bins={"Balance": [0, 5000, 1e6]})
    assert again is first and list(first.value) == ["Balance"]
    assert "each chosen feature, one at a time" in TestSuite.diagnose_mitigate_unfair_binning.__doc__


def test_text_features_have_no_bin_means(module_mlflow_home):
    import pandas as pd

    from quorlin import DataSet
    from quorlin.models.wrappers.api import quorlin_arbitrary_classifier

    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"x1": rng.normal(size=120), "city": rng.choice(["a", "b", "c"], 120),
                          "y": rng.randint(0, 2, 120)})
    ds = DataSet(name="cities")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_protected_data(pd.DataFrame({"g": rng.randint(0, 2, 120)}))
    ds.set_random_split()

    def proba(X):
        p = 1 / (1 + np.exp(-np.asarray(X[:, 0], dtype=float)))
        return np.column_stack([1 - p, p])

    model = quorlin_arbitrary_classifier("x1 only", proba)
    config = {"G": {"feature": "g", "protected": 0, "reference": 1}}
    # Left to itself the test bins the numeric features only; a text feature named is refused.
    assert list(MitigateUnFairBinning(ds, model).run(config).value) == ["x1"]
    with pytest.raises(ValueError, match="^Feature 'city' holds values that are not numbers"):
        MitigateUnFairBinning(ds, model).run(config, binning_features=["x1", "city"])
