"""The fairness test on SimuCredit rows, checked against fairness ratios computed by hand."""
import copy
import re

import numpy as np
import pytest
from scipy.stats import ks_2samp
from sklearn.metrics import precision_score, recall_score

from quorlin.testsuite.diagnose.fairness import FairnessTest

GROUPS = {"Gender": {"feature": "Gender", "protected": 0, "reference": 1},
          "Race": {"feature": "Race", "protected": 0, "reference": 1}}


def _hand_members(ds, column, value):
    protected = ds.get_protected_data(dataset="test")
    return protected[:, ds.protected_feature_names.index(column)] == value


class _Counting:
    """The model, counting the calls of its prediction methods."""

    def __init__(self, model):
        self.model = model
        self.calls = {"predict": 0, "predict_proba": 0}
        self.name = model.name

    def predict(self, X):
        self.calls["predict"] += 1
        return self.model.predict(X)

    def predict_proba(self, X):
        self.calls["predict_proba"] += 1
        return self.model.predict_proba(X)


@pytest.fixture(scope="module")
def clf_result(credit_clf):
    ds, model = credit_clf
    return FairnessTest(ds, model).run(group_config=GROUPS)


def test_adverse_impact_ratio_and_distance_by_hand(credit_clf, clf_result):
    ds, model = credit_clf
    labels = model.predict(ds.test_x)
    proba = model.predict_proba(ds.test_x)[:, 1]
    for column in ("Gender", "Race"):
        protected, reference = _hand_members(ds, column, 0), _hand_members(ds, column, 1)
        air = labels[protected].mean() / labels[reference].mean()
        group = clf_result.value[column]
        assert group["fairness_metric"] == pytest.approx(air, rel=1e-12)
        assert clf_result.table.loc["AIR", column] == pytest.approx(air, rel=1e-12)
        # The distance compares probabilities, reference sample first.
        ks = ks_2samp(proba[reference], proba[protected])
        assert group["distance"] == pytest.approx(ks.statistic, rel=1e-12)
        assert clf_result.options[column]["title"]["text"] == "KS = %0.4f; p = %0.4f (%s)" % (
            ks.statistic, ks.pvalue, column)
        assert group["data_info"] == {"dataset1": "test", "dataset2": "test",
                                      "sample_idx1": np.flatnonzero(protected).tolist(),
                                      "sample_idx2": np.flatnonzero(reference).tolist(),
                                      "name1": "Protected", "name2": "Reference"}
        assert list(group) == ["by_weights", "protected", "reference", "fairness_metric", "distance", "data_info"]


def test_result_layout(credit_clf, clf_result):
    ds, model = credit_clf
    assert (clf_result.key, clf_result.data, clf_result.model) == ("diagnose_fairness", "SimuCredit", "xgb")
    assert clf_result.inputs == {"group_config": GROUPS, "favorable_label": 1, "dataset": "test",
                                 "metric": None, "threshold": None}
    assert list(clf_result.inputs) == ["group_config", "favorable_label", "dataset", "metric", "threshold"]
    assert clf_result.table.shape == (1, 2) and list(clf_result.table.index) == ["AIR"]
    assert list(clf_result.table.columns) == ["Gender", "Race"]
    assert list(clf_result.options) == ["Gender", "Race", "fairness"]
    bars = clf_result.options["fairness"]
    assert bars["xAxis"][0]["name"] == "Group Names" and bars["yAxis"][0]["name"] == "AIR"
    assert bars["series"][0].get("markLine") is None
    ecdf = clf_result.options["Gender"]
    assert ecdf["xAxis"][0]["name"] == "prediction" and ecdf["yAxis"][0]["name"] == "cdf"
    assert [serie["name"] for serie in ecdf["series"]] == ["Reference", "Protected"]
    assert all(serie["step"] == "end" for serie in ecdf["series"])


def test_regression_scores_the_predicted_values(credit_reg):
    ds, model = credit_reg
    result = FairnessTest(ds, model).run(group_config=GROUPS, dataset="train")
    prediction = model.predict(ds.train_x).astype(float)
    protected = ds.get_protected_data(dataset="train")[:, 0]
    pro, ref = prediction[protected == 0], prediction[protected == 1]
    smd = (pro.mean() - ref.mean()) / prediction.std(ddof=1) * 100
    assert list(result.table.index) == ["SMD"] and result.options["fairness"]["yAxis"][0]["name"] == "SMD"
    assert result.value["Gender"]["fairness_metric"] == pytest.approx(smd, rel=1e-10)
    assert result.value["Gender"]["distance"] == pytest.approx(ks_2samp(ref, pro).statistic, rel=1e-12)
    assert result.inputs["metric"] is None and result.value["Gender"]["data_info"]["dataset1"] == "train"
    # An explicit metric is taken whatever the task.
    explicit = FairnessTest(ds, model).run(group_config=GROUPS, metric="AIR")
    assert list(explicit.table.index) == ["AIR"]


def hand_ratio(metric, y, labels, protected, reference, weight):
    """A fairness ratio of 0/1 labels written out, with the rows' weights (None: all alike)."""
    weight = np.ones(len(labels)) if weight is None else np.asarray(weight, dtype=float)

    def mean(w):
        return np.sum(w * labels) / np.sum(w)

    if metric == "SMD":
        total = np.sum(weight)
        spread = np.sqrt(np.sum(weight * (labels - mean(weight)) ** 2) / (total - np.sum(weight ** 2) / total))
        return (mean(weight * protected) - mean(weight * reference)) / spread * 100
    if metric == "AIR":
        return mean(weight * protected) / mean(weight * reference)
    score = precision_score if metric == "PR" else recall_score
    return score(y, labels, sample_weight=weight * protected) / score(y, labels, sample_weight=weight * reference)


@pytest.mark.parametrize("metric", ["AIR", "SMD", "PR", "RR"])
def test_sample_weights_count_in_every_ratio(weighted_credit, metric):
    # A data set's sample weights weigh every row of the ratios, as the weighted group metrics of
    # the usual fairness libraries do; the same rows without weights give the plain ratios.
    cases, model = weighted_credit
    labels = model.predict(cases[True].test_x).astype(float)
    y = np.asarray(cases[True].test_y, dtype=float).ravel()
    weight = np.asarray(cases[True].test_sample_weight, dtype=float).ravel()
    protected, reference = (_hand_members(cases[True], "Gender", value).astype(float) for value in (0, 1))
    found = {weighted: FairnessTest(cases[weighted], model).run(group_config=GROUPS, metric=metric)
             .value["Gender"]["fairness_metric"] for weighted in (True, False)}
    expected = {weighted: hand_ratio(metric, y, labels, protected, reference, weight if weighted else None)
                for weighted in (True, False)}
    assert found[True] == pytest.approx(expected[True], rel=1e-10)
    assert found[False] == pytest.approx(expected[False], rel=1e-10)
    assert abs(expected[True] - expected[False]) > 1e-3 * abs(expected[False])


def test_groups_given_by_weights(credit_clf):
    ds, model = credit_clf
    counting = _Counting(model)
    config = {"Weighted": {"by_weights": True, "protected": "WeightF", "reference": "WeightM"}}
    result = FairnessTest(ds, counting).run(group_config=config, metric="AIR")
    weights = ds.get_protected_data(dataset="test")[:, 2].astype(float)
    labels = model.predict(ds.test_x)
    air = np.average(labels, weights=weights) / np.average(labels, weights=1 - weights)
    group = result.value["Weighted"]
    assert group["fairness_metric"] == pytest.approx(air, rel=1e-12)
    assert np.isnan(group["distance"]) and "data_info" not in group and group["by_weights"] is True
    assert list(result.options) == ["fairness"]
    assert counting.calls == {"predict": 1, "predict_proba": 0}


def test_only_weights_of_exactly_one_make_the_samples(credit_clf):
    ds, model = credit_clf
    # Gender 0 rows weigh 1.0; a tenth of the Gender 1 rows weigh 0.5 and stay out of both samples.
    config = {"Female": {"feature": "WeightF", "protected": 1.0, "reference": 0.0},
              "Half": {"feature": "WeightF", "protected": {"lower": 0.4, "upper": 0.6},
                       "reference": {"lower": 0.9, "upper_inclusive": True}}}
    result = FairnessTest(ds, model).run(group_config=config)
    weights = ds.get_protected_data(dataset="test")[:, 2].astype(float)
    assert result.value["Female"]["data_info"]["sample_idx1"] == np.flatnonzero(weights == 1.0).tolist()
    assert result.value["Female"]["data_info"]["sample_idx2"] == np.flatnonzero(weights == 0.0).tolist()
    assert result.value["Half"]["data_info"]["sample_idx1"] == np.flatnonzero(weights == 0.5).tolist()


def test_favorable_label_and_threshold_change_only_their_part(credit_clf, clf_result):
    ds, model = credit_clf
    other = FairnessTest(ds, model).run(group_config=GROUPS, favorable_label=0, threshold=0)
    labels = model.predict(ds.test_x)
    protected, reference = _hand_members(ds, "Gender", 0), _hand_members(ds, "Gender", 1)
    air = (1 - labels[protected]).mean() / (1 - labels[reference]).mean()
    assert other.value["Gender"]["fairness_metric"] == pytest.approx(air, rel=1e-12)
    for name in GROUPS:
        assert other.value[name]["distance"] == clf_result.value[name]["distance"]
        assert other.value[name]["data_info"] == clf_result.value[name]["data_info"]
        assert other.options[name] == clf_result.options[name]
    line = other.options["fairness"]["series"][0]["markLine"]["data"]
    assert line == [{"yAxis": 0, "lineStyle": {"type": "dashed", "color": "red"}}]


def test_a_group_without_rows_in_the_split_is_refused_before_any_prediction(credit_clf):
    ds, model = credit_clf
    counting = _Counting(model)
    config = {"Nobody": {"feature": "Gender", "protected": 7, "reference": 1},
              "Gender": GROUPS["Gender"]}
    with pytest.raises(ValueError, match="^Group 'Nobody' cannot be compared in the split 'test': its protected set 7 "
                                         "of 'Gender' holds none of its rows: 'Gender' holds 0.0, 1.0 in that split"):
        FairnessTest(ds, counting).run(group_config=config)
    with pytest.raises(ValueError, match="its protected set 5 and reference set 6 of 'Race' hold none of its rows"):
        FairnessTest(ds, counting).run(group_config={"None": {"feature": "Race", "protected": 5, "reference": 6}})
    assert counting.calls == {"predict": 0, "predict_proba": 0}


WEIGHTLESS = ("^Group 'Race' cannot be compared in the split 'test': its protected set 0 of 'Race' holds only rows of "
              r"sample weight 0 \((\d+) rows\), so its ratios would be NaN\. Give a protected and a reference set that "
              "both hold rows of positive weight in the split")


def _runs():
    """Every fairness test that weighs its ratios by the data set's sample weights, by name."""
    from quorlin.testsuite.compare.slicing_fairness import CompareSlicingFairness
    from quorlin.testsuite.diagnose.mitigate_unfair_binning import MitigateUnFairBinning
    from quorlin.testsuite.diagnose.mitigate_unfair_thresholding import MitigateUnFairThresholding
    from quorlin.testsuite.diagnose.slicing_fairness import SlicingFairness

    return {
        "fairness": lambda ds, model, config, metric: FairnessTest(ds, model).run(group_config=config, metric=metric),
        "thresholding": lambda ds, model, config, metric: MitigateUnFairThresholding(ds, model).run(
            group_config=config, metric=metric, proba_cutoff=3),
        "binning": lambda ds, model, config, metric: MitigateUnFairBinning(ds, model).run(
            group_config=config, metric=metric, binning_features=("Balance",), bins=3),
        "slicing": lambda ds, model, config, metric: SlicingFairness(ds, model).run(
            group_config=config, features=("Balance",), metric=metric, bins=3),
        "compare slicing": lambda ds, model, config, metric: CompareSlicingFairness(ds, [model, _renamed(model)]).run(
            group_config=config, features="Balance", metric=metric, bins=3),
    }


def _renamed(model):
    other = copy.copy(model)
    other.name = model.name + "-copy"
    return other


@pytest.mark.parametrize("run, metric", [("fairness", "AIR"), ("fairness", "SMD"), ("fairness", "PR"),
                                         ("fairness", "RR"), ("thresholding", "AIR"), ("thresholding", "PR"),
                                         ("binning", "AIR"), ("slicing", "RR"), ("compare slicing", "AIR")])
def test_a_group_whose_rows_all_weigh_0_is_refused_by_name(weightless_race, weighted_credit, run, metric):
    # Its weighted shares would be 0 / 0: NaN in every ratio, as for a group without rows.
    ds, model = weightless_race
    counting = _Counting(model)
    test = _runs()[run]
    with pytest.raises(ValueError, match=WEIGHTLESS) as refused:
        test(ds, counting, GROUPS, metric)
    protected = ds.get_protected_data(dataset="test")[:, ds.protected_feature_names.index("Race")]
    assert int(re.match(WEIGHTLESS, str(refused.value)).group(1)) == np.count_nonzero(protected == 0)
    assert counting.calls == {"predict": 0, "predict_proba": 0}
    # The other group alone is scored, and the same rows with their weights are still scored.
    assert test(ds, model, {"Gender": GROUPS["Gender"]}, metric) is not None
    assert test(weighted_credit[0][True], model, GROUPS, metric) is not None


def test_a_group_named_fairness_keeps_its_scores(credit_clf):
    ds, model = credit_clf
    config = {"fairness": GROUPS["Gender"], "Race": GROUPS["Race"]}
    result = FairnessTest(ds, model).run(group_config=config)
    assert list(result.table.columns) == ["fairness", "Race"] and "data_info" in result.value["fairness"]
    assert list(result.options) == ["Race", "fairness"]
    assert result.options["fairness"]["xAxis"][0]["name"] == "Group Names"


def test_the_callers_configuration_is_left_as_it_was(credit_clf):
    ds, model = credit_clf
    config = {"Open": {"feature": "Race", "protected": {"upper": 0.5}, "reference": {"lower": 0.5}}}
    kept = copy.deepcopy(config)
    result = FairnessTest(ds, model).run(group_config=config)
    assert config == kept and result.inputs["group_config"] is config
    assert result.value["Open"]["data_info"]["sample_idx1"] == np.flatnonzero(
        _hand_members(ds, "Race", 0)).tolist()


@pytest.mark.parametrize("kwargs, error, message", [
    ({"metric": "air"}, ValueError, "Invalid fairness metric"),
    ({"dataset": "nowhere"}, ValueError, "holds no split 'nowhere': its splits are 'main', 'train', 'test'"),
    ({"group_config": {"G": {"feature": "Gender", "protected": {}, "reference": 1}}}, ValueError,
     "group_config is not properly specified regarding lower and upper bounds of features."),
    ({"group_config": {}}, ValueError, "group_config should define at least one group."),
    ({"group_config": {"G": {"feature": "Age", "protected": 0, "reference": 1}}}, KeyError, "Age"),
])
def test_errors_reach_the_caller(credit_clf, kwargs, error, message):
    ds, model = credit_clf
    arguments = {"group_config": GROUPS, **kwargs}
    with pytest.raises(error, match=message):
        FairnessTest(ds, model).run(**arguments)


def test_feature_by_feature_distance(credit_clf):
    ds, _ = credit_clf
    protected = ds.get_protected_data(dataset="test")
    weights_p, weights_r = (protected[:, 0] == 0).astype(float), (protected[:, 0] == 1).astype(float)
    scores, charts = FairnessTest._visualize_distance(ds.test_x, ds.feature_names, ds.feature_types, weights_p,
                                                      weights_r, "KS", "uniform", 10)
    column = ds.feature_names.index("Balance")
    ks = ks_2samp(ds.test_x[weights_p == 1, column], ds.test_x[weights_r == 1, column]).statistic
    assert set(scores) == set(ds.feature_names) and scores["Balance"] == pytest.approx(ks, rel=1e-12)
    assert set(charts) == {"summary", "density"}


def test_through_the_aggregator_and_the_suite(credit_clf, clf_result):
    from quorlin import TestSuite

    ds, model = credit_clf
    suite = TestSuite(ds, model)
    first = suite.diagnose_fairness(copy.deepcopy(GROUPS))
    assert suite.diagnose_fairness(copy.deepcopy(GROUPS)) is first
    assert first.table.equals(clf_result.table)
    assert "Fairness of the model between the protected" in suite.diagnose_fairness.__doc__
    assert "Fairness of the model between the protected" in TestSuite.diagnose_fairness.__doc__


def test_charts_are_drawn(credit_clf, clf_result, draw_chart):
    assert draw_chart(clf_result.options["fairness"])[0][:3] == ["bar", 2, 2]
    kinds = draw_chart(clf_result.options["Gender"])
    assert [kind[0] for kind in kinds] == ["line", "line"]
    assert [kind[1] for kind in kinds] == [len(serie["data"]) for serie in clf_result.options["Gender"]["series"]]
    assert all(kind[3] > 0 for kind in kinds)
    # A NaN score (a reference set without favourable predictions) keeps its place on the axis;
    # the threshold line is drawn as well.
    with_nan = FairnessTest._visualize_fairness(ticks=["Nobody", "Gender"], metric="AIR", threshold=0.8,
                                                scores=[np.nan, clf_result.table.loc["AIR", "Gender"]])
    drawn = draw_chart(with_nan)
    assert drawn[0][:3] == ["bar", 2, 1]
