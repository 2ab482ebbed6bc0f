"""Adversarial random forest of the "arf" geometry score: ours against arfpy 0.1.1.

Fits the forest on the features of the built-in TaiwanCredit table (10,000 rows, 23 columns,
missing values included), as the weakness-region test does with its defaults (30 trees, at
most 10 adversarial rounds, seed 0): ours at 1 thread and at every thread, and arfpy, whose
leaf-by-leaf pandas draw is single-threaded, with NumPy's global generator seeded as before.
Prints each fit's time, its rounds and out-of-bag accuracies and the mean geometry score of
the rows, then our speed-up. The draws differ (they come from different generators), so the
numbers agree in kind, not to the bit. arfpy's fit takes minutes on the whole table:
``--rows`` takes the first rows only.

    /root/.quorlin-venv/bin/python benchmarks/bench_arf.py [--rows 10000] [--no-arfpy]
"""
import argparse
import os
import time
import warnings

import numpy as np
import pandas as pd

from lumaplot._threads import THREADS_VARIABLE, native_threads
from quorlin.testsuite.utils.amif._leaf_occupancy import leaf_tables, surprise_scores
from quorlin.testsuite.utils.amif.arf_scorer import ARFScorer

TABLE = os.path.join(os.path.dirname(__file__), "..", "quorlin", "data", "dataset", "TaiwanCredit.csv")


def ours(frame, threads):
    setting = os.environ.get(THREADS_VARIABLE)
    os.environ[THREADS_VARIABLE] = str(threads)  # read afresh by the forests and the draw
    try:
        start = time.perf_counter()
        scorer = ARFScorer(num_trees=30, max_iters=10, random_state=0).fit(frame)
        seconds = time.perf_counter() - start
    finally:
        if setting is None:
            os.environ.pop(THREADS_VARIABLE)
        else:
            os.environ[THREADS_VARIABLE] = setting
    return seconds, scorer.model_.acc, scorer.score_dataframe(frame)


def theirs(frame):
    from arfpy.arf import arf

    saved = np.random.get_state()
    np.random.seed(0)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # arfpy's np.in1d deprecation
            start = time.perf_counter()
            model = arf(x=frame, num_trees=30, max_iters=10, verbose=False, random_state=0)
            seconds = time.perf_counter() - start
    finally:
        np.random.set_state(saved)
    real = model.x_real.values
    return seconds, model.acc, surprise_scores(model.clf.estimators_, leaf_tables(model.clf.estimators_, real), real)


def report(name, seconds, acc, scores):
    rounds = ", ".join(f"{a:.3f}" for a in acc)
    print(f"{name:<24} {seconds:8.2f} s   {len(acc)} forests (OOB accuracy {rounds}), mean score {scores.mean():.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--no-arfpy", action="store_true", help="time ours only")
    args = parser.parse_args()
    frame = pd.read_csv(TABLE).drop(columns="FLAG").astype(float).iloc[:args.rows].reset_index(drop=True)
    threads = native_threads()
    print(f"TaiwanCredit features: {len(frame)} rows x {frame.shape[1]} columns, "
          f"{int(frame.isna().sum().sum())} missing values; {threads} threads at most")

    times = {}
    for count in sorted({1, threads}):
        seconds, acc, scores = ours(frame, count)
        times[count] = seconds
        report(f"ours, {count} thread{'s' if count > 1 else ''}", seconds, acc, scores)
    if args.no_arfpy:
        return
    seconds, acc, scores = theirs(frame)
    report("arfpy (pandas draw)", seconds, acc, scores)
    for count, mine in times.items():
        print(f"speed-up at {count} thread{'s' if count > 1 else ''}: {seconds / mine:6.1f}x")


if __name__ == "__main__":
    main()
