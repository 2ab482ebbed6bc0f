"""Register and load back a data set at several sizes, against a bare Parquet write.

The table: 20 numerical features with 2% of their values missing, three text columns of 5,
50 and 500 levels and a 0/1 target; the data set is split and its text columns are encoded
as the README shows (``encode_categorical()`` then ``preprocess()``), so that the raw and the
preprocessed tables differ.  Each size is registered a few times in a fresh tracking home
under a temporary folder (each repeat a new version), and the latest version is loaded into
another data set.  Prints, per size, the best time of each step over the repeats, the time of
one ``to_parquet`` of the raw table, and the bytes that one version stores, by file.

The machine may be shared: the best of the repeats is the figure to read.  The threads are
those of the process (``QUORLIN_NUM_THREADS`` for the native kernels, ``OMP_NUM_THREADS``
for Arrow's pool); the line "threads" says what they were.

    OMP_NUM_THREADS=8 QUORLIN_NUM_THREADS=8 python benchmarks/bench_register.py
    python benchmarks/bench_register.py --rows 10000 100000 --repeats 5
"""
import argparse
import os
import shutil
import tempfile
import time

import numpy as np
import pandas as pd

N_NUMERICAL, LEVELS, MISSING = 20, (5, 50, 500), 0.02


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


def best(times):
    return "best %6.2f s (all: %s)" % (min(times), ", ".join("%.2f" % t for t in times))


def run(n_rows, repeats):
    home = tempfile.mkdtemp(prefix="bench-register-")
    os.environ["MLFLOW_HOME"] = home
    try:
        from quorlin import DataSet

        frame = table(n_rows)
        parquet_times = []
        for _ in range(repeats):
            start = time.perf_counter()
            frame.to_parquet(os.path.join(home, "bare.parquet"), index=False)
            parquet_times.append(time.perf_counter() - start)
        parquet_bytes = os.path.getsize(os.path.join(home, "bare.parquet"))

        ds = DataSet(name="bench")
        ds.load_dataframe(frame)
        ds.set_target("y")
        ds.set_random_split(test_ratio=0.2, random_state=0)
        ds.encode_categorical()
        ds.preprocess()

        register_times, load_times = [], []
        for repeat in range(repeats):
            start = time.perf_counter()
            ds.register(name="bench", override=repeat > 0)
            register_times.append(time.perf_counter() - start)

            loaded = DataSet(name="other")
            start = time.perf_counter()
            loaded.load_registered_data("bench")
            load_times.append(time.perf_counter() - start)
            assert loaded.version == repeat + 1
            pd.testing.assert_frame_equal(loaded.raw_data, frame, check_exact=True)
            pd.testing.assert_frame_equal(loaded.data, ds.data, check_exact=True)

        sizes = stored_bytes(home, "bench")
        per_version = {ending: size / repeats for ending, size in sorted(sizes.items())}
        print("%d rows x %d columns" % frame.shape)
        print("  register            " + best(register_times)
              + "  = %.0fx the bare Parquet write" % (min(register_times) / min(parquet_times)))
        print("  load latest version " + best(load_times))
        print("  bare to_parquet     " + best(parquet_times) + "  %.1f MB" % (parquet_bytes / 1e6))
        print("  stored per version  %.1f MB: %s" % (
            sum(per_version.values()) / 1e6,
            ", ".join("%s %.1f MB" % (ending, size / 1e6) for ending, size in per_version.items())))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count()
    print("threads: QUORLIN_NUM_THREADS=%s OMP_NUM_THREADS=%s, %d usable cores"
          % (os.environ.get("QUORLIN_NUM_THREADS", "(every core)"),
             os.environ.get("OMP_NUM_THREADS", "(unset)"), cores))
    for n_rows in args.rows:
        run(n_rows, args.repeats)


if __name__ == "__main__":
    main()
