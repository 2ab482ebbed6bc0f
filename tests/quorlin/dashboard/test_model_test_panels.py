"""The model test and model comparison panels on a real tracking store, driven as the page drives
them: selects and the tab list report changes, settings widgets report new values, "Register" is
clicked, and chart clicks arrive through the local server's callback route."""
import re
import time
import types

import ipywidgets.widgets.widget_output as widget_output
import numpy as np
import pytest

import ipyvuetify as v
from dashboard_store import (RunningLine, alert_texts, change, choose, click, forget_registered, latest, main_area,
                             open_every_tab, open_tab,
                             register_button, register_dataset, register_models, registered, snackbar, split_dataset)
from lumaplot.render.local_server.utils import get_resource
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels._tab_values import one_minus
from quorlin.dashboard.panels.compare_panel import ModelComparePanel
from quorlin.dashboard.panels.test_panel import ModelTestPanel

REGRESSION = ["MSE", "MAE", "R2"]
CLASSIFICATION = ["AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"]


@pytest.fixture(scope="module")
def store(module_mlflow_home, screen_reported):
    """Experiment "testing": a regression raw data set "reg" with five models (credit-xgb twice),
    a classification data set "clf_md" with two, and a data set "bare_md" without models."""
    from quorlin.models import (QoDecisionTreeClassifier, QoDecisionTreeRegressor, QoElasticNet,
                                QoGradientBoostingRegressor, QoRandomForestRegressor, QoXGBClassifier,
                                QoXGBRegressor)

    experiment = Experiment("testing")
    clf = split_dataset("clf_md", classification=True, seed=1)
    register_dataset(experiment, clf, processed=True)
    register_models(experiment, clf, {"clf-xgb": QoXGBClassifier(n_estimators=8, max_depth=2, n_jobs=1),
                                      "clf-tree": QoDecisionTreeClassifier(max_depth=3)})
    bare = split_dataset("bare_md", seed=2)
    register_dataset(experiment, bare, processed=True)
    time.sleep(1.1)
    reg = split_dataset("reg")
    register_dataset(experiment, reg)
    register_models(experiment, reg, {
        "credit-xgb": QoXGBRegressor(n_estimators=8, max_depth=2, n_jobs=1),
        "tree": QoDecisionTreeRegressor(max_depth=3), "lin": QoElasticNet(),
        "forest": QoRandomForestRegressor(n_estimators=5, max_depth=3, n_jobs=1),
        "boost": QoGradientBoostingRegressor(n_estimators=8, max_depth=2)})
    register_models(experiment, reg, {"credit-xgb": QoXGBRegressor(n_estimators=6, max_depth=2, n_jobs=1)})
    return experiment


@pytest.fixture
def in_notebook(monkeypatch):
    """Output areas behave as under a notebook kernel: an error inside one is shown there and kept back."""
    shown = []
    shell = types.SimpleNamespace(kernel=None, showtraceback=lambda exc_tuple, **kwargs: shown.append(exc_tuple[1]))
    monkeypatch.setattr(widget_output, "get_ipython", lambda: shell)
    return shown


def shown_row(panel):
    (row,) = main_area(panel)
    return row


# ---------------------------------------------------------------------- model test panel


@pytest.fixture(scope="module")
def test_panel(store):
    panel = ModelTestPanel(store)
    panel.show_panel()
    open_every_tab(panel)
    return panel


def test_settings_follow_the_task_and_the_features(store):
    panel = ModelTestPanel(store)
    params = panel.param_dict
    assert list(params) == ["performance", "reliability", "robustness", "resilience"]
    assert [list(tab) for tab in params.values()] == [
        ["metric", "residual_feature"], ["alpha", "threshold"],
        ["perturb_features", "perturb_method", "noise_levels", "threshold", "metric", "random_state"],
        ["method", "alpha", "metric"]]
    for tab in ("performance", "robustness", "resilience"):
        assert (params[tab]["metric"]["info"], params[tab]["metric"]["output"]) == (REGRESSION, "MSE")
    # The model's prediction first and by default, named apart from the columns.
    assert params["performance"]["residual_feature"]["info"] == ["Prediction", "y", "x1", "x2", "c"]
    assert params["performance"]["residual_feature"]["output"] == "Prediction"
    assert params["performance"]["residual_feature"]["label"] == "X-Axis:"
    assert params["reliability"]["alpha"]["output"] == 0.9 and not params["reliability"]["threshold"].get("disabled")
    assert params["robustness"]["perturb_features"]["info"] == ["All Features", "x1", "x2", "c"]
    assert params["robustness"]["perturb_features"]["output"] is None
    assert params["robustness"]["perturb_method"]["output"] == "quantile"
    assert params["robustness"]["random_state"]["info"] == {"step": 1, "min": 0, "max": 10000}
    assert params["resilience"]["alpha"]["info"] == ["0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9"]
    assert params["resilience"]["alpha"]["output"] == "0.1" and params["resilience"]["alpha"]["label"] == "Worst Ratio"
    tabs = panel.switch_dict
    assert [(entry["display_name"], entry["icon"]) for entry in tabs.values()] == [
        ("Performance", "mdi-chart-bar"), ("Reliability", "mdi-sticker-check-outline"),
        ("Robustness", "mdi-clipboard-list-outline"), ("Resilience", "mdi-file-search-outline")]
    assert all(entry["output_area"] == [] and entry["latest_result"] is None for entry in tabs.values())
    assert panel.data_select.v_model == "test" and panel.dataset_list == ["reg", "bare_md", "clf_md"]
    select = panel.target_model_select
    assert select.items == panel.model_list and select.v_model == panel.model_list[0]
    assert (select.label, select.class_, select.dense, select.outlined) == ("Select Model", "my-2", True, True)
    assert panel.target_model.name == panel.model_list[0] and panel.ts.get_model() is panel.target_model
    assert panel.performance_table.headers == [] and panel.performance_table.desserts == []
    given = {"performance": {}, "reliability": {}, "robustness": {}, "resilience": {}}
    assert ModelTestPanel(store, param_dict=given).param_dict is given


def test_showing_runs_the_first_tab_and_each_other_when_opened(store):
    panel = ModelTestPanel(store)
    panel.show_panel()
    drawer = panel.whole_panel.children[0]
    assert drawer.children[0].children[1].children[0].children == ["Model Test"]
    assert drawer.children[2].children == [panel.dataset_select, panel.data_select, panel.target_model_select]
    assert panel.selected_item.v_model == 0
    row = shown_row(panel)
    assert row is panel.switch_dict["performance"]["output_area"][0]
    table_cell, chart_cell = row.children
    assert (table_cell.lg, chart_cell.lg) == ("12", "12")
    assert "padding-left: max(0px, calc((100% - 960px) / 2))" in chart_cell.children[0].style_
    assert "padding-top" not in chart_cell.children[0].style_
    assert table_cell.children[0].children[0].children == [panel.performance_table]
    # The table: every metric, rounded, under an untitled row-name column.
    assert panel.performance_table.headers == ["", "MSE", "MAE", "R2"]
    rows = panel.performance_table.desserts
    assert [r[0] for r in rows] == ["train", "test", "GAP"]
    frame = latest(panel, "performance").table
    assert list(frame.columns) == ["index", "MSE", "MAE", "R2"]
    assert rows[1][1:] == [round(value, 6) for value in frame.iloc[1, 1:]]
    performance = latest(panel, "performance")
    assert performance.key == "diagnose_residual" and performance.inputs["use_prediction"] is True
    assert performance.options["figsize"] == {"height": panel.flex_height(cols=2, rows=2), "width": "99%"}
    assert performance.options["xAxis"][0]["name"] == "prediction"
    # The three linked tabs wait until they are opened: each then has its three cells.
    for key in ("reliability", "robustness", "resilience"):
        assert panel.switch_dict[key]["output_area"] == [] and latest(panel, key) is None
    for index, key in enumerate(("reliability", "robustness", "resilience"), start=1):
        open_tab(panel, index)
        (built,) = panel.switch_dict[key]["output_area"]
        assert shown_row(panel) is built
        assert [cell.lg for cell in built.children] == ["6", "6", "12"]
        assert set(latest(panel, key).options) == {"summary", "distance", "distribution_shift"}


@pytest.mark.parametrize("key, pair_names", [("reliability", ("Unreliable", "Remaining")),
                                             ("robustness", ("Non-robust", "Remaining")),
                                             ("resilience", ("Non-resilient", "Remaining"))])
def test_linked_tabs_keep_what_they_drew(test_panel, key, pair_names):
    panel = test_panel
    result = latest(panel, key)
    shift = getattr(panel, key + "_dist_shift")
    distance = result.options["distance"]
    density = result.options["distribution_shift"]
    link_id = density["link_id"]
    assert link_id.startswith("distribution_shift") and float(link_id[len("distribution_shift"):]) > 1.6e9
    assert distance["event"]["event_id"] == getattr(panel, key + "_event_id")
    assert distance["style"]["overflow"] == "hidden" and density["style"]["overflow"] == "hidden"
    assert distance["title"]["text"] == "PSI (Worst vs. Base)"
    assert distance["series"][0]["data"][0]["itemStyle"]["color"] == "#ff7f0e"
    entry = get_resource(distance["event"]["event_id"])
    assert entry["figsize"] == ("99%", panel.flex_height(cols=2, rows=2) / 100) and entry["link_id"] == link_id
    assert density["figsize"] == {"height": panel.flex_height(cols=2, rows=2), "width": "99%"}
    # The density shown first is the largest distance's, the very dictionary the builder keeps.
    first = distance["series"][0]["x_value"][0]
    assert density is shift.options_all["density"][first]
    assert result.options["summary"]["figsize"] == {"height": panel.flex_height(cols=2, rows=2), "width": "99%"}
    # The test's own names stay in its result; the charts say Worst and Base.
    pairs = [result.value["data_info"]] if key == "reliability" else [level["data_info"] for level in
                                                                      result.value.values()]
    assert (pairs[0]["name1"], pairs[0]["name2"]) == pair_names


def test_test_arguments_come_from_the_settings(test_panel):
    panel = test_panel
    reliability = latest(panel, "reliability")
    assert {k: reliability.inputs[k] for k in ("train_dataset", "test_dataset", "alpha", "width_threshold")} == {
        "train_dataset": "test", "test_dataset": "test", "alpha": 0.1, "width_threshold": 0.1}
    # Half of the 120 test rows are tested; the widest tenth of them is unreliable.
    info = reliability.value["data_info"]
    assert (len(info["sample_idx1"]), len(info["sample_idx1"]) + len(info["sample_idx2"])) == (6, 60)
    robustness = latest(panel, "robustness")
    assert robustness.inputs["noise_levels"] == (0.1, 0.2, 0.3, 0.4)
    assert (robustness.inputs["perturb_features"], robustness.inputs["perturb_method"],
            robustness.inputs["metric"], robustness.inputs["threshold"]) == (None, "quantile", "MSE", 0.1)
    resilience = latest(panel, "resilience")
    assert (resilience.inputs["method"], resilience.inputs["metric"], resilience.inputs["alphas"]) == (
        "worst-sample", "MSE", None)

    open_tab(panel, 1)
    change(panel, "reliability", "alpha", "0.95")
    assert latest(panel, "reliability").inputs["alpha"] == 0.05
    change(panel, "reliability", "threshold", "0.2")
    assert latest(panel, "reliability").inputs["width_threshold"] == 0.2
    assert latest(panel, "reliability").inputs["alpha"] == 0.05
    assert len(latest(panel, "reliability").value["data_info"]["sample_idx1"]) == 12
    assert panel.param_dict["robustness"]["threshold"]["output"] == 0.1

    open_tab(panel, 2)
    for text, levels in (("0.3", (0.3, 0.6, 0.9, 1.2)), ("0.7", (0.7, 1.4, 2.1, 2.8)), ("0", (0.0,) * 4)):
        change(panel, "robustness", "noise_levels", text)
        assert latest(panel, "robustness").inputs["noise_levels"] == levels
    assert list(latest(panel, "robustness").value) == [0.0]
    change(panel, "robustness", "perturb_features", "x1")
    assert latest(panel, "robustness").inputs["perturb_features"] == "x1"
    assert shown_row(panel) is panel.switch_dict["robustness"]["output_area"][0]


@pytest.mark.parametrize("key, typed, message", [
    ("noise_levels", "-5", "Noise Level must be between 0 and 10; got -5.0."),
    ("noise_levels", "11", "Noise Level must be between 0 and 10; got 11.0."),
    ("threshold", "1.5", "Worst Ratio must be between 0 and 1; got 1.5."),
    ("random_state", "-1", "Random State must be between 0 and 10000; got -1."),
])
def test_settings_out_of_bounds_never_reach_the_test(test_panel, key, typed, message):
    """The page's number field enforces its bounds only in the page: the kernel checks them again."""
    panel = test_panel
    open_tab(panel, 2)
    kept = latest(panel, "robustness")
    output = panel.param_dict["robustness"][key]["output"]
    change(panel, "robustness", key, typed)
    # The refusal stands alone, never over the figures of the setting's value before, and again
    # when the tab opens anew; the test did not run, the setting kept.
    for _ in range(2):
        (alert,) = main_area(panel)
        assert isinstance(alert, v.Alert) and alert.type == "error" and alert.children == [message]
        assert latest(panel, "robustness") is kept and panel.param_dict["robustness"][key]["output"] == output
        open_tab(panel, 1)
        open_tab(panel, 2)
    # The field's value before draws the tab again.
    change(panel, "robustness", key, str(output))
    assert shown_row(panel) is panel.switch_dict["robustness"]["output_area"][0]


def test_worst_ratio_picks_the_compared_pair(test_panel):
    panel = test_panel
    open_tab(panel, 3)
    before = latest(panel, "resilience")
    change(panel, "resilience", "alpha", "0.3")
    result = latest(panel, "resilience")
    assert result.options["summary"] is before.options["summary"] and "alpha" not in result.inputs
    pair = dict(result.value[0.3]["data_info"], name1="Worst", name2="Base")
    assert len(pair["sample_idx1"]) == 36
    scores = panel.ts.get_dataset().data_drift_test(**pair).value["Distance_Scores"]
    drawn = result.options["distance"]["series"][0]
    assert drawn["x_value"] == list(scores)[:10]
    assert [item["value"][1] for item in drawn["data"]] == pytest.approx(list(scores.values())[:10])


def test_performance_column_and_a_failing_residual_analysis(test_panel, in_notebook):
    panel = test_panel
    open_tab(panel, 0)
    change(panel, "performance", "residual_feature", "x1")
    kept = latest(panel, "performance")
    assert kept.inputs["features"] == "x1" and kept.options["xAxis"][0]["name"] == "x1"
    # A column the data set does not hold: the error shows in the chart area, the table is new,
    # and the update fails for want of a residual result.
    panel.performance_table.desserts = []
    with pytest.raises(RuntimeError, match="residual analysis"):
        panel.settings_form.update_panel_general(param_key="residual_feature", param_val="nope")
    assert [str(error).split(":")[0] for error in in_notebook] == ["Invalid argument for features"]
    assert [row[0] for row in panel.performance_table.desserts] == ["train", "test", "GAP"]
    assert latest(panel, "performance") is kept


def test_drawing_errors_stay_in_their_output(test_panel, in_notebook, monkeypatch):
    panel = test_panel
    before = latest(panel, "reliability")
    from quorlin.dashboard import _chart_fit

    calls = []
    real_plot = _chart_fit.lumaplot_plot

    def failing_first(options, **kwargs):
        calls.append(options)
        if len(calls) == 1:
            raise RuntimeError("drawing failed")
        return real_plot(options, **kwargs)

    monkeypatch.setattr(_chart_fit, "lumaplot_plot", failing_first)
    panel._update_reliability()
    assert [str(error) for error in in_notebook] == ["drawing failed"]
    assert len(calls) == 3 and latest(panel, "reliability") is not before
    # An error of the test itself leaves everything as the last run left it.
    monkeypatch.setattr(_chart_fit, "lumaplot_plot", real_plot)
    kept = latest(panel, "reliability")
    panel.param_dict["reliability"]["alpha"]["output"] = 2.0
    try:
        with pytest.raises(Exception):
            panel._update_reliability()
    finally:
        panel.param_dict["reliability"]["alpha"]["output"] = 0.9
    assert latest(panel, "reliability") is kept


def test_pixel_widths_are_given_in_hundreds_to_pairs(store):
    panel = ModelTestPanel(store)
    panel.show_panel()
    open_tab(panel, 3)
    panel.flex_width = lambda cols=1: 540 if cols == 2 else 700
    first_link = latest(panel, "resilience").options["distribution_shift"]["link_id"]
    panel._update_resilience()
    density = latest(panel, "resilience").options["distribution_shift"]
    assert density["figsize"] == {"height": panel.flex_height(cols=2, rows=2), "width": 540}
    assert get_resource(panel.resilience_event_id)["figsize"] == (5.4, panel.flex_height(cols=2, rows=2) / 100)
    assert latest(panel, "resilience").options["distance"]["figsize"]["width"] == pytest.approx(540)
    assert density["link_id"] != first_link


def test_register_keeps_the_last_clicked_column(store, test_panel):
    panel = test_panel
    forget_registered(store)
    distance = latest(panel, "reliability").options["distance"]
    shown_first = distance["series"][0]["x_value"][0]
    other = [name for name in distance["series"][0]["x_value"] if name != shown_first][0]
    answer = click(panel.reliability_event_id, other)
    density = panel.reliability_dist_shift.options_all["density"][other]
    assert answer["link_id"] == density["link_id"] == latest(panel, "reliability").options["distance"]["event"][
        "link_id"]
    assert answer["html"].startswith("<!DOCTYPE html>") and ("lumaplot_nearest_element(document.currentScript, '" + density["link_id"]) in answer["html"]
    assert density["legend"]["data"] == ["Worst", "Base"] and density["auto_size"] is False
    assert density["figsize"] == {"width": "99%", "height": panel.flex_height(cols=2, rows=2) / 100}
    assert click(panel.reliability_event_id, other)["html"].count("Worst") == answer["html"].count("Worst")
    assert get_resource(panel.reliability_event_id)["selected"] == other

    # Every tab seen once: each has a result to register (noise levels that differ from the
    # unperturbed 0.0, so that the robustness table has one column per label).
    open_tab(panel, 2)
    change(panel, "robustness", "noise_levels", "0.1")
    for index in (1, 2, 3, 0):
        open_tab(panel, index)
    register_button(panel).fire_event("click", {})
    assert registered(store) == ["Performance-Result", "Reliability-Result", "Resilience-Result",
                                 "Robustness-Result"]
    record = store.fs.load_registered_test("Reliability-Result")
    assert record["inputs"]["feature"] == other
    assert record["options"]["distribution_shift"]["title"] == density["title"]
    # Shown from the registry the density chart stands on its own.
    assert record["options"]["distribution_shift"]["link_id"] is None
    assert "feature" not in store.fs.load_registered_test("Robustness-Result")["inputs"]
    # Nothing changed: nothing new; a changed setting: the next version of that tab only.
    register_button(panel).fire_event("click", {})
    assert len(registered(store)) == 4
    open_tab(panel, 2)
    change(panel, "robustness", "noise_levels", "0.2")
    register_button(panel).fire_event("click", {})
    assert registered(store) == ["Performance-Result", "Reliability-Result", "Resilience-Result",
                                 "Robustness-Result", "Robustness-Result-v2"]


@pytest.mark.parametrize("ratio, empty", [("0", "Unreliable"), ("1", "Remaining")])
def test_one_empty_set_of_rows_says_so_instead_of_a_distance_chart(store, monkeypatch, ratio, empty):
    import quorlin.dashboard.panels.test_panel as module

    panel = ModelTestPanel(store)
    panel.show_panel()
    shown = []
    monkeypatch.setattr(module, "show", shown.append)
    open_tab(panel, 1)
    change(panel, "reliability", "threshold", ratio)
    result = latest(panel, "reliability")
    pair = result.value["data_info"]
    held = "Remaining" if empty == "Unreliable" else "Unreliable"
    rows = len(pair["sample_idx1"]) + len(pair["sample_idx2"])
    assert len(pair["sample_idx1" if empty == "Unreliable" else "sample_idx2"]) == 0
    # No internal error: the panel says why there is no comparison, and the test's own chart stands.
    assert not any(isinstance(widget, v.Alert) for widget in main_area(panel))
    (note,) = shown
    assert note.children == ["No distance chart: at these settings all " + str(rows) + " rows of 'test' are "
                             + held + " and none is " + empty + ", so there are no two sets of rows to compare. "
                             "Change this tab's settings to see how the two sets differ."]
    assert list(result.options) == ["summary"] and panel.reliability_event_id is None
    # The result registers without its comparison charts.
    forget_registered(store)
    panel.register_test()
    assert "Reliability-Result" in registered(store)
    assert set(store.fs.load_registered_test("Reliability-Result")["options"]) == {"summary"}
    forget_registered(store)


def test_split_model_and_data_set_changes(store):
    panel = ModelTestPanel(store)
    panel.show_panel()
    open_tab(panel, 2)
    choose(panel.data_select, "train")
    assert panel.selected_item.v_model == 2 and shown_row(panel) is panel.switch_dict["robustness"]["output_area"][0]
    assert latest(panel, "robustness").inputs["dataset"] == "train"
    open_tab(panel, 0)
    assert [row[0] for row in panel.performance_table.desserts] == ["train", "GAP"]
    assert panel.performance_table.desserts[1][1:] == [0.0, 0.0, 0.0]
    open_tab(panel, 3)
    assert latest(panel, "resilience").inputs["dataset"] == "train"
    open_tab(panel, 0)

    old_suite = panel.ts
    choose(panel.target_model_select, "credit-xgb")
    assert panel.target_model.name == "credit-xgb" and panel.related_models["credit-xgb"] == 2
    assert panel.ts is not old_suite and panel.ts.get_model() is panel.target_model
    assert latest(panel, "performance").model == "credit-xgb"
    # A version that cannot be loaded (the store lists one whose files are gone): its alert alone,
    # and no other model's figures under its name.
    listed = panel.choices.registered_related_models
    panel.choices.registered_related_models = lambda relate_data: dict(listed(relate_data), tree=99)
    choose(panel.target_model_select, "tree")
    del panel.choices.registered_related_models
    (alert,) = main_area(panel)
    assert isinstance(alert, v.Alert) and alert.type == "error"
    assert alert.children[0].startswith("The model 'tree' (version 99) cannot be loaded from the tracking store: "
                                        "Cannot find ")
    assert panel.ts is None and panel.target_model is None

    open_tab(panel, 2)
    change(panel, "robustness", "noise_levels", "0.5")
    choose(panel.dataset_select, "Processed")
    params = panel.param_dict
    assert panel.ds.name == "clf_md" and panel.ds.task_type == "Classification"
    for tab in ("performance", "robustness", "resilience"):
        assert (params[tab]["metric"]["info"], params[tab]["metric"]["output"]) == (CLASSIFICATION, "AUC")
    assert not params["reliability"]["alpha"].get("disabled") and params["reliability"]["threshold"]["disabled"]
    assert not panel.param_widgets_dict["reliability"]["alpha"].disabled
    assert panel.param_widgets_dict["reliability"]["threshold"].disabled is True
    assert params["robustness"]["noise_levels"]["output"] == 0.1
    assert panel.param_widgets_dict["robustness"]["noise_levels"].v_model == "0.1"
    assert sorted(panel.target_model_select.items) == ["clf-tree", "clf-xgb"]
    assert panel.target_model.name == panel.target_model_select.v_model
    open_tab(panel, 0)
    assert panel.performance_table.headers == [""] + CLASSIFICATION
    # For classification the worst ratio does not change the compared sets.
    open_tab(panel, 1)
    pair = latest(panel, "reliability").value["data_info"]["sample_idx1"]
    change(panel, "reliability", "threshold", "0.5")
    assert latest(panel, "reliability").value["data_info"]["sample_idx1"] == pair

    # A data set without models: the select empties and the alert replaces the tabs.
    choose(panel.dataset_select, "bare_md")
    assert panel.target_model_select.items == [] and panel.target_model_select.v_model is None
    assert alert_texts(panel) == ["No related model is registered"]


def test_a_panel_without_data_runs_no_tab_and_registers_nothing(module_mlflow_home, screen_reported):
    experiment = Experiment("empty-testing")
    for opener, panel_class in ((experiment.model_test, ModelTestPanel),
                                (experiment.model_compare, ModelComparePanel)):
        assert isinstance(opener(), v.Card)
        panel = panel_class(experiment)
        assert panel.param_dict["robustness"]["perturb_features"]["info"] == ["All Features"]
        assert not panel.param_dict["reliability"]["alpha"].get("disabled")
        assert panel.show_panel() is panel.whole_panel
        assert alert_texts(panel) == ["No splitted data is registered", "No related model is registered"]
        register_button(panel).fire_event("click", {})
        assert registered(experiment) == [] and snackbar(panel).v_model is True


# ---------------------------------------------------------------------- model comparison panel


@pytest.fixture(scope="module")
def compare_panel(store):
    panel = ModelComparePanel(store)
    panel.show_panel()
    open_every_tab(panel)
    return panel


def test_comparison_settings_models_and_layout(compare_panel):
    panel = compare_panel
    params = panel.param_dict
    assert [list(tab) for tab in params.values()] == [
        ["metric"], ["alpha"], ["perturb_features", "perturb_method", "noise_levels", "metric", "random_state"],
        ["method", "metric"]]
    assert params["performance"]["metric"]["info"] == REGRESSION and not params["reliability"]["alpha"].get("disabled")
    assert params["robustness"]["perturb_features"]["info"] == ["All Features", "x1", "x2", "c"]
    assert sorted(panel.model_select.items) == ["boost", "credit-xgb", "forest", "lin", "tree"]
    assert panel.model_select.v_models == panel.model_list[:3]
    assert [model.name for model in panel.models] == panel.model_list[:3]
    drawer = panel.whole_panel.children[0]
    assert drawer.children[0].children[1].children[0].children == ["Model Comparison"]
    assert drawer.children[2].children == [panel.dataset_select, panel.data_select, panel.model_select]
    (row,) = main_area(panel)
    assert [cell.lg for cell in row.children] == ["12"] and "padding-left: max(" in row.children[0].children[0].style_
    assert [cell.lg for cell in panel.switch_dict["reliability"]["output_area"][0].children] == ["6", "6"]
    accuracy = latest(panel, "performance")
    assert accuracy.key == "compare_accuracy_table" and accuracy.inputs["test_dataset"] == "test"
    assert accuracy.options["MSE"]["figsize"] == {"height": panel.flex_height(), "width": "99%"}
    assert accuracy.options["MSE"]["xAxis"][0]["data"] == panel.model_list[:3]
    reliability = latest(panel, "reliability")
    assert reliability.inputs["alpha"] == 0.1 and reliability.inputs["train_dataset"] == "test"
    for chart in (reliability.options["width"], reliability.options["coverage"]):
        assert chart["xAxis"][0]["axisLabel"]["rotate"] == 45 and chart["legend"]["show"] is False
        assert chart["figsize"] == {"height": panel.flex_height(cols=2), "width": "99%"}
    robustness = latest(panel, "robustness")
    assert robustness.inputs["noise_levels"] == (0.1, 0.2, 0.3, 0.4) and robustness.inputs["perturb_features"] is None
    assert robustness.options["figsize"] == {"height": panel.flex_height(), "width": "99%"}
    assert latest(panel, "resilience").inputs["method"] == "worst-sample"


def test_comparison_settings_rerun_their_tab(compare_panel, in_notebook):
    panel = compare_panel
    open_tab(panel, 0)
    before = latest(panel, "performance")
    change(panel, "performance", "metric", "MAE")
    assert latest(panel, "performance") is before
    assert before.options["MAE"]["figsize"] == {"height": panel.flex_height(), "width": "99%"}
    open_tab(panel, 1)
    for text, alpha in (("0.7", 0.3), ("0.95", 0.05)):
        change(panel, "reliability", "alpha", text)
        assert latest(panel, "reliability").inputs["alpha"] == alpha
    # Full coverage would ask the test for alpha 0: the form refuses it as the test would, by its
    # label, and the tab keeps its last result.
    kept = latest(panel, "reliability")
    change(panel, "reliability", "alpha", "1")
    (alert,) = main_area(panel)
    assert alert.children == ["Expected Coverage must be a number between 0 and 1 (both excluded); got 1.0."]
    assert latest(panel, "reliability") is kept
    change(panel, "reliability", "alpha", "0.95")
    assert (one_minus(1), one_minus(0.0), one_minus(0.9)) == (0.0, 1.0, 0.1)
    open_tab(panel, 2)
    change(panel, "robustness", "noise_levels", "10")
    assert latest(panel, "robustness").inputs["noise_levels"] == (10.0, 20.0, 30.0, 40.0)
    change(panel, "robustness", "perturb_features", "x2")
    assert latest(panel, "robustness").inputs["perturb_features"] == "x2"
    open_tab(panel, 3)
    change(panel, "resilience", "method", "worst-cluster")
    assert latest(panel, "resilience").inputs["method"] == "worst-cluster"


def test_a_failing_comparison_shows_in_its_area(store, compare_panel, in_notebook):
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    panel = compare_panel
    kept = latest(panel, "resilience")
    suite = panel.ts
    panel.ts = LocalTestSuite(dataset=panel.ds, model=panel.models[0])
    try:
        panel._update_resilience()
        panel._update_reliability()
    finally:
        panel.ts = suite
    assert [str(error) for error in in_notebook][:2] == [
        "Please enable model comparison by running the compare_models function."] * 2
    assert latest(panel, "resilience") is kept


def test_comparison_selects(store):
    panel = ModelComparePanel(store)
    panel.show_panel()
    models = panel.models
    choose(panel.data_select, "train")
    accuracy = latest(panel, "performance")
    assert accuracy.inputs["test_dataset"] == "train" and panel.models is models
    assert [series["name"] for series in accuracy.options["MSE"]["series"]] == ["train"]

    suite = panel.ts
    panel.model_select.v_models = ["lin"]
    panel.model_select.vue_change_func(["lin"])
    assert [model.name for model in panel.models] == ["lin"] and panel.ts is not suite
    open_tab(panel, 2)
    assert latest(panel, "robustness").model == ["lin"]
    open_tab(panel, 0)
    suite = panel.ts
    panel.model_select.v_models = []
    panel.model_select.vue_change_func([])
    assert alert_texts(panel) == ["No model is selected"] and panel.ts is suite
    panel.model_select.v_models = ["credit-xgb", "boost"]
    panel.model_select.vue_change_func(["credit-xgb", "boost"])
    assert [model.name for model in panel.models] == ["credit-xgb", "boost"]

    open_tab(panel, 2)
    change(panel, "robustness", "noise_levels", "0.5")
    choose(panel.dataset_select, "Processed")
    params = panel.param_dict
    assert params["performance"]["metric"]["info"] == CLASSIFICATION and params["resilience"]["metric"]["output"] == "AUC"
    assert not params["reliability"]["alpha"].get("disabled") and params["robustness"]["noise_levels"]["output"] == 0.1
    assert sorted(model.name for model in panel.models) == ["clf-tree", "clf-xgb"]
    open_tab(panel, 0)
    assert latest(panel, "performance").options["AUC"]["figsize"]["width"] == "99%"
    forget_registered(store)
    register_button(panel).fire_event("click", {})
    # The tabs shown since the last accepted selection ran them anew: the current one and the first.
    assert registered(store) == ["Performance-Result", "Robustness-Result"]
    assert sorted(store.fs.load_registered_test("Performance-Result")["model"]) == ["clf-tree", "clf-xgb"]
    assert snackbar(panel).children[0] == "TestSuite Registered"

    choose(panel.dataset_select, "bare_md")
    assert panel.model_select.items == []
    assert alert_texts(panel) == ["No related model is registered", "No model is selected"]
    # The latest results belong to the former data set: none of them is registered now.
    forget_registered(store)
    register_button(panel).fire_event("click", {})
    assert registered(store) == []
    assert snackbar(panel).children[0] == "Nothing is registered: No related model is registered"


def test_the_prediction_choice_is_named_apart_from_every_column():
    from quorlin.dashboard.panels.test_panel import _prediction_choice, _residual_choices

    assert _residual_choices(["Prediction", "x"], "y") == ["Prediction (model)", "y", "Prediction", "x"]
    assert _prediction_choice(["a"], "Prediction") == "Prediction (model)"


# ---------------------------------------------------------------------- what the panels read


def test_with_no_model_ticked_no_action_draws_and_the_panel_says_so(store, monkeypatch):
    panel = ModelComparePanel(store)
    panel.show_panel()
    forget_registered(store)
    for index in (0, 1, 2, 3):
        open_tab(panel, index)
    panel.model_select.v_models = []
    panel.model_select.vue_change_func([])
    runs = []
    for name in ("compare_accuracy_table", "compare_reliability", "compare_robustness", "compare_resilience"):
        monkeypatch.setattr(panel.ts, name, lambda *args, name=name, **kwargs: runs.append(name))
    kept = {key: latest(panel, key) for key in panel.switch_dict}
    for index in (0, 1, 2, 3):
        open_tab(panel, index)
        assert alert_texts(panel) == ["No model is selected"]
    change(panel, "resilience", "method", "hard-sample")
    assert alert_texts(panel) == ["No model is selected"]
    register_button(panel).fire_event("click", {})
    assert runs == [] and {key: latest(panel, key) for key in panel.switch_dict} == kept
    assert registered(store) == [] and snackbar(panel).children[0] == "Nothing is registered: No model is selected"
    # Ticked again, the panel draws the new choice.
    panel.model_select.v_models = ["lin"]
    panel.model_select.vue_change_func(["lin"])
    open_tab(panel, 0)
    assert latest(panel, "performance").options["MSE"]["xAxis"][0]["data"] == ["lin"]


@pytest.mark.parametrize("panel_class", [ModelTestPanel, ModelComparePanel])
def test_a_classifiers_reliability_reads_the_coverage_and_not_the_worst_ratio(store, panel_class):
    panel = panel_class(store)
    panel.show_panel()
    choose(panel.dataset_select, "Processed")
    assert panel.ds.task_type == "Classification"
    open_tab(panel, 1)
    widgets = panel.param_widgets_dict["reliability"]
    assert not widgets["alpha"].disabled
    # The prediction sets follow the coverage asked for: the test is run with it.
    drawn = {}
    for text, alpha in (("0.8", 0.2), ("0.5", 0.5)):
        change(panel, "reliability", "alpha", text)
        result = latest(panel, "reliability")
        assert result.inputs["alpha"] == alpha
        drawn[text] = str(result.value)
    assert drawn["0.8"] != drawn["0.5"]
    if panel_class is ModelTestPanel:
        # The worst ratio marks a regressor's widest intervals only: for a classifier it is disabled.
        assert widgets["threshold"].disabled is True
        choose(panel.dataset_select, "Raw")
        assert panel.param_widgets_dict["reliability"]["threshold"].disabled is False


# ---------------------------------------------------------------------- a model deleted while a panel is open


@pytest.fixture
def deleting(module_mlflow_home, screen_reported):
    """Experiment "deleting": a regression data set "reg-del" with three models."""
    from quorlin.models import QoDecisionTreeRegressor, QoElasticNet, QoGradientBoostingRegressor

    experiment = Experiment("deleting")
    reg = split_dataset("reg-del")
    register_dataset(experiment, reg)
    register_models(experiment, reg, {"boost": QoGradientBoostingRegressor(n_estimators=8, max_depth=2),
                                      "lin": QoElasticNet(), "tree": QoDecisionTreeRegressor(max_depth=3)})
    return experiment, reg


NO_LONGER = ("The model 'tree' is no longer registered for the data set 'reg-del' (it was deleted, or never "
             "registered): nothing is shown for it. Choose one of the models that the list holds now.")


DROPPED = ("The model 'tree' is no longer registered for the data set 'reg-del' (it was deleted meanwhile): it is "
           "taken off the selection, and the models still ticked are shown.")


def test_a_deleted_model_leaves_the_lists_and_is_never_drawn_under_another_name(deleting):
    from quorlin.models import QoDecisionTreeRegressor

    experiment, reg = deleting
    tested = ModelTestPanel(experiment)
    tested.show_panel()
    compared = ModelComparePanel(experiment)
    compared.show_panel()
    assert tested.target_model_select.items == ["boost", "lin", "tree"]
    assert compared.model_select.v_models == ["boost", "lin", "tree"]
    # Deleted in another notebook: an experiment of the same name over the same store.
    Experiment("deleting").delete_model("tree", "reg-del")

    # Chosen after its deletion, the model is taken off the list and only the alert shows.
    choose(tested.target_model_select, "tree")
    assert alert_texts(tested) == [NO_LONGER]
    assert tested.target_model_select.items == ["boost", "lin"] and tested.ts is None
    open_tab(tested, 1)
    assert alert_texts(tested) == [NO_LONGER]
    choose(tested.target_model_select, "lin")
    assert isinstance(main_area(tested)[0], v.Row) and latest(tested, "reliability").model == "lin"

    # The comparison that held it ticked takes it off the choice (the list no longer offers it,
    # so it could not be unticked) and draws the models still ticked, at the next click.
    open_tab(compared, 1)
    assert alert_texts(compared)[0] == DROPPED and isinstance(main_area(compared)[1], v.Row)
    assert compared.model_select.v_models == ["boost", "lin"] and compared.model_select.items == ["boost", "lin"]
    assert [model.name for model in compared.models] == ["boost", "lin"]
    assert latest(compared, "reliability").model == ["boost", "lin"]
    open_tab(compared, 0)
    assert latest(compared, "performance").options["MSE"]["xAxis"][0]["data"] == ["boost", "lin"]
    assert all(isinstance(child, v.Row) for child in main_area(compared))  # said once

    # A model registered meanwhile joins the lists at the next action.
    register_models(experiment, reg, {"new-tree": QoDecisionTreeRegressor(max_depth=2)})
    open_tab(tested, 0)
    assert tested.target_model_select.items == ["boost", "lin", "new-tree"]
    assert latest(tested, "performance").model == "lin"


def _root_rows(array):
    """The rows of the array that ``array``'s memory belongs to (itself, or what it views)."""
    while getattr(array, "base", None) is not None and isinstance(array.base, np.ndarray):
        array = array.base
    return array.shape[0]


def test_panels_of_one_experiment_hold_one_copy_of_its_data_set(store):
    from quorlin.dashboard.panels.data_summary_panel import DataSummaryPanel
    from quorlin.dashboard.panels.eda2d_panel import EDA2DPanel
    from quorlin.dashboard.panels.weakness_slicing_panel import WeaknessSlicingPanel

    panels = [panel_class(store) for panel_class in (ModelTestPanel, ModelComparePanel, WeaknessSlicingPanel,
                                                      DataSummaryPanel, EDA2DPanel)]
    for panel in panels:
        panel.show_panel()
    test, compare, weakness = panels[:3]
    table = store.ds._stored("data")
    assert all(panel.ds is store.ds and panel.ds._stored("data") is table for panel in panels)
    assert test.ts.get_dataset() is store.ds and compare.ts.get_dataset() is store.ds
    assert weakness.segmented_analysis.dataset is store.ds
    # A model is tried on a few rows before it is tested: those rows are all a panel keeps of them.
    for panel in (test, compare, weakness):
        probe = panel.choices.probe_rows()
        assert probe.shape[0] == 5 and _root_rows(probe) == 5


def test_a_data_set_registered_anew_under_a_number_seen_before_is_read_anew(module_mlflow_home, screen_reported):
    """The data set deleted and registered again elsewhere takes the version number the panel
    read: the panel tells the two apart by their runs, reads the new rows, and says so as it
    says a model deleted and registered again."""
    from quorlin import DataSet
    from quorlin.dashboard.panels.eda2d_panel import EDA2DPanel

    experiment = Experiment("anew")
    register_dataset(experiment, split_dataset("anew-data", seed=3))
    panel = EDA2DPanel(experiment)
    panel.show_panel()
    before = panel.ds._stored("data").copy()
    DataSet().delete_registered_data("anew-data")
    again = split_dataset("anew-data", seed=4)
    again.register(name="anew-data")
    assert DataSet().list_registered_data("anew-data")["Version"].tolist() == [panel.ds.version]
    choose(panel.data_select, "train")
    held = panel.ds._stored("data")
    assert not held.equals(before) and held.equals(again._stored("data"))
    assert panel.ds is experiment.ds and panel.ds.version == 1
    notices = [child.children for child in main_area(panel) if isinstance(child, v.Alert)]
    assert notices == [["The data set 'anew-data' was deleted and registered again since this panel last read it (in "
                        "another notebook, a script or a cell): the panel now shows the new data set, its version 1, "
                        "and scores the models registered for it on that version's rows."]]


@pytest.mark.parametrize("panel_class, step", [(ModelTestPanel, "step 1 of 2: perturbed copies, copy "),
                                              (ModelComparePanel, "model 2 of 3, copy ")])
def test_robustness_shows_its_copies_done_on_the_running_card(store, panel_class, step):
    panel = panel_class(store)
    panel.show_panel()
    circle, label = panel.circular_progress.children[0], panel.circular_progress.children[-1]
    values, texts = [], []
    circle.observe(lambda change: values.append(change["new"]), names="value")
    label.observe(lambda change: texts.append(list(change["new"])), names="children")
    open_tab(panel, list(panel.switch_dict).index("robustness"))
    shown = [value for value in values if value]
    assert shown == sorted(shown) and shown[-1] == 100 and len(set(shown)) > 2
    assert ["Running: robustness... 100%"] in texts
    # The step at work is named as a script's progress bar names it (which copies are shown
    # depends on how often the card is redrawn, not on the work).
    named = re.compile(re.escape("Running: robustness... " + step) + r"\d+ of \d+ ")
    assert any(named.match(text[0]) for text in texts), texts
    # The next tab opened starts its card afresh.
    mark, values[:] = len(texts), []
    open_tab(panel, list(panel.switch_dict).index("resilience"))
    assert texts[mark] == ["Running: resilience..."] and values[0] == 0


def test_each_comparison_tab_names_the_model_it_is_at_on_the_running_card(store):
    panel = ModelComparePanel(store)
    panel.show_panel()
    texts = []
    panel.circular_progress.children[-1].observe(lambda change: texts.append("".join(change["new"])), names="children")
    count = len(panel.models)
    for key in ("reliability", "resilience"):
        texts.clear()
        open_tab(panel, list(panel.switch_dict).index(key))
        said = [text for text in texts if " of %d (" % count in text]
        assert said == ["Running: %s... model %d of %d (%d%%)" % (key, k, count, 100 * (k - 1) // count)
                        for k in range(1, count + 1)], texts


def _opened(key):
    return lambda panel: open_tab(panel, list(panel.switch_dict).index(key))


def _set(tab, key, value):
    return lambda panel: change(panel, tab, key, value)


def _ticked(names):
    def tick(panel):
        panel.model_select.v_models = list(names)
        panel.model_select.vue_change_func(list(names))
    return tick


def _model(name):
    return lambda panel: choose(panel.model_select, name)


# The long runs of the panels, each as the page starts it (the last action is heard, the ones
# before set it up): the tab it ends on, the steps that the running card names in their order
# (their starts) and a step named within them.
LONG_RUNS = [
    ("ModelTestPanel", [_set("performance", "residual_feature", "x1")], "performance",
     ["step 1 of 2: accuracy table", "step 2 of 2: residuals"], None),
    ("ModelTestPanel", [_opened("reliability")], "reliability",
     ["step 1 of 2: prediction intervals", "step 2 of 2: distances"], "step 2 of 2: distances, feature 3 of 4"),
    ("ModelTestPanel", [_opened("resilience")], "resilience",
     ["step 1 of 2: worst-sample scores", "step 2 of 2: distances"], "step 2 of 2: distances, feature 1 of 4"),
    ("ModelTestPanel", [_opened("resilience"), _set("resilience", "method", "hard-sample")], "resilience",
     ["step 1 of 2: hard-sample scores", "step 2 of 2: distances"], "step 2 of 2: distances, feature 4 of 4"),
    ("ModelComparePanel", [_ticked(["credit-xgb", "tree", "lin"])], "performance",
     ["model 1 of 3", "model 2 of 3", "model 3 of 3"], None),
    ("ExplainabilityPanel", [_set("global", "method", "Post-hoc Explainability")], "global",
     ["chart 1 of 2: permutation feature importance", "chart 2 of 2: partial dependence of "],
     "chart 1 of 2: permutation feature importance, feature 1 of 3"),
    ("ExplainabilityPanel", [_opened("local"), _set("local", "method", "Post-hoc Explainability")], "local",
     ["chart 1 of 2: LIME", "chart 2 of 2: SHAP"], None),
    ("ExplainabilityPanel", [_model("credit-xgb")], "global",
     ["chart 1 of 2: feature importance", "chart 2 of 2: effect of "], None),
    ("ExplainabilityPanel", [_model("credit-xgb"), _opened("local")], "local",
     ["chart 1 of 2: local feature importance", "chart 2 of 2: local effect importance"], None),
    ("ExplainabilityPanel", [_model("tree")], "global", ["chart 1 of 1: tree"], None),
]


@pytest.mark.parametrize("name, actions, key, parts, within", LONG_RUNS)
def test_each_long_run_names_its_steps_on_the_running_card_and_ends_as_it_started(store, name, actions, key, parts,
                                                                                  within):
    """As a script's progress bars do: the step at work and how far it is ("step 2 of 2:
    distances, feature 3 of 3"), the share done never falling back; once done, the content area
    shows the tab's own layout, not the running card."""
    from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel

    classes = {panel_class.__name__: panel_class for panel_class in (ModelTestPanel, ModelComparePanel,
                                                                      ExplainabilityPanel)}
    panel = classes[name](store)
    panel.show_panel()
    for action in actions[:-1]:
        action(panel)
    line = RunningLine(panel)
    actions[-1](panel)
    named = line.parts()
    assert len(named) == len(parts) and all(step.startswith(start) for step, start in zip(named, parts)), line.texts
    assert within is None or within in line.steps(), line.texts
    assert all(" of " in step for step in line.steps())
    assert line.shares == sorted(line.shares)
    assert main_area(panel) == panel.switch_dict[key]["output_area"]


# ---------------------------------------------------------------------- the tab dispatch of every tabbed panel

# Per panel: a tab that fails, by a setting's text that the setting refuses, and the refusal's start.
FAILING_TABS = {
    "ModelTestPanel": ("robustness", "noise_levels", "-5", "Noise Level must be between 0 and 10"),
    "ModelComparePanel": ("reliability", "alpha", "1", "Expected Coverage must be a number between 0 and 1"),
    "ExplainabilityPanel": ("local", "sample_idx", "99999", "Sample Index must be between 0 and 119"),
}
# Per panel: a settings change of another tab that gives that tab a new result.
OTHER_CHANGES = {
    "ModelTestPanel": ("performance", "residual_feature", "x1"),
    "ModelComparePanel": ("robustness", "perturb_method", "normal"),
    "ExplainabilityPanel": ("global", "method", "Post-hoc Explainability"),
}


@pytest.fixture(scope="module")
def tab_panels(store):
    from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel

    panels = {}
    for panel_class in (ModelTestPanel, ModelComparePanel, ExplainabilityPanel):
        panel = panel_class(store)
        panel.show_panel()
        panels[panel_class.__name__] = panel
    return panels


def _shows_tab(panel, key, failing):
    """The content area shows what tab ``key`` has for the fields it shows: the refusal of the
    failing tab alone, else the tab's own layout; the drawer shows the tab's settings."""
    area = main_area(panel)
    if key == failing[0]:
        assert len(area) == 1 and isinstance(area[0], v.Alert) and area[0].type == "error", (key, area)
        assert area[0].children[0].startswith(failing[3])
        return
    assert area == panel.switch_dict[key]["output_area"] and area, key
    drawer = panel.whole_panel.children[0]
    assert drawer.children[panel.param_loc].children == list(panel.param_widgets_dict[key].values())


@pytest.mark.parametrize("name", list(FAILING_TABS))
def test_each_tab_after_each_shows_its_own_figures_or_its_refusal_fast_or_slow(tab_panels, name, page_event,
                                                                                page_sync):
    """Every ordered pair of tabs, opened one after the other as the page sends it: slowly (the
    list's value, then its change) and fast (the kernel was busy: the changes come first, the
    value after). From the moment the page names a tab, the content area shows that tab's
    layout or its running card, never the tab before; a tab that fails says its refusal each
    time it opens; a settings change of a tab the page left lands in that tab's layout, which
    waits there until the tab opens."""
    panel = tab_panels[name]
    failing = FAILING_TABS[name]
    keys = list(panel.switch_dict)
    for index in range(len(keys)):
        page_sync(panel.selected_item, v_model=index)
        page_event(panel.selected_item, "change", index)
    page_sync(panel.selected_item, v_model=keys.index(failing[0]))
    page_event(panel.selected_item, "change", keys.index(failing[0]))
    change(panel, failing[0], failing[1], failing[2])
    _shows_tab(panel, failing[0], failing)
    for first, second in ((a, b) for a in range(len(keys)) for b in range(len(keys)) if a != b):
        page_sync(panel.selected_item, v_model=first)
        page_event(panel.selected_item, "change", first)
        _shows_tab(panel, keys[first], failing)
        # The page names the next tab: its layout, or its running card, shows at once.
        page_sync(panel.selected_item, v_model=second)
        area = main_area(panel)
        assert area != panel.switch_dict[keys[first]]["output_area"] or not area
        page_event(panel.selected_item, "change", second)
        _shows_tab(panel, keys[second], failing)
        # Fast: both changes arrive before the list's value.
        page_event(panel.selected_item, "change", first)
        page_event(panel.selected_item, "change", second)
        _shows_tab(panel, keys[second], failing)
        page_sync(panel.selected_item, v_model=second)
        _shows_tab(panel, keys[second], failing)
    # A settings change of a tab the page left (its field still in the drawer): its result waits in
    # its own layout, and shows when its tab opens, without running again.
    shown = keys.index(failing[0])
    left, setting, other = OTHER_CHANGES[name]
    page_sync(panel.selected_item, v_model=shown)
    page_event(panel.selected_item, "change", shown)
    before = latest(panel, left)
    change(panel, left, setting, other)
    _shows_tab(panel, failing[0], failing)
    waiting = latest(panel, left)
    assert waiting is not before
    page_sync(panel.selected_item, v_model=keys.index(left))
    page_event(panel.selected_item, "change", keys.index(left))
    _shows_tab(panel, left, failing)
    assert latest(panel, left) is waiting
    # The failing field takes its value back: its tab draws again.
    page_sync(panel.selected_item, v_model=shown)
    page_event(panel.selected_item, "change", shown)
    change(panel, failing[0], failing[1], panel.param_dict[failing[0]][failing[1]]["default"])
    _shows_tab(panel, failing[0], (None,) * 4)
