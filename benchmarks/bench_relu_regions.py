"""Activation-region table and region summary of a ReLU network (two hidden layers of 40 units,
10 inputs): the native kernels against a NumPy reference that follows the same steps
(forward pass, packbits, np.unique over rows, one masked chain per new region) and against
scikit-learn's metrics called region by region.

Run: python benchmarks/bench_relu_regions.py [--rows N] [--regions K]
"""
import argparse
import copy
import time

import numpy as np
from scipy.special import expit
from sklearn.metrics import mean_squared_error, roc_auc_score

from lumaplot._threads import native_threads
from quorlin import _native


def network(rng, p=10, widths=(40, 40)):
    sizes = (p,) + widths + (1,)
    weights = [(rng.normal(size=(a, b)) / np.sqrt(a)).astype(np.float32) for a, b in zip(sizes[:-1], sizes[1:])]
    biases = [rng.normal(size=b).astype(np.float32) for b in sizes[1:]]
    return weights, biases


def numpy_table(X, weights, biases):
    h, flags = X, []
    for w, b in zip(weights[:-1], biases[:-1]):
        z = h @ w + b
        flags.append((z >= 0).astype(np.uint8))
        h = np.maximum(z, 0)
    confs = np.hstack(flags)
    packed = np.packbits(confs, axis=1)
    _, first, inverse, counts = np.unique(packed, axis=0, return_index=True, return_inverse=True,
                                          return_counts=True)
    widths = [w.shape[1] for w in weights[:-1]]
    models = []
    for row in first:
        conf = confs[row]
        masked = copy.deepcopy(weights)
        offset = 0
        for layer, width in enumerate(widths):
            masked[layer + 1][conf[offset:offset + width] == 0, :] = 0
            offset += width
        chain = masked[-1]
        b = biases[-1].astype(float)
        for layer in range(len(masked) - 2, -1, -1):
            b = b + biases[layer] @ chain
            chain = (masked[layer] @ chain).ravel()
        models.append((chain, b))
    return inverse.ravel(), models


def native_table(X, weights, biases, threads):
    packed = _native.relu_patterns(X, weights, biases, n_threads=threads)
    region, first, _ = _native.relu_region_lookup(packed, packed[:0].copy())
    coef, intercept = _native.relu_region_models(packed[first], weights, biases, n_threads=threads)
    return region, coef, intercept


def best_of(fn, repeat=3):
    best = np.inf
    for _ in range(repeat):
        start = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - start)
    return best, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--regions", type=int, default=200, help="populated regions scored in the summary")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    weights, biases = network(rng)
    X = rng.normal(size=(args.rows, weights[0].shape[0]))
    threads = native_threads()

    t_np, (region_np, models) = best_of(lambda: numpy_table(X, weights, biases), repeat=1)
    t_1, _ = best_of(lambda: native_table(X, weights, biases, 1))
    t_n, (region, coef, intercept) = best_of(lambda: native_table(X, weights, biases, threads))
    print("region table, %d rows, %d regions" % (args.rows, coef.shape[0]))
    print("  numpy reference       %8.3f s" % t_np)
    print("  native, 1 thread      %8.3f s  (x%.0f)" % (t_1, t_np / t_1))
    print("  native, %2d threads    %8.3f s  (x%.0f)" % (threads, t_n, t_np / t_n))
    assert len(models) == coef.shape[0]

    # Summary: local and global measures of the most populated regions.
    counts = np.bincount(region)
    which = np.argsort(-counts, kind="stable")[:args.regions].astype(np.int64)
    y_reg = X[:, 0] + rng.normal(size=len(X))
    y_clf = (rng.random(len(X)) < expit(X[:, 1])) * 1.0
    w = rng.uniform(0.5, 2.0, len(X))

    def sklearn_scores(y, classification):
        out = []
        for k in which:
            z = X @ coef[k] + intercept[k]
            p = expit(z) if classification else z
            rows = region == k
            if classification:
                local = roc_auc_score(y[rows], p[rows], sample_weight=w[rows]) if y[rows].std() > 0 else np.nan
                out.append((local, roc_auc_score(y, p, sample_weight=w)))
            else:
                out.append((mean_squared_error(y[rows], p[rows], sample_weight=w[rows]),
                            mean_squared_error(y, p, sample_weight=w)))
        return out

    for name, y, classification in (("MSE", y_reg, False), ("AUC", y_clf, True)):
        t_sk, reference = best_of(lambda: sklearn_scores(y, classification), repeat=1)
        t_nat, (local, overall) = best_of(lambda: _native.relu_region_scores(
            X, y, w, region, coef, intercept, which, classification=classification, n_threads=threads))
        err = np.nanmax(np.abs(np.array(reference) - np.column_stack([local, overall])))
        print("summary %s of %d regions over %d rows" % (name, len(which), len(X)))
        print("  scikit-learn per region %8.3f s" % t_sk)
        print("  native, %2d threads      %8.3f s  (x%.0f, largest difference %.1e)"
              % (threads, t_nat, t_sk / t_nat, err))


if __name__ == "__main__":
    main()
