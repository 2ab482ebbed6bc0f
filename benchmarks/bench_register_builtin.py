"""Register and load back each built-in table as it loads (missing values included).

Each table is registered a few times in a fresh tracking home under a temporary folder
(each repeat a new version) and the latest version is loaded into another data set.
Prints, per table, the best time of each step and the bytes that one version stores,
by artefact file.

    $QUORLIN_VENV/bin/python benchmarks/bench_register_builtin.py
"""
import os
import tempfile
import time

REPEATS = 3


def artefact_bytes(home, name):
    sizes = {}
    for folder, _, files in os.walk(os.path.join(home, "mlruns")):
        for file in files:
            if file.startswith(name):
                ending = file[len(name):]
                sizes[ending] = sizes.get(ending, 0) + os.path.getsize(os.path.join(folder, file))
    return {ending: size / REPEATS for ending, size in sorted(sizes.items())}


def main():
    home = tempfile.mkdtemp(prefix="bench-register-builtin-")
    os.environ["MLFLOW_HOME"] = home
    from quorlin import DataSet
    from quorlin.data.utils.loading import BUILTIN_DATASETS

    for table_name in BUILTIN_DATASETS:
        ds = DataSet(name=table_name)
        ds.load(table_name)
        ds.set_random_split(test_ratio=0.2, random_state=0)
        register_times, load_times = [], []
        for repeat in range(REPEATS):
            start = time.perf_counter()
            ds.register(name=table_name, override=repeat > 0)
            register_times.append(time.perf_counter() - start)
            loaded = DataSet(name="other")
            start = time.perf_counter()
            loaded.load_registered_data(table_name)
            load_times.append(time.perf_counter() - start)
            assert loaded.data.shape == ds.data.shape
        sizes = artefact_bytes(home, table_name)
        rows, columns = ds.data.shape
        print("%-18s %6d x %2d  register best %.3f s  load best %.3f s  stored %.2f MB"
              % (table_name, rows, columns, min(register_times), min(load_times),
                 sum(sizes.values()) / 1e6))
        print("%-30s %s" % ("", "  ".join("%s %.0f kB" % (e, s / 1e3) for e, s in sizes.items())))


if __name__ == "__main__":
    main()
