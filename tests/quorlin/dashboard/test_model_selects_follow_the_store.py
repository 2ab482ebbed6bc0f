"""Every model select of the panels after a second process changed the store under it: a model
registered again under its name (version 2, a shallower tree), or deleted and registered anew under
its name (version 1 again, another model: a shallower tree), a model deleted and a model added.
Each panel is opened before the change and then learns of it by one road that opens a select: a
click, or the keys Enter, Space, ArrowDown and ArrowUp (the drawer's column of selects reports
them; an arrow on a closed single select steps to the next or previous model of the list as the
store holds it). What each panel then draws belongs to the version its select shows."""
import subprocess
import sys

import ipyvuetify as v
import pytest
from dashboard_store import alert_texts, latest, main_area, register_dataset, register_models, split_dataset

from quorlin.dashboard.custom_widgets import QuorlinMultiSelect
from quorlin.dashboard.experiment import Experiment

ROADS = ["click", "Enter", " ", "ArrowDown", "ArrowUp"]
# The two ways a second process gives tree3 another model (a tree of depth 1): registered again
# (version 2), or deleted first and then registered (version 1 again).
CHANGES = ["registered again", "deleted and registered anew"]

# The second process: tree3 changed (see CHANGES), tree2 deleted, tree4 added.
_CHANGES = """
import sys
from quorlin.dashboard.experiment import Experiment
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo

data, experiment_name, reborn = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
ds = DataSet()
ds.load_registered_data(data)
experiment = Experiment(experiment_name)
if reborn:
    experiment.delete_model("tree3", data)
zoo = LocalModelZoo(ds, experiment_name=data + ":" + experiment_name)
for name, depth in (("tree3", 1), ("tree4", 4)):
    model = QoDecisionTreeClassifier(max_depth=depth, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    zoo.add_model(model, name=name)
    experiment.register_model(name, zoo)
experiment.delete_model("tree2", data)
"""


def _panel_classes():
    from quorlin.dashboard.panels.compare_panel import ModelComparePanel
    from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel
    from quorlin.dashboard.panels.fairness_panel import FairnessPanel
    from quorlin.dashboard.panels.test_panel import ModelTestPanel
    from quorlin.dashboard.panels.weakness_slicing_panel import WeaknessSlicingPanel

    return ModelTestPanel, ExplainabilityPanel, WeaknessSlicingPanel, ModelComparePanel, FairnessPanel


def _opened_select(panel):
    """The model select that the road opens: the tested, explained or target model's, else the choice."""
    return getattr(panel, "target_model_select", None) or panel.model_select


def _pick(panel, choice):
    select = _opened_select(panel)
    if isinstance(select, QuorlinMultiSelect):
        select.v_models = choice
        select.vue_change_func(choice)
    else:
        select.v_model = choice
        select.fire_event("change", choice)


# Per panel kind, the choices made before the change: a single select holds the model registered
# again, or the one deleted; a multiple choice ticks both (Weakness: its target is the model
# registered again and its comparison the deleted one, or its target the deleted one).
_CHOICES = {"ModelTestPanel": ["tree3", "tree2"], "ExplainabilityPanel": ["tree3", "tree2"],
            "WeaknessSlicingPanel": ["tree3", "tree2"], "ModelComparePanel": [["tree2", "tree3"]],
            "FairnessPanel": [["tree2", "tree3"]]}


@pytest.fixture(scope="module", params=CHANGES)
def store_changed(tmp_path_factory, screen_reported, request):
    """The panels of every road, each with its choice, opened before a second process changes the
    store (one of CHANGES) in a tracking home of its own (a name deleted with its only version
    starts again at version 1); then the case: its data set, each model's AUC on the test rows as
    the API scores it and the store's version of it, by (name, "old" or "new")."""
    import os

    old_home = os.environ.get("MLFLOW_HOME")
    os.environ["MLFLOW_HOME"] = str(tmp_path_factory.mktemp("mlflow_home"))
    try:
        yield _changed_store(request.param == CHANGES[1])
    finally:
        if old_home is None:
            os.environ.pop("MLFLOW_HOME", None)
        else:
            os.environ["MLFLOW_HOME"] = old_home


def _changed_store(reborn):
    from quorlin.models import QoDecisionTreeClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
    from quorlin.utils.registry import first_versions_of_dataset_

    experiment_name = "follow-store" + ("-reborn" if reborn else "")
    data_name = experiment_name + "-data"
    experiment = Experiment(experiment_name)
    data = split_dataset(data_name, classification=True, n=300)
    register_dataset(experiment, data)
    register_models(experiment, data, {"tree%d" % depth: QoDecisionTreeClassifier(max_depth=depth, random_state=0)
                                       for depth in (2, 3)})
    opened = {}
    for road in ROADS:
        for panel_class in _panel_classes():
            for choice in _CHOICES[panel_class.__name__]:
                panel = panel_class(experiment)
                panel.show_panel()
                _pick(panel, choice)
                if panel_class.__name__ == "WeaknessSlicingPanel" and choice == "tree3":
                    panel.model_select.v_models = ["tree2"]
                    panel.model_select.vue_change_func(["tree2"])
                opened[(road, panel_class.__name__, str(choice))] = panel
    zoo = LocalModelZoo(data, experiment_name=data_name + ":" + experiment_name)

    def auc(version):
        model = zoo.load_registered_model(name=version.name, version=int(version.version))
        return TestSuite(dataset=data, model=model).diagnose_accuracy_table().table.loc["test", "AUC"]

    versions = {("tree3", "old"): dict(first_versions_of_dataset_(zoo.mlflow_client, data_name))["tree3"]}
    scores = {("tree3", "old"): auc(versions[("tree3", "old")])}
    done = subprocess.run([sys.executable, "-c", _CHANGES, data_name, experiment_name, "1" if reborn else "0"],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    listed = dict(first_versions_of_dataset_(zoo.mlflow_client, data_name))
    assert {name: int(version.version) for name, version in listed.items()} == {"tree3": 1 if reborn else 2,
                                                                                "tree4": 1}
    for name, version in listed.items():
        versions[(name, "new")] = version
        scores[(name, "new")] = auc(version)
    assert scores[("tree3", "old")] != pytest.approx(scores[("tree3", "new")])
    if reborn:
        moved = ("The model 'tree3' was deleted and registered again for the data set '" + data_name + "' since this "
                 "panel last read it (in another notebook, a script or a cell): the panel now shows the new model, "
                 "its version 1.")
    else:
        moved = ("The model 'tree3' was registered again for the data set '" + data_name + "' since this panel last "
                 "read it (in another notebook, a script or a cell): the panel now shows its version 2 (it showed "
                 "version 1).")
    dropped = ("The model 'tree2' is no longer registered for the data set '" + data_name + "' (it was deleted "
               "meanwhile): it is taken off the selection, and the models still ticked are shown.")
    case = {"data": data_name, "scores": scores, "versions": versions, "moved": moved, "dropped": dropped,
            # Weakness's comparison choice held the deleted model alone.
            "emptied": dropped.replace("and the models still ticked are shown", "which holds no model now")}
    return opened, case


def _open(panel, road, page_event):
    """The road: a click on the select's field, or a key that the drawer's column reports."""
    select = _opened_select(panel)
    if road == "click":
        page_event(select, "click_func" if isinstance(select, QuorlinMultiSelect) else "click", {})
        return
    column = panel.whole_panel.children[0].children[2]
    index = next(place for place, child in enumerate(column.children) if child is select)
    assert index in column.keyed
    page_event(column, "key_open", {"index": index, "key": road})


def _unlisted(name, case):
    return ("The model '" + name + "' is no longer registered for the data set '" + case["data"] + "' (it was deleted, "
            "or never registered): nothing is shown for it. Choose one of the models that the list holds now.")


def _notices(panel):
    return [child.children[0] for child in main_area(panel) if isinstance(child, v.Alert)]


def _drawn(panel):
    """(name, the version the panel holds for it, AUC or tree depth) of the model whose figures the
    panel draws, read from what it drew."""
    kind = type(panel).__name__
    if kind == "ModelTestPanel":
        result = latest(panel, "performance")
        return result.model, panel.related_models[result.model], result.table.set_index("index").loc["test", "AUC"]
    if kind == "ModelComparePanel":
        ((name, scores),) = latest(panel, "performance").value.items()
        return name, panel.related_models[name], scores["AUC"]["test"]
    if kind == "ExplainabilityPanel":
        model = panel.explainability_obj.ts.get_model()
        assert latest(panel, "global").model == model.name
    else:
        # The weakness analysis draws the segment table and the chart of the chosen segment.
        model = panel.segmented_analysis.model
    return model.name, panel.related_models[model.name], model.estimator.get_depth()


# The depth of each registered tree, for the panels whose figures carry no AUC.
DEPTHS = {("tree3", "old"): 3, ("tree3", "new"): 1, ("tree4", "new"): 4}


def _belongs(panel, name, case):
    """The panel draws the store's model ``name`` as it is now."""
    drawn = _drawn(panel)
    stored = case["versions"][(name, "new")]
    assert drawn[0] == name and int(drawn[1]) == int(stored.version), type(panel).__name__
    # The store's own record of that version: a number that a delete and a new registration repeat
    # does not tell the two models apart.
    assert drawn[1].mark == (stored.run_id, int(stored.creation_timestamp)), type(panel).__name__
    if type(panel).__name__ in ("ModelTestPanel", "ModelComparePanel"):
        assert drawn[2] == pytest.approx(case["scores"][(name, "new")]), type(panel).__name__
    else:
        # A tree fitted with max_depth=k may stop earlier: the depths of the three differ here.
        assert drawn[2] <= DEPTHS[(name, "new")] and (drawn[2] == 1) == (name == "tree3")


@pytest.mark.parametrize("road", ROADS)
def test_single_selects_follow_a_model_registered_again_deleted_or_added(store_changed, page_event, road):
    opened, case = store_changed
    step = {"ArrowDown": 1, "ArrowUp": -1}.get(road)
    for kind in ("ModelTestPanel", "ExplainabilityPanel", "WeaknessSlicingPanel"):
        # The model registered again: followed, and said, at the opening itself.
        panel = opened[(road, kind, "tree3")]
        select = _opened_select(panel)
        _open(panel, road, page_event)
        assert list(select.items) == ["tree3", "tree4"], kind
        emptied = [case["emptied"]] if kind == "WeaknessSlicingPanel" else []
        if step is None:
            assert select.v_model == "tree3", kind
            assert _notices(panel) == [case["moved"]] + emptied, kind
            _belongs(panel, "tree3", case)
        else:
            # An arrow steps from tree3 to tree4 either way (two models listed), as the store lists them.
            assert select.v_model == "tree4", kind
            assert _notices(panel) == emptied, kind
            _belongs(panel, "tree4", case)

        # The model deleted: said at once, and nothing is drawn for it; an arrow picks from the
        # list as the store holds it (down: its first model, up: its last).
        panel = opened[(road, kind, "tree2")]
        select = _opened_select(panel)
        _open(panel, road, page_event)
        assert list(select.items) == ["tree3", "tree4"], kind
        if step is None:
            assert select.v_model == "tree2" and alert_texts(panel) == [_unlisted("tree2", case)], kind
            assert not any(isinstance(child, v.Row) for child in main_area(panel)), kind
        else:
            picked = "tree3" if step == 1 else "tree4"
            assert select.v_model == picked and _notices(panel) == [], kind
            _belongs(panel, picked, case)


@pytest.mark.parametrize("road", ROADS)
def test_multiple_choices_follow_a_model_registered_again_deleted_or_added(store_changed, page_event, road):
    opened, case = store_changed
    for kind in ("ModelComparePanel", "FairnessPanel"):
        panel = opened[(road, kind, str(["tree2", "tree3"]))]
        _open(panel, road, page_event)
        # An arrow opens a multiple select's list: it picks nothing.
        assert panel.model_select.v_models == ["tree3"], kind
        assert list(panel.model_select.items) == ["tree3", "tree4"], kind
        assert alert_texts(panel)[:2] == [case["moved"], case["dropped"]], kind
        if kind == "FairnessPanel":
            assert [model.name for model in panel.models] == ["tree3"]
            assert panel.models[0].estimator.get_depth() == 1 and panel.ts.get_model() is panel.models[0]
        else:
            _belongs(panel, "tree3", case)
