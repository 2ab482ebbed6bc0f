"""The reliability test: split-conformal intervals and sets evaluated on a split."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from quorlin.testsuite.compare.reliability import CompareReliability
from quorlin.testsuite.compare.slicing_reliability import CompareSlicingReliability
from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.testsuite.diagnose.slicing_reliability import SlicingReliability

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


@pytest.fixture(scope="module")
def reg_result(reg_case):
    ds, model = reg_case
    return ReliabilityTest(ds, model).run(random_state=3)


def test_defaults_halve_the_test_split_and_mark_the_widest(reg_case, reg_result):
    ds, model = reg_case
    res = reg_result
    assert res.key == "diagnose_reliability" and res.data == ds.name and res.model == model.name
    assert res.inputs == {"train_dataset": "test", "test_dataset": "test", "test_size": 0.5, "alpha": 0.1,
                          "max_depth": 5, "width_threshold": 0.1, "random_state": 3}
    interval = res.value["interval"]
    assert list(interval) == ["X", "y", "sample_weight", "sample_idx", "Prediction", "Coverage", "Width"]
    n_test = len(ds.test_y)
    _, evaluated = train_test_split(np.arange(n_test), test_size=0.5, random_state=3)
    assert interval["sample_idx"] == evaluated.tolist()
    np.testing.assert_allclose(interval["X"], ds.test_x[evaluated])
    np.testing.assert_allclose(interval["y"], ds.test_y[evaluated])
    np.testing.assert_allclose(interval["Prediction"], model.predict(ds.test_x[evaluated]))
    assert interval["sample_weight"] is None

    info = res.value["data_info"]
    assert list(info) == ["dataset1", "dataset2", "sample_idx1", "sample_idx2", "name1", "name2"]
    assert (info["dataset1"], info["dataset2"], info["name1"], info["name2"]) == ("test", "test", "Unreliable",
                                                                                 "Remaining")
    k = int(0.1 * len(evaluated))
    assert len(info["sample_idx1"]) == k
    assert sorted(info["sample_idx1"] + info["sample_idx2"]) == sorted(evaluated.tolist())
    width = dict(zip(interval["sample_idx"], interval["Width"]))
    marked = [width[i] for i in info["sample_idx1"] + info["sample_idx2"]]
    assert marked == sorted(marked, reverse=True)  # widest first, and every marked row at least as wide

    assert list(res.table.columns) == ["Avg.Width", "Avg.Coverage"] and list(res.table.index) == [0]
    assert res.table["Avg.Width"][0] == pytest.approx(np.mean(interval["Width"]))
    assert res.table["Avg.Coverage"][0] == pytest.approx(np.mean(interval["Coverage"]))
    # The drift test takes the sample sets as they are.
    assert ds.data_drift_test(**info).key


def test_interval_chart_has_three_lines_on_ascending_targets(reg_result):
    series = reg_result.options["series"]
    assert [s["name"] for s in series] == ["Pred", "Low", "High"]
    x = [point[0] for point in series[0]["data"]]
    assert x == sorted(x) and len(x) == len(reg_result.value["interval"]["y"])
    assert reg_result.options["title"]["text"] == "Reliability Test"


def test_two_splits_and_truncated_cut(reg_case):
    ds, model = reg_case
    res = ReliabilityTest(ds, model).run(train_dataset="train", test_dataset="test", width_threshold=0.29)
    n = len(ds.test_y)
    assert res.value["interval"]["sample_idx"] == list(range(n))
    assert len(res.value["data_info"]["sample_idx1"]) == int(0.29 * n)
    # Every row unreliable: the comparison has one side only, and the test says so.
    with pytest.warns(UserWarning, match="No row of 'test' is 'Remaining' at alpha 0.1 and width_threshold 1.0: "
                                         "data_info compares " + str(n) + " rows with none."):
        everything = ReliabilityTest(ds, model).run(train_dataset="train", width_threshold=1.0).value["data_info"]
    assert everything["sample_idx2"] == [] and len(everything["sample_idx1"]) == n


def test_classifier_sets(clf_case):
    ds, model = clf_case
    res = ReliabilityTest(ds, model).run(width_threshold=0.9, max_depth=1)
    interval, info = res.value["interval"], res.value["data_info"]
    width = np.array(interval["Width"])
    assert set(width.tolist()) <= {0, 1, 2}
    positions = np.array(interval["sample_idx"])
    # Unreliable: an empty set or both classes, whatever the width threshold; both groups in row order.
    assert info["sample_idx1"] == positions[width != 1].tolist()
    assert info["sample_idx2"] == positions[width == 1].tolist()
    np.testing.assert_allclose(interval["Prediction"], model.predict_proba(ds.test_x[positions])[:, 1])
    assert res.options["title"]["text"] == "Reliability Test"
    assert res.table["Avg.Width"][0] == pytest.approx(width.mean())


def _coverage_over_seeds(run, seeds):
    """Mean coverage of ``run(seed)`` over the seeds, and its standard error."""
    coverage = np.array([run(seed) for seed in range(seeds)])
    return coverage.mean(), coverage.std(ddof=1) / np.sqrt(seeds)


# test_size of the 90-row test split: 20 and 45 calibration rows.
# At alpha 0.2 some splits give every evaluated row a set of one label, and the test says so.
@pytest.mark.filterwarnings("ignore:No row of 'test' is 'Unreliable'")
@pytest.mark.parametrize("test_size, alpha", [(0.77, 0.1), (0.77, 0.2), (0.5, 0.1), (0.5, 0.2)])
def test_classifier_sets_cover_the_target_on_a_small_split(clf_case, test_size, alpha):
    ds, model = clf_case
    mean, error = _coverage_over_seeds(lambda seed: ReliabilityTest(ds, model).run(
        test_size=test_size, alpha=alpha, random_state=seed).table["Avg.Coverage"][0], 200)
    assert mean + error >= 1 - alpha


def test_sample_weights_of_the_evaluated_rows(reg_case):
    from quorlin import DataSet

    ds, model = reg_case
    frame = ds.raw_data.copy()
    frame["w"] = np.linspace(1, 2, len(frame))
    weighted = DataSet(name="weighted")
    weighted.load_dataframe(frame)
    weighted.set_target("y")
    weighted.set_sample_weight("w")
    weighted.set_train_idx(ds.train_idx)
    weighted.set_test_idx(ds.test_idx)
    interval = ReliabilityTest(weighted, model).run(train_dataset="train").value["interval"]
    np.testing.assert_allclose(interval["sample_weight"], frame["w"].to_numpy()[ds.test_idx])


def test_unknown_split_is_named(reg_case):
    ds, model = reg_case
    with pytest.raises(ValueError, match="holds no split 'nowhere'"):
        ReliabilityTest(ds, model).run(test_dataset="nowhere")


def test_coverage_on_a_real_regression_table(module_mlflow_home):
    """At alpha 0.1 about 90% of held-out targets fall within their intervals."""
    from quorlin import DataSet
    from quorlin.models import QoXGBRegressor

    ds = DataSet()
    ds.load("CaliforniaHousing")
    ds.set_active_samples(sample_idx=np.random.RandomState(0).choice(ds.shape[0], 4000, replace=False))
    ds.set_random_split(test_ratio=0.5, random_state=1)
    model = QoXGBRegressor(n_estimators=60, max_depth=4, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    for alpha in (0.1, 0.3):
        res = ReliabilityTest(ds, model).run(alpha=alpha, max_depth=3)
        covered = np.array(res.value["interval"]["Coverage"])
        assert len(covered) == 1000
        assert covered.mean() == pytest.approx(1 - alpha, abs=0.035)
        assert res.table["Avg.Coverage"][0] == pytest.approx(covered.mean())



# Every test that calibrates on a part of a split, the same way.
RELIABILITY_RUNS = {
    "diagnose": lambda ds, model, **kw: ReliabilityTest(ds, model).run(**kw),
    "slicing": lambda ds, model, **kw: SlicingReliability(ds, model).run(features="x1", bins=3, **kw),
    "compare": lambda ds, model, **kw: CompareReliability(ds, [model]).run(**kw),
    "compare slicing": lambda ds, model, **kw: CompareSlicingReliability(ds, [model]).run("x1", bins=3, **kw),
}


@pytest.mark.parametrize("run", list(RELIABILITY_RUNS))
@pytest.mark.parametrize("case, test_size, message", [
    # Of the 90 test rows, test_size 0.91 leaves 8 to calibrate, 0.9 leaves 9, 0.82 16 and 0.81 17.
    pytest.param("clf_case", 0.91, "Conformal prediction sets at alpha 0.1 need at least 9 calibration rows, "
                 "got 8: the threshold is the largest calibration score and the prediction sets may cover "
                 "less than 1 - alpha.", id="sets-8-rows"),
    pytest.param("clf_case", 0.9, None, id="sets-9-rows"),
    pytest.param("reg_case", 0.82, "Conformal intervals at alpha 0.1 need at least 17 calibration rows (9 score "
                 "the correction, the others fit the quantile models), got 16: the correction is the largest "
                 "calibration score and the intervals may cover less than 1 - alpha.", id="intervals-16-rows"),
    pytest.param("reg_case", 0.81, None, id="intervals-17-rows"),
])
def test_too_few_calibration_rows_for_alpha_are_named(request, run, case, test_size, message):
    """Below the rows that alpha's coverage needs the result is still computed, and a warning names
    the calibration rows there are and the least alpha needs; at the bound, no warning."""
    ds, model = request.getfixturevalue(case)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = RELIABILITY_RUNS[run](ds, model, test_size=test_size)
    assert [str(w.message) for w in caught if str(w.message).startswith("Conformal")] == (
        [] if message is None else [message])
    assert result.table is not None


@pytest.fixture(scope="module")
def crossing_case(module_mlflow_home):
    """A linear model of 200 training rows whose residual-quantile models, fitted on them at
    alpha 0.8 (levels 0.4 and 0.6), cross on some of the 200 test rows by more than twice the
    correction: unordered, those rows got intervals of no value."""
    from sklearn.linear_model import LinearRegression

    from quorlin import DataSet
    from quorlin.models import QoSKLearnRegressor

    rng = np.random.RandomState(4)
    x = rng.uniform(-1, 1, size=(400, 2))
    y = 2 * x[:, 0] + rng.normal(size=400) * (0.2 + np.abs(x[:, 1]))
    ds = DataSet(name="crossing")
    ds.load_dataframe(pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "y": y}))
    ds.set_target("y")
    ds.set_train_idx(np.arange(200))
    ds.set_test_idx(np.arange(200, 400))
    model = QoSKLearnRegressor(LinearRegression()).fit(ds.train_x, ds.train_y)
    return ds, model


def test_crossed_quantile_models_give_ordered_intervals_and_their_width(crossing_case):
    ds, model = crossing_case
    res = ReliabilityTest(ds, model).run(train_dataset="train", test_dataset="test", alpha=0.8, max_depth=3)
    model_qr, qval = ReliabilityTest._run_regressor(X=ds.train_x, y=ds.train_y, prediction=model.predict(ds.train_x),
                                                    alpha=0.8, max_depth=3, random_state=0)
    q_low, q_high = ReliabilityTest.predict_interval_regressor(model_qr, ds.test_x)
    assert qval > 0 and (q_low - q_high).max() > 2 * qval + 0.03  # the fixture's models cross
    interval, info = res.value["interval"], res.value["data_info"]
    # The band runs between the two quantiles in order: a crossed row is as wide as its band.
    np.testing.assert_allclose(interval["Width"], np.abs(q_high - q_low) + 2 * qval)
    prediction, target = model.predict(ds.test_x), ds.test_y
    low = prediction + np.minimum(q_low, q_high) - qval
    high = prediction + np.maximum(q_low, q_high) + qval
    assert interval["Coverage"] == ((low <= target) & (target <= high)).tolist()
    # Ranked by that width, the widest "Unreliable" and the others "Remaining".
    width = dict(zip(interval["sample_idx"], interval["Width"]))
    marked = [width[i] for i in info["sample_idx1"] + info["sample_idx2"]]
    assert marked == sorted(marked, reverse=True) and len(info["sample_idx1"]) == 20
    # The chart's lower line never runs above its upper one.
    lines = {series["name"]: dict(map(tuple, series["data"])) for series in res.options["series"]}
    drawn = set(lines["Low"]) & set(lines["High"])
    assert drawn and all(lines["Low"][x] <= lines["High"][x] for x in drawn)
