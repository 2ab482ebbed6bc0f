"""The dashboard on a data set of one's own, as the README walks it: a table with a text column,
encoded and preprocessed, split, given to ``exp.data_load(ds, register_name=...)``, a model zoo
over it with its models registered, then every model panel. The user's data set stays as it was
(whatever Data Processing does), and every panel scores the models on the table they were trained
on, or says in its own words why it cannot."""
import time

import ipyvuetify as v
import ipywidgets
import numpy as np
import pandas as pd
import pytest
from dashboard_store import listed_loads, open_every_tab

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import (DataProcessingPanel, ExplainabilityPanel, FairnessPanel, ModelComparePanel,
                                      ModelLeaderboardPanel, ModelTestPanel, ModelZooPanel, WeaknessSlicingPanel)
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo

REGIONS = ["East", "West", "North"]


def own_table(n=240, seed=0):
    rng = np.random.RandomState(seed)
    table = pd.DataFrame({"x1": rng.normal(size=n), "region": rng.choice(REGIONS, n), "x2": rng.normal(size=n)})
    table["y"] = (table["x1"] + (table["region"] == "East") - 0.5 * table["x2"] + rng.normal(size=n) > 0.3).astype(int)
    return table, pd.DataFrame({"gender": rng.choice(["F", "M"], n)})


def own_split(ds, split):
    """The user's split: a random one, or rows of one's own choosing (a third of them test)."""
    if split == "set_random_split":
        ds.set_random_split(test_ratio=0.3, random_state=0)
    elif split == "set_train_idx":
        order = np.random.RandomState(7).permutation(ds.shape[0])
        ds.set_train_idx(np.sort(order[80:]))
        ds.set_test_idx(np.sort(order[:80]))


def own_dataset(encode="onehot", split="set_random_split"):
    """The README's road up to data_load: the text column encoded (one-hot), the table split."""
    table, protected = own_table()
    ds = DataSet(name="table")
    ds.load_dataframe(table)
    ds.set_target("y")
    ds.set_protected_data(protected)
    if encode:
        ds.encode_categorical(features=["region"], method=encode)
        ds.preprocess()
    own_split(ds, split)
    return ds


def state_of(ds):
    """What the user's data set holds: its name, preprocessed table, raw table and split rows."""
    return (ds.name, ds.data.copy(), ds.raw_data.copy(), list(ds.train_idx), list(ds.test_idx), ds.is_splitted())


def assert_unchanged(ds, before):
    name, data, raw, train, test, split = before
    assert (ds.name, ds.is_splitted(), list(ds.train_idx), list(ds.test_idx)) == (name, split, train, test)
    pd.testing.assert_frame_equal(ds.data, data)
    pd.testing.assert_frame_equal(ds.raw_data, raw)


def store_unchecked(zoo, name):
    """Put the zoo's model ``name`` into the store through the registration proper, which checks
    nothing: a model that reached the store by another road (an older store, another tool)."""
    zoo._register_model(name, zoo.get_model(name), experiment_id=zoo.experiment_id)


def train_and_register(experiment, ds, unchecked=False):
    """Two trees on ``ds``, registered for the experiment (or, ``unchecked``, stored past every
    registration's checks, as a model that reached the store by another road)."""
    zoo = ModelZoo(ds)
    for depth in (2, 3):
        zoo.add_model(QoDecisionTreeClassifier(max_depth=depth, random_state=0), name="tree%d" % depth)
    zoo.train_all()
    for name in zoo.list_model_names():
        if unchecked:
            store_unchecked(zoo, name)
        else:
            experiment.register_model(name, zoo)
    return zoo


def bin_and_register(page_event, page_sync, dp, method, bins, feature):
    """Ticks every feature, bins one of them, and registers the result keeping the data set's split."""
    page_event(dp, "select_features", [row for row in dp.used_rows if row["name"] != "y"])
    page_sync(dp.binning_widget, binning_method=method, number_bins=bins, selected_features=[feature])
    page_event(dp.binning_widget, "set")
    dialog = dp.other_setting_widget
    assert dialog.split is False
    # The registry orders data sets by their update time, to the second: the processed one comes later.
    time.sleep(1.1)
    page_event(dialog, "split_func")
    assert dp.status == "success", dp.msg


def alerts(widget, kind="error"):
    """The texts of the alerts of ``kind`` anywhere in a panel's widget tree."""
    found = []
    if isinstance(widget, v.Alert) and widget.type == kind:
        found.append(" ".join(map(str, widget.children)))
    for child in getattr(widget, "children", None) or []:
        if isinstance(child, ipywidgets.Widget):
            found.extend(alerts(child, kind))
    return found


@pytest.fixture
def drawn(monkeypatch):
    """The options of every chart a panel draws (each goes through the dashboard's chart fitting)."""
    import quorlin.dashboard._chart_fit as fit

    charts = []
    real = fit.lumaplot_plot

    def record(options, **arguments):
        charts.append(options)
        return real(options, **arguments)

    monkeypatch.setattr(fit, "lumaplot_plot", record)
    return charts


def results(panel, *tabs):
    return [panel.switch_dict[tab]["latest_result"] is not None for tab in tabs]


def run_every_model_panel(experiment, drawn):
    """Open every model panel with its defaults and run its main action; per panel (error
    alerts, charts drawn, whether each of its result tabs has a result)."""
    out = {}

    def opened(panel_class):
        panel = panel_class(experiment, data_select_disable=True)
        panel.show_panel()
        return panel

    start = len(drawn)
    board = opened(ModelLeaderboardPanel)
    listed = [item["Model"] for item in board.leaderboard_out.items]
    scores = [item["test AUC"] for item in board.leaderboard_out.items]
    out["leaderboard"] = (alerts(board.whole_panel), sorted(listed), all(0 < score <= 1 for score in scores))

    training = opened(ModelZooPanel)
    name_row = training.whole_panel.children[1].children[0].children[1]
    training.initial_params[1].v_model = "5"  # a few trees keep the default family quick
    name_row.children[1].children[0].fire_event("click", None)
    trained = training.switch_dict["train"]["output_area"][3].children[1].children[0].desserts
    registered = sorted(row[0] for row in training.leaderboard_out.desserts)
    out["training"] = (alerts(training.whole_panel), registered, len(trained))

    for key, panel_class, tabs in (
            ("model_test", ModelTestPanel, ("performance", "reliability", "robustness", "resilience")),
            ("compare", ModelComparePanel, ("performance", "reliability", "robustness", "resilience")),
            ("weakness", WeaknessSlicingPanel, ("diagnose",)),
            ("explainability", ExplainabilityPanel, ("global", "local"))):
        before = len(drawn)
        panel = opened(panel_class)
        if len(tabs) > 1:
            # Each tab runs when it is opened: the user looks at every one.
            open_every_tab(panel)
        out[key] = (alerts(panel.whole_panel), len(drawn) - before, results(panel, *tabs))

    before = len(drawn)
    fairness = opened(FairnessPanel)
    fairness.select_feature.v_model = "gender"
    fairness.category_change(fairness.select_feature, "change", "gender")
    fairness.add_one_line(fairness.add_but, "click", None)
    fairness.selected_item.v_model = 1
    fairness.switch_btn(fairness.selected_item, "change", 1)
    out["fairness"] = (alerts(fairness.whole_panel), len(drawn) - before, results(fairness, "metrics"))
    assert len(drawn) > start
    return out


@pytest.mark.parametrize("process", [False, True], ids=["as-loaded", "after-data-processing"])
def test_the_readme_road_on_a_data_set_of_ones_own(module_mlflow_home, screen_reported, drawn, process):
    ds = own_dataset()
    assert ds.all_feature_names == ["x1", "region_North", "region_West", "x2", "y"]
    before = state_of(ds)
    suffix = "processed" if process else "plain"
    experiment = Experiment("own-road-" + suffix)
    experiment.data_load(ds, register_name="mine-" + suffix)
    before = ("mine-" + suffix,) + before[1:]
    assert_unchanged(ds, before)
    if process:
        # Locked to the experiment's one data set, Data Processing offers it as registered,
        # encoded and split, and keeps its split.
        page = experiment.data_process()
        assert alerts(page) == []
        processing = DataProcessingPanel(experiment, data_select_disable=True)
        processing.show_panel()
        assert processing.ds is not ds and processing.ds is not experiment.ds
        assert sorted(row["name"] for row in processing.dp.rows) == ["region_North", "region_West", "x1", "x2", "y"]
        assert processing.dp.other_setting_widget.split is False
        assert_unchanged(ds, before)
        assert_unchanged(experiment.ds, before)
    # The README's next step works on the data set as the user left it.
    zoo = train_and_register(experiment, ds)
    assert sorted(zoo.leaderboard().index) == ["tree2", "tree3"]
    outcome = run_every_model_panel(experiment, drawn)
    assert outcome["leaderboard"] == ([], ["tree2", "tree3"], True)
    assert outcome["training"] == ([], ["tree2", "tree3"], 1)
    for key in ("model_test", "compare", "weakness", "explainability", "fairness"):
        errors, charts, done = outcome[key]
        assert errors == [] and charts > 0 and all(done), (key, outcome[key])
    assert_unchanged(ds, before)


def test_data_processing_keeps_the_encoding_and_split_of_its_own_copy(module_mlflow_home, screen_reported,
                                                                       page_event, page_sync):
    ds = own_dataset()
    # A step recorded but never run is not part of the registered table: processing leaves it out.
    ds.scale_numerical(features=["x1"], method="standardize")
    experiment = Experiment("own-processing")
    experiment.support_multiple_datasets()
    experiment.data_load(ds, register_name="mine-kept")
    before = state_of(ds)
    processing = DataProcessingPanel(experiment)
    processing.show_panel()
    assert processing.ds.get_preprocessor().get_status()["pending_steps"] == []
    bin_and_register(page_event, page_sync, processing.dp, "Uniform", "3", "x2")
    assert_unchanged(ds, before)

    stored = DataSet()
    stored.load_registered_data("mine-kept_md_own-processing")
    # The user's encoding, the user's split, the panel's binning on top; x1 was never scaled.
    assert stored.all_feature_names == ["x1", "region_North", "region_West", "x2", "y"]
    assert (list(stored.train_idx), list(stored.test_idx)) == (before[3], before[4])
    assert stored.data["x2"].nunique() == 3
    pd.testing.assert_series_equal(stored.data["x1"], before[1]["x1"])
    source = stored.meta_info.tags["preprocessing"]["source"]
    assert source == {"dataset": "mine-kept", "version": 1, "steps_kept": ["categorical_encoding (onehot) of 'region'"],
                      "split": "kept"}
    description = stored.list_registered_data(name="mine-kept_md_own-processing")["Description"].iloc[0]
    assert description == ("Processed in the data processing panel from the registered data set 'mine-kept' "
                           "(version 1), on top of its own preprocessing (categorical_encoding (onehot) of "
                           "'region'), keeping its train/test split.")
    # Asked for, a new split replaces the registered one, and the record says so.
    dialog = processing.dp.other_setting_widget
    page_sync(dialog, split=True, split_ratio="0.5")
    page_event(dialog, "split_func")
    again = DataSet()
    again.load_registered_data("mine-kept_md_own-processing")
    assert len(again.test_idx) == 120 and again.meta_info.tags["preprocessing"]["source"]["split"] == "new"
    assert_unchanged(ds, before)


@pytest.mark.parametrize("opener", ["model_leaderboard", "model_train", "model_test", "test_weakness", "model_compare",
                                    "test_fairness", "test_explainability"])
def test_models_trained_on_another_table_are_named_in_the_panels_words(unscorable, opener):
    """Registered before it was encoded, the data set holds text where the models were trained
    on numbers: each panel says which model, which data set and layer, and what to do."""
    page = getattr(unscorable, opener)()
    texts = alerts(page)
    assert texts, opener
    said = ("The model 'tree2' cannot score the data set 'mine-raw' as it is registered (its preprocessed "
            "table, on which the panels test models): QoDecisionTreeClassifier needs numbers, but X holds text in "
            "column 'region'")
    assert any(text.startswith(said) for text in texts), texts
    assert all("ModelZoo(exp.get_dataset())" in text and "exp.data_load(ds, register_name=..., override=True)"
               in text for text in texts if text.startswith("The model"))


@pytest.fixture(scope="module")
def unscorable(module_mlflow_home, screen_reported):
    ds = own_dataset(encode=False)
    experiment = Experiment("own-unscorable")
    experiment.data_load(ds, register_name="mine-raw")
    ds.encode_categorical(features=["region"], method="ordinal")
    ds.preprocess()
    # The experiment and the zoo refuse models of the data set as it is now; they reach the store
    # from an older store or another road, and the panels must still say what they cannot do.
    with pytest.raises(ValueError, match="'region' holds numbers, where the registered version holds text"):
        train_and_register(experiment, ds)
    train_and_register(experiment, ds, unchecked=True)
    return experiment


def test_a_model_that_cannot_score_leaves_the_others_on_the_leaderboard(module_mlflow_home, screen_reported,
                                                                         monkeypatch):
    table, _ = own_table()
    ds = DataSet(name="numbers")
    ds.load_dataframe(table.drop(columns=["region"]))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    experiment = Experiment("own-narrow")
    experiment.data_load(ds, register_name="mine-numbers")
    zoo = ModelZoo(ds)
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2), name="wide")
    zoo.train("wide")
    experiment.register_model("wide", zoo)
    # A model trained on one feature of the two, under the data set's name, which reached the
    # store by another road (the experiment and the zoo refuse it).
    ds.set_inactive_features(["x2"])
    narrow = ModelZoo(ds)
    narrow.add_model(QoDecisionTreeClassifier(max_depth=2), name="narrow")
    narrow.train("narrow")
    with pytest.raises(ValueError, match="'x2' is active in the registered version, not in the data set now"):
        experiment.register_model("narrow", narrow)
    with pytest.raises(ValueError, match="'x2' is active in the registered version, not in the data set now"):
        narrow.register("narrow")
    store_unchecked(narrow, "narrow")
    board = ModelLeaderboardPanel(experiment)
    board.show_panel()
    assert [item["Model"] for item in board.leaderboard_out.items] == ["wide"]
    (note,) = alerts(board.board_notes)
    assert note.startswith("The model 'narrow' cannot score the data set 'mine-numbers' as it is registered")
    # Nothing was written since, yet the next opening tries the model again (a module its file
    # needs may have been defined since) and says the same.
    loads = listed_loads(monkeypatch)
    for _ in range(2):
        loads.clear()
        again = ModelLeaderboardPanel(experiment)
        again.show_panel()
        assert loads == ["narrow"]
        assert [item["Model"] for item in again.leaderboard_out.items] == ["wide"]
        assert alerts(again.board_notes) == [note]


def registered_test_rows_trained_on(before, ds):
    """How many of the registered test rows ``ds``'s train split holds now (counted apart from the toolkit)."""
    return len(set(before[4]) & set(ds.train_idx.tolist())), len(set(before[4]))


RETRAIN = "train the model on the data set as registered (ModelZoo(exp.get_dataset()))"


@pytest.mark.parametrize("change, said, way_out", [
    ("split", "Its split differs: its train split holds {seen} of the {test} test rows of the registered version "
              "({share} %), so a model trained on it would be scored on rows it was trained on.", RETRAIN),
    ("column", "Its active columns differ: 'x2' is active in the registered version, not in the data set now.",
     RETRAIN),
    ("preprocessing", "Its preprocessing differs: the values of 'x1' are not those of the registered version.",
     RETRAIN),
    # A split that trains on none of the registered test rows has no leak to warn of: what differs is said.
    ("fewer train rows", "Its split differs: its train split holds none of the 72 test rows of the registered "
                         "version, but other rows than the registered train split (5 rows of the registered train "
                         "split are not in it).", RETRAIN),
    ("split after registering", "It is split, where the registered version is not (the model panels offer split "
                                "data sets only).",
     "split it in Data Processing (exp.data_process()) and train the model on the processed data set "
     "(ModelZoo(exp.get_dataset(processed=True)))"),
])
def test_a_model_trained_after_the_data_set_changed_is_refused_by_name(module_mlflow_home, screen_reported,
                                                                      change, said, way_out):
    """The panels score every model on the data set as registered: a model trained after its split, its
    columns or its preprocessing changed is refused with what changed and the way out, and the
    leaderboard keeps only what it can score fairly."""
    unsplit = change == "split after registering"
    ds = own_dataset(split=None if unsplit else "set_random_split")
    change = change.replace(" ", "-")
    experiment = Experiment("own-changed-" + change)
    experiment.data_load(ds, register_name="mine-" + change)
    before = state_of(ds)
    if unsplit:
        own_split(ds, "set_random_split")
    zoo = ModelZoo(ds)
    zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0), name="as-registered")
    zoo.train("as-registered")
    if not unsplit:
        experiment.register_model("as-registered", zoo)
    if change == "split":
        ds.set_random_split(random_state=1)
        seen, test = registered_test_rows_trained_on(before, ds)
        assert 0 < seen < test
        said = said.format(seen=seen, test=test, share=format(100 * seen / test, ".1f"))
    elif change == "fewer-train-rows":
        ds.set_train_idx(ds.train_idx[:-5])
    elif change == "column":
        ds.set_inactive_features(["x2"])
    elif change == "preprocessing":
        ds.scale_numerical(features=["x1"], method="minmax")
        ds.preprocess()
    changed = ModelZoo(ds)
    changed.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0), name="changed")
    changed.train("changed")
    with pytest.raises(ValueError) as refused:
        experiment.register_model("changed", changed)
    assert str(refused.value) == (
        "The model 'changed' is not registered: the data set 'mine-" + change + "' of its model zoo has changed "
        "since it was registered (version 1), and the panels score every model on the registered version. "
        + said + " Register the data set as it is now under a new name (exp.data_load(ds, register_name=..., "
        "override=True)) before you register its models, or " + way_out + " and register that one.")
    # Refused before anything changed: nothing in the store, nothing in the experiment's tags.
    models = experiment.get_mlflow_experiment().tags["models"]
    assert models == ("{}" if unsplit else "mine-" + change + ":as-registered")
    assert "changed" not in changed.list_registered_models()["Name"].tolist()
    if unsplit:
        return
    board = ModelLeaderboardPanel(experiment, data_select_disable=True)
    board.show_panel()
    assert [item["Model"] for item in board.leaderboard_out.items] == ["as-registered"]
    # The way out the message names: a zoo on the data set as registered.
    again = ModelZoo(experiment.get_dataset())
    again.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0), name="retrained")
    again.train("retrained")
    experiment.register_model("retrained", again)


@pytest.mark.parametrize("split", ["set_train_idx", "set_random_split"])
def test_the_readme_road_through_data_processing_in_a_default_experiment(module_mlflow_home, screen_reported,
                                                                         page_event, page_sync, drawn, split):
    """Encoded, preprocessed and split, then registered: Data Processing of a default (single data set)
    experiment offers the data set as it is, keeps its split, and the model panels work on the result."""
    ds = own_dataset(split=split)
    experiment = Experiment("own-default-" + split)
    experiment.data_load(ds, register_name="mine-" + split)
    before = state_of(ds)
    page = experiment.data_process()
    assert alerts(page) == []
    (select,) = page.children[0].children[2].children
    assert (select.disabled, select.items, select.v_model) == (True, ["Raw"], "Raw")
    processing = DataProcessingPanel(experiment, data_select_disable=True)
    processing.show_panel()
    assert sorted(row["name"] for row in processing.dp.rows) == ["region_North", "region_West", "x1", "x2", "y"]
    bin_and_register(page_event, page_sync, processing.dp, "Quantile", "4", "x1")
    assert_unchanged(ds, before)
    processed = experiment.get_dataset(processed=True)
    assert processed.name == "mine-" + split + "_md_own-default-" + split
    assert (list(processed.train_idx), list(processed.test_idx)) == (before[3], before[4])
    assert processed.data["x1"].nunique() == 4
    assert processed.meta_info.tags["preprocessing"]["source"]["split"] == "kept"
    # The model panels of a default experiment work on its newest split data set, the processed one.
    zoo = ModelZoo(processed)
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name="tree")
    zoo.train("tree")
    experiment.register_model("tree", zoo)
    tested = ModelTestPanel(experiment, data_select_disable=True)
    start = len(drawn)
    tested.show_panel()
    assert tested.ds.name == processed.name and tested.target_model_select.v_model == "tree"
    assert alerts(tested.whole_panel) == [] and len(drawn) > start


def test_a_model_fitted_on_the_text_the_table_holds_encoded(module_mlflow_home, screen_reported):
    """A CatBoost model fitted on the text column that the data set was registered with encoded: its
    alert says so in the toolkit's words, and the panels open on a model that can score."""
    from quorlin.models import QoCatBoostClassifier

    ds = own_dataset(encode="ordinal")
    experiment = Experiment("own-text")
    experiment.data_load(ds, register_name="mine-text")
    train_and_register(experiment, ds)
    ds.reset_preprocess()
    own_split(ds, "set_random_split")
    text = ModelZoo(ds)
    text.add_model(QoCatBoostClassifier(iterations=10, depth=2, verbose=0, cat_features=[1], thread_count=1),
                   name="a-catboost")
    text.train("a-catboost")
    with pytest.raises(ValueError, match="'region' holds text, which the registered version holds encoded as "
                                         "numbers"):
        experiment.register_model("a-catboost", text)
    with pytest.raises(ValueError, match="'region' holds text, which the registered version holds encoded"):
        text.register("a-catboost")
    store_unchecked(text, "a-catboost")
    said = ("The model 'a-catboost' cannot score the data set 'mine-text' as it is registered (its preprocessed "
            "table, on which the panels test models): it was fitted on text in the column 'region', which the "
            "registered table holds encoded, as numbers. Train the model on the data set as registered "
            "(ModelZoo(exp.get_dataset())) and register it again, or register the data set as the model was "
            "trained on it, encoded, preprocessed and split (exp.data_load(ds, register_name=..., override=True)).")
    for panel_class in (ModelTestPanel, ExplainabilityPanel, WeaknessSlicingPanel):
        panel = panel_class(experiment, data_select_disable=True)
        panel.show_panel()
        chosen = getattr(panel, "target_model_select", panel.model_select)
        assert panel.model_list[0] == "a-catboost" and chosen.v_model == "tree2", panel_class
        assert alerts(panel.whole_panel) == [], panel_class
    chosen.v_model = "a-catboost"
    chosen.fire_event("change", "a-catboost")
    assert alerts(panel.whole_panel) == [said]
