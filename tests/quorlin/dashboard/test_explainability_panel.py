"""The explainability panel on a real tracking store, driven as the page drives it: selects and the
tab list report changes, settings widgets report new values, bars are clicked through the local
server's callback route and "Register" is clicked."""
import time

import pytest

import ipyvuetify as v
from dashboard_store import (alert_texts, change, choose, click, forget_registered, latest, main_area, open_tab,
                             register_button, register_dataset, register_models, registered, split_dataset)
from lumaplot.render.local_server.utils import get_resource
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel

INHERENT = "Inherent Interpretability"
POST_HOC = "Post-hoc Explainability"


@pytest.fixture(scope="module")
def store(module_mlflow_home, screen_reported):
    """Experiment "explaining": a regression raw data set "reg" with four models and a processed
    data set "bare_md" without any."""
    from quorlin.models import QoDecisionTreeRegressor, QoElasticNet, QoRandomForestRegressor, QoXGBRegressor

    experiment = Experiment("explaining")
    bare = split_dataset("bare_md", seed=2)
    register_dataset(experiment, bare, processed=True)
    time.sleep(1.1)
    reg = split_dataset("reg")
    register_dataset(experiment, reg)
    register_models(experiment, reg, {
        "credit-xgb": QoXGBRegressor(n_estimators=8, max_depth=2, n_jobs=1),
        "tree": QoDecisionTreeRegressor(max_depth=3), "lin": QoElasticNet(),
        # Too deep for its own interpretation.
        "forest": QoRandomForestRegressor(n_estimators=4, max_depth=3, n_jobs=1)})
    return experiment


@pytest.fixture(scope="module")
def panel(store):
    panel = ExplainabilityPanel(store)
    # The models are listed by name: the first is the boosted trees.
    assert panel.model_select.v_model == "credit-xgb"
    panel.show_panel()
    return panel


class QoMoERegressor:
    """Stands for a mixture of three experts where only its settings matter."""

    def get_params(self):
        return {"n_clusters": 3}


def test_construction(store):
    panel = ExplainabilityPanel(store)
    params = panel.param_dict
    assert [list(tab) for tab in params.values()] == [["method"], ["method", "sample_idx"]]
    for tab in ("global", "local"):
        assert params[tab]["method"]["info"] == [INHERENT, POST_HOC] and params[tab]["method"]["output"] == INHERENT
        assert params[tab]["method"]["label"] == "Method"
        assert params[tab]["method"]["control"] == {"model_idx": [INHERENT]}
    assert params["local"]["sample_idx"]["output"] == 0 and params["local"]["sample_idx"]["label"] == "Sample Index"
    assert params["local"]["sample_idx"]["info"] == {"step": 1, "min": 0, "max": 10000}
    assert params["global"]["method"] is not ExplainabilityPanel(store).param_dict["global"]["method"]
    assert [(tab["display_name"], tab["icon"]) for tab in panel.switch_dict.values()] == [
        ("Global", "mdi-table-column"), ("Local", "mdi-table-row")]
    assert panel.data_select.v_model == "test" and panel.event_id is None
    assert panel.model.name == panel.model_select.v_model and "-" not in panel.model.name[-2:]
    assert panel.explainability_obj.model_name == type(panel.model).__name__
    assert panel.explainability_obj.ts.get_model() is panel.model
    assert panel.global_output_widgets.children == [] and panel.local_output_widgets.children == []
    given = {"global": {}, "local": {}}
    assert ExplainabilityPanel(store, param_dict=given).param_dict is given


def test_showing_runs_global_and_local_when_opened(store):
    panel = ExplainabilityPanel(store)
    panel.show_panel()
    drawer = panel.whole_panel.children[0]
    assert drawer.children[0].children[1].children[0].children == ["Model Explainability"]
    assert drawer.children[2].children == [panel.dataset_select, panel.data_select, panel.model_select]
    assert main_area(panel) == [panel.global_output_widgets] and panel.selected_item.v_model == 0
    assert [card.lg for card in panel.global_output_widgets.children] == ["6", "6"]
    result = latest(panel, "global")
    assert (result.key, result.data, result.model) == ("explain_global", "reg", "credit-xgb")
    first, second = result.options["result1"], result.options["result2"]
    feature = first["series"][0]["x_value"][-1]
    assert result.inputs == {"dataset": "test", "feature": feature}
    # Stored, the importance chart is plain blue and the effect chart stands on its own.
    assert first["series"][0]["data"][-1]["itemStyle"]["color"] == "#1f77b4"
    assert (second["chart_id"], second["link_id"]) == (None, None)
    assert feature in second["title"]["text"]
    height = panel.flex_height(cols=2)
    # Both charts take their card's width.
    assert first["figsize"] == {"width": "99%", "height": height}
    assert second["figsize"] == {"width": "99%", "height": height}
    # The click entry of the importance chart targets the effect's placeholder.
    assert panel.event_id == first["event"]["event_id"]
    entry = get_resource(panel.event_id)
    assert entry["link_id"].startswith("interpret_effect") and entry["figsize"] == ("99%", height)
    assert float(entry["link_id"][len("interpret_effect"):]) > 1.6e9
    assert panel.switch_dict["local"]["output_area"] == [] and latest(panel, "local") is None
    open_tab(panel, 1)
    assert main_area(panel) == [panel.local_output_widgets]
    local = latest(panel, "local")
    assert (local.key, local.inputs) == ("explain_local", {"dataset": "test", "sample_idx": 0})
    assert local.options["result1"]["title"]["text"].endswith(" (FI)")
    assert local.options["result2"]["title"]["text"].endswith(" (EI)")
    assert local.options["result1"]["figsize"] == {"width": "99%", "height": height}
    assert [card.lg for card in panel.local_output_widgets.children] == ["6", "6"]


def test_register_follows_the_last_click(store, panel):
    forget_registered(store)
    register_button(panel).fire_event("click", {})
    # The Local tab has not been opened yet: it has no result to register.
    assert registered(store) == ["Global-Result"]
    open_tab(panel, 1)
    open_tab(panel, 0)
    register_button(panel).fire_event("click", {})
    assert registered(store) == ["Global-Result", "Local-Result"]
    unclicked = store.fs.load_registered_test("Global-Result")
    assert unclicked["inputs"] == latest(panel, "global").inputs
    shown = latest(panel, "global").inputs["feature"]
    other = [name for name in ("x1", "x2", "c") if name != shown][0]
    answer = click(panel.event_id, other)
    assert answer["link_id"] == get_resource(panel.event_id)["link_id"]
    register_button(panel).fire_event("click", {})
    assert registered(store) == ["Global-Result", "Global-Result-v2", "Local-Result"]
    clicked = latest(panel, "global")
    assert clicked.inputs == {"dataset": "test", "feature": other}
    assert other in clicked.options["result2"]["title"]["text"]
    assert clicked.options["result2"]["link_id"] is None
    assert store.fs.load_registered_test("Global-Result-v2")["inputs"]["feature"] == other


@pytest.mark.parametrize("typed", ["500", "99999", "-1"])
def test_a_sample_index_past_the_split_is_refused_alone_each_time_the_tab_opens(panel, typed):
    """Past the split's rows (the field's own bound, 10000, among them) one sentence names the
    split's bounds; the refusal stands alone, never over the charts of the index before, and
    again at each opening of the tab while the field holds the text; the field's next text draws."""
    open_tab(panel, 1)
    kept = latest(panel, "local")
    rows = panel.ds.get_X_y_data(dataset="test")[0].shape[0]
    refusal = ["Sample Index must be between 0 and " + str(rows - 1) + ", the last row of the 'test' split; got "
               + typed + "."]
    change(panel, "local", "sample_idx", typed)
    for _ in range(2):
        (alert,) = main_area(panel)
        assert isinstance(alert, v.Alert) and alert.type == "error" and alert.children == refusal
        assert latest(panel, "local") is kept
        open_tab(panel, 0)
        assert main_area(panel) == [panel.global_output_widgets]
        open_tab(panel, 1)
    # The last row is fine, and the alert goes.
    change(panel, "local", "sample_idx", str(rows - 1))
    assert main_area(panel) == [panel.local_output_widgets]
    assert latest(panel, "local").inputs["sample_idx"] == rows - 1
    change(panel, "local", "sample_idx", "0")
    open_tab(panel, 0)


def test_an_error_of_a_tab_not_shown_first_is_said_when_it_opens(store):
    """A row of the whole table chosen in the Local tab lies past the test split: back on Global,
    the panel moves to the test split and shows Global at once; Local says why it cannot run
    each time it is opened, never an empty or stale tab."""
    panel = ExplainabilityPanel(store)
    panel.show_panel()
    rows = {split: panel.ds.get_X_y_data(dataset=split)[0].shape[0] for split in ("main", "test")}
    assert rows["main"] > rows["test"]
    choose(panel.data_select, "main")
    open_tab(panel, 1)
    change(panel, "local", "sample_idx", str(rows["test"]))
    assert latest(panel, "local").inputs == {"dataset": "main", "sample_idx": rows["test"]}
    open_tab(panel, 0)
    choose(panel.data_select, "test")
    assert main_area(panel) == [panel.global_output_widgets]
    assert latest(panel, "global").inputs["dataset"] == "test"
    for _ in range(2):
        open_tab(panel, 1)
        (alert,) = main_area(panel)
        assert isinstance(alert, v.Alert) and alert.type == "error"
        assert alert.children == ["Sample Index must be between 0 and " + str(rows["test"] - 1)
                                  + ", the last row of the 'test' split; got " + str(rows["test"]) + "."]
        open_tab(panel, 0)
        assert main_area(panel) == [panel.global_output_widgets]


def test_methods_and_sample_settings(panel):
    open_tab(panel, 0)
    before = panel.event_id
    change(panel, "global", "method", POST_HOC)
    result = latest(panel, "global")
    assert panel.event_id != before
    assert get_resource(panel.event_id)["link_id"].startswith("explain_effect")
    assert result.options["result1"]["title"]["text"] == "Permutation Feature Importance"
    assert result.options["result2"]["title"]["text"] == "Partial Dependence Plot"
    assert result.options["result1"]["figsize"] == {"width": "99%", "height": panel.flex_height(cols=2)}
    # A click, then "Register": the effect is rebuilt with the post-hoc method.
    click(panel.event_id, "x2")
    panel.register_test()
    assert latest(panel, "global").inputs["feature"] == "x2"
    assert latest(panel, "global").options["result2"]["title"]["text"] == "Partial Dependence Plot"

    open_tab(panel, 1)
    assert main_area(panel) == [panel.local_output_widgets]
    change(panel, "local", "sample_idx", "7")
    assert latest(panel, "local").inputs == {"dataset": "test", "sample_idx": 7}
    change(panel, "local", "method", POST_HOC)
    local = latest(panel, "local")
    assert (local.options["result1"]["title"]["text"], local.options["result2"]["title"]["text"]) == ("LIME", "SHAP")
    # Returning to a tab shows it as it was.
    open_tab(panel, 0)
    assert latest(panel, "local") is local and main_area(panel) == [panel.global_output_widgets]


@pytest.mark.parametrize("tab", ["global", "local"])
def test_a_failing_post_hoc_explanation_propagates(panel, tab):
    method = panel.param_dict[tab]["method"]["output"]
    panel.param_dict[tab]["method"]["output"] = POST_HOC
    kept = latest(panel, tab)
    panel.data_select.v_model = "nope"
    try:
        with pytest.raises(Exception):
            getattr(panel, "_update_" + tab)()
    finally:
        panel.data_select.v_model = "test"
        panel.param_dict[tab]["method"]["output"] = method
    assert latest(panel, tab) is kept
    # No alert: only the model's own interpretation errors are shown in the tab.
    cells = getattr(panel, tab + "_output_widgets").children
    assert not any(isinstance(child, v.Alert) for cell in cells for child in cell.children)


def test_tree_and_unsupported_models(store):
    panel = ExplainabilityPanel(store)
    panel.show_panel()
    open_tab(panel, 1)
    change(panel, "local", "sample_idx", "42")
    open_tab(panel, 0)
    event_id = panel.event_id
    choose(panel.model_select, "tree")
    assert panel.model.name == "tree" and type(panel.model).__name__ == "QoDecisionTreeRegressor"
    (card,) = panel.global_output_widgets.children
    assert card.lg == "12"
    result = latest(panel, "global")
    assert result.inputs == {"dataset": "test"} and result.options["result2"] is None
    assert result.options["result1"]["figsize"] == {"width": panel.flex_width(), "height": panel.flex_height()}
    assert panel.event_id == event_id
    open_tab(panel, 1)
    (card,) = panel.local_output_widgets.children
    assert card.lg == "12" and latest(panel, "local").options["result2"] is None
    # The sample index chosen before the model change is kept.
    assert latest(panel, "local").inputs["sample_idx"] == 42
    assert panel.param_widgets_dict["local"]["sample_idx"].v_model == "42"

    kept_global, kept_local = latest(panel, "global"), latest(panel, "local")
    choose(panel.model_select, "forest")
    open_tab(panel, 0)
    for widgets in (panel.global_output_widgets, panel.local_output_widgets):
        (column,) = widgets.children
        (alert,) = column.children
        # What happened, in the panel's words, and the method that works here.
        (said,) = alert.children
        assert isinstance(alert, v.Alert) and said.startswith("Does not support max_depth > 2.")
        assert said.endswith(" Inherent Interpretability cannot interpret the model 'forest': its trees are too "
                             "deep to be taken apart exactly into main effects and pairwise interactions. Choose "
                             "the Method Post-hoc Explainability, which explains any model from its predictions, "
                             "or register a model of shallower trees.")
        assert (alert.type, alert.dense, alert.dismissible, alert.class_) == ("error", True, True, "mx-4 py-2")
        assert (column.class_, column.cols, column.sm) == ("d-flex pt-2 pb-0", "12", "12")
    assert latest(panel, "global") is kept_global and latest(panel, "local") is kept_local
    # The post-hoc method works for any model.
    open_tab(panel, 0)
    change(panel, "global", "method", POST_HOC)
    assert latest(panel, "global").model == "forest"


DEEP = ("Inherent Interpretability cannot interpret the model 'xgb': its trees are too deep to be taken apart "
        "exactly into main effects and pairwise interactions. Choose the Method Post-hoc Explainability, which "
        "explains any model from its predictions, or register a model of shallower trees.")


@pytest.mark.parametrize("error, said", [
    # The interpreter's refusal comes first and is known by its start, whatever it goes on to say.
    (ValueError("Does not support max_depth > 2."), "Does not support max_depth > 2. " + DEEP),
    (ValueError("Does not support max_depth > 2. Shallower trees (max_depth 1 or 2) are interpreted"),
     "Does not support max_depth > 2. Shallower trees (max_depth 1 or 2) are interpreted. " + DEEP),
    (ValueError("Does not support max_depth > 1."), "Does not support max_depth > 1. " + DEEP),
    (ValueError("The interpretations refuse CatBoost models with categorical features: 'c'."),
     "The interpretations refuse CatBoost models with categorical features: 'c'. Inherent Interpretability "
     "cannot interpret the model 'xgb': choose the Method Post-hoc Explainability, which explains any model "
     "from its predictions."),
])
def test_an_inherent_refusal_names_the_method_that_works(error, said):
    from quorlin.dashboard.panels.explainability_panel import inherent_failure_text

    assert inherent_failure_text(error, "xgb") == said


def test_expert_index_settings(store, panel):
    real = panel.model
    try:
        panel.param_dict["global"]["method"]["output"] = INHERENT
        panel.model = QoMoERegressor()
        panel._moe_params_update()
        for tab in ("global", "local"):
            param_info = panel.param_dict[tab]["model_idx"]
            assert (param_info["info"], param_info["output"], param_info["label"], param_info["disabled"]) == (["0", "1", "2"], 0,
                                                                                      "model_idx", False)
            assert list(panel.param_dict[tab])[-1] == "model_idx"
            assert not panel.param_widgets_dict[tab]["model_idx"].disabled
        panel.param_dict["global"]["model_idx"]["output"] = 2
        assert panel._model_idx("global") == 2 and panel._model_idx("local") == 0
        # The method's control rule: post-hoc disables the tab's expert index (the tab runs on
        # the suite of the real model).
        open_tab(panel, 0)
        change(panel, "global", "method", POST_HOC)
        assert panel.param_widgets_dict["global"]["model_idx"].disabled is True
        assert not panel.param_widgets_dict["local"]["model_idx"].disabled
        # Rebuilt for another model, both start disabled and at 0 while the global method is post-hoc.
        panel._moe_params_update()
        assert panel.param_dict["global"]["model_idx"]["output"] == 0
        assert panel.param_widgets_dict["global"]["model_idx"].disabled is True
        assert panel.param_widgets_dict["local"]["model_idx"].disabled is True
    finally:
        panel.model = real
        panel.param_dict["global"]["method"]["output"] = INHERENT
    panel._moe_params_update()
    for tab in ("global", "local"):
        assert "model_idx" not in panel.param_dict[tab] and "model_idx" not in panel.param_widgets_dict[tab]
    assert panel._model_idx("global") == 0


def test_split_and_data_set_changes(store):
    panel = ExplainabilityPanel(store)
    panel.show_panel()
    model = panel.model
    choose(panel.data_select, "train")
    assert panel.model is not model and panel.explainability_obj.ts.get_model() is panel.model
    assert latest(panel, "global").inputs["dataset"] == "train"
    open_tab(panel, 1)
    assert latest(panel, "local").inputs["dataset"] == "train"
    choose(panel.dataset_select, "Processed")
    assert panel.ds.name == "bare_md" and panel.model_select.items == []
    assert alert_texts(panel) == ["No related model is registered"]


def test_opened_without_data(module_mlflow_home, screen_reported):
    experiment = Experiment("empty-explaining")
    assert isinstance(experiment.test_explainability(), v.Card)
    panel = ExplainabilityPanel(experiment)
    assert panel.show_panel() is panel.whole_panel
    assert alert_texts(panel) == ["No splitted data is registered", "No related model is registered"]
    register_button(panel).fire_event("click", {})
    assert registered(experiment) == []



@pytest.mark.parametrize("opener, panel_name", [("model_test", "ModelTestPanel"), ("model_compare", "ModelComparePanel"),
                                                ("test_explainability", "ExplainabilityPanel")])
def test_openers_build_their_panel_with_the_lock(store, monkeypatch, opener, panel_name):
    import quorlin.dashboard.panels as panels

    built = []
    real = getattr(panels, panel_name)

    def show_panel(self):
        built.append(self)
        return self.whole_panel

    monkeypatch.setattr(real, "show_panel", show_panel)
    before = store.get_mlflow_experiment().tags["single_dataset"]
    try:
        for value in ("False", "True"):
            store.mlflow_client.set_experiment_tag(store.experiment_id, "single_dataset", value)
            getattr(store, opener)()
    finally:
        store.mlflow_client.set_experiment_tag(store.experiment_id, "single_dataset", before)
    assert [type(panel) for panel in built] == [real, real]
    assert [panel.data_select_disable for panel in built] == [False, True]
    assert built[1].dataset_select.disabled is True
