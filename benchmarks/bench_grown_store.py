"""A store that lives for months: what the panels, the registry hub and the listings cost as
the store grows from 10 to 400 models.

One tracking home under a temporary folder; one experiment "grown" on a split data set of
240 rows, 24 other data sets that models are registered on, and data sets without models up to
54 data sets in the registry hub (``--datasets``).  Models (small decision trees and logistic
regressions) are added in rounds: three in four through ``exp.register_model`` on the experiment's data
set, the rest through ``zoo.register`` on the other data sets, and one name in 25 gets a
second version on another data set.  At 10, 100 and 400 models the script times (median of
the repeats):

- ``action``: an empty action of the model test panel of "grown" (what every click pays
  before its own work);
- ``fresh action``: the same for an experiment "fresh" of one model in the grown store, and
  ``fresh store``: for that experiment in a store of its own (the yardstick of the ratio);
- ``board first``: the first opening of the Leaderboard of "grown" at that size: it scores the
  ``unscored`` models registered since the last opening (225 at 400 models: the first opening of a
  Leaderboard of 225 never-scored models), and ``leaderboard``: the next openings;
- ``test panel``: opening the model test panel of "grown";
- ``hub open``: opening the registry hub (its experiments and its ``data sets``), and ``hub
  models``: its model view of "grown";
- ``flat``: ``list_registered_models(flat=True)`` of a zoo of "grown";
- ``mlflow``: the tracking library listing every model version, and ``mlflow models``: its search
  of the registered models of the zoo's experiment (which ``flat`` needs), for scale.

A registration whose link to the experiment fails is counted ("refused links"), and the
hub's model view is compared with the experiment's registered models ("hub lists").

    OMP_NUM_THREADS=1 QUORLIN_NUM_THREADS=1 python benchmarks/bench_grown_store.py
    python benchmarks/bench_grown_store.py --sizes 10 100 400 --repeats 3 --datasets 54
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


def median_time(action, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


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
    return panel._guard(lambda: None)


def fresh_store_action(repeats):
    """The empty action of a one-model experiment in a store of its own."""
    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.test_panel import ModelTestPanel
    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.utils.mlflow import set_mlflow_home

    home = os.environ["MLFLOW_HOME"]
    with tempfile.TemporaryDirectory() as folder:
        set_mlflow_home(os.path.join(folder, "store"))
        try:
            fresh = Experiment("fresh")
            fresh.data_load(split_dataset("fresh_data", 99))
            zoo = LocalModelZoo(fresh.get_dataset(), experiment_name="fresh_data:fresh")
            Store._add(zoo, "fresh_tree", 0)
            fresh.register_model("fresh_tree", zoo)
            panel = ModelTestPanel(fresh)
            panel.show_panel()
            return median_time(empty_action(panel), repeats)
        finally:
            set_mlflow_home(home)


def measure(store, repeats):
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
    from quorlin.dashboard.panels.registry_panel import RegistryPanel
    from quorlin.dashboard.panels.test_panel import ModelTestPanel

    figures = {}
    panel = ModelTestPanel(store.exp)
    panel.show_panel()
    figures["action"] = median_time(empty_action(panel), repeats)
    fresh_panel = ModelTestPanel(store.fresh)
    fresh_panel.show_panel()
    figures["fresh action"] = median_time(empty_action(fresh_panel), repeats)
    # The first opening scores the versions registered since the last one; the next ones read
    # the scores kept with each version.
    figures["unscored"] = len(store.linked) - store.scored
    figures["board first"] = median_time(lambda: ModelLeaderboardPanel(store.exp).show_panel(), 1)
    store.scored = len(store.linked)
    figures["leaderboard"] = median_time(lambda: ModelLeaderboardPanel(store.exp).show_panel(), repeats)
    figures["test panel"] = median_time(lambda: ModelTestPanel(store.exp).show_panel(), repeats)
    figures["hub open"] = median_time(lambda: RegistryPanel().show_panel(), repeats)
    hub = RegistryPanel()
    hub.show_panel()
    figures["data sets"] = len(hub.all_dataset_list)
    row = next(row for row in hub.exps if row["name"] == "grown")
    figures["hub models"] = median_time(lambda: hub._view_model_(row), repeats)
    listed = {item["Name"] for item in hub.models}
    figures["flat"] = median_time(lambda: store.zoo.list_registered_models(flat=True), repeats)
    client = store.zoo.mlflow_client
    figures["mlflow"] = median_time(lambda: client.search_model_versions(max_results=10000), repeats)
    zoo_filter = "tags.experiment_id = '%s'" % store.zoo.experiment_id
    figures["mlflow models"] = median_time(
        lambda: client.search_registered_models(filter_string=zoo_filter, max_results=1000), repeats)
    registered = {name for name in store.zoo.list_registered_models()["Name"].tolist()
                  if name in set(store.linked) or name.startswith(("tree_", "logit_"))}
    return figures, len(listed & registered), len(registered)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10, 100, 400])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--datasets", type=int, default=54)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as folder:
        from quorlin.utils.mlflow import set_mlflow_home

        set_mlflow_home(os.path.join(folder, "home"))
        fresh_store = fresh_store_action(args.repeats)
        store = Store()
        store.fill_datasets(args.datasets)
        print("threads: OMP_NUM_THREADS=%s QUORLIN_NUM_THREADS=%s" % (
            os.environ.get("OMP_NUM_THREADS"), os.environ.get("QUORLIN_NUM_THREADS")))
        print("fresh store: empty action %.3f s" % fresh_store)
        columns = ["action", "fresh action", "board first", "leaderboard", "test panel", "hub open", "hub models",
                   "flat", "mlflow", "mlflow models"]
        print("%7s  %8s  " % ("models", "unscored") + "  ".join("%12s" % column for column in columns)
              + "  data sets  refused links  hub lists")
        for size in args.sizes:
            store.grow(size)
            figures, listed, registered = measure(store, args.repeats)
            print("%7d  %8d  " % (size, figures["unscored"]) + "  ".join("%10.3f s" % figures[column]
                                                                          for column in columns)
                  + "  %9d  %13d  %d of %d" % (figures["data sets"], store.refused, listed, registered))
            sys.stdout.flush()
        print("fresh action / fresh store at %d models: %.1f x" % (args.sizes[-1], figures["fresh action"]
                                                                  / fresh_store))


if __name__ == "__main__":
    main()
