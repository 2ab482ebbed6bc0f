"""Association table on a 50,000 x 30 frame: native single pass against the pair-by-pair
pure-Python reference built from the single-pair measures.

Run: python benchmarks/bench_association.py [--rows N] [--method xicor]
"""
import argparse
import time
import warnings

import numpy as np

from quorlin.data.utils.correlation import (
    calculate_corr,
    correlation_ratio,
    num_num_correlation,
    symmetric_theil_u,
)


def make_frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    columns, types = [], []
    base = rng.normal(size=rows)
    for j in range(18):  # numerical: continuous, rounded (ties), nonlinear in a shared factor
        col = np.sin(base * (j + 1) / 6) + rng.normal(scale=0.5 + j / 10, size=rows)
        if j % 3 == 1:
            col = np.round(col, 1)
        columns.append(col)
        types.append("numerical")
    for j in range(12):  # categorical: small integer codes, some tied to the shared factor
        levels = 2 + j % 5
        if j % 2:
            col = np.digitize(base + rng.normal(scale=1.0, size=rows), np.linspace(-1.5, 1.5, levels - 1))
        else:
            col = rng.integers(0, levels, rows)
        columns.append(col.astype(np.float64))
        types.append("categorical")
    names = ["f%02d" % i for i in range(len(columns))]
    return np.column_stack(columns), names, types


def reference_table(data, features, names, types, method):
    k = len(features)
    out = np.ones((k, k))
    pos = [names.index(f) for f in features]
    for i in range(k):
        for j in range(i + 1, k):
            t1, t2 = types[pos[i]], types[pos[j]]
            c1, c2 = data[:, pos[i]], data[:, pos[j]]
            if t1 == t2 == "numerical":
                out[i, j] = num_num_correlation(c1, c2, method)
            elif {t1, t2} == {"numerical", "categorical"}:
                out[i, j] = symmetric_theil_u(c1, c2)
            elif t1 == t2 == "categorical":
                out[i, j] = correlation_ratio(c1, c2)
            out[j, i] = out[i, j]
    return out


def best_of(fn, repeat):
    best, result = np.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=50_000)
    parser.add_argument("--method", default="xicor")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")

    data, names, types = make_frame(args.rows)
    native_s, table = best_of(lambda: calculate_corr(data, names, names, types, method=args.method), args.repeat)
    ref_s, ref = best_of(lambda: reference_table(data, names, names, types, args.method), 1)
    diff = float(np.nanmax(np.abs(table.values - ref)))
    print(f"association table {args.rows} x {len(names)} ({len(names) * (len(names) - 1) // 2} pairs, method={args.method})")
    print(f"  native kernel     : {native_s:8.3f} s")
    print(f"  Python reference  : {ref_s:8.3f} s")
    print(f"  speed-up          : {ref_s / native_s:8.1f} x   (max abs difference {diff:.2e})")


if __name__ == "__main__":
    main()
