"""Leaf co-occurrence of a random forest: native kernel against NumPy and SciPy.

20,000 rows against 2,000 reference rows over the 200 trees of a depth-5 forest
(the residual-clustering case: every row against the k-medoids subsample).
References: a NumPy broadcast in row blocks that fit in memory, and SciPy's
Hamming ``cdist``. Prints the times and the ratios; the aim is at least 20x. The kernel
runs on QUORLIN_NUM_THREADS threads (default: every core).

    $QUORLIN_VENV/bin/python benchmarks/bench_leaf_similarity.py
"""
import time

import numpy as np
from scipy.spatial.distance import cdist
from sklearn.ensemble import RandomForestRegressor

from lumaplot._threads import native_threads
from quorlin import _native

N_ROWS, N_REF, N_TREES, DEPTH = 20_000, 2_000, 200, 5
BLOCK_BYTES = 256 * 2**20


def forest_leaves():
    rng = np.random.RandomState(0)
    x = rng.normal(size=(N_ROWS, 8))
    y = np.abs(x[:, 0] * x[:, 1]) + np.sin(x[:, 2]) + rng.normal(scale=0.3, size=N_ROWS)
    forest = RandomForestRegressor(n_estimators=N_TREES, max_depth=DEPTH, random_state=0, n_jobs=-1)
    forest.fit(x, y)
    leaves = forest.apply(x).astype(np.int32)
    ref = leaves[rng.choice(N_ROWS, N_REF, replace=False)]
    return np.ascontiguousarray(leaves), np.ascontiguousarray(ref)


def numpy_blocked(a, b):
    out = np.empty((a.shape[0], b.shape[0]))
    rows = max(1, BLOCK_BYTES // (b.shape[0] * b.shape[1]))
    for start in range(0, a.shape[0], rows):
        block = a[start:start + rows]
        out[start:start + rows] = (block[:, None, :] != b[None, :, :]).mean(axis=2)
    return out


def timed(func, *args):
    start = time.perf_counter()
    result = func(*args)
    return result, time.perf_counter() - start


def main():
    a, b = forest_leaves()
    threads = native_threads()
    print(f"{N_ROWS} x {N_REF} rows, {N_TREES} trees of depth {DEPTH}, threads {threads}")
    _native.leaf_hamming(a[:64], b, n_threads=threads)  # warm-up: thread pool
    native, t_native = timed(lambda: _native.leaf_hamming(a, b, n_threads=threads))
    broadcast, t_numpy = timed(numpy_blocked, a, b)
    scipy, t_scipy = timed(cdist, a, b, "hamming")
    assert np.array_equal(native, broadcast) and np.allclose(native, scipy)
    print(f"native leaf_hamming      {t_native:8.3f} s")
    print(f"NumPy broadcast, blocked {t_numpy:8.3f} s   ratio {t_numpy / t_native:6.1f}x")
    print(f"SciPy cdist hamming      {t_scipy:8.3f} s   ratio {t_scipy / t_native:6.1f}x")


if __name__ == "__main__":
    main()
