"""The model-fairness panel driven as the page drives it, over a real tracking store: its frame
(settings, tabs, selectors and the test suite), the group editor, and the five analysis tabs."""
import ipyvuetify as v
import pandas as pd
import pytest
from weakness_fairness_cases import Shown, build_experiment, register_data, register_models

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import fairness_panel as panel_module
from quorlin.dashboard.panels.fairness_panel import FairnessPanel

# The fixed alert text, followed by how to set protected data.
NO_PROTECTED_ALERT = ("No related protected dataset is registered. Set the protected columns with "
                      "DataSet.set_protected_data(data) and register the data set again.")

NO_GROUP = "Please set protected feature first"
TABS = [("settings", "Settings", "mdi-alpha-s-box", None),
        ("metrics", "Disparity Metrics", "mdi-sticker-check-outline", "_update_metrics"),
        ("diagnose", "Diagnose", "mdi-file-search-outline", "_update_diagnose"),
        ("two_sample_test", "Two Sample Test", "mdi-clipboard-list-outline", "_update_two_sample_test"),
        ("thresholding", "Bias Mitigation-Thresholding", "mdi-chart-multiline", "_update_thresholding"),
        ("binning", "Bias Mitigation-Binning", "mdi-chart-bar", "_update_binning")]


@pytest.fixture(scope="module")
def experiment(module_mlflow_home, screen_reported):
    return build_experiment(Experiment("fairpanel"), [("tree-a", 3), ("stump", 1)], [("reg-tree", 2)])


@pytest.fixture
def shown(monkeypatch):
    return Shown(panel_module, monkeypatch)


@pytest.fixture
def panel(experiment, shown):
    built = FairnessPanel(experiment)
    built.show_panel()
    return built


@pytest.fixture
def single(panel):
    """The panel narrowed to one model."""
    panel.model_select.v_models = ["tree-a"]
    panel.connect_model(panel.model_select, "change", ["tree-a"])
    return panel


def main_area(panel):
    return panel.whole_panel.children[1].children[0].children


def alert_texts(widgets):
    return [widget.children[0] for widget in widgets if isinstance(widget, v.Alert)]


def add_group(panel, feature, protected=None, reference=None):
    panel.select_feature.v_model = feature
    panel.category_change(panel.select_feature, "change", feature)
    if protected is not None:
        if panel.tmp_type == "categorical":
            panel.select_protected_category.v_model = protected
            panel.select_reference_category.v_model = reference
        else:
            panel.select_protected_range.v_model = protected
            panel.select_reference_range.v_model = reference
    panel.add_one_line(panel.add_but, "click", None)


def choose(panel, tab):
    """The user picks tab ``tab`` in the navigator's tab list."""
    panel.selected_item.v_model = tab
    panel.switch_btn(panel.selected_item, "change", tab)


def live_rows(panel):
    return [row for row in panel.area.children if row.children]


def counting(monkeypatch, suite, name):
    calls = []
    real = getattr(suite, name)

    def run(**kwargs):
        calls.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(suite, name, run)
    return calls


def test_frame_with_several_models(experiment, panel):
    assert FairnessPanel.__doc__ == "Panel for tesing fairness of model"
    assert FairnessPanel.show_panel.__doc__ == "Get the whole fairness panel"
    assert panel.ds.name == "clf" and panel.data_select.v_model == "test"
    assert panel.model_select.v_models == panel.model_list and len(panel.models) == 2
    assert panel.single_model is False
    assert getattr(panel.ts, "_LocalTestSuite__models") == panel.models
    assert getattr(panel.ts, "_LocalTestSuite__model") is None
    assert [(key, entry["display_name"], entry["icon"]) for key, entry in panel.switch_dict.items()] == [
        (key, name, icon) for key, name, icon, _ in TABS]
    for key, _, _, update in TABS:
        assert (panel.switch_dict[key]["update_func"] is None) == (update is None)
    # The one-model tabs look muted; they stay clickable, to say why they do not open.
    assert [bool(item.disabled) for item in panel.selected_item.children] == [False] * 6
    assert [item.style_ or "" for item in panel.selected_item.children] == ["", ""] + ["opacity: 0.55"] * 4
    param_info = panel.param_dict
    assert param_info["settings"] == {} and param_info["two_sample_test"] == {}
    assert param_info["metrics"]["metric"]["info"] == ["AIR", "PR", "RR", "KS"] and param_info["metrics"]["metric"]["output"] == "AIR"
    assert param_info["diagnose"]["metric"]["info"] == ["AIR", "PR", "RR"]
    assert [(key, entry["label"], entry["default"]) for key, entry in param_info["binning"].items()] == [
        ("favorable_label", "Favorable Label", "1"), ("performance_metric", "Performance Metric", "AUC"),
        ("metric", "Metric", "AIR"), ("binning_method", "Binning Method", "Auto-XGB1"), ("bins", "Num of Bins", "10")]
    assert param_info["thresholding"]["performance_metric"]["info"] == ["AUC", "ACC", "F1", "LogLoss", "Precision",
                                                                  "Recall", "Brier"]
    assert param_info["diagnose"]["bins"]["info"] == {"step": 1, "min": 1, "max": 30} and param_info["diagnose"]["bins"]["output"] == 5
    assert param_info["thresholding"]["favorable_label"]["output"] == 1
    assert param_info["diagnose"]["metric"] is not param_info["binning"]["metric"]
    # The Settings page is shown; every other tab needs a group first.
    assert main_area(panel) == panel.switch_dict["settings"]["output_area"]
    choose(panel, 1)
    assert alert_texts(main_area(panel)) == [NO_GROUP]
    choose(panel, {})
    assert main_area(panel) == panel.switch_dict["settings"]["output_area"]
    with pytest.raises(IndexError):
        choose(panel, 6)


def test_narrowing_to_one_model_enables_the_single_model_tabs(single):
    assert single.single_model is True and [model.name for model in single.models] == ["tree-a"]
    assert getattr(single.ts, "_LocalTestSuite__model") is single.models[0]
    assert not any(item.disabled or item.style_ for item in single.selected_item.children)
    assert main_area(single) == single.switch_dict["settings"]["output_area"]
    single.connect_model(single.model_select, "change", [])
    assert alert_texts(main_area(single)) == ["No model is selected"] and single.single_model is True


def test_group_editor_builds_the_configuration(panel):
    assert panel.get_group_config() == {}
    protected = panel.ds.protected_data
    assert panel.select_feature.items == ["gender", "age", "region"] and panel.select_feature.v_model == "gender"
    categories = list(pd.unique(protected["gender"]))
    assert panel.tmp_type == "categorical" and panel.select_protected_category.items == categories
    assert (panel.select_protected_category.v_model, panel.select_reference_category.v_model) == tuple(categories)
    for key in ("metrics", "diagnose", "two_sample_test", "thresholding", "binning"):
        panel.switch_dict[key]["output_area"] = ["built"]
    add_group(panel, "gender")
    assert [panel.switch_dict[key]["output_area"] for key in panel.switch_dict][1:] == [[], ["built"], [], [], []]
    assert panel.get_group_config() == {"gender": {"feature": "gender", "protected": categories[0],
                                                   "reference": categories[1]}}
    texts = [col.children[0].children[0] for col in live_rows(panel)[0].children[:3]]
    assert texts == ["gender", "Protected: " + categories[0], "Reference: " + categories[1]]

    add_group(panel, "age")
    age = protected["age"]
    low, high, middle = int(age.min()), int(age.max()), float(age.median())
    assert (panel.select_protected_range.min, panel.select_protected_range.max) == (low, high)
    assert panel.select_protected_range.v_model == [low, middle]
    assert panel.select_reference_range.v_model == [middle, high]
    assert live_rows(panel)[1].children[1].children[0].children[0] == "Protected: [%d, %s]" % (low, middle)
    assert panel.get_group_config()["age"] == {
        "feature": "age",
        "protected": {"lower": low, "upper": middle, "lower_inclusive": False, "upper_inclusive": True},
        "reference": {"lower": middle, "upper": high, "lower_inclusive": False, "upper_inclusive": False}}

    # An integer-coded feature: the digits are shown, the integers are read back.
    add_group(panel, "region")
    assert panel.get_group_config()["region"] == {"feature": "region", "protected": 0, "reference": 1} or \
        panel.get_group_config()["region"] == {"feature": "region", "protected": 1, "reference": 0}
    assert live_rows(panel)[2].children[1].children[0].children[0] in ("Protected: 0", "Protected: 1")

    # Two rows of one feature get composite names; a reference range below that touches the
    # protected one takes the shared end value.
    add_group(panel, "age", protected=[40, 60], reference=[20, 40])
    config = panel.get_group_config()
    assert "age" not in config
    second = config["age(Ref:[20, 40] Pro:[40, 60])"]
    assert second["protected"]["upper_inclusive"] is False and second["reference"]["upper_inclusive"] is True
    assert "age(Ref:[%s, %d] Pro:[%d, %s])" % (middle, high, low, middle) in config
    # A pair already listed is refused, and the editor says so.
    with pytest.raises(ValueError, match=r"^The group age \(Protected: \[40, 60\], Reference: \[20, 40\]\) "
                                         r"is already listed\.$"):
        add_group(panel, "age", protected=[40, 60], reference=[20, 40])
    assert panel.get_group_config() == config
    add_group(panel, "age", protected=[30, 50], reference=[45, 70])
    overlap = panel.get_group_config()["age(Ref:[45, 70] Pro:[30, 50])"]
    assert not overlap["protected"]["upper_inclusive"] and not overlap["reference"]["upper_inclusive"]

    # Deleting rows leaves empty placeholders; the remaining age row takes the bare name again.
    for key in ("metrics", "two_sample_test"):
        panel.switch_dict[key]["output_area"] = ["built"]
    for row in live_rows(panel)[3:]:
        row.children[3].children[0].fire_event("click", None)
    assert len(panel.area.children) == 10 and len(live_rows(panel)) == 3
    assert list(panel.get_group_config()) == ["gender", "age", "region"]
    assert panel.switch_dict["metrics"]["output_area"] == ["built"]
    # The editor and its rows survive switching tabs.
    choose(panel, 0)
    assert list(panel.get_group_config()) == ["gender", "age", "region"]


def test_disparity_metrics_tab(panel, shown, monkeypatch):
    add_group(panel, "gender")
    add_group(panel, "age")
    compare = counting(monkeypatch, panel.ts, "compare_fairness")
    choose(panel, 1)
    entry = panel.switch_dict["metrics"]
    assert len(compare) == 1 and compare[0]["metric"] == "AIR" and compare[0]["dataset"] == "test"
    assert entry["group_config"] == panel.get_group_config()
    chart = shown.last(panel.metric_out)[1]
    assert entry["latest_result"].key == "compare_fairness" and entry["latest_result"].options is chart
    assert chart["figsize"] == {"height": panel.flex_height(), "width": panel.flex_width()}
    assert chart["title"]["text"] == "Fairness Comparison"
    panel.settings_form.update_panel_general("metric", "KS")
    assert compare[-1]["metric"] is None
    assert shown.last(panel.metric_out)[1]["title"]["text"] == "Distance Comparison"
    # Reopening with the same groups runs nothing; deleting a group reruns.
    choose(panel, 0)
    choose(panel, 1)
    assert len(compare) == 2
    live_rows(panel)[1].children[3].children[0].fire_event("click", None)
    choose(panel, 1)
    assert len(compare) == 3 and list(compare[-1]["group_config"]) == ["gender"]


def test_single_model_metrics_and_diagnose(single, shown, monkeypatch):
    add_group(single, "gender")
    add_group(single, "region")
    single.param_dict["metrics"]["metric"]["output"] = "KS"
    choose(single, 1)
    result = single.ts.diagnose_fairness(group_config=single.get_group_config(), dataset="test", metric=None)
    chart = shown.last(single.metric_out)[1]
    assert chart["series"][0]["type"] == "bar" and chart["yAxis"][0]["name"] == "KS"
    assert [item["value"][0] for item in chart["series"][0]["data"]] == list(result.value)
    assert [item["value"][1] for item in chart["series"][0]["data"]] == [result.value[g]["distance"]
                                                                         for g in result.value]
    assert single.switch_dict["metrics"]["latest_result"].options is chart

    slicing = counting(monkeypatch, single.ts, "diagnose_slicing_fairness")
    choose(single, 2)
    call, = slicing
    assert call["features"] == (("x1",), ("x2",), ("x3",), ("c",)) and call["method"] == "auto-xgb1"
    assert call["bins"] == 5 and call["metric"] == "AIR"
    grid = single.data_grid
    assert grid.headers[-1] == "Group" and len(grid.desserts) == 10 and grid.selected_idx == 0
    keys = [100 if pd.isna(row[3]) else abs(row[3]) for row in grid.desserts]
    assert keys == sorted(keys)
    latest = single.switch_dict["diagnose"]["latest_result"]
    assert latest.options is shown.last(single.diagnose_out2)[1]
    grid.vue_click_row(3)
    row = grid.desserts[3]
    latest = single.switch_dict["diagnose"]["latest_result"]
    assert grid.selected_idx == 3 and latest.options["figsize"]["height"] == single.flex_height(cols=2)
    assert latest.options["grid"][0]["left"] == "15%" and latest.options["grid"][1]["containLabel"] is False
    label = latest.options["xAxis"][1]["axisLabel"]
    if row[0] == "c":
        assert "formatter_func" not in label
    else:
        assert label["formatter_func"]["body"] == "return value.split(',')[0].slice(1);" and label["rotate"] == 0
    # Reopening with the same groups shows the same table again without a rerun.
    choose(single, 0)
    choose(single, 2)
    assert len(slicing) == 1 and single.data_grid is grid and shown.last(single.diagnose_out)[0] is grid


def test_two_sample_and_mitigation_tabs(single, monkeypatch):
    add_group(single, "gender")
    add_group(single, "age")
    fairness = counting(monkeypatch, single.ts, "diagnose_fairness")
    choose(single, 3)
    cards = single.two_sample_test_output_widgets.children
    result = single.switch_dict["two_sample_test"]["latest_result"]
    assert len(fairness) == 1 and len(cards) == 2 and list(result.options) == ["gender", "age", "fairness"]
    assert result.options["gender"]["title"]["text"].startswith("KS = ")
    assert result.options["age"]["title"]["text"].endswith("(age)")
    assert result.options["age"]["figsize"] == {"height": single.flex_height(cols=2), "width": single.flex_width(cols=2)}
    choose(single, 0)
    choose(single, 3)
    assert len(fairness) == 1

    thresholds = counting(monkeypatch, single.ts, "diagnose_mitigate_unfair_thresholding")
    choose(single, 4)
    assert thresholds[0]["proba_cutoff"] == 30 and thresholds[0]["favorable_label"] == 1
    assert (thresholds[0]["metric"], thresholds[0]["performance_metric"]) == ("AIR", "AUC")
    assert len(single.thresholding_output_widgets.children) == 2
    single.settings_form.update_panel_general("favorable_label", "0")
    assert thresholds[-1]["favorable_label"] == 0

    binning = counting(monkeypatch, single.ts, "diagnose_mitigate_unfair_binning")
    single.param_dict["binning"]["binning_method"]["output"] = "Quantile"
    choose(single, 5)
    first = single.switch_dict["binning"]["latest_result"]
    assert binning[0]["binning_method"] == "quantile" and binning[0]["bins"] == 10
    assert isinstance(first.table, pd.DataFrame) and len(single.binning_output_widgets.children) == 2
    single.settings_form.update_panel_general("bins", 5)
    single.settings_form.update_panel_general("bins", 10)
    third = single.switch_dict["binning"]["latest_result"]
    assert binning[-1]["bins"] == 10 and third is first and isinstance(third.table, pd.DataFrame)
    # Adding a group empties the tabs' pages: the next showing runs again.
    add_group(single, "region")
    choose(single, 3)
    assert len(fairness) == 2 and len(single.two_sample_test_output_widgets.children) == 3


def test_data_set_change_follows_the_regression_task(panel, shown, monkeypatch):
    panel.param_dict["diagnose"]["bins"]["output"] = 9
    panel.dataset_select.v_model = "Processed"
    panel.connect_dataset(panel.dataset_select, "change", "Processed")
    assert panel.ds.task_type == "Regression" and panel.single_model is True
    param_info = panel.param_dict
    assert param_info["metrics"]["metric"]["info"] == ["SMD", "KS"] and param_info["metrics"]["metric"]["output"] == "SMD"
    assert param_info["binning"]["performance_metric"]["info"] == ["MSE", "MAE", "R2"]
    assert param_info["thresholding"]["metric"]["output"] == "SMD" and param_info["diagnose"]["bins"]["output"] == 5
    assert main_area(panel) == panel.switch_dict["settings"]["output_area"]
    add_group(panel, "gender")
    binning = counting(monkeypatch, panel.ts, "diagnose_mitigate_unfair_binning")
    thresholds = counting(monkeypatch, panel.ts, "diagnose_mitigate_unfair_thresholding")
    choose(panel, 4)
    assert thresholds == [] and alert_texts(panel.thresholding_output_widgets.children) == [
        "Not support for regression task"]
    assert "group_config" not in panel.switch_dict["thresholding"]
    panel.param_dict["binning"]["binning_method"]["output"] = "Uniform"
    choose(panel, 5)
    assert binning[0]["metric"] == "SMD" and binning[0]["performance_metric"] == "MSE"
    panel.param_dict["diagnose"]["binning_method"]["output"] = "Uniform"
    choose(panel, 2)
    keys = [0 if pd.isna(row[3]) else abs(row[3]) for row in panel.data_grid.desserts]
    assert panel.data_grid.headers[3] == "SMD" and keys == sorted(keys, reverse=True)
    # Changing the split reloads the same model and shows Settings, its groups kept.
    panel.data_select.v_model = "train"
    panel.connect_data(panel.data_select, "change", "train")
    assert main_area(panel) == panel.switch_dict["settings"]["output_area"] and list(panel.get_group_config()) == [
        "gender"]


def test_registration_of_the_tabs_results(panel, experiment):
    add_group(panel, "gender")
    choose(panel, 1)
    panel.result_register.register_test_general()
    assert "Disparity Metrics-Result" in experiment.list_testsuite()["Name"].tolist()
    assert isinstance(experiment.test_fairness(), v.VuetifyWidget)


def test_missing_models_and_protected_data_are_shown(module_mlflow_home, screen_reported):
    bare = Experiment("fairpanel-bare")
    data = register_data(bare, "bare", "classification", processed=False, protected_columns=False)
    empty = FairnessPanel(bare)
    assert empty.models == [] and empty.single_model is False
    assert getattr(empty.ts, "_LocalTestSuite__models") == []
    empty.show_panel()
    assert alert_texts(main_area(empty)) == ["No related model is registered", "No model is selected",
                                             NO_PROTECTED_ALERT]
    # A tab chosen before any page was built shows the loading alerts again.
    choose(empty, 2)
    assert "No related model is registered" in alert_texts(main_area(empty))

    # Only the protected data is missing: its alert replaces the Settings page, which
    # choosing "Settings" shows again.
    register_models(bare, data, [("lone", 1)])
    unprotected = FairnessPanel(bare)
    unprotected.show_panel()
    assert unprotected.single_model is True
    assert alert_texts(main_area(unprotected)) == [NO_PROTECTED_ALERT]
    choose(unprotected, 0)
    assert main_area(unprotected) == unprotected.switch_dict["settings"]["output_area"]
    assert unprotected.select_feature.items == [] and unprotected.get_group_config() == {}
    unprotected.add_one_line(unprotected.add_but, "click", None)
    assert unprotected.get_group_config() == {}


def test_one_model_tabs_say_so_and_the_groups_outlive_a_model_change(panel, monkeypatch):
    add_group(panel, "gender")
    groups = panel.get_group_config()
    chosen = panel.model_select.v_models
    assert len(chosen) == 2
    for index, name in ((2, "Diagnose"), (3, "Two Sample Test"), (4, "Bias Mitigation-Thresholding"),
                        (5, "Bias Mitigation-Binning")):
        choose(panel, index)
        assert alert_texts(main_area(panel)) == [
            name + ' takes one model: keep one model ticked in "Select Model" (2 are ticked).']
    # One model ticked: the Settings page comes back with its groups, and the tabs run.
    panel.model_select.v_models = ["tree-a"]
    panel.model_select.vue_change_func(["tree-a"])
    assert main_area(panel) == panel.switch_dict["settings"]["output_area"] and panel.get_group_config() == groups
    slicing = counting(monkeypatch, panel.ts, "diagnose_slicing_fairness")
    choose(panel, 2)
    assert len(slicing) == 1 and list(slicing[0]["group_config"]) == ["gender"]
    # ADD refuses the pair listed already, in the panel's words, and keeps the one row.
    choose(panel, 0)
    panel.select_feature.v_model = "gender"
    panel.category_change(None, None, "gender")
    panel.add_but.fire_event("click", None)
    protected, reference = groups["gender"]["protected"], groups["gender"]["reference"]
    assert alert_texts(main_area(panel)) == ["The group gender (Protected: %s, Reference: %s) is already listed."
                                             % (protected, reference)]
    assert len(live_rows(panel)) == 1
    # With no model ticked no tab runs, and the panel says why.
    panel.model_select.v_models = []
    panel.model_select.vue_change_func([])
    metrics = counting(monkeypatch, panel.ts, "diagnose_fairness")
    choose(panel, 1)
    assert alert_texts(main_area(panel)) == ["No model is selected"] and metrics == []


# The long runs of the tabs, with two groups (gender, age): the tab, whether one model is ticked,
# the starts of the steps that the running card names in their order, and a step named within them.
LONG_RUNS = [
    ("metrics", False, ["model 1 of 2", "model 2 of 2"], "model 2 of 2, group 2 of 2"),
    ("metrics", True, ["group 1 of 2", "group 2 of 2"], None),
    ("diagnose", True, ["auto-xgb1 bins"] + ["feature %d of 4" % k for k in range(1, 5)], "feature 4 of 4, group 2 of 2"),
    ("two_sample_test", True, ["group 1 of 2", "group 2 of 2"], None),
    ("binning", True, ["feature %d of 4" % k for k in range(1, 5)], None),
]


@pytest.mark.parametrize("key, one_model, parts, within", LONG_RUNS)
def test_each_long_run_names_its_steps_on_the_running_card_and_ends_as_it_started(panel, key, one_model, parts,
                                                                                  within):
    """As a script's progress bars do: the model, the feature and the group that the work is at,
    the share done never falling back; once done, the content area shows the tab's own layout."""
    from dashboard_store import RunningLine

    if one_model:
        panel.model_select.v_models = ["tree-a"]
        panel.connect_model(panel.model_select, "change", ["tree-a"])
    add_group(panel, "gender")
    add_group(panel, "age")
    line = RunningLine(panel)
    choose(panel, list(panel.switch_dict).index(key))
    named = line.parts()
    assert named == parts, line.texts
    assert within is None or within in line.steps(), line.texts
    assert line.shares == sorted(line.shares)
    assert main_area(panel) == panel.switch_dict[key]["output_area"] and not alert_texts(main_area(panel))
