"""Fairness and performance over probability cut-offs, checked cut-off by cut-off against the
fairness measures and the metric registry."""
import copy
import re

import numpy as np
import pytest

from quorlin.testsuite.diagnose.mitigate_unfair_thresholding import (
    MitigateUnFairThresholding,
    _binary_target,
    _CutoffSums,
    _fairness_sweep,
    _performance_sweep,
    cutoff_grid,
)
from quorlin.testsuite.utils.fairness_utils import calculate_metric
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs

GROUPS = {"Gender": {"feature": "Gender", "protected": 0, "reference": 1},
          "Race": {"feature": "Race", "protected": 0, "reference": 1}}


@pytest.fixture(scope="module")
def sweep_case():
    """Probabilities with ties on the cut-offs, a missing one, fractional group weights."""
    rng = np.random.RandomState(3)
    n = 150
    cutoffs = [0.5, 0.2, 0.8, 0.05, 0.95, 0.0, 1.0, 0.37]
    p = rng.uniform(size=n)
    p[:8] = cutoffs  # a probability equal to a cut-off is labelled 0 there
    p[8] = np.nan
    y = (rng.uniform(size=n) < p).astype(float)
    y[8] = 1.0
    protected = (rng.uniform(size=n) < 0.4).astype(float)
    reference = 1.0 - protected
    weights = rng.uniform(size=n)
    return {"p": p, "y": y, "cutoffs": cutoffs, "protected": protected, "reference": reference,
            "fractional": weights, "sample_weight": rng.uniform(0.5, 2.0, size=n)}


def _labels(p, cutoff):
    return (np.nan_to_num(p, nan=-np.inf) > cutoff).astype(int)


@pytest.mark.parametrize("metric", ["AIR", "SMD", "PR", "RR"])
@pytest.mark.parametrize("favorable_label", [1, 0])
@pytest.mark.parametrize("weights", ["binary", "fractional", "empty"])
@pytest.mark.parametrize("sample_weight", [None, "uneven", "some zero"])
def test_fairness_sweep_matches_the_measure_at_each_cutoff(sweep_case, metric, favorable_label, weights,
                                                           sample_weight):
    case = sweep_case
    protected = {"binary": case["protected"], "fractional": case["fractional"],
                 "empty": np.zeros_like(case["protected"])}[weights]
    reference = case["reference"] if weights != "fractional" else 1 - case["fractional"]
    rows = {None: None, "uneven": case["sample_weight"],
            "some zero": np.where(np.arange(case["p"].size) % 4 == 0, 0.0, case["sample_weight"])}[sample_weight]
    sums = _CutoffSums(case["p"], case["cutoffs"])
    swept = _fairness_sweep(metric, case["y"], sums, protected, reference, favorable_label, rows)
    expected = [calculate_metric(metric=metric, y=case["y"], prediction=_labels(case["p"], c), protected=protected,
                                 reference=reference, favorable_label=favorable_label, sample_weight=rows)
                for c in case["cutoffs"]]
    np.testing.assert_allclose(swept, expected, rtol=1e-12, atol=1e-14)
    if weights == "empty":
        assert np.isnan(swept).all()


@pytest.mark.parametrize("name", ["ACC", "F1", "Precision", "Recall", "MSE", "MAE", "R2"])
@pytest.mark.parametrize("weighted", [False, True])
def test_performance_sweep_matches_the_registry_on_labels(sweep_case, name, weighted):
    case = sweep_case
    # Cut-offs below and above every probability make the one-label extremes.
    cutoffs = case["cutoffs"] + [-1.0, 2.0]
    weight = case["sample_weight"] if weighted else None
    _, scorer, _ = get_scorer_funcs(_NoModel(), name)
    sums = _CutoffSums(case["p"], cutoffs)
    swept = _performance_sweep(name, scorer, case["y"], case["p"], sums, weight, len(cutoffs))
    expected = [scorer(y=case["y"], prediction=_labels(case["p"], c), sample_weight=weight) for c in cutoffs]
    np.testing.assert_allclose(swept, expected, rtol=1e-12, atol=1e-14)


@pytest.mark.parametrize("name, y", [("Precision", [0.0, 0.0, 0.0]), ("R2", [1.0, 1.0, 1.0]), ("ACC", [1.0]),
                                     ("R2", [1.0]), ("F1", [0.0, 0.0, 0.0])])
def test_performance_sweep_on_degenerate_targets(name, y):
    y = np.asarray(y)
    p = np.linspace(0.1, 0.9, y.size)
    cutoffs = [0.0, 0.5, 1.0]
    _, scorer, _ = get_scorer_funcs(_NoModel(), name)
    swept = _performance_sweep(name, scorer, y, p, _CutoffSums(p, cutoffs), None, len(cutoffs))
    expected = [scorer(y=y, prediction=_labels(p, c), sample_weight=None) for c in cutoffs]
    np.testing.assert_allclose(swept, expected, rtol=1e-12)


class _NoModel:
    def predict(self, X):
        raise AssertionError("the registry's prediction function is not used here")


def test_cutoff_grid():
    assert cutoff_grid(1) == [0.5]
    twenty = cutoff_grid(20)
    assert twenty == [i * (1 / 21) for i in range(1, 21)] and 0.5 not in twenty
    assert cutoff_grid(None) == twenty
    assert cutoff_grid(9) == [0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001, 0.7000000000000001,
                              0.8, 0.9]
    assert cutoff_grid((0.7, 0.3, 0.7, 1)) == [0.7, 0.3, 1.0]
    assert cutoff_grid([0.25]) == [0.25] and cutoff_grid(np.array([0.6, 0.4])) == [0.6, 0.4]
    assert cutoff_grid((0, 1)) == [0, 1]
    for empty in (0, -3, ()):
        with pytest.raises(ValueError, match=r"^proba_cutoff should give at least one cut-off\. Got proba_cutoff="):
            cutoff_grid(empty)
    forms = ("^proba_cutoff is a number of cut-offs \\(a whole number n, such as 20, for n evenly spaced cut-offs "
             "strictly between 0 and 1\\) or a tuple of cut-offs, probabilities from 0 to 1 \\(such as \\(0.3, 0.5, "
             "0.7\\)\\); got ")
    for outside in ((0.7, 0.3, 0.7, 2), (0.2, 1.2), (-0.1,), (0.5, np.nan), ("0.5",), (True,)):
        with pytest.raises(ValueError, match=forms + ".* among "):
            cutoff_grid(outside)
    for single in (0.5, 1.5, -0.5, "0.5"):
        with pytest.raises(TypeError, match=forms + re.escape(repr(single)) + "\\.$"):
            cutoff_grid(single)


def test_binary_target_is_required():
    np.testing.assert_array_equal(_binary_target(np.array([[0], [1]])), [0.0, 1.0])
    for y in (np.array([0, 1, 2]), np.array([0.0, np.nan]), np.array(["no", "yes"], dtype=object)):
        with pytest.raises(ValueError, match=r"^This test is only used for binary classification tasks\.\n"):
            _binary_target(y)


@pytest.fixture(scope="module")
def default_result(credit_clf):
    ds, model = credit_clf
    return MitigateUnFairThresholding(ds, model).run(group_config=GROUPS)


def test_simucredit_by_hand(credit_clf, default_result):
    ds, model = credit_clf
    proba = model.predict_proba(ds.test_x)[:, 1]
    protected = ds.get_protected_data(dataset="test")
    female, male = protected[:, 0] == 0, protected[:, 0] == 1
    y = ds.test_y.astype(float)
    cutoffs = [i / 21 for i in range(1, 21)]
    for i, cutoff in enumerate(list(default_result.value)):
        assert cutoff == pytest.approx(cutoffs[i], rel=1e-15)
        labels = (proba > cutoff).astype(float)
        air = labels[female].mean() / labels[male].mean() if labels[male].mean() > 0 else np.nan
        record = default_result.value[cutoff]
        assert list(record) == ["Performance", "Fairness"]
        np.testing.assert_allclose(record["Fairness"]["Gender"], air, rtol=1e-12)
        assert record["Performance"] == {"ACC": pytest.approx(np.mean(labels == y), rel=1e-12)}


@pytest.mark.parametrize("weighted", [True, False])
def test_sample_weights_count_in_fairness_and_performance_alike(weighted_credit, weighted):
    # One result: the ratios and the performance both weigh the rows by the data set's weights,
    # or, without a weight column, neither does.
    cases, model = weighted_credit
    ds = cases[weighted]
    result = MitigateUnFairThresholding(ds, model).run(group_config=GROUPS, proba_cutoff=(0.3, 0.5, 0.7))
    proba = model.predict_proba(ds.test_x)[:, 1]
    female = (ds.get_protected_data(dataset="test")[:, 0] == 0).astype(float)
    y = ds.test_y.astype(float)
    w = np.asarray(cases[True].test_sample_weight, dtype=float) if weighted else np.ones(len(y))
    for cutoff, record in result.value.items():
        labels = (proba > cutoff).astype(float)
        air = np.sum(w * female * labels) / np.sum(w * female) / (np.sum(w * (1 - female) * labels)
                                                                  / np.sum(w * (1 - female)))
        assert record["Fairness"]["Gender"] == pytest.approx(air, rel=1e-12)
        assert record["Performance"]["ACC"] == pytest.approx(np.sum(w * (labels == y)) / np.sum(w), rel=1e-12)


def test_result_layout(credit_clf, default_result):
    result = default_result
    assert (result.key, result.data, result.model) == ("diagnose_mitigate_unfair_thresholding", "SimuCredit", "xgb")
    assert result.inputs == {"group_config": GROUPS, "favorable_label": 1, "dataset": "test", "metric": None,
                             "performance_metric": None, "proba_cutoff": 20}
    assert list(result.table) == ["Fairness", "Performance"]
    fairness, performance = result.table["Fairness"], result.table["Performance"]
    assert fairness.index.name == performance.index.name == "Threshold"
    assert list(fairness.index) == list(result.value) == list(performance.index)
    assert all(isinstance(key, float) for key in result.value)
    assert list(fairness.columns) == ["Gender", "Race"] and list(performance.columns) == ["ACC"]
    assert fairness.loc[list(result.value)[3], "Race"] == result.value[list(result.value)[3]]["Fairness"]["Race"]
    assert list(result.options) == ["Gender", "Race"]
    chart = result.options["Gender"]
    assert chart["title"]["text"] == "Gender" and chart["xAxis"][0]["name"] == "Cut-off Value"
    assert [axis["name"] for axis in chart["yAxis"]] == ["AIR", "ACC"]
    assert [(serie["name"], serie["yAxisIndex"], serie["symbol"]) for serie in chart["series"]] == [
        ("AIR", 0, "circle"), ("ACC", 1, "circle")]


def test_order_of_a_tuple_and_the_extremes(credit_clf):
    ds, model = credit_clf
    test = MitigateUnFairThresholding(ds, model)
    result = test.run(group_config=GROUPS, proba_cutoff=(0.7, 0.3, 1.0))
    assert list(result.value) == [0.7, 0.3, 1.0] and list(result.table["Fairness"].index) == [0.7, 0.3, 1.0]
    # At the highest cut-off nobody is labelled 1 (a row is labelled 1 above the cut-off).
    assert np.isnan(result.value[1.0]["Fairness"]["Gender"])
    flipped = test.run(group_config=GROUPS, favorable_label=0, proba_cutoff=(1.0,))
    assert flipped.value[1.0]["Fairness"] == {"Gender": 1.0, "Race": 1.0}


@pytest.mark.parametrize("name", ["AUC", "LogLoss", "Brier"])
def test_probability_metrics_score_the_probabilities(credit_clf, name):
    ds, model = credit_clf
    result = MitigateUnFairThresholding(ds, model).run(group_config=GROUPS, performance_metric=name,
                                                        proba_cutoff=5)
    _, scorer, predict = get_scorer_funcs(model, name)
    expected = scorer(y=ds.test_y, prediction=predict(ds.test_x), sample_weight=None)
    assert np.isfinite(expected)
    np.testing.assert_allclose(result.table["Performance"][name], [expected] * 5, rtol=1e-12)


def test_an_empty_group_is_refused(credit_clf):
    ds, model = credit_clf
    config = {"Nobody": {"feature": "Gender", "protected": 7, "reference": 1}}
    with pytest.raises(ValueError, match="^Group 'Nobody' cannot be compared in the split 'test': its protected set 7 "):
        MitigateUnFairThresholding(ds, model).run(group_config=config, proba_cutoff=4)


def test_charts_are_drawn(default_result, draw_chart):
    drawn = draw_chart(default_result.options["Race"])
    assert [kind[:3] for kind in drawn] == [["line", 20, 20], ["line", 20, 20]]


def test_the_callers_configuration_is_left_as_it_was(credit_clf):
    ds, model = credit_clf
    config = {"Open": {"feature": "Race", "protected": {"upper": 0.5}, "reference": {"lower": 0.5}}}
    kept = copy.deepcopy(config)
    MitigateUnFairThresholding(ds, model).run(group_config=config, proba_cutoff=3)
    assert config == kept


@pytest.mark.parametrize("case, kwargs, message", [
    ("clf", {"performance_metric": "acc"}, r"^Invalid metric name encountered\. 'acc' is not a metric name\. Valid names"),
    ("reg", {}, "^This test is only used for binary classification tasks.$"),
    ("reg", {"performance_metric": "nope"}, r"^Invalid metric name encountered\. 'nope' is not a metric name\. Valid names"),
    ("clf", {"metric": "AIRR"}, "Invalid fairness metric"),
    ("clf", {"group_config": {"G": {"feature": "Gender", "protected": {}, "reference": 0}}},
     "^group_config is not properly specified regarding lower and upper bounds of features\\. The side "
     "'protected' of the group 'G' on 'Gender' is the dict \\{\\}\\. A category group is one value"),
    ("clf", {"group_config": {}}, "^group_config should define at least one group.$"),
])
def test_refusals(credit_clf, credit_reg, case, kwargs, message):
    ds, model = credit_clf if case == "clf" else credit_reg
    with pytest.raises(ValueError, match=message):
        MitigateUnFairThresholding(ds, model).run(**{"group_config": GROUPS, **kwargs})


def test_through_the_suite(credit_clf):
    from quorlin import TestSuite

    ds, model = credit_clf
    suite = TestSuite(ds, model)
    first = suite.diagnose_mitigate_unfair_thresholding(copy.deepcopy(GROUPS), proba_cutoff=[0.4, 0.6])
    again = suite.diagnose_mitigate_unfair_thresholding(copy.deepcopy(GROUPS), proba_cutoff=[0.4, 0.6])
    assert again is first and list(first.value) == [0.4, 0.6]
    default = suite.diagnose_mitigate_unfair_thresholding(copy.deepcopy(GROUPS))
    assert default.inputs["proba_cutoff"] == 20 and len(default.value) == 20
    assert "probability cut-offs" in TestSuite.diagnose_mitigate_unfair_thresholding.__doc__
