"""scikit-learn's estimator checks on the wrappers of library estimators and of a user's functions:
every check passes but those in each model's table, which fail for the documented reason given
there."""
from estimator_check_tables import WRAPPERS, checks_of, run_check


@checks_of(WRAPPERS)
def test_estimator_check(estimator, check):
    run_check(estimator, check)
