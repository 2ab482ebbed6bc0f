"""A tracking store that a user also works in with MLflow's own client: experiments named as the
toolkit's (its data sets' "default", a dashboard experiment's, a zoo's, a suite's), a registered
model named as a data set, and runs of the user's in the toolkit's own experiments.  Every road
that makes, lists or removes something (data-set, model and test registrations, the hub's listing
and each delete) keeps to what the toolkit made: nothing of the user's changes."""
import os

import numpy as np
import pandas as pd
import pytest
from mlflow import MlflowClient
from mlflow.entities import ViewType

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.registry_panel import RegistryPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.utils.constants import QUORLIN_MODEL_TAG
from quorlin.utils._warning import QuorlinWarning
from quorlin.utils.results import ValidationResult

# The user's experiments, each named as one of the toolkit's; one has a tag written as the
# dashboard's links to models are.
USERS_EXPERIMENTS = {"default": None, "review": None, "zoo": {"models": "mine:tree"}, "suite": None}
REFUSED = "'churn' already belongs to a registered model that quorlin did not make"


def result(name="tree"):
    return ValidationResult("diagnose_accuracy_table", data="mine", model=name, inputs={"dataset": "test"})


def users_run(client, experiment_id, work, name):
    """A run of the user's with a tag and a file of its own."""
    run = client.create_run(experiment_id, run_name=name, tags={"owner": "analyst"})
    notes = work / ("notes-" + run.info.run_id + ".txt")
    notes.write_text("mine")
    client.log_artifact(run.info.run_id, str(notes))
    return run.info.run_id


class Shared:
    """The store, the user's client and what the user made in it."""

    def __init__(self, home, work):
        self.home, self.work = home, work
        self.client = MlflowClient(tracking_uri="sqlite:///" + str(home) + "/quorlin.db")
        # In the working folder's "mlruns", as the client's default root puts them.
        self.experiments = {name: self.client.create_experiment(name, str(work / "mlruns" / name), tags=tags)
                            for name, tags in USERS_EXPERIMENTS.items()}
        # "Acc-Result" is also the name of a test result the toolkit registers.
        self.runs = [users_run(self.client, self.experiments[name], work, run_name)
                     for name, run_name in (("default", "fit"), ("suite", "Acc-Result"), ("review", "Acc-Result"))]
        self.client.create_registered_model("churn", tags={"owner": "analyst"}, description="the user's")
        self.client.create_model_version("churn", "runs:/" + self.runs[0], self.runs[0], tags={"stage": "audit", "dataset": "mine"})

    def add_run(self, experiment_id, name="Acc-Result"):
        self.runs.append(users_run(self.client, experiment_id, self.work, name))

    def things(self):
        """Everything of the user's as the store and the folders hold it."""
        client = self.client
        experiments = {name: (e.experiment_id, e.lifecycle_stage, dict(e.tags), e.artifact_location)
                       for name, e in ((name, client.get_experiment(eid)) for name, eid in self.experiments.items())}
        listed = client.search_runs(list(self.experiments.values()), run_view_type=ViewType.ALL)
        runs = {run_id: client.get_run(run_id) for run_id in self.runs}
        runs = {run_id: (r.info.experiment_id, r.info.run_name, r.info.status, r.info.lifecycle_stage,
                         dict(r.data.tags), [f.path for f in client.list_artifacts(run_id)])
                for run_id, r in runs.items()}
        model = client.get_registered_model("churn")
        versions = [(v.version, v.run_id, v.source, dict(v.tags), v.description)
                    for v in client.search_model_versions("name = 'churn'")]
        files = sorted(str(path.relative_to(self.work)) for path in self.work.rglob("*"))
        return (experiments, sorted(r.info.run_id for r in listed), runs,
                (model.description, dict(model.tags), versions), files)


@pytest.fixture(scope="module")
def shared(module_mlflow_home, tmp_path_factory, screen_reported):
    """The user's client makes the store and its things before any toolkit call, from a working
    folder of its own (where its client keeps the artefacts, in "./mlruns")."""
    work = tmp_path_factory.mktemp("work")
    before = os.getcwd()
    os.chdir(work)
    try:
        store = Shared(module_mlflow_home, work)
        store.before = None
        yield store
    finally:
        os.chdir(before)


def table():
    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"x": rng.normal(size=60), "z": rng.normal(size=60)})
    frame["y"] = (frame["x"] > 0).astype(int)
    return frame


def features():
    return table()[["x", "z"]].to_numpy()


def split_data_set():
    ds = DataSet(name="mine")
    ds.load_dataframe(table())
    ds.set_target("y")
    ds.set_random_split()
    return ds


@pytest.fixture(scope="module")
def registered(shared):
    """A data set registered as "mine" and a zoo of the experiment name "zoo" holding a fitted tree;
    a run of the user's in the toolkit's data-set experiment."""
    ds = split_data_set()
    ds.register(name="mine")
    shared.add_run(ds.experiment_id, "fit")
    zoo = ModelZoo(ds, experiment_name="zoo")
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2), name="tree")
    zoo.train("tree")
    zoo.add_model(zoo.get_model("tree"), name="churn")
    shared.before = shared.things()
    return ds, zoo


def toolkit_run_folder(client, run_id, home):
    uri = client.get_run(run_id).info.artifact_uri
    return uri.startswith("file://" + str(home) + "/mlruns/")


def test_registrations_keep_to_the_toolkits_own_experiments(shared, registered):
    ds, zoo = registered
    client = shared.client
    for toolkit, name in ((ds, "default"), (zoo, "zoo")):
        experiment = client.get_experiment(toolkit.experiment_id)
        assert toolkit.experiment_id != shared.experiments[name]
        assert experiment.name == name + " (quorlin)" and experiment.tags["quorlin.experiment"] == name
    # Found again by its tag, not by its name.
    assert DataSet().experiment_id == ds.experiment_id
    zoo.register("tree")
    suite = TestSuite(name="suite")
    suite.register("Acc-Result", result())
    assert suite.experiment_id != shared.experiments["suite"]
    loaded = DataSet()
    loaded.load_registered_data("mine")
    assert loaded.raw_data.shape == (60, 3)
    assert zoo.load_registered_model("tree").predict(features()).shape == (60,)
    assert suite.load_registered_test("Acc-Result")["key"] == "diagnose_accuracy_table"
    # Every file of the toolkit's in the store's home, none in the user's working folder.
    version = client.get_model_version("mine", "1")
    assert toolkit_run_folder(client, version.run_id, shared.home)
    assert toolkit_run_folder(client, suite.list_registered_tests()["Id"][0], shared.home)
    assert shared.things() == shared.before


@pytest.mark.parametrize("road", ["dataset", "zoo", "experiment"])
def test_a_users_registered_model_takes_no_version(shared, registered, road):
    ds, zoo = registered
    experiment = Experiment("refusals")
    with pytest.raises(ValueError, match=REFUSED):
        if road == "dataset":
            split_data_set().register(name="churn")
        elif road == "zoo":
            zoo.register("churn")
        else:
            experiment.register_model("churn", zoo)
    assert experiment.get_mlflow_experiment().tags["models"] in ("", "{}")
    assert not os.listdir(shared.home / "staging")
    assert shared.things() == shared.before


def test_the_toolkits_runs_only_are_its_test_results(shared, registered):
    suite = TestSuite(name="suite")
    shared.add_run(suite.experiment_id)
    shared.before = shared.things()
    suite.register("Acc-Result", result("second"))
    assert len(suite.list_registered_tests("Acc-Result")) == 2
    # The user's runs of that name, in their experiment and in the suite's, are none of them.
    for _ in range(2):
        suite.delete_registed_test("Acc-Result")
    # A third finds none of the toolkit's, and says so.
    with pytest.warns(QuorlinWarning, match="^Cannot find registered test Acc-Result"):
        suite.delete_registed_test("Acc-Result")
    assert suite.list_registered_tests().empty
    with pytest.raises(ValueError, match="Cannot find registered test Acc-Result"):
        suite.load_registered_test("Acc-Result")
    assert shared.things() == shared.before


def test_deletes_leave_the_users_model(shared, registered):
    ds, zoo = registered
    with pytest.raises(ValueError, match="Cannot delete the registered model 'churn': quorlin did not make it"):
        DataSet().delete_registered_data("churn")
    with pytest.raises(ValueError, match="^Cannot find registered dataset churn.$"):
        DataSet().load_registered_data("churn")
    with pytest.raises(ValueError, match="^Cannot find registered model churn.$"):
        zoo.load_registered_model("churn")
    zoo.delete_registered_model("churn", "mine")
    Experiment("refusals").delete_model("churn", "mine")
    # Registering the data set again deletes the models trained on it: the toolkit's only.
    if "tree" not in zoo.list_registered_models()["Name"].tolist():
        zoo.register("tree")
    with pytest.warns(QuorlinWarning, match="^Registering the data set 'mine' deleted 1 registered model version "
                                            "trained on a data set of that name.*'tree' version 1"):
        split_data_set().register(name="mine", override=True)
    assert "tree" not in zoo.list_registered_models()["Name"].tolist()
    assert shared.things() == shared.before


def test_the_hub_lists_and_deletes_only_the_toolkits_experiments(shared, registered, page_event):
    review = Experiment("review")
    assert review.experiment_id != shared.experiments["review"]
    assert review.get_mlflow_experiment().name == "review (quorlin)"
    review.register_testsuite("Acc-Result", result())
    shared.add_run(review.experiment_id)
    Experiment("solo").register_testsuite("Acc-Result", result())
    shared.before = shared.things()
    hub = RegistryPanel()
    hub.show_panel()
    listed = sorted(row["name"] for row in hub.exps)
    assert listed == ["refusals", "review (quorlin)", "solo"]
    row = next(row for row in hub.exps if row["name"] == "review (quorlin)")
    assert hub._what_an_experiment_delete_takes(row) == "Its 1 registered test result is deleted."
    widget = hub.exp_registry_widget
    page_event(widget, "delete_item", row)
    page_event(widget, "confirm_delete")
    # Cleared of the toolkit's result; the user's run keeps it from being deleted with it.
    assert shared.client.get_experiment(review.experiment_id).lifecycle_stage == "active"
    assert TestSuite(name="review").list_registered_tests().empty
    page_event(widget, "delete_item", next(row for row in hub.exps if row["name"] == "solo"))
    page_event(widget, "confirm_delete")
    assert sorted(row["name"] for row in hub.exps) == ["refusals", "review (quorlin)"]
    assert shared.things() == shared.before


def test_an_older_registration_in_a_users_experiment_loads_from_where_its_run_keeps_it(shared, registered):
    """A model that an earlier release registered into a user's experiment of the zoo's name: its
    file lies where the user's client keeps that experiment's artefacts."""
    ds, zoo = registered
    client = shared.client
    run_id = client.create_run(shared.experiments["zoo"]).info.run_id
    path = shared.work / "older.pkl"
    zoo.get_model("tree").save(str(path))
    client.log_artifact(run_id, str(path))
    client.create_registered_model("older", tags={"artifact_type": QUORLIN_MODEL_TAG,
                                                  "experiment_id": shared.experiments["zoo"]})
    client.create_model_version("older", shared.experiments["zoo"] + "/" + run_id, run_id, tags={"dataset": "mine"})
    np.testing.assert_array_equal(zoo.load_registered_model("older").predict(features()),
                                  zoo.get_model("tree").predict(features()))


@pytest.mark.parametrize("name", ["it's", 'both \' and "', "back\\slash"])
def test_a_name_a_user_took_is_found_again_by_the_toolkits_tag(shared, name):
    """Names with quotes or a backslash, which no filter literal holds, too; a second name taken
    by the user gets the next one."""
    client = shared.client
    users = client.create_experiment(name)
    client.create_experiment(name + " (quorlin)")
    suite = TestSuite(name=name)
    assert client.get_experiment(suite.experiment_id).name == name + " (quorlin 2)"
    assert {TestSuite(name=name).experiment_id, DataSet(experiment_name=name).experiment_id} == {suite.experiment_id}
    assert users != suite.experiment_id and client.get_experiment(users).tags == {}
