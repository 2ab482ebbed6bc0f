"""Top-k leaf-kernel neighbours: native kernel against the dense NumPy count matrix.

20,000 query rows against 20,000 training rows over the 500 trees of a fitted XGBoost model;
k = 200 neighbours per query (the leaf-kernel models' default). The native kernel keeps only
the n x k result (and a few rows of counts per thread); the reference builds the whole
n x n float64 count matrix through one outer equality test per tree, then takes each row's
top k (in row blocks, so that only the count matrix itself is dense). Each method runs in its
own child process, which reports its time and its peak memory above what it held before;
both must choose the same neighbours (equal counts: the lower training row). The kernel runs
on QUORLIN_NUM_THREADS threads (default: every core).

    $QUORLIN_VENV/bin/python benchmarks/bench_leaf_kernel.py [--rows N] [--trees T]

The reference needs about 8 * N^2 bytes (3.2 GB at the default size) and a few minutes.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

K = 200


def _status(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


def _reset_peak():
    """Start the peak-memory mark at the present use (Linux)."""
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
    except OSError:
        pass


def _native_topk(queries, train):
    from lumaplot._threads import native_threads
    from quorlin import _native

    return _native.leaf_cooccurrence_topk(queries, train, K, n_threads=native_threads())


def _dense_topk(queries, train):
    from quorlin.models.kernel_xgb.core import _topk_per_row

    counts = np.zeros((queries.shape[0], train.shape[0]))
    for t in range(queries.shape[1]):
        counts += queries[:, t][:, None] == train[:, t][None, :]
    idx = np.empty((queries.shape[0], K), dtype=np.int64)
    top = np.empty((queries.shape[0], K))
    for start in range(0, queries.shape[0], 1000):
        idx[start:start + 1000], top[start:start + 1000] = _topk_per_row(counts[start:start + 1000], K)
    return idx, top


def child(method, folder):
    queries = np.load(os.path.join(folder, "queries.npy"))
    train = np.load(os.path.join(folder, "train.npy"))
    # Imports and the thread pool's start stay out of the measurement.
    _native_topk(queries[:64], train)
    _dense_topk(queries[:2], train[:K])
    _reset_peak()
    before = _status("VmRSS")
    start = time.perf_counter()
    idx, top = (_native_topk if method == "native" else _dense_topk)(queries, train)
    seconds = time.perf_counter() - start
    peak = _status("VmHWM") - before
    np.save(os.path.join(folder, method + "_idx.npy"), idx)
    np.save(os.path.join(folder, method + "_top.npy"), np.asarray(top, dtype=np.int64))
    print(json.dumps({"seconds": seconds, "peak_bytes": peak}))


def fitted_leaves(rows, trees):
    import xgboost

    from lumaplot._threads import native_threads

    rng = np.random.RandomState(0)
    X = rng.normal(size=(2 * rows, 10))
    y = np.sin(X[:, 0]) * X[:, 1] + np.abs(X[:, 2]) + 0.3 * rng.normal(size=2 * rows)
    model = xgboost.XGBRegressor(n_estimators=trees, max_depth=6, learning_rate=0.05, random_state=0,
                                 n_jobs=native_threads())
    model.fit(X[:rows], y[:rows])
    leaves = model.apply(X).astype(np.int32)
    return np.ascontiguousarray(leaves[rows:]), np.ascontiguousarray(leaves[:rows])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=20_000)
    parser.add_argument("--trees", type=int, default=500)
    parser.add_argument("--child", choices=["native", "dense"])
    parser.add_argument("--folder")
    args = parser.parse_args()
    if args.child:
        return child(args.child, args.folder)

    from lumaplot._threads import native_threads

    with tempfile.TemporaryDirectory(prefix="bench_leaf_kernel_") as folder:
        queries, train = fitted_leaves(args.rows, args.trees)
        np.save(os.path.join(folder, "queries.npy"), queries)
        np.save(os.path.join(folder, "train.npy"), train)
        print(f"{args.rows} queries x {args.rows} training rows, {args.trees} trees, k = {K}, "
              f"native threads {native_threads()}")
        results = {}
        for method in ("native", "dense"):
            done = subprocess.run([sys.executable, __file__, "--child", method, "--folder", folder],
                                  capture_output=True, text=True, check=True)
            results[method] = json.loads(done.stdout.splitlines()[-1])
        same = all(np.array_equal(np.load(os.path.join(folder, "native_" + part)),
                                  np.load(os.path.join(folder, "dense_" + part)))
                   for part in ("idx.npy", "top.npy"))
    native, dense = results["native"], results["dense"]
    print(f"native leaf_cooccurrence_topk {native['seconds']:8.2f} s   peak {native['peak_bytes'] / 2**20:9.1f} MiB")
    print(f"NumPy dense count matrix      {dense['seconds']:8.2f} s   peak {dense['peak_bytes'] / 2**20:9.1f} MiB")
    print(f"ratio: {dense['seconds'] / native['seconds']:.1f}x faster, "
          f"{dense['peak_bytes'] / max(native['peak_bytes'], 1):.0f}x less memory; same neighbours: {same}")


if __name__ == "__main__":
    main()
