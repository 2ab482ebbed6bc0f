"""Accuracy slicing with AUC against a pandas groupby + scikit-learn reference.

A binary classification table of 20 numerical features, 10 uniform bins per feature. The
reference scores as one would by hand: the model's probabilities, the uniform edges,
``pandas.cut`` per feature, ``groupby`` and ``roc_auc_score`` per segment. Every score of ours
is checked against the reference's. Three cases:

- single features, 100,000 rows: the segment scoring alone (the native segment pass, the
  probabilities and edges computed as the reference computes them) and the whole test,
  ``SlicingAccuracy(...).run(metric="AUC")`` over every feature (the batch form): reading the
  split, predicting, binning, scoring every segment and the split, weak flags, tables and the
  twenty charts, which the reference does not build;
- ten feature pairs at 100,000 and at 200,000 rows: ten whole ``run(features=(a, b))`` calls
  (each reads the split, predicts and bins every column, as a user's ten calls do) against a
  ``groupby`` over both features' bins and ``roc_auc_score`` per cell.

Each case runs in a child process of its own, where the sides take turns, repeat after repeat:
the reference, ours at one thread and ours at every core (``QUORLIN_NUM_THREADS``, the native
kernels' setting, which every call reads afresh; BLAS stays at one thread); the medians are
compared (the machine may be shared: read the ratios).

    $QUORLIN_VENV/bin/python benchmarks/bench_slicing_auc.py
"""
import json
import os
import subprocess
import sys
import time

N_FEATURES, N_BINS, N_PAIRS, REPEATS = 20, 10, 10, 7
CASES = (("single", 100_000), ("pairs", 100_000), ("pairs", 200_000))

_CHILD = r"""
import gc, json, os, statistics, time, warnings
import numpy as np
import pandas as pd
from sklearn.metrics import roc_auc_score
from threadpoolctl import threadpool_limits

from lumaplot._threads import native_threads
from quorlin.data.base import DataSetBase
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.utils import slicing_utils as su

MODE, N_ROWS, N_FEATURES, N_BINS, N_PAIRS, REPEATS = {mode!r}, {n_rows}, {n_features}, {n_bins}, {n_pairs}, {repeats}


class Logistic:
    # A fixed logistic model: its predictions cost the same on both sides.
    name = "logistic"

    def __init__(self, coef):
        self.coef = coef

    def predict_proba(self, X):
        p = 1 / (1 + np.exp(-np.asarray(X, dtype=float) @ self.coef))
        return np.column_stack([1 - p, p])

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] > 0.5).astype(float)


rng = np.random.RandomState(0)
X = rng.normal(size=(N_ROWS, N_FEATURES))
coef = rng.normal(scale=0.5, size=N_FEATURES)
y = (rng.rand(N_ROWS) < 1 / (1 + np.exp(-X @ coef))).astype(int)
names = ["X%d" % j for j in range(N_FEATURES)]
pairs = [(names[2 * k], names[2 * k + 1]) for k in range(N_PAIRS)]
frame = pd.DataFrame(X, columns=names)
frame["y"] = y
ds = DataSetBase()
ds.load_dataframe(frame)
ds.set_target("y")
ds.set_task_type("Classification")
ds.set_test_idx(np.arange(N_ROWS))
ds.set_train_idx(np.arange(0))
model = Logistic(coef)


def uniform_edges(column):
    return np.linspace(column.min(), column.max(), N_BINS + 1)


def bin_codes(column, edges):
    codes = pd.cut(column, edges, labels=False, include_lowest=True, right=False)
    return np.where(column >= edges[-2], N_BINS - 1, codes)


def auc_or_nan(rows):
    try:
        return roc_auc_score(rows["y"], rows["p"])
    except ValueError:
        return np.nan


def ours():
    test = SlicingAccuracy(ds, model)
    if MODE == "single":
        return test.run(metric="AUC", method="uniform", bins=N_BINS)
    return [test.run(features=pair, metric="AUC", method="uniform", bins=N_BINS) for pair in pairs]


def ours_scoring():
    Xt, yt, _ = ds.get_X_y_data("test")
    proba = model.predict_proba(Xt)[:, 1]
    columns = np.asarray(Xt, dtype=float).T
    edges = [uniform_edges(c) for c in columns]
    targets = (yt.astype(float), proba, None, False, np.argsort(proba))
    _, sums = su._bin_segments(columns, edges, False, targets=targets, return_codes=False)
    return {{(name, k): auc for name, s in zip(names, sums) for k, auc in enumerate(su.scores_from_sums("AUC", s))}}


def reference():
    Xt, yt, _ = ds.get_X_y_data("test")
    proba = model.predict_proba(Xt)[:, 1]
    out = {{}}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if MODE == "single":
            for j, name in enumerate(names):
                column = Xt[:, j].astype(float)
                table = pd.DataFrame({{"y": yt, "p": proba, "c": bin_codes(column, uniform_edges(column))}})
                for code, rows in table.groupby("c"):
                    out[(name, int(code))] = auc_or_nan(rows)
        else:
            for a, b in pairs:
                ca, cb = (Xt[:, names.index(f)].astype(float) for f in (a, b))
                table = pd.DataFrame({{"y": yt, "p": proba, "a": bin_codes(ca, uniform_edges(ca)),
                                      "b": bin_codes(cb, uniform_edges(cb))}})
                for (i, j), rows in table.groupby(["a", "b"]):
                    out[((a, b), int(i), int(j))] = auc_or_nan(rows)
    return out


def interleaved(sides):
    # Medians of every (name, threads) side, the sides taking turns; the results of the last turn.
    times = {{key: [] for key in sides}}
    results = {{}}
    for _ in range(REPEATS):
        for (name, threads), func in sides.items():
            os.environ["QUORLIN_NUM_THREADS"] = str(threads)
            gc.collect()  # earlier calls' garbage: a full collection would fall on the same sides each turn
            start = time.perf_counter()
            results[name] = func()
            times[(name, threads)].append(time.perf_counter() - start)
    return {{"%s@%d" % key: statistics.median(t) for key, t in times.items()}}, results


def check(results):
    expected = results["reference"]
    checked = 0
    if MODE == "single":
        scored = results["scoring"]
        for key, value in expected.items():
            assert np.isclose(scored[key], value, rtol=1e-9, equal_nan=True), (key, scored[key], value)
        positions = {{}}
        for record in results["ours"].value:
            # The k-th segment of a feature is the k-th record of that feature.
            key = (record["Feature"], positions.setdefault(record["Feature"], 0))
            positions[record["Feature"]] += 1
            if key in expected:
                assert np.isclose(record["AUC"], expected[key], rtol=1e-9, equal_nan=True), key
                checked += 1
        assert checked >= N_FEATURES * (N_BINS - 1)
        return checked
    for pair, result in zip(pairs, results["ours"]):
        for c, record in enumerate(result.value):
            key = (pair, c // N_BINS, c % N_BINS)
            if key in expected:
                assert np.isclose(record["AUC"], expected[key], rtol=1e-9, equal_nan=True), key
                checked += 1
            else:
                assert record["Size"] == 0
    assert checked >= N_PAIRS * N_BINS * 4
    return checked


cores = native_threads()  # QUORLIN_NUM_THREADS unset: every core
sides = {{("reference", 1): reference, ("ours", 1): ours, ("ours", cores): ours}}
if MODE == "single":
    sides[("scoring", 1)] = ours_scoring
    sides[("scoring", cores)] = ours_scoring
ours()  # first call: imports and page-ins stay out of the timings
# BLAS (the logistic model's product) stays at one thread on both sides: the thread count
# compared is the one of the toolkit's native kernels.
with threadpool_limits(limits=1):
    times, results = interleaved(sides)
print(json.dumps(dict(times, cores=cores, segments=check(results))))
"""


def run(mode, n_rows):
    source = _CHILD.format(mode=mode, n_rows=n_rows, n_features=N_FEATURES, n_bins=N_BINS, n_pairs=N_PAIRS,
                           repeats=REPEATS)
    env = {key: value for key, value in os.environ.items() if key != "QUORLIN_NUM_THREADS"}
    done = subprocess.run([sys.executable, "-c", source], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr[-3000:])
    return json.loads(done.stdout.splitlines()[-1])


def main():
    print("accuracy slicing with AUC, %d features, %d bins each; medians of %d interleaved repeats, load %.1f"
          % (N_FEATURES, N_BINS, REPEATS, os.getloadavg()[0]))
    for mode, n_rows in CASES:
        what = "every feature alone" if mode == "single" else "%d feature pairs, one run each" % N_PAIRS
        r = run(mode, n_rows)
        cores = r["cores"]
        ref = r["reference@1"]
        print("\n%s, %d rows: pandas groupby + roc_auc_score %.4f s (%d segments, same scores)"
              % (what, n_rows, ref, r["segments"]))
        for threads in sorted({1, cores}):
            if "scoring@%d" % threads in r:
                scoring = r["scoring@%d" % threads]
                print("  %2d thread(s): segment scoring, native pass    %.4f s  ratio %5.1fx"
                      % (threads, scoring, ref / scoring))
            whole = r["ours@%d" % threads]
            print("  %2d thread(s): SlicingAccuracy.run (all of it) %.4f s  ratio %5.1fx" % (threads, whole, ref / whole))
        if cores > 1:
            print("  whole test at %d threads against one: %.2fx the time" % (cores, r["ours@%d" % cores] / r["ours@1"]))


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print("total %.1f s" % (time.perf_counter() - start))
