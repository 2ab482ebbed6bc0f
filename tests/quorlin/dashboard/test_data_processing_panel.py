"""The data processing panel over a real tracking store: the feature table, task settings,
setting menus and the process-and-register run, driven through the widgets' page events."""
import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.data_processing_panel import DataProcessingPanel, parse_setting
from quorlin.dashboard.panels.eda2d_panel import EDA2DPanel
from quorlin.dashboard.panels.registry_panel import RegistryPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")

NAMES = ["num", "cat", "city", "w", "label"]
PLAIN = {"imputation": "-", "binning": "-", "encoding": "-", "scaling": "-"}


def frame(n=100):
    rng = np.random.default_rng(1)
    data = pd.DataFrame({
        "num": rng.normal(10, 3, n),
        "cat": rng.choice(["a", "b", "c"], n),
        "city": rng.choice(["Paris", "Rome"], n).astype(object),
        "w": rng.uniform(1, 2, n),
        "label": rng.integers(0, 2, n).astype(str),
    })
    data.loc[[0, 7], "num"] = np.nan
    data.loc[[2, 3, 4], "city"] = np.nan
    return data


@pytest.fixture(scope="module")
def store(module_mlflow_home, screen_reported):
    """Experiment "prep" with the raw data set P (its last column a categorical label)."""
    experiment = Experiment("prep")
    data = DataSet()
    data.load_dataframe(frame())
    for name in ("cat", "city", "label"):
        data.set_feature_type(name, "categorical")
    data.register(name="P")
    experiment.data_load("P")
    return experiment


@pytest.fixture
def panel(store, page_event):
    """A panel shown on the raw data set as registered (also once a processed one is newer)."""
    store.ds.load_registered_data("P")
    processing = DataProcessingPanel(store)
    processing.show_panel()
    if processing.dataset_select.v_model != "Raw":
        processing.dataset_select.v_model = "Raw"
        page_event(processing.dataset_select, "change", "Raw")
    assert processing.ds.name == "P"
    return processing


def rows_by_name(rows):
    return {row["name"]: row for row in rows}


def tick(panel, page_event, names):
    records = [row for row in panel.dp.used_rows if row["name"] in names]
    page_event(panel.dp, "select_features", records)


def set_menu(page_event, page_sync, widget, **traits):
    page_sync(widget, **traits)
    page_event(widget, "set")


def test_panel_opens_on_the_data_set(panel, store):
    dp = panel.dp
    assert list(panel.switch_dict) == ["processing"] and panel.switch_dict["processing"]["display_name"] == "Processing"
    assert panel.whole_panel.children[1].children[0].children == [dp]
    assert [header["value"] for header in dp.headers] == [
        "name", "type", "unique", "missing", "imputation", "binning", "encoding", "scaling"]
    assert dp.headers[0]["align"] == "start" and dp.headers[4]["sortable"] is False
    assert dp.target_features == NAMES and dp.sample_weights == NAMES[:-1]
    assert (dp.target_feature, dp.task_type, dp.sample_weight) == ("label", "Classification", None)
    assert dp.settings == {"target_feature": "label", "task_type": "Classification", "sample_weight": None}
    rows = rows_by_name(dp.used_rows)
    assert [row["name"] for row in dp.used_rows] == NAMES and dp.rows == dp.used_rows
    assert rows["num"] == dict(name="num", missing=2, unique=98, type="numerical", **PLAIN)
    assert rows["city"] == dict(name="city", missing=3, unique=2, type="categorical", **PLAIN)
    assert list(panel.summary_table.columns) == [
        "name", "missing", "unique", "type", "imputation", "binning", "encoding", "scaling"]
    dialog = dp.other_setting_widget
    assert dialog.disabled is True and dialog.register_name == "P_md"
    # Disabled, the button says what it waits for.
    assert dialog.hint == "Tick the features to process in the table above first."
    assert dp.impute_widget.features == [] and dp.impute_widget.parent_set_func.__wrapped__ == panel._set_preprocess_
    # The navigator holds neither a tab list nor settings.
    assert panel.selected_item is None and len(panel.whole_panel.children[0].children) == 3


def test_the_panel_processes_its_own_copy_of_the_registered_data_set(store):
    # Steps run on the experiment's data set after its registration stay there: the panel takes
    # the table as registered, and leaves the data set that other panels use as it is.
    store.ds.load_registered_data("P")
    store.ds.scale_numerical(features=["num"], method="standardize")
    store.ds.preprocess()
    processing = DataProcessingPanel(store)
    assert processing.ds is not store.ds and processing.ds.name == "P"
    assert processing.ds.data["num"].mean() == pytest.approx(frame()["num"].mean())
    assert store.ds.data["num"].mean() == pytest.approx(0, abs=1e-9)
    store.ds.load_registered_data("P")


def test_ticks_fill_the_menus_and_the_active_list(panel, page_event):
    dp = panel.dp
    tick(panel, page_event, ["num", "cat"])
    assert panel.active_features == ["num", "cat", "label"]
    assert [row["name"] for row in dp.impute_widget.features] == ["num", "cat"]
    assert [row["name"] for row in dp.binning_widget.features] == ["num"]
    assert [row["name"] for row in dp.encoding_widget.features] == ["cat"]
    assert [row["name"] for row in dp.scaling_widget.features] == ["num", "cat"]
    assert dp.other_setting_widget.disabled is False
    # The target's row ticked (the tick-all box ticks it) makes it active once, as the target.
    tick(panel, page_event, ["label"])
    assert panel.active_features == ["label"]
    tick(panel, page_event, [])
    assert panel.active_features == ["label"] and dp.other_setting_widget.disabled is True


def test_menus_write_their_strings_and_spare_the_categorical_target(panel, page_event, page_sync):
    dp = panel.dp
    tick(panel, page_event, NAMES)
    set_menu(page_event, page_sync, dp.encoding_widget, encoding_method="Onehot", all=True)
    set_menu(page_event, page_sync, dp.scaling_widget, scaling_method="Minmax", scale_min=-1, scale_max=2, all=True)
    set_menu(page_event, page_sync, dp.impute_widget, impute_method="Constant", const_val="New York",
             impute_features=["city"])
    set_menu(page_event, page_sync, dp.binning_widget, binning_method="Quantile", number_bins="4",
             selected_features=["w"])
    rows = rows_by_name(dp.used_rows)
    assert rows["cat"]["encoding"] == "Onehot" and rows["label"]["encoding"] == "-"
    assert rows["num"]["scaling"] == "Minmax: [-1, 2]" and rows["cat"]["scaling"] == "Minmax: [-1, 2]"
    assert rows["label"]["scaling"] == "-"
    assert rows["city"]["imputation"] == "Constant: New York" and rows["w"]["binning"] == "Quantile: 4"
    set_menu(page_event, page_sync, dp.encoding_widget, encoding_method="Ordinal", all=True)
    assert rows_by_name(dp.used_rows)["label"]["encoding"] == "Ordinal"
    # A name the table does not hold changes nothing.
    panel._set_preprocess_("binning", {"gone": "Uniform: 3"})
    assert "gone" not in rows_by_name(dp.used_rows)


def test_sample_weight_target_and_type_changes_rebuild_the_table(panel, page_event, page_sync):
    dp = panel.dp
    tick(panel, page_event, NAMES)
    set_menu(page_event, page_sync, dp.impute_widget, impute_method="Mean", numerical_only=True)
    assert rows_by_name(dp.used_rows)["num"]["imputation"] == "Mean"
    page_event(dp, "set_sample_weight", "w")
    assert "w" not in rows_by_name(dp.used_rows) and "w" in rows_by_name(dp.rows)
    assert rows_by_name(dp.used_rows)["num"]["imputation"] == "-"
    assert dp.settings == {"target_feature": "label", "task_type": "Classification", "sample_weight": "w"}
    page_event(dp, "set_sample_weight", {})
    assert dp.sample_weight is None and "w" in rows_by_name(dp.used_rows)
    page_event(dp, "set_target", "num")
    assert dp.task_type == "Regression" and dp.sample_weights == ["cat", "city", "w", "label"]
    # "label" holds the texts "0" and "1", which are numbers ("cat" holds letters, which
    # the data set refuses to call numerical).
    record = rows_by_name(dp.used_rows)["label"]
    page_event(dp, "change_to_numerical", record)
    try:
        assert panel.ds.all_feature_types[4] == "numerical"
    finally:
        panel.ds.set_feature_type("label", "categorical")


def test_process_is_a_no_op(panel, page_event):
    before = (list(panel.active_features), panel.dp.status, panel.summary_table.copy())
    page_event(panel.dp.other_setting_widget, "process")
    assert panel._process_() is None
    assert (panel.active_features, panel.dp.status) == before[:2]
    pd.testing.assert_frame_equal(panel.summary_table, before[2])


@pytest.mark.parametrize("text, kind, expected", [
    ("Mean", "imputation", ("mean", None)),
    ("Most frequent", "imputation", ("most_frequent", None)),
    ("Constant: New York", "imputation", ("constant", "NewYork")),
    ("Constant: a:b", "imputation", ("constant", "a")),
    ("Uniform: 10", "binning", ("uniform", "10")),
    ("Onehot", "encoding", ("onehot", None)),
    ("Minmax: [-1, 2]", "scaling", ("minmax", "[-1,2]")),
    ("Standardize", "scaling", ("standardize", None)),
])
def test_setting_texts_parse_into_methods_and_values(text, kind, expected):
    assert parse_setting(text, kind) == expected


def test_a_run_processes_samples_splits_and_registers(panel, store, page_event, page_sync):
    dp = panel.dp
    page_event(dp, "set_sample_weight", "w")
    tick(panel, page_event, ["num", "cat", "city"])
    set_menu(page_event, page_sync, dp.impute_widget, impute_method="Median", impute_features=["num"])
    set_menu(page_event, page_sync, dp.impute_widget, impute_method="Constant", const_val="New York",
             impute_features=["city"])
    set_menu(page_event, page_sync, dp.scaling_widget, scaling_method="Minmax", numerical_only=True)
    set_menu(page_event, page_sync, dp.encoding_widget, encoding_method="Onehot", selected_features=["cat"])
    dialog = dp.other_setting_widget
    page_sync(dialog, dialog=True, sample=True, sample_ratio="0.5", split_ratio="0.25")
    page_event(dialog, "split_func")
    assert dp.status == "success" and dialog.dialog is False

    ds = panel.ds
    assert ds.target_feature_name == "label" and ds.task_type == "Classification"
    names = ds.all_feature_names
    assert "cat" not in names and "num" in names and "city" in names
    num = ds.data["num"]
    assert (num.min(), num.max()) == (pytest.approx(0), pytest.approx(1)) and not num.isna().any()
    assert (ds.data["city"] == "NewYork").sum() == 3
    # Half the rows stay active; the split divides them.
    active = ds.get_active_sample_idx(dataset="main")
    assert len(active) == 50
    assert len(ds.train_idx) + len(ds.test_idx) == 50 and len(ds.test_idx) == 13
    assert set(ds.train_idx) | set(ds.test_idx) == set(active)

    name = "P_md_prep"
    tags = store.get_mlflow_experiment().tags
    assert [entry for entry in tags["md_datasets"].split(",") if entry == name] == [name]
    stored = DataSet()
    stored.load_registered_data(name)
    preprocessing = stored.meta_info.tags["preprocessing"]
    settings = preprocessing["global_settings"]
    assert settings == {
        "split": {"ratio": "0.25", "random_state": "0"},
        "sample": {"method": "Random", "ratio": "0.5", "random_state": "0"},
        "register": {"name": "P_md"}, "target_feature": "label", "task_type": "Classification",
        "sample_weight": "w", "active": ["num", "cat", "city", "label", "w"]}
    features = preprocessing["features"]
    # The table as used (without the weight), then the weight's row from the processed data.
    assert [row["name"] for row in features] == ["num", "cat", "city", "label", "w"]
    assert features[0]["imputation"] == "Median" and features[0]["scaling"] == "Minmax: [0, 1]"
    assert features[1]["encoding"] == "Onehot" and features[2]["imputation"] == "Constant: New York"
    assert features[-1] == dict(name="w", missing=0, unique=100, type="numerical", **PLAIN)

    # The hub reads these tags back as the processing steps.
    steps = RegistryPanel()._get_process_steps({"dataset": "P", "name": "prep"})
    by_name = rows_by_name(steps)
    assert by_name["w"]["sample_weight"] == "Yes" and by_name["label"]["target_feature"] == "Yes"
    assert by_name["num"]["active"] == "Yes" and "missing" not in by_name["num"]

    # Another panel of the experiment offers it as "Processed".
    other = EDA2DPanel(store)
    assert "Processed" in other.dataset_select.items
    assert other.choices.get_registered_data_name("Processed") == name

    # Running again adds a version under the same name, listed once.
    page_sync(dialog, dialog=True, sample=False, split=False)
    page_event(dialog, "split_func")
    versions = stored.list_registered_data(name=name)
    assert len(versions) == 2
    tags = store.get_mlflow_experiment().tags
    assert tags["md_datasets"].split(",").count(name) == 1
    again = DataSet()
    again.load_registered_data(name)
    assert "split" not in again.meta_info.tags["preprocessing"]["global_settings"]


def test_a_plain_run_registers_the_table_as_it_is(panel, store, page_event):
    tick(panel, page_event, NAMES[:-1])
    page_event(panel.dp.other_setting_widget, "split_func")
    stored = DataSet()
    stored.load_registered_data("P_md_prep")
    features = stored.meta_info.tags["preprocessing"]["features"]
    assert [row["name"] for row in features] == NAMES
    assert all(row[kind] == "-" for row in features for kind in PLAIN)
    assert len(panel.ds.test_idx) == 20 and panel.ds.all_feature_names == NAMES


@pytest.mark.parametrize("setting, dialog_open, message", [
    (("scaling", {"num": "Minmax: [0.5, 1]"}), True, "invalid literal for int()"),
    (None, True, "Sample Ratio must be between 0 and 1; got 100.0."),
])
def test_failures_are_shown_and_raised(panel, page_event, page_sync, setting, dialog_open, message):
    dp = panel.dp
    tick(panel, page_event, ["num"])
    dialog = dp.other_setting_widget
    if setting is not None:
        panel._set_preprocess_(*setting)
        page_sync(dialog, dialog=True)
    else:
        # A sample ratio typed as a row count is refused by the field's label before anything is processed.
        page_sync(dialog, dialog=True, sample=True, sample_ratio="100")
    settings = {"sample": {"method": "Random", "ratio": dialog.sample_ratio, "random_state": "0"},
                "register": {"name": "P_md"}}
    # The widget toolkit's event dispatch reports the error; a direct call raises it.
    page_event(dialog, "split_func")
    assert dp.status == "fail" and dp.msg
    assert dialog.dialog is dialog_open
    if message is not None:
        assert message in dp.msg
    with pytest.raises(ValueError):
        panel._split_(dict(settings))


def test_a_numerical_last_column_opens_as_regression(module_mlflow_home, screen_reported):
    data = DataSet()
    data.load_dataframe(frame()[["cat", "num"]])
    data.set_feature_type("cat", "categorical")
    data.register(name="R")
    experiment = Experiment("prep-regression")
    experiment.data_load("R")
    processing = DataProcessingPanel(experiment)
    processing.show_panel()
    assert (processing.dp.target_feature, processing.dp.task_type) == ("num", "Regression")
    assert processing.dp.sample_weights == ["cat"]


def test_without_data_the_alert_shows_and_the_select_stays_bound(module_mlflow_home, screen_reported):
    processing = DataProcessingPanel(Experiment("prep-empty"))
    page = processing.show_panel()
    (alert,) = page.children[1].children[0].children
    assert isinstance(alert, v.Alert) and alert.children == ["No data is registered"]
    assert processing.dp.used_rows == []
    assert processing.dataset_select._event_handlers_map["change"].callbacks


def test_an_own_data_set_registered_split_is_offered_as_it_is(module_mlflow_home, screen_reported):
    data = DataSet()
    data.load_dataframe(frame()[["cat", "num"]])
    data.set_random_split(random_state=0)
    experiment = Experiment("prep-split")
    experiment.data_load(data, register_name="mine")
    # Locked to the experiment's one data set (the default), the panel offers it split, and keeps the split.
    page = experiment.data_process()
    assert [child for child in page.children[1].children[0].children if isinstance(child, v.Alert)] == []
    for multiple in (False, True):
        if multiple:
            experiment.support_multiple_datasets()
        processing = DataProcessingPanel(experiment, data_select_disable=not multiple)
        processing.show_panel()
        assert processing.dataset_list == ["mine"] and processing.ds.is_splitted()
        assert processing.dp.other_setting_widget.split is False
        assert list(processing.ds.test_idx) == list(data.test_idx)


def test_the_opener_passes_the_single_data_set_lock(store):
    page = store.data_process()
    drawer = page.children[0]
    (select,) = drawer.children[2].children
    assert select.disabled is True and select.label == "DataSet: P"


@pytest.fixture(scope="module")
def weighted_store(module_mlflow_home, screen_reported):
    """Experiment "prep-weighted" on W: the column "w" is its sample weight, "num" its target
    (neither is the last column)."""
    data = DataSet()
    data.load_dataframe(frame())
    for name in ("cat", "city", "label"):
        data.set_feature_type(name, "categorical")
    data.set_target("num")
    data.set_sample_weight("w")
    experiment = Experiment("prep-weighted")
    experiment.data_load(data, register_name="W")
    return experiment


@pytest.fixture
def weighted(weighted_store, page_event):
    """A panel shown on W as registered. Once W was processed, the panel opens on the newest data
    set, the processed one, and registers its processing under that one's name and "_md": a test
    that reads back the processed name must choose the raw data set."""
    processing = DataProcessingPanel(weighted_store)
    processing.show_panel()
    if processing.dataset_select.v_model != "Raw":
        processing.dataset_select.v_model = "Raw"
        page_event(processing.dataset_select, "change", "Raw")
    assert processing.ds.name == "W"
    return processing


@pytest.mark.parametrize("cleared", [None, "before the ticks", "after the ticks"])
def test_set_sample_weight_shows_the_weight_column_that_processing_keeps(weighted, page_event, cleared):
    dp = weighted.dp
    # The task setting opens on the roles the data set holds, as the processed set keeps them.
    assert (dp.target_feature, dp.task_type, dp.sample_weight) == ("num", "Regression", "w")
    assert dp.sample_weights == ["cat", "city", "w", "label"]
    assert dp.settings == {"target_feature": "num", "task_type": "Regression", "sample_weight": "w"}
    assert "w" not in rows_by_name(dp.used_rows) and "w" in rows_by_name(dp.rows)
    if cleared == "before the ticks":
        page_event(dp, "set_sample_weight", {})
    # Every row but the weight column's ticked, the target's among them (the tick-all box ticks it).
    tick(weighted, page_event, [row["name"] for row in dp.used_rows if row["name"] != "w"])
    if cleared == "after the ticks":
        page_event(dp, "set_sample_weight", {})
        # The cleared weight's row is back in the table, unticked.
        assert "w" in rows_by_name(dp.used_rows)
    page_event(dp.other_setting_widget, "split_func")
    assert dp.status == "success"
    stored = DataSet()
    stored.load_registered_data("W_md_prep-weighted")
    assert stored.target_feature_name == "num"
    # Only the ticked columns are features: a cleared weight is no column of the model.
    assert list(stored.feature_names) == ["cat", "city", "label"]
    assert stored.sample_weight_name == (None if cleared else "w")
    assert stored.meta_info.tags["preprocessing"]["global_settings"]["sample_weight"] == (None if cleared else "w")
    weights = stored.get_X_y_data("train")[2]
    assert (weights is None) is bool(cleared)
