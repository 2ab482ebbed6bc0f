"""Register and load back a data set at several sizes, beside pandas' own Parquet write and read.

The table: 20 numerical features with 2% of their values missing, three text columns of 5,
50 and 500 levels and a 0/1 target; the data set is split and its text columns are encoded
as the README shows (``encode_categorical()`` then ``preprocess()``), so that the raw and the
preprocessed tables differ.

Each measure runs in a process of its own (fresh memory), on the same table: the registration
(in a tracking home under a temporary folder, after a registration of a small table that pays
every first-use cost), the load of that registered version into another data set, and pandas'
``to_parquet`` and ``read_parquet`` of the raw frame. For each: seconds, the peak rise of the
resident memory while it runs (the kernel's high-water mark, reset before it) and what it
still holds one second after a ``gc.collect()`` once it returned. The registration is then
repeated (each repeat a new version) for its best time. Printed per size, with the table's own
memory (its frames, strings included) and the bytes that one version stores, by file; last,
the goals: a registration that rises by at most the table's own size and holds under 50 MB
after, and a load whose peak is at most 1.5x what it holds after.

``--code DIR`` measures the code tree at DIR instead of the installed one (several may be
given, each measured in turn at each size; DIR holds the sources with the built native modules
copied beside them, as for ``bench_road.py``), so that two builds are compared side by side.

The machine may be shared: the best of the repeats is the figure to read.  The threads are
those of the process (``QUORLIN_NUM_THREADS`` for the native kernels, ``OMP_NUM_THREADS``
for Arrow's pool); the line "threads" says what they were.

    OMP_NUM_THREADS=8 QUORLIN_NUM_THREADS=8 python benchmarks/bench_register.py
    python benchmarks/bench_register.py --rows 10000 100000 --repeats 5
    python benchmarks/bench_register.py --rows 1000000 --code /tmp/before --code installed
"""
import argparse
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

N_NUMERICAL, LEVELS, MISSING = 20, (5, 50, 500), 0.02
# Memory the registration may hold once it returned, and the load's peak against what it holds.
HELD_MB, LOAD_PEAK_RATIO = 50, 1.5


def table(n_rows, seed=0):
    rng = np.random.RandomState(seed)
    values = rng.normal(size=(n_rows, N_NUMERICAL))
    values[rng.rand(n_rows, N_NUMERICAL) < MISSING] = np.nan
    frame = pd.DataFrame(values, columns=["x%d" % i for i in range(N_NUMERICAL)])
    for levels in LEVELS:
        labels = np.array(["level-%d" % i for i in range(levels)], dtype=object)
        frame["text%d" % levels] = labels[rng.randint(0, levels, size=n_rows)]
    frame["y"] = (rng.rand(n_rows) < 0.3).astype(np.int64)
    return frame


def stored_bytes(home, name):
    """Bytes on disk by file ending; a file kept under two names counts once."""
    sizes, seen = {}, set()
    for folder, _, files in os.walk(os.path.join(home, "mlruns")):
        for file in sorted(files):
            if file.startswith(name):
                status = os.stat(os.path.join(folder, file))
                if (status.st_dev, status.st_ino) in seen:
                    continue
                seen.add((status.st_dev, status.st_ino))
                ending = file[len(name):]
                sizes[ending] = sizes.get(ending, 0) + status.st_size
    return sizes


def measured(work):
    """(result, seconds, peak rise in bytes, bytes held one second after a collection)."""
    from bench_scale import PeakMemory

    gc.collect()
    memory = PeakMemory()
    memory.reset()
    before = memory.current()
    start = time.perf_counter()
    result = work()
    seconds = time.perf_counter() - start
    peak = memory.peak() - before
    gc.collect()
    time.sleep(1.0)
    return result, seconds, peak, memory.current() - before


def prepared(frame, name="bench"):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    ds.encode_categorical()
    ds.preprocess()
    return ds


def child(step, n_rows, home, repeats):
    """One measure in this process; prints one JSON line."""
    os.environ["MLFLOW_HOME"] = home
    frame = table(n_rows)
    out = {"step": step, "table_bytes": int(frame.memory_usage(deep=True).sum())}
    if step == "register":
        prepared(table(2_000, seed=1), "warm-up").register(name="warm-up")
        ds = prepared(frame)
        out["data_bytes"] = int(ds.data.memory_usage(deep=True).sum())
        _, seconds, peak, held = measured(lambda: ds.register(name="bench"))
        times = [seconds]
        for _ in range(repeats - 1):
            start = time.perf_counter()
            ds.register(name="bench", override=True)
            times.append(time.perf_counter() - start)
        out.update(times=times, peak=peak, held=held, stored=stored_bytes(home, "bench"), versions=repeats)
    elif step == "load":
        from quorlin import DataSet

        DataSet(name="warm-up").load_registered_data("warm-up")
        loaded = DataSet(name="other")
        _, seconds, peak, held = measured(lambda: loaded.load_registered_data("bench"))
        pd.testing.assert_frame_equal(loaded.raw_data, frame, check_exact=True)
        out.update(times=[seconds], peak=peak, held=held)
    elif step == "to_parquet":
        path = os.path.join(home, "bare.parquet")
        _, seconds, peak, held = measured(lambda: frame.to_parquet(path, index=False))
        out.update(times=[seconds], peak=peak, held=held, bytes=os.path.getsize(path))
    elif step == "read_parquet":
        path = os.path.join(home, "bare.parquet")
        back, seconds, peak, held = measured(lambda: pd.read_parquet(path))
        out.update(times=[seconds], peak=peak, held=held)
    print(json.dumps(out))


def _code_env(code, site):
    """The environment of a child that runs the code tree ``code`` (None: the installed one)."""
    if code is None:
        return None
    from bench_road import _SITE

    if not os.path.exists(os.path.join(site, "sitecustomize.py")):
        with open(os.path.join(site, "sitecustomize.py"), "w") as handle:
            handle.write(_SITE)
    return dict(os.environ, QUORLIN_CODE=os.path.abspath(code),
                PYTHONPATH=site + os.pathsep + os.environ.get("PYTHONPATH", ""))


def run(n_rows, repeats, code=None, site=None):
    home = tempfile.mkdtemp(prefix="bench-register-")
    try:
        results = {}
        if code is not None:
            print("code tree %s, load average %.1f" % (code, os.getloadavg()[0]))
        for step in ("register", "load", "to_parquet", "read_parquet"):
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", step, "--home", home,
                                   "--rows", str(n_rows), "--repeats", str(repeats)],
                                  stdout=subprocess.PIPE, text=True, env=_code_env(code, site))
            lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
            if done.returncode != 0 or not lines:
                print("%d rows, %s: the run stopped (exit status %d)" % (n_rows, step, done.returncode))
                return
            results[step] = json.loads(lines[-1])
        register = results["register"]
        print("%d rows x %d columns: the raw table %.0f MB, the preprocessed one %.0f MB" % (
            n_rows, table(1).shape[1], register["table_bytes"] / 1e6, register["data_bytes"] / 1e6))
        for step, label in (("register", "register"), ("load", "load latest version"),
                            ("to_parquet", "pandas to_parquet"), ("read_parquet", "pandas read_parquet")):
            result = results[step]
            times = result["times"]
            print("  %-20s best %6.2f s (all: %s)  peak +%5.0f MB, held +%5.0f MB" % (
                label, min(times), ", ".join("%.2f" % t for t in times), result["peak"] / 1e6,
                result["held"] / 1e6))
        per_version = {ending: size / register["versions"] for ending, size in sorted(register["stored"].items())}
        print("  stored per version  %.1f MB: %s; bare Parquet %.1f MB" % (
            sum(per_version.values()) / 1e6,
            ", ".join("%s %.1f MB" % (ending, size / 1e6) for ending, size in per_version.items()),
            results["to_parquet"]["bytes"] / 1e6))
        load = results["load"]
        print("  goals: register peak %s the raw table (%.0f of %.0f MB), held %s %d MB; load peak %.2fx its held (%s %.1fx)"
              % ("within" if register["peak"] <= register["table_bytes"] else "over", register["peak"] / 1e6,
                 register["table_bytes"] / 1e6, "within" if register["held"] < HELD_MB * 1e6 else "over", HELD_MB,
                 load["peak"] / max(load["held"], 1), "within" if load["peak"] <= LOAD_PEAK_RATIO * load["held"]
                 else "over", LOAD_PEAK_RATIO))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--code", action="append", default=[],
                        help="a code tree to measure, or 'installed' (the default); may be given more than once")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--home", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        child(args.child, args.rows[0], args.home, args.repeats)
        return
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count()
    print("threads: QUORLIN_NUM_THREADS=%s OMP_NUM_THREADS=%s, %d usable cores, load average %.1f"
          % (os.environ.get("QUORLIN_NUM_THREADS", "(every core)"),
             os.environ.get("OMP_NUM_THREADS", "(unset)"), cores, os.getloadavg()[0]))
    site = tempfile.mkdtemp(prefix="bench-register-site-")
    try:
        for n_rows in args.rows:
            for code in args.code or [None]:
                run(n_rows, args.repeats, None if code == "installed" else code, site)
    finally:
        shutil.rmtree(site, ignore_errors=True)


if __name__ == "__main__":
    main()
