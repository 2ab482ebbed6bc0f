"""Permutation importance, partial dependence and H-statistic of one XGBoost model: the
explanation tests against scikit-learn's own routines on the same rows, in one run.

The tests score all shuffled copies of the permutation importance in few model
calls (bounded batches) and evaluate the model once per grid (one call for all
grid points of a feature or a pair); scikit-learn calls the model once per
shuffled copy and once per grid point. The H-statistic reference is the same
statistic built from scikit-learn's ``partial_dependence`` for every feature and
every pair. Each pair of timings is repeated in turn (test, reference, test,
...); the medians and their ratio are printed (speed-up: the reference's time
over the test's, above 1 when the test is faster), with the time the model
itself takes to predict every row that the reference hands it: no batching can
bring a test below that.

Run: python benchmarks/bench_explain.py [--rows N] [--features P] [--trees T] [--repeats R] [--no-hstatistic]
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


def seconds(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def interleaved(ours, reference, repeats):
    """Median wall times of the two callables run in turn ``repeats`` times, and their last
    results."""
    times = ([], [])
    for _ in range(repeats):
        for spent, fn in zip(times, (ours, reference)):
            elapsed, out = seconds(fn)
            spent.append(elapsed)
            if fn is ours:
                ours_out = out
            else:
                ref_out = out
    return float(np.median(times[0])), float(np.median(times[1])), ours_out, ref_out


def predictions_alone(model, X, copies, repeats):
    """Median time of the model's own predictions over ``copies`` stacked copies of X."""
    stacked = np.tile(X, (copies, 1))
    return float(np.median([seconds(lambda: model.predict(stacked))[0] for _ in range(repeats)]))


def report(label, t_ours, t_ref, t_model):
    print("%-14s %10.3f %12.3f %9.2f %14.3f %9.2f" % (label, t_ours, t_ref, t_ref / t_ours, t_model,
                                                      t_ref / t_model))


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
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--no-hstatistic", action="store_true", help="leave out the (slow) H-statistic")
    args = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="bench_explain_"))

    from sklearn.inspection import partial_dependence, permutation_importance

    from quorlin.testsuite.explain.hstatistic import HStatistics
    from quorlin.testsuite.explain.pdp import PDPExplainer
    from quorlin.testsuite.explain.pfi import PFIExplainer

    ds, model = make_case(args.rows, args.features, args.trees)
    X, y, _ = ds.get_X_y_data("test")
    n, repeats = X.shape[1], args.repeats
    print("rows %d, features %d, trees %d (XGBoost, one thread); medians of %d interleaved repeats"
          % (X.shape[0], n, args.trees, repeats))
    print("%-14s %10s %12s %9s %14s %9s" % ("", "test (s)", "sklearn (s)", "speed-up", "predict (s)", "bound"))

    n_repeats = 5
    t_ours, t_ref, ours, ref = interleaved(
        lambda: PFIExplainer(ds, model).run(sample_size=None, n_repeats=n_repeats),
        lambda: permutation_importance(model, X, y.ravel(), n_repeats=n_repeats, random_state=0), repeats)
    assert np.allclose(ours.value["Importance"], np.clip(ref.importances_mean, 0, None))
    report("PFI", t_ours, t_ref, predictions_alone(model, X, 1 + n * n_repeats, repeats))

    t_ours, t_ref, ours, ref = interleaved(
        lambda: PDPExplainer(ds, model).run(sample_size=None, response_method="auto"),
        lambda: [partial_dependence(model, X, [j], grid_resolution=20, percentiles=(0, 1),
                                    kind="average")["average"][0] for j in range(n)], repeats)
    assert all(np.allclose(v["Effect"], r) for v, r in zip(ours.value, ref))
    report("PDP (1-D all)", t_ours, t_ref, predictions_alone(model, X, 20 * n, repeats))

    if args.no_hstatistic:
        return
    counting = CountingModel(model)
    t_ours, t_ref, ours, ref = interleaved(lambda: HStatistics(ds, counting).run(sample_size=None),
                                           lambda: sklearn_hstatistic(model, X, list(range(n)), 10), 1)
    assert np.allclose(ours.table.to_numpy(), ref, equal_nan=True)
    report("H-statistic", t_ours, t_ref, predictions_alone(model, X, 1 + 10 * n + 100 * n * (n - 1) // 2, 1))
    print("H-statistic model calls: %d for %d features and %d pairs (1 mean + 1 per feature + 1 per pair)"
          % (counting.calls, n, n * (n - 1) // 2))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
