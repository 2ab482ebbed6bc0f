"""Slicing reliability, slicing robustness and slicing fairness."""
import copy

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import roc_auc_score

from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.testsuite.diagnose.robustness import RobustnessTest
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.diagnose.slicing_fairness import SlicingFairness
from quorlin.testsuite.diagnose.slicing_overfit import SlicingOverfit
from quorlin.testsuite.diagnose.slicing_reliability import SlicingReliability
from quorlin.testsuite.diagnose.slicing_robustness import SlicingRobustness
from quorlin.testsuite.utils import slicing_utils as su
from quorlin.testsuite.utils.fairness_utils import calculate_metric

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


# ------------------------------------------------------------------ slicing reliability

def test_reliability_slices_the_evaluated_samples(reg_case):
    ds, model = reg_case
    res = SlicingReliability(ds, model).run(features="x1", bins=4, random_state=2)
    interval = ReliabilityTest(ds, model).run(random_state=2).value["interval"]
    evaluated = interval["sample_idx"]
    width = dict(zip(evaluated, interval["Width"]))
    assert res.key == "diagnose_slicing_reliability" and res.options["title"]["text"] == "Slicing Reliability Test"
    assert sum(r["Size"] for r in res.value) == len(evaluated)  # about half the test split
    threshold = np.mean(interval["Width"])
    for record in res.value:
        # Rows are named by their positions within the test split.
        assert set(record["Sample_ID"]) <= set(evaluated)
        if record["Size"]:
            assert record["Width"] == pytest.approx(np.mean([width[i] for i in record["Sample_ID"]]))
        assert record["Threshold"] == pytest.approx(threshold)
        assert record["Weak"] == bool(record["Width"] >= threshold)
        assert record["Sample_Dataset"] == "test"
    assert res.inputs["threshold"] is None and res.inputs["metric"] == "width"
    widths = res.table["Width"].dropna().to_numpy()
    assert np.all(np.diff(widths) <= 0)  # widest first


def test_reliability_coverage_is_weak_below_the_threshold(reg_case):
    ds, model = reg_case
    res = SlicingReliability(ds, model).run(features="x2", bins=5, metric="coverage", train_dataset="train")
    assert sum(r["Size"] for r in res.value) == len(ds.test_y)
    for record in res.value:
        assert 0 <= record["Coverage"] <= 1 or np.isnan(record["Coverage"])
        assert record["Weak"] == bool(record["Coverage"] <= record["Threshold"])
    coverage = res.table["Coverage"].dropna().to_numpy()
    assert np.all(np.diff(coverage) >= 0)  # least covered first
    level = float(np.median(coverage))
    fixed = SlicingReliability(ds, model).run(features="x2", bins=5, metric="coverage", threshold=level,
                                              train_dataset="train")
    covered = [r for r in fixed.value if r["Size"]]
    assert all(r["Weak"] == (r["Coverage"] <= level) for r in covered)
    assert any(r["Weak"] for r in covered) and any(not r["Weak"] for r in covered)


def test_reliability_batch_pair_and_errors(clf_case):
    ds, model = clf_case
    batch = SlicingReliability(ds, model).run()
    assert list(batch.options) == ["x1", "x2", "x3"]
    assert list(batch.table.columns) == ["Feature", "Segment", "Size", "Width", "Threshold", "Weak"]
    assert batch.table["Width"].dropna().between(0, 2).all()
    pair = SlicingReliability(ds, model).run(features=("x1", "x2"), bins=3)
    assert pair.options["title"]["text"] == "Slicing Reliability Test with Metric Width"
    with pytest.raises(ValueError, match="'width' or 'coverage'"):
        SlicingReliability(ds, model).run(features="x1", metric="Width")


# At alpha 0.2 some splits give every evaluated row a set of one label, and the test says so.
@pytest.mark.filterwarnings("ignore:No row of 'test' is 'Unreliable'")
@pytest.mark.parametrize("test_size, alpha", [(0.77, 0.1), (0.5, 0.2)])
def test_reliability_coverage_of_a_classifier_reaches_the_target_on_a_small_split(clf_case, test_size, alpha):
    """The slicing test slices the reliability test's prediction sets: with 20 or 45 calibration
    rows their coverage over many seeds is at least 1 - alpha, here as there."""
    ds, model = clf_case
    seeds = 150
    coverage = np.empty(seeds)
    for seed in range(seeds):
        res = SlicingReliability(ds, model).run(features="x1", metric="coverage", test_size=test_size, alpha=alpha,
                                                random_state=seed)
        # With no threshold given, it is the coverage over all evaluated samples.
        coverage[seed] = res.value[0]["Threshold"]
        if seed < 5:
            whole = ReliabilityTest(ds, model).run(test_size=test_size, alpha=alpha, random_state=seed)
            assert coverage[seed] == pytest.approx(whole.table["Avg.Coverage"][0], rel=1e-12)
    assert coverage.mean() + coverage.std(ddof=1) / np.sqrt(seeds) >= 1 - alpha


# ------------------------------------------------------------------ slicing robustness

def test_robustness_scores_each_copy_and_averages(slices_case):
    ds, model = slices_case
    res = SlicingRobustness(ds, model).run(features="x1", n_repeats=3, noise_levels=0.4, bins=4, random_state=1)
    assert res.key == "diagnose_slicing_robustness" and res.options["title"]["text"] == "Slicing Robustness Test"
    copies = RobustnessTest(ds, model).run(n_repeats=3, noise_levels=0.4, random_state=1).value[0.4]["score"]
    P = np.column_stack([copies["Pred %d" % i] for i in range(3)]).astype(float)
    X, y, w = ds.get_X_y_data("test")
    whole = np.mean([roc_auc_score(y, P[:, i], sample_weight=w) for i in range(3)])
    for record in res.value:
        rows = record["Sample_ID"]
        assert record["Threshold"] == pytest.approx(whole)
        if len(rows) and len(np.unique(y[rows])) == 2:
            expected = np.mean([roc_auc_score(y[rows], P[rows, i], sample_weight=w[rows]) for i in range(3)])
            assert record["AUC"] == pytest.approx(expected, rel=1e-10)
    assert res.inputs["noise_levels"] == 0.4 and res.inputs["metric"] is None


def test_robustness_without_noise_is_the_accuracy_slicing(slices_case):
    ds, model = slices_case
    still = SlicingRobustness(ds, model).run(features=("x1", "c"), n_repeats=2, noise_levels=0, metric="ACC",
                                             bins=3)
    plain = SlicingAccuracy(ds, model).run(features=("x1", "c"), metric="ACC", bins=3)
    np.testing.assert_allclose([r["ACC"] for r in still.value], [r["ACC"] for r in plain.value])
    assert still.value[0]["Threshold"] == pytest.approx(plain.value[0]["Threshold"])


def test_robustness_refuses_several_levels_before_running(slices_case, monkeypatch):
    ds, model = slices_case
    ran = []
    monkeypatch.setattr(RobustnessTest, "run", lambda *args, **kwargs: ran.append(1))
    for levels in ((0.1, 0.2), [0.1], True):
        with pytest.raises(ValueError, match="noise_levels must be one number"):
            SlicingRobustness(ds, model).run(features="x1", noise_levels=levels)
    assert ran == []


# ------------------------------------------------------------------ slicing fairness

GROUPS = {
    "by category": {"feature": "g", "protected": "a", "reference": "b"},
    "by age": {"feature": "age", "protected": {"upper": 40}, "reference": {"lower": 40, "lower_inclusive": True}},
}


def test_fairness_leaves_the_configuration_alone(slices_case):
    ds, model = slices_case
    config = copy.deepcopy(GROUPS)
    res = SlicingFairness(ds, model).run(config, features="x1", bins=4)
    assert config == GROUPS  # no threshold and no bound written into the caller's dictionary
    assert res.inputs["group_config"] is config and res.inputs["metric"] is None
    assert list(res.value) == list(res.table) == list(res.options) == ["by category", "by age"]
    X, y, w = ds.get_X_y_data("test")
    protected = pd.DataFrame(ds.get_protected_data("test"), columns=ds.protected_feature_names)
    prediction = model.predict(X)
    groups = {"by category": (protected["g"] == "a", protected["g"] == "b"),
              "by age": (protected["age"] < 40, protected["age"] >= 40)}
    for name, (p, r) in groups.items():
        p, r = p.to_numpy(dtype=float), r.to_numpy(dtype=float)
        # The data set's sample weights weigh the rows of every segment's ratio.
        whole = np.average(prediction, weights=w * p) / np.average(prediction, weights=w * r)
        assert whole != pytest.approx(calculate_metric("AIR", y, prediction, p, r))
        for record in res.value[name]:
            assert record["Threshold"] == pytest.approx(whole)
            rows = record["Sample_ID"]
            if len(rows):
                assert np.isclose(record["AIR"], calculate_metric("AIR", y[rows], prediction[rows], p[rows], r[rows],
                                                                  sample_weight=w[rows]), equal_nan=True)
            assert record["Weak"] == bool(record["AIR"] <= record["Threshold"])
    assert res.options["by age"]["title"]["text"] == "Slicing Fairness Test (by age)"
    # Run again on the same dictionary: nothing carried over.
    again = SlicingFairness(ds, model).run(config, features="x1", bins=4, threshold=0.9)
    assert config == GROUPS and all(r["Threshold"] == 0.9 for r in again.value["by age"])


def test_fairness_batch_signs_and_weights(slices_case):
    ds, model = slices_case
    weights = {"shares": {"by_weights": True, "protected": "share", "reference": "age"}}
    batch = SlicingFairness(ds, model).run(weights, features=(("x1",), ("c",)), metric="SMD", favorable_label=0)
    assert list(batch.value) == list(batch.options) == ["x1", "c"] and list(batch.value["x1"]) == ["shares"]
    table = batch.table["shares"]
    assert list(table.columns) == ["Feature", "Segment", "Size", "SMD", "Threshold", "Weak"]
    assert list(table.index) == list(range(len(table)))
    smd = table["SMD"].dropna().to_numpy()
    assert np.all(np.diff(smd) <= 0)  # "SMD" with favourable label 0: larger is worse
    for record in batch.value["c"]["shares"]:
        assert record["Weak"] == bool(record["SMD"] >= record["Threshold"])
    empty = SlicingFairness(ds, model).run({}, features=(("x1",), ("c",)))
    assert empty.value == {"x1": {}, "c": {}} and empty.table == {} and empty.options == {"x1": {}, "c": {}}
    assert SlicingFairness(ds, model).run({}, features="x1").value == {}


def test_fairness_segments_lie_within_the_column_range(module_mlflow_home):
    # Whole numbers up to 29 with missing values whose outcomes stand apart: the boosted
    # binning's trees part present from missing values past the maximum (at about 58).
    from quorlin import DataSet
    from quorlin.models import QoXGBClassifier

    rng = np.random.RandomState(0)
    n = 600
    age = rng.randint(0, 30, n).astype(float)
    age[rng.uniform(size=n) < 0.15] = np.nan
    x = rng.normal(size=n)
    y = (rng.uniform(size=n) < np.where(np.isnan(age), 0.9, 1 / (1 + np.exp(-x)))).astype(int)
    ds = DataSet(name="ranged")
    ds.load_dataframe(pd.DataFrame({"age": age, "x": x, "y": y}))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": rng.choice(["a", "b"], n)}))
    model = QoXGBClassifier(n_estimators=3, max_depth=1, random_state=0).fit(ds.train_x, ds.train_y)
    config = {"g": GROUPS["by category"]}
    test_age = ds.test_x[:, 0]
    low, high = np.nanmin(test_age), np.nanmax(test_age)
    for method in ("auto-xgb1", "uniform", "quantile"):
        res = SlicingFairness(ds, model).run(config, features="age", method=method, bins=5)
        records = res.value["g"]
        bounded = [r["Segment_Info"]["age"] for r in records if not r["Segment_Info"]["age"].get("missing")]
        assert min(b["lower"] for b in bounded) == low and max(b["upper"] for b in bounded) == high
        assert all(low <= b["lower"] <= b["upper"] <= high for b in bounded)
        assert sum(r["Size"] for r in records) == len(test_age)
        assert [r["Size"] for r in records if r["Segment"] == su.MISSING] == [np.isnan(test_age).sum()]


# ------------------------------------------------------------------ the missing category

@pytest.fixture(scope="module")
def coded_slices(slices_case):
    """The slicing case with inactive categorical columns that miss values: codes and text."""
    from quorlin import DataSet

    ds, model = slices_case
    frame = ds.raw_data.copy()
    rng = np.random.RandomState(5)
    codes = rng.randint(0, 3, len(frame)).astype(float)
    codes[::6] = np.nan
    frame["kc"] = codes
    colours = rng.choice(["red", "green", "blue"], len(frame)).astype(object)
    colours[::5] = None
    frame["color"] = colours
    coded = DataSet(name="coded")
    coded.load_dataframe(frame)
    coded.set_target("y")
    coded.set_sample_weight("w")
    coded.set_feature_type("kc", "categorical")
    coded.set_inactive_features(["when", "z", "kc", "color"])
    coded.set_train_idx(ds.train_idx)
    coded.set_test_idx(ds.test_idx)
    coded.set_protected_data(ds.protected_data)
    return coded, model


@pytest.mark.parametrize("column", ["kc", "color"])
@pytest.mark.parametrize("test, arguments", [
    (SlicingAccuracy, {}), (SlicingOverfit, {}), (SlicingReliability, {}), (SlicingRobustness, {}),
    (SlicingFairness, {"group_config": {"by category": GROUPS["by category"]}}),
])
def test_a_missing_category_is_labelled_missing(coded_slices, test, arguments, column):
    ds, model = coded_slices
    res = test(ds, model).run(features=column, **arguments)
    records = res.value["by category"] if test is SlicingFairness else res.value
    segments = [r["Segment"] for r in records]
    assert segments[-1] == su.MISSING  # after the categories, in the overfit test's join too
    if test is not SlicingOverfit:
        # Its definition reads as its row is drawn; the other categories keep their own values.
        assert [r["Segment_Info"] for r in records] == [{column: segment} for segment in segments]
    assert not any(isinstance(r["Segment"], float) and np.isnan(r["Segment"]) for r in records)
    options = res.options["by category"] if test is SlicingFairness else res.options
    assert su.MISSING in str(options) and "'nan'" not in str(options)
    pair = test(ds, model).run(features=("x1", column), **arguments)
    records = pair.value["by category"] if test is SlicingFairness else pair.value
    assert any(r["Segment2"] == su.MISSING for r in records)
