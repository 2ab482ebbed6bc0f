"""What keeping a model's Leaderboard row at its registration costs the registration.

A model registered on a data set loaded as a registered version keeps the accuracy test's train
and test scores in the store, computed on a thread of its own once the process has registered
nothing for a moment (``ROW_DELAY``), so that the Leaderboard's first opening reads them.  For
each table size (``--rows``: the grown-store benchmark's 240 rows, and a million), one tracking
home under a temporary folder, a split data set of 3 numerical features registered and loaded
back, and a model zoo on it: the script registers a small decision tree ``--repeats`` times
through ``exp.register_model`` with the row kept and as many times without it, in turns
(``without``: the registration as it was before the row was kept), and once more right after each
registration with the row, its row still to come (``back to back``: a loop of registrations).
Beside it, it times what the accuracy test's predictions of the model on both splits cost
(``predictions``), the same predictions made while a row is being kept (``predictions beside``:
what the notebook's next cell meets), the accuracy test itself (``diagnose_accuracy_table`` of a
copy of the model, which it has not seen) and keeping the row alone, from its start to its write,
waited for (``kept row``).  Every other timing starts with no row under way.  Prints the median
of each and the ratios.

    OMP_NUM_THREADS=1 QUORLIN_NUM_THREADS=1 python benchmarks/bench_registration_scores.py
    python benchmarks/bench_registration_scores.py --rows 240 1000000 --repeats 9
"""
import argparse
import copy
import os
import statistics
import tempfile
import time
import warnings

from bench_grown_store import frame  # the grown store's table, at any size


def measure(rows, repeats):
    from quorlin import DataSet, TestSuite
    from quorlin.dashboard.experiment import Experiment
    from quorlin.models import QoDecisionTreeClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.testsuite.utils import _board_scores
    from quorlin.utils.mlflow import set_mlflow_home

    with tempfile.TemporaryDirectory() as folder:
        set_mlflow_home(os.path.join(folder, "home"))
        ds = DataSet(name="scored_%d" % rows)
        ds.load_dataframe(frame(0, n=rows))
        ds.set_target("y")
        ds.set_random_split(test_ratio=0.5, random_state=0)
        exp = Experiment("scores_%d" % rows)
        exp.data_load(ds)
        zoo = LocalModelZoo(exp.get_dataset(), experiment_name=ds.name + ":" + exp.name)
        zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0), name="tree")
        zoo.train("tree")
        model = zoo.get_model("tree")
        kept_row = _board_scores.record_registration
        times = {"with the row": [], "back to back": [], "without": [], "predictions": [], "predictions beside": [], "kept row": [],
                 "accuracy test": []}
        count = [0]

        def register(keep):
            count[0] += 1
            name = "tree_%d" % count[0]
            zoo.add_model(model, name=name, replace=True)
            _board_scores.record_registration = kept_row if keep else (lambda *args: None)
            try:
                start = time.perf_counter()
                exp.register_model(name, zoo)
                return time.perf_counter() - start
            finally:
                _board_scores.record_registration = kept_row

        def predictions():
            start = time.perf_counter()
            model.predict_proba(train_x), model.predict_proba(test_x)
            return time.perf_counter() - start

        train_x, test_x = zoo.dataset.train_x, zoo.dataset.test_x
        register(True)
        register(False)
        _board_scores.wait_for_kept_rows()
        version = zoo.mlflow_client.get_model_version("tree_1", "1")
        load = lambda: zoo._load_from_source(version.name, version.version, version.source)  # noqa: E731
        for _ in range(repeats):
            times["with the row"].append(register(True))
            times["back to back"].append(register(True))
            _board_scores.wait_for_kept_rows()
            times["without"].append(register(False))
            times["predictions"].append(predictions())
            kept_row(zoo.mlflow_client, zoo.dataset, load, version)
            # The row begins once the process has registered nothing for a moment.
            time.sleep(_board_scores.ROW_DELAY + 0.005)
            times["predictions beside"].append(predictions())
            _board_scores.wait_for_kept_rows()
            start = time.perf_counter()
            kept_row(zoo.mlflow_client, zoo.dataset, load, version)
            _board_scores.wait_for_kept_rows()
            times["kept row"].append(time.perf_counter() - start)
            suite = TestSuite(zoo.dataset, model=copy.deepcopy(model))
            start = time.perf_counter()
            suite.diagnose_accuracy_table()
            times["accuracy test"].append(time.perf_counter() - start)
        return {key: statistics.median(value) for key, value in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[240, 1_000_000])
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    print("threads: OMP_NUM_THREADS=%s QUORLIN_NUM_THREADS=%s; medians of %d runs" % (
        os.environ.get("OMP_NUM_THREADS"), os.environ.get("QUORLIN_NUM_THREADS"), args.repeats))
    for rows in args.rows:
        figures = measure(rows, args.repeats)
        print("%9d rows: registration %.3f s with the row, %.3f s back to back (%.2fx), %.3f s without: %+.3f s "
              "(%.2fx), against the accuracy test's predictions %.3f s (%.2fx); the predictions beside a row being kept %.3f s (%.2fx); the row "
              "kept in %.3f s, the accuracy test %.3f s" % (
                  rows, figures["with the row"], figures["back to back"], figures["back to back"] / figures["without"],
                  figures["without"], figures["with the row"] - figures["without"],
                  figures["with the row"] / figures["without"], figures["predictions"],
                  (figures["with the row"] - figures["without"]) / figures["predictions"],
                  figures["predictions beside"], figures["predictions beside"] / figures["predictions"],
                  figures["kept row"], figures["accuracy test"]))

if __name__ == "__main__":
    main()
