"""A user's own MLflow session beside the toolkit's roads, in a process of its own.

Run as ``python users_session_child.py CASE`` in an empty working folder, with ``MLFLOW_HOME`` set
(and, for the case "environment", ``MLFLOW_TRACKING_URI`` and ``MLFLOW_EXPERIMENT_NAME`` set by
the caller).  The user sets their tracking URI as ``CASE`` says (before the toolkit's import, after
its first call, through the environment, never, or to the toolkit's own store), opens a run in
their experiment "mine" and registers a model "umodel" whose version carries the tag
``dataset=kx``, as the toolkit's data set.  Then each road of the toolkit runs (``ROADS``), and
after each the user's session is read and the user's run logs a metric.  Last, the user ends the
run, starts another one and creates an experiment "u".

Prints, as JSON: what changed in the user's session after each road, what the hub and the
Leaderboard showed, and what the user's store and the toolkit's store hold then.
"""
import json
import os
import sys

CASE = sys.argv[1]
HOME = os.environ["MLFLOW_HOME"]
TOOLKIT_URI = "sqlite:///" + HOME + "/quorlin.db"
USERS_URI = TOOLKIT_URI if CASE == "shared store" else "sqlite:///" + os.path.join(os.getcwd(), "users.db")
DATASET = "kx"


def table(seed=0, n=120):
    import numpy as np
    import pandas as pd

    rng = np.random.RandomState(seed)
    frame = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n)})
    frame["y"] = (frame["x1"] - frame["x2"] + rng.normal(scale=0.5, size=n) > 0).astype(int)
    return frame


def session():
    """What of the tracking library's process-wide state belongs to the user."""
    import mlflow
    import mlflow.store.db.utils as db_utils
    import mlflow.tracking._tracking_service.utils as tracking_utils
    from mlflow.tracking import fluent

    run = mlflow.active_run()
    sessions = db_utils._get_managed_session_maker
    return {
        "tracking uri": mlflow.get_tracking_uri(),
        "registry uri": mlflow.get_registry_uri(),
        "active experiment": fluent._get_experiment_id(),
        "active run": None if run is None else run.info.run_id,
        "environment": {key: value for key, value in os.environ.items()
                        if key.startswith("MLFLOW_") and key != "MLFLOW_HOME"},
        "default root": tracking_utils.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH,
        # How the library makes the database sessions of the stores it builds.
        "session maker": sessions.__module__ + "." + sessions.__qualname__,
    }


def users_start():
    """The user's URI, experiment, run and registered model, as the case has them."""
    import mlflow

    if CASE in ("before import", "after first call", "shared store"):
        mlflow.set_tracking_uri(USERS_URI)
    if CASE != "environment":
        mlflow.set_experiment("mine")
    run = mlflow.start_run()
    mlflow.log_metric("first", 0.0)
    client = mlflow.MlflowClient()
    client.create_registered_model("umodel", tags={"owner": "analyst"})
    client.create_model_version("umodel", "runs:/" + run.info.run_id + "/model", run.info.run_id,
                                tags={"dataset": DATASET})
    return run.info.run_id


def split_dataset():
    from quorlin import DataSet

    dataset = DataSet(name=DATASET)
    dataset.load_dataframe(table())
    dataset.set_target("y")
    dataset.set_random_split(test_ratio=0.5, random_state=0)
    return dataset


class Roads:
    """The toolkit's roads, in order; each one a method, later ones using what earlier ones made."""

    def __init__(self):
        self.seen = {}

    def data_set_register(self):
        split_dataset().register(name=DATASET)

    def data_set_load(self):
        from quorlin import DataSet

        DataSet().load_registered_data(DATASET)

    def experiment(self):
        from quorlin.dashboard.experiment import Experiment

        self.exp = Experiment("exp")
        self.exp.data_load(DATASET)

    def zoo_register(self):
        from quorlin.models import QoDecisionTreeClassifier
        from quorlin.models.local_model_zoo import LocalModelZoo

        self.zoo = LocalModelZoo(self.exp.get_dataset(), experiment_name=DATASET + ":exp")
        for name, depth in (("tree", 2), ("tree2", 3)):
            self.zoo.add_model(QoDecisionTreeClassifier(max_depth=depth, random_state=0), name=name)
            self.zoo.train(name)
        self.zoo.register("tree")

    def experiment_register_model(self):
        self.exp.register_model("tree2", self.zoo)

    def suite_register_and_list(self):
        from quorlin.testsuite.local_testsuite import LocalTestSuite
        from quorlin.utils.results import ValidationResult

        suite = LocalTestSuite(name="suite")
        suite.register("acc", ValidationResult("diagnose_accuracy_table", data="test"))
        self.seen["suites"] = LocalTestSuite.list()["Name"].tolist()
        self.seen["results"] = suite.list_registered_tests()["Name"].tolist()

    def hub(self):
        from quorlin.dashboard.panels.registry_panel import RegistryPanel

        hub = RegistryPanel()
        hub.show_panel()
        said = []
        hub.tab_runs.say_first = said.append
        hub._view_model_(next(row for row in hub.exps if row["name"] == "exp"))
        self.seen["hub models"] = sorted(row["Name"] for row in hub.models)
        hub._delete_model_({"Name": "umodel", "Tags": {"dataset": DATASET}, "Version": "1"})
        self.seen["hub says"] = said
        self.seen["hub models after"] = sorted(row["Name"] for row in hub.models)

    def leaderboard(self):
        from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel

        board = ModelLeaderboardPanel(self.exp)
        board.show_panel()
        self.seen["leaderboard"] = sorted(item["Model"] for item in board.leaderboard_out.items)


ROADS = [name for name in vars(Roads) if not name.startswith("_")]


def store_contents(client):
    """What a store holds: experiments (name -> artefact root), runs (id -> experiment, status,
    metric keys) and registered models (name -> versions' tags)."""
    from mlflow.entities import ViewType

    experiments = {e.experiment_id: e for e in client.search_experiments(view_type=ViewType.ALL)}
    runs = client.search_runs(list(experiments), run_view_type=ViewType.ALL)
    models = {model.name: [dict(version.tags) for version in client.search_model_versions(
        "name = '" + model.name + "'")] for model in client.search_registered_models()}
    return {"experiments": {e.name: e.artifact_location for e in experiments.values()},
            "runs": {r.info.run_id: [experiments[r.info.experiment_id].name, r.info.status, sorted(r.data.metrics)]
                     for r in runs},
            "models": models}


def main():
    import mlflow

    if CASE == "after first call":
        from quorlin import DataSet

        DataSet().experiment_id  # the toolkit's first call opens its store
    users_run = users_start()
    import quorlin  # noqa: F401  (after the user's session is set, except in "after first call")

    before = session()
    changed = []
    roads = Roads()
    for step, road in enumerate(ROADS):
        getattr(roads, road)()
        now = session()
        changed.extend([road, key, before[key], now[key]] for key in before if now[key] != before[key])
        mlflow.log_metric("after_" + road, float(step))
    mlflow.end_run()
    with mlflow.start_run() as later:
        mlflow.log_metric("later", 1.0)
    mlflow.create_experiment("u")

    from quorlin.utils.mlflow import open_store

    print(json.dumps({
        "changed": changed, "roads": ROADS, "seen": roads.seen, "users run": users_run,
        "later run": later.info.run_id, "users": store_contents(mlflow.MlflowClient()),
        "toolkit": store_contents(open_store()),
    }))


if __name__ == "__main__":
    main()
