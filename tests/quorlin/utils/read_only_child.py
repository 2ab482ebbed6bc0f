"""Every road of a store that may only be read, in one process: ``python read_only_child.py HOME``
prints, as JSON, road -> ["ok", what it gave] or ["error", the error's class, its message].

``make(HOME)`` builds the store the roads walk: an experiment "kx" on a split data set "kd" and
two models of it, "m1" and "m2", and a test suite "ks" of the data set that registered one result, "acc".
"""
import json
import os
import sys

import numpy as np
import pandas as pd


def split(name, seed=0):
    from quorlin import DataSet

    rng = np.random.RandomState(seed)
    frame = pd.DataFrame({"a": rng.normal(size=80), "b": rng.normal(size=80)})
    frame["y"] = (frame["a"] + rng.normal(size=80) > 0).astype(int)
    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


def add(zoo, name):
    from quorlin.models import QoDecisionTreeClassifier

    zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name=name, replace=True)
    zoo.train(name)


def make(home):
    os.environ["MLFLOW_HOME"] = str(home)
    from quorlin.dashboard.experiment import Experiment
    from quorlin.models.local_model_zoo import LocalModelZoo

    exp = Experiment("kx")
    exp.data_load(split("kd"))
    zoo = LocalModelZoo(exp.get_dataset(), experiment_name="kd:kx")
    for name in ("m1", "m2"):
        add(zoo, name)
        exp.register_model(name, zoo)
    registered = suite()
    registered.register("acc", registered.diagnose_accuracy_table())


def suite(name="ks"):
    """A test suite named ``name`` of the data set "kd" and a tree fitted on it."""
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoDecisionTreeClassifier

    ds = DataSet()
    ds.load_registered_data("kd")
    return TestSuite(ds, QoDecisionTreeClassifier(max_depth=2, random_state=0).fit(ds.train_x, ds.train_y), name=name)


def _refused(call):
    """The class of the error ``call`` raises (a road that refuses by name, not by failing)."""
    try:
        call()
    except Exception as error:
        return type(error).__name__
    return "nothing raised"


def _report(name):
    import tempfile

    path = os.path.join(tempfile.mkdtemp(), "report.html")
    suite(name).export_report(path)
    return "written" if os.path.getsize(path) else "empty"


def zoo(experiment_name="kd:kx"):
    from quorlin import DataSet
    from quorlin.models.local_model_zoo import LocalModelZoo

    ds = DataSet()
    ds.load_registered_data("kd")
    return LocalModelZoo(ds, experiment_name=experiment_name)


def reads():
    from quorlin import DataSet
    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
    from quorlin.dashboard.panels.registry_panel import RegistryPanel

    def loaded():
        ds = DataSet()
        ds.load_registered_data("kd")
        return len(ds.get_raw_data())

    def board():
        ModelLeaderboardPanel(Experiment("kx")).show_panel()
        return "shown"

    def hub():
        RegistryPanel().show_panel()
        return "shown"

    return {"data sets": lambda: sorted(DataSet().list_registered_data()["Name"]),
            "experiment": lambda: Experiment("kx").get_dataset().name,
            "experiments": lambda: sorted(Experiment("kx").list_experiments()["name"]),
            "loading": loaded, "leaderboard": board, "hub": hub,
            "zoo models": lambda: len(zoo().list_registered_models()),
            # A suite's listings, of a suite the store holds (and of one it holds nothing of, and cannot be
            # given: they are empty, and a test of it is not found).
            "suite tests": lambda: len(suite().list_registered_tests()),
            "suite tests by name": lambda: len(suite().list_registered_tests("acc")),
            "suite test": lambda: suite().load_registered_test("acc")["key"],
            "suite report": lambda: _report("ks"),
            "tests of a suite never used": lambda: len(suite("unmade").list_registered_tests()),
            "tests of a suite never used by name": lambda: len(suite("unmade").list_registered_tests("acc")),
            "test of a suite never used": lambda: _refused(lambda: suite("unmade").load_registered_test("acc")),
            "report of a suite never used": lambda: _report("unmade"),
            # A zoo whose experiment the store does not hold (and cannot be given): the data set's models.
            "models of a zoo never used": lambda: len(zoo("kd:unmade").list_registered_models())}


def writes():
    from quorlin import DataSet
    from quorlin.dashboard.experiment import Experiment

    def new_model(experiment_name="kd:kx"):
        models = zoo(experiment_name)
        add(models, "m3")
        models.register("m3")

    def experiment_model():
        exp = Experiment("kx")
        models = zoo()
        add(models, "m4")
        exp.register_model("m4", models)

    return {"data set registration": lambda: split("new_data", 3).register(name="new_data"),
            "new experiment": lambda: Experiment("brand_new"),
            "model registration": new_model, "a zoo's first registration": lambda: new_model("kd:unmade"),
            "experiment's model registration": experiment_model,
            "model deletion": lambda: zoo().delete_registered_model("m2", "kd"),
            "data set deletion": lambda: DataSet().delete_registered_data("kd"),
            "link": lambda: Experiment("kx").link_dataset("kd", md=True),
            "test registration": lambda: suite().register("acc2", suite().diagnose_accuracy_table()),
            "a suite's first registration": lambda: suite("unmade").register("acc", suite().diagnose_accuracy_table()),
            "test deletion": lambda: suite().delete_registed_test("acc")}


def main(home):
    os.environ["MLFLOW_HOME"] = home
    said = {}
    for roads in (reads(), writes()):
        for road, walk in roads.items():
            try:
                value = walk()
                said[road] = ["ok", value if isinstance(value, (int, str, list)) else None]
            except Exception as error:
                said[road] = ["error", type(error).__name__, str(error)]
    print(json.dumps(said))


if __name__ == "__main__":
    main(sys.argv[1])
