"""Hard tree co-membership block of the fused-kernel models: the native kernel against the
sparse-product route and against the leaf-proximity kernel on the same rows.

6,000 x 6,000 rows over the 400 trees of a depth-6 XGBoost forest (the fused-kernel
support at its default cap and the default backend). The native kernel counts the leaves
two rows share either by bucketing the right-hand rows by (tree, leaf) and walking the
buckets of every left row's leaves (work: the matching pairs), or, given the vocabulary's
tree blocks as the model passes them, by comparing the rows tree by tree as narrow leaf
codes, many trees per vector instruction (the leaf-proximity kernel's loop); it takes the
cheaper route, both give the same block. The reference forms the SciPy sparse product of
the two one-hot membership matrices, densifies it and divides by the tree count. Leaf
proximity of the same leaf matrix shows what the comparison costs on its own. Everything
runs in this one process; the script prints the time and the peak memory above the start
of each route (resident-set high-water mark, reset before each route) and checks that all
agree. The native kernels run on QUORLIN_NUM_THREADS threads (default: every core).

    $QUORLIN_VENV/bin/python benchmarks/bench_comembership.py
"""
import gc
import time

import numpy as np
import torch

from lumaplot._threads import native_threads
from quorlin.models.fusekernel._impl.trees import _LeafVocab

N_ROWS, N_TREES, DEPTH = 6_000, 400, 6


def forest_leaves():
    import xgboost

    rng = np.random.default_rng(0)
    X = rng.normal(size=(N_ROWS, 8))
    y = np.sin(X[:, 0]) * X[:, 1] + X[:, 2] ** 2 + rng.normal(scale=0.3, size=N_ROWS)
    model = xgboost.XGBRegressor(n_estimators=N_TREES, max_depth=DEPTH, learning_rate=0.05,
                                 subsample=0.8, colsample_bytree=0.8, random_state=42)
    model.fit(X, y)
    return model.apply(X).astype(np.int64)


def _status(field):
    with open("/proc/self/status") as handle:
        for line in handle:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
    return 0


def _reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
        return True
    except OSError:
        return False


def measured(func):
    gc.collect()
    exact = _reset_peak()
    base = _status("VmRSS:")
    start = time.perf_counter()
    result = func()
    seconds = time.perf_counter() - start
    peak = _status("VmHWM:") - base
    return result, seconds, peak, exact


def sparse_route(Z, T):
    return torch.from_numpy((Z @ Z.T).toarray() / T).to(torch.float32)


def native_route(Z, T, offsets=None):
    """The native block; with the vocabulary's tree blocks (``offsets``) as the model passes them."""
    from quorlin import _native

    ptr = np.ascontiguousarray(Z.indptr, dtype=np.int64)
    idx = np.ascontiguousarray(Z.indices, dtype=np.int64)
    block = _native.comembership(ptr, idx, ptr, idx, int(Z.shape[1]), float(T), offsets,
                                 n_threads=native_threads())
    return torch.from_numpy(block)


def proximity_route(leaves):
    from quorlin import _native

    codes = np.ascontiguousarray(leaves, dtype=np.int32)
    return torch.from_numpy(_native.leaf_proximity(codes, codes, n_threads=native_threads()))


def main():
    leaves = forest_leaves()
    vocab = _LeafVocab(leaves)
    Z = vocab.transform(leaves)
    offsets = np.ascontiguousarray(vocab._off, dtype=np.int64)
    T = leaves.shape[1]
    print(f"{N_ROWS} x {N_ROWS} rows, {T} trees of depth {DEPTH}, {Z.shape[1]} leaf columns, "
          f"threads {native_threads()}")
    native, t_native, m_native, exact = measured(lambda: native_route(Z, T, offsets))
    del native
    walked, t_walked, m_walked, _ = measured(lambda: native_route(Z, T))
    del walked
    proximity, t_proximity, m_proximity, _ = measured(lambda: proximity_route(leaves))
    del proximity
    sparse, t_sparse, m_sparse, _ = measured(lambda: sparse_route(Z, T))
    native = native_route(Z, T, offsets)
    assert torch.equal(native, native_route(Z, T)) and torch.equal(native, proximity_route(leaves))
    assert torch.allclose(native, sparse, atol=1e-6)
    note = "" if exact else "  (peak not reset: /proc/self/clear_refs unavailable)"
    print(f"native block (as the model calls it) {t_native:8.3f} s   peak {m_native / 2**20:8.0f} MB{note}")
    print(f"native block, bucket walk only       {t_walked:8.3f} s   peak {m_walked / 2**20:8.0f} MB   "
          f"time ratio {t_walked / t_native:5.1f}x")
    print(f"leaf proximity, same rows            {t_proximity:8.3f} s   peak {m_proximity / 2**20:8.0f} MB   "
          f"co-membership takes {t_native / t_proximity:5.2f}x its time")
    print(f"SciPy sparse product, dense          {t_sparse:8.3f} s   peak {m_sparse / 2**20:8.0f} MB   "
          f"time ratio {t_sparse / t_native:5.1f}x   memory ratio "
          f"{m_sparse / max(m_native, 1):5.1f}x")
    print(f"output block {native.numel() * 4 / 2**20:.0f} MB float32")


if __name__ == "__main__":
    main()
