"""The leaderboard panel of registered models: listing per data set, parameter dialogs,
deleting, data-set changes, the opener's lock and an experiment without split data."""
import ipyvuetify as v
import pytest
from model_panel_helpers import (HOUSE_FEATURES, choose, content_of, data_select_disabled, drawer_of, sole_alert_text,
                                 unsplit_experiment)

from quorlin.dashboard import panels
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import ModelLeaderboardPanel
from quorlin.dashboard.panels.config import MODEL_PARAM_DICT
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier, QoDecisionTreeRegressor
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo

FIXED = [{"text": "Parameter", "value": "param"}, {"text": "Delete", "value": "delete"}]


def register(experiment, dataset_name, model, name):
    dataset = DataSet()
    dataset.load_registered_data(name=dataset_name)
    zoo = ModelZoo(dataset, experiment_name=dataset_name + ":" + experiment.name)
    zoo.add_model(model, name=name)
    zoo.train(name)
    experiment.register_model(name=name, modelzoo=zoo)


@pytest.fixture(scope="module")
def registered(experiment):
    """Two trees registered from the newer data set, "Credit", and one from "Houses"."""
    register(experiment, "Credit", QoDecisionTreeClassifier(max_depth=1, random_state=0), "shallow")
    register(experiment, "Credit", QoDecisionTreeClassifier(max_depth=4, random_state=0), "deep")
    register(experiment, "Houses", QoDecisionTreeRegressor(max_depth=2, random_state=0), "house-tree")
    return experiment


def card_rows(panel):
    return [item["Model"] for item in panel.leaderboard_out.items]


def test_the_newest_data_sets_models_with_scores_and_parameters(registered):
    assert {"ModelZooPanel", "ModelTunePanel", "ModelLeaderboardPanel"} <= set(panels.__all__)
    panel = ModelLeaderboardPanel(registered)
    assert panel.param_dict == {"leaderboard": {}} and panel.whole_panel is None
    assert panel.model_zoo.experiment_name == "Credit:panels"
    entry = panel.switch_dict["leaderboard"]
    assert (entry["display_name"], entry["icon"], entry["update_func"]) == ("Training", "mdi-application", None)
    whole = panel.show_panel()
    (card, spacer) = content_of(whole)
    assert card is panel.register_card and isinstance(spacer, v.Row) and spacer.children == []
    title = card.children[0]
    assert (title.tag, title.class_, title.style_, title.children) == (
        "div", "text-subtitle1", "font-size: 20px", ["Registered Model Leaderboard"])
    assert card.children[1].children == [panel.leaderboard_out]
    table = panel.leaderboard_out
    assert table.headers == [{"text": name, "value": name} for name in
                             ("Model", "train AUC", "test AUC", "train ACC", "test ACC")] + FIXED
    assert sorted(card_rows(panel)) == ["deep", "shallow"]
    scores = [item["test AUC"] for item in table.items]
    assert scores == sorted(scores, reverse=True)
    assert all(round(item[key], 4) == item[key] for item in table.items for key in item if key != "Model")
    # The dialogs cover the listed models, with the parameters of the listed version (reading every
    # model of the store would make the panel pay for the whole store).
    assert set(table.item_to_edit) == {"shallow", "deep"}
    assert dict(table.item_to_edit["deep"]["desserts"]) == {"max_depth": "4", "criterion": "gini",
                                                           "random_state": "0"}
    assert table.item_to_edit["deep"]["headers"] == ["Parameter", "Value"]
    assert (table.sort_metric, table.disable_btn) == ("", False)
    drawer = drawer_of(whole)
    assert drawer.children[0].children[1].children[0].children == ["Model Leaderboard"]
    assert drawer.children[2].children == [panel.dataset_select]
    assert panel.circular_progress.children[-1].children == ["Running: leaderboard..."]


def test_a_data_set_change_and_deleting(registered):
    panel = ModelLeaderboardPanel(registered)
    panel.show_panel()
    first_card = panel.register_card
    choose(panel.dataset_select, "Raw")
    assert panel.ds.name == "Houses" and panel.model_zoo.experiment_name == "Houses:panels"
    assert panel.register_card is not first_card and content_of(panel.whole_panel)[0] is panel.register_card
    assert card_rows(panel) == ["house-tree"]
    assert [header["value"] for header in panel.leaderboard_out.headers] == [
        "Model", "train MSE", "test MSE", "train MAE", "test MAE", "param", "delete"]
    # Deleting the only model leaves the card shown with the fixed headers and no rows.
    panel.leaderboard_out.vue_click_btn(panel.leaderboard_out.items[0])
    assert panel.leaderboard_out.items == [] and panel.leaderboard_out.headers == FIXED
    assert "d-none" not in panel.register_card.class_
    assert "house-tree" not in panel.model_zoo.list_registered_models()["Name"].tolist()
    assert "Houses:house-tree" not in registered.get_mlflow_experiment().tags["models"].split(",")
    choose(panel.dataset_select, "Processed")
    assert sorted(card_rows(panel)) == ["deep", "shallow"]
    panel.leaderboard_out.vue_click_btn(next(item for item in panel.leaderboard_out.items
                                             if item["Model"] == "shallow"))
    assert card_rows(panel) == ["deep"]


def test_the_opener_takes_the_lock_and_the_catalogue_follows_the_last_panel(experiment):
    locked, unlocked = data_select_disabled(experiment, experiment.model_leaderboard)
    assert locked is True and unlocked is False
    other = Experiment("houses-only")
    other.data_load("Houses")
    ModelLeaderboardPanel(other)
    assert MODEL_PARAM_DICT["QoLGBMClassifier"]["mono_decreasing_list"]["info"] == HOUSE_FEATURES


def test_an_experiment_without_split_data_shows_the_alert(experiment):
    panel = ModelLeaderboardPanel(unsplit_experiment("flat-board"))
    whole = panel.show_panel()
    assert sole_alert_text(whole) == ["No splitted data is registered"]
    assert drawer_of(whole).children[2].children == [panel.dataset_select] and panel.dataset_select.items == []
    assert panel.register_card is None and not panel.leaderboard_out.items and panel.model_zoo is not None
