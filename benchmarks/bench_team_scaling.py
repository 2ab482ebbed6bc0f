"""Thread scaling of the leaf kernels and the DirectRS fit, pinned to a set of cores.

Each thread count runs in a child process pinned to the chosen cores (its affinity mask, as
``taskset -c`` sets it) with QUORLIN_NUM_THREADS at that count, which times (best of
``--repeat``) the three leaf kernels on the leaves of a 200-tree XGBoost model (leaf_hamming and
leaf_proximity of 4,000 against 4,000 rows, leaf_cooccurrence_topk with k = 200 of 10,000
against 10,000) and the DirectRS fit (one backfitting pass over 60,000 x 20 rows and 100 trees of
depth 6). The kernels take their teams as the README says: at most QUORLIN_NUM_THREADS, and no
more than the cores of the mask that other processes leave free; ``--ignore-load`` runs every
count a second time with that bound off (QUORLIN_TEAM_IGNORE_LOAD=1), to show what it costs.

By default the cores are the ``--cores-count`` (8) least busy ones over a second's look, and
the other cores are left as they are; ``--burn-others`` keeps every other core busy with a loop
of its own for the whole run, as a quiet machine's stand-in for other users' work. Printed: the
seconds of each kernel at each count, the speed-up over one thread, the team that the bound
offered at the end of the child, and the load while the child ran: how busy the chosen cores
were with other processes' work (their busy time less the child's own CPU time), and the
other cores.

    python benchmarks/bench_team_scaling.py [--threads 1 2 4 8] [--cores 0-7] [--burn-others]
                                            [--ignore-load] [--repeat 3]
"""
import argparse
import json
import os
import pickle
import subprocess
import sys
import tempfile
import time

import numpy as np

KERNELS = ("leaf_hamming", "leaf_proximity", "leaf_cooccurrence_topk", "directrs_fit")
# A busy loop pinned to one core, which ends by itself after `seconds`.
BURN = "import os, sys, time\nos.sched_setaffinity(0, {int(sys.argv[1])})\nend = time.time() + float(sys.argv[2])\n" \
       "while time.time() < end: pass\n"


def busy_seconds():
    """Non-idle seconds of every CPU so far, by CPU number (Linux /proc/stat)."""
    ticks = os.sysconf("SC_CLK_TCK")
    busy = {}
    with open("/proc/stat") as stat:
        for line in stat:
            if line.startswith("cpu") and line[3].isdigit():
                name, *fields = line.split()
                values = [int(v) for v in fields[:8]]
                busy[int(name[3:])] = (sum(values) - values[3] - values[4]) / ticks
    return busy


def parse_cores(text):
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.extend(range(int(first), int(last or first) + 1))
    return sorted(set(cores))


def quietest(count, seconds=1.0):
    usable = sorted(os.sched_getaffinity(0))
    before = busy_seconds()
    time.sleep(seconds)
    after = busy_seconds()
    return sorted(sorted(usable, key=lambda c: after.get(c, 0) - before.get(c, 0))[:count])


def make_inputs(folder):
    """The leaves and the fitted booster, written to ``folder`` (fitted once, read by every child)."""
    from quorlin.models import QoXGBRegressor

    rng = np.random.RandomState(0)
    X = rng.normal(size=(60_000, 20))
    y = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + 0.5 * X[:, 3] ** 2 + X[:, 4:8].sum(axis=1) \
        + rng.normal(scale=0.3, size=len(X))
    base = QoXGBRegressor(n_estimators=100, max_depth=6, random_state=0, n_jobs=-1).fit(X, y)
    np.save(os.path.join(folder, "X.npy"), X)
    np.save(os.path.join(folder, "y.npy"), y)
    with open(os.path.join(folder, "base.pkl"), "wb") as handle:
        pickle.dump(base, handle)
    import xgboost

    leafy = xgboost.XGBRegressor(n_estimators=200, max_depth=6, learning_rate=0.05, random_state=0, n_jobs=-1)
    leafy.fit(X[:20_000], y[:20_000])
    leaves = leafy.apply(X[:20_000]).astype(np.int32)
    np.save(os.path.join(folder, "leaves.npy"), np.ascontiguousarray(leaves))


def child(folder, repeat):
    from lumaplot._threads import native_threads
    from quorlin import _native
    from quorlin.models.directrs.core import DirectRSCore

    leaves = np.load(os.path.join(folder, "leaves.npy"))
    X, y = np.load(os.path.join(folder, "X.npy")), np.load(os.path.join(folder, "y.npy"))
    with open(os.path.join(folder, "base.pkl"), "rb") as handle:
        base = pickle.load(handle)
    a, b = np.ascontiguousarray(leaves[:4000]), np.ascontiguousarray(leaves[4000:8000])
    qa, qb = np.ascontiguousarray(leaves[:10_000]), np.ascontiguousarray(leaves[10_000:])
    threads = native_threads()
    work = {
        "leaf_hamming": lambda: _native.leaf_hamming(a, b, n_threads=threads),
        "leaf_proximity": lambda: _native.leaf_proximity(a, b, n_threads=threads),
        "leaf_cooccurrence_topk": lambda: _native.leaf_cooccurrence_topk(qa, qb, 200, n_threads=threads),
        "directrs_fit": lambda: DirectRSCore(base).fit(X, y),
    }
    _native.leaf_hamming(a[:64], b[:64], n_threads=threads)  # the thread pool starts outside the timing
    seconds = {}
    for name in KERNELS:
        best = float("inf")
        for _ in range(repeat):
            start = time.perf_counter()
            work[name]()
            best = min(best, time.perf_counter() - start)
        seconds[name] = best
    offered = _native.team_size(threads, 1 << 20, 1e15)
    print(json.dumps({"threads": threads, "seconds": seconds, "offered": offered,
                      "cpu_seconds": time.process_time()}))


def run_count(folder, cores, count, ignore_load, repeat):
    env = dict(os.environ, QUORLIN_NUM_THREADS=str(count), OMP_NUM_THREADS=str(count))
    env.pop("QUORLIN_TEAM_IGNORE_LOAD", None)
    if ignore_load:
        env["QUORLIN_TEAM_IGNORE_LOAD"] = "1"
    before, start = busy_seconds(), time.perf_counter()
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", folder, "--repeat", str(repeat)],
                          env=env, stdout=subprocess.PIPE, text=True, check=True,
                          preexec_fn=lambda: os.sched_setaffinity(0, set(cores)))
    wall, after = time.perf_counter() - start, busy_seconds()
    result = json.loads(done.stdout.splitlines()[-1])
    inside = sum(after[c] - before[c] for c in cores)
    outside = [c for c in after if c not in cores]
    result["other_load_inside"] = max(0.0, inside - result["cpu_seconds"]) / wall
    result["load_outside"] = sum(after[c] - before[c] for c in outside) / wall
    result["cores_outside"] = len(outside)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--cores", help="cores to pin to, e.g. 0-7 or 0,2,4-9 (default: the quietest)")
    parser.add_argument("--cores-count", type=int, default=8)
    parser.add_argument("--burn-others", action="store_true", help="keep every other core busy meanwhile")
    parser.add_argument("--ignore-load", action="store_true", help="also run every count with the bound off")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(args.child, args.repeat)

    cores = parse_cores(args.cores) if args.cores else quietest(args.cores_count)
    burners = []
    with tempfile.TemporaryDirectory(prefix="bench_team_scaling_") as folder:
        make_inputs(folder)
        if args.burn_others:
            for core in sorted(set(os.sched_getaffinity(0)) - set(cores)):
                burners.append(subprocess.Popen([sys.executable, "-S", "-c", BURN, str(core), "3600"]))
        try:
            print(f"pinned to cores {','.join(map(str, cores))} of {os.cpu_count()}; other cores "
                  f"{'kept busy by this benchmark' if burners else 'as they are'}; load average "
                  f"{os.getloadavg()[0]:.1f}")
            modes = [False, True] if args.ignore_load else [False]
            rows = []
            for ignore in modes:
                for count in args.threads:
                    result = run_count(folder, cores, count, ignore, args.repeat)
                    result["ignore_load"] = ignore
                    rows.append(result)
                    print(f"  {'bound off' if ignore else 'bound on '} {count:3d} threads: "
                          + "  ".join(f"{name} {result['seconds'][name]:.3f} s" for name in KERNELS)
                          + f"  (offered {result['offered']}; others' load on the pinned cores "
                          f"{result['other_load_inside']:.1f} cores, on the {result['cores_outside']} others "
                          f"{result['load_outside']:.1f})", flush=True)
        finally:
            for burner in burners:
                burner.kill()
                burner.wait()
    print()
    print("speed-up over one thread (same mode)")
    print("%-24s" % "kernel" + "".join("%14s" % (("off " if r["ignore_load"] else "") + "%d thr" % r["threads"])
                                      for r in rows))
    for name in KERNELS:
        line = "%-24s" % name
        for r in rows:
            one = next((o for o in rows if o["ignore_load"] == r["ignore_load"] and o["threads"] == 1), None)
            line += "%14s" % ("-" if one is None else "%.2fx" % (one["seconds"][name] / r["seconds"][name]))
        print(line)


if __name__ == "__main__":
    main()
