"""Every model select of the panels after a second process changed the store under it: a model
registered again under its name (version 2, a shallower tree), a model deleted and a model added.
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
EXPERIMENT = "follow-store"
DATA = "follow-store-data"

# The second process: tree3 registered again (depth 1: version 2), tree2 deleted, tree4 added.
_CHANGES = """
from quorlin.dashboard.experiment import Experiment
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo

ds = DataSet()
ds.load_registered_data("%(data)s")
experiment = Experiment("%(experiment)s")
zoo = LocalModelZoo(ds, experiment_name="%(data)s:%(experiment)s")
for name, depth in (("tree3", 1), ("tree4", 4)):
    model = QoDecisionTreeClassifier(max_depth=depth, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    zoo.add_model(model, name=name)
    experiment.register_model(name, zoo)
experiment.delete_model("tree2", "%(data)s")
""" % {"data": DATA, "experiment": EXPERIMENT}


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


@pytest.fixture(scope="module")
def store_changed(module_mlflow_home, screen_reported):
    """The panels of every road, each with its choice, opened before a second process changes the
    store; then each model's AUC on the test rows, by (name, version), as the API scores it."""
    from quorlin.models import QoDecisionTreeClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
    from quorlin.utils.registry import first_versions_of_dataset_

    experiment = Experiment(EXPERIMENT)
    data = split_dataset(DATA, classification=True, n=300)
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
    done = subprocess.run([sys.executable, "-c", _CHANGES], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    zoo = LocalModelZoo(data, experiment_name=DATA + ":" + EXPERIMENT)
    listed = {name: int(version.version) for name, version in first_versions_of_dataset_(zoo.mlflow_client, DATA)}
    assert listed == {"tree3": 2, "tree4": 1}
    scores = {}
    for name, version in [("tree3", 1), ("tree3", 2), ("tree4", 1)]:
        model = zoo.load_registered_model(name=name, version=version)
        table = TestSuite(dataset=data, model=model).diagnose_accuracy_table().table
        scores[(name, version)] = table.loc["test", "AUC"]
    assert scores[("tree3", 1)] != pytest.approx(scores[("tree3", 2)])
    return opened, scores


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


def _unlisted(name):
    return ("The model '" + name + "' is no longer registered for the data set '" + DATA + "' (it was deleted, or "
            "never registered): nothing is shown for it. Choose one of the models that the list holds now.")


MOVED = ("The model 'tree3' was registered again for the data set '" + DATA + "' since this panel last read it (in "
         "another notebook, a script or a cell): the panel now shows its version 2 (it showed version 1).")
DROPPED = ("The model 'tree2' is no longer registered for the data set '" + DATA + "' (it was deleted meanwhile): it "
           "is taken off the selection, and the models still ticked are shown.")
# Weakness's comparison choice held the deleted model alone.
EMPTIED = DROPPED.replace("and the models still ticked are shown", "which holds no model now")


def _notices(panel):
    return [child.children[0] for child in main_area(panel) if isinstance(child, v.Alert)]


def _drawn(panel):
    """(name, version, AUC or None) of the model whose figures the panel draws, read from what it drew."""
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


# The depth of each registered tree, by (name, version), for the panels whose figures carry no AUC.
DEPTHS = {("tree3", 1): 3, ("tree3", 2): 1, ("tree4", 1): 4}


def _belongs(panel, name, version, scores):
    drawn = _drawn(panel)
    assert drawn[:2] == (name, version), type(panel).__name__
    if type(panel).__name__ in ("ModelTestPanel", "ModelComparePanel"):
        assert drawn[2] == pytest.approx(scores[(name, version)]), type(panel).__name__
    else:
        # A tree fitted with max_depth=k may stop earlier: the depths of the three differ here.
        assert drawn[2] <= DEPTHS[(name, version)] and (drawn[2] == 1) == (version == 2 and name == "tree3")


@pytest.mark.parametrize("road", ROADS)
def test_single_selects_follow_a_model_registered_again_deleted_or_added(store_changed, page_event, road):
    opened, scores = store_changed
    step = {"ArrowDown": 1, "ArrowUp": -1}.get(road)
    for kind in ("ModelTestPanel", "ExplainabilityPanel", "WeaknessSlicingPanel"):
        # The model registered again: followed, and said, at the opening itself.
        panel = opened[(road, kind, "tree3")]
        select = _opened_select(panel)
        _open(panel, road, page_event)
        assert list(select.items) == ["tree3", "tree4"], kind
        if step is None:
            assert select.v_model == "tree3", kind
            assert _notices(panel) == [MOVED] + ([EMPTIED] if kind == "WeaknessSlicingPanel" else []), kind
            _belongs(panel, "tree3", 2, scores)
        else:
            # An arrow steps from tree3 to tree4 either way (two models listed), as the store lists them.
            assert select.v_model == "tree4", kind
            assert _notices(panel) == ([EMPTIED] if kind == "WeaknessSlicingPanel" else []), kind
            _belongs(panel, "tree4", 1, scores)

        # The model deleted: said at once, and nothing is drawn for it; an arrow picks from the
        # list as the store holds it (down: its first model, up: its last).
        panel = opened[(road, kind, "tree2")]
        select = _opened_select(panel)
        _open(panel, road, page_event)
        assert list(select.items) == ["tree3", "tree4"], kind
        if step is None:
            assert select.v_model == "tree2" and alert_texts(panel) == [_unlisted("tree2")], kind
            assert not any(isinstance(child, v.Row) for child in main_area(panel)), kind
        else:
            picked = "tree3" if step == 1 else "tree4"
            assert select.v_model == picked and _notices(panel) == [], kind
            _belongs(panel, picked, 2 if picked == "tree3" else 1, scores)


@pytest.mark.parametrize("road", ROADS)
def test_multiple_choices_follow_a_model_registered_again_deleted_or_added(store_changed, page_event, road):
    opened, scores = store_changed
    for kind in ("ModelComparePanel", "FairnessPanel"):
        panel = opened[(road, kind, str(["tree2", "tree3"]))]
        _open(panel, road, page_event)
        # An arrow opens a multiple select's list: it picks nothing.
        assert panel.model_select.v_models == ["tree3"], kind
        assert list(panel.model_select.items) == ["tree3", "tree4"], kind
        assert alert_texts(panel)[:2] == [MOVED, DROPPED], kind
        if kind == "FairnessPanel":
            assert [model.name for model in panel.models] == ["tree3"]
            assert panel.models[0].estimator.get_depth() == 1 and panel.ts.get_model() is panel.models[0]
        else:
            _belongs(panel, "tree3", 2, scores)
