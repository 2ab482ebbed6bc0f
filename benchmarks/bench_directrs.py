"""DirectRS backfitting: native block-diagonal solve against scikit-learn's Ridge on the dense
leaf embedding.

An XGBoost regressor of 200 trees of depth 6 is fitted on 100,000 x 50 rows. DirectRS
(one backfitting pass, ridge_alpha 100) is fitted on all of it with the native path. The
dense path (per tree an N x n_leaves * 51 embedding and scikit-learn's Ridge) cannot hold
100,000 rows, so both paths also run on a subsample of rows and the leading trees, where their
heads are compared. Prints times and peak resident memory of each step. The native kernels run
on QUORLIN_NUM_THREADS threads (default: every core).

    $QUORLIN_VENV/bin/python benchmarks/bench_directrs.py
"""
import time

import numpy as np
from sklearn.linear_model import Ridge

from lumaplot._threads import native_threads
from quorlin.models import QoDirectRSRegressor, QoXGBRegressor
from quorlin.models.directrs.core import DirectRSCore

N_ROWS, N_FEATURES, N_TREES, DEPTH = 100_000, 50, 200, 6
SUB_ROWS, SUB_TREES = 2_000, 20


def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    y = (X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + 0.5 * X[:, 3] ** 2 + X[:, 4:10].sum(axis=1)
         + rng.normal(scale=0.3, size=N_ROWS))
    return X, y


def reset_peak():
    """Restart the peak resident size count (Linux); False where the kernel refuses."""
    try:
        with open("/proc/self/clear_refs", "w") as file:
            file.write("5")
        return True
    except OSError:
        return False


def status_mb(key):
    with open("/proc/self/status") as file:
        for line in file:
            if line.startswith(key):
                return int(line.split()[1]) / 1024
    return float("nan")


def measured(label, func):
    exact = reset_peak()
    before = status_mb("VmRSS")
    start = time.perf_counter()
    result = func()
    elapsed = time.perf_counter() - start
    note = "" if exact else " (process peak)"
    peak = status_mb("VmHWM")
    print(f"{label:<58s} {elapsed:8.2f} s   peak RSS {peak:7.0f} MB (+{peak - before:5.0f} MB){note}")
    return result, elapsed


def dense_backfit(core, X, y):
    """One pass of the plain route: scikit-learn's Ridge on each tree's dense embedding."""
    regions = core._extract_regions(X)
    preds = np.array([core._leaf_values[t][regions[:, t]] for t in range(core.n_trees)])
    total = core.bias + preds.sum(axis=0)
    heads = []
    for t in range(core.n_trees):
        phi = core._build_tree_embedding(X, t, regions[:, t])
        head = Ridge(alpha=core.ridge_alpha).fit(phi, y - (total - preds[t]))
        new = head.predict(phi)
        total += new - preds[t]
        preds[t] = new
        heads.append(head)
    return heads


def main():
    X, y = data()
    print(f"{N_ROWS} x {N_FEATURES} rows, XGBoost {N_TREES} trees of depth {DEPTH}, "
          f"native threads {native_threads()}")
    base, _ = measured("XGBoost fit", lambda: QoXGBRegressor(n_estimators=N_TREES, max_depth=DEPTH, n_jobs=-1,
                                                              random_state=0).fit(X, y))
    full, _ = measured(f"DirectRS parse of the {N_TREES} trees", lambda: DirectRSCore(base))
    _, t_full = measured(f"DirectRS native fit (one pass), {N_ROWS} rows", lambda: full.fit(X, y))
    measured(f"DirectRS predict, {N_ROWS} rows", lambda: full.predict(X))
    measured(f"DirectRS explain_local, {N_ROWS} rows", lambda: full.explain_local(X))
    model, t_model = measured("QoDirectRSRegressor(base).fit, parse included", lambda: QoDirectRSRegressor(base).fit(X, y))
    print(f"  {sum(full._tree_n_leaves)} leaves; R² {model.score(X, y):.4f} (XGBoost {base.score(X, y):.4f}); "
          f"a dense embedding of all rows would take "
          f"{8 * N_ROWS * max(full._tree_n_leaves) * (N_FEATURES + 1) / 2**30:.1f} GB per tree")

    Xs, ys = X[:SUB_ROWS], y[:SUB_ROWS]
    native = DirectRSCore(base, n_trees_used=SUB_TREES)
    core = DirectRSCore(base, n_trees_used=SUB_TREES)
    _, t_native = measured(f"native fit, {SUB_ROWS} rows, {SUB_TREES} trees", lambda: native.fit(Xs, ys))
    core._compute_operators_and_stretch()
    heads, t_dense = measured(f"scikit-learn Ridge, dense, {SUB_ROWS} rows, {SUB_TREES} trees",
                              lambda: dense_backfit(core, Xs, ys))
    gap = max(np.abs(mine.coef_ - ref.coef_).max() for mine, ref in zip(native.tree_ridges, heads))
    print(f"  ratio on the subsample {t_dense / t_native:8.1f}x; largest coefficient difference {gap:.2e}")
    print(f"  dense route scaled to {N_ROWS} rows and {N_TREES} trees (at least linear in both): "
          f">= {t_dense * (N_ROWS / SUB_ROWS) * (N_TREES / SUB_TREES) / 3600:.1f} h, against {t_full:.1f} s native "
          f"({t_model:.1f} s with the parse)")


if __name__ == "__main__":
    main()
