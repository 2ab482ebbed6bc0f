"""GLM trees against LightGBM's linear trees on the same data.

50,000 rows of 20 features (40,000 to train, 10,000 to score), a target with a few regimes of
linear behaviour, pairwise products and noise. One run each of: a depth-3 GLM tree, a boosted
GLM tree (the public defaults: up to 100 depth-one trees with early stopping), the same with
exactly 100 trees at learning rate 0.1, and LightGBM with ``linear_tree=True`` (100 trees, its
defaults otherwise), all at the same number of threads. Prints the fitting time and the test accuracy (MSE and R^2) of each, and the ratio of
each GLM-tree time to LightGBM's. The aim: within twice LightGBM's time.

    /root/.quorlin-venv/bin/python benchmarks/bench_glmtree.py
    QUORLIN_NUM_THREADS=1 /root/.quorlin-venv/bin/python benchmarks/bench_glmtree.py
"""
import time

import numpy as np

from lumaplot._threads import THREADS_VARIABLE, native_threads

N_ROWS, N_FEATURES, N_TRAIN = 50_000, 20, 40_000


def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    y = (np.where(X[:, 0] > 0, 2 * X[:, 1], -X[:, 2]) + np.where(X[:, 3] > 0.5, X[:, 4], 0.5 * X[:, 5])
         + 0.5 * X[:, 6] * X[:, 7] + 0.3 * X[:, 8:].sum(axis=1) + 0.3 * rng.normal(size=N_ROWS))
    return X[:N_TRAIN], X[N_TRAIN:], y[:N_TRAIN], y[N_TRAIN:]


def scores(model, X, y):
    pred = np.ravel(model.predict(X))
    mse = float(np.mean((pred - y) ** 2))
    return mse, 1 - mse / float(np.var(y))


def timed(make, X, y):
    model = make()
    start = time.perf_counter()
    model.fit(X, y)
    return model, time.perf_counter() - start


def main():
    from lightgbm import LGBMRegressor

    from quorlin.models import QoGLMTreeBoostRegressor, QoGLMTreeRegressor

    threads = native_threads()
    X_train, X_test, y_train, y_test = data()
    print(f"{N_TRAIN} training rows, {N_ROWS - N_TRAIN} test rows, {N_FEATURES} features; "
          f"threads {threads} ({THREADS_VARIABLE} / LightGBM n_jobs)")
    # Warm-up: imports, thread pools.
    QoGLMTreeBoostRegressor(n_estimators=2).fit(X_train[:2000], y_train[:2000])
    LGBMRegressor(linear_tree=True, n_estimators=2, n_jobs=threads, verbose=-1).fit(X_train[:2000], y_train[:2000])

    runs = [
        ("LightGBM linear_tree", lambda: LGBMRegressor(linear_tree=True, n_estimators=100, n_jobs=threads, verbose=-1)),
        ("GLM tree, depth 3", lambda: QoGLMTreeRegressor(max_depth=3)),
        ("boosted GLM tree", lambda: QoGLMTreeBoostRegressor(n_estimators=100)),
        # As many trees as LightGBM, at LightGBM's learning rate and without the early stop.
        ("boosted, 100 trees", lambda: QoGLMTreeBoostRegressor(n_estimators=100, learning_rate=0.1,
                                                               n_epoch_no_change=100)),
    ]
    reference = None
    print(f"{'model':24s} {'fit s':>8s} {'x LightGBM':>11s} {'test MSE':>10s} {'test R2':>8s}  trees")
    for label, make in runs:
        model, seconds = timed(make, X_train, y_train)
        mse, r2 = scores(model, X_test, y_test)
        reference = seconds if reference is None else reference
        trees = len(getattr(model, "estimators_", [])) or getattr(model, "n_estimators", 1)
        print(f"{label:24s} {seconds:8.2f} {seconds / reference:11.2f} {mse:10.4f} {r2:8.4f}  {trees}")


if __name__ == "__main__":
    main()
