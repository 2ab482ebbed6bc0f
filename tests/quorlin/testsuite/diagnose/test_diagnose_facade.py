"""The test suite reaches the reliability, robustness, resilience, slicing and weakness-region tests."""
import pytest

from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.testsuite.diagnose.resilience import ResilienceTest
from quorlin.testsuite.diagnose.robustness import RobustnessTest
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.diagnose.slicing_fairness import SlicingFairness
from quorlin.testsuite.diagnose.slicing_overfit import SlicingOverfit
from quorlin.testsuite.diagnose.slicing_reliability import SlicingReliability
from quorlin.testsuite.diagnose.slicing_robustness import SlicingRobustness
from quorlin.testsuite.diagnose.weakness_region import WeaknessRegion

CLASSES = {
    "diagnose_reliability": ReliabilityTest, "diagnose_robustness": RobustnessTest,
    "diagnose_resilience": ResilienceTest, "diagnose_slicing_accuracy": SlicingAccuracy,
    "diagnose_slicing_overfit": SlicingOverfit, "diagnose_slicing_reliability": SlicingReliability,
    "diagnose_slicing_robustness": SlicingRobustness, "diagnose_slicing_fairness": SlicingFairness,
    "diagnose_weakness_region": WeaknessRegion,
}


@pytest.fixture(scope="module")
def suite(slices_case):
    from quorlin import TestSuite

    ds, model = slices_case
    return TestSuite(ds, model, name="diagnose_facade")


@pytest.mark.parametrize("method, arguments", [
    # At this coverage every prediction set holds one label, which the test warns of.
    pytest.param("diagnose_reliability", {"alpha": 0.2}, marks=pytest.mark.filterwarnings("ignore:No row of")),
    ("diagnose_robustness", {"n_repeats": 2, "noise_levels": (0.1, 0.3), "perturb_features": ["x1", "c"]}),
    ("diagnose_resilience", {"alphas": (0.5, 1.0), "metric": "ACC"}),
    ("diagnose_slicing_accuracy", {"features": "x1", "bins": {"x1": [-1, 0, 1]}, "method": "precompute"}),
    ("diagnose_slicing_overfit", {"features": ("x1", "c"), "bins": 3}),
    ("diagnose_slicing_reliability", {"features": (("x2",),), "metric": "coverage"}),
    ("diagnose_slicing_robustness", {"features": "c", "n_repeats": 2, "metric": "LogLoss"}),
    ("diagnose_slicing_fairness", {"group_config": {"g": {"feature": "g", "protected": "a", "reference": "b"}},
                                   "features": "c"}),
    ("diagnose_weakness_region", {"geometry_method": "carf", "geometry_n_estimators": 5, "mi_n_estimators": 5,
                                  "mi_n_splits": 2, "bins": 2, "min_count": 5}),
])
def test_suite_runs_each_test_once_per_argument_set(suite, method, arguments):
    result = getattr(suite, method)(**arguments)
    assert result.key == method
    assert getattr(suite, method)(**arguments) is result
    assert _own_docs_first(getattr(type(suite), method).__doc__, CLASSES[method].run.__doc__)


def _own_docs_first(suite_doc, run_doc):
    """The suite's documentation of a test is the test's own, every line of it, with the suite's
    refusals among its Raises entries."""
    opening = run_doc.split("Examples\n")[0].split("Raises\n")[0].rstrip()
    return (suite_doc.startswith(opening) and all(line in suite_doc.splitlines() for line in run_doc.splitlines())
            and "EmptyModel" in suite_doc)
