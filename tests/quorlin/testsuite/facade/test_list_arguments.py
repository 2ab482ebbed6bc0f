"""Every suite argument that takes a tuple takes a list (or an array) too, with the same answer,
kept as the tuple's is."""
import numpy as np
import pandas as pd
import pytest
from test_answers_follow_changes import _numbers

GROUPS = {"g": {"feature": "g", "protected": 1, "reference": 0}}

CALLS = {
    "diagnose_accuracy_table metric": lambda ts, kind: ts.diagnose_accuracy_table(metric=kind(["AUC", "ACC"])),
    "diagnose_resilience alphas": lambda ts, kind: ts.diagnose_resilience(alphas=kind([0.1, 0.3])),
    "diagnose_robustness noise_levels": lambda ts, kind: ts.diagnose_robustness(noise_levels=kind([0.1, 0.2]),
                                                                                  n_repeats=2),
    "explain_pdp percentiles": lambda ts, kind: ts.explain_pdp("x1", percentiles=kind([0.05, 0.95]),
                                                               grid_resolution=5),
    "explain_hstatistic features": lambda ts, kind: ts.explain_hstatistic(kind(["x1", "x2"]), grid_resolution=4,
                                                                          sample_size=100),
    "diagnose_mitigate_unfair_thresholding proba_cutoff": lambda ts, kind: ts.diagnose_mitigate_unfair_thresholding(
        GROUPS, proba_cutoff=kind([0.3, 0.5, 0.7])),
    "compare_accuracy_table metric": lambda ts, kind: ts.compare_accuracy_table(metric=kind(["AUC"])),
    "compare_resilience alphas": lambda ts, kind: ts.compare_resilience(alphas=kind([0.1, 0.3])),
}


@pytest.fixture(scope="module")
def suite(classification_case):
    from quorlin import TestSuite
    from quorlin.models import QoLogisticRegression

    ds, model = classification_case
    ds.set_protected_data(pd.DataFrame({"g": (ds.to_df()["x3"] > 0).astype(int)}))
    other = QoLogisticRegression().fit(ds.train_x, ds.train_y)
    other.name = "logistic"
    return {"diagnose": TestSuite(ds, model), "explain": TestSuite(ds, model),
            "compare": TestSuite(ds, models=[model, other])}


@pytest.mark.parametrize("call", list(CALLS), ids=list(CALLS))
def test_a_list_or_an_array_answers_as_the_tuple(suite, call):
    ts = suite[call.split("_")[0]]
    as_tuple = CALLS[call](ts, tuple)
    as_list = CALLS[call](ts, list)
    assert CALLS[call](ts, list) is as_list  # kept, as the tuple's answer is
    as_array = CALLS[call](ts, np.array)
    for other in (as_list, as_array):
        np.testing.assert_allclose(_numbers(other.value), _numbers(as_tuple.value), equal_nan=True)


def test_a_list_of_features_slices_as_the_tuple(suite):
    """The slicing tests take a list of features too (as every tuple argument does): one answer
    for both, the one kept."""
    ts = suite["diagnose"]
    as_tuple = ts.diagnose_slicing_accuracy(("x1", "x2"), bins=4)
    assert ts.diagnose_slicing_accuracy(["x1", "x2"], bins=4) is as_tuple
