"""Experiment: its state in the tracking store's tags, data loading, models, test results,
reports and panel openers."""
import sys

import numpy as np
import pandas as pd
import pytest

import quorlin.dashboard.panels as panels
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.base import BasePanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeRegressor
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.utils.results import ValidationResult

DEMOS = ["Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit", "Demo-TwCredit"]


def tags_of(experiment):
    return experiment.get_mlflow_experiment().tags


@pytest.fixture(scope="module")
def first(module_mlflow_home):
    return Experiment()


def result(model="m", inputs=None, data="test"):
    return ValidationResult("diagnose_accuracy_table", data=data, model=model,
                            inputs={"dataset": "test"} if inputs is None else inputs,
                            table=pd.DataFrame({"AUC": [0.81234567, 0.7]}, index=["train", "test"]))


def test_a_new_experiment_and_the_demo_data_sets(first):
    assert first.name == "Experiment"
    assert tags_of(first) == {"md_datasets": "{}", "raw_dataset": "", "models": "{}", "single_dataset": "True"}
    assert not hasattr(first, "md_data_name") and first.register_name is None and first.ds.data is None
    listing = first.ds.list_registered_data()
    assert sorted(listing["Name"]) == DEMOS
    Experiment()
    assert all(len(first.ds.list_registered_data(name)) == 1 for name in DEMOS)
    assert first.get_dataset_info() == {"all_feature_names": ["", ""], "task_type": "Classification",
                                        "feature_names": [], "target_name": ""}
    # Nothing linked yet: say what to do, not that a data set named "{}" is missing.
    for ask, message in ((lambda: first.get_dataset(processed=True), "no processed data set yet"),
                         (first.get_models, "no processed data set yet"),
                         (first.get_dataset, "no raw data set yet")):
        with pytest.raises(ValueError, match=f"^The experiment has {message}: "):
            ask()


def test_data_load_by_name_and_the_one_raw_data_set_rule(first):
    experiment = Experiment("loading")
    experiment.data_load("Demo-TwCredit")
    assert experiment.ds.name == "Demo-TwCredit" and tags_of(experiment)["raw_dataset"] == "Demo-TwCredit"
    assert experiment.md_data_name == "Demo-TwCredit_md_loading" and experiment.register_name is None
    # The refusal names the data set the experiment holds, and nothing changes.
    with pytest.raises(ValueError) as refused:
        experiment.data_load("Demo-CalHouse")
    assert str(refused.value) == ("The experiment 'loading' holds the data set 'Demo-TwCredit' already (an "
                                  "experiment holds one raw data set): run exp.clear() or set override to True "
                                  "first (override=True replaces it; the experiment then no longer links its data "
                                  "sets and models, and its registered test results are deleted)")
    assert experiment.ds.name == "Demo-TwCredit" and tags_of(experiment)["raw_dataset"] == "Demo-TwCredit"
    # Refused with override too, and before the clearing: the experiment keeps its data set.
    with pytest.raises(ValueError) as refused:
        experiment.data_load("nowhere", override=True)
    listed = experiment.ds.list_registered_data()["Name"].tolist()
    assert str(refused.value) == ("No registered dataset 'nowhere': the registered data sets are "
                                  + ", ".join(repr(name) for name in listed) + "; register one first with "
                                  "DataSet.register(name=...), or give exp.data_load the data set object")
    assert "Demo-TwCredit" in listed
    assert tags_of(experiment)["raw_dataset"] == "Demo-TwCredit" and experiment.ds.name == "Demo-TwCredit"
    experiment.support_multiple_datasets()
    experiment.data_load("Demo-CalHouse", override=True)
    assert tags_of(experiment)["single_dataset"] == "False" and experiment.ds.name == "Demo-CalHouse"
    again = Experiment("loading")
    assert again.ds.name == "Demo-CalHouse" and again.md_data_name == "Demo-CalHouse_md_loading"
    assert tags_of(again)["single_dataset"] == "False"
    assert again.get_dataset().name == "Demo-CalHouse" and again.get_dataset_info()["task_type"] == "Regression"


def test_data_load_of_a_data_set_object(first):
    data = DataSet(name="frame")
    data.load_dataframe(pd.DataFrame({"x": np.arange(50.0), "y": np.arange(50.0) * 2}))
    experiment = Experiment("objects")
    experiment.data_load(data)
    # The experiment works on the registered data set loaded by its name, not on the object given.
    assert experiment.ds is not data and experiment.ds.name == "frame" and experiment.register_name == "frame"
    pd.testing.assert_frame_equal(experiment.ds.data, data.data)
    assert tags_of(experiment)["raw_dataset"] == "frame" and experiment.md_data_name == "frame_md_objects"
    other = Experiment("objects-2")
    before = other.ds
    with pytest.raises(ValueError) as refused:
        other.data_load(data)
    assert str(refused.value) == (
        "Register name is exist, please change another one: 'frame' is the name of a registered data set (its "
        "newest version is 1), which override=True does not replace (it replaces the experiment's data set). Give "
        "another register_name, or add this data set to it as a new version with ds.register(name='frame', "
        "override=True) and load that by name: exp.data_load('frame', override=True).")
    assert other.ds is before and other.ds.data is None and tags_of(other)["raw_dataset"] == ""


def _registered(*names):
    data = DataSet()
    data.load_dataframe(pd.DataFrame({"x": [0.0, 1.0, 2.0, 3.0], "y": [0, 1, 0, 1]}))
    for name in names:
        data.register(name=name)


def test_links_unlinks_and_clear(first):
    experiment = Experiment("links")
    _registered("Demo-TwCredit_md_links", "B_md_links")
    experiment.link_dataset("Demo-TwCredit_md_links", md=True)
    experiment.link_dataset("B_md_links", md=True)
    experiment.link_dataset("B_md_links", md=True)
    assert sorted(tags_of(experiment)["md_datasets"].split(",")) == ["B_md_links", "Demo-TwCredit_md_links"]
    experiment.link_dataset("Demo-BikeShare")
    experiment.link_dataset("Demo-TwCredit")
    assert tags_of(experiment)["raw_dataset"] == "Demo-TwCredit"
    experiment._set_experiment_tag_("models", "Demo-TwCredit_md_links:XGB")
    experiment.unlink_dataset("Nothing", md=True)
    assert tags_of(experiment)["models"] == "Demo-TwCredit_md_links:XGB"
    # Whole names only: a part of a linked name, or one that a linked name begins with, unlinks nothing.
    for part in ("Credit", "B_md", "B_md_link", "Demo-TwCredit_md_links,B_md_links"):
        experiment.unlink_dataset(part, md=True)
        assert tags_of(experiment)["models"] == "Demo-TwCredit_md_links:XGB"
    experiment.unlink_dataset("B_md_links", md=True)  # a linked name: both tags emptied
    assert tags_of(experiment)["md_datasets"] == "" and tags_of(experiment)["models"] == ""
    experiment.unlink_dataset("Demo-BikeShare")
    assert tags_of(experiment)["raw_dataset"] == "Demo-TwCredit"
    experiment.register_testsuite("Acc-Result", result())
    experiment.unlink_dataset("Demo-TwCredit")
    assert tags_of(experiment) == {"md_datasets": "", "raw_dataset": "", "models": "", "single_dataset": "True"}
    assert experiment.list_testsuite().empty and experiment.ds.data is None


@pytest.mark.parametrize("md", [False, True], ids=["raw", "processed"])
def test_a_data_set_that_is_not_registered_is_not_linked(first, md):
    experiment = Experiment("links-refused")
    _registered("gone-soon")
    DataSet().delete_registered_data("gone-soon")
    before = tags_of(experiment)
    for name in ("gone-soon", "never-registered", "gone"):
        with pytest.raises(ValueError, match="^Cannot link the data set '" + name + "': no data set of that name "
                                             "is registered"):
            experiment.link_dataset(name, md=md)
    assert tags_of(experiment) == before
    assert experiment.get_dataset_info()["all_feature_names"] == ["", ""]


def test_a_deleted_experiment_comes_back_cleared(first):
    experiment = Experiment("restored")
    experiment.data_load("Demo-SimuCredit")
    experiment.support_multiple_datasets()
    experiment.register_testsuite("Acc-Result", result())
    experiment.mlflow_client.delete_experiment(experiment.experiment_id)
    back = Experiment("restored")
    assert back.experiment_id == experiment.experiment_id
    assert tags_of(back) == {"md_datasets": "", "raw_dataset": "", "models": "", "single_dataset": "True"}
    assert back.list_testsuite().empty and back.ds.data is None


_PROCESSED_NAME = (" (its Data Processing registers the processed data set as the raw data set's name, '_md_' and the "
                   "experiment's name).")


@pytest.mark.parametrize("name, problem", [
    ("a,b", "it must not contain ',': an experiment's links part their names at ','"),
    ("a:b", "it must not contain ':': an experiment links each model as its data set's name, ':' and the model's "
            "name"),
    ("team/credit", "it must not be empty or '.' and must not contain a path separator or '..'"),
])
def test_an_experiment_name_that_its_processed_data_set_could_not_carry_is_refused_at_once(first, name, problem):
    with pytest.raises(ValueError) as refused:
        Experiment(name)
    assert str(refused.value) == "Invalid experiment name " + repr(name) + ": " + problem + _PROCESSED_NAME
    assert first.mlflow_client.get_experiment_by_name(name) is None
    # One stored under such a name before stays reachable.
    stored = first.mlflow_client.create_experiment(name, tags={"md_datasets": "{}", "raw_dataset": "", "models": "{}"})
    assert Experiment(name).experiment_id == stored


def test_list_experiments_shows_only_the_dashboards(first):
    listing = first.list_experiments()
    assert list(listing.columns) == ["id", "name", "creation_time", "last_update_time", "tags"]
    names = listing["name"].tolist()
    assert "Experiment" in names and "loading" in names
    assert "quorlin_dataset" not in names and "default" not in names
    assert not any(name.startswith("modelzoo-") for name in names)
    row = listing[listing["name"] == "Experiment"].iloc[0]
    assert row["tags"].startswith("{'md_datasets': '{}'") and len(row["creation_time"]) == 19


def test_models_of_an_experiment(first):
    experiment = Experiment("models")
    experiment.data_load("Demo-BikeShare")
    processed = DataSet()
    processed.load_registered_data("Demo-BikeShare")
    processed.register(name="Demo-BikeShare_md_models")
    processed.load_registered_data("Demo-BikeShare_md_models")
    experiment.link_dataset("Demo-BikeShare_md_models", md=True)
    zoo = ModelZoo(processed, experiment_name="Demo-BikeShare_md_models:models")
    other = DataSet()
    other.load_registered_data("Demo-CalHouse")
    other_zoo = ModelZoo(other)
    for owner in (zoo, other_zoo):
        model = QoDecisionTreeRegressor(name="XGBoost", max_depth=1)
        # On the features of the zoo's data set (a model fitted on others is refused).
        rows = owner.dataset.to_df().iloc[:20]
        model.fit(rows[owner.dataset.feature_names], rows[owner.dataset.target_feature_name])
        owner.add_model(model, name="XGBoost")
    experiment.register_model("XGBoost", modelzoo=zoo)
    experiment.register_model("XGBoost", modelzoo=zoo)
    # Registered as asked, with a word that no panel of the experiment lists it.
    with pytest.warns(UserWarning, match="^The model 'XGBoost' is registered for the data set 'Demo-CalHouse', "
                                         "which is not one of the experiment's data sets "
                                         "\\(Demo-BikeShare, Demo-BikeShare_md_models\\)"):
        experiment.register_model("XGBoost", modelzoo=other_zoo)
    assert sorted(tags_of(experiment)["models"].split(",")) == [
        "Demo-BikeShare_md_models:XGBoost", "Demo-CalHouse:XGBoost"]
    loaded = experiment.get_models()
    assert loaded.list_model_names() == ["XGBoost"] and loaded.dataset.name == "Demo-BikeShare_md_models"
    with pytest.raises(Exception):
        experiment.register_model("missing", modelzoo=zoo)
    experiments_before = {e.name for e in experiment.mlflow_client.search_experiments()}
    experiment.delete_model("XGBoost", "Demo-BikeShare_md_models")
    assert tags_of(experiment)["models"] == "Demo-CalHouse:XGBoost"
    versions = zoo.list_registered_models(name="XGBoost")
    assert [tags["dataset"] for tags in versions["Tags"]] == ["Demo-CalHouse"]
    experiment.delete_model("never", "Demo-CalHouse")
    assert tags_of(experiment)["models"] == "Demo-CalHouse:XGBoost"
    # A delete makes no experiment of its own.
    assert {e.name for e in experiment.mlflow_client.search_experiments()} == experiments_before


def test_a_data_set_of_ones_own_and_its_zoos_model_reach_every_model_panel(first, screen_reported):
    """The README's road: data_load(ds, register_name=...), a zoo on ds, register_model."""
    from dashboard_store import split_dataset

    from quorlin.models import QoDecisionTreeClassifier

    own = split_dataset("own", classification=True)
    experiment = Experiment("own-road")
    experiment.data_load(own, register_name="mine")
    # Registered, the object carries the registered name, as one loaded by its name does; the
    # experiment works on its own copy.
    assert own.name == "mine" and experiment.ds is not own and experiment.ds.name == "mine"
    assert experiment.register_name == "mine"
    zoo = ModelZoo(own)
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name="tree")
    zoo.train("tree")
    experiment.register_model("tree", zoo)
    assert tags_of(experiment)["models"] == "mine:tree"
    for name in ("ModelTestPanel", "ModelComparePanel", "ExplainabilityPanel", "WeaknessSlicingPanel",
                 "FairnessPanel"):
        panel = getattr(panels, name)(experiment)
        assert panel.model_list == ["tree"] and panel.choices.get_loading_error() == [], name
    for name in ("ModelLeaderboardPanel", "ModelZooPanel"):
        board = getattr(panels, name)(experiment)._get_registered_leaderboard()
        assert board["Model"].tolist() == ["tree"], name


def test_test_results_reports_and_export(first, tmp_path, monkeypatch):
    experiment = Experiment("reports")
    experiment.register_testsuite("Acc-Result", result(model=["m1", "m2"]))
    experiment.register_testsuite("Acc-Result", result(inputs={"dataset": "test", "metric": "AUC"}))
    experiment.register_testsuite("Res-Result", result())
    listing = experiment.list_testsuite()
    assert list(listing.columns) == ["Name", "Start Time", "Tags"]
    tags = listing["Tags"].tolist()
    assert {"dataset": "test", "model": "['m1', 'm2']", "inputs": "{'dataset': 'test'}"} in tags
    report = experiment.report()
    header = report.children[0].children[0].children[0]
    body = header.children[2]
    assert header.children[0].children[0].children == ["testsuite-generated Report: reports"]
    headings = [row.children[0].children[0] for row in body.children
                if hasattr(row, "children") and row.children and getattr(row.children[0], "tag", None) == "h3"]
    assert sorted(headings) == ["Acc-Result", "Res-Result"]
    monkeypatch.chdir(tmp_path)
    assert experiment.export_report() is None and (tmp_path / "report.html").exists()
    run = listing.iloc[0]
    first_id = experiment.fs.list_registered_tests()["Id"].iloc[0]
    experiment.delete_testsuite(name=run["Name"], run_id=first_id)
    # What the store does not hold deletes nothing, and says so.
    from quorlin.utils._warning import QuorlinWarning

    with pytest.warns(QuorlinWarning, match=r"^Cannot find registered test nothing with run id 0\. .*Nothing was "
                      r"deleted\.$"):
        experiment.delete_testsuite(name="nothing", run_id="0")
    assert len(experiment.list_testsuite()) == 2


class _LockPanel(BasePanel):
    """A panel class as a panel module would give it: it reports how it was opened."""

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        self.opened = (experiment, data_select_disable, param_dict)

    def show_panel(self):
        return self.opened


PANELS_IN_ORDER = ["DataProcessingPanel", "DataSummaryPanel", "EDA2DPanel", "Scatter3DPanel", "EDAMultivariatePanel",
                   "ModelTunePanel", "ModelComparePanel", "ExplainabilityPanel", "WeaknessSlicingPanel",
                   "ModelZooPanel", "FairnessPanel", "ModelTestPanel", "ModelLeaderboardPanel"]


def test_openers_take_the_lock(first, monkeypatch):
    experiment = Experiment("openers")
    for opener, class_name, locked in [("model_train", "ModelZooPanel", True), ("data_summary", "DataSummaryPanel", False),
                                       ("test_fairness", "FairnessPanel", True), ("eda_3d", "Scatter3DPanel", False),
                                       ("model_leaderboard", "ModelLeaderboardPanel", True)]:
        # The panel's own module serves a stand-in that reports how it was opened.
        module = sys.modules[getattr(panels, class_name).__module__]
        monkeypatch.setattr(module, class_name, type(class_name, (_LockPanel,), {}))
        assert getattr(experiment, opener)() == (experiment, locked, None)
    experiment.support_multiple_datasets()
    assert experiment.model_train()[1] is False
    experiment.mlflow_client.set_experiment_tag(experiment.experiment_id, "single_dataset", "true")
    assert experiment.test_fairness()[1] is False


def test_panels_entry_publishes_the_thirteen_panels_in_order():
    assert panels.__all__ == PANELS_IN_ORDER
    for name in PANELS_IN_ORDER:
        panel = getattr(panels, name)
        assert issubclass(panel, BasePanel) and getattr(sys.modules[panel.__module__], name) is panel
    assert "BasePanel" not in panels.__all__ and "RegistryPanel" not in panels.__all__


_FIRST_OPENING = """
import os, sys, time
os.environ["MLFLOW_HOME"] = sys.argv[1]
from quorlin.dashboard.experiment import Experiment
while not os.path.exists(sys.argv[2]):
    time.sleep(0.005)
Experiment("at_once_" + sys.argv[3])
print("opened")
"""


def test_processes_opening_their_first_experiment_at_once_on_a_fresh_store(tmp_path):
    import sqlite3
    import subprocess

    home, go = tmp_path / "home", tmp_path / "go"
    children = [subprocess.Popen([sys.executable, "-c", _FIRST_OPENING, str(home), str(go), str(index)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for index in range(3)]
    go.touch()  # each has imported the toolkit meanwhile, or is close to it
    try:
        said = [child.communicate(timeout=240) for child in children]
    finally:
        for child in children:
            child.kill()
    assert [out.strip() for out, _ in said] == ["opened"] * 3, [err[-1500:] for _, err in said]
    with sqlite3.connect(str(home / "quorlin.db")) as store:
        versions = dict(store.execute("SELECT name, COUNT(*) FROM model_versions GROUP BY name").fetchall())
    assert versions == {name: 1 for name in DEMOS}
