"""scikit-learn's estimator checks on the network families (GAMI-Net, the ReLU network, the neural
tree): every check passes but those in each model's table, which fail for the documented reason
given there."""
from estimator_check_tables import NETWORKS, checks_of, run_check


@checks_of(NETWORKS)
def test_estimator_check(estimator, check):
    run_check(estimator, check)
