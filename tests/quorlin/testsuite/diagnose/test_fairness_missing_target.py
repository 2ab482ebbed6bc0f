"""Fairness scores that compare predictions with the truth leave out rows without a target."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite.diagnose.fairness import FairnessTest
from quorlin.testsuite.diagnose.mitigate_unfair_binning import MitigateUnFairBinning
from quorlin.testsuite.diagnose.mitigate_unfair_thresholding import MitigateUnFairThresholding
from quorlin.testsuite.utils.fairness_utils import calculate_metric

GROUPS = {"Gender": {"feature": "Gender", "protected": 0, "reference": 1}}
N_MISSING = 9


@pytest.fixture(scope="module")
def holed(credit_clf):
    """The SimuCredit split with the target of the first test rows removed, and the model."""
    from quorlin import DataSet

    ds, model = credit_clf
    frame = ds.raw_data.copy().astype({"Status": float})
    frame.loc[ds.test_idx[:N_MISSING], "Status"] = np.nan
    holed = DataSet(name="holed credit")
    holed.load_dataframe(frame)
    holed.set_target("Status")
    holed.set_task_type("Classification")
    holed.set_protected_data(frame[["Gender", "Race"]].copy())
    holed.set_inactive_features(["Gender", "Race"])
    holed.set_train_idx(ds.train_idx)
    holed.set_test_idx(ds.test_idx)
    X, y, _ = holed.get_X_y_data(dataset="test")
    y = np.ravel(y)
    known = ~np.isnan(y)
    gender = holed.get_protected_data(dataset="test")[:, holed.protected_feature_names.index("Gender")]
    return holed, model, X, y, known, gender


def _warned(run):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = run()
    texts = [str(w.message) for w in caught]
    total = "%d of " % N_MISSING
    assert any(t.startswith(total) and "of the split 'test' have no target value (NaN)" in t for t in texts)
    return result


def _by_hand(metric, y, labels, gender, known):
    return calculate_metric(metric, y=y[known], prediction=labels[known],
                            protected=(gender[known] == 0).astype(float),
                            reference=(gender[known] == 1).astype(float))


@pytest.mark.parametrize("metric", ["PR", "RR"])
def test_fairness_ratios_use_the_rows_with_a_target(holed, metric):
    ds, model, X, y, known, gender = holed
    result = _warned(lambda: FairnessTest(ds, model).run(group_config=GROUPS, metric=metric))
    score = result.value["Gender"]["fairness_metric"]
    assert np.isfinite(score)
    assert score == pytest.approx(_by_hand(metric, y, model.predict(X), gender, known), rel=1e-12)
    # The distance and the sample positions still cover every row of the split.
    positions = result.value["Gender"]["data_info"]
    assert len(positions["sample_idx1"]) + len(positions["sample_idx2"]) == len(y)


def test_fairness_without_the_truth_reads_every_row(holed):
    ds, model, X, y, known, gender = holed
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = FairnessTest(ds, model).run(group_config=GROUPS, metric="AIR")
    labels = model.predict(X)
    assert result.value["Gender"]["fairness_metric"] == pytest.approx(
        labels[gender == 0].mean() / labels[gender == 1].mean(), rel=1e-12)


@pytest.mark.parametrize("metric", ["PR", "AIR"])
def test_binning_scores_performance_on_the_rows_with_a_target(holed, metric):
    ds, model, X, y, known, gender = holed
    result = _warned(lambda: MitigateUnFairBinning(ds, model).run(
        group_config=GROUPS, metric=metric, performance_metric="ACC", binning_features="Utilization"))
    record = result.value["Utilization"]
    assert np.isfinite(record["Performance"]["ACC"]) and np.isfinite(record["Fairness"]["Gender"])


@pytest.mark.parametrize("metric", ["RR", "AIR"])
def test_thresholding_scores_on_the_rows_with_a_target(holed, metric):
    ds, model, X, y, known, gender = holed
    result = _warned(lambda: MitigateUnFairThresholding(ds, model).run(
        group_config=GROUPS, metric=metric, performance_metric="ACC", proba_cutoff=(0.5,)))
    proba = model.predict_proba(X)[:, 1]
    labels = (proba > 0.5).astype(float)
    record = result.value[0.5]
    assert record["Performance"]["ACC"] == pytest.approx(np.mean(labels[known] == y[known]), rel=1e-12)
    rows = known if metric == "RR" else np.ones(len(y), dtype=bool)
    assert record["Fairness"]["Gender"] == pytest.approx(_by_hand(metric, y, labels, gender, rows), rel=1e-12)


def test_boosted_edges_are_fitted_on_the_rows_with_a_target(holed):
    ds, model, X, y, known, gender = holed
    result = _warned(lambda: MitigateUnFairBinning(ds, model).run(
        group_config=GROUPS, performance_metric="ACC", binning_features="Utilization",
        binning_method="auto-xgb1"))
    assert np.isfinite(result.value["Utilization"]["Performance"]["ACC"])
