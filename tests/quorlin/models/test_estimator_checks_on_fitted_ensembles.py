"""scikit-learn's estimator checks on the families built on a fitted ensemble (DirectRS, its in-context
mixture, the leaf kernel): every check passes but those in each model's table, which fail for the
documented reason given there."""
from estimator_check_tables import ON_FITTED_ENSEMBLES, checks_of, run_check


@checks_of(ON_FITTED_ENSEMBLES)
def test_estimator_check(estimator, check):
    run_check(estimator, check)
