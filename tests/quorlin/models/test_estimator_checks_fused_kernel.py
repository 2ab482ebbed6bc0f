"""scikit-learn's estimator checks on the fused-kernel models: every check passes but those in each
model's table, which fail for the documented reason given there."""
from estimator_check_tables import FUSED_KERNELS, checks_of, run_check


@checks_of(FUSED_KERNELS)
def test_estimator_check(estimator, check):
    run_check(estimator, check)
