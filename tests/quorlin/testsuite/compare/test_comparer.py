"""The comparison aggregator and the test suite's comparison methods: forwarding, memo rules,
model-list checks and registration."""
import re

import numpy as np
import pytest

from quorlin.testsuite.compare.accuracy import CompareAccuracyTable
from quorlin.testsuite.compare.base import Comparer
from quorlin.testsuite.compare.fairness import CompareFairness
from quorlin.testsuite.compare.robustness import CompareRobustness


@pytest.fixture
def runs(monkeypatch):
    """Counts the runs of three comparison classes (the real runs still happen)."""
    counts = {}
    for cls in (CompareAccuracyTable, CompareFairness, CompareRobustness):
        original = cls.run

        def counted(self, *args, _original=original, _name=cls.__name__, **kwargs):
            counts[_name] = counts.get(_name, 0) + 1
            return _original(self, *args, **kwargs)

        monkeypatch.setattr(cls, "run", counted)
    return counts


def test_package_entry_defines_no_names():
    import quorlin.testsuite.compare as package

    public = [name for name in vars(package) if not name.startswith("_")]
    # Submodules become attributes once imported; the entry itself defines nothing.
    assert all(type(getattr(package, name)).__name__ == "module" for name in public)
    assert not hasattr(package, "Comparer") and not hasattr(package, "CompareAccuracyTable")


def test_memo_keys_follow_the_call_as_written(reg_models, runs):
    ds, models = reg_models
    comparer = Comparer(ds, models)
    first = comparer.compare_accuracy_table(metric="MSE")
    assert comparer.compare_accuracy_table(metric="MSE") is first and runs["CompareAccuracyTable"] == 1
    comparer.compare_accuracy_table("train", "test", "MSE")  # by position
    comparer.compare_accuracy_table(train_dataset="train", metric="MSE")  # a default written out
    comparer.compare_accuracy_table(test_dataset="test", train_dataset="train", metric="MSE")
    comparer.compare_accuracy_table(train_dataset="train", test_dataset="test", metric="MSE")  # other order
    assert runs["CompareAccuracyTable"] == 5
    listed = comparer.compare_accuracy_table(metric=["MSE", "MAE"])  # a list is a key by its items
    assert comparer.compare_accuracy_table(metric=["MSE", "MAE"]) is listed and runs["CompareAccuracyTable"] == 6
    assert list(listed.options) == ["MSE", "MAE"]
    assert list(comparer.compare_accuracy_table(metric=("MSE", "MAE")).options) == ["MSE", "MAE"]
    assert Comparer(ds, models).compare_accuracy_table(metric="MSE") is not first


def test_a_number_is_kept_with_its_type(reg_models, runs):
    """1 and 1.0 answer alike, each under a key of its own; True, which a count refuses, is refused
    even after 1 was answered (one key for both would answer it with the figures of 1)."""
    ds, models = reg_models
    comparer = Comparer(ds, models)
    first = comparer.compare_robustness(n_repeats=2, noise_levels=1)
    again = comparer.compare_robustness(n_repeats=2, noise_levels=1.0)
    assert comparer.compare_robustness(n_repeats=2, noise_levels=1) is first and again.table.equals(first.table)
    assert runs["CompareRobustness"] == 2
    one = comparer.compare_robustness(n_repeats=1, noise_levels=1)
    with pytest.raises(ValueError, match="^n_repeats must be a whole number of at least 1; got True"):
        comparer.compare_robustness(n_repeats=True, noise_levels=1)
    assert comparer.compare_robustness(n_repeats=np.int64(1), noise_levels=1) is one


def test_failed_calls_are_not_kept_and_fairness_runs_every_time(reg_models, runs, groups):
    ds, models = reg_models
    comparer = Comparer(ds, models)
    for _ in range(2):
        with pytest.raises(ValueError, match=r"^Invalid metric name encountered\."):
            comparer.compare_accuracy_table(metric="nope")
    # Refused at the door each time, before the comparison runs: nothing kept.
    assert runs.get("CompareAccuracyTable", 0) == 0
    config = {"g": groups["g"]}  # a plain dictionary: the fairness comparison keeps no memo
    first, second = comparer.compare_fairness(config), comparer.compare_fairness(config)
    assert first is not second and runs["CompareFairness"] == 2
    assert first.inputs["group_config"] is config
    with pytest.raises(TypeError):
        comparer.compare_fairness()
    with pytest.raises(TypeError):
        comparer.compare_slicing_accuracy()
    # A dictionary is a key by its items: the call is answered and kept.
    sliced = comparer.compare_slicing_fairness(config, "x1")
    assert comparer.compare_slicing_fairness(config, "x1") is sliced
    with pytest.raises(TypeError):
        comparer.compare_accuracy_table(split="test")
    assert runs["CompareFairness"] == 2


def test_the_held_list_is_the_callers(reg_models, runs):
    ds, models = reg_models
    held = list(models[:1])
    comparer = Comparer(ds, held)
    first = comparer.compare_accuracy_table(metric="R2")
    held.append(models[1])
    # The list is read at each call: the model added is compared, as by a comparer built on it.
    second = comparer.compare_accuracy_table(metric="R2")
    assert first.model == ["xgb"] and second.model == ["xgb", "lgbm"]
    assert comparer.compare_accuracy_table(metric="R2") is second


@pytest.mark.parametrize("held, error, message", [
    ([], ValueError, "There is no model to compare: the model list is empty."),
    ("single", TypeError, "A comparison takes a list of models, got QoXGBRegressor; pass [model] to look at one "
                          "model."),
])
def test_model_list_errors(reg_models, held, error, message):
    ds, models = reg_models
    comparer = Comparer(ds, models[0] if held == "single" else held)  # built without complaint
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        comparer.compare_accuracy_table()
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        comparer.compare_slicing_accuracy("x1")
    if held == []:
        with pytest.raises(IndexError):
            comparer.compare_resilience()


def test_duplicate_names_are_refused_before_any_work(reg_models, monkeypatch):
    from quorlin.models import QoXGBRegressor

    ds, models = reg_models
    twin = QoXGBRegressor(n_estimators=3, max_depth=1, random_state=0, name="xgb").fit(ds.train_x, ds.train_y)
    comparer = Comparer(ds, [models[0], models[1], twin])
    message = ("The models to compare need distinct names, as their results are keyed by name: 'xgb' is the name "
               "of the models at positions 0, 2 of the list. Give each model its own name (model.name = \"...\") "
               "before comparing.")
    calls = [
        lambda: comparer.compare_accuracy_table(), lambda: comparer.compare_resilience(),
        lambda: comparer.compare_robustness(n_repeats=2), lambda: comparer.compare_reliability(),
        lambda: comparer.compare_residual_cluster(n_clusters=3, n_estimators=5),
        lambda: comparer.compare_fairness({"g": {"feature": "g", "protected": "a", "reference": "b"}}),
        lambda: comparer.compare_slicing_accuracy("x1"), lambda: comparer.compare_slicing_overfit("x1"),
        lambda: comparer.compare_slicing_reliability("x1"), lambda: comparer.compare_slicing_robustness("x1"),
    ]
    from quorlin.testsuite.diagnose import accuracy

    monkeypatch.setattr(accuracy.AccuracyTable, "run", lambda *a, **k: pytest.fail("a model was run"))
    for call in calls:
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            call()
    # Unnamed models of one class share their class name, so they are refused alike.
    unnamed = [QoXGBRegressor(n_estimators=2).fit(ds.train_x, ds.train_y) for _ in range(2)]
    with pytest.raises(ValueError, match="'QoXGBRegressor' is the name of the models at positions 0, 1"):
        Comparer(ds, unnamed).compare_accuracy_table()


def test_test_suite_forwards_by_name_with_hashable_values(reg_models, groups):
    from quorlin import TestSuite
    from quorlin.exceptions import ComparisonNotEnable

    ds, models = reg_models
    ts = TestSuite(ds, models=models, name="comparisons")
    first = ts.compare_accuracy_table(metric=["MSE", "MAE"])  # the list is read as the tuple it holds
    assert ts.compare_accuracy_table(metric=("MSE", "MAE")) is first
    assert list(first.options) == ["MSE", "MAE"] and first.inputs["metric"] == ("MSE", "MAE")
    sliced = ts.compare_slicing_fairness({"g": groups["g"]}, "x1", bins=3)
    assert ts.compare_slicing_fairness({"g": groups["g"]}, "x1", bins=3) is sliced
    assert ts.compare_fairness({"g": groups["g"]}) is not ts.compare_fairness({"g": groups["g"]})
    cluster = ts.compare_residual_cluster(n_clusters=3, n_estimators=5, perturb_features=["x1"])
    assert cluster.key == "compare_residual_cluster"
    ts.set_dataset(ds)  # a new comparer: nothing computed before is returned
    assert ts.compare_accuracy_table(metric=["MSE", "MAE"]) is not first
    with pytest.raises(ComparisonNotEnable):
        TestSuite(ds, models[0], name="comparisons").compare_resilience()


def test_test_suite_methods_carry_the_comparisons_documentation():
    from quorlin import TestSuite
    from quorlin.testsuite.compare import (accuracy, fairness, reliability, residual_cluster, resilience,
                                           robustness, slicing_accuracy, slicing_fairness, slicing_overfit,
                                           slicing_reliability, slicing_robustness)

    openings = {
        "compare_accuracy_table": (accuracy.CompareAccuracyTable, None),
        "compare_fairness": (fairness.CompareFairness, "Compares fairness metrics across multiple models."),
        "compare_reliability": (reliability.CompareReliability,
                                "Compares reliability performance of multiple models under data shifts by "
                                "evaluating prediction intervals/sets."),
        "compare_residual_cluster": (residual_cluster.CompareResidualCluster,
                                     "Compare model residuals by clustering data points and evaluating "
                                     "performance within clusters."),
        "compare_resilience": (resilience.CompareResilience, None),
        "compare_robustness": (robustness.CompareRobustness,
                               "Performs robustness testing by comparing model performance under different "
                               "perturbation levels."),
        "compare_slicing_accuracy": (slicing_accuracy.CompareSlicingAccuracy,
                                     "Compares model performance across different data slices based on a "
                                     "specified feature."),
        "compare_slicing_overfit": (slicing_overfit.CompareSlicingOverfit,
                                    "Compares model performance across different data slices to identify "
                                    "potential overfit regions."),
        "compare_slicing_reliability": (slicing_reliability.CompareSlicingReliability,
                                        "Compares reliability metrics across different slices of data for "
                                        "multiple models."),
        "compare_slicing_robustness": (slicing_robustness.CompareSlicingRobustness,
                                       "Compares model robustness across different data slices by analyzing "
                                       "performance stability under perturbations."),
        "compare_slicing_fairness": (slicing_fairness.CompareSlicingFairness,
                                     "Evaluates fairness metrics across different protected and reference groups "
                                     "by slicing the data."),
    }
    for method, (cls, opening) in openings.items():
        assert _own_docs_first(getattr(TestSuite, method).__doc__, cls.run.__doc__), method
        assert getattr(Comparer, method).__doc__ is None
        if opening is not None:
            assert cls.run.__doc__.startswith(opening), method


def test_a_comparison_registers_and_loads_with_its_two_column_levels(reg_models):
    from quorlin import TestSuite

    ds, models = reg_models
    ts = TestSuite(ds, models=models, name="compare_registry")
    result = ts.compare_resilience(alphas=(0.5, 1.0))
    ts.register("resilience_of_three", result)
    loaded = ts.load_registered_test("resilience_of_three")
    assert loaded["key"] == "compare_resilience" and loaded["model"] == ["xgb", "lgbm", "sk"]
    table = loaded["table"]
    assert list(table.columns) == [("xgb", "MSE"), ("lgbm", "MSE"), ("sk", "MSE")]
    np.testing.assert_allclose(table.to_numpy(float), result.table.to_numpy(float))


def _own_docs_first(suite_doc, run_doc):
    """The suite's documentation of a test is the test's own, every line of it, with the suite's
    refusals among its Raises entries."""
    opening = run_doc.split("Examples\n")[0].split("Raises\n")[0].rstrip()
    return (suite_doc.startswith(opening) and all(line in suite_doc.splitlines() for line in run_doc.splitlines())
            and "EmptyModel" in suite_doc)
