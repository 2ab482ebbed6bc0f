"""An experiment's links to its models follow the registered versions: a deletion of models (by
a data-set registration, the hub or the API) takes their links out of every experiment, and the
hub reads the links that are left against the versions (a model deleted through the tracking
library's own client), says which are gone and never counts them as models."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.utils._store.tag_sets import set_members
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import registry_panel
from quorlin.dashboard.panels.registry_panel import RegistryPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.utils._warning import QuorlinWarning


def split_dataset(name, seed):
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame({"x1": rng.normal(size=60), "x2": rng.normal(size=60)})
    frame["y"] = (frame["x1"] + rng.normal(scale=0.5, size=60) > 0).astype(int)
    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


def experiment_on(name, dataset):
    """An experiment on the registered data set ``dataset`` (registered here when new), and a
    zoo of its own on that data set."""
    if dataset not in DataSet().list_registered_data()["Name"].tolist():
        split_dataset(dataset, seed=len(dataset)).register(name=dataset)
    experiment = Experiment(name)
    experiment.data_load(dataset)
    return experiment, ModelZoo(experiment.get_dataset(), experiment_name=dataset + ":" + name)


def register(experiment, zoo, *names):
    for name in names:
        zoo.add_model(QoDecisionTreeClassifier(max_depth=1 + len(name) % 3, random_state=0), name=name, replace=True)
        zoo.train(name)
        if experiment is None:
            zoo.register(name)
        else:
            experiment.register_model(name, zoo)


def links_of(experiment):
    return set_members(experiment.get_mlflow_experiment().tags, "models")


def hub_row(hub, name):
    hub._get_experiments_()
    return next(row for row in hub.exps if row["name"] == name)


def model_view(hub, name):
    hub._view_model_(hub_row(hub, name))
    return sorted(item["Name"] for item in hub.models), hub.exp_registry_widget.note


@pytest.fixture(scope="module")
def hub(module_mlflow_home, screen_reported):
    panel = RegistryPanel()
    panel.show_panel()
    return panel


def test_a_data_set_registration_unlinks_what_it_deletes_and_names_the_users_experiments(hub):
    lb, lb_zoo = experiment_on("lb", "lb-data")
    lb2, lb2_zoo = experiment_on("lb2", "lb-data")
    # Two zoos of one experiment (their store experiments differ), a model on another data set
    # linked by "lb", and one registered through a zoo alone.
    register(lb, lb_zoo, "t3")
    register(lb, ModelZoo(lb.get_dataset(), experiment_name="lb-data:lb:again"), "t6")
    register(lb2, lb2_zoo, "x2")
    register(None, ModelZoo(lb.get_dataset()), "loose")
    other = split_dataset("other-data", seed=5)
    other.register(name="other-data")
    other.load_registered_data("other-data")
    with pytest.warns(QuorlinWarning, match="not one of the experiment's data sets"):
        register(lb, ModelZoo(other), "keep")
    with pytest.warns(QuorlinWarning) as said:
        split_dataset("lb-data", seed=99).register(name="lb-data", override=True)
    assert [str(warning.message) for warning in said] == [
        "Registering the data set 'lb-data' deleted 4 registered model versions trained on a data set of that name, "
        "in every experiment of the store: 'loose' version 1 registered from no experiment; 't3' version 1 and "
        "'t6' version 1 of the experiment 'lb'; 'x2' version 1 of the experiment 'lb2'."]
    assert links_of(lb) == ["other-data:keep"] and links_of(lb2) == []
    # The hub counts only what is left, and its delete confirmation keeps no deleted model.
    assert hub_row(hub, "lb")["disable_model"] is False and hub_row(hub, "lb2")["disable_model"] is True
    assert model_view(hub, "lb") == (["keep"], "")
    hub._get_all_datasets()
    assert hub._what_a_data_set_delete_takes({"Name": "lb-data"}) == (
        'The experiment "lb" is reset with it: it no longer lists its model "keep" (it stays registered, but no '
        'panel lists it any more). The experiment "lb2" is reset with it.')


@pytest.mark.parametrize("way", ["the hub", "the zoo", "the experiment"])
def test_a_deleted_model_leaves_no_link_in_any_experiment(hub, way):
    dataset = "shared-" + way.split()[-1]
    first, first_zoo = experiment_on("first-" + way.split()[-1], dataset)
    second, second_zoo = experiment_on("second-" + way.split()[-1], dataset)
    register(first, first_zoo, "m", "kept")
    # The same name on the same data set, registered and linked by another experiment.
    register(second, second_zoo, "m")
    assert links_of(second) == [dataset + ":m"]
    if way == "the hub":
        hub._view_model_(hub_row(hub, first.name))
        hub._delete_model_(next(item for item in hub.models if item["Name"] == "m"))
    elif way == "the zoo":
        first_zoo.delete_registered_model("m", dataset)
    else:
        first.delete_model("m", dataset)
    assert "m" not in first_zoo.list_registered_models()["Name"].tolist()
    assert links_of(first) == [dataset + ":kept"] and links_of(second) == []
    assert hub_row(hub, second.name)["disable_model"] is True
    assert model_view(hub, first.name) == (["kept"], "")


@pytest.mark.parametrize("probed", [registry_panel._PROBED_EXPERIMENTS, 0], ids=["looked up", "one search"])
def test_links_to_models_deleted_elsewhere_are_read_as_gone(hub, monkeypatch, probed):
    monkeypatch.setattr(registry_panel, "_PROBED_EXPERIMENTS", probed)
    name = "gone-%d" % probed
    experiment, zoo = experiment_on(name, name + "-data")
    register(experiment, zoo, "a1", "a2", "a3")
    client = experiment.mlflow_client
    # Deleted through the tracking library's own client: the links stay as they were.
    for model in ("a2", "a3"):
        client.delete_registered_model(model)
    assert links_of(experiment) == [name + "-data:" + model for model in ("a1", "a2", "a3")]
    assert hub_row(hub, name)["disable_model"] is False
    assert model_view(hub, name) == (["a1"], (
        'The models "a2" and "a3" that the experiment linked are no longer registered (deleted, or their '
        'registration stopped before the version was made): they are not listed.'))
    assert hub._what_an_experiment_delete_takes({"name": name}) == (
        'Its model "a1" stays registered, but no panel lists it any more. The models "a2" and "a3" that it linked '
        'are no longer registered.')
    client.delete_registered_model("a1")
    assert hub_row(hub, name)["disable_model"] is True
    assert model_view(hub, name) == ([], (
        'The models "a1", "a2" and "a3" that the experiment linked are no longer registered (deleted, or their '
        'registration stopped before the version was made): they are not listed.'))
    assert hub._what_a_data_set_delete_takes({"Name": name + "-data"}) == (
        'The experiment "' + name + '" is reset with it. The models "a1", "a2" and "a3" that it linked are no longer '
        'registered.')
    # Another view shows no note of them.
    hub._view_testsuite_(hub_row(hub, name))
    assert hub.exp_registry_widget.note == ""


def test_registering_again_unlinks_nothing_it_keeps(hub):
    experiment, zoo = experiment_on("again", "again-data")
    register(experiment, zoo, "r1", "r2")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        register(experiment, zoo, "r1")
    assert links_of(experiment) == ["again-data:r1", "again-data:r2"]
    assert sorted(int(v) for v in zoo.list_registered_models("r1")["Version"]) == [1, 2]
