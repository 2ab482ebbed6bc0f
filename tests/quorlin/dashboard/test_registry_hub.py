"""The registry hub over a real tracking store: listings, views, navigation, deletions and the
CSV upload, driven through its widgets' events."""
import asyncio

import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest

from quorlin.dashboard.api import registry_hub
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.registry_panel import RegistryPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.utils.results import ValidationResult

DEMOS = ["Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit", "Demo-TwCredit"]
PREPROCESSING = {
    "global_settings": {"active": ["LIMIT_BAL", "SEX"], "target_feature": "FlagDefault"},
    "features": [
        {"name": "LIMIT_BAL", "type": "numerical", "missing": 0, "unique": 80, "imputation": "-",
         "binning": "-", "encoding": "-", "scaling": "Standardize"},
        {"name": "SEX", "type": "categorical", "missing": 0, "unique": 2, "imputation": "-",
         "binning": "-", "encoding": "Onehot", "scaling": "-"},
        {"name": "FlagDefault", "type": "categorical", "missing": 0, "unique": 2, "imputation": "-",
         "binning": "-", "encoding": "-", "scaling": "-"},
    ],
}


@pytest.fixture(scope="module")
def store(module_mlflow_home, screen_reported):
    """Experiment "hub" on Demo-TwCredit with a processed data set, a model and two results;
    experiment "idle" with nothing."""
    experiment = Experiment("hub")
    experiment.data_load("Demo-TwCredit")
    processed = DataSet()
    processed.load_registered_data("Demo-TwCredit")
    processed.set_random_split()
    processed.register(name="Demo-TwCredit_md_hub", tags={"preprocessing": PREPROCESSING})
    processed.load_registered_data("Demo-TwCredit_md_hub")
    experiment.link_dataset("Demo-TwCredit_md_hub", md=True)
    zoo = ModelZoo(processed, experiment_name="Demo-TwCredit_md_hub:hub")
    for name in ("tree", "stump"):
        model = QoDecisionTreeClassifier(name=name, max_depth=2)
        # On the data set's features: a model fitted on other columns is refused.
        model.fit(processed.train_x, processed.train_y)
        zoo.add_model(model, name=name)
        experiment.register_model(name, modelzoo=zoo)
    experiment.register_testsuite("Acc-Result", ValidationResult(
        "diagnose_accuracy_table", data="Demo-TwCredit_md_hub", model="tree", inputs={"dataset": "test"}))
    experiment.register_testsuite("Cmp-Result", ValidationResult(
        "compare_accuracy_table", data="test", model=["tree", "stump"], inputs={"test_dataset": "test"}))
    experiment.register_testsuite("Odd-Result", ValidationResult(
        "diagnose_robustness", data="test", model="tree", inputs={"metric": len}))
    Experiment("idle")
    return experiment


@pytest.fixture(scope="module")
def hub(store):
    panel = RegistryPanel()
    panel.show_panel()
    return panel


def row_of(hub, name):
    return next(row for row in hub.exps if row["name"] == name)


def test_listings(hub):
    assert hub.experiment.name == "quorlin_dataset" and hub.panel_height == 300
    names = [row["name"] for row in hub.exps]
    assert sorted(names) == ["hub", "idle"]
    idle = row_of(hub, "idle")
    assert idle["dataset"] == "" and idle["tags"] == "{}"
    assert [idle[key] for key in ("disable_detail", "disable_processing", "disable_model", "disable_testsuite")] == [
        True, True, True, True]
    busy = row_of(hub, "hub")
    assert [busy[key] for key in ("disable_detail", "disable_processing", "disable_model", "disable_testsuite")] == [
        False, False, False, False]
    assert "disable_delete" not in busy and list(busy)[:6] == [
        "id", "name", "creation_time", "last_update_time", "dataset", "tags"]
    listed = [row["Name"] for row in hub.all_dataset_list]
    assert sorted(listed) == DEMOS and "Demo-TwCredit_md_hub" not in listed
    assert all(row["disable_delete"] is True and row["disable_detail"] is False for row in hub.all_dataset_list)
    hub._get_all_datasets(splitted=True)
    assert [row["Name"] for row in hub.all_dataset_list] == ["Demo-TwCredit_md_hub"]
    assert hub.exp_registry_widget.headers[0] == {"text": "Name", "value": "name", "align": "start", "sortable": False}
    assert [h["value"] for h in hub.ds_registry_widget.headers] == ["Name", "Updated Time", "view_detail", "delete"]


def test_the_hub_opens_with_no_tab_and_tabs_run_on_click(hub, page_event):
    assert hub.selected_item.v_model == "selected" and hub.whole_panel.children[1].children[0].children == []
    page_event(hub.selected_item, "change", 1)
    assert hub.whole_panel.children[1].children[0].children == [hub.exp_registry_widget]
    page_event(hub.selected_item, "change", 0)
    (card,) = hub.whole_panel.children[1].children[0].children
    assert card.children[1] is hub.ds_registry_widget
    # Neither tab has settings: the settings area is hidden.
    drawer = hub.whole_panel.children[0]
    assert "d-none" in drawer.children[hub.param_loc].class_


def test_experiment_views_and_navigation(hub, page_event):
    widget = hub.exp_registry_widget
    busy = row_of(hub, "hub")
    page_event(widget, "view_detail", busy)
    assert widget.page == "view" and widget.title == "Data Details"
    assert [(r["Name"], r["sample_size"], r["disable_delete"]) for r in widget.items] == [
        ("main", 10000, True), ("train", 8000, True), ("test", 2000, True)]
    assert widget.breadcrumbs == [{"text": "All", "disabled": False, "href": "all"},
                                  {"text": "hub", "disabled": True, "href": "hub"}]
    page_event(widget, "view_testsuite", busy)
    rows = {row["Name"]: row for row in widget.items}
    assert rows["Acc-Result"]["dataset"] == "Demo-TwCredit_md" and rows["Acc-Result"]["data"] == "test"
    assert rows["Cmp-Result"]["model"] == "['tree', 'stump']" and rows["Cmp-Result"]["data"] == "test"
    assert "data" not in rows["Odd-Result"]
    page_event(widget, "view_processing", busy)
    assert [(r["name"], r["active"], r["target_feature"], r["sample_weight"]) for r in widget.items] == [
        ("LIMIT_BAL", "Yes", "-", "-"), ("SEX", "Yes", "-", "-"), ("FlagDefault", "-", "Yes", "-")]
    assert "missing" not in widget.items[0] and widget.title == "Processing"
    page_event(widget, "view_model", busy)
    assert sorted(row["Name"] for row in widget.items) == ["stump", "tree"] and widget.title == "Model"
    page_event(widget, "view_model", next(row for row in widget.items if row["Name"] == "tree"))
    assert widget.title == "Parameters" and widget.breadcrumbs[1] == {"text": "hub", "disabled": False, "href": "hub"}
    parameters = {row["Parameter"]: row["Value"] for row in widget.items}
    assert parameters == {"max_depth": "2", "criterion": "gini", "random_state": "None"}
    page_event(widget, "go_back", "hub")
    assert widget.title == "Model" and widget.page == "hub"
    page_event(widget, "go_back", "All")
    assert widget.page == "All" and widget.items == hub.exps


BAD_FILES = [
    ("a,b\n1,caf\u00e9\n".encode("latin-1"), "The file is not UTF-8 text (byte 0xe9 at position 9)"),
    (b"", "The file is empty"),
    (b"\n\n", "The file is empty"),
    (b"a,b\n1,2\n3,4,5,6\n", "The file is not well-formed CSV: Error tokenizing data"),
    (bytes(range(256)), "The file is not UTF-8 text"),
    (b"\x00\x01PK\x03\x04", "The file is not a CSV text file: it holds binary data."),
    # The reader would keep the second "y" as a feature "y.1".
    (b"y,a,y\n1,2,1\n0,3,0\n", "Duplicate column names in data: y. The header of the file names them more"),
]


def test_upload_main_and_extra_data(hub, store, notebook, page_event, capsys):
    hub._datasets_panel()
    (card,) = hub.switch_dict["datasets"]["output_area"]
    dialog = card.children[0]
    form = dialog.children[0].children[1]
    file_input, data_type, name_field, override, register = form.children
    snackbar, error_snackbar = dialog.children[1:]
    page = notebook(file_input)
    assert register.disabled is True
    frame = pd.DataFrame({"a": np.arange(30.0), "b": np.arange(30) % 3})
    page.choose([("dir/sales.csv", frame.to_csv(index=False).encode("utf-8"))])
    assert name_field.v_model == "sales" and register.disabled is False
    register.fire_event("click", {})
    assert snackbar.v_model is True and error_snackbar.v_model is False
    assert "sales" in [row["Name"] for row in hub.ds_registry_widget.items]
    register.fire_event("click", {})
    assert error_snackbar.v_model is True and snackbar.v_model is False
    assert error_snackbar.children[0].startswith("Register name is exist")
    # Replacing a raw data set clears the experiments built on it.
    owner = Experiment("sales-owner")
    owner.data_load("sales")
    override.v_model = True
    register.fire_event("click", {})
    assert snackbar.v_model is True
    assert "Experiment sales-owner is reset because it is related to data sales" in capsys.readouterr().out
    assert owner.get_mlflow_experiment().tags["raw_dataset"] == ""
    # An extra split of a registered data set.
    data_type.v_model = "Extra"  # the page's binding, then its change event
    data_type.fire_event("change", "Extra")
    parent = form.children[2]
    assert name_field.label == "Extra Data Name" and form.children[3] is name_field
    parent.v_model = "sales"
    name_field.v_model = "oot"
    override.v_model = False
    register.fire_event("click", {})
    assert snackbar.v_model is True
    register.fire_event("click", {})
    assert error_snackbar.children[:1] == ['This name is registered before. Please check "Override" to register.']
    name_field.v_model = "main"
    override.v_model = True
    register.fire_event("click", {})
    assert error_snackbar.children[:1] == ["This name is already in use."]
    page.choose([("other.csv", pd.DataFrame({"z": [1.0]}).to_csv(index=False).encode())])
    name_field.v_model = "late"
    register.fire_event("click", {})
    assert error_snackbar.children[0].startswith("This data is inconsistent with the original data. It lacks")
    data_type.v_model = "Main"
    data_type.fire_event("change", "Main")
    assert name_field.label == "Data Name" and len(form.children) == 5
    # Files that are not UTF-8 CSV: the dialog says what is wrong, and nothing is registered.
    before = [row["Name"] for row in hub.ds_registry_widget.items]
    name_field.v_model = "refused"
    for content, message in BAD_FILES:
        page.choose([("bad.csv", content)])
        name_field.v_model = "refused"
        error_snackbar.v_model = False
        register.fire_event("click", {})
        assert error_snackbar.v_model is True and snackbar.v_model is False
        assert error_snackbar.children[0].startswith(message), error_snackbar.children
    assert [row["Name"] for row in hub.ds_registry_widget.items] == before
    # The form stays usable: a good file registers.
    page.choose([("fine.csv", frame.to_csv(index=False).encode("utf-8"))])
    register.fire_event("click", {})
    assert snackbar.v_model is True and "fine" in [row["Name"] for row in hub.ds_registry_widget.items]
    page.choose([])
    assert register.disabled is True
    # The data-set page lists the uploaded one, its splits and a preview.
    widget = hub.ds_registry_widget
    page_event(widget, "view_detail", next(row for row in widget.items if row["Name"] == "sales"))
    assert [(r["Name"], r["disable_delete"]) for r in widget.items] == [("main", True), ("oot", False)]
    page_event(widget, "view_processing", widget.items[1])
    assert widget.title == "Preview" and len(widget.items) == 10 and [h["value"] for h in widget.headers] == ["a", "b"]
    page_event(widget, "go_back", "sales")
    assert widget.title == "Data Details"
    page_event(widget, "delete_item", widget.items[1])
    assert [r["Name"] for r in widget.items] == ["main", "oot"]  # asked, not yet deleted
    page_event(widget, "confirm_delete")
    assert [r["Name"] for r in widget.items] == ["main"]
    page_event(widget, "delete_item", widget.items[0])  # "main" is never removed
    page_event(widget, "confirm_delete")
    assert [r["Name"] for r in widget.items] == ["main"]
    page_event(widget, "go_back", "All")
    assert widget.page == "All" and widget.title == "Data Details"


def test_deletions(hub, store, notebook, page_event, capsys):
    widget = hub.exp_registry_widget
    busy = row_of(hub, "hub")
    page_event(widget, "view_testsuite", busy)
    doomed = next(row for row in widget.items if row["Name"] == "Odd-Result")
    page_event(widget, "delete_item", doomed)
    page_event(widget, "confirm_delete")
    assert sorted(row["Name"] for row in widget.items) == ["Acc-Result", "Cmp-Result"] and widget.page == "view"
    page_event(widget, "view_model", busy)
    page_event(widget, "delete_item", next(row for row in widget.items if row["Name"] == "stump"))
    page_event(widget, "confirm_delete")
    assert [row["Name"] for row in widget.items] == ["tree"]
    assert store.get_mlflow_experiment().tags["models"] == "Demo-TwCredit_md_hub:tree"
    # A data set that is an experiment's raw data set: the experiment is cleared with it.
    data = DataSet()
    data.load_dataframe(pd.DataFrame({"x": np.arange(20.0)}))
    data.register(name="scratch")
    Experiment("scratch-owner").data_load("scratch")
    notebook(hub.ds_registry_widget)
    hub._dataset_page_()
    page_event(hub.ds_registry_widget, "delete_item", {"Name": "scratch"})
    page_event(hub.ds_registry_widget, "confirm_delete")
    assert "Experiment scratch-owner is reset because it is related to data scratch" in capsys.readouterr().out
    assert "scratch" not in [row["Name"] for row in hub.ds_registry_widget.items]
    page_event(widget, "go_back", "All")
    page_event(widget, "delete_item", row_of(hub, "idle"))
    page_event(widget, "confirm_delete")
    assert "idle" not in [row["name"] for row in widget.items]
    back = Experiment("idle")
    assert back.get_mlflow_experiment().tags["raw_dataset"] == ""


def test_registry_hub_function_builds_independent_panels(hub):
    first, second = registry_hub(), registry_hub()
    assert first is not second and first.children[0] is not second.children[0]


def test_the_readme_road_of_a_data_set_registered_once_split(hub, page_event):
    """A data set registered after its split through an experiment, and the models of a
    ModelZoo(ds) registered by the experiment: both listed, viewed and deleted in the hub."""
    fresh = RegistryPanel()
    fresh.show_panel()
    table = pd.DataFrame({"x": np.arange(40.0), "y": np.arange(40) % 2})
    ds = DataSet()
    ds.load_dataframe(table)
    ds.set_random_split(test_ratio=0.25, random_state=0)
    road = Experiment("road")
    road.data_load(ds, register_name="road-data")
    zoo = ModelZoo(ds)
    for depth in (1, 2, 3):
        zoo.add_model(QoDecisionTreeClassifier(max_depth=depth), name="tree%d" % depth)
    zoo.train_all(silent=True)
    for name in zoo.list_model_names():
        road.register_model(name, zoo)
    # Registered after the hub was built: the DataSet tab shows it when opened, the first time
    # or again.
    assert "road-data" not in [row["Name"] for row in fresh.ds_registry_widget.items]
    page_event(fresh.selected_item, "change", 0)
    assert [row["Name"] for row in fresh.ds_registry_widget.items][0] == "road-data"
    (card,) = fresh.switch_dict["datasets"]["output_area"]
    form = card.children[0].children[0].children[1]
    form.children[1].fire_event("change", "Extra")
    assert "road-data" in form.children[2].items  # an extra split can be added to it
    assert "road-data" not in [row["Name"] for row in hub.ds_registry_widget.items]
    page_event(hub.selected_item, "change", 1)
    page_event(hub.selected_item, "change", 0)
    datasets = hub.ds_registry_widget
    listed = [row["Name"] for row in datasets.items]
    assert listed[0] == "road-data" and "Demo-TwCredit_md_hub" not in listed
    assert [row["Name"] for row in hub.all_dataset_list] == listed
    page_event(datasets, "view_detail", datasets.items[0])
    assert [(row["Name"], row["sample_size"]) for row in datasets.items] == [("main", 40), ("train", 30), ("test", 10)]
    # The experiment's models, tagged with the registered name, not a processed data set's.
    experiments = hub.exp_registry_widget
    page_event(experiments, "go_back", "All")
    road_row = row_of(hub, "road")
    assert road_row["disable_model"] is False and road_row["disable_processing"] is True
    page_event(experiments, "view_model", road_row)
    assert sorted(row["Name"] for row in experiments.items) == ["tree1", "tree2", "tree3"]
    page_event(experiments, "view_model", next(row for row in experiments.items if row["Name"] == "tree2"))
    assert {row["Parameter"]: row["Value"] for row in experiments.items}["max_depth"] == "2"
    page_event(experiments, "go_back", "road")
    page_event(experiments, "delete_item", next(row for row in experiments.items if row["Name"] == "tree3"))
    assert experiments.confirm_text == 'Delete "tree3"? This cannot be undone.'
    page_event(experiments, "cancel_delete")
    assert sorted(row["Name"] for row in experiments.items) == ["tree1", "tree2", "tree3"]
    page_event(experiments, "delete_item", next(row for row in experiments.items if row["Name"] == "tree3"))
    page_event(experiments, "confirm_delete")
    assert sorted(row["Name"] for row in experiments.items) == ["tree1", "tree2"]
    assert sorted(road.get_mlflow_experiment().tags["models"].split(",")) == ["road-data:tree1", "road-data:tree2"]
    # The data set is deleted from its table, once confirmed; its experiment is cleared with it,
    # as the confirmation says.
    page_event(datasets, "go_back", "All")
    page_event(datasets, "delete_item", datasets.items[0])
    assert datasets.confirm_text == (
        'Delete "road-data"? The experiment "road" is reset with it: it no longer lists its models "tree1" and '
        '"tree2" (they stay registered, but no panel lists them any more). This cannot be undone.')
    assert "road-data" in [row["Name"] for row in datasets.items]
    page_event(datasets, "confirm_delete")
    assert "road-data" not in [row["Name"] for row in datasets.items]
    assert road.get_mlflow_experiment().tags["raw_dataset"] == ""


def test_the_newest_data_set_comes_first_within_one_second(hub):
    """The DataSet page and the panels' select order by the full registration time: data sets
    registered within one second (whole seconds tie on "Updated Time") come newest first, not by
    name."""
    from quorlin.utils.registry import list_registered_data_

    names = ["same-second-a", "same-second-b", "same-second-c"]
    for name in names:
        ds = DataSet()
        ds.load_dataframe(pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": [0, 1, 0]}))
        ds.register(name=name)
    newest = list_registered_data_(ds.mlflow_client, newest_first=True)["Name"].tolist()
    assert newest[:3] == names[::-1]
    hub._get_all_datasets()
    assert [row["Name"] for row in hub.all_dataset_list][:3] == names[::-1]
    # The plain listing keeps its order by name.
    listed = ds.list_registered_data()["Name"].tolist()
    assert listed == sorted(listed)


def _dated_table(dates_as_text):
    rng = np.random.default_rng(3)
    n = 60
    frame = pd.DataFrame({"x": rng.normal(size=n), "when": pd.date_range("2021-03-01", periods=n, freq="D"),
                          "kind": rng.choice(["u", "v"], n), "y": rng.integers(0, 2, n)})
    frame.loc[[1, 4], "x"] = np.nan
    frame.loc[2, "kind"] = None
    if dates_as_text:
        frame["when"] = frame["when"].dt.strftime("%d/%m/%Y")
    return frame


@pytest.mark.parametrize("dates_as_text, read_alone", [(False, True), (True, False)])
def test_the_preview_shows_the_first_rows_of_each_split_as_the_whole_load_reads_them(
        hub, page_event, dates_as_text, read_alone):
    from quorlin.dashboard.panels.registry_panel import _plain
    from quorlin.data._dataset.stored import registered_head

    name = "dated-" + ("text" if dates_as_text else "stamps")
    ds = DataSet(name=name)
    ds.load_dataframe(_dated_table(dates_as_text))
    ds.set_feature_type("when", "date")
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.set_raw_extra_data("later", _dated_table(dates_as_text).iloc[20:45].reset_index(drop=True))
    ds.register(name=name)
    whole = DataSet()
    whole.load_registered_data(name)
    head = registered_head(DataSet(), name, "later", 10)
    # Stamps stored as dates are read ten rows at a time; texts of dates read whole, for their format.
    assert (head is not None) == read_alone
    widget = hub.ds_registry_widget
    hub._view_dataset_({"Name": name})
    for split in ("main", "test", "later"):
        page_event(widget, "view_processing", {"Name": split})
        expected = pd.DataFrame(whole.get_data(dataset=split), columns=whole.all_feature_names).head(10)
        assert widget.title == "Preview" and [h["value"] for h in widget.headers] == ["x", "when", "kind", "y"]
        assert widget.items == [{str(key): _plain(value) for key, value in row.items()}
                                for row in expected.to_dict("records")], split


def _upload_form(hub, notebook):
    hub._datasets_panel()
    (card,) = hub.switch_dict["datasets"]["output_area"]
    dialog = card.children[0]
    file_input, _, name_field, _, register = dialog.children[0].children[1].children
    snackbar, error_snackbar = dialog.children[1:]
    return dialog, notebook(file_input), name_field, register, snackbar, error_snackbar


def _hub_alerts(hub):
    return [(child.type, child.children[0]) for child in hub.whole_panel.children[1].children[0].children
            if isinstance(child, v.Alert)]


def test_an_upload_ends_where_it_can_be_seen(hub, notebook, monkeypatch):
    """A dialog closed during an upload: the registration is said above the hub. A page gone
    during an upload (reloaded, closed): the read is given up, Register waits no more and is off
    until a file is chosen again, and the dialog says why until then, the hub too while the
    dialog is closed."""
    from quorlin.dashboard.custom_widgets import file_inputs

    dialog, page, name_field, register, snackbar, error_snackbar = _upload_form(hub, notebook)
    frame = pd.DataFrame({"a": np.arange(5.0), "b": np.arange(5) % 2})
    page.choose([("closed.csv", frame.to_csv(index=False).encode("utf-8"))])
    dialog.v_model = False
    register.fire_event("click", {})
    assert snackbar.v_model is True
    assert _hub_alerts(hub) == [("info", "Data Registered: The file 'closed.csv', uploaded in the Upload Data dialog, "
                                         "is registered as the data set 'closed'.")]
    assert "closed" in [row["Name"] for row in hub.ds_registry_widget.items]

    monkeypatch.setattr(file_inputs, "GIVE_UP_SECONDS", 0.3)
    for shown in (True, False):
        page.choose([("gone.csv", frame.to_csv(index=False).encode("utf-8"))])
        assert _hub_alerts(hub) == []
        dialog.v_model = shown
        page.answer = False

        async def upload():
            register.fire_event("click", {})
            assert register.loading is True
            await asyncio.sleep(1.0)

        asyncio.run(upload())
        said = error_snackbar.children[0]
        assert said.startswith("The upload of 'gone.csv' stopped: the page sent no part of it for 0.3 seconds")
        assert error_snackbar.v_model is True and error_snackbar.timeout == 0 and snackbar.v_model is False
        assert register.loading is False and register.disabled is True and page.widget.file_info == []
        assert _hub_alerts(hub) == ([] if shown else [("error", said)])
        assert "gone" not in [row["Name"] for row in hub.ds_registry_widget.items]
        page.answer = True
