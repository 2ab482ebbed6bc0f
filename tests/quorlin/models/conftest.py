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


@pytest.fixture(scope="session")
def separated_data():
    """Two classes parted by a line, with rows far on either side: strong models give them
    log-odds well past ±16.118, where probabilities round to 1e-07 of 0 or 1."""
    rng = np.random.RandomState(0)
    X = rng.normal(size=(200, 3))
    y = (X[:, 0] + 0.3 * X[:, 1] > 0).astype(int)
    X[:4, 0], y[:4] = [-5.0, 5.0, -4.0, 4.0], [0, 1, 0, 1]
    return X, y
