import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from quorlin.utils._threads import ROWS_PER_THREAD, threads_for


@pytest.mark.parametrize("rows, expected", [
    (0, 1),
    (130, 1),
    (2 * ROWS_PER_THREAD - 1, 1),
    (2 * ROWS_PER_THREAD, 2),
    (10 ** 12, os.cpu_count()),
])
def test_threads_grow_with_rows_up_to_the_cores(rows, expected):
    assert threads_for(rows) == min(expected, os.cpu_count())


def test_limit_bounds_every_pool_never_raises_one_and_restores():
    # A fresh process without the suite's one-thread setting, so the pools
    # start at their full size.
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")}
    code = textwrap.dedent("""
        import json
        import numpy, sklearn.ensemble, xgboost
        from threadpoolctl import threadpool_info, threadpool_limits
        from quorlin.utils._threads import limit_threads

        def sizes():
            return sorted((p["filepath"], p["num_threads"]) for p in threadpool_info())

        before = sizes()
        with limit_threads(100):
            small = sizes()
        with limit_threads(10 ** 12):
            large = sizes()
        with threadpool_limits(limits=1):
            with limit_threads(10 ** 12):
                nested = sizes()
        print(json.dumps([before, small, large, nested, sizes()]))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    before, small, large, nested, after = json.loads(done.stdout.strip().splitlines()[-1])
    assert {prefix for prefix, _ in before}
    assert all(n == 1 for _, n in small)
    assert large == before
    assert all(n == 1 for _, n in nested)
    assert after == before


def _library_estimator(model):
    return model.estimator if hasattr(model, "estimator") else model


@pytest.mark.parametrize("build, expected", [
    # Left to the library: the toolkit sets its own count.
    (lambda m: m.QoLGBMClassifier(verbose=-1), "bounded"),
    (lambda m: m.QoXGBRegressor(), "bounded"),
    (lambda m: __import__("lightgbm").LGBMRegressor(), "bounded"),
    # A count set on the model, also under a library's alias, is kept.
    (lambda m: m.QoLGBMClassifier(n_jobs=3), 3),
    (lambda m: m.QoLGBMClassifier(num_threads=2), None),
    (lambda m: m.QoLGBMClassifier(nthreads=2), None),
    (lambda m: m.QoXGBClassifier(nthread=2), None),
    (lambda m: m.QoXGBClassifier(n_jobs=-1), -1),
])
def test_bound_model_threads_sets_n_jobs_unless_a_count_is_set(build, expected):
    import quorlin.models as models
    from quorlin.utils._threads import bound_model_threads

    model = build(models)
    assert bound_model_threads(model, 130) is model
    n_jobs = _library_estimator(model).get_params()["n_jobs"]
    # The suite runs with OMP_NUM_THREADS=1, a limit the count never exceeds.
    assert n_jobs == (1 if expected == "bounded" else expected)


@pytest.mark.parametrize("build", [
    lambda m: m.QoCatBoostClassifier(verbose=0),
    lambda m: m.QoDecisionTreeRegressor(max_depth=2),
])
def test_bound_model_threads_leaves_models_without_n_jobs_alone(build):
    import quorlin.models as models
    from quorlin.utils._threads import bound_model_threads

    model = build(models)
    before = _library_estimator(model).get_params()
    bound_model_threads(model, 10 ** 12)
    assert _library_estimator(model).get_params() == before


def test_bound_model_threads_follows_rows_within_the_openmp_limit():
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")}
    code = textwrap.dedent("""
        import json
        from threadpoolctl import threadpool_limits
        from quorlin.models import QoLGBMRegressor
        from quorlin.utils._threads import ROWS_PER_THREAD, bound_model_threads

        def count(rows):
            return bound_model_threads(QoLGBMRegressor(), rows).estimator.n_jobs

        counts = [count(100), count(3 * ROWS_PER_THREAD), count(10 ** 12)]
        with threadpool_limits(limits=2):
            counts.append(count(10 ** 12))
        print(json.dumps(counts))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    counts = json.loads(done.stdout.strip().splitlines()[-1])
    cores = os.cpu_count()
    assert counts == [1, min(3, cores), cores, min(2, cores)]


def _moe_experts(X, y, **settings):
    """The experts of a mixture of experts: copies of its template, fitted side by side in
    threads; with the model, whose template the user built."""
    from quorlin.models import QoMoEClassifier

    model = QoMoEClassifier(n_clusters=2, cluster_method="kmeans", calibration=False, expert="lightgbm",
                            n_estimators=5, verbose=-1, **settings).fit(X, y)
    return [expert.estimator for expert in model.estimators_.values()], model.estimator.estimator


def _fused_kernel_trees(X, y, **settings):
    """The boosted trees that a fused-kernel model builds from its parameters."""
    from quorlin.models.fusekernel._impl.backends import make_backend

    backend = make_backend("lightgbm", dict({"n_estimators": 5, "verbosity": -1}, **settings)).fit(X, y)
    return [backend.model], None


@pytest.mark.parametrize("fit", [_moe_experts, _fused_kernel_trees])
def test_internal_boosting_fits_run_at_the_bounded_thread_count(fit):
    rng = np.random.RandomState(0)
    X = rng.normal(size=(200, 3))
    y = (X[:, 0] + rng.normal(scale=0.5, size=200) > 0).astype(int)
    fitted, template = fit(X, y)
    assert fitted
    for estimator in fitted:
        # The count the booster was trained with, as LightGBM records it.
        assert estimator.n_jobs == threads_for(200) == estimator.booster_.params["num_threads"]
    if template is not None:
        assert template.n_jobs is None
    fitted, _ = fit(X, y, n_jobs=2)
    assert [estimator.booster_.params["num_threads"] for estimator in fitted] == [2] * len(fitted)
