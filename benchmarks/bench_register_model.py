"""What a model's registration costs: a small model, and one holding a 64 MB module-level array.

A model zoo on a small classification data set (400 rows, 4 features) registers, in a fresh
tracking home under a temporary folder, each repeat as a new version of the same name:

- small: a ``QoSKLearnClassifier`` of a depth-3 decision tree;
- big: a ``QoClassifier`` whose prediction function (of this script, so stored by value with
  the globals it uses) reads a module-level array of 64 MB;

and the small model once more through an experiment (``exp.register_model``, the road of the
panels), whose data set is registered.

Prints the best, the median and every time of ``zoo.register`` per model (the first repeat of
each, which pays the store's first use, is left out), the bytes of the stored model file, and the
time of one save of the model (the file the registration writes) for comparison.  The machine may
be shared: the best of the repeats is the figure to read.

    OMP_NUM_THREADS=1 QUORLIN_NUM_THREADS=1 python benchmarks/bench_register_model.py
    python benchmarks/bench_register_model.py --repeats 9
"""
import argparse
import os
import statistics
import tempfile
import time

import numpy as np
import pandas as pd

# 8 million float64 values: 64 MB that the big model's function reads.
BIG = np.arange(8 * 1024 * 1024, dtype=np.float64)


def big_proba(X):
    p = 1.0 / (1.0 + np.exp(-np.asarray(X, dtype=float)[:, 0] * (BIG[1] - BIG[0])))
    return np.column_stack([1.0 - p, p])


def dataset():
    from quorlin import DataSet

    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(400, 4)), columns=["a", "b", "c", "d"])
    frame["y"] = (frame["a"] - frame["b"] > 0).astype(int)
    ds = DataSet(name="bench-models")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


def model_file_bytes(home, name):
    total = 0
    for folder, _, files in os.walk(os.path.join(home, "mlruns")):
        for file in files:
            if file == name + ".pkl":
                total = max(total, os.path.getsize(os.path.join(folder, file)))
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as home:
        os.environ["MLFLOW_HOME"] = home
        from sklearn.tree import DecisionTreeClassifier

        from quorlin import ModelZoo
        from quorlin.models import QoClassifier, QoSKLearnClassifier
        from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

        zoo = ModelZoo(dataset(), experiment_name="bench-models")
        zoo.add_model(QoSKLearnClassifier(DecisionTreeClassifier(max_depth=3, random_state=0)), name="small")
        zoo.add_model(QoClassifier(big_proba), name="big")
        zoo.train("small")
        print("threads: OMP_NUM_THREADS=%s QUORLIN_NUM_THREADS=%s" % (
            os.environ.get("OMP_NUM_THREADS"), os.environ.get("QUORLIN_NUM_THREADS")))
        from quorlin.dashboard.experiment import Experiment

        experiment = Experiment("bench-models")
        experiment.data_load(dataset(), register_name="bench-experiment")
        linked = ModelZoo(experiment.get_dataset(), experiment_name="bench-experiment")
        linked.add_model(QoSKLearnClassifier(DecisionTreeClassifier(max_depth=3, random_state=0)), name="small")
        linked.train("small")
        roads = (("small", lambda: zoo.register("small")), ("big", lambda: zoo.register("big")),
                 ("exp", lambda: experiment.register_model("small", linked)))
        # What the registration door adds to each registration, timed alone (many times: the
        # figure to weigh against a registration's on a busy machine): the walk of the model that
        # refuses what no other process could load, and the column check.
        from quorlin.models._model_file import storage_refusal
        from quorlin.utils._fit_names import check_fit_names

        for name in ("small", "big"):
            model, times = zoo.get_model(name), []
            for _ in range(5 if name == "big" else 50):
                start = time.perf_counter()
                storage_refusal(model)
                check_fit_names(model, zoo.dataset)
                times.append(time.perf_counter() - start)
            print("%-6s door checks: best %.4f s, median %.4f s" % (name, min(times), statistics.median(times)))
        for name, register in roads:
            times = []
            for _ in range(arguments.repeats + 1):
                start = time.perf_counter()
                register()
                times.append(time.perf_counter() - start)
                wait_for_kept_rows()
            if name == "exp":
                print("%-6s register: best %.3f s, median %.3f s (all: %s)" % (
                    name, min(times[1:]), statistics.median(times[1:]), ", ".join("%.3f" % t for t in times[1:])))
                continue
            times = times[1:]
            start = time.perf_counter()
            zoo.get_model(name).save(os.path.join(home, name + "-saved.pkl"))
            saved = time.perf_counter() - start
            print("%-6s register: best %.3f s, median %.3f s (all: %s); file %.1f MB; one save %.3f s" % (
                name, min(times), statistics.median(times), ", ".join("%.3f" % t for t in times),
                model_file_bytes(home, name) / 1e6, saved))


if __name__ == "__main__":
    main()
