"""A store that lives for months: experiment links past the tracking library's tag limit,
registrations that finish whole or leave nothing, the registry hub's views after mixed ways
of registering, and panel actions whose store requests do not grow with the store."""
import numpy as np
import pytest
from dashboard_store import listed_loads
from mlflow import MlflowClient
from mlflow.exceptions import MlflowException

from quorlin.utils._store.tag_sets import TAG_VALUE_LIMIT, pieces_of, set_members, set_writes
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
from quorlin.dashboard.panels.registry_panel import RegistryPanel
from quorlin.dashboard.panels.test_panel import ModelTestPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier, QoLogisticRegression
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.testsuite.utils._board_scores import wait_for_kept_rows
from quorlin.utils import registry
from quorlin.utils._store import searches as _store_searches
from quorlin.utils._store import memo as _store_memo
from quorlin.utils.mlflow import open_store
from quorlin.utils.results import ValidationResult
from quorlin.utils._warning import QuorlinWarning


def split_dataset(name, seed=0, n=120):
    rng = np.random.RandomState(seed)
    import pandas as pd

    frame = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n)})
    frame["y"] = (frame["x1"] - frame["x2"] + rng.normal(scale=0.5, size=n) > 0).astype(int)
    dataset = DataSet(name=name)
    dataset.load_dataframe(frame)
    dataset.set_target("y")
    dataset.set_random_split(test_ratio=0.5, random_state=0)
    return dataset


def experiment_on(name, seed=0):
    """A new experiment whose raw data set, "<name>_data", is split, and a zoo on it."""
    experiment = Experiment(name)
    experiment.data_load(split_dataset(name + "_data", seed))
    zoo = ModelZoo(experiment.get_dataset(), experiment_name=name + "_data:" + name)
    return experiment, zoo


def add(zoo, name, model=None):
    zoo.add_model(model if model is not None else QoDecisionTreeClassifier(max_depth=2, random_state=0),
                  name=name, replace=True)
    zoo.train(name)


def other_zoo(name, seed):
    dataset = split_dataset(name, seed)
    dataset.register(name=name)
    loaded = DataSet()
    loaded.load_registered_data(name=name)
    return ModelZoo(loaded)


def tags_of(experiment):
    return experiment.get_mlflow_experiment().tags


def hub_model_names(experiment_name):
    hub = RegistryPanel()
    hub.show_panel()
    row = next(row for row in hub.exps if row["name"] == experiment_name)
    hub._view_model_(row)
    return hub, [item["Name"] for item in hub.models]


# ---------------------------------------------------------------------- links past the tag limit

def test_long_names_past_the_tag_limit_are_all_linked_listed_and_deleted_one_by_one(module_mlflow_home):
    experiment, zoo = experiment_on("long")
    names = ["m%02d_" % index + "n" * 185 for index in range(30)]
    for name in names:
        add(zoo, name)
        experiment.register_model(name, zoo)
    tags = tags_of(experiment)
    assert set_members(tags, "models") == ["long_data:" + name for name in names]
    pieces = [key for key in tags if key == "models" or key.startswith("models.")]
    assert len(pieces) >= 2 and all(len(tags[key]) <= TAG_VALUE_LIMIT for key in pieces)
    # Each piece holds whole names, so a reader of the first tag alone finds whole names.
    assert all(member.startswith("long_data:m") for member in tags["models"].split(",") if member)
    panel = ModelTestPanel(experiment)
    assert sorted(panel.model_list) == sorted(names)
    hub, listed = hub_model_names("long")
    assert sorted(listed) == sorted(names) and hub.exps[[r["name"] for r in hub.exps].index("long")]["tags"] == "{}"
    # Deleting a model of the last piece, then every model: the stale pieces are emptied.
    experiment.delete_model(names[-1], "long_data")
    assert set_members(tags_of(experiment), "models") == ["long_data:" + name for name in names[:-1]]
    for name in names[:-1]:
        experiment.delete_model(name, "long_data")
    tags = tags_of(experiment)
    assert set_members(tags, "models") == [] and all(tags[key] == "" for key in pieces)


def test_many_links_and_stored_experiments_read_as_they_are(module_mlflow_home):
    experiment = Experiment("many")
    members = ["data_%d:model_%d" % (index % 7, index) for index in range(900)]
    for member in members:
        experiment._set_experiment_tag_("models", member)
    assert set_members(tags_of(experiment), "models") == members
    # Written as a link writes them (a link looks the name up among the registered data sets).
    for name in ("tab_%d_md_many" % index for index in range(400)):
        experiment._set_experiment_tag_("md_datasets", name)
    assert len(set_members(tags_of(experiment), "md_datasets")) == 400
    # An experiment stored in the single-tag form reads as it did, and stays in that form while it fits.
    client = open_store()
    old = Experiment("stored")
    client.set_experiment_tag(old.experiment_id, "models", "{},a:x,b:y,a:x")
    client.set_experiment_tag(old.experiment_id, "md_datasets", "tab_13_md_stored,tab_2_md_stored")
    assert set_members(tags_of(old), "models") == ["a:x", "b:y"]
    old._set_experiment_tag_("models", "c:z")
    tags = tags_of(old)
    assert tags["models"] == "a:x,b:y,c:z" and not any(key.startswith("models.") for key in tags)


@pytest.mark.parametrize("text", ["", "a", "a,b", "x" * 12000, ",".join(["n" * 40] * 400),
                                  ",".join(["n" * 5000, "m"]), "p" * 4999 + ",q"])
def test_pieces_join_back_and_fit(text):
    pieces = pieces_of(text)
    assert "".join(pieces) == text and all(len(piece) <= TAG_VALUE_LIMIT for piece in pieces)
    assert all(piece.endswith(",") for piece in pieces[:-1] if "," in piece)


def _stored(names):
    """The tags of the set ``names`` as a complete write stores them."""
    return dict(set_writes({}, "models", ",".join(names)))


# Names of 49 characters: 100 of them, the last one a character longer, fill a tag to its limit.
_FULL = ["d:%03d-" % index + "n" * 43 for index in range(99)] + ["d:last-" + "n" * 43]
_THREE = ["d:%03d-" % index + "n" * 43 for index in range(250)]


@pytest.mark.parametrize("before, after", [
    (_stored(_FULL), _FULL + ["d:new"]),
    (_stored(_FULL[:-1] + ["d:last-" + "n" * 42]), _FULL[:-1] + ["d:last-" + "n" * 42, "d:new"]),
    (_stored(_THREE), _THREE + ["d:new"]),
    (_stored(_THREE), _THREE[1:]),
    (_stored(_THREE), _THREE[:120] + _THREE[121:]),
    (_stored(_THREE), []),
    # What a stop half way through a write of the full tag left: a name in two pieces.
    ({"models": ",".join(_FULL), "models.2": "d:last-" + "n" * 43 + ",d:new"}, _FULL + ["d:new", "d:newer"]),
], ids=["full first tag", "one character short", "three tags", "first name removed", "a name in the middle removed",
        "cleared", "after a stop"])
def test_a_stop_after_any_write_of_a_set_keeps_its_names(before, after):
    assert len(",".join(_FULL)) == TAG_VALUE_LIMIT
    old = set(set_members(before, "models"))
    writes = set_writes(before, "models", ",".join(after))
    tags = dict(before)
    for tag, value in writes:
        tags[tag] = value
        now = set(set_members(tags, "models"))
        assert old & set(after) <= now <= old | set(after), tag
    assert set_members(tags, "models") == after
    assert all(len(value) <= TAG_VALUE_LIMIT for value in tags.values())


# ---------------------------------------------------------------------- names the links hold

@pytest.mark.parametrize("where, name, data_set_refusal, model_refusal", [
    ("comma", "a,b", "it must not contain ',': an experiment's links part their names at ','", "the same"),
    ("colon", "d:x", "it must not contain ':': an experiment links each model as its data set's name, ':' and the "
            "model's name", None),
    ("empty", "{}", "it must not be '{}': an experiment's links read it as no name", None),
])
def test_names_that_a_link_cannot_hold_whole_are_refused_naming_the_character(
        module_mlflow_home, where, name, data_set_refusal, model_refusal):
    import re

    experiment, zoo = experiment_on(where)
    before = tags_of(experiment)
    refused = "^Invalid register name " + re.escape(repr(name)) + ": "
    for register in (lambda: split_dataset(name).register(), lambda: split_dataset("own").register(name=name),
                     lambda: Experiment(where + "-load").data_load(split_dataset("x"), register_name=name)):
        with pytest.raises(ValueError, match=refused + re.escape(data_set_refusal) + r"\.$"):
            register()
    assert name not in DataSet().list_registered_data()["Name"].tolist()
    add(zoo, name)
    if model_refusal is None:
        # Held whole: linked, listed by the hub and unlinked by its delete.
        experiment.register_model(name, zoo)
        assert where + "_data:" + name in set_members(tags_of(experiment), "models")
        assert hub_model_names(where)[1] == [name]
        experiment.delete_model(name, where + "_data")
        assert set_members(tags_of(experiment), "models") == []
        return
    for register in (lambda: zoo.register(name), lambda: experiment.register_model(name, zoo)):
        with pytest.raises(ValueError, match=refused + re.escape(data_set_refusal) + r"\.$"):
            register()
    assert tags_of(experiment) == before and name not in zoo.list_registered_models()["Name"].tolist()


def test_names_stored_before_they_were_refused_still_load_and_delete(module_mlflow_home, monkeypatch):
    experiment, zoo = experiment_on("stored-names")
    with monkeypatch.context() as patched:
        patched.setattr("quorlin.utils._store.tag_sets.link_name_problem", lambda name, data_set: None)
        split_dataset("old:data,set").register()
        add(zoo, "old,model")
        zoo.register("old,model")
    loaded = DataSet()
    loaded.load_registered_data("old:data,set")
    assert loaded.name == "old:data,set" and loaded.shape[0] == 120
    assert type(zoo.load_registered_model("old,model")).__name__ == "QoDecisionTreeClassifier"
    zoo.delete_registered_model("old,model", "stored-names_data")
    loaded.delete_registered_data("old:data,set")
    assert "old:data,set" not in loaded.list_registered_data()["Name"].tolist()
    assert "old,model" not in zoo.list_registered_models()["Name"].tolist()


# ---------------------------------------------------------------------- whole or nothing

def test_a_registration_whose_link_fails_leaves_nothing(module_mlflow_home, monkeypatch):
    experiment, zoo = experiment_on("whole")
    add(zoo, "kept")
    experiment.register_model("kept", zoo)
    add(zoo, "kept", QoLogisticRegression())
    add(zoo, "lost")

    def refuse(self, resources, name):
        raise MlflowException("'value' exceeds the maximum length of 5000 characters")

    monkeypatch.setattr(Experiment, "_set_experiment_tag_", refuse)
    for name in ("lost", "kept"):
        with pytest.raises(MlflowException, match="maximum length"):
            experiment.register_model(name, zoo)
    monkeypatch.undo()
    registered = zoo.list_registered_models()
    assert "lost" not in registered["Name"].tolist()
    # The second version of "kept" is taken back; its first version stays, linked and loadable.
    assert [str(version) for version in zoo.list_registered_models(name="kept")["Version"]] == ["1"]
    assert type(zoo.load_registered_model("kept")).__name__ == "QoDecisionTreeClassifier"
    assert set_members(tags_of(experiment), "models") == ["whole_data:kept"]
    assert ModelTestPanel(experiment).model_list == ["kept"]


# ---------------------------------------------------------------------- the registry hub

def test_the_hub_shows_the_listed_versions_parameters_and_every_test_result(module_mlflow_home):
    experiment, zoo = experiment_on("mixed")
    add(zoo, "tree", QoDecisionTreeClassifier(max_depth=3, random_state=0))
    experiment.register_model("tree", zoo)
    # Version 2 of the name, a logistic regression, on a data set of no experiment.
    elsewhere = other_zoo("elsewhere", 5)
    add(elsewhere, "tree", QoLogisticRegression(C=1.36))
    elsewhere.register("tree")
    # A model registered through the zoo on the experiment's own data set is listed too.
    add(zoo, "plain")
    zoo.register("plain")
    hub, listed = hub_model_names("mixed")
    assert sorted(listed) == ["plain", "tree"]
    row = next(item for item in hub.models if item["Name"] == "tree")
    assert str(row["Version"]) == "1" and hub.params == {}
    hub._view_parameter_(row)
    shown = {entry["Parameter"]: entry["Value"] for entry in hub.exp_registry_widget.items}
    assert shown["max_depth"] == "3" and "C" not in shown

    result = ValidationResult("diagnose_accuracy_table", data="test", model="tree", inputs={"dataset": "test"})
    TestSuite(name="mixed").register("readme-way", result)
    TestSuite(name="mixed").register("with-tags", result, tags={"model": "tree"})
    experiment.register_testsuite("dashboard-way", result)
    hub._view_testsuite_(next(row for row in hub.exps if row["name"] == "mixed"))
    items = {item["Name"]: item for item in hub.exp_registry_widget.items}
    assert sorted(items) == ["dashboard-way", "readme-way", "with-tags"]
    assert (items["readme-way"]["dataset"], items["readme-way"]["model"]) == ("", "")
    assert (items["with-tags"]["model"], items["dashboard-way"]["model"], items["dashboard-way"]["data"]) == (
        "tree", "tree", "test")


# ---------------------------------------------------------------------- what an action costs

_REQUESTS = ("search_model_versions", "search_registered_models", "get_registered_model", "get_model_version",
             "get_model_version_download_uri", "get_experiment", "search_experiments", "search_runs")


@pytest.fixture
def requests_counted(monkeypatch):
    """The store requests made through any tracking client, counted by method."""
    counts = {}
    for method in _REQUESTS:
        original = getattr(MlflowClient, method)

        def counted(self, *args, __original=original, __method=method, **kwargs):
            counts[__method] = counts.get(__method, 0) + 1
            return __original(self, *args, **kwargs)

        monkeypatch.setattr(MlflowClient, method, counted)
    # The toolkit's search of the registered entries reads the database store itself (with the
    # entries' versions): it counts as the library's search it stands for.
    entries = _store_searches._loaded_entries

    def entries_counted(*args, **kwargs):
        counts["search_registered_models"] = counts.get("search_registered_models", 0) + 1
        return entries(*args, **kwargs)

    monkeypatch.setattr(_store_searches, "_loaded_entries", entries_counted)
    # So does its read of the versions, for the library's search of versions.
    versions = _store_searches._read_versions

    def versions_counted(*args, **kwargs):
        counts["search_model_versions"] = counts.get("search_model_versions", 0) + 1
        return versions(*args, **kwargs)

    monkeypatch.setattr(_store_searches, "_read_versions", versions_counted)
    return counts


def _requests_of(action, counts):
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

    # The rows that registrations keep in the background count with the action that began them.
    wait_for_kept_rows()
    # As after a write to the store: the listings kept from the last reading are read again.
    _store_memo.forget()
    counts.clear()
    action()
    wait_for_kept_rows()
    return dict(counts)


def test_a_panel_action_costs_the_same_beside_a_crowded_store(module_mlflow_home, requests_counted):
    experiment, zoo = experiment_on("small", 3)
    add(zoo, "own")
    experiment.register_model("own", zoo)
    test_panel = ModelTestPanel(experiment)
    test_panel.show_panel()
    board = ModelLeaderboardPanel(experiment)
    board.show_panel()
    hub = RegistryPanel()
    hub.show_panel()
    row = next(row for row in hub.exps if row["name"] == "small")
    actions = {"test panel": test_panel.tab_runs.guard(lambda: None), "leaderboard": board.tab_runs.guard(lambda: None),
               "hub models": lambda: hub._view_model_(row),
               "flat": lambda: zoo.list_registered_models(flat=True)}
    for action in actions.values():
        action()
    before = {key: _requests_of(action, requests_counted) for key, action in actions.items()}
    crowd = other_zoo("crowd", 4)
    for index in range(25):
        add(crowd, "crowd_%d" % index)
        crowd.register("crowd_%d" % index)
    after = {key: _requests_of(action, requests_counted) for key, action in actions.items()}
    assert after == before
    assert sum(before["test panel"].values()) <= 6 and sum(before["leaderboard"].values()) <= 6
    assert [item["Model"] for item in board.leaderboard_out.items] == ["own"]


# ---------------------------------------------------------------------- the Leaderboard follows the store

def test_the_leaderboard_follows_models_deleted_and_registered_elsewhere(module_mlflow_home):
    experiment, zoo = experiment_on("board")
    for name in ("first", "second"):
        add(zoo, name)
        experiment.register_model(name, zoo)
    panel = ModelLeaderboardPanel(experiment)
    panel.show_panel()
    assert sorted(item["Model"] for item in panel.leaderboard_out.items) == ["first", "second"]
    stale = next(item for item in panel.leaderboard_out.items if item["Model"] == "first")
    # A second notebook deletes "first" and registers "third".
    notebook, other = Experiment("board"), ModelZoo(experiment.get_dataset(), experiment_name="board_data:board")
    notebook.delete_model("first", "board_data")
    add(other, "third", QoLogisticRegression())
    notebook.register_model("third", other)
    panel.refresh_btn.fire_event("click", None)
    assert sorted(item["Model"] for item in panel.leaderboard_out.items) == ["second", "third"]
    assert set(panel.leaderboard_out.item_to_edit) == {"second", "third"}
    assert "C" in dict(panel.leaderboard_out.item_to_edit["third"]["desserts"])
    # Delete on the row the page still showed: it says the model is gone and deletes nothing else.
    notebook.delete_model("second", "board_data")
    panel.leaderboard_out.vue_click_btn(stale)
    texts = [alert.children[0] for alert in panel.board_notes.children]
    assert len(texts) == 1 and "'first' is no longer registered" in texts[0]
    assert [item["Model"] for item in panel.leaderboard_out.items] == ["third"]
    assert [str(version) for version in zoo.list_registered_models(name="third")["Version"]] == ["1"]
    # The next action takes the notice away.
    panel.refresh_btn.fire_event("click", None)
    assert panel.board_notes.children == []


def test_the_leaderboard_scores_a_version_once_and_the_listings_keep_its_tags(module_mlflow_home, monkeypatch):
    from quorlin.dashboard.panels import modelzoo_panel
    from quorlin.utils.registry import SCORES_TAG

    experiment, zoo = experiment_on("scored")
    add(zoo, "scored_tree", QoDecisionTreeClassifier(max_depth=3, random_state=0))
    zoo.register("scored_tree", tags={"owner": "me"})
    first = ModelLeaderboardPanel(experiment)
    first.show_panel()
    rows = first.leaderboard_out.items
    assert [row["Model"] for row in rows] == ["scored_tree"]
    # The scores are those of the accuracy comparison, on the data set as registered.
    model = zoo.load_registered_model("scored_tree")
    expected = TestSuite(experiment.get_dataset(), models=[model]).compare_accuracy_table(
        train_dataset="train", test_dataset="test").value[model.name]
    assert {key: rows[0][key] for key in ("train AUC", "test AUC", "train ACC", "test ACC")} == {
        split + " " + metric: pytest.approx(round(expected[metric][split], 4)) for metric in ("AUC", "ACC")
        for split in ("train", "test")}
    # The listings show the user's tags only.
    assert zoo.list_registered_models(name="scored_tree")["Tags"].tolist() == [{"owner": "me", "dataset": "scored_data"}]
    assert SCORES_TAG not in zoo.list_registered_models(name="scored_tree", format="list")[0]["tags"]
    assert SCORES_TAG not in zoo.list_registered_models(flat=True, format="list")[0]["tags"]
    # A later panel reads the kept row and parameters: nothing is scored or loaded again.
    monkeypatch.setattr(ModelLeaderboardPanel, "_get_leaderboard", None)
    monkeypatch.setattr(modelzoo_panel, "scoring_problem", None)
    monkeypatch.setattr(ModelZoo, "_load_listed_version", None)
    second = ModelLeaderboardPanel(experiment)
    second.show_panel()
    assert second.leaderboard_out.items == rows
    assert second.leaderboard_out.item_to_edit == first.leaderboard_out.item_to_edit
    assert dict(second.leaderboard_out.item_to_edit["scored_tree"]["desserts"])["max_depth"] == "3"


def _board_row(experiment, name):
    panel = ModelLeaderboardPanel(experiment)
    panel.show_panel()
    row = next(item for item in panel.leaderboard_out.items if item["Model"] == name)
    return {key: value for key, value in row.items() if key != "Model"}, panel.leaderboard_out.item_to_edit[name]


def _comparison_row(experiment, zoo, name):
    model = zoo.load_registered_model(name)
    expected = TestSuite(experiment.get_dataset(), models=[model]).compare_accuracy_table(
        train_dataset="train", test_dataset="test").value[model.name]
    return {split + " " + metric: pytest.approx(round(expected[metric][split], 4)) for metric in ("AUC", "ACC")
            for split in ("train", "test")}


@pytest.mark.parametrize("change", ["the data set registered again", "the version deleted and registered again"])
def test_the_kept_scores_are_the_comparisons_after_the_store_changes(module_mlflow_home, monkeypatch, change):
    name = "kept_data_set" if change.startswith("the data set") else "kept_version"
    model = "m_" + name
    experiment, zoo = experiment_on(name)
    add(zoo, model, QoDecisionTreeClassifier(max_depth=1, random_state=0))
    experiment.register_model(model, zoo)
    before, _ = _board_row(experiment, model)
    if change.startswith("the data set"):
        # Other rows under the same name (version 2): registering it deletes the model, which is
        # trained on the new version and registered again under its name.
        with pytest.warns(QuorlinWarning, match="deleted 1 registered model version .*'" + model + "' version 1"):
            split_dataset(name + "_data", seed=7).register(name=name + "_data", override=True)
        experiment = Experiment(name)
        zoo = ModelZoo(experiment.get_dataset(), experiment_name=name + "_data:" + name)
        add(zoo, model, QoDecisionTreeClassifier(max_depth=1, random_state=0))
    else:
        experiment.delete_model(model, name + "_data")
        add(zoo, model, QoLogisticRegression(C=0.01))
    experiment.register_model(model, zoo)
    assert [str(version) for version in zoo.list_registered_models(name=model)["Version"]] == ["1"]
    expected = _comparison_row(experiment, zoo, model)
    first, params = _board_row(experiment, model)
    assert first == expected and first != before
    # The parameters shown are those of the version registered last.
    assert ("C" in dict(params["desserts"])) == change.startswith("the version")
    # The next opening reads the row kept for this version: the same, scored by nobody.
    monkeypatch.setattr(ModelLeaderboardPanel, "_get_leaderboard", None)
    assert _board_row(experiment, model) == (first, params)


def test_rows_kept_in_a_versions_tag_still_read_and_new_rows_are_kept_in_one_batch(module_mlflow_home, monkeypatch):
    import json

    from quorlin.testsuite.utils import _board_scores
    from quorlin.utils.registry import SCORES_TAG

    experiment, zoo = experiment_on("batch")
    # Registered as before their rows were kept at registration: the opening scores them.
    with monkeypatch.context() as earlier:
        earlier.setattr(_board_scores, "record_registration", lambda *args: None)
        for index in range(3):
            add(zoo, "b%d" % index, QoDecisionTreeClassifier(max_depth=1 + index, random_state=0))
            experiment.register_model("b%d" % index, zoo)
    # A store of the earlier form: the row of "b0" kept in a tag of its version.
    columns = ["Model", "train AUC", "test AUC", "train ACC", "test ACC"]
    kept = {"columns": columns, "row": ["b0", 0.11, 0.22, 0.33, 0.44],
            "params": {"desserts": [["max_depth", "1"]], "headers": ["Parameter", "Value"]}}
    open_store().set_model_version_tag("b0", "1", SCORES_TAG, json.dumps({"batch_data@1": kept}))
    writes = []
    for method in ("log_batch", "set_model_version_tag", "set_tag"):
        original = getattr(MlflowClient, method)
        monkeypatch.setattr(MlflowClient, method, lambda self, *args, __original=original, __method=method, **kwargs: (
            writes.append(__method), __original(self, *args, **kwargs))[1])
    panel = ModelLeaderboardPanel(experiment)
    panel.show_panel()
    rows = {item["Model"]: [item[column] for column in columns[1:]] for item in panel.leaderboard_out.items}
    assert sorted(rows) == ["b0", "b1", "b2"] and rows["b0"] == [0.11, 0.22, 0.33, 0.44]
    # The two rows scored are kept with one batch call, none in a version's tag.
    assert writes == ["log_batch"]
    monkeypatch.setattr(ModelLeaderboardPanel, "_get_leaderboard", None)
    again = ModelLeaderboardPanel(experiment)
    again.show_panel()
    assert {item["Model"]: [item[column] for column in columns[1:]] for item in again.leaderboard_out.items} == rows


def test_the_data_sets_first_versions_are_read_in_one_search(module_mlflow_home, requests_counted):
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows
    from quorlin.utils.constants import QUORLIN_DATASET_TAG
    from quorlin.utils.registry import first_version_tags_

    for index in range(4):
        other_zoo("shelf_%d" % index, 20 + index)
    split_dataset("shelf_0", seed=30).register(name="shelf_0", override=True)
    # An entry registered without the split counts is read by a search of its own.
    client = open_store()
    client.create_registered_model("foreign_shelf", tags={"artifact_type": QUORLIN_DATASET_TAG})
    client.create_model_version("foreign_shelf", "file:///nowhere", tags={"dataset": "foreign_shelf", "splitted": "True"})
    names = DataSet().list_registered_data()["Name"].tolist()
    wait_for_kept_rows()
    requests_counted.clear()
    found = first_version_tags_(client, names)
    assert requests_counted == {"search_model_versions": 2}
    assert found == {name: DataSet().list_registered_data(name=name)["Tags"].iloc[0] for name in names}
    assert {"shelf_0", "shelf_3", "foreign_shelf"} <= {row["Name"] for row in RegistryPanel().all_dataset_list}


def _board_names(experiment):
    board = ModelLeaderboardPanel(experiment)
    board.show_panel()
    return sorted(item["Model"] for item in board.leaderboard_out.items)


def _users_client():
    address = open_store().tracking_uri
    return MlflowClient(tracking_uri=address, registry_uri=address)


def _listed_versions(zoo, name):
    return [entry["tags"] for entry in zoo.list_registered_models(name=name, format="list")]


def _stored_versions(name):
    """The tags of the versions of ``name`` that the library's own search reads, less the toolkit's own."""
    return [{key: value for key, value in version.tags.items() if key not in registry._OWN_VERSION_TAGS}
            for version in _users_client().search_model_versions("name = '%s'" % name)]


def _registered_by_a_script(experiment, zoo, name):
    import subprocess
    import sys

    script = (
        "from quorlin.dashboard.experiment import Experiment\n"
        "from quorlin.models import QoDecisionTreeClassifier\n"
        "from quorlin.models.local_model_zoo import LocalModelZoo\n"
        "experiment = Experiment(%r)\n"
        "zoo = LocalModelZoo(experiment.get_dataset(), experiment_name=%r)\n"
        "zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name=%r)\n"
        "zoo.train(%r)\n"
        "experiment.register_model(%r, zoo)\n" % (experiment.name, zoo.experiment_name, name, name, name))
    subprocess.run([sys.executable, "-c", script], check=True, timeout=300)


# The writes made between two openings of the board of the model "<kept>": by another process, by
# the user's own client in this process (which may delete a version or move a tag), and by the
# toolkit itself; and the models shown after.
_WRITES_ELSEWHERE = {
    "a script registers a model": (lambda experiment, zoo, kept: _registered_by_a_script(
        experiment, zoo, kept + "_scripted"), ["<kept>", "<kept>_scripted"]),
    "the user's client deletes a version": (lambda experiment, zoo, kept: _users_client().delete_model_version(
        kept, "1"), []),
    "the user's client moves a version's tag": (lambda experiment, zoo, kept: _users_client().set_model_version_tag(
        kept, "1", "dataset", "elsewhere"), []),
    "the toolkit registers a model": (lambda experiment, zoo, kept: (
        add(zoo, kept + "_added"), experiment.register_model(kept + "_added", zoo)), ["<kept>", "<kept>_added"]),
}


@pytest.mark.parametrize("write", sorted(_WRITES_ELSEWHERE))
def test_a_later_opening_reads_no_listing_again_until_the_store_is_written(module_mlflow_home, requests_counted,
                                                                             write):
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

    index = sorted(_WRITES_ELSEWHERE).index(write)
    kept = "kept_%d" % index
    experiment, zoo = experiment_on("later_%d" % index, 40 + index)
    add(zoo, kept)
    experiment.register_model(kept, zoo)
    wait_for_kept_rows()
    assert _board_names(experiment) == [kept]
    # Nothing written since: the data sets, their versions and the record are not read again.
    requests_counted.clear()
    assert _board_names(experiment) == [kept]
    assert not {"search_model_versions", "search_registered_models", "get_model_version"} & set(requests_counted)
    assert _listed_versions(zoo, kept) == _listed_versions(zoo, kept) == _stored_versions(kept)
    change, shown = _WRITES_ELSEWHERE[write]
    change(experiment, zoo, kept)
    wait_for_kept_rows()
    requests_counted.clear()
    assert _board_names(experiment) == [name.replace("<kept>", kept) for name in shown]
    assert requests_counted.get("search_model_versions", 0) >= 1
    # The toolkit's other listings follow the same write.
    assert _listed_versions(zoo, kept) == _stored_versions(kept)


def _with_rows_kept(experiment_name, seed, names):
    """An experiment with the models ``names`` registered and their Leaderboard rows kept."""
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

    experiment, zoo = experiment_on(experiment_name, seed)
    for name in names:
        add(zoo, name)
        experiment.register_model(name, zoo)
    wait_for_kept_rows()
    return experiment, zoo


def test_a_later_opening_shows_the_same_board_whatever_the_last_one_did_with_its_own(module_mlflow_home):
    experiment, zoo = _with_rows_kept("own_board", 46, ("own_a", "own_b"))
    first = ModelLeaderboardPanel(experiment)
    first.show_panel()
    shown = [dict(item) for item in first.leaderboard_out.items]
    params = {name: {key: list(value) for key, value in table.items()}
              for name, table in first.leaderboard_out.item_to_edit.items()}
    assert len(shown) == 2 and set(params) == {"own_a", "own_b"}
    # A caller changes the board, the rows and the parameter tables it was given.
    board = first._get_registered_leaderboard()
    board.iloc[0, 1] = -1.0
    board.drop(index=board.index, inplace=True)
    first.board_params["own_a"]["desserts"].append(["changed", "here"])
    first.board_params.pop("own_b")
    first.board_problems.append("made up")
    second = ModelLeaderboardPanel(experiment)
    second.show_panel()
    assert second.leaderboard_out.items == shown
    assert second.leaderboard_out.item_to_edit == params
    assert second.board_problems == []


def test_the_record_is_read_as_the_librarys_run(module_mlflow_home):
    from quorlin.testsuite.utils._board_scores import KEPT_TAG_PREFIX, _run_tags, read_record

    experiment, zoo = _with_rows_kept("recorded", 45, ("recorded_a", "recorded_b"))
    client = open_store()
    run_id, tags = read_record(client, experiment.get_dataset())
    assert tags == dict(_users_client().get_run(run_id).data.tags)
    assert len([key for key in tags if key.startswith(KEPT_TAG_PREFIX)]) == 2
    with pytest.raises(MlflowException, match="not found"):
        _run_tags(client, "0" * 32)


def test_a_users_tag_on_an_entry_shows_in_the_next_listing(module_mlflow_home):
    experiment, zoo = experiment_on("tagged", 41)
    add(zoo, "tagged_tree")
    zoo.register("tagged_tree")
    listed = zoo.list_registered_models(format="list")
    assert zoo.list_registered_models(format="list") == listed
    # What a caller does to a listing it got is its own.
    entry = next(entry for entry in listed if entry["name"] == "tagged_tree")
    entry["tags"]["changed"] = "here"
    entry["latest_versions"].clear()
    again = next(entry for entry in zoo.list_registered_models(format="list") if entry["name"] == "tagged_tree")
    assert "changed" not in again["tags"] and again["latest_versions"]
    _users_client().set_registered_model_tag("tagged_tree", "review", "done")
    again = next(entry for entry in zoo.list_registered_models(format="list") if entry["name"] == "tagged_tree")
    assert again["tags"]["review"] == "done"


@pytest.mark.parametrize("task", ["classification", "regression"])
def test_the_first_opening_reads_the_rows_kept_at_registration(module_mlflow_home, monkeypatch, task):
    """Models registered on a data set loaded as registered (through the experiment or a zoo) keep
    their leaderboard rows when they are registered: the first opening loads and scores none of
    them, and shows exactly what scoring them there gives. A zoo whose data set changed since it
    was loaded keeps nothing: its model is scored at the opening."""
    from quorlin.models import QoDecisionTreeRegressor, QoElasticNet

    name = "kept_" + task
    dataset = split_dataset(name + "_data", seed=3)
    if task == "regression":
        frame = dataset.raw_data.copy()
        frame["y"] = frame["x1"] * 2.0 - frame["x2"] + np.random.RandomState(4).normal(size=len(frame))
        dataset = DataSet(name=name + "_data")
        dataset.load_dataframe(frame)
        dataset.set_target("y")
        dataset.set_random_split(test_ratio=0.5, random_state=0)
        models = [QoDecisionTreeRegressor(max_depth=3, random_state=0), QoElasticNet(alpha=0.1)]
    else:
        models = [QoDecisionTreeClassifier(max_depth=3, random_state=0), QoLogisticRegression(C=0.5)]
    experiment = Experiment(name)
    experiment.data_load(dataset)
    zoo = ModelZoo(experiment.get_dataset(), experiment_name=name + "_data:" + name)
    add(zoo, "through_experiment", models[0])
    experiment.register_model("through_experiment", zoo)
    add(zoo, "through_zoo", models[1])
    zoo.register("through_zoo")
    changed = ModelZoo(experiment.get_dataset(), experiment_name=name + "_data:" + name)
    add(changed, "changed_since", models[0])
    changed.dataset.set_inactive_features(["x2"])
    changed.register("changed_since")
    loads = listed_loads(monkeypatch)
    first = ModelLeaderboardPanel(experiment)
    first.show_panel()
    assert loads == ["changed_since"]
    scored_as_kept(experiment, first)
    assert sorted(loads) == ["changed_since", "changed_since", "through_experiment", "through_zoo"]


def scored_as_kept(experiment, first):
    """The store with the kept rows taken out: a new panel scores every model itself, and shows
    exactly what the panel ``first`` read."""
    import pandas as pd
    from quorlin.testsuite.utils._board_scores import KEPT_TAG_PREFIX, read_record

    kept = first._get_registered_leaderboard()
    client = open_store()
    run_id, tags = read_record(client, experiment.get_dataset())
    for key in [key for key in tags if key.startswith(KEPT_TAG_PREFIX)]:
        client.delete_tag(run_id, key)
    scored = ModelLeaderboardPanel(experiment)
    scored.show_panel()
    pd.testing.assert_frame_equal(kept.reset_index(drop=True), scored._get_registered_leaderboard().reset_index(
        drop=True), check_exact=True)
    assert first.leaderboard_out.items == scored.leaderboard_out.items
    assert first.leaderboard_out.item_to_edit == scored.leaderboard_out.item_to_edit


def test_a_loop_of_registrations_keeps_the_row_of_each_version(module_mlflow_home, monkeypatch):
    """Rows kept a batch at a time, one name registered twice within a batch: the first opening
    loads no model and shows what scoring them there gives."""
    from quorlin.testsuite.utils._board_scores import ROWS_WAITING

    experiment, zoo = experiment_on("loop")
    names = ["loop_%d" % index for index in range(ROWS_WAITING + 5)]
    for index, name in enumerate(names):
        add(zoo, name, QoDecisionTreeClassifier(max_depth=1 + index % 4, random_state=index))
        experiment.register_model(name, zoo)
    add(zoo, names[0], QoLogisticRegression(C=0.5))
    experiment.register_model(names[0], zoo)
    loads = listed_loads(monkeypatch)
    first = ModelLeaderboardPanel(experiment)
    first.show_panel()
    assert loads == []
    assert sorted(item["Model"] for item in first.leaderboard_out.items) == sorted(names)
    scored_as_kept(experiment, first)
    assert sorted(loads) == sorted(names)


@pytest.fixture
def rows_held(monkeypatch):
    """The rows that registrations keep in the background, held before they load their model
    until ``release()``: what a registration and its caller do meanwhile is seen."""
    import threading

    gate = threading.Event()
    held = threading.Event()
    load = ModelZoo._load_from_source

    def gated(zoo, *args):
        if threading.current_thread().name == "quorlin-kept-rows":
            held.set()
            assert gate.wait(60)
        return load(zoo, *args)

    monkeypatch.setattr(ModelZoo, "_load_from_source", gated)
    yield held, gate.set
    gate.set()


def _kept_keys(experiment):
    from quorlin.testsuite.utils._board_scores import KEPT_TAG_PREFIX, read_record, wait_for_kept_rows

    wait_for_kept_rows()
    return {key for key in read_record(open_store(), experiment.get_dataset())[1] if key.startswith(KEPT_TAG_PREFIX)}


def test_the_row_kept_after_a_registration_returns_is_that_of_the_model_as_registered(module_mlflow_home,
                                                                                       monkeypatch, rows_held):
    """The registration returns before its row is kept; the model fitted again in place right
    after it (as a loop over parameters does) neither changes the row nor is disturbed."""
    import copy

    import pandas as pd
    from quorlin.testsuite.utils._board_scores import board_frame

    held, release = rows_held
    experiment, zoo = experiment_on("refit")
    model = QoDecisionTreeClassifier(max_depth=3, random_state=0)
    add(zoo, "refit", model)
    registered = copy.deepcopy(zoo.get_model("refit"))
    experiment.register_model("refit", zoo)
    assert held.wait(60)
    dataset = experiment.get_dataset()
    trained = zoo.get_model("refit")
    trained.set_params(max_depth=1)
    trained.fit(dataset.train_x, 1 - np.asarray(dataset.train_y))
    refit_scores = board_frame(dataset, [trained], ["refit"])
    release()
    loads = listed_loads(monkeypatch)
    panel = ModelLeaderboardPanel(experiment)
    panel.show_panel()
    assert loads == []
    shown = panel._get_registered_leaderboard().reset_index(drop=True)
    pd.testing.assert_frame_equal(shown, board_frame(dataset, [registered], ["refit"]), check_exact=True)
    assert not shown.equals(refit_scores)
    assert dict(panel.board_params["refit"]["desserts"])["max_depth"] == "3"


@pytest.mark.parametrize("meanwhile", ["the data set changed", "the version deleted"])
def test_a_row_under_way_is_dropped_when_what_it_scores_is_gone(module_mlflow_home, rows_held, meanwhile):
    held, release = rows_held
    experiment, zoo = experiment_on("gone_" + meanwhile.split()[-1])
    add(zoo, "gone")
    experiment.register_model("gone", zoo)
    assert held.wait(60)
    if meanwhile == "the data set changed":
        zoo.dataset.set_inactive_features(["x2"])
    else:
        experiment.delete_model("gone", experiment.get_dataset().name)
    release()
    assert _kept_keys(experiment) == set()


def test_a_row_kept_in_the_background_leaves_the_warnings_to_the_users_own_calls(module_mlflow_home, monkeypatch):
    """Rows without a target are left out with a warning shown once per place: the row kept in
    the background shows none (it would land in whatever cell runs then) and leaves it to the
    user's own accuracy test."""
    import warnings

    import pandas as pd
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows
    from quorlin.utils import _warning

    monkeypatch.setattr(_warning, "_shown", set())
    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"x1": rng.normal(size=120), "x2": rng.normal(size=120)})
    frame["y"] = (frame["x1"] - frame["x2"] > 0).astype(float)
    frame.loc[frame.index[:13], "y"] = np.nan
    dataset = DataSet(name="gaps_data")
    dataset.load_dataframe(frame)
    dataset.set_target("y")
    dataset.set_random_split(test_ratio=0.5, random_state=0)
    experiment = Experiment("gaps")
    experiment.data_load(dataset)
    zoo = ModelZoo(experiment.get_dataset(), experiment_name="gaps_data:gaps")
    x, y = np.asarray(zoo.dataset.train_x), np.asarray(zoo.dataset.train_y, dtype=float).ravel()
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0).fit(x[~np.isnan(y)], y[~np.isnan(y)]),
                  name="gaps")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("default")
        experiment.register_model("gaps", zoo)
        wait_for_kept_rows()
        assert [str(warning.message) for warning in seen] == []
        TestSuite(zoo.dataset, model=zoo.get_model("gaps")).diagnose_accuracy_table()
    assert [str(warning.message) for warning in seen] == [
        "%d of 60 rows of the split '%s' have no target value (NaN) and are left out of its scores." % (count, split)
        for count, split in ((4, "train"), (9, "test"))]
    assert len(_kept_keys(experiment)) == 1


def test_a_script_that_ends_right_after_its_registration_keeps_the_row(module_mlflow_home):
    import subprocess
    import sys

    experiment, zoo = experiment_on("ends")
    script = (
        "from quorlin.dashboard.experiment import Experiment\n"
        "from quorlin.models import QoDecisionTreeClassifier\n"
        "from quorlin.models.local_model_zoo import LocalModelZoo\n"
        "experiment = Experiment('ends')\n"
        "zoo = LocalModelZoo(experiment.get_dataset(), experiment_name='ends_data:ends')\n"
        "zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name='last')\n"
        "zoo.train('last')\n"
        "experiment.register_model('last', zoo)\n"
    )
    subprocess.run([sys.executable, "-c", script], check=True, timeout=300)
    assert len(_kept_keys(experiment)) == 1


def test_the_hubs_model_delete_reads_no_version_of_the_views_other_models(module_mlflow_home, monkeypatch):
    experiment, zoo = experiment_on("trim", 5)
    names = ["trim_%d" % index for index in range(8)]
    for name in names:
        add(zoo, name)
        experiment.register_model(name, zoo)
    # The registrations' leaderboard rows are kept on a thread of their own, which reads the
    # versions it scored: what is counted below is the delete's reading alone.
    wait_for_kept_rows()
    hub = RegistryPanel()
    hub.show_panel()
    row = next(row for row in hub.exps if row["name"] == "trim")
    hub._view_model_(row)
    read = []
    original = MlflowClient.search_model_versions

    def counted(self, *args, __original=original, **kwargs):
        found = __original(*args, **kwargs) if self is None else __original(self, *args, **kwargs)
        read.extend(version.name for version in found)
        return found

    monkeypatch.setattr(MlflowClient, "search_model_versions", counted)
    # The toolkit's own read of the versions, too.
    read_versions = _store_searches._read_versions
    monkeypatch.setattr(_store_searches, "_read_versions", lambda *args: counted(None, *args, __original=read_versions))
    _store_memo.forget()
    hub._delete_model_(next(item for item in hub.models if item["Name"] == "trim_3"))
    assert set(read) <= {"trim_3"}
    # What the view shows is what a new reading of it shows.
    shown = [(item["Name"], item["Version"]) for item in hub.exp_registry_widget.items]
    assert sorted(shown) == sorted((name, 1) for name in names if name != "trim_3")
    assert shown == [(item["Name"], item["Version"]) for item in hub_model_names_items("trim")]
    assert "trim_data_md_trim:trim_3" not in set_members(tags_of(experiment), "models")


def hub_model_names_items(experiment_name):
    hub = RegistryPanel()
    hub.show_panel()
    hub._view_model_(next(row for row in hub.exps if row["name"] == experiment_name))
    return hub.exp_registry_widget.items
