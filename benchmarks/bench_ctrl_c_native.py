"""How soon a Ctrl-C stops the toolkit's long native work, on a busy machine.

Each road runs in a child process of its own, pinned with ``--busy`` busy loops to ``--cores``
cores (the default: twice as many loops as cores, a load of twice the cores), its native work on
as many threads as cores. The child builds its data and model once, then starts the work afresh
and is sent SIGINT at a random moment of the road's window (its first seconds, less than the work
mostly takes there; ``--window`` sets another), until ``--moments`` signals came while it worked
(a run that ended before its signal is started again, up to three times the moments in all). The
time from the signal to the KeyboardInterrupt raised in the child is taken (both read the same
monotonic clock);
a run that ends without one is a lost signal, and a child that is still busy ``--patience`` seconds
after the signal is killed and counted lost too. Each run differs in its seed (or its bins) so that
no answer comes from the suite's memory. Prints, per road, the worst and the median time to the
KeyboardInterrupt, the lost signals, the runs that ended before the signal came (not counted), and
the load average. Goal: the worst within 1 s (2 s at a load of twice the cores), no lost signal.

The roads: a weakness region at 200,000 and at 1,000,000 rows (its adversarial forest's scorer);
a slicing of a model's accuracy at 1,000,000 rows; a boosted GLM-tree fit (40,000 rows of 20
features); a fused-kernel fit (the tree co-membership channel, 4,000 rows). ``--code DIR`` runs
another code tree (as ``bench_road.py`` takes it: DIR holds the sources with the built native
modules beside them), to compare with the tree as it was.

    taskset -c 0-3 python benchmarks/bench_ctrl_c_native.py [--cores 2] [--busy 4] [--moments 20]
        [--roads "slicing, 1M rows;GLM-tree fit"] [--code /tmp/before]
"""
import argparse
import os
import random
import select
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_road import _SITE  # noqa: E402  (Python that runs the tree named by QUORLIN_CODE)


def _table(n_rows, seed=0):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_rows, 10))
    logit = X[:, 0] + np.sin(2 * X[:, 1]) + X[:, 2] * X[:, 3] - 0.5 * X[:, 4] ** 2
    X[rng.random(X.shape) < 0.01] = np.nan
    frame = pd.DataFrame(X, columns=["x%d" % j for j in range(10)])
    frame["y"] = (logit + rng.logistic(size=n_rows) > 0).astype(np.int64)
    return frame


def _suite(n_rows, test_ratio):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier

    ds = DataSet(name="ctrl-c-%d" % n_rows)
    ds.load_dataframe(_table(n_rows))
    ds.set_target("y")
    ds.set_random_split(test_ratio=test_ratio, random_state=0)
    model = QoXGBClassifier(n_estimators=30, max_depth=3, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    return TestSuite(ds, model, name="ctrl-c-%d" % n_rows)


def weakness(n_rows):
    suite = _suite(n_rows, 0.2)
    return lambda run: suite.diagnose_weakness_region(random_state=run)


def slicing(n_rows):
    suite = _suite(n_rows, 0.8)
    return lambda run: suite.diagnose_slicing_accuracy(bins=5 + run)


def glm_tree():
    import numpy as np

    from quorlin.models import QoGLMTreeBoostRegressor

    rng = np.random.default_rng(0)
    X = rng.normal(size=(40_000, 20))
    y = np.where(X[:, 0] > 0, X[:, 1] * 2, -X[:, 2]) + X[:, 3] * X[:, 4] + 0.3 * rng.normal(size=len(X))
    return lambda run: QoGLMTreeBoostRegressor(n_estimators=100, random_state=run).fit(X, y)


def fused_kernel():
    import numpy as np

    from quorlin.models import QoFuseKernelRegressor

    rng = np.random.default_rng(0)
    X = rng.normal(size=(4_000, 8))
    y = X[:, 0] + np.sin(2 * X[:, 1]) + X[:, 2] * X[:, 3] + 0.3 * rng.normal(size=len(X))
    return lambda run: QoFuseKernelRegressor(use_spectral=False, random_state=run).fit(X, y)


# Each road's work, and the window of its signals in seconds (the work takes longer than that on
# two loaded cores: about 120 s, 10 minutes, 3.5 s, 16 s and 5 s).
ROADS = {
    "weakness region, 200k rows": (lambda: weakness(200_000), 10.0),
    "weakness region, 1M rows": (lambda: weakness(1_000_000), 10.0),
    "slicing, 1M rows": (lambda: slicing(1_250_000), 3.0),
    "GLM-tree fit": (glm_tree, 10.0),
    "fused-kernel fit": (fused_kernel, 4.0),
}


def child(road):
    """Builds the road's work, then runs it at each "go" line of standard input: prints "started",
    then "stopped T" (a KeyboardInterrupt at monotonic time T) or "finished T"."""
    import warnings

    warnings.simplefilter("ignore")
    # Python's own handler, as in a terminal: a process started in the background of a shell
    # without job control inherits SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    work = ROADS[road][0]()
    print("ready", flush=True)
    run = 0
    while True:
        try:
            line = sys.stdin.readline()
        except KeyboardInterrupt:  # a signal that came once the work had ended
            print("idle %.6f" % time.monotonic(), flush=True)
            continue
        if line.strip() != "go":
            return
        run += 1
        try:
            print("started", flush=True)
            work(run)
            print("finished %.6f" % time.monotonic(), flush=True)
        except KeyboardInterrupt:
            print("stopped %.6f" % time.monotonic(), flush=True)


def _line(process, timeout):
    """The child's next line, or None after ``timeout`` seconds."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    return process.stdout.readline().strip() if ready else None


def _start(road, cores, code):
    env = dict(os.environ, OMP_NUM_THREADS=str(len(cores)), QUORLIN_NUM_THREADS=str(len(cores)),
               PYTHONUNBUFFERED="1")
    if code:
        env["QUORLIN_CODE"] = code
    program = _SITE + ("\nimport sys\nsys.path.insert(0, %r)\nimport bench_ctrl_c_native\n"
                       "bench_ctrl_c_native.child(%r)\n" % (HERE, road))
    process = subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, env=env, preexec_fn=lambda: os.sched_setaffinity(0, cores))
    if _line(process, 900) != "ready":
        process.kill()
        raise RuntimeError("the child of %r did not get ready" % road)
    return process


def measure(road, cores, moments, window, patience, rng, code):
    """(seconds from each signal to the KeyboardInterrupt, lost signals, runs that ended first)."""
    process = _start(road, cores, code)
    stops, lost, early = [], 0, 0
    for _ in range(3 * moments):
        if len(stops) + lost == moments:
            break
        delay = rng.uniform(0.0, window or ROADS[road][1])
        process.stdin.write("go\n")
        process.stdin.flush()
        assert _line(process, 60) == "started"
        time.sleep(delay)
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        answer = _line(process, patience)
        if answer is None:
            lost += 1
            process.kill()
            process.wait()
            process = _start(road, cores, code)
            continue
        kind, at = answer.split()
        if kind == "stopped":
            stops.append(float(at) - sent)
        elif kind == "finished" and float(at) > sent:
            lost += 1
            # A lost signal may still be pending in the child: its idle wait then reports it.
            _line(process, 1.0)
        else:
            early += 1
            if kind == "finished":
                _line(process, 5.0)  # the signal's "idle" line
    process.stdin.close()
    process.wait(timeout=60)
    return stops, lost, early


def _row(road, stops, lost, early):
    worst = "%.2f s" % max(stops) if stops else "-"
    median = "%.2f s" % statistics.median(stops) if stops else "-"
    return "%-28s %2d signals  worst %7s  median %7s  lost %d  ended first %d" % (
        road, len(stops) + lost, worst, median, lost, early)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cores", type=int, default=2, help="cores the roads and the busy loops share")
    parser.add_argument("--busy", type=int, default=None, help="busy loops beside the road (default: 2 x cores)")
    parser.add_argument("--moments", type=int, default=20)
    parser.add_argument("--window", type=float, default=None, help="the signal comes within this many seconds")
    parser.add_argument("--patience", type=float, default=30.0, help="a child busy this long after it is lost")
    parser.add_argument("--roads", default=";".join(ROADS), help="roads to run, separated by ';'")
    parser.add_argument("--code", default=None, help="a code tree to run instead of the installed one")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    mine = sorted(os.sched_getaffinity(0))
    cores = set(mine[-args.cores:])
    busy_count = 2 * len(cores) if args.busy is None else args.busy
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             preexec_fn=lambda: os.sched_setaffinity(0, cores)) for _ in range(busy_count)]
    rng = random.Random(args.seed)
    results = {}
    try:
        for road in args.roads.split(";"):
            results[road] = measure(road, cores, args.moments, args.window, args.patience, rng, args.code)
            print("  " + _row(road, *results[road]), flush=True)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    print("Ctrl-C to KeyboardInterrupt on %d cores beside %d busy loops (load average %.1f), %s:" % (
        len(cores), busy_count, os.getloadavg()[0], args.code or "installed"))
    for road, result in results.items():
        print("  " + _row(road, *result))
    print("  goal: the worst within 1 s (2 s at a load of twice the cores), no lost signal")


if __name__ == "__main__":
    main()
