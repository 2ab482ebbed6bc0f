"""Per-cluster scores of the residual-cluster comparison against a per-cluster scikit-learn loop.

200,000 rows, 50 clusters, with sample weights. Both sides score every cluster of every
model: the native segment pass (one pass over the rows) for MSE and AUC, and the registry's
scoring function on each cluster's rows. Prints the time of each side, their ratio and the
largest difference of the scores.

    $QUORLIN_VENV/bin/python benchmarks/bench_cluster_scores.py
"""
import time

import numpy as np

from quorlin.testsuite.compare.residual_cluster import cluster_scores
from quorlin.testsuite.utils.metric_utils import safe_mean_squared_error, safe_roc_auc_score

N_ROWS, N_CLUSTERS, REPEATS = 200_000, 50, 3


def best_of(func, repeats=REPEATS):
    best = np.inf
    for _ in range(repeats):
        start = time.perf_counter()
        result = func()
        best = min(best, time.perf_counter() - start)
    return best, result


def loop(scoring, y, prediction, weight, labels, ids):
    return np.array([scoring(y[labels == c], prediction[labels == c], sample_weight=weight[labels == c])
                     for c in ids])


def main():
    rng = np.random.RandomState(0)
    labels = rng.randint(0, N_CLUSTERS, N_ROWS)
    weight = rng.uniform(0.5, 2.0, N_ROWS)
    ids = rng.permutation(N_CLUSTERS)
    cases = {
        "MSE": (safe_mean_squared_error, rng.normal(size=N_ROWS), rng.normal(size=N_ROWS)),
        "AUC": (safe_roc_auc_score, (rng.uniform(size=N_ROWS) < 0.4).astype(float), rng.uniform(size=N_ROWS)),
    }
    for metric, (scoring, y, prediction) in cases.items():
        native_time, (native, _) = best_of(lambda: cluster_scores(metric, scoring, y, prediction, weight, labels,
                                                                  ids))
        loop_time, reference = best_of(lambda: loop(scoring, y, prediction, weight, labels, ids))
        print("%-4s native %.4f s   per-cluster loop %.4f s   ratio %.1fx   max |diff| %.2e"
              % (metric, native_time, loop_time, loop_time / native_time, np.max(np.abs(native - reference))))


if __name__ == "__main__":
    main()
