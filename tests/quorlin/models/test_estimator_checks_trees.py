"""scikit-learn's estimator checks on the GLM-tree families and the mixture of experts: every check
passes but those in each model's table, which fail for the documented reason given there."""
from estimator_check_tables import TREES, checks_of, run_check


@checks_of(TREES)
def test_estimator_check(estimator, check):
    run_check(estimator, check)
