"""Adversarial random forest of the "arf" geometry score: ours against arfpy 0.1.1.

Fits the forest on the features of the built-in TaiwanCredit table (10,000 rows, 23 columns,
missing values included), as the weakness-region test does with its defaults (30 trees, at
most 10 adversarial rounds, seed 0): ours at 1 thread and at every thread, and arfpy, whose
leaf-by-leaf pandas draw is single-threaded, with NumPy's global generator seeded as before.
Prints each fit's time, its rounds and out-of-bag accuracies and the mean geometry score of
the rows, then our speed-up. The draws differ (they come from different generators), so the
numbers agree in kind, not to the bit. arfpy's fit takes minutes on the whole table:
``--rows`` takes the first rows only.

``--scale`` times instead the two score steps of the weakness-region test with its defaults
(the adversarial forest's geometry scores, the cross-fitted information scores) on a table of 20
numbers (2% missing) and three coded text columns of 5, 50 and 500 levels, at 10,000, 100,000
and 300,000 rows (``--scale-rows`` to choose), and prints each step's seconds, the process's
CPU seconds per second (threads kept busy), its peak memory and the growth exponent between
sizes (1 is linear).

    $QUORLIN_VENV/bin/python benchmarks/bench_arf.py [--rows 10000] [--no-arfpy]
    $QUORLIN_VENV/bin/python benchmarks/bench_arf.py --scale [--scale-rows 10000,100000,300000]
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


def scale_table(n, seed=0):
    """Dependent numbers with missing values and text codes, as encoded for a model (ordinal)."""
    rng = np.random.default_rng(seed)
    latent = rng.normal(size=(n, 5))
    X = latent @ rng.normal(size=(5, 20)) + 0.5 * rng.normal(size=(n, 20))
    X[rng.uniform(size=X.shape) < 0.02] = np.nan
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(20)])
    for k, levels in enumerate((5, 50, 500)):
        code = (latent[:, k] + rng.normal(scale=0.7, size=n)) * levels / 5 + levels / 2
        frame[f"text{levels}"] = np.clip(code.astype(int), 0, levels - 1).astype(float)
    signal = X[:, 0] + 0.5 * X[:, 1] * X[:, 2] - 0.3 * X[:, 3] ** 2 + (frame["text5"] == 1) * 0.8
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-np.nan_to_num(signal)))).astype(int)
    return frame, y


def scale(rows):
    import resource

    from quorlin.testsuite.utils.amif.rf_mi import RFMIClassifier

    print(f"weakness-region score steps, defaults; {native_threads()} threads at most")
    print(f"{'rows':>9} {'geometry s':>11} {'information s':>14} {'total s':>8} {'CPU/s':>6} {'peak GB':>8}")
    previous = None
    for n in rows:
        frame, y = scale_table(n)
        cpu, start = sum(os.times()[:2]), time.perf_counter()
        scorer = ARFScorer(num_trees=30, max_iters=10, random_state=0).fit(frame)
        scorer.score_dataframe(frame)
        geometry = time.perf_counter() - start
        RFMIClassifier(n_estimators=200, max_depth=None, min_samples_leaf=10, n_splits=5,
                       random_state=0).fit_scores(frame.to_numpy(), y)
        total = time.perf_counter() - start
        busy = (sum(os.times()[:2]) - cpu) / total
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e6
        print(f"{n:>9,} {geometry:>11.2f} {total - geometry:>14.2f} {total:>8.2f} {busy:>6.2f} {peak:>8.2f}")
        if previous is not None:
            ratio = np.log(n / previous[0])
            print(f"{'':>9} exponents {np.log(geometry / previous[1]) / ratio:.2f}, "
                  f"{np.log((total - geometry) / (previous[2] - previous[1])) / ratio:.2f}, "
                  f"{np.log(total / previous[2]) / ratio:.2f}")
        previous = (n, geometry, total)


def report(name, seconds, acc, scores):
    rounds = ", ".join(f"{a:.3f}" for a in acc)
    print(f"{name:<24} {seconds:8.2f} s   {len(acc)} forests (OOB accuracy {rounds}), mean score {scores.mean():.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--no-arfpy", action="store_true", help="time ours only")
    parser.add_argument("--scale", action="store_true", help="time the score steps at growing row counts")
    parser.add_argument("--scale-rows", default="10000,100000,300000")
    args = parser.parse_args()
    if args.scale:
        scale([int(n) for n in args.scale_rows.split(",")])
        return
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
