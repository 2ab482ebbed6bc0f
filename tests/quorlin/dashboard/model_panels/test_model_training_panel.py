"""The "Model Training" panel driven as the page would: its form from the model catalogue,
training under versioned names, the trained and registered leaderboards, registering and
deleting, data-set and family changes; and the leaderboard tables it shares with the other
model panels."""
import math

import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest
from model_panel_helpers import (
    CREDIT_FEATURES,
    HOUSE_FEATURES,
    choose,
    click,
    content_of,
    data_select_disabled,
    drawer_of,
    hidden,
    opened_panel,
    small_dataset,
    sole_alert_text,
    unsplit_experiment,
)
from sklearn.tree import DecisionTreeClassifier

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import ModelZooPanel, modelzoo_panel
from quorlin.dashboard.panels.config import MODEL_DICT, MODEL_NAME_DICT, MODEL_NAME_GENERAL, MODEL_PARAM_DICT
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.models.wrappers.api import quorlin_sklearn_classifier

CLASSIFICATION_BOARD = ["Model", "Start Time", "Duration", "train AUC", "test AUC", "train ACC", "test ACC"]
REGRESSION_BOARD = ["Model", "Start Time", "Duration", "train MSE", "test MSE", "train MAE", "test MAE"]


class Tab:
    """The Training tab of a shown panel, by the positions of its widgets."""

    def __init__(self, panel):
        self.panel = panel
        content = content_of(panel.whole_panel)
        self.param_card, name_row, progress_row, self.trained_card, self.register_card, _ = content
        self.train_btn = name_row.children[1].children[0]
        self.progress = progress_row.children[0]
        self.table = self.trained_card.children[1].children[0]

    def cells(self):
        return self.param_card.children[1].children

    def train(self, name, **values):
        """Type ``name``, set the form's fields by parameter key and press "Train"."""
        keys = list(self.panel.model_param_dict[self.panel.model_obj])
        for key, value in values.items():
            self.panel.initial_params[keys.index(key)].v_model = value
        self.panel.name_wid.v_model = name
        click(self.train_btn)

    def row(self, name):
        (row,) = [row for row in self.table.desserts if row[0] == name]
        return row


def opened(experiment, family=None):
    panel = opened_panel(ModelZooPanel, experiment, family)
    return panel, Tab(panel)


def main_alert(panel):
    """The first widget of the panel's content area (an error alert when a click failed)."""
    return panel.whole_panel.children[1].children[0].children[0]


def alerts_under_settings(panel):
    return [child.children[0] for child in drawer_of(panel.whole_panel).children[-2].children
            if isinstance(child, v.Alert)]


def test_opening_on_the_newest_split_data_set(experiment):
    panel = ModelZooPanel(experiment)
    assert panel.switch_dict["train"]["output_area"] == [] and panel.whole_panel is None
    assert panel.param_dict == {"train": {}} and panel.switch_dict["train"]["display_name"] == "Training"
    whole = panel.show_panel()
    tab = Tab(panel)
    assert (panel.ds.name, panel.dataset_select.items, panel.dataset_select.v_model) == (
        "Credit", ["Processed", "Raw"], "Processed")
    assert panel.model_zoo.experiment_name == "Credit:panels" and panel.model_zoo.models == {}
    assert (panel.model_type, panel.model_obj, panel.model_name, panel.name_wid.v_model) == (
        "xgb", "QoXGBClassifier", "XGBoost", "XGBoost")
    assert panel.model_type_select.items == list(MODEL_NAME_GENERAL.values())
    assert [cell.children[0].label for cell in tab.cells()] == [
        "Max Depth", "n_estimators", "Learning Rate", "L1 Regularization", "L2 Regularization", "Random State",
        "Increasing Features", "Decreasing Features"]
    # The feature lists take half a row each: in a third of a laptop's card their labels were cut.
    assert [(cell.cols, cell.sm) for cell in tab.cells()] == [("12", "4")] * 6 + [("12", "6")] * 2
    assert [widget.v_model for widget in panel.initial_params] == ["2", "100", "0.3", "0", "1", "0", [], []]
    increasing = panel.initial_params[-2]
    assert increasing.multiple and increasing.items == CREDIT_FEATURES
    # Every monotonicity list of the shared catalogue offers the one list of feature names.
    lists = [param_info["info"] for param_infos in MODEL_PARAM_DICT.values() for key, param_info in param_infos.items()
             if key.startswith("mono_")]
    assert len(lists) == 16 and all(names is lists[0] for names in lists) and lists[0] == CREDIT_FEATURES
    # Only the trained leaderboard waits for a training; no model is registered yet.
    assert hidden(tab.progress) and hidden(tab.trained_card) and hidden(tab.register_card)
    assert tab.train_btn.children == ["Train"] and panel.circular_progress.children[-1].children == [
        "Running: train..."]
    drawer = drawer_of(whole)
    assert drawer.children[2].children == [panel.dataset_select, panel.model_type_select]
    assert drawer.children[-2].children[-1] is panel.snackbar
    assert panel.snackbar.children[0] == "Model Registered" and panel.snackbar.v_model is False


def test_the_opener_takes_the_experiments_lock(experiment):
    locked, unlocked = data_select_disabled(experiment, experiment.model_train)
    assert locked is True and unlocked is False


def test_versioned_names_and_the_trained_leaderboard(experiment):
    panel, tab = opened(experiment, "DecisionTree")
    for depth in ("1", "3", "5"):
        tab.train("m", max_depth=depth)
    tab.train("m_v2", max_depth="2")
    names = ["m", "m_v2", "m_v3", "m_v2_v2"]
    assert panel.model_zoo.list_model_names() == names and panel.repeated_model_dict == {"m": 3, "m_v2": 2}
    assert panel.model is panel.model_zoo.get_model("m_v2_v2") and panel.model.name == "m_v2_v2"
    assert hidden(tab.progress) and not hidden(tab.trained_card)
    assert tab.table.headers == CLASSIFICATION_BOARD and sorted(row[0] for row in tab.table.desserts) == sorted(names)
    test_auc = [row[4] for row in tab.table.desserts]
    assert test_auc == sorted(test_auc, reverse=True)
    assert all(round(value, 4) == value for row in tab.table.desserts for value in row[3:])
    # Fitting times carry their unit.
    assert all(row[2].endswith(" s") and float(row[2][:-2]) >= 0 for row in tab.table.desserts)
    assert all(isinstance(row[1], str) and len(row[1]) == 19 for row in tab.table.desserts)
    assert list(tab.table.item_to_edit) == names
    assert tab.table.item_to_edit["m_v3"] == {
        "desserts": [["criterion", "gini"], ["max_depth", "5"], ["random_state", "0"]],
        "headers": ["Parameter", "Value"]}
    # A free name is used as typed, even with a counter for it; so is the empty name.
    tab.train("", max_depth="1")
    assert panel.model_zoo.list_model_names()[-1] == ""
    # A family change keeps the zoo and its leaderboard; the form and the name start afresh.
    panel.name_wid.v_model = "typed"
    choose(panel.model_type_select, "GLM")
    assert (panel.model, panel.model_type, panel.model_obj, panel.name_wid.v_model) == (
        None, "linear", "QoLogisticRegression", "GLM")
    penalty, c_value, seed = [cell.children[0] for cell in tab.cells()]
    assert (penalty.label, penalty.items, penalty.v_model) == ("Penalty", ["l1", "l2", "elasticnet"], "l2")
    assert (c_value.label, seed.label) == ("C", "Random State")
    assert len(tab.table.desserts) == 5 and not hidden(tab.trained_card)


@pytest.mark.parametrize("family", ["XGBoost", "LightGBM"])
def test_trained_catalogue_models_get_the_bounded_thread_count(experiment, family):
    # The library's default is a thread per core; the panel's models fit as the internal fits do.
    panel, tab = opened(experiment, family)
    tab.train("threads", n_estimators="5")
    estimator = panel.model_zoo.get_model("threads").estimator
    assert estimator.get_params()["n_jobs"] == 1
    assert panel.model_zoo.leaderboard().loc["threads", "test AUC"] > 0.5


def test_refused_names_and_parameters(experiment):
    panel, tab = opened(experiment, "DecisionTree")
    before = panel.model
    # Each refused click says why once: the alert of the click before goes.
    for typed in ("a b", " lead", "trail "):
        tab.train(typed)
        assert alerts_under_settings(panel) == ["There can not be space in model name"]
    assert panel.model_zoo.models == {} and panel.model is not before and hidden(tab.progress)
    assert hidden(tab.trained_card) and tab.table.desserts == []
    tab.train("with\ttab")
    assert panel.model_zoo.list_model_names() == ["with\ttab"] and alerts_under_settings(panel) == []
    shown_rows = list(tab.table.desserts)
    # The form is read before the name: a value that does not convert ends the click, and the
    # panel says why above the tab, the progress bar stopped.
    for text in ("2.5", "2.0", ""):
        tab.train("x y", max_depth=text)
        assert main_alert(panel).children == ["Max Depth must be a whole number between 1 and 10; got "
                                              + repr(text) + "."] and hidden(tab.progress)
    assert alerts_under_settings(panel) == [] and tab.table.desserts == shown_rows
    # The field's bounds hold in the kernel too: nothing is trained outside them.
    for text in ("0", "11"):
        tab.train("deep", max_depth=text)
        assert main_alert(panel).children == ["Max Depth must be between 1 and 10; got " + text + "."]
        assert "deep" not in panel.model_zoo.list_model_names() and hidden(tab.progress)
    # A composed name taken before the first repeat is refused by the zoo; the counter moved on.
    tab.train("k_v2", max_depth="2")
    tab.train("k")
    tab.train("k")
    assert main_alert(panel).children == ["Model name k_v2 exists, please provide a new name."]
    assert panel.repeated_model_dict["k"] == 2 and hidden(tab.progress)


@pytest.mark.parametrize("data, family, key, text, message", [
    # A learning rate of 0 trains a constant model (XGBoost, GBDT) or is refused by the estimator.
    ("Processed", "XGBoost", "eta", "0", "Learning Rate must be a number above 0; got 0.0."),
    ("Processed", "LightGBM", "learning_rate", "0", "Learning Rate must be a number above 0; got 0.0."),
    ("Processed", "NeuralTree", "nn_lr", "0", "Learning Rate must be a number above 0; got 0.0."),
    ("Processed", "NeuralTree", "nn_temperature", "0", "Temperature must be a number above 0; got 0.0."),
    ("Processed", "GLM", "C", "0", "C must be a number above 0; got 0.0."),
    ("Raw", "GBDT", "alpha", "1", "Alpha must be a number between 0 and 1 (both excluded); got 1.0."),
])
def test_values_the_estimator_refuses_or_learns_nothing_from_are_refused(experiment, data, family, key, text,
                                                                          message):
    panel, _ = opened(experiment)
    choose(panel.dataset_select, data)
    choose(panel.model_type_select, family)
    tab = Tab(panel)
    tab.train("refused", **{key: text})
    assert main_alert(panel).children == [message]
    assert panel.model_zoo.models == {} and hidden(tab.progress)


def test_a_good_train_clears_the_alert_of_the_refused_one(experiment):
    panel, tab = opened(experiment, "XGBoost")
    tab.train("first", n_estimators="0")
    assert main_alert(panel).children == ["n_estimators must be between 1 and 1000; got 0."]
    tab.train("first", n_estimators="5")
    assert main_alert(panel) is tab.param_card and not any(isinstance(child, v.Alert)
                                                           for child in content_of(panel.whole_panel))
    assert panel.model_zoo.list_model_names() == ["first"]


def test_rendered_parameters_by_family(experiment):
    panel, tab = opened(experiment)
    increasing, decreasing = panel.initial_params[-2:]
    increasing.v_model, decreasing.v_model = ["Balance", "Mortgage"], ["Mortgage", "Utilization"]
    panel.initial_params[2].v_model = "0.5"
    params = panel._render_params()
    assert params == {"max_depth": 2, "n_estimators": 100, "eta": 0.5, "reg_alpha": 0.0, "reg_lambda": 1.0,
                      "random_state": 0, "monotone_constraints": (1, 1, 0, -1)}
    expected = {
        "LightGBM": {"verbose": -1, "monotone_constraints": (0, 0, 0, 0), "boosting_type": "gbdt",
                     "monotone_penalty": 0.0},
        "CatBoost": {"silent": True, "learning_rate": 0.1},
        "GAMINet": {"feature_names": CREDIT_FEATURES, "feature_types": ["numerical"] * 4,
                    "mono_increasing_list": [], "mono_decreasing_list": [], "interact_num": 10},
        "GLM": {"feature_names": CREDIT_FEATURES, "feature_types": ["numerical"] * 4, "penalty": "l2", "C": 1.0},
        "GBDT": {"loss": "log_loss", "learning_rate": 0.3},
    }
    for family, entries in expected.items():
        choose(panel.model_type_select, family)
        params = panel._render_params()
        assert {key: params[key] for key in entries} == entries
        assert not any(key.startswith("mono_") for key in params) or family == "GAMINet"
        MODEL_DICT[panel.model_obj](**params)
    choose(panel.model_type_select, "DecisionTree")
    depth, criterion, _ = panel.initial_params
    depth.v_model, criterion.v_model = "None", "none"
    assert panel._render_params() == {"max_depth": None, "criterion": "none", "random_state": 0}
    depth.v_model = " None"
    with pytest.raises(ValueError):
        panel._render_params()


def test_every_family_gets_its_form(experiment):
    panel, tab = opened(experiment)
    for family in MODEL_NAME_GENERAL.values():
        choose(panel.model_type_select, family)
        param_infos = MODEL_PARAM_DICT[panel.model_obj]
        assert [cell.children[0].label for cell in tab.cells()] == [param_info["label"] for param_info in param_infos.values()]
        assert panel.name_wid.v_model == family and isinstance(panel._render_params(), dict)


def test_register_and_delete_from_the_leaderboards(experiment):
    panel, tab = opened(experiment, "DecisionTree")
    tab.train("r1", max_depth="1")
    tab.train("r2", max_depth="4")
    switches = []
    tab.table.observe(lambda change: switches.append(change["new"]), "disable_click")
    tab.table.vue_click_btn(tab.row("r1"))
    assert switches == [True, False] and panel.snackbar.v_model is True and not hidden(tab.register_card)
    assert "Credit:r1" in experiment.get_mlflow_experiment().tags["models"].split(",")
    tab.table.vue_click_btn(tab.row("r2"))
    registered = panel.leaderboard_out
    assert registered.headers == ["Model", "train AUC", "test AUC", "train ACC", "test ACC"]
    assert sorted(row[0] for row in registered.desserts) == ["r1", "r2"]
    assert [row[2] for row in registered.desserts] == sorted((row[2] for row in registered.desserts), reverse=True)
    # The registered scores are the zoo's, rounded.
    scores = {row[0]: row[1:] for row in registered.desserts}
    log = panel.model_zoo.run_logs["r2"]
    assert scores["r2"] == [round(log[key], 4) for key in ("train AUC", "test AUC", "train ACC", "test ACC")]
    assert registered.item_to_edit["r2"]["desserts"][1] == ["max_depth", "4"]
    registered.vue_click_btn(next(row for row in registered.desserts if row[0] == "r1"))
    assert [row[0] for row in registered.desserts] == ["r2"] and not hidden(tab.register_card)
    assert "r1" not in panel.model_zoo.list_registered_models()["Name"].tolist()
    assert "Credit:r1" not in experiment.get_mlflow_experiment().tags["models"].split(",")
    registered.vue_click_btn(registered.desserts[0])
    assert registered.desserts == [] and hidden(tab.register_card)
    # Building the tab again while it is built changes nothing.
    panel._train_panel()
    assert panel.switch_dict["train"]["output_area"][3].children[1].children[0] is tab.table
    assert len(tab.table.desserts) == 2


def test_a_data_set_change_gives_a_new_zoo_and_tab(experiment):
    panel, tab = opened(experiment)
    tab.train("d", n_estimators="5")
    tab.train("d", n_estimators="5")
    panel.name_wid.v_model = "kept"
    choose(panel.dataset_select, "Raw")
    new_tab = Tab(panel)
    assert panel.ds.name == "Houses" and experiment.ds is panel.ds and panel.model is None
    assert (panel.model_obj, panel.model_zoo.experiment_name, panel.model_zoo.models) == (
        "QoXGBRegressor", "Houses:panels", {})
    assert new_tab.table is not tab.table and new_tab.table.desserts == [] and hidden(new_tab.trained_card)
    assert panel.initial_params[1].v_model == "100" and panel.name_wid.v_model == "kept"
    # The monotonicity choices keep the names read at construction.
    assert panel.initial_params[-1].items == CREDIT_FEATURES
    assert drawer_of(panel.whole_panel).children[-2].children[-1] is panel.snackbar
    new_tab.train("d", n_estimators="5", max_depth="1")
    new_tab.train("d", n_estimators="5", max_depth="3")
    assert panel.model_zoo.list_model_names() == ["d", "d_v3"]
    assert new_tab.table.headers == REGRESSION_BOARD
    test_mse = [row[4] for row in new_tab.table.desserts]
    assert test_mse == sorted(test_mse)
    for family in MODEL_NAME_GENERAL.values():
        choose(panel.model_type_select, family)
        assert panel.model_obj == MODEL_NAME_DICT[panel.inverse_name_dict[family]][0]
        assert len(new_tab.cells()) == len(MODEL_PARAM_DICT[panel.model_obj])
    choose(panel.dataset_select, "Processed")
    assert panel.ds.name == "Credit" and panel.model_obj == "QoMoEClassifier"


def _train_and_register(zoo, name, depth, register_as=None):
    zoo.add_model(QoDecisionTreeClassifier(max_depth=depth, random_state=0), name=name, replace=True)
    zoo.train(name)
    zoo.register(name, register_name=register_as)


def test_the_registered_leaderboard_and_parameter_tables(experiment):
    panel = ModelZooPanel(experiment)
    houses = DataSet()
    houses.load_registered_data(name="Houses")
    credit = DataSet()
    credit.load_registered_data(name="Credit")
    from quorlin.models import QoDecisionTreeRegressor

    # "dash-name": two versions from another data set, then one from the panel's.
    houses_zoo = ModelZoo(houses, experiment_name="Houses:panels")
    for _ in range(2):
        houses_zoo.add_model(QoDecisionTreeRegressor(max_depth=2), name="dash-name", replace=True)
        houses_zoo.train("dash-name")
        houses_zoo.register("dash-name")
    credit_zoo = ModelZoo(credit, experiment_name="Credit:panels")
    _train_and_register(credit_zoo, "dash-name", 2)
    # "twice": two versions from the panel's data set; the store lists the newest first, so it
    # qualifies and is scored.
    _train_and_register(credit_zoo, "twice", 1)
    _train_and_register(credit_zoo, "twice", 3)
    first_scores = dict(credit_zoo.run_logs["twice"])
    # From the same data set in another tracking-store experiment, and a class outside the catalogue.
    _train_and_register(ModelZoo(credit, experiment_name="elsewhere"), "foreign", 2)
    wrapped = quorlin_sklearn_classifier("wrapped", DecisionTreeClassifier(max_depth=2, random_state=0))
    credit_zoo.add_model(wrapped, name="wrapped")
    credit_zoo.train("wrapped")
    credit_zoo.register("wrapped")

    board = panel._get_registered_leaderboard()
    assert list(board.columns) == ["Model", "train AUC", "test AUC", "train ACC", "test ACC"]
    assert sorted(board["Model"]) == ["dash-name", "foreign", "twice", "wrapped"]
    assert list(board["test AUC"]) == sorted(board["test AUC"], reverse=True)
    twice = board[board["Model"] == "twice"].iloc[0]
    assert twice["test AUC"] == pytest.approx(first_scores["test AUC"]) and twice["train ACC"] == pytest.approx(
        first_scores["train ACC"])
    tables = panel._get_registered_model_params()
    assert {"dash-name", "twice", "foreign", "wrapped"} <= set(tables)
    assert dict(tables["twice"]["desserts"])["max_depth"] == "3"
    assert tables["wrapped"] == {"desserts": [], "headers": ["Parameter", "Value"]}
    assert panel._get_trained_leaderboard().equals(board)
    # A data set that is not one of the experiment's: only the data-set condition remains.
    small_dataset("credit", rows=200).register(name="Loose")
    loose = DataSet()
    loose.load_registered_data(name="Loose")
    _train_and_register(ModelZoo(loose, experiment_name="Loose:panels"), "loose-model", 2)
    try:
        panel.load_experiment_data("Loose")
        empty = panel._get_registered_leaderboard()
        assert empty.shape == (0, 0) and list(empty.columns) == []
        assert list(panel._get_trained_leaderboard()["Model"]) == ["loose-model"]
    finally:
        panel.load_experiment_data("Credit")
    for name in ("dash-name", "twice", "foreign", "wrapped"):
        experiment.delete_model(name=name, dataset="Credit")


def test_leaderboards_place_missing_scores_last():
    frame = pd.DataFrame({"Model": ["a", "b", "c"], "test AUC": [0.5, np.nan, 0.7]})
    assert list(modelzoo_panel.sort_leaderboard(frame)["Model"]) == ["c", "a", "b"]
    frame = pd.DataFrame({"Model": ["a", "b", "c"], "test MSE": [np.nan, 2.0, 1.0], "test AUC": [1, 2, 3]})
    assert list(modelzoo_panel.sort_leaderboard(frame)["Model"]) == ["c", "b", "a"]
    # Missing scores cross the widget channel as text, which carries no NaN.
    assert modelzoo_panel.frame_rows(frame.round(4))[0] == ["a", "NaN", 1]
    assert modelzoo_panel.cell_value(np.float64(math.inf)) == "inf" and modelzoo_panel.cell_value(np.int64(3)) == 3


def test_row_records_hold_each_cell_as_the_channel_carries_it():
    frame = pd.DataFrame({
        "Model": ["a", "b", "c"], "finite": [0.5, 0.25, 1.0], "gaps": [1.0, np.nan, -np.inf], "count": [1, 2, 3],
        "flag": [True, False, True], "small": np.array([1, 2, 3], dtype=np.uint8),
        "mixed": [np.float64(1.5), (1, np.int64(2)), None], "nullable": pd.array([1.0, None, 2.0], dtype="Float64"),
        "when": pd.to_datetime(["2020-01-01"] * 3), "kind": pd.Categorical(["x", "y", "x"])})
    records = modelzoo_panel.frame_items(frame)
    by_cell = [{column: modelzoo_panel.cell_value(value) for column, value in zip(frame.columns, row)}
               for row in frame.itertuples(index=False, name=None)]
    assert [[(type(value), repr(value)) for value in record.values()] for record in records] == \
        [[(type(value), repr(value)) for value in record.values()] for record in by_cell]
    assert records[1]["gaps"] == "NaN" and records[2]["gaps"] == "-inf" and records[1]["mixed"] == [1, 2]
    assert modelzoo_panel.frame_items(frame.iloc[:0]) == [] and modelzoo_panel.frame_items(frame[[]]) == []


def test_other_experiments_share_the_catalogue_and_unsplit_data_shows_the_alert(experiment):
    panel, tab = opened(experiment)
    other = Experiment("other")
    other.data_load("Houses")
    ModelZooPanel(other)
    choose(panel.model_type_select, "LightGBM")
    assert panel.initial_params[-1].items == HOUSE_FEATURES
    lonely = ModelZooPanel(unsplit_experiment("flat"))
    whole = lonely.show_panel()
    assert sole_alert_text(whole) == ["No splitted data is registered"]
    (alert,) = content_of(whole)
    assert drawer_of(whole).children[2].children == [lonely.dataset_select, lonely.model_type_select]
    assert lonely.dataset_select.items == [] and lonely.model_zoo is not None
    # A family change without the tab changes the choice only.
    choose(lonely.model_type_select, "RandomForest")
    assert lonely.model_obj == "QoRandomForestRegressor" and lonely.name_wid.v_model == "RandomForest"
    assert content_of(whole) == [alert]
