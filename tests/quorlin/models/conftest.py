"""Small data shared by the model tests."""
import numpy as np
import pytest
from threadpoolctl import threadpool_limits
from sklearn.datasets import make_classification, make_regression


@pytest.fixture(scope="session")
def reg_data():
    X, y = make_regression(n_samples=300, n_features=4, noise=5.0, random_state=0)
    weights = np.random.RandomState(0).uniform(0.5, 2.0, size=len(y))
    return X, y, weights


@pytest.fixture(scope="session")
def clf_data():
    X, y = make_classification(n_samples=300, n_features=4, n_informative=3,
                               n_redundant=0, random_state=0)
    weights = np.random.RandomState(1).uniform(0.5, 2.0, size=len(y))
    return X, y, weights


@pytest.fixture(scope="session", autouse=True)
def one_openmp_thread():
    """OpenMP teams spin badly when the cores are shared with other test
    processes (a quantile model fit went from 0.3 s to minutes); the results
    do not depend on the thread count."""
    with threadpool_limits(limits=1):
        yield
