"""Permutation importance, partial dependence and H-statistic of one XGBoost model: the
explanation tests against scikit-learn's own routines on the same rows, in one run.

The tests evaluate the model once per grid (one call for all grid points of a
feature or a pair); scikit-learn's partial dependence calls it once per grid
point. The H-statistic reference is the same statistic built from scikit-learn's
``partial_dependence`` for every feature and every pair.

Run: python benchmarks/bench_explain.py [--rows N] [--features P] [--trees T]
"""
import argparse
import os
import sys
import tempfile
import time

import numpy as np
import pandas as pd


def make_case(rows, n_features, trees, seed=0):
    from quorlin import DataSet
    from quorlin.models import QoXGBRegressor

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(2 * rows, n_features))
    y = X[:, 0] + np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + rng.normal(scale=0.3, size=2 * rows)
    frame = pd.DataFrame(X, columns=["x%d" % j for j in range(n_features)])
    frame["y"] = y
    ds = DataSet()
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    model = QoXGBRegressor(n_estimators=trees, max_depth=4, random_state=0, n_jobs=1)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


class CountingModel:
    """Counts the prediction calls that reach the model."""

    def __init__(self, model):
        self.model = model
        self.calls = 0

    def __getattr__(self, name):
        return getattr(self.model, name)

    def predict(self, X):
        self.calls += 1
        return self.model.predict(X)


def timed(fn, repeat=1):
    """Best wall time of ``repeat`` runs, and the last result."""
    best = np.inf
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def sklearn_hstatistic(model, X, features_idx, grid_resolution):
    from sklearn.inspection import partial_dependence

    mu = np.mean(model.predict(X))
    one = {j: partial_dependence(model, X, [j], grid_resolution=grid_resolution, percentiles=(0, 1),
                                 kind="average", method="brute")["average"][0] - mu for j in features_idx}
    n = len(features_idx)
    out = np.full((n, n), np.nan)
    for a in range(n):
        for b in range(a + 1, n):
            i, j = features_idx[a], features_idx[b]
            joint = partial_dependence(model, X, [i, j], grid_resolution=grid_resolution, percentiles=(0, 1),
                                       kind="average", method="brute")["average"][0] - mu
            purified = joint - one[i][:, None] - one[j][None, :]
            out[a, b] = out[b, a] = np.sum(purified ** 2) / np.sum(joint ** 2)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=5000)
    parser.add_argument("--features", type=int, default=6)
    parser.add_argument("--trees", type=int, default=200)
    args = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="bench_explain_"))

    from sklearn.inspection import partial_dependence, permutation_importance

    from quorlin.testsuite.explain.hstatistic import HStatistics
    from quorlin.testsuite.explain.pdp import PDPExplainer
    from quorlin.testsuite.explain.pfi import PFIExplainer

    ds, model = make_case(args.rows, args.features, args.trees)
    X, y, _ = ds.get_X_y_data("test")
    print("rows %d, features %d, trees %d (XGBoost, one thread)" % (X.shape[0], X.shape[1], args.trees))
    print("%-14s %10s %12s %7s" % ("", "test (s)", "sklearn (s)", "ratio"))

    t_ours, ours = timed(lambda: PFIExplainer(ds, model).run(sample_size=None, n_repeats=5), 3)
    t_ref, ref = timed(lambda: permutation_importance(model, X, y.ravel(), n_repeats=5, random_state=0), 3)
    assert np.allclose(ours.value["Importance"], np.clip(ref.importances_mean, 0, None))
    print("%-14s %10.3f %12.3f %7.2f" % ("PFI", t_ours, t_ref, t_ours / t_ref))

    t_ours, ours = timed(lambda: PDPExplainer(ds, model).run(sample_size=None, response_method="auto"), 3)
    t_ref, ref = timed(lambda: [partial_dependence(model, X, [j], grid_resolution=20, percentiles=(0, 1),
                                                   kind="average")["average"][0] for j in range(X.shape[1])], 3)
    assert all(np.allclose(v["Effect"], r) for v, r in zip(ours.value, ref))
    print("%-14s %10.3f %12.3f %7.2f" % ("PDP (1-D all)", t_ours, t_ref, t_ours / t_ref))

    counting = CountingModel(model)
    t_ours, ours = timed(lambda: HStatistics(ds, counting).run(sample_size=None))
    t_ref, ref = timed(lambda: sklearn_hstatistic(model, X, list(range(X.shape[1])), 10))
    assert np.allclose(ours.table.to_numpy(), ref, equal_nan=True)
    n = X.shape[1]
    print("%-14s %10.3f %12.3f %7.2f" % ("H-statistic", t_ours, t_ref, t_ours / t_ref))
    print("H-statistic model calls: %d for %d features and %d pairs (1 mean + 1 per feature + 1 per pair)"
          % (counting.calls, n, n * (n - 1) // 2))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
