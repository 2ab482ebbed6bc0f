"""Open panels after changes made elsewhere over the same store: a second notebook (another
``Experiment`` of the same name) deleting and registering models, and the registry hub deleting
and registering the experiment's data set; what the hub's confirmation says a delete takes."""
import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest
from dashboard_store import (alert_texts, choose, latest, main_area, open_tab, register_dataset, register_models,
                             split_dataset)

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.compare_panel import ModelComparePanel
from quorlin.dashboard.panels.data_processing_panel import DataProcessingPanel
from quorlin.dashboard.panels.fairness_panel import FairnessPanel
from quorlin.dashboard.panels.registry_panel import RegistryPanel
from quorlin.dashboard.panels.test_panel import ModelTestPanel
from quorlin.dashboard.panels.weakness_slicing_panel import WeaknessSlicingPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.utils._warning import QuorlinWarning
from quorlin.utils.results import ValidationResult


def _trees(*depths):
    from quorlin.models import QoDecisionTreeRegressor

    return {"tree%d" % depth: QoDecisionTreeRegressor(max_depth=depth) for depth in depths}


@pytest.fixture
def walk(module_mlflow_home, screen_reported, request):
    """An experiment of its own with a regression data set and the trees of depth 2, 3 and 4."""
    name = "walk-" + request.node.name[-40:].replace("[", "-").replace("]", "")
    experiment = Experiment(name)
    data = split_dataset("data-" + name)
    register_dataset(experiment, data)
    register_models(experiment, data, _trees(2, 3, 4))
    return experiment, data


def _dropped(names, data, emptied=False):
    quoted = ", ".join("'" + name + "'" for name in names)
    rest = "which holds no model now." if emptied else "and the models still ticked are shown."
    if len(names) == 1:
        return ("The model " + quoted + " is no longer registered for the data set '" + data + "' (it was deleted "
                "meanwhile): it is taken off the selection, " + rest)
    return ("The models " + quoted + " are no longer registered for the data set '" + data + "' (they were deleted "
            "meanwhile): they are taken off the selection, " + rest)


@pytest.mark.parametrize("deleted", [["tree2"], ["tree2", "tree4"]])
def test_model_compare_drops_models_deleted_in_a_second_notebook_and_draws_the_rest(walk, deleted):
    experiment, data = walk
    panel = ModelComparePanel(experiment)
    panel.show_panel()
    assert panel.model_select.v_models == ["tree2", "tree3", "tree4"]
    second = Experiment(experiment.name)  # the second notebook, on the same store
    for name in deleted:
        second.delete_model(name, data.name)
    register_models(second, data, _trees(5))

    open_tab(panel, 2)
    kept = [name for name in ("tree2", "tree3", "tree4") if name not in deleted]
    assert alert_texts(panel)[0] == _dropped(deleted, data.name)
    assert isinstance(main_area(panel)[1], v.Row) and len(main_area(panel)) == 2
    assert panel.model_select.v_models == kept
    assert panel.model_select.items == kept + ["tree5"]
    assert latest(panel, "robustness").model == kept
    # Every tab was drawn again for the models left, not only the one clicked.
    open_tab(panel, 0)
    assert latest(panel, "performance").options["MSE"]["xAxis"][0]["data"] == kept
    assert all(isinstance(child, v.Row) for child in main_area(panel))

    # The page still sending the old choice (its change crossed the deletion): the same.
    second.delete_model(kept[0], data.name)
    panel.model_select.vue_change_func(kept + ["tree5"])
    assert alert_texts(panel)[0] == _dropped([kept[0]], data.name)
    assert panel.model_select.v_models == kept[1:] + ["tree5"]
    assert latest(panel, "performance").options["MSE"]["xAxis"][0]["data"] == kept[1:] + ["tree5"]


def test_every_ticked_model_deleted_leaves_nothing_ticked(walk):
    experiment, data = walk
    panel = ModelComparePanel(experiment)
    panel.show_panel()
    panel.model_select.v_models = ["tree3"]
    panel.model_select.vue_change_func(["tree3"])
    Experiment(experiment.name).delete_model("tree3", data.name)
    open_tab(panel, 1)
    # The notice and the loading alert agree: nothing is ticked, so nothing is shown.
    assert alert_texts(panel) == [_dropped(["tree3"], data.name, emptied=True), "No model is selected"]
    assert panel.model_select.v_models == []


def test_the_weakness_and_fairness_choices_drop_deleted_models_too(walk):
    experiment, data = walk
    weakness = WeaknessSlicingPanel(experiment)
    weakness.show_panel()
    weakness.model_select.v_models = ["tree3", "tree4"]
    weakness.model_select.vue_change_func(["tree3", "tree4"])
    fairness = FairnessPanel(experiment)
    fairness.show_panel()
    assert fairness.model_select.v_models == ["tree2", "tree3", "tree4"]
    Experiment(experiment.name).delete_model("tree4", data.name)

    choose(weakness.data_select, "train")
    assert weakness.model_select.v_models == ["tree3"]
    assert [model.name for model in weakness.compared_model] == ["tree3"]
    assert alert_texts(weakness)[0] == _dropped(["tree4"], data.name)
    open_tab(fairness, 0)
    assert fairness.model_select.v_models == ["tree2", "tree3"]
    assert [model.name for model in fairness.models] == ["tree2", "tree3"]
    assert alert_texts(fairness)[0] == _dropped(["tree4"], data.name)


def _gone(data, experiment):
    return ("The data set '" + data + "' is no longer registered: it was deleted (in the registry hub, another "
            "notebook or a cell), and the experiment '" + experiment + "' was reset with it. Nothing is tested or "
            "drawn on it any more, and its models are no longer listed. Load a data set into the experiment "
            "(exp.data_load(ds, register_name=..., override=True)), register its models (exp.register_model), "
            "then run this panel's cell again.")


def _unlinked(data, experiment):
    return ("The experiment '" + experiment + "' no longer holds the data set '" + data + "': it was reset, or "
            "given another data set, since this panel opened (in the registry hub, another notebook or a cell). "
            "Nothing is tested or drawn on it any more. Load a data set into the experiment "
            "(exp.data_load(ds, register_name=..., override=True)), register its models (exp.register_model), "
            "then run this panel's cell again.")


def _open_panels(experiment):
    panels = []
    for panel_class in (ModelComparePanel, ModelTestPanel, WeaknessSlicingPanel, DataProcessingPanel):
        panel = panel_class(experiment)
        panel.show_panel()
        panels.append(panel)
    return panels


def _act(panel):
    """A click in the panel: a tab, or (Data Processing, without tabs) a sample weight chosen."""
    if isinstance(panel, DataProcessingPanel):
        panel.dp.vue_set_sample_weight("x1")
    elif isinstance(panel, WeaknessSlicingPanel):
        choose(panel.data_select, "train")
    else:
        open_tab(panel, 1)


def test_panels_say_their_data_set_is_gone_after_the_hub_deletes_it(walk, page_event, notebook, capsys):
    experiment, data = walk
    panels = _open_panels(experiment)
    hub = RegistryPanel()
    hub.show_panel()
    notebook(hub.ds_registry_widget)
    page_event(hub.ds_registry_widget, "delete_item", {"Name": data.name})
    page_event(hub.ds_registry_widget, "confirm_delete")
    assert "is reset because it is related to data " + data.name in capsys.readouterr().out

    for panel in panels:
        runs = []
        panel.tab_runs.initialize_panel = lambda *args, **kwargs: runs.append(args)
        _act(panel)
        assert alert_texts(panel) == [_gone(data.name, experiment.name)], type(panel).__name__
        assert runs == []  # nothing ran on the data set that is gone


def test_panels_say_the_experiment_no_longer_holds_their_data_set_after_the_hub_registers_it_again(
        walk, page_event, notebook, capsys):
    experiment, data = walk
    panels = _open_panels(experiment)
    hub = RegistryPanel()
    hub.show_panel()
    hub._datasets_panel()
    # The hub's upload registers a new data set of the same name: the experiment is reset.
    (card,) = hub.switch_dict["datasets"]["output_area"]
    file_input, _, name_field, override, register = card.children[0].children[0].children[1].children
    notebook(file_input).choose([("dir/data.csv", data.raw_data.to_csv(index=False).encode("utf-8"))])
    name_field.v_model = data.name
    override.v_model = True
    # The experiment's models, trained on a data set of that name, go with it, and the call says so.
    with pytest.warns(QuorlinWarning, match="^Registering the data set " + repr(data.name) + " deleted "):
        register.fire_event("click", {})
    assert "is reset because it is related to data " + data.name in capsys.readouterr().out
    assert data.name in DataSet().list_registered_data()["Name"].tolist()
    for panel in panels:
        _act(panel)
        assert alert_texts(panel) == [_unlinked(data.name, experiment.name)], type(panel).__name__


def test_a_panel_on_a_data_set_deleted_by_a_cell_says_so_without_a_reset(walk):
    experiment, data = walk
    panel = ModelComparePanel(experiment)
    panel.show_panel()
    DataSet().delete_registered_data(data.name)
    open_tab(panel, 1)
    said = _gone(data.name, experiment.name).replace(", and the experiment '" + experiment.name + "' was reset "
                                                      "with it", "")
    assert alert_texts(panel) == [said]


def test_the_hubs_confirmation_says_what_a_delete_takes_with_it(module_mlflow_home, screen_reported, page_event):
    shared = split_dataset("shared-data")
    first, second = Experiment("first-user"), Experiment("second-user")
    register_dataset(first, shared)
    second.data_load("shared-data")
    register_models(first, shared, _trees(2, 3))
    processed = DataSet()
    processed.load_registered_data("shared-data")
    processed.register(name="shared-data_md_first-user")
    first.link_dataset("shared-data_md_first-user", md=True)
    for name in ("One-Result", "Two-Result"):
        first.register_testsuite(name, ValidationResult("diagnose_accuracy_table", data="shared-data",
                                                        model="tree2", inputs={"dataset": "test"}))
    second.register_testsuite("Acc-Result", ValidationResult("diagnose_accuracy_table", data="shared-data",
                                                             model="tree2", inputs={"dataset": "test"}))
    lonely = DataSet()
    lonely.load_dataframe(pd.DataFrame({"x": np.arange(10.0), "y": np.arange(10.0)}))
    lonely.register(name="lonely-data")

    hub = RegistryPanel()
    hub.show_panel()
    datasets = hub.ds_registry_widget
    page_event(datasets, "delete_item", {"Name": "shared-data"})
    assert datasets.confirm_text == (
        'Delete "shared-data"? The experiment "first-user" is reset with it: it no longer lists its processed data '
        'set "shared-data_md_first-user" and its models "tree2" and "tree3" (they stay registered, but no panel '
        'lists them any more), and its 2 registered test results are deleted. The experiment "second-user" is '
        'reset with it: its 1 registered test result is deleted. This cannot be undone.')
    page_event(datasets, "cancel_delete")
    page_event(datasets, "delete_item", {"Name": "lonely-data"})
    assert datasets.confirm_text == 'Delete "lonely-data"? No experiment uses it. This cannot be undone.'
    page_event(datasets, "cancel_delete")

    experiments = hub.exp_registry_widget
    page_event(experiments, "delete_item", next(row for row in hub.exps if row["name"] == "first-user"))
    assert experiments.confirm_text == (
        'Delete "first-user"? Its processed data set "shared-data_md_first-user" and its models "tree2" and "tree3" '
        'stay registered, but no panel lists them any more, and its 2 registered test results are deleted. This '
        'cannot be undone.')
    page_event(experiments, "cancel_delete")
    # A view's bins (a model, a result) ask only.
    page_event(experiments, "view_model", next(row for row in hub.exps if row["name"] == "first-user"))
    page_event(experiments, "delete_item", next(row for row in experiments.items if row["Name"] == "tree2"))
    assert experiments.confirm_text == 'Delete "tree2"? This cannot be undone.'


def test_the_hubs_confirmation_names_a_few_of_many_models_and_counts_the_rest():
    from quorlin.dashboard.panels.registry_panel import _what_a_reset_takes

    models = ["model_%03d" % index for index in range(224)]
    said = _what_a_reset_takes("crowded", ["crowded-data_md_crowded"], models, 2, gone=["lost_1", "lost_2"])
    assert said == (
        'The experiment "crowded" is reset with it: it no longer lists its processed data set '
        '"crowded-data_md_crowded" and its models "model_000", "model_001", "model_002" and 221 more (they stay '
        'registered, but no panel lists them any more), and its 2 registered test results are deleted. The models '
        '"lost_1" and "lost_2" that it linked are no longer registered.')
    # Four are named whole: a count of one would be no shorter than its name.
    assert '"model_000", "model_001", "model_002" and "model_003" (' in _what_a_reset_takes("few", [], models[:4], 0)


def _click_shown_tab(panel, page_event):
    """A click on the tab that the panel shows: the tab list's choice does not change."""
    shown = panel.selected_item.v_model
    index = shown if isinstance(shown, int) else 0
    page_event(panel.selected_item.children[index], "click", {})
    assert panel.selected_item.v_model == shown


def test_a_click_on_the_tab_shown_reads_the_store_again(walk, page_event):
    from quorlin.dashboard.panels.data_summary_panel import DataSummaryPanel

    experiment, data = walk
    compare = ModelComparePanel(experiment)
    compare.show_panel()
    open_tab(compare, 0)
    Experiment(experiment.name).delete_model("tree2", data.name)
    _click_shown_tab(compare, page_event)
    assert alert_texts(compare)[0] == _dropped(["tree2"], data.name)
    assert latest(compare, "performance").options["MSE"]["xAxis"][0]["data"] == ["tree3", "tree4"]

    # A data set registered elsewhere joins the hub's DataSet page shown.
    hub = RegistryPanel()
    hub.show_panel()
    page_event(hub.selected_item, "change", 0)
    listed = [row["Name"] for row in hub.ds_registry_widget.items]
    split_dataset("joined-" + experiment.name).register(name="joined-" + experiment.name)
    _click_shown_tab(hub, page_event)
    assert [row["Name"] for row in hub.ds_registry_widget.items] == ["joined-" + experiment.name] + listed

    # Data Summary's Overall tab says that its data set is gone, rather than showing its table.
    summary = DataSummaryPanel(experiment)
    summary.show_panel()
    runs = []
    summary.tab_runs.initialize_panel = lambda *args, **kwargs: runs.append(args)
    DataSet().delete_registered_data(data.name)
    _click_shown_tab(summary, page_event)
    assert alert_texts(summary) == [_gone(data.name, experiment.name).replace(
        ", and the experiment '" + experiment.name + "' was reset with it", "")]
    assert runs == []

    # A click on another tab arrives before the change it makes: that runs the tab, once.
    changes = []
    compare.selected_item.on_event("change", lambda *args: changes.append(args[-1]))
    page_event(compare.selected_item.children[2], "click", {})
    assert changes == []


# A second process registers the data set again with another split, then a tree of depth 3 fitted
# on the new train split under the name of one that the first process registered.
_REGISTER_AGAIN = """
import sys
from quorlin.dashboard.experiment import Experiment
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo

experiment_name, name = sys.argv[1:3]
ds = DataSet()
ds.load_registered_data(name)
ds.set_random_split(test_ratio=0.5, random_state=7)
ds.register(name=name, override=True)
experiment = Experiment(experiment_name)
zoo = LocalModelZoo(ds, experiment_name=name + ":" + experiment_name)
model = QoDecisionTreeClassifier(max_depth=3, random_state=0)
model.fit(ds.train_x, ds.train_y)
zoo.add_model(model, name="tree3")
experiment.register_model("tree3", zoo)
"""


def _registered_again(data, shown, newest):
    return ("The data set '" + data + "' was registered again since this panel last read it (in another notebook, "
            "a script or a cell): the panel now shows version " + str(newest) + " (it showed version " + str(shown)
            + "), and scores the models registered for it on that version's rows.")


def _notices(panel):
    return [child.children[0] for child in main_area(panel) if isinstance(child, v.Alert)]


def _classifying_walk(name):
    """An experiment ``name`` whose classification data set holds the trees of depth 2 and 3."""
    from quorlin.models import QoDecisionTreeClassifier

    experiment = Experiment(name)
    data = split_dataset(name + "-data", classification=True, n=400)
    register_dataset(experiment, data)
    register_models(experiment, data, {"tree%d" % depth: QoDecisionTreeClassifier(max_depth=depth, random_state=0)
                                       for depth in (2, 3)})
    return experiment, data


def _registered_again_in_a_second_process(experiment, data):
    """Run ``_REGISTER_AGAIN`` in a second process: (version 2 of the data set, its tree3 as the
    API loads it, and tree3's AUC on version 2's test rows)."""
    import subprocess
    import sys

    from sklearn.metrics import roc_auc_score

    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.utils.registry import first_versions_of_dataset_

    done = subprocess.run([sys.executable, "-c", _REGISTER_AGAIN, experiment.name, data.name],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    again = DataSet()
    again.load_registered_data(data.name)
    assert again.version == 2
    zoo = LocalModelZoo(again, experiment_name=data.name + ":" + experiment.name)
    listed = dict(first_versions_of_dataset_(zoo.mlflow_client, data.name))
    assert list(listed) == ["tree3"]
    model = zoo.load_registered_model(name="tree3", version=listed["tree3"].version)
    return again, model, roc_auc_score(again.test_y, model.predict_proba(again.test_x)[:, 1])


def test_open_panels_follow_the_data_set_registered_again_in_a_second_process(module_mlflow_home, screen_reported):
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel

    experiment, data = _classifying_walk("again")
    board = ModelLeaderboardPanel(experiment)
    board.show_panel()
    test = ModelTestPanel(experiment)
    test.show_panel()
    compare = ModelComparePanel(experiment)
    compare.show_panel()
    assert experiment.ds.version == 1
    before = {item["Model"]: item["test AUC"] for item in board.leaderboard_out.items}

    # What the API says of the version-2 tree on version 2's test rows.
    again, model, expected = _registered_again_in_a_second_process(experiment, data)
    said = _registered_again(data.name, 1, 2)

    board.refresh_btn.fire_event("click", {})
    assert _notices(board) == [said]
    rows = {item["Model"]: item["test AUC"] for item in board.leaderboard_out.items}
    assert list(rows) == ["tree3"] and rows["tree3"] == pytest.approx(round(expected, 4), abs=1e-4)
    assert rows["tree3"] != before["tree3"]

    # The model chosen before, tree2, went with the old version: the panel says so and tests no
    # other model in its place until the user picks one.
    open_tab(test, 0)
    assert alert_texts(test) == [said, _unlisted("tree2", data.name)]
    assert test.target_model_select.v_model == "tree2" and test.target_model is None and test.ds.version == 2
    assert test.target_model_select.items == ["tree3"]
    choose(test.target_model_select, "tree3")
    assert _notices(test) == []
    from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite

    tested = latest(test, "performance").table
    pd.testing.assert_frame_equal(tested, TestSuite(dataset=again, model=model).diagnose_accuracy_table().table
                                  .reset_index())
    assert tested.set_index("index").loc["test", "AUC"] == pytest.approx(expected)

    # Of the models ticked, tree2 went with the old version; tree3 stays ticked by its name.
    open_tab(compare, 0)
    assert _notices(compare) == [said, _dropped(["tree2"], data.name)]
    assert compare.model_select.v_models == ["tree3"]
    (fresh,) = TestSuite(dataset=again, models=[model]).compare_accuracy_table().value.values()
    (shown,) = latest(compare, "performance").value.values()
    assert shown["AUC"] == pytest.approx(fresh["AUC"]) and shown["AUC"]["test"] == pytest.approx(expected)
    # The next action reads the same version: nothing more is said.
    open_tab(compare, 1)
    assert _notices(compare) == []


def _opened_after(data, experiment, held, newest):
    return ("The data set '" + data + "' was registered again since the experiment '" + experiment + "' read it (in "
            "another notebook, a script or a cell): the panel now shows version " + str(newest) + " (the experiment "
            "held version " + str(held) + "), and scores the models registered for it on that version's rows.")


def _unlisted(name, data):
    return ("The model '" + name + "' is no longer registered for the data set '" + data + "' (it was deleted, or "
            "never registered): nothing is shown for it. Choose one of the models that the list holds now.")


def test_panels_of_an_old_experiment_object_after_a_registration_in_a_second_process(module_mlflow_home,
                                                                                     screen_reported):
    """The Experiment object stays open while a second process registers its data set again (its
    tree2 and tree3 deleted, a tree3 fitted on the new split registered): a panel opened from the
    object then scores the newest version and says so; a pick of a deleted model in a panel open
    since before says that the model is gone, and shows no other model in its place."""
    from quorlin.dashboard.panels.data_summary_panel import DataSummaryPanel
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel

    experiment, data = _classifying_walk("old-object")
    weakness = WeaknessSlicingPanel(experiment)
    weakness.show_panel()
    test = ModelTestPanel(experiment)
    test.show_panel()
    assert weakness.target_model_select.v_model == "tree2" and test.target_model_select.v_model == "tree2"
    # A second object of the experiment, as an older notebook holds one.
    older = Experiment(experiment.name)

    _, _, expected = _registered_again_in_a_second_process(experiment, data)
    assert experiment.ds.version == 1

    # A leaderboard opened from the object scores version 2, and says so at once.
    board = ModelLeaderboardPanel(experiment)
    board.show_panel()
    assert board.ds.version == 2 and experiment.ds.version == 2
    assert _notices(board) == [_opened_after(data.name, experiment.name, 1, 2)]
    rows = {item["Model"]: item["test AUC"] for item in board.leaderboard_out.items}
    assert list(rows) == ["tree3"] and rows["tree3"] == pytest.approx(round(expected, 4), abs=1e-4)
    # Its first action reads the same version: nothing more is said.
    board.refresh_btn.fire_event("click", {})
    assert _notices(board) == []
    # So does a panel of the data alone, opened from the other object.
    summary = DataSummaryPanel(older)
    summary.show_panel()
    assert older.ds.version == 2 and _notices(summary) == [_opened_after(data.name, experiment.name, 1, 2)]

    # The panels open since before still list tree2 until their next action: picking it there
    # says that it is gone (beside the data set's notice) and tests no other model under it.
    said = _registered_again(data.name, 1, 2)
    for panel in (weakness, test):
        choose(panel.target_model_select, "tree2")
        assert panel.target_model_select.v_model == "tree2", type(panel).__name__
        assert alert_texts(panel) == [said, _unlisted("tree2", data.name)], type(panel).__name__
        assert panel.target_model is None
        assert list(panel.target_model_select.items) == ["tree3"]
    # The model that the list holds now is then tested on version 2.
    choose(weakness.target_model_select, "tree3")
    assert _notices(weakness) == []
    assert weakness.target_model.name == "tree3" and weakness.segmented_analysis.dataset.version == 2


@pytest.mark.parametrize("where", ["another hub", "a cell"])
def test_the_hub_deletes_a_data_set_deleted_elsewhere_since_it_listed_it(module_mlflow_home, screen_reported,
                                                                         page_event, capsys, where):
    """Another hub resets the experiment with the data set; a cell's delete leaves it linked, so
    the hub's Delete still resets it, as its confirmation says."""
    name = "gone-" + where.replace(" ", "-")
    experiment = Experiment("user-of-" + name)
    data = split_dataset(name)
    register_dataset(experiment, data)
    split_dataset("spare-" + name).register(name="spare-" + name)
    hub = RegistryPanel()
    hub.show_panel()
    hub._datasets_panel()
    datasets = hub.ds_registry_widget
    assert name in [row["Name"] for row in datasets.items]
    if where == "another hub":
        other = RegistryPanel()
        page_event(other.ds_registry_widget, "delete_item", {"Name": name})
        page_event(other.ds_registry_widget, "confirm_delete")
    else:
        DataSet().delete_registered_data(name)
    # Another data set's delete leaves the experiment linked to the gone one alone.
    page_event(datasets, "delete_item", {"Name": "spare-" + name})
    page_event(datasets, "confirm_delete")
    assert _notices(hub) == []
    assert "spare-" + name not in [row["Name"] for row in datasets.items]
    capsys.readouterr()

    page_event(datasets, "delete_item", {"Name": name})
    gone = "The data set '" + name + "' is no longer registered (it was deleted elsewhere: in another registry hub, a "
    gone += "notebook or a cell)"
    reset = (' The experiment "' + experiment.name + '" is reset with it.') if where == "a cell" else ""
    assert datasets.confirm_text == ('Delete "' + name + '"? ' + gone + ": Delete takes it off the list." + reset
                                     + " This cannot be undone.")
    page_event(datasets, "confirm_delete")
    assert name not in [row["Name"] for row in datasets.items]
    assert _notices(hub) == [gone + ": the hub now lists the data sets registered."]
    assert ("is reset because it is related to data " + name in capsys.readouterr().out) == (where == "a cell")
    assert experiment.get_mlflow_experiment().tags["raw_dataset"] == ""


def _deleted_in_a_cell(name, processed=False):
    """An experiment ``name`` whose raw data set ("<name>-dp") a cell deleted with the API; it
    links a tree, holds a registered result and (``processed``) a processed data set."""
    experiment = Experiment(name)
    data = split_dataset(name + "-dp")
    register_dataset(experiment, data)
    register_models(experiment, data, _trees(2))
    experiment.register_testsuite("Acc-Result", ValidationResult("diagnose_accuracy_table", data=data.name,
                                                                 model="tree2", inputs={"dataset": "test"}))
    raw = data.name
    if processed:
        data.register(name=raw + "_md_" + name)
        experiment.link_dataset(raw + "_md_" + name, md=True)
    DataSet().delete_registered_data(raw)
    return experiment, raw


def _gone_elsewhere(data):
    return ("The data set '" + data + "' is no longer registered (it was deleted elsewhere: in another registry hub, "
            "a notebook or a cell)")


@pytest.mark.parametrize("road", ["experiment", "model", "result", "data set"])
def test_the_hub_changes_an_experiment_whose_data_set_a_cell_deleted(module_mlflow_home, screen_reported,
                                                                     page_event, road):
    """Every delete of the hub that changes such an experiment clears what it must without
    loading the gone data set, and says why the data set is not there."""
    from quorlin.utils.registry import first_versions_of_dataset_

    name = "cell-" + road.replace(" ", "-")
    experiment, data = _deleted_in_a_cell(name)
    hub = RegistryPanel()
    hub.show_panel()
    experiments = hub.exp_registry_widget
    row = next(row for row in hub.exps if row["name"] == name)
    if road == "data set":
        page_event(hub.ds_registry_widget, "delete_item", {"Name": data})
        page_event(hub.ds_registry_widget, "confirm_delete")
        said = ": the hub now lists the data sets registered."
    else:
        if road == "experiment":
            widget, target = experiments, row
        else:
            page_event(experiments, "view_model" if road == "model" else "view_testsuite", row)
            target = next(item for item in experiments.items if item["Name"] in ("tree2", "Acc-Result"))
        page_event(experiments, "delete_item", target)
        if road == "experiment":
            assert experiments.confirm_text.startswith(
                'Delete "' + name + '"? ' + _gone_elsewhere(data) + ": Delete clears the experiment without it. ")
        page_event(experiments, "confirm_delete")
        what = {"experiment": "the experiment '" + name + "'",
                "model": "the model 'tree2' of the experiment '" + name + "'",
                "result": "the result 'Acc-Result' of the experiment '" + name + "'"}[road]
        said = ": " + what + " is deleted without it."
    assert _notices(hub) == [_gone_elsewhere(data) + said]

    stored = hub.mlflow_client.get_experiment(experiment.experiment_id)
    results = experiment.fs.list_registered_tests()["Name"].tolist()
    versions = dict(first_versions_of_dataset_(hub.mlflow_client, data))
    if road in ("experiment", "data set"):
        assert {key: stored.tags[key] for key in ("raw_dataset", "md_datasets", "models")} == {
            "raw_dataset": "", "md_datasets": "", "models": ""}
        assert results == []
        # The experiment's delete takes its row off; the data set's resets it.
        assert stored.lifecycle_stage == ("deleted" if road == "experiment" else "active")
        assert (name in [row["name"] for row in experiments.items]) == (road == "data set")
    elif road == "model":
        assert stored.tags["models"] == "" and "tree2" not in versions
        assert results == ["Acc-Result"] and experiments.items == []
    else:
        assert stored.tags["models"] == data + ":tree2" and "tree2" in versions
        assert results == [] and experiments.items == []


@pytest.mark.parametrize("processed", [False, True])
def test_the_hubs_detail_view_says_that_the_experiments_data_set_is_gone(module_mlflow_home, screen_reported,
                                                                         page_event, processed):
    name = "detail-" + ("processed" if processed else "raw")
    _, data = _deleted_in_a_cell(name, processed=processed)
    hub = RegistryPanel()
    hub.show_panel()
    widget = hub.exp_registry_widget
    page_event(widget, "view_detail", next(row for row in hub.exps if row["name"] == name))
    if processed:
        assert [item["Name"] for item in widget.items] == ["main", "train", "test"]
        assert widget.note == (_gone_elsewhere(data) + ": the sizes shown are those of its processed data set '"
                               + data + "_md_" + name + "', which stays registered.")
    else:
        assert widget.items == []
        assert widget.note == _gone_elsewhere(data) + ": there are no sizes to show. Delete clears the experiment " \
                                                      "without it."
    # The view of an experiment whose data set is registered says nothing.
    Experiment("detail-kept-" + name).data_load("Demo-CalHouse")
    hub._index_page_()
    page_event(widget, "view_detail", next(row for row in hub.exps if row["name"] == "detail-kept-" + name))
    assert widget.items and widget.note == ""


def _pick(select, choice):
    """The user picks ``choice`` in a model select (a list in a multiple one)."""
    from quorlin.dashboard.custom_widgets import QuorlinMultiSelect

    if isinstance(select, QuorlinMultiSelect):
        select.v_models = choice
        select.vue_change_func(choice)
    else:
        choose(select, choice)


def _open_a_select(select, page_event):
    """A click on a model select's field, which opens its list, as the page sends it."""
    from quorlin.dashboard.custom_widgets import QuorlinMultiSelect

    page_event(select, "click_func" if isinstance(select, QuorlinMultiSelect) else "click", {})


def test_models_chosen_before_a_registration_in_a_second_process_are_said_gone_at_the_next_action(
        module_mlflow_home, screen_reported):
    """Every panel with a model select, each choice made before a second process registers the
    data set again (tree2 goes with the old version, a tree3 fitted on the new split comes),
    then an action that is not on the model select: a single choice of tree2 stays chosen and is
    said gone, nothing drawn in its place; a multiple choice lets tree2 go, says so and shows the
    models left (tree3, by its name)."""
    from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel

    experiment, data = _classifying_walk("held")
    test, explain, compare, fairness = (ModelTestPanel(experiment), ExplainabilityPanel(experiment),
                                        ModelComparePanel(experiment), FairnessPanel(experiment))
    weakness = WeaknessSlicingPanel(experiment)
    for panel in (test, explain, compare, fairness, weakness):
        panel.show_panel()
    _pick(test.target_model_select, "tree2")
    _pick(explain.model_select, "tree2")
    _pick(compare.model_select, ["tree2", "tree3"])
    _pick(fairness.model_select, ["tree2", "tree3"])
    _pick(weakness.target_model_select, "tree3")
    _pick(weakness.model_select, ["tree2"])

    _registered_again_in_a_second_process(experiment, data)
    said = _registered_again(data.name, 1, 2)
    for panel in (test, explain, compare, fairness):
        open_tab(panel, 1)
    choose(weakness.data_select, "train")

    gone = _unlisted("tree2", data.name)
    for panel, select in ((test, test.target_model_select), (explain, explain.model_select)):
        assert alert_texts(panel) == [said, gone], type(panel).__name__
        assert select.v_model == "tree2" and list(select.items) == ["tree3"], type(panel).__name__
    assert test.target_model is None and explain.model is None
    dropped = _dropped(["tree2"], data.name)
    assert _notices(compare) == [said, dropped] and compare.model_select.v_models == ["tree3"]
    assert latest(compare, "reliability").model == ["tree3"]
    assert alert_texts(fairness)[:2] == [said, dropped] and fairness.model_select.v_models == ["tree3"]
    assert _notices(weakness) == [said, _dropped(["tree2"], data.name, emptied=True)]
    assert weakness.model_select.v_models == []
    assert weakness.target_model_select.v_model == "tree3" and weakness.target_model.name == "tree3"
    assert weakness.segmented_analysis.dataset.version == 2 and weakness.data_select.v_model == "train"


def test_a_click_on_a_model_select_reads_the_store(walk, page_event):
    """Panels opened before their experiment has models: a click that opens a model select (no
    other action) lists the models registered since, in every model select a panel shows; the
    weakness panel then draws the target picked."""
    from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel

    experiment, data = walk
    bare = Experiment(experiment.name + "-bare")
    fresh = split_dataset("bare-" + data.name)
    register_dataset(bare, fresh)
    test, explain, compare, fairness, weakness = panels = [
        panel_class(bare) for panel_class in (ModelTestPanel, ExplainabilityPanel, ModelComparePanel, FairnessPanel,
                                              WeaknessSlicingPanel)]
    for panel in panels:
        panel.show_panel()
        assert alert_texts(panel)[0] == "No related model is registered", type(panel).__name__
    selects = [(test, test.target_model_select), (explain, explain.model_select), (compare, compare.model_select),
               (fairness, fairness.model_select), (weakness, weakness.target_model_select),
               (weakness, weakness.model_select)]

    register_models(Experiment(bare.name), fresh, _trees(2, 3))  # a second notebook
    for panel, select in selects:
        _open_a_select(select, page_event)
        assert list(select.items) == ["tree2", "tree3"], (type(panel).__name__, select.label)
        # The red alert of an empty list gives way at once: the panel now waits for a pick (and
        # Fairness for protected data too).
        protected = ("No related protected dataset is registered. Set the protected columns with "
                     "DataSet.set_protected_data(data) and register the data set again.")
        expected = ["No model is selected"] + ([protected] if panel is fairness else [])
        assert alert_texts(panel) == expected, (type(panel).__name__, select.label)
    _pick(weakness.target_model_select, "tree3")
    assert _notices(weakness) == [] and isinstance(main_area(weakness)[0], v.Row)
    assert weakness.target_model.name == "tree3"
    assert weakness.model_select.items == ["tree2"]


@pytest.mark.parametrize("panel_name", ["test", "explain", "weakness"])
def test_a_select_opened_after_new_models_replaces_the_alerts_of_the_data_set_registered_again(
        walk, page_event, panel_name):
    """The data set registered again elsewhere (its models go with the old version): the next
    action says so and shows the alerts of an empty list; two models registered then, an opening
    of the select lists them, and its alerts give way to those that hold (the notice of the
    earlier action, hidden when this one began, holds none in place)."""
    import warnings

    from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel

    experiment, data = walk
    panel_class, held = {"test": (ModelTestPanel, "tree3"), "explain": (ExplainabilityPanel, "tree3"),
                         "weakness": (WeaknessSlicingPanel, "tree2")}[panel_name]
    panel = panel_class(experiment)
    panel.show_panel()
    select = panel.target_model_select if panel_name != "explain" else panel.model_select
    _pick(select, held)
    again = DataSet()
    again.load_registered_data(data.name)
    again.set_random_split(test_ratio=0.5, random_state=7)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", QuorlinWarning)  # it says the models go
        again.register(name=data.name, override=True)
    if panel_name == "weakness":
        choose(panel.data_select, "train")
    else:
        open_tab(panel, 1)
    assert "No related model is registered" in alert_texts(panel)
    again.load_registered_data(data.name)
    register_models(Experiment(experiment.name), again, _trees(5, 6))  # a second notebook
    _open_a_select(select, page_event)
    assert list(select.items) == ["tree5", "tree6"]
    shown = [child for child in main_area(panel) if child.v_model is not False]
    assert [alert.children[0] for alert in shown] == [_unlisted(held, data.name)]


def test_panels_on_a_processed_data_set_unlinked_elsewhere_say_what_the_experiment_still_holds(walk):
    """The processed data set is unlinked by a second notebook: the raw data set and its models are
    still the experiment's, and the panels say so (running the cell again opens them), not to load a
    data set and register models."""
    experiment, data = walk
    processed = split_dataset("processed-" + data.name, seed=1)
    register_dataset(experiment, processed, processed=True)
    panels = []
    for panel_class in (ModelComparePanel,):
        panel = panel_class(experiment)
        panel.show_panel()
        choose(panel.dataset_select, "Processed")
        assert panel.ds.name == processed.name
        panels.append(panel)
    Experiment(experiment.name).unlink_dataset(processed.name, md=True)
    for panel in panels:
        _act(panel)
        said = alert_texts(panel)[0]
        assert said.startswith("The experiment '" + experiment.name + "' no longer holds the data set '"
                               + processed.name + "'"), said
        assert said.endswith("Nothing is tested or drawn on it any more. The experiment '" + experiment.name
                             + "' still holds the data set '" + data.name + "' (3 models): run this panel's cell "
                             "again to open it with its models."), said
        # And so it does.
        again = type(panel)(experiment)
        again.show_panel()
        assert again.ds.name == data.name and sorted(again.choices.registered_related_models(data.name)) == [
            "tree2", "tree3", "tree4"]
