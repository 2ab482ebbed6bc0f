"""The "Model Tuning" panel driven as the page would: its controls, the search-space editor,
tuning runs with their alerts, chart and leaderboard, registering a tuned configuration; and
the conversion of a row's range into candidate values."""
import ipyvuetify as v
import pytest
from model_panel_helpers import (CREDIT_FEATURES, choose, click, content_of, drawer_of, hidden, opened_panel,
                                 sole_alert_text, unsplit_experiment)

from quorlin.dashboard.custom_widgets import QuorlinChipSelect, QuorlinNumberField
from quorlin.dashboard.panels import ModelTunePanel, model_tune_panel
from quorlin.dashboard.panels.config import MODEL_PARAM_DICT
from quorlin.utils.constants import CLASSIFICATION_METRICS

XGB_TUNABLE = ["max_depth", "n_estimators", "eta", "reg_alpha", "reg_lambda"]


@pytest.fixture
def shown(monkeypatch):
    """What the panel displays in its output areas (alerts), in display order."""
    displayed = []
    monkeypatch.setattr(model_tune_panel, "show", displayed.append)
    return displayed


def alert_texts(displayed):
    return [item.children[0] for item in displayed if isinstance(item, v.Alert)]


def widgets_of(row):
    return [cell.children[0] for cell in row.children]


class Tab:
    """The tuning tab of a shown panel, by the positions of its widgets."""

    def __init__(self, panel):
        self.panel = panel
        self.content = panel.switch_dict["tune"]["output_area"]
        editor, actions, result_card, self.register_card = self.content
        self.area = editor.children[1].children[0]
        self.add_btn = editor.children[2].children[0]
        self.area2 = editor.children[5].children[0]
        self.add_fixed_btn = editor.children[6].children[0]
        self.progress = editor.children[7].children[0]
        self.tune_btn = actions.children[0].children[0]
        self.name = actions.children[1].children[0]
        self.tune_out = result_card.children[0].children[0]

    def tuned(self, key=None, values=None):
        """ADD a tuned row, choose ``key`` and fill its middle widgets with ``values``."""
        click(self.add_btn)
        row = self.area.children[-1]
        if key is not None:
            choose(widgets_of(row)[0], key)
        for widget, value in zip(widgets_of(row)[1:-1], values or []):
            widget.v_model = value
        return row

    def fixed(self, key, value):
        click(self.add_fixed_btn)
        row = self.area2.children[-1]
        choose(widgets_of(row)[0], key)
        widgets_of(row)[1].v_model = value
        return row

    def tune(self):
        click(self.tune_btn)


def opened(experiment, family=None):
    panel = opened_panel(ModelTunePanel, experiment, family)
    return panel, Tab(panel)


def test_controls_and_frame_on_a_classification_data_set(experiment):
    panel = ModelTunePanel(experiment)
    assert (panel.ds.name, panel.model_obj, panel.model_name, panel.model_type) == (
        "Credit", "QoXGBClassifier", "XGBoost", "xgb")
    assert panel.model_zoo.experiment_name == "Credit:panels"
    assert panel.metric_select.items == CLASSIFICATION_METRICS and panel.metric_select.v_model == ["AUC"]
    assert panel.metric_select.multiple and panel.method_select.items == ["Grid", "Random"]
    assert panel.method_select.v_model == "Grid"
    assert hidden(panel.grid_select) and panel.grid_select.v_model == 5
    assert panel.fixed_height == 286 and panel.param_dict == {"tune": {}}
    entry = panel.switch_dict["tune"]
    assert (entry["display_name"], entry["icon"], entry["update_func"], entry["output_area"]) == (
        "Training", "mdi-application", None, [])
    lists = [param_info["info"] for param_infos in MODEL_PARAM_DICT.values() for key, param_info in param_infos.items()
             if key.startswith("mono_")]
    assert all(names == CREDIT_FEATURES for names in lists)
    whole = panel.show_panel()
    drawer = drawer_of(whole)
    assert drawer.children[2].children == [panel.dataset_select, panel.model_type_select]
    assert drawer.children[-2].children == [panel.method_select, panel.metric_select, panel.grid_select,
                                            panel.random_state_field]
    # The search's seed starts where the tuners' own random_state does.
    field = panel.random_state_field
    assert isinstance(field, QuorlinNumberField) and (field.label, field.v_model, field.min, field.max) == (
        "Random State", "0", 0, 10000)
    assert drawer.children[-1] is panel.snackbar and panel.snackbar.v_model is False
    assert panel.snackbar.children[0] == "Model Registered"
    tab = Tab(panel)
    assert content_of(whole) == tab.content and len(tab.content) == 4
    assert tab.area.children == [] and tab.area2.children == []
    assert tab.name.v_model == "XGBoost-Tuned" and tab.name.disabled is True
    assert hidden(tab.progress) and hidden(tab.register_card) and tab.tune_btn.children == ["Tune"]
    assert tab.register_card.children[1].children == [panel.result_table]
    given = {"tune": {}}
    assert ModelTunePanel(experiment, param_dict=given).param_dict is given


def test_family_and_data_set_changes(experiment):
    panel, tab = opened(experiment)
    panel.model = object()
    choose(panel.model_type_select, "GLM")
    assert (panel.model, panel.model_type, panel.model_obj, panel.model_name) == (
        None, "linear", "QoLogisticRegression", "GLM")
    rebuilt = Tab(panel)
    assert rebuilt.area is not tab.area and rebuilt.name.v_model == "GLM-Tuned"
    choose(panel.model_type_select, "MOE")
    assert panel.model_obj == "QoMoEClassifier"
    zoo = panel.model_zoo
    choose(panel.method_select, "Random")
    choose(panel.dataset_select, "Raw")
    assert (panel.ds.name, panel.model_obj, panel.model_zoo.experiment_name) == (
        "Houses", "QoMoERegressor", "Houses:panels")
    assert panel.model_zoo is not zoo and panel.model is None
    # The search controls keep what they were given for the first data set.
    assert panel.metric_select.items == CLASSIFICATION_METRICS and panel.metric_select.v_model == ["AUC"]
    assert panel.method_select.v_model == "Random" and not hidden(panel.grid_select)
    choose(panel.model_type_select, "GLM")
    assert panel.model_obj == "QoElasticNet"
    choose(panel.dataset_select, "Processed")
    assert panel.ds.name == "Credit"


def test_search_space_editor_rows(experiment):
    panel, tab = opened(experiment)
    row = tab.tuned()
    select, scaling, low, high, n_grid, remove = widgets_of(row)
    assert select.items == XGB_TUNABLE and select.v_model == "max_depth" and select.label == "Parameter: Integer"
    assert (scaling.label, scaling.items, scaling.v_model) == ("Scaling", ["Linear", "Logarithmic", "Exponential"],
                                                               "Linear")
    assert [(w.label, w.v_model) for w in (low, high, n_grid)] == [("Min", "1"), ("Max", "10"), ("n_grid", "5")]
    assert [(cell.cols, cell.sm) for cell in row.children] == [("14", sm) for sm in ("3", "2", "2", "2", "2", "1")]
    assert remove.children[0].children == ["mdi-window-close"]
    # Under "Random" a real-valued parameter starts without a point count, an integer one with 5.
    choose(panel.method_select, "Random")
    assert not hidden(panel.grid_select)
    choose(select, "eta")
    assert select.label == "Parameter: Continuous" and widgets_of(row)[4].v_model == ""
    choose(select, "max_depth")
    assert widgets_of(row)[4].v_model == "5"
    choose(select, "eta")
    choose(panel.method_select, "Grid")
    assert hidden(panel.grid_select) and widgets_of(row)[4].v_model == ""
    fixed = tab.fixed("random_state", "3")
    assert widgets_of(fixed)[0].items == XGB_TUNABLE + ["random_state"]
    # Rows of a family with a text parameter.
    choose(panel.model_type_select, "DecisionTree")
    tab = Tab(panel)
    assert tab.area.children == [] and tab.area2.children == [] and tab.name.disabled is True
    first, second, third = tab.tuned(), tab.tuned(), tab.tuned()
    ends = widgets_of(second)[0], widgets_of(second)[-1]
    choose(widgets_of(second)[0], "criterion")
    select, chips, remove = widgets_of(second)
    assert isinstance(chips, QuorlinChipSelect) and select.label == "Parameter: Categorical"
    assert (chips.items, chips.v_model) == (["gini", "entropy", "log_loss"], ["gini"])
    assert [cell.sm for cell in second.children] == ["3", "8", "1"] and (select, remove) == ends
    choose(select, "max_depth")
    assert len(second.children) == 6 and (widgets_of(second)[0], widgets_of(second)[-1]) == ends
    assert tab.area.children == [first, second, third]
    click(widgets_of(second)[-1])
    assert tab.area.children == [first, third] and second.children == []
    # Fixed rows: the value widget follows the chosen parameter; a removed row stays, empty.
    click(tab.add_fixed_btn)
    fixed = tab.area2.children[0]
    select, value, _ = widgets_of(fixed)
    assert select.items == ["max_depth", "criterion", "random_state"] and select.v_model == "max_depth"
    assert select.label == "Parameter: Integer" and isinstance(value, QuorlinNumberField)
    assert (value.label, value.v_model, value.min, value.max) == ("Max Depth", "2", 1, 10)
    choose(select, "criterion")
    value = widgets_of(fixed)[1]
    assert select.label == "Parameter: Categorical" and (value.items, value.v_model) == (
        ["gini", "entropy", "log_loss"], "gini")
    assert [cell.sm for cell in fixed.children] == ["3", "4", "1"]
    click(widgets_of(fixed)[-1])
    later = tab.fixed("random_state", "1")
    assert tab.area2.children == [fixed, later] and fixed.children == []
    # A family whose first parameter is text starts its tuned rows with a chip select.
    choose(panel.model_type_select, "GLM")
    row = Tab(panel).tuned()
    assert len(row.children) == 3 and widgets_of(row)[1].v_model == ["l2"]


@pytest.mark.parametrize("arguments, expected", [
    ((1, 10, 4, "Grid", True, "Linear"), [1, 4, 7, 10]),
    ((1, 10, 5, "Grid", True, "Linear"), [1, 3, 5, 7, 9]),
    ((1, 10, 10, "Grid", True, "Linear"), list(range(1, 11))),
    ((0, 1, 5, "Grid", False, "Linear"), [0.0, 0.25, 0.5, 0.75, 1.0]),
    ((0.55, 0.55, 3, "Grid", False, "Linear"), [0.6, 0.6, 0.6]),
    ((0, 0.0001, 3, "Grid", False, "Linear"), [0.0, 5e-05, 0.0001]),
    ((1, 1000, 4, "Grid", False, "Logarithmic"), [1.0, 10.0, 100.0, 1000.0]),
    ((0, 1, 3, "Grid", False, "Logarithmic"), [1e-16, 1e-08, 1.0]),
    ((1, 10, 10, "Grid", True, "Logarithmic"), [1, 1, 2, 2, 3, 4, 5, 6, 8, 10]),
    ((0, 2, 3, "Grid", False, "Exponential"), [0.0, 1.7033, 2.0]),
    ((0, 9.99, 2, "Grid", False, "Exponential"), [0.0, 9.99]),
    # One point is the minimum alone, whatever the range and the scaling.
    ((5.0, 2.0, 1, "Grid", False, "Exponential"), [5.0]),
    ((-3.0, 20.0, 1, "Grid", False, "Logarithmic"), [-3.0]),
])
def test_search_space_values(arguments, expected):
    keys = ("min_", "max_", "grid_", "method", "integer", "transform")
    values = ModelTunePanel._get_search_space(None, **dict(zip(keys, arguments)))
    assert values == pytest.approx(expected, rel=1e-4)
    assert all(isinstance(value, int) for value in values) == arguments[4]


def test_search_space_without_a_point_count_and_half_even_rounding():
    space = ModelTunePanel._get_search_space
    values = space(None, min_=0, max_=1, grid_=None, method="Random", integer=False, transform="Linear")
    assert len(values) == 10000 and values[0] == 0 and values[-1] == 1
    assert space(None, min_=2.5, max_=3.5, grid_=2, method="Grid", integer=True, transform="Logarithmic") == [2, 4]


@pytest.mark.parametrize("arguments, message", [
    ((1, 10, None, "Random", True, "Linear"), "n_grid cannot be None when type is integer"),
    ((1, 10, None, "Grid", False, "Linear"), "n_grid cannot be None when method is grid"),
    ((1, 10, 0, "Grid", False, "Linear"), "n_grid must larger than 0"),
    ((10, 1, 3, "Grid", False, "Linear"), "Min value cannot be larger than max value"),
    ((3, 3, 2, "Grid", True, "Linear"), r"n_grid of integer should be less than \(max-min\)"),
    ((1, 10, 11, "Grid", True, "Linear"), r"n_grid of integer should be less than \(max-min\)"),
    ((-0.5, 1, 3, "Grid", False, "Logarithmic"), "Logarithm scale only allows value larger than 0"),
    ((0, 10, 3, "Grid", False, "Exponential"), r"Exponential scale only allows range \[0,10\)"),
    ((-1, 2, 3, "Grid", False, "Exponential"), r"Exponential scale only allows range \[0,10\)"),
])
def test_search_space_errors(arguments, message):
    keys = ("min_", "max_", "grid_", "method", "integer", "transform")
    with pytest.raises(ValueError, match="^" + message + "$"):
        ModelTunePanel._get_search_space(None, **dict(zip(keys, arguments)))


def refused_by_tune(panel, shown, model_type, cases):
    """Each case (tuned rows, fixed rows, message) on a fresh tab of ``model_type``: TUNE shows the
    message, stops the progress bar and searches nothing."""
    for tuned, fixed, message in cases:
        choose(panel.model_type_select, model_type)
        tab = Tab(panel)
        for key, values in tuned:
            tab.tuned(key, values)
        for key, value in fixed:
            tab.fixed(key, value)
        shown.clear()
        tab.tune()
        assert alert_texts(shown) == [message] and hidden(tab.progress)
        assert panel.search_result is None and panel.result_table.items == []


def test_refused_search_spaces_show_an_alert(experiment, shown):
    panel, tab = opened(experiment, "DecisionTree")
    tab.tune()
    assert alert_texts(shown) == ["No parameter is set"]
    assert hidden(tab.progress) and hidden(tab.register_card) and panel.result_table.items == []
    assert panel.model is not None and panel.search_result is None and tab.name.disabled is True
    cases = [
        ([("max_depth", ["Linear", "5", "2", "3"])], [], "Min value cannot be larger than max value"),
        # Each end and n_grid is read as the parameter's own field is, and named with what was typed.
        ([("max_depth", ["Linear", "1", "3", ""])], [], "n_grid of Max Depth must be a whole number between 1 and 10000; "
                                                        "got ''."),
        ([("max_depth", ["Linear", "", "3", "2"])], [], "Min of Max Depth must be a whole number between 1 and 10; "
                                                        "got ''."),
        ([("max_depth", ["Linear", "1", "3", "2.5"])], [], "n_grid of Max Depth must be a whole number between 1 and "
                                                           "10000; got '2.5'."),
        # Before: "Max Depth must be between 1 and 10; got 250." (a candidate never typed), "got 0." for
        # '0.102', and a Min of -3 named neither end.
        ([("max_depth", ["Linear", "1", "1e3", "5"])], [], "Max of Max Depth must be a whole number between 1 and 10; "
                                                           "got '1e3'."),
        ([("max_depth", ["Linear", "0.102", "3", "2"])], [], "Min of Max Depth must be a whole number between 1 and "
                                                             "10; got '0.102'."),
        ([("max_depth", ["Linear", "-3", "3", "2"])], [], "Min of Max Depth must be between 1 and 10; got '-3'."),
        ([("max_depth", ["Linear", "1", "3", "2"]), ("max_depth", ["Linear", "1", "4", "2"])], [],
         "Repeated tuning parameters are not allowed"),
        ([("max_depth", ["Linear", "1", "3", "2"])], [("max_depth", "2")],
         "Same parameter cannot be tuned and fixed at the same time"),
        ([], [("random_state", "1"), ("random_state", "2")],
         "Same parameter cannot be tuned and fixed at the same time"),
    ]
    refused_by_tune(panel, shown, "DecisionTree", cases)
    # Removed rows count as none.
    choose(panel.model_type_select, "DecisionTree")
    tab = Tab(panel)
    click(widgets_of(tab.tuned())[-1])
    shown.clear()
    tab.tune()
    assert alert_texts(shown) == ["No parameter is set"]


def test_a_search_repeats_click_after_click_and_follows_its_random_state(experiment, shown):
    panel, tab = opened(experiment, "DecisionTree")
    tab.tuned("max_depth", ["Linear", "1", "9", "9"])

    def best_and_scores():
        tab.tune()
        items = panel.result_table.items
        return items[0]["max_depth"], sorted((item["index"], item["AUC"]) for item in items)

    # Before, each click drew another validation split: the best depth went 3, 3, then 5.
    first = best_and_scores()
    assert [best_and_scores() for _ in range(2)] == [first, first]
    panel.random_state_field.v_model = "7"
    other = best_and_scores()
    assert other[1] != first[1]
    # Another panel on the same grid and seed finds the same.
    again, again_tab = opened(experiment, "DecisionTree")
    again_tab.tuned("max_depth", ["Linear", "1", "9", "9"])
    again.random_state_field.v_model = "7"
    again_tab.tune()
    assert sorted((item["index"], item["AUC"]) for item in again.result_table.items) == other[1]
    # A random search draws its candidates with the same seed.
    choose(panel.method_select, "Random")
    panel.grid_select.v_model = "3"
    tab.tune()
    drawn = panel.new_search_result["params"]
    tab.tune()
    assert panel.new_search_result["params"] == drawn
    choose(panel.method_select, "Grid")
    whole = "Random State must be a whole number between 0 and 10000; got %r."
    for text, said in (("", whole % ""), ("1.5", whole % "1.5"), ("-1", "Random State must be between 0 and 10000; got -1."),
                       ("10001", "Random State must be between 0 and 10000; got 10001.")):
        panel.random_state_field.v_model = text
        shown.clear()
        tab.tune()
        assert alert_texts(shown) == [said] and hidden(tab.progress) and hidden(tab.register_card)


def test_a_refused_search_hides_the_last_leaderboard(experiment, shown):
    panel, tab = opened(experiment, "DecisionTree")
    row = tab.tuned("max_depth", ["Linear", "1", "3", "3"])
    tab.tune()
    assert not hidden(tab.register_card) and len(panel.result_table.items) == 3
    # Before, the leaderboard of the last search stayed under the alert of a refused one.
    widgets_of(row)[3].v_model = "11"
    shown.clear()
    tab.tune()
    assert alert_texts(shown) == ["Max of Max Depth must be between 1 and 10; got '11'."]
    assert hidden(tab.register_card)
    widgets_of(row)[3].v_model = "3"
    tab.tune()
    assert not hidden(tab.register_card) and alert_texts(shown) == ["Max of Max Depth must be between 1 and 10; "
                                                                    "got '11'."]


def test_tuned_and_fixed_values_are_held_to_the_training_forms_bounds(experiment, shown):
    panel, tab = opened(experiment)
    row = tab.tuned("eta")
    # A learning rate of 0 learns nothing: its range starts one step above it.
    assert [widget.v_model for widget in widgets_of(row)[2:4]] == ["0.1", "1"]
    cases = [
        ([("eta", ["Linear", "0", "1", "3"])], [], "Min of Learning Rate must be a number above 0; got '0'."),
        ([("eta", ["Linear", "0.1", "1e3", "3"])], [], "Max of Learning Rate must be between 0 and 1; got '1e3'."),
        ([("n_estimators", ["Linear", "0", "10", "2"])], [], "Min of n_estimators must be between 1 and 1000; got '0'."),
        ([], [("eta", "0")], "Learning Rate must be a number above 0; got 0.0."),
        ([], [("reg_alpha", "11")], "L1 Regularization must be between 0 and 10; got 11.0."),
    ]
    refused_by_tune(panel, shown, "XGBoost", cases)


def test_a_grid_search_fills_the_chart_and_the_leaderboard(experiment, shown):
    panel, tab = opened(experiment, "DecisionTree")
    tab.tuned("max_depth", ["Linear", "1", "3", "3"])
    tab.tuned("criterion", [["gini", "log_loss"]])
    # A later row of the same text parameter replaces the earlier one.
    tab.tuned("criterion", [["gini", "entropy"]])
    tab.fixed("random_state", "7")
    tab.tune()
    assert alert_texts(shown) == [] and hidden(tab.progress) and not hidden(tab.register_card)
    assert tab.name.disabled is False
    params = panel.new_search_result["params"]
    assert panel.new_search_result is panel.search_result.value and len(params) == 6
    assert {(p["max_depth"], p["criterion"], p["random_state"]) for p in params} == {
        (depth, criterion, 7) for depth in (1, 2, 3) for criterion in ("gini", "entropy")}
    table = panel.result_table
    assert [header["value"] for header in table.headers] == [
        "index", "max_depth", "criterion", "random_state", "AUC", "register"]
    assert table.headers[-1] == {"text": "Register", "value": "register"}
    assert sorted(item["index"] for item in table.items) == list(range(6))
    for item in table.items:
        assert {key: item[key] for key in ("max_depth", "criterion")} == {
            key: params[item["index"]][key] for key in ("max_depth", "criterion")}
        assert round(item["AUC"], 4) == item["AUC"]
    scores = [item["AUC"] for item in table.items]
    assert scores == sorted(scores, reverse=True)
    assert (table.sort_metric, table.sort_asc) == ("AUC", scores[0] > scores[-1])
    result = panel.switch_dict["tune"]["latest_result"]
    assert (result.key, result.data, result.model) == ("tune", "Credit", panel.model.name)
    axes = {axis["name"]: axis for axis in result.options["parallelAxis"]}
    assert list(axes) == ["Index", "criterion", "max_depth", "random_state", "AUC"]
    assert axes["Index"]["data"] == list(range(6)) and axes["criterion"]["data"] == ["gini", "entropy"]
    assert (axes["max_depth"]["min"], axes["max_depth"]["max"]) == (None, None)
    assert axes["AUC"]["min"] is not None and result.options["style"]["overflow"] == "hidden"
    # Nothing is fitted or added to the zoo by a search.
    assert panel.model_zoo.models == {} and not hasattr(panel.model, "n_features_in_")


def test_random_search_and_two_metrics(experiment, shown):
    panel, tab = opened(experiment, "DecisionTree")
    choose(panel.method_select, "Random")
    panel.grid_select.v_model = "3"
    panel.metric_select.v_model = ["ACC", "AUC"]
    tab.tuned("max_depth", ["Linear", "1", "5", "5"])
    tab.tune()
    table = panel.result_table
    assert len(table.items) == 3 and len(panel.new_search_result["params"]) == 3
    assert [header["value"] for header in table.headers] == ["index", "max_depth", "ACC", "AUC", "register"]
    assert table.sort_metric == "ACC"
    # Only fixed parameters: one configuration, whose first and last rows are the same.
    choose(panel.method_select, "Grid")
    choose(panel.model_type_select, "DecisionTree")
    tab = Tab(panel)
    tab.fixed("max_depth", "2")
    tab.tune()
    assert len(panel.result_table.items) == 1 and panel.result_table.sort_asc is False
    assert panel.new_search_result["params"] == [{"max_depth": 2}]


def test_register_a_tuned_configuration(experiment, shown):
    panel, tab = opened(experiment, "DecisionTree")
    tab.tuned("max_depth", ["Linear", "1", "4", "4"])
    tab.tune()
    table = panel.result_table
    switches = []
    table.observe(lambda change: switches.append(change["new"]), "disable_btn")
    tab.name.v_model = "tuned tree"
    table.vue_click_btn(table.items[0])
    assert alert_texts(shown) == ["There can not be space in model name"]
    (refused,) = [item for item in shown if isinstance(item, v.Alert)]
    assert switches == [True, False] and hidden(tab.progress) and panel.model_zoo.models == {}
    tab.name.v_model = "tuned-tree"
    best = table.items[0]
    table.vue_click_btn(best)
    model = panel.model_zoo.get_model("tuned-tree")
    assert model is panel.model and model.max_depth == panel.new_search_result["params"][best["index"]]["max_depth"]
    assert "tuned-tree" in panel.model_zoo.run_logs and hidden(tab.progress)
    # The registration that went through takes the refusal's alert away.
    assert refused.v_model is False
    assert panel.snackbar.v_model is True and switches == [True, False, True, False]
    assert "Credit:tuned-tree" in experiment.get_mlflow_experiment().tags["models"].split(",")
    versions = panel.model_zoo.list_registered_models(name="tuned-tree")
    assert [int(version) for version in versions["Version"]] == [1] and versions["Tags"][0]["dataset"] == "Credit"
    # The same name again replaces the zoo's model and adds a version.
    other = next(item for item in table.items if item["max_depth"] != best["max_depth"])
    table.vue_click_btn(other)
    assert list(panel.model_zoo.models) == ["tuned-tree"]
    assert panel.model_zoo.get_model("tuned-tree").max_depth == other["max_depth"]
    assert sorted(int(version) for version in panel.model_zoo.list_registered_models(name="tuned-tree")["Version"]) == [
        1, 2]
    experiment.delete_model(name="tuned-tree", dataset="Credit")


def test_the_opener_and_an_experiment_without_split_data(experiment):
    whole = experiment.model_tune()
    assert drawer_of(whole).children[2].children[0].disabled is False
    whole = unsplit_experiment("flat-tune").model_tune()
    assert sole_alert_text(whole) == ["No splitted data is registered"]
    assert drawer_of(whole).children[2].children[0].items == []
