"""A store that lives for months: what registrations, the panels, the registry hub and the
listings cost in a store of 1,000 models and 50 data sets, beside the same in a fresh store.

One tracking home under a temporary folder; one experiment "grown" on a split data set of
240 rows, 24 other data sets that models are registered on, and data sets without models up to
50 data sets in the registry hub (``--datasets``).  Models (small decision trees and logistic
regressions) are added in rounds: three in four through ``exp.register_model`` on the experiment's data
set, the rest through ``zoo.register`` on the other data sets, and one name in 25 gets a
second version on another data set.  A fresh store of its own (one experiment "fresh" of one
model, one data set) is the yardstick, measured twice: in this process, which holds the grown
store's 1,000 fitted models as a notebook would, and in a new process that holds nothing else
("new process"), as a new user's notebook.  At each size (``--sizes``, 1,000 models by default)
the script times, in the grown store and in the fresh one, the median and the worst of
``--repeats`` runs:

- ``data-set registration``: registering a new split data set of 200 rows (``ds.register``);
- ``model registration``: registering a new model of the experiment (``exp.register_model``);
- ``zoo registration``: registering a new model through a new zoo of the experiment's data set
  (``zoo.register``), which opens the store, as a notebook's cell does;
- ``board first``: the first opening of the Leaderboard, which scores the models registered
  since the last opening and never scored (at the first size: every one of the experiment's;
  one run, as there is one first opening; the process has opened a panel before, so that the
  panels' first-use costs fall on no figure), and ``leaderboard``: the next openings;
- ``hub open``: opening the registry hub (its experiments and its data sets), and ``hub
  models``: its model view of the experiment;
- ``model delete``: deleting a model just registered through a zoo (``zoo.delete_registered_model``),
  and ``hub delete``: the hub's Delete of a model of its model view, with the view shown again without it;
- ``action``: an empty action of the model test panel (what every click pays before its own
  work), ``one-model action``: the same for an experiment "fresh" of one model in the grown store
  (beside the fresh store's own), and ``test panel``: opening it;
- ``flat``: ``list_registered_models(flat=True)`` of the experiment's zoo;
- ``mlflow``: the tracking library listing every model version, and ``mlflow models``: its
  search of the registered models of the zoo's experiment (which ``flat`` needs), for scale.

A registration whose link to the experiment fails is counted ("refused links"), and the hub's
model view is compared with the experiment's registered models ("hub lists").  Every block says
the load average it was measured at.

    OMP_NUM_THREADS=1 QUORLIN_NUM_THREADS=1 python benchmarks/bench_grown_store.py
    python benchmarks/bench_grown_store.py --sizes 100 1000 --repeats 3 --datasets 50
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
import warnings

import numpy as np
import pandas as pd


def frame(seed, n=240):
    rng = np.random.RandomState(seed)
    data = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n), "x3": rng.normal(size=n)})
    signal = 1.5 * data["x1"] - data["x2"] + 0.5 * data["x3"]
    data["y"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
    return data


def split_dataset(name, seed):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame(seed))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


def worst_time(action, repeats, warm=True):
    """(median, worst) time of ``repeats`` runs of ``action``, after one run that no figure counts
    (first-use costs of the process), unless ``warm`` is False."""
    if warm:
        action()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times), max(times)


def load():
    try:
        return "load average %.1f %.1f %.1f over %d cores" % (os.getloadavg() + (os.cpu_count(),))
    except OSError:
        return "load unknown"


class Store:
    """The growing store: the experiment, its zoo, the other data sets' zoos and the counts."""

    def __init__(self):
        from quorlin.dashboard.experiment import Experiment
        from quorlin.models.local_model_zoo import LocalModelZoo

        self.exp = Experiment("grown")
        self.exp.data_load(split_dataset("grown_data", 0))
        self.zoo = LocalModelZoo(self.exp.get_dataset(), experiment_name="grown_data:grown")
        self.others = []
        for index in range(24):
            ds = split_dataset("other_%02d" % index, index + 1)
            ds.register(name=ds.name)
            ds.load_registered_data(name=ds.name)
            self.others.append(LocalModelZoo(ds))
        self.count = 0
        self.refused = 0
        self.linked = []
        fresh = Experiment("fresh")
        fresh.data_load(split_dataset("fresh_data", 99))
        self.fresh_zoo = LocalModelZoo(fresh.get_dataset(), experiment_name="fresh_data:fresh")
        self._add(self.fresh_zoo, "fresh_tree", 0)
        fresh.register_model("fresh_tree", self.fresh_zoo)
        self.fresh = fresh
        self.scored = 0

    def fill_datasets(self, total):
        """Register data sets without models until the registry hub lists ``total``."""
        from quorlin.dashboard.panels.registry_panel import RegistryPanel

        listed = len(RegistryPanel().all_dataset_list)
        for index in range(max(total - listed, 0)):
            ds = split_dataset("shelf_%02d" % index, 200 + index)
            ds.register(name=ds.name)

    @staticmethod
    def _add(zoo, name, index):
        from quorlin.models import QoDecisionTreeClassifier, QoLogisticRegression

        if index % 2:
            model = QoLogisticRegression(C=1.0 + index / 100.0)
        else:
            model = QoDecisionTreeClassifier(max_depth=1 + index % 4, random_state=index)
        zoo.add_model(model, name=name, replace=True)
        zoo.train(name)

    def grow(self, total):
        from mlflow.exceptions import MlflowException

        while self.count < total:
            index = self.count
            if index % 4 != 3:
                name = ("tree_%d" if index % 2 == 0 else "logit_%d") % index
                self._add(self.zoo, name, index)
                try:
                    self.exp.register_model(name, self.zoo)
                    self.linked.append(name)
                except MlflowException:
                    self.refused += 1
                if index % 25 == 0:
                    # A second version of the name, on another data set.
                    other = self.others[index % len(self.others)]
                    self._add(other, name, index + 1)
                    other.register(name)
            else:
                other = self.others[index % len(self.others)]
                name = "other_model_%d" % index
                self._add(other, name, index)
                other.register(name)
            self.count += 1


def empty_action(panel):
    return panel.tab_runs.guard(lambda: None)


class Registrations:
    """New data sets and models registered one after the other, under names of their own."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.count = 0

    def dataset(self):
        self.count += 1
        name = "%s_ds_%d" % (self.prefix, self.count)
        split_dataset(name, 500 + self.count).register(name=name)

    def model(self, experiment, zoo, linked):
        self.count += 1
        name = "%s_model_%d" % (self.prefix, self.count)
        Store._add(zoo, name, self.count)
        experiment.register_model(name, zoo)
        linked.append(name)
        return name

    def zoo_model(self, zoo):
        """A model registered through a new zoo of ``zoo``'s data set and experiment, as a notebook's
        cell makes one: the zoo opens the store."""
        from quorlin.models.local_model_zoo import LocalModelZoo

        self.count += 1
        name = "%s_zoo_model_%d" % (self.prefix, self.count)
        cell = LocalModelZoo(zoo.dataset, experiment_name=zoo.experiment_name)
        Store._add(cell, name, self.count)
        cell.register(name)
        return name


def deletion_time(prepare, delete, repeats):
    """(median, worst) time of ``repeats`` deletions, each of what ``prepare()`` registered anew (not
    timed), after one that no figure counts."""
    times = []
    for _ in range(repeats + 1):
        target = prepare()
        start = time.perf_counter()
        delete(target)
        times.append(time.perf_counter() - start)
    return statistics.median(times[1:]), max(times[1:])


def measure(exp, zoo, repeats, registrations, linked, unscored):
    """The figures of one store: its experiment ``exp``, a zoo of it, the names linked to it."""
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
    from quorlin.dashboard.panels.registry_panel import RegistryPanel
    from quorlin.dashboard.panels.test_panel import ModelTestPanel

    figures = {"unscored": unscored}
    figures["board first"] = worst_time(lambda: ModelLeaderboardPanel(exp).show_panel(), 1, warm=False)
    figures["leaderboard"] = worst_time(lambda: ModelLeaderboardPanel(exp).show_panel(), repeats)
    figures["data-set registration"] = worst_time(registrations.dataset, repeats)
    figures["model registration"] = worst_time(lambda: registrations.model(exp, zoo, linked), repeats)
    figures["zoo registration"] = worst_time(lambda: registrations.zoo_model(zoo), repeats)
    figures["hub open"] = worst_time(lambda: RegistryPanel().show_panel(), repeats)
    hub = RegistryPanel()
    hub.show_panel()
    figures["data sets"] = len(hub.all_dataset_list)
    row = next(row for row in hub.exps if row["name"] == exp.name)
    figures["hub models"] = worst_time(lambda: hub._view_model_(row), repeats)
    figures["listed"] = {item["Name"] for item in hub.models}
    figures["model delete"] = deletion_time(lambda: registrations.zoo_model(zoo),
                                            lambda name: zoo.delete_registered_model(name, zoo.dataset.name), repeats)

    def hub_row():
        name = registrations.model(exp, zoo, linked)
        linked.remove(name)
        hub._view_model_(row)
        return next(item for item in hub.models if item["Name"] == name)

    figures["hub delete"] = deletion_time(hub_row, hub._delete_model_, repeats)
    panel = ModelTestPanel(exp)
    panel.show_panel()
    figures["action"] = worst_time(empty_action(panel), repeats)
    figures["test panel"] = worst_time(lambda: ModelTestPanel(exp).show_panel(), repeats)
    figures["flat"] = worst_time(lambda: zoo.list_registered_models(flat=True), repeats)
    client = zoo.mlflow_client
    figures["mlflow"] = worst_time(lambda: client.search_model_versions(max_results=10000), repeats)
    zoo_filter = "tags.experiment_id = '%s'" % zoo.experiment_id
    figures["mlflow models"] = worst_time(
        lambda: client.search_registered_models(filter_string=zoo_filter, max_results=1000), repeats)
    return figures


class FreshStore:
    """A store of its own: one experiment "fresh" of one model on one data set."""

    def __init__(self, folder):
        from quorlin.dashboard.experiment import Experiment
        from quorlin.models.local_model_zoo import LocalModelZoo
        from quorlin.utils.mlflow import set_mlflow_home

        self.home = os.path.join(folder, "fresh")
        grown = os.environ["MLFLOW_HOME"]
        set_mlflow_home(self.home)
        try:
            fresh = Experiment("fresh")
            fresh.data_load(split_dataset("fresh_data", 99))
            zoo = LocalModelZoo(fresh.get_dataset(), experiment_name="fresh_data:fresh")
            Store._add(zoo, "fresh_tree", 0)
            fresh.register_model("fresh_tree", zoo)
        finally:
            set_mlflow_home(grown)
        self.registrations = Registrations("fresh")
        self.linked = ["fresh_tree"]

    def measure(self, repeats):
        """Its figures, measured in it; every object is made anew there (objects keep their store)."""
        from quorlin.dashboard.experiment import Experiment
        from quorlin.models.local_model_zoo import LocalModelZoo
        from quorlin.utils.mlflow import set_mlflow_home

        grown = os.environ["MLFLOW_HOME"]
        set_mlflow_home(self.home)
        try:
            fresh = Experiment("fresh")
            zoo = LocalModelZoo(fresh.get_dataset(), experiment_name="fresh_data:fresh")
            # Its one model was scored when it was opened last: the first opening scores those
            # registered since (none at the first size).
            return measure(fresh, zoo, repeats, self.registrations, self.linked, None)
        finally:
            set_mlflow_home(grown)


ROWS = ["data-set registration", "model registration", "zoo registration", "board first", "leaderboard", "hub open", "hub models",
        "action", "one-model action", "test panel", "flat", "mlflow", "mlflow models"]
ROWS += ["model delete", "hub delete"]


def new_process_figures(repeats):
    """The fresh store's figures measured in a new process of this script, which holds nothing else."""
    import json
    import subprocess

    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--new-process", "--repeats", str(repeats)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr[-3000:])
    return {key: tuple(value) for key, value in json.loads(done.stdout.strip().splitlines()[-1]).items()}


def measure_new_process(repeats):
    import json

    with tempfile.TemporaryDirectory() as folder:
        from quorlin.dashboard.panels.registry_panel import RegistryPanel
        from quorlin.utils.mlflow import set_mlflow_home

        set_mlflow_home(os.path.join(folder, "home"))
        RegistryPanel().show_panel()  # the process's first panel, as in the measuring process
        fresh = FreshStore(folder)
        figures = fresh.measure(repeats)
        figures["one-model action"] = figures["action"]
        print(json.dumps({key: figures[key] for key in ROWS}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--datasets", type=int, default=50)
    parser.add_argument("--new-process", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    if args.new_process:
        measure_new_process(args.repeats)
        return
    with tempfile.TemporaryDirectory() as folder:
        from quorlin.dashboard.panels.test_panel import ModelTestPanel
        from quorlin.utils.mlflow import set_mlflow_home

        set_mlflow_home(os.path.join(folder, "home"))
        # What the first panel of a process pays once (the panels' imports, the chart server's
        # start) is no cost of the store: paid here, it falls on no figure.
        from quorlin.dashboard.panels.registry_panel import RegistryPanel

        RegistryPanel().show_panel()
        fresh = FreshStore(folder)
        store = Store()
        store.fill_datasets(args.datasets)
        registrations = Registrations("grown")
        print("threads: OMP_NUM_THREADS=%s QUORLIN_NUM_THREADS=%s; median and worst of %d runs (board first: one "
              "run)" % (os.environ.get("OMP_NUM_THREADS"), os.environ.get("QUORLIN_NUM_THREADS"), args.repeats))
        for size in args.sizes:
            start = time.perf_counter()
            store.grow(size)
            grown_in = time.perf_counter() - start
            unscored = len(store.linked) - store.scored
            figures = measure(store.exp, store.zoo, args.repeats, registrations, store.linked, unscored)
            store.scored = len(store.linked)
            one_model = ModelTestPanel(store.fresh)
            one_model.show_panel()
            figures["one-model action"] = worst_time(empty_action(one_model), args.repeats)
            yardstick = fresh.measure(args.repeats)
            held = load()
            new_process = new_process_figures(args.repeats)
            registered = {name for name in store.zoo.list_registered_models()["Name"].tolist()
                          if name in set(store.linked) or name.startswith(("tree_", "logit_"))}
            print("\n%d models (grown in %.0f s), %d data sets in the hub; %d never scored at the first opening; "
                  "refused links %d; hub lists %d of %d (%s; new process: %s)" % (
                      size, grown_in, figures["data sets"], unscored, store.refused,
                      len(figures["listed"] & registered), len(registered), held, load()))
            print("  %-24s %21s  %21s  %21s  %7s %7s" % ("median / worst", "grown", "fresh store", "new process",
                                                        "ratio", "new"))
            yardstick["one-model action"] = yardstick["action"]
            for key in ROWS:
                print("  %-24s %8.3f / %8.3f s  %8.3f / %8.3f s  %8.3f / %8.3f s  %6.2fx %6.2fx" % (
                    key, *figures[key], *yardstick[key], *new_process[key],
                    figures[key][0] / yardstick[key][0], figures[key][0] / new_process[key][0]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
