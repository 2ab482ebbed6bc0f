"""The probability cut-off sweep of the thresholding analysis against a cut-off-by-cut-off loop.

"sweep" is the code as it stands: the rows are sorted by probability once and every score
at every cut-off is read from running sums. "loop" labels the rows at each cut-off and
calls the fairness measure and the registry's scoring function on the labels, which is
the plain form of the same computation. Both run on the same probabilities, groups and
weights (100,000 rows, two groups, "AIR" and "F1"); the script prints the time of each side
for several grid sizes, their ratio and the largest difference of their results.

    OMP_NUM_THREADS=1 $QUORLIN_VENV/bin/python benchmarks/bench_fairness_cutoffs.py
"""
import time

import numpy as np

from quorlin.testsuite.diagnose.mitigate_unfair_thresholding import (
    _CutoffSums,
    _fairness_sweep,
    _performance_sweep,
    cutoff_grid,
)
from quorlin.testsuite.utils.fairness_utils import calculate_metric
from quorlin.testsuite.utils.metric_utils import safe_f1_score

N_ROWS = 100_000


def _case(seed=0):
    rng = np.random.RandomState(seed)
    p = rng.uniform(size=N_ROWS)
    y = (rng.uniform(size=N_ROWS) < p).astype(float)
    gender = rng.randint(0, 2, N_ROWS).astype(float)
    race = rng.randint(0, 2, N_ROWS).astype(float)
    groups = {"Gender": (gender, 1 - gender), "Race": (race, 1 - race)}
    return p, y, groups, rng.uniform(0.5, 2.0, N_ROWS)


def _sweep(p, y, groups, weight, cutoffs):
    sums = _CutoffSums(p, cutoffs)
    fairness = {name: _fairness_sweep("AIR", y, sums, pro, ref, 1) for name, (pro, ref) in groups.items()}
    return fairness, _performance_sweep("F1", safe_f1_score, y, p, sums, weight, len(cutoffs))


def _loop(p, y, groups, weight, cutoffs):
    fairness = {name: [] for name in groups}
    performance = []
    for cutoff in cutoffs:
        labels = (p > cutoff).astype(int)
        for name, (pro, ref) in groups.items():
            fairness[name].append(calculate_metric("AIR", y, labels, pro, ref, 1))
        performance.append(safe_f1_score(y, labels, sample_weight=weight))
    return {name: np.asarray(values) for name, values in fairness.items()}, np.asarray(performance)


def _timed(function, *args):
    start = time.perf_counter()
    result = function(*args)
    return time.perf_counter() - start, result


def main():
    p, y, groups, weight = _case()
    print("%d rows, 2 groups, AIR and F1" % N_ROWS)
    print("%8s %12s %12s %8s %12s" % ("cut-offs", "sweep (s)", "loop (s)", "ratio", "max diff"))
    for n_cutoffs in (20, 100, 1000):
        cutoffs = cutoff_grid(n_cutoffs)
        sweep_time, (sweep_fair, sweep_perf) = _timed(_sweep, p, y, groups, weight, cutoffs)
        loop_time, (loop_fair, loop_perf) = _timed(_loop, p, y, groups, weight, cutoffs)
        difference = max(np.nanmax(np.abs(sweep_perf - loop_perf)),
                         *(np.nanmax(np.abs(sweep_fair[name] - loop_fair[name])) for name in groups))
        print("%8d %12.4f %12.4f %8.1f %12.2e" % (n_cutoffs, sweep_time, loop_time, loop_time / sweep_time,
                                                   difference))
    cutoffs = cutoff_grid(100_000)
    sweep_time, _ = _timed(_sweep, p, y, groups, weight, cutoffs)
    print("%8d %12.4f %12s" % (len(cutoffs), sweep_time, "(not run)"))


if __name__ == "__main__":
    main()
