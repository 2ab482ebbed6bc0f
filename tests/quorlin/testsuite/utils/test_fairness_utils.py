"""Fairness group configuration and fairness measures."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest

from sklearn.metrics import precision_score, recall_score

from quorlin.testsuite.utils import fairness_utils as fu

NAMES = ["Gender", "Age", "w_prot", "w_ref"]
DATA = np.array([
    [0, 18.0, 0.3, 0.7],
    [1, 30.0, 1.0, 0.0],
    [1, 25.0, 0.0, 1.0],
    [0, 3.0, 0.5, 0.5],
    [1, np.nan, 0.2, 0.0],
])


@pytest.fixture(autouse=True)
def _quiet():
    # Empty groups make scikit-learn warn about ill-defined scores; the values are what matter here.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


def test_parse_group_config_in_order():
    config = {
        "Gender": {"feature": "Gender", "protected": 1, "reference": 0.0, "ignored": "x"},
        "Young": {"feature": "Age", "protected": {"upper": 20}, "reference": {"lower": 18, "upper": 30}},
        "Soft": {"by_weights": True, "protected": "w_prot", "reference": "w_ref"},
        "Off": {"by_weights": False, "feature": "Gender", "protected": 1, "reference": 5},
    }
    groups = fu.parse_group_config(data=DATA, feature_names=NAMES, group_config=config)
    assert list(groups) == ["Gender", "Young", "Soft", "Off"]
    assert all(list(record) == ["by_weights", "protected", "reference"] for record in groups.values())
    assert [groups[g]["by_weights"] for g in groups] == [None, None, True, False]
    np.testing.assert_array_equal(groups["Gender"]["protected"], [0, 1, 1, 0, 1])
    np.testing.assert_array_equal(groups["Gender"]["reference"], [1, 0, 0, 1, 0])
    # Missing age is in no range group; exclusive bounds drop 18 and 30.
    np.testing.assert_array_equal(groups["Young"]["protected"], [1, 0, 0, 1, 0])
    np.testing.assert_array_equal(groups["Young"]["reference"], [0, 0, 1, 0, 0])
    # Bounds taken from the data are not written back into the caller's configuration.
    assert config["Young"] == {"feature": "Age", "protected": {"upper": 20},
                               "reference": {"lower": 18, "upper": 30}}
    np.testing.assert_array_equal(groups["Soft"]["protected"], DATA[:, 2])
    np.testing.assert_array_equal(groups["Off"]["reference"], np.zeros(5))
    assert isinstance(groups["Soft"]["reference"], np.ndarray)
    assert fu.parse_group_config(data=DATA, feature_names=NAMES, group_config={}) == {}


def test_open_bounds_follow_the_rows_of_each_parse():
    config = {"G": {"feature": "Age", "protected": {"lower": 20}, "reference": {"upper": 20}}}
    first = fu.parse_group_config(data=DATA, feature_names=NAMES, group_config=config)
    np.testing.assert_array_equal(first["G"]["protected"], [0, 1, 1, 0, 0])
    assert config == {"G": {"feature": "Age", "protected": {"lower": 20}, "reference": {"upper": 20}}}
    # On rows whose largest age is 40 the open upper bound admits 40: it is not the 30
    # of the first parse.
    rows = np.array([[0, 40.0, 1.0, 0.0], [1, 25.0, 0.0, 1.0], [0, 3.0, 0.5, 0.5]])
    again = fu.parse_group_config(data=rows, feature_names=NAMES, group_config=config)
    np.testing.assert_array_equal(again["G"]["protected"], [1, 1, 0])
    np.testing.assert_array_equal(again["G"]["reference"], [0, 0, 1])


def test_one_range_shared_by_both_groups():
    shared = {"upper": 20}
    groups = fu.parse_group_config(data=DATA, feature_names=NAMES,
                                   group_config={"G": {"feature": "Age", "protected": shared, "reference": shared}})
    np.testing.assert_array_equal(groups["G"]["protected"], groups["G"]["reference"])
    assert shared == {"upper": 20}


@pytest.mark.parametrize(
    "value, weights",
    [
        ({"lower": 18, "upper": 30}, [0, 0, 1, 0, 0]),
        ({"lower": 18, "upper": 30, "lower_inclusive": True, "upper_inclusive": True}, [1, 1, 1, 0, 0]),
        ({"lower": 18, "upper": 30, "lower_inclusive": False, "upper_inclusive": True}, [0, 1, 1, 0, 0]),
        ({"upper": 10}, [0, 0, 0, 1, 0]),
        ({"lower": 30, "upper": 18}, [0, 0, 0, 0, 0]),
        (99, [0, 0, 0, 0, 0]),
        (18, [1, 0, 0, 0, 0]),
    ],
)
def test_grouping_variable(value, weights):
    table = pd.DataFrame(DATA, columns=NAMES)
    np.testing.assert_array_equal(fu.create_grouping_variable(data=table, config=value, feature_name="Age"), weights)


def test_text_value_is_a_category():
    table = pd.DataFrame({"f": ["lower", "upper", "a"]})
    np.testing.assert_array_equal(fu.create_grouping_variable(data=table, config="lower", feature_name="f"), [1, 0, 0])


@pytest.mark.parametrize(
    "definition, error, match",
    [
        ({"feature": "Age", "reference": 1}, KeyError, "protected"),
        ({"feature": "Age", "protected": 1}, KeyError, "reference"),
        ({"feature": "Height", "protected": 1, "reference": 0}, KeyError, "Height"),
        ({"protected": 1, "reference": 0}, KeyError, None),
        ({"by_weights": True, "protected": "w_prot", "reference": "nowhere"}, KeyError, "nowhere"),
        ({"feature": "Age", "protected": {"low": 1}, "reference": 0}, ValueError,
         "^group_config is not properly specified regarding lower and upper bounds of features\\. The side "
         "'protected' of the group 'G' on 'Age' is the dict \\{'low': 1\\}\\. A category group is one value"),
        ({"feature": "Age", "protected": 1, "reference": [0, 2]}, ValueError,
         "^group_config is not properly specified .* The side 'reference' of the group 'G' on 'Age' is the list "
         "\\[0, 2\\]\\. A category group is one value of the feature, a text or a number, .*\\(not a list of "
         "values\\); a range group is a dictionary with \"lower\" and/or \"upper\""),
        ({"feature": "Age", "protected": None, "reference": 0}, TypeError, None),
        ({"feature": "Age", "protected": {"lower": "ten"}, "reference": 0}, TypeError, None),
    ],
)
def test_parse_failures(definition, error, match):
    with pytest.raises(error, match=match):
        fu.parse_group_config(data=DATA, feature_names=NAMES, group_config={"G": definition})


def test_names_must_match_columns():
    with pytest.raises(ValueError):
        fu.parse_group_config(data=DATA, feature_names=NAMES[:3], group_config={})


Y = np.array([1, 0, 1, 1, 0, 1, 0, 0])
PRED = np.array([1, 1, 0, 1, 0, 1, 1, 0])
PROT = np.array([1, 1, 1, 1, 0, 0, 0, 0], dtype=float)
REF = 1 - PROT


def test_measures_on_a_worked_example():
    # Protected: 3 of 4 predicted 1; reference: 2 of 4.
    assert fu.calculate_air(prediction=PRED, protected=PROT, reference=REF) == pytest.approx(1.5)
    # favourable 0: shares of rows predicted 0 are 1/4 and 2/4.
    assert fu.calculate_air(prediction=PRED, protected=PROT, reference=REF, favorable_label=0) == pytest.approx(0.5)
    # Precision 2/3 against 1/2; recall 2/3 against 1/1.
    assert fu.calculate_precision_ratio(y=Y, prediction=PRED, protected=PROT, reference=REF) == pytest.approx(4 / 3)
    assert fu.calculate_recall_ratio(y=Y, prediction=PRED, protected=PROT, reference=REF) == pytest.approx(2 / 3)
    # favourable 0 makes outcome 0 the positive class of labels and predictions: the protected
    # group's one row predicted 0 (row 2) has label 1, so its precision is 0 against the
    # reference's 2/2; its one row labelled 0 (row 1) is predicted 1, so its recall is 0.
    assert fu.calculate_precision_ratio(y=Y, prediction=PRED, protected=PROT, reference=REF,
                                        favorable_label=0) == 0.0
    assert fu.calculate_recall_ratio(y=Y, prediction=PRED, protected=PROT, reference=REF,
                                     favorable_label=0) == 0.0
    sd = np.std(PRED, ddof=1)
    assert fu.calculate_smd(prediction=PRED, protected=PROT, reference=REF) == pytest.approx(25 / sd)
    assert fu.calculate_smd(prediction=PRED, protected=PROT, reference=REF,
                            favorable_label=0) == pytest.approx(-25 / sd)


SW = np.array([2.0, 1.0, 1.0, 0.0, 1.0, 3.0, 1.0, 1.0])


@pytest.mark.parametrize("metric, plain, weighted", [
    # Shares predicted 1: protected (2 + 1) / 4 against reference (3 + 1) / 6.
    ("AIR", 1.5, (3 / 4) / (4 / 6)),
    # Precision: protected rows 0, 1 and 3 predicted 1 weigh 2, 1, 0, of which rows 0 and 3 are
    # right: 2 / 3; reference rows 5 (3, right) and 6 (1): 3 / 4.
    ("PR", 4 / 3, (2 / 3) / (3 / 4)),
    # Recall: protected rows 0, 2, 3 of label 1 weigh 2, 1, 0, found rows 0 and 3: 2 / 3; reference 1.
    ("RR", 2 / 3, 2 / 3),
    # Weighted mean 0.7 of all rows; squared deviations 7 * 0.09 + 3 * 0.49 = 2.1 over
    # 10 - 18 / 10 = 8.2.
    ("SMD", 25 / np.std(PRED, ddof=1), (3 / 4 - 4 / 6) / np.sqrt(2.1 / 8.2) * 100),
])
def test_sample_weights_weigh_every_row(metric, plain, weighted):
    args = dict(metric=metric, y=Y, prediction=PRED, protected=PROT, reference=REF)
    assert fu.calculate_metric(**args) == pytest.approx(plain, rel=1e-12)
    assert fu.calculate_metric(**args, sample_weight=SW) == pytest.approx(weighted, rel=1e-12)
    # Weights alike, at any scale, give the plain ratio; a weight of 0 leaves its row out.
    for scale in (1.0, 3.5):
        assert fu.calculate_metric(**args, sample_weight=np.full(8, scale)) == pytest.approx(plain, rel=1e-12)
    kept = SW > 0
    assert fu.calculate_metric(**args, sample_weight=kept.astype(float)) == pytest.approx(fu.calculate_metric(
        metric=metric, y=Y[kept], prediction=PRED[kept], protected=PROT[kept], reference=REF[kept]), rel=1e-12)


@pytest.mark.parametrize("weight", [np.array([0, 0, 0, 5.0, 0, 0, 0, 0]), np.array([1, 1, 0, 1, 0, 1, 1, 0.0])])
def test_weighted_smd_without_spread_is_nan(weight):
    # One row of positive weight, or rows of positive weight that are all predicted 1.
    assert math.isnan(fu.calculate_smd(prediction=PRED, protected=PROT, reference=REF, sample_weight=weight))


@pytest.mark.parametrize("ratio, score", [(fu.calculate_precision_ratio, precision_score),
                                          (fu.calculate_recall_ratio, recall_score)])
def test_favorable_zero_scores_outcome_zero_as_positive(ratio, score):
    rng = np.random.default_rng(5)
    y, pred = rng.integers(0, 2, 60), rng.integers(0, 2, 60)
    prot, ref = rng.uniform(size=60), rng.uniform(size=60)
    expected = (score(y, pred, pos_label=0, sample_weight=prot)
                / score(y, pred, pos_label=0, sample_weight=ref))
    value = ratio(y=y, prediction=pred, protected=prot, reference=ref, favorable_label=0)
    assert value == pytest.approx(expected) and value != pytest.approx(
        ratio(y=y, prediction=pred, protected=prot, reference=ref))
    # Reversing labels and predictions by hand is the same as favourable 0.
    assert value == pytest.approx(ratio(y=1 - y, prediction=1 - pred, protected=prot, reference=ref))


def test_fractional_weights_give_weighted_values():
    prot = np.array([0.3, 0.0, 0.5, 0.2, 0, 0, 0, 0])
    mean = (0.3 * 1 + 0.5 * 0 + 0.2 * 1) / 1.0
    assert fu.calculate_air(prediction=PRED, protected=prot, reference=REF) == pytest.approx(mean / 0.5)
    # Weighted precision: rows predicted 1 are 0 (w .3, y 1) and 3 (w .2, y 1) -> 1.0; reference 1/2.
    assert fu.calculate_precision_ratio(y=Y, prediction=PRED, protected=prot, reference=REF) == pytest.approx(2.0)


@pytest.mark.parametrize("metric", ["AIR", "PR", "RR", "SMD"])
def test_empty_groups_are_nan(metric):
    empty = np.zeros(8)
    for protected, reference in ((empty, REF), (PROT, empty)):
        assert math.isnan(fu.calculate_metric(metric=metric, y=Y, prediction=PRED, protected=protected,
                                              reference=reference))


@pytest.mark.parametrize(
    "metric, y, prediction, value",
    [
        # Reference never favourable: NaN, not infinity; protected never favourable: 0.
        ("AIR", Y, np.array([1, 1, 0, 0, 0, 0, 0, 0]), math.nan),
        ("AIR", Y, np.array([0, 0, 0, 0, 1, 0, 0, 0]), 0.0),
        # Reference has no row predicted 1, then no row with label 1.
        ("PR", Y, np.array([1, 1, 0, 0, 0, 0, 0, 0]), math.nan),
        ("RR", np.array([1, 0, 1, 1, 0, 0, 0, 0]), PRED, math.nan),
        ("SMD", Y, np.full(8, 0.7), math.nan),
    ],
)
def test_undefined_or_zero_measures(metric, y, prediction, value):
    result = fu.calculate_metric(metric=metric, y=y, prediction=prediction, protected=PROT, reference=REF)
    assert (math.isnan(result) and math.isnan(value)) or result == value


@pytest.mark.parametrize("prediction", [np.array([2.0]), np.full(7, 0.7), np.full(100, 2.2)])
def test_smd_without_spread_is_nan(prediction):
    # Constant 0.7 over 7 rows has a computed deviation of about 1e-16.
    ones = np.ones(len(prediction))
    assert math.isnan(fu.calculate_smd(prediction=prediction, protected=ones, reference=ones))


@pytest.mark.parametrize("metric", ["AIR", "PR", "RR", "SMD"])
def test_dispatch_and_favorable_label_other_than_zero(metric):
    direct = {"AIR": lambda **k: fu.calculate_air(prediction=k["prediction"], protected=k["protected"],
                                                   reference=k["reference"], favorable_label=k["favorable_label"]),
              "SMD": lambda **k: fu.calculate_smd(prediction=k["prediction"], protected=k["protected"],
                                                   reference=k["reference"], favorable_label=k["favorable_label"]),
              "PR": fu.calculate_precision_ratio, "RR": fu.calculate_recall_ratio}[metric]
    args = dict(y=Y, prediction=PRED, protected=PROT, reference=REF)
    for label in (0, 1):
        assert fu.calculate_metric(metric=metric, favorable_label=label, **args) == pytest.approx(
            direct(favorable_label=label, **args), nan_ok=True)
    assert fu.calculate_metric(metric=metric, favorable_label=2, **args) == pytest.approx(
        fu.calculate_metric(metric=metric, favorable_label=1, **args))


def test_metric_names_are_case_sensitive():
    with pytest.raises(ValueError, match="Invalid fairness metric 'air'."):
        fu.calculate_metric(metric="air", y=Y, prediction=PRED, protected=PROT, reference=REF)
