"""Geometric feature kernels against their NumPy references.

1. Variance ranking of product columns: the native pass over every pair, triplet and
   quadruplet of a float32 table against one np.var per materialised product column (the
   chosen combinations must agree).
2. Blade spectrum: the native neighbourhood energies against the whole-array NumPy form
   (gathers of every neighbour pair and a batch of 3 x 3 determinants).

Run: python benchmarks/bench_geometry.py [--rows N] [--columns D]
"""
import argparse
import time
from itertools import combinations

import numpy as np

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.data.feature_engineering.korvane.row_geometry import BladeSpectrum


def best_of(fn, repeat):
    best, out = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def numpy_variances(X, order):
    values = []
    for combo in combinations(range(X.shape[1]), order):
        column = X[:, combo[0]]
        for j in combo[1:]:
            column = column * X[:, j]
        values.append(np.var(column))
    return np.array(values, dtype=np.float32)


def numpy_energies(pool, idx, triples, scale):
    V = pool[idx]
    k = idx.shape[1]
    E1 = np.linalg.norm(V, axis=2).sum(axis=1)
    a, b = np.triu_indices(k, k=1)
    u, w = V[:, a, :], V[:, b, :]
    q = np.sum(u * u, axis=2) * np.sum(w * w, axis=2) - np.sum(u * w, axis=2) ** 2
    E2 = np.sqrt(np.maximum(q, 0)).sum(axis=1)
    vectors = V[:, triples, :]
    G = np.einsum("ntad,ntbd->ntab", vectors, vectors)
    E3 = scale * np.sqrt(np.maximum(np.linalg.det(G), 0)).sum(axis=1)
    return np.column_stack([E1, E2, E3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--columns", type=int, default=30)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    threads = native_threads()
    X = (rng.normal(size=(args.rows, args.columns)) * rng.uniform(0.2, 5, args.columns)).astype(np.float32)
    print(f"variance ranking, {args.rows} x {args.columns} float32, native on {threads} thread(s)")
    for order, d in ((2, args.columns), (3, args.columns), (4, min(args.columns, 20))):
        table = np.ascontiguousarray(X[:, :d])
        native_t, native = best_of(lambda: _native.product_variances(table, order, n_threads=threads), args.repeat)
        numpy_t, reference = best_of(lambda: numpy_variances(table, order), 1)
        cap = 50
        same = np.array_equal(np.argsort(native)[-cap:], np.argsort(reference)[-cap:])
        print(f"  order {order}, {len(native):6d} combinations: native {native_t * 1e3:8.1f} ms, "
              f"NumPy {numpy_t * 1e3:9.1f} ms ({numpy_t / native_t:6.1f}x); bitwise equal "
              f"{np.array_equal(native, reference)}, top {cap} equal {same}")

    n_train, n_query, k, d = 5000, args.rows, 11, 8
    train = rng.normal(size=(n_train, d)).astype(np.float32)
    bs = BladeSpectrum(n_neighbors=k - 1).fit(train)
    query = rng.normal(size=(n_query, d)).astype(np.float32)
    idx = bs.nn_.kneighbors(bs.whitener_.transform(query), n_neighbors=k, return_distance=False)
    triples = np.array(list(combinations(range(k), 3)), dtype=np.int32)[
        np.random.RandomState(42).choice(165, 50, replace=False)]
    pool = np.ascontiguousarray(bs.X_train_w_)
    native_t, native = best_of(lambda: _native.blade_energies(pool, idx, triples, 3.3, n_threads=threads), args.repeat)
    numpy_t, reference = best_of(lambda: numpy_energies(pool, idx, triples, 3.3), args.repeat)
    print(f"blade energies, {n_query} rows, k={k}, d={d}, 50 triples: native {native_t * 1e3:.1f} ms, "
          f"NumPy {numpy_t * 1e3:.1f} ms ({numpy_t / native_t:.1f}x); max relative difference "
          f"{np.max(np.abs(native - reference) / (np.abs(reference) + 1e-12)):.2e}")


if __name__ == "__main__":
    main()
