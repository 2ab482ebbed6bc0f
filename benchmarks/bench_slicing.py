"""Slicing core against a pandas groupby reference.

100,000 rows x 20 numerical features, 10 uniform bins each. Both sides do the
same work: bin every row of every feature, list the rows of every segment (or
of every cell of a feature pair) and compute the per-segment MSE. Prints the
time of each side and their ratio.

    $QUORLIN_VENV/bin/python benchmarks/bench_slicing.py
"""
import time

import numpy as np
import pandas as pd

from lumaplot._threads import native_threads
from quorlin.testsuite.utils import slicing_utils as su
from quorlin.testsuite.utils.metric_utils import safe_mean_squared_error

N_ROWS, N_FEATURES, N_BINS, REPEATS = 100_000, 20, 10, 5


def bin_codes(column, edges):
    # The toolkit's bin rule: digitize on the interior edges; missing rows a bin of their own after the others.
    return np.where(np.isnan(column), len(edges) - 1, np.digitize(column, edges[1:-1], right=False))


def best_of(func, repeats=REPEATS):
    best = np.inf
    for _ in range(repeats):
        start = time.perf_counter()
        result = func()
        best = min(best, time.perf_counter() - start)
    return best, result


def main():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    X[rng.rand(N_ROWS, N_FEATURES) < 0.01] = np.nan
    y = np.nan_to_num(X[:, 0]) * 2 + rng.normal(size=N_ROWS)
    pred = np.nan_to_num(X[:, 0]) * 2
    names = ["X%d" % j for j in range(N_FEATURES)]
    bins_dict, _ = su.get_slicing_bins(X, feature_names=names, method="uniform", bins=N_BINS)
    edges = [bins_dict[n] for n in names]
    columns = X.T  # feature rows as a strided view: no copy of the table
    scorer = su._SegmentScorer("MSE", safe_mean_squared_error, y, pred)
    targets = scorer.native_targets[1][0]
    sq_err = (y - pred) ** 2

    # --- one feature: every feature, every segment -------------------------------------
    def ours_1d():
        groups, sums = su._bin_segments(columns, edges, False, targets=targets, return_codes=False)
        return [(g[1], s[:, 0] / s[:, 3]) for g, s in zip(groups, sums)]

    def pandas_1d():
        out = []
        for j in range(N_FEATURES):
            codes = bin_codes(columns[j], edges[j])
            grouped = pd.Series(sq_err).groupby(codes)
            out.append((grouped.indices, grouped.mean()))
        return out

    t_ours, ours = best_of(ours_1d)
    t_ref, ref = best_of(pandas_1d)
    for (segs, mse), (indices, mean) in zip(ours, ref):
        for k, rows in indices.items():
            assert np.array_equal(segs[k], rows)
        assert np.allclose(mse[mean.index.values], mean.values, rtol=1e-10)
    print("one feature  (%d features): native %.4f s, pandas groupby %.4f s, ratio %.1fx"
          % (N_FEATURES, t_ours, t_ref, t_ref / t_ours))

    # --- two features: adjacent pairs, every cell ----------------------------------------
    pairs = [(j, (j + 1) % N_FEATURES) for j in range(N_FEATURES)]
    groups, _ = su._bin_segments(columns, edges, False)
    codes = [g[0] for g in groups]
    n_seg = [len(g[2]) - 1 for g in groups]  # the bins, then the segment of missing rows

    def ours_2d():
        return [su._cell_segments(codes[a], n_seg[a], codes[b], n_seg[b], targets=targets) for a, b in pairs]

    def pandas_2d():
        out = []
        for a, b in pairs:
            c1 = bin_codes(columns[a], edges[a])
            c2 = bin_codes(columns[b], edges[b])
            grouped = pd.Series(sq_err).groupby([c1, c2])
            out.append((grouped.indices, grouped.mean()))
        return out

    t_ours2, ours2 = best_of(ours_2d)
    t_ref2, ref2 = best_of(pandas_2d)
    for (a, b), (cells, _, _, sums), (indices, mean) in zip(pairs, ours2, ref2):
        for (i, j), rows in indices.items():
            assert np.array_equal(cells[i * n_seg[b] + j], rows)
    print("two features (%d pairs):    native %.4f s, pandas groupby %.4f s, ratio %.1fx"
          % (len(pairs), t_ours2 + 0.0, t_ref2, t_ref2 / t_ours2))
    print("native threads: %d (QUORLIN_NUM_THREADS)" % native_threads())


if __name__ == "__main__":
    main()
