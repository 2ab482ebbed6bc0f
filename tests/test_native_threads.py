"""The thread count of the native kernels: one setting, read at every call."""
import os

import numpy as np
import pytest

from lumaplot._threads import THREADS_VARIABLE, native_threads

CORES = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


@pytest.mark.parametrize("value, expected", [
    (None, CORES), ("", CORES), ("1", 1), (" 2 ", min(2, CORES)), (str(10 * CORES), CORES),
])
def test_variable_gives_the_count(monkeypatch, value, expected):
    if value is None:
        monkeypatch.delenv(THREADS_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(THREADS_VARIABLE, value)
    assert native_threads() == expected


@pytest.mark.parametrize("value", ["0", "-2", "two", "1.5"])
def test_bad_variable_is_refused(monkeypatch, value):
    monkeypatch.setenv(THREADS_VARIABLE, value)
    with pytest.raises(ValueError, match=f"{THREADS_VARIABLE} must be a positive whole number, got '{value}'"):
        native_threads()


@pytest.mark.parametrize("n_jobs, expected", [
    (1, 1), (np.int64(1), 1), (-1, CORES), (-CORES - 5, 1), (10 * CORES, CORES),
])
def test_n_jobs_wins_over_the_variable(monkeypatch, n_jobs, expected):
    monkeypatch.setenv(THREADS_VARIABLE, "not read")
    assert native_threads(n_jobs) == expected


@pytest.mark.parametrize("n_jobs", [0, 1.5, True, "2"])
def test_bad_n_jobs_is_refused(n_jobs):
    with pytest.raises(ValueError, match="n_jobs must be a nonzero integer or None"):
        native_threads(n_jobs)


def _psi():
    from quorlin.testsuite.utils.distance_utils import _calculate_psi

    _calculate_psi(np.arange(20.0), np.arange(20.0))


def _bins():
    from quorlin.testsuite.utils.slicing_utils import _bin_segments

    _bin_segments([np.arange(9.0)], [np.linspace(0, 8, 4)], False)


def _categories():
    from quorlin.testsuite.utils.slicing_utils import _category_segments

    _category_segments([np.array(["a", "b", "a"], dtype=object)], [["a", "b"]])


def _association():
    from quorlin.data.utils.correlation import calculate_corr

    data = np.column_stack([np.arange(10.0), np.arange(10.0) % 3])
    calculate_corr(data, ["x", "c"], ["x", "c"], ["numerical", "categorical"])


def _leaf_distances():
    from sklearn.ensemble import RandomForestRegressor

    from quorlin.testsuite.diagnose.residual_cluster import ResidualClusterTest

    X = np.arange(40.0).reshape(20, 2)
    forest = RandomForestRegressor(n_estimators=3, max_depth=2, random_state=0).fit(X, X[:, 0])
    ResidualClusterTest.get_pairwise_distances(forest, X)


def _spanning_tree():
    from lumaplot.calculation.utils import shortest_path

    shortest_path(np.random.default_rng(0).random((10, 2)))


def _relu_regions():
    from types import SimpleNamespace

    from quorlin.testsuite.interpret.relu_llm import InterpretReLUDNN

    weights = [np.eye(2, dtype=np.float32), np.ones((2, 1), np.float32)]
    biases = [np.zeros(2, np.float32), np.zeros(1, np.float32)]
    net = SimpleNamespace(get_weights=lambda: weights, get_biases=lambda: biases)
    interpreter = InterpretReLUDNN(dataset=SimpleNamespace(feature_names=["a", "b"]), model=net)
    interpreter.fit(np.arange(8.0).reshape(4, 2) - 3)


def _adversarial_forest():
    import pandas as pd

    from quorlin.testsuite.utils.amif._adversarial_forest import AdversarialForest

    x = np.arange(40.0)
    AdversarialForest(num_trees=2, max_iters=1, verbose=False).fit(pd.DataFrame({"a": x, "b": x ** 2}))


@pytest.mark.parametrize("call", [_psi, _bins, _categories, _association, _leaf_distances, _spanning_tree,
                                  _relu_regions, _adversarial_forest])
def test_every_call_site_reads_the_setting(monkeypatch, call):
    monkeypatch.setenv(THREADS_VARIABLE, "1")
    call()
    monkeypatch.setenv(THREADS_VARIABLE, "many")
    with pytest.raises(ValueError, match=THREADS_VARIABLE):
        call()
