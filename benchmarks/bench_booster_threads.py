"""Boosters beside busy cores: the wrappers' default thread count against one thread.

A child process is pinned to ``--cores`` cores (8 by default, the least busy ones), and all of
them but one are kept busy by loops of their own, as other users' work would keep them. In the
child, the ``ModelZoo`` docstring's example fits (TaiwanCredit, the whole training split) run
with the wrappers' default and with ``n_jobs=1`` (``thread_count=1`` for CatBoost), interleaved,
``--repeat`` times. The aim: every run of the default at most 1.5 times one thread's time (no
thread count slower than one), where LightGBM and XGBoost by themselves take every core and wait
on the busy ones. The worst run is reported, beside one thread's median: a thread count read
right after a fit, while the process's own pool threads still spin, shows in single runs only.

    python benchmarks/bench_booster_threads.py [--cores 8] [--repeat 10] [--quiet]

``--quiet`` leaves the other cores idle, for the time on a quiet machine.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from bench_team_scaling import busy_seconds  # the same per-CPU reading

BURN = ("import os, sys, time\nos.sched_setaffinity(0, {int(sys.argv[1])})\n"
        "end = time.time() + float(sys.argv[2])\nwhile time.time() < end: pass\n")

CHILD = r"""
import json, sys, time
import quorlin
from quorlin import DataSet
from quorlin.models import QoCatBoostClassifier, QoLGBMClassifier, QoXGBClassifier

repeat = int(sys.argv[1])
ds = DataSet()
ds.load("TaiwanCredit")
ds.set_random_split(test_ratio=0.2)
X, y = ds.train_x, ds.train_y
makers = {
    "LightGBM": (lambda: QoLGBMClassifier(verbose=-1), lambda: QoLGBMClassifier(verbose=-1, n_jobs=1)),
    "XGBoost": (lambda: QoXGBClassifier(), lambda: QoXGBClassifier(n_jobs=1)),
    "CatBoost": (lambda: QoCatBoostClassifier(verbose=0, iterations=100),
                 lambda: QoCatBoostClassifier(verbose=0, iterations=100, thread_count=1)),
}
out = {}
for name, (default, one) in makers.items():
    times = {"default": [], "one thread": []}
    for _ in range(repeat):
        for label, make in (("default", default), ("one thread", one)):
            model = make()
            start = time.perf_counter()
            model.fit(X, y)
            model.predict_proba(X)
            times[label].append(time.perf_counter() - start)
    out[name] = times
print(json.dumps(out))
"""


def least_busy(count):
    first = busy_seconds()
    time.sleep(1.0)
    second = busy_seconds()
    usable = sorted(os.sched_getaffinity(0))
    return sorted(sorted(usable, key=lambda cpu: second[cpu] - first[cpu])[:count])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cores", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=10)
    parser.add_argument("--quiet", action="store_true", help="leave the other cores idle")
    args = parser.parse_args()
    cores = least_busy(min(args.cores, len(os.sched_getaffinity(0))))
    burners = [] if args.quiet else [
        subprocess.Popen([sys.executable, "-c", BURN, str(cpu), "600"]) for cpu in cores[1:]]
    env = dict(os.environ)
    for variable in ("OMP_NUM_THREADS", "QUORLIN_NUM_THREADS"):
        env.pop(variable, None)
    try:
        time.sleep(0.5)
        child = subprocess.run(["taskset", "-c", ",".join(map(str, cores)), sys.executable, "-c", CHILD,
                                str(args.repeat)], capture_output=True, text=True, env=env)
    finally:
        for burner in burners:
            burner.kill()
    if child.returncode != 0:
        sys.exit(child.stderr[-3000:])
    results = json.loads(child.stdout.strip().splitlines()[-1])
    print("cores %s, %s; %d fits each (and scoring of the training rows):"
          % (",".join(map(str, cores)), "all idle" if args.quiet else "all but one kept busy", args.repeat))
    for name, times in results.items():
        one = statistics.median(times["one thread"])
        worst = max(times["default"])
        over = sum(t > 1.5 * one for t in times["default"])
        print("  %-9s default worst %7.2f s (median %5.2f s)   one thread median %5.2f s   worst ratio %5.2fx"
              "   runs over 1.5x: %d of %d (aim: none)"
              % (name, worst, statistics.median(times["default"]), one, worst / one, over, len(times["default"])))


if __name__ == "__main__":
    main()
