"""Register and load back a data set of 200,000 rows x 12 columns.

The data set is split, has a target and one categorical column, and is registered
in a fresh tracking home under a temporary folder; then the latest version is
loaded into another data set. Prints the best time of each step over a few
repeats (each repeat registers a new version), and the sizes of the files written.

    /root/.quorlin-venv/bin/python benchmarks/bench_register.py
"""
import os
import tempfile
import time

import numpy as np
import pandas as pd

N_ROWS, N_COLUMNS, REPEATS = 200_000, 12, 3


def table():
    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(N_ROWS, N_COLUMNS - 2)),
                         columns=["x%d" % i for i in range(N_COLUMNS - 2)])
    frame["group"] = rng.choice(["a", "b", "c"], size=N_ROWS)
    frame["y"] = frame["x0"] * 2 + rng.normal(size=N_ROWS)
    return frame


def main():
    home = tempfile.mkdtemp(prefix="bench-register-")
    os.environ["MLFLOW_HOME"] = home
    from quorlin import DataSet

    ds = DataSet(name="bench")
    ds.load_dataframe(table())
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.2, random_state=0)

    register_times, load_times = [], []
    for repeat in range(REPEATS):
        start = time.perf_counter()
        ds.register(name="bench", override=repeat > 0)
        register_times.append(time.perf_counter() - start)

        loaded = DataSet(name="other")
        start = time.perf_counter()
        loaded.load_registered_data("bench")
        load_times.append(time.perf_counter() - start)
        assert loaded.data.shape == (N_ROWS, N_COLUMNS)
        assert loaded.version == repeat + 1

    written = 0
    for folder, _, files in os.walk(os.path.join(home, "mlruns")):
        written += sum(os.path.getsize(os.path.join(folder, f)) for f in files if f.startswith("bench"))
    print("register %d rows x %d columns: best %.2f s (all: %s)"
          % (N_ROWS, N_COLUMNS, min(register_times), ", ".join("%.2f" % t for t in register_times)))
    print("load latest version:          best %.2f s (all: %s)"
          % (min(load_times), ", ".join("%.2f" % t for t in load_times)))
    print("artefact bytes per version:   %.1f MB" % (written / REPEATS / 1e6))


if __name__ == "__main__":
    main()
