"""Accuracy slicing with AUC against a pandas groupby + scikit-learn reference.

100,000 rows x 20 numerical features of a binary classification table, 10 uniform bins
per feature. The reference scores as one would by hand: the model's probabilities, the
uniform edges, ``pandas.cut`` per feature, ``groupby`` and ``roc_auc_score`` per segment.
Two timings of ours, both checked against the reference's scores:

- segment scoring: the same work through the native segment pass (one sort of the
  predictions, then for every feature the bins, the rows of every segment and every
  segment's AUC from weighted ranks), the probabilities and edges computed as the
  reference computes them;
- the whole test: ``SlicingAccuracy(...).run(metric="AUC")`` over every feature (the
  batch form): reading the split, predicting, binning, scoring every segment and the
  split, weak flags, tables and the twenty charts, which the reference does not build.

Each side runs at one thread and at all threads (``QUORLIN_NUM_THREADS``), one child
process per count, and the script prints the times and ratios.

    /root/.quorlin-venv/bin/python benchmarks/bench_slicing_auc.py
"""
import json
import os
import subprocess
import sys
import time

N_ROWS, N_FEATURES, N_BINS, REPEATS = 100_000, 20, 10, 3

_CHILD = r"""
import json, time, warnings
import numpy as np
import pandas as pd
from sklearn.metrics import roc_auc_score
from threadpoolctl import threadpool_limits

from lumaplot._threads import native_threads
from quorlin.data.base import DataSetBase
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.utils import slicing_utils as su

N_ROWS, N_FEATURES, N_BINS, REPEATS = {n_rows}, {n_features}, {n_bins}, {repeats}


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
frame = pd.DataFrame(X, columns=names)
frame["y"] = y
ds = DataSetBase()
ds.load_dataframe(frame)
ds.set_target("y")
ds.set_task_type("Classification")
ds.set_test_idx(np.arange(N_ROWS))
ds.set_train_idx(np.arange(0))
model = Logistic(coef)


def best_of(func):
    best = np.inf
    for _ in range(REPEATS):
        start = time.perf_counter()
        result = func()
        best = min(best, time.perf_counter() - start)
    return best, result


def ours():
    return SlicingAccuracy(ds, model).run(metric="AUC", method="uniform", bins=N_BINS)


def uniform_edges(column):
    return np.linspace(column.min(), column.max(), N_BINS + 1)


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
        for j, name in enumerate(names):
            column = Xt[:, j].astype(float)
            edges = uniform_edges(column)
            codes = pd.cut(column, edges, labels=False, include_lowest=True, right=False)
            codes = np.where(column >= edges[-2], N_BINS - 1, codes)
            table = pd.DataFrame({{"y": yt, "p": proba, "c": codes}})
            for code, rows in table.groupby("c"):
                try:
                    out[(name, int(code))] = roc_auc_score(rows["y"], rows["p"])
                except ValueError:
                    out[(name, int(code))] = np.nan
    return out


with threadpool_limits(limits=native_threads()):
    t_ours, result = best_of(ours)
    t_scoring, scored = best_of(ours_scoring)
    t_ref, expected = best_of(reference)
for key, value in expected.items():
    assert np.isclose(scored[key], value, rtol=1e-9, equal_nan=True), (key, scored[key], value)
checked = 0
positions = {{}}
for record in result.value:
    # The k-th segment of a feature is the k-th record of that feature.
    key = (record["Feature"], positions.setdefault(record["Feature"], 0))
    positions[record["Feature"]] += 1
    if key in expected:
        assert np.isclose(record["AUC"], expected[key], rtol=1e-9, equal_nan=True), (key, record["AUC"], expected[key])
        checked += 1
assert checked >= N_FEATURES * (N_BINS - 1)
print(json.dumps({{"threads": native_threads(), "ours": t_ours, "scoring": t_scoring, "reference": t_ref,
                  "segments": checked}}))
"""


def run(threads):
    source = _CHILD.format(n_rows=N_ROWS, n_features=N_FEATURES, n_bins=N_BINS, repeats=REPEATS)
    env = dict(os.environ, QUORLIN_NUM_THREADS=str(threads))
    done = subprocess.run([sys.executable, "-c", source], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr[-3000:])
    return json.loads(done.stdout.splitlines()[-1])


def main():
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count() or 1
    print("accuracy slicing with AUC, %d rows x %d features, %d bins each" % (N_ROWS, N_FEATURES, N_BINS))
    for threads in sorted({1, cores}):
        r = run(threads)
        print("%2d thread(s): pandas groupby + roc_auc_score %.4f s (%d segments, same scores)"
              % (r["threads"], r["reference"], r["segments"]))
        print("    segment scoring, native pass    %.4f s  ratio %5.1fx"
              % (r["scoring"], r["reference"] / r["scoring"]))
        print("    SlicingAccuracy.run (all of it) %.4f s  ratio %5.1fx" % (r["ours"], r["reference"] / r["ours"]))


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print("total %.1f s" % (time.perf_counter() - start))
