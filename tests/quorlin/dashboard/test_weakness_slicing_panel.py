"""The model-weakness panel driven as the page drives it, over a real tracking store: its
selects and settings, the first analysis, row clicks, setting, split, comparison, target and
data-set changes, the refusal of overfit on the train split, and registration."""
import ipyvuetify as v
import pytest
from weakness_fairness_cases import Shown, build_experiment

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import weakness_slicing_panel as panel_module
from quorlin.dashboard.panels.weakness_slicing_panel import WeaknessSlicingPanel
from quorlin.dashboard.utils.weakness_slicing import WeaknessSlicing


@pytest.fixture(scope="module")
def experiment(module_mlflow_home, screen_reported):
    return build_experiment(Experiment("weakpanel"), [("tree-a", 3), ("credit-risk-gbm", 2), ("stump", 1)],
                            [("reg-tree", 2)])


@pytest.fixture
def shown(monkeypatch):
    return Shown(panel_module, monkeypatch)


@pytest.fixture
def panel(experiment, shown):
    built = WeaknessSlicingPanel(experiment)
    built.show_panel()
    return built


def settings(panel):
    return {key: entry["output"] for key, entry in panel.param_dict["diagnose"].items()}


def test_construction_selects_and_settings(experiment):
    panel = WeaknessSlicingPanel(experiment)
    assert panel.whole_panel is None and panel.ds.name == "clf"
    assert panel.data_select.v_model == "test" and "main" not in panel.data_select.items
    assert sorted(panel.model_list) == ["credit-risk-gbm", "stump", "tree-a"]
    target = panel.model_list[0]
    select = panel.target_model_select
    assert (select.label, select.items, select.v_model, select.class_) == ("Select Target Model", panel.model_list,
                                                                          target, "my-2")
    assert select.dense and select.outlined and select.hide_details
    assert panel.model_select.label == "Select Comparison Models" and panel.model_select.v_models == []
    assert panel.model_select.items == [name for name in panel.model_list if name != target]
    assert panel.compared_model == [] and panel.target_model.name == target
    assert isinstance(panel.segmented_analysis, WeaknessSlicing) and panel.segmented_analysis.model is panel.target_model
    param_info = panel.param_dict["diagnose"]
    assert [(key, entry["label"], entry["default"]) for key, entry in param_info.items()] == [
        ("weakness_type", "Weakness Type", "Performance"), ("slice_method", "Slice Method", "Uniform"),
        ("n_bins", "Max Num of Bins", "5"), ("metric", "Metric", "AUC"), ("random_state", "Random State", "0")]
    assert param_info["metric"]["info"] == ["AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"]
    assert param_info["n_bins"]["info"] == {"step": 1, "min": 1, "max": 100} and settings(panel)["n_bins"] == 5
    entry = panel.switch_dict["diagnose"]
    assert entry["display_name"] == "Weakness" and entry["latest_result"] is None and "icon" not in entry
    # A given settings table replaces the panel's own.
    own = {"diagnose": dict(param_info)}
    assert WeaknessSlicingPanel(experiment, param_dict=own).param_dict is own


def test_large_scores_are_shown_with_four_significant_digits():
    import pandas as pd

    from quorlin.dashboard.panels._segment_table import segment_table_widget

    # Squared errors of prices: with 4 decimals, "3366218316.0938" and its threshold took a
    # column each of their own width, and Threshold and Weak ran out of a 535-pixel card.
    table = pd.DataFrame({"Feature": ["area_in_square_metres_of_the_whole_flat"], "Segment": ["[84.65, 111.54)"],
                          "Size": [123456], "MSE": [3366218316.09375], "AUC": [0.712345], "Threshold": [-2.5e6],
                          "Weak": [True]})
    assert segment_table_widget(table).desserts == [[
        "area_in_square_metres_of_the_whole_flat", "[84.65, 111.54)", 123456, "3.366e+09", 0.7123, "-2.5e+06", True]]


def test_first_analysis_table_and_row_clicks(panel, shown):
    analysis = panel.segmented_analysis
    table = analysis.result.table
    assert analysis.metric == "performance" and analysis.dataset_ == "test" and analysis.bins == 5
    assert analysis.method == "uniform" and analysis.performance_metric == "AUC"
    grid = panel.data_grid
    assert len(table) > 10 and len(grid.desserts) == 10 and grid.headers == list(table.columns)
    assert grid.selected_idx == 0
    assert grid.desserts[0] == [round(value, 4) if isinstance(value, float) else value
                                for value in table.iloc[0].tolist()]
    # Laid out in its card (numbers and names whole, cells with a narrow padding).
    assert grid.class_ == "quorlin-segments"
    assert shown.last(panel.diagnose_out)[0] is grid
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert latest.key == "diagnose_slicing_accuracy"
    assert latest.options["figsize"] == {"width": panel.flex_width(cols=2), "height": panel.flex_height(cols=2)}
    assert shown.last(panel.diagnose_out2)[1] is latest.options

    grid.vue_click_row(7)  # a click on the row at position 7, as the page reports it
    row = table.iloc[7]
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert grid.selected_idx == 7 and latest.options is shown.last(panel.diagnose_out2)[1]
    sizes = latest.options["series"][1]
    marked = [str(label) for label, item in zip(sizes["x_value"], sizes["data"])
              if item["itemStyle"]["color"] == "#ff7f0e"]
    assert marked == [str(row["Segment"])] and latest.options is not analysis.result.options[row["Feature"]]


def test_settings_and_split_changes(panel, shown):
    analysis = panel.segmented_analysis
    panel.settings_form.update_panel_general("weakness_type", "Overfit")
    assert analysis.metric == "overfit" and analysis.result.key == "diagnose_slicing_overfit"
    first = analysis.result
    panel.settings_form.update_panel_general("random_state", 7)
    # Unchanged inputs: the suite hands back the same record, and the chart is drawn again.
    assert analysis.result is first and settings(panel)["random_state"] == 7
    panel.settings_form.update_panel_general("slice_method", "Quantile")
    panel.settings_form.update_panel_general("n_bins", 3)
    assert (analysis.method, analysis.bins) == ("quantile", 3)

    latest = panel.switch_dict["diagnose"]["latest_result"]
    panel.data_select.v_model = "train"
    panel.connect_data(panel.data_select, "change", "train")
    alert, _ = shown.last(panel.diagnose_out)
    assert isinstance(alert, v.Alert) and alert.children == ['Overfit does not support data "train"']
    assert (alert.type, alert.dense, alert.dismissible) == ("error", True, True)
    assert shown.last(panel.diagnose_out2) == (None, None)
    assert panel.switch_dict["diagnose"]["latest_result"] is latest and analysis.dataset_ == "test"
    panel.settings_form.update_panel_general("weakness_type", "Reliability")
    assert analysis.metric == "reliability" and analysis.dataset_ == "train"
    assert analysis.result.inputs["train_dataset"] == analysis.result.inputs["test_dataset"] == "train"
    panel.settings_form.update_panel_general("weakness_type", "Overfit")
    assert shown.last(panel.diagnose_out)[0].children == ['Overfit does not support data "train"']


@pytest.mark.parametrize("typed, message", [
    ("0", "Max Num of Bins must be between 1 and 100; got 0."),
    ("2.5", "Max Num of Bins must be a whole number between 1 and 100; got '2.5'."),
])
def test_a_bin_count_that_slicing_refuses_never_reaches_it(panel, typed, message):
    analysis = panel.segmented_analysis
    result = analysis.result
    with pytest.raises(ValueError) as raised:
        panel.settings_form.update_panel_general("n_bins", typed)
    assert str(raised.value) == message
    assert analysis.result is result and analysis.bins == 5 and settings(panel)["n_bins"] == 5


def test_comparison_and_target_changes(panel, shown):
    target = panel.target_model_select.v_model
    analysis = panel.segmented_analysis
    others = [name for name in panel.model_list if name != target]
    panel.model_select.v_models = [target] + others
    panel.connect_model(panel.model_select, "change", [target] + others)
    # The target among the chosen ones is left out; the analysis object stays.
    assert [model.name for model in panel.compared_model] == others and panel.segmented_analysis is analysis
    assert [model.name for model in panel.models] == [target] + others
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert latest.key == "compare_slicing_accuracy" and latest.model == [target] + others
    assert latest.options["legend"]["type"] == "scroll"

    panel.target_model_select.v_model = "stump"
    panel.connet_target_model(panel.target_model_select, "change", "stump")
    assert panel.target_model.name == "stump" and panel.segmented_analysis is not analysis
    assert panel.segmented_analysis.model is panel.target_model
    assert panel.model_select.v_models == [] and panel.compared_model == []
    assert panel.model_select.items == [name for name in panel.model_list if name != "stump"]
    assert panel.switch_dict["diagnose"]["latest_result"].key == "diagnose_slicing_accuracy"


def test_data_set_change_resets_the_settings(panel, experiment):
    panel.settings_form.update_panel_general("weakness_type", "Robustness")
    panel.dataset_select.v_model = "Processed"
    panel.connect_dataset(panel.dataset_select, "change", "Processed")
    assert panel.ds.name == "reg_md_weakpanel" and panel.ds.task_type == "Regression"
    param_info = panel.param_dict["diagnose"]["metric"]
    assert param_info["info"] == ["MSE", "MAE", "R2"] and param_info["default"] == "MSE"
    assert settings(panel) == {"weakness_type": "Performance", "slice_method": "Uniform", "n_bins": 5,
                               "metric": "MSE", "random_state": 0}
    assert panel.model_list == ["reg-tree"] and panel.target_model_select.items == ["reg-tree"]
    assert panel.target_model_select.v_model == "reg-tree" and panel.model_select.v_models == []
    assert panel.model_select.items == ["reg-tree"]  # the target is offered too after a data-set change
    assert panel.segmented_analysis.dataset is panel.ds and panel.segmented_analysis.model.name == "reg-tree"
    assert panel.segmented_analysis.performance_metric == "MSE" and panel.data_select.v_model == "test"
    panel.connect_dataset(panel.dataset_select, "change", "Raw")
    assert panel.ds.name == "clf" and panel.model_select.v_models == panel.model_list[1:3]
    assert [model.name for model in panel.compared_model] == panel.model_list[1:3]
    assert panel.switch_dict["diagnose"]["latest_result"].key == "compare_slicing_accuracy"


def test_registration_and_opener(panel, experiment):
    panel.result_register.register_test_general()
    assert "Weakness-Result" in experiment.list_testsuite()["Name"].tolist()
    page = experiment.test_weakness()
    assert isinstance(page, v.VuetifyWidget)


def test_without_split_data_only_alerts_are_shown(module_mlflow_home, screen_reported):
    empty = WeaknessSlicingPanel(Experiment("weakpanel-empty"))
    page = empty.show_panel()
    texts = [alert.children[0] for alert in page.children[1].children[0].children]
    assert texts == ["No splitted data is registered", "No related model is registered"]
    assert empty.segmented_analysis is None and empty.target_model_select.v_model is None


def test_a_comparison_names_its_part_and_feature_on_the_running_card_and_ends_as_it_started(panel):
    """As a script's progress bars do: the part at work and the feature it is at, the share done
    rising to 100%; once done the content area shows the new result, not the card."""
    label, circle = panel.circular_progress.children[-1], panel.circular_progress.children[0]
    texts, values = [], []
    label.observe(lambda change: texts.append("".join(map(str, change["new"]))), names="children")
    circle.observe(lambda change: values.append(change["new"]), names="value")
    other = [name for name in panel.model_list if name != panel.target_model_select.v_model][0]
    panel.model_select.vue_change_func([other])
    names = panel.ds.feature_names
    steps = [text.split("... ", 1)[1].rsplit(" (", 1)[0] for text in texts if text.endswith("%)")]
    assert steps[0] == "target model"
    comparing = [step for step in steps if step.startswith("comparison of 2 models, ")]
    assert comparing == ["comparison of 2 models, feature %d of %d" % (k, len(names)) for k in range(1, len(names) + 1)]
    assert values == sorted(values) and texts[-1] == "Running: diagnose... 100%"
    # The depth-one trees of the bins, fitted once, are named while they are fitted.
    texts.clear()
    values.clear()
    panel.param_widgets_dict["diagnose"]["slice_method"].fire_event("change", "Auto-XGB1")
    steps = [text.split("... ", 1)[1].rsplit(" (", 1)[0] for text in texts if text.endswith("%)")]
    assert steps[:2] == ["target model", "target model, auto-xgb1 bins"]
    assert [step for step in steps if "bins" in step] == ["target model, auto-xgb1 bins"]
    assert steps[-1] == "comparison of 2 models, feature %d of %d" % (len(names), len(names))
    assert values == sorted(values) and texts[-1] == "Running: diagnose... 100%"
    (row,) = panel._main_area().children
    assert isinstance(row, v.Row) and row is panel.switch_dict["diagnose"]["output_area"][0]
    assert panel.switch_dict["diagnose"]["latest_result"].key == "compare_slicing_accuracy"
    # The next run starts its card afresh.
    texts.clear()
    panel.model_select.vue_change_func([])
    assert texts[0] == "Running: diagnose..."
    assert panel.switch_dict["diagnose"]["latest_result"].key == "diagnose_slicing_accuracy"
