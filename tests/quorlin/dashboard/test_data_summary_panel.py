"""The data summary panel over a real tracking store: its tables, feature charts, settings,
selects, feature-type dialog and result registration, driven as the page drives them."""
import time

import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest

from dashboard_store import forget_registered
from quorlin.dashboard.custom_widgets import QuorlinRowSelectableTable, QuorlinSimpleTable
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.data_summary_panel import DataSummaryPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet

NUMERICAL_HEADERS = ["Feature", "Missing", "Min", "Q1", "Q2", "Mean", "Q3", "Max"]
CATEGORICAL_HEADERS = ["Feature", "Missing", "Unique", "Top1", "Top2", "Top3"]
OVERALL_ENTRIES = ["samples", "features", "numerical", "categorical", "mixed", "date", "duplicated",
                   "missing cells", "missing cells (%)", "infinite cells", "infinite cells (%)"]


def frame(n=120):
    rng = np.random.default_rng(0)
    data = pd.DataFrame({
        "pi": 3.14159265 + np.arange(n) * 0.5,
        "noisy": rng.normal(size=n),
        "colour": ["A"] * 60 + ["B"] * 40 + ["C"] * 20,
        "kind": ["k"] * n,
        "target": rng.integers(0, 2, n).astype(str),
    })
    data.loc[[1, 5], "noisy"] = np.nan
    return data


@pytest.fixture(scope="module")
def store(module_mlflow_home, screen_reported):
    """Experiment "summary" whose raw data set S (two numerical, three categorical features) is
    the newest, with a numerical-only processed data set registered before it."""
    experiment = Experiment("summary")
    numeric = DataSet()
    numeric.load_dataframe(frame()[["pi", "noisy"]])
    numeric.register(name="S_md_summary")
    time.sleep(1.1)
    data = DataSet()
    data.load_dataframe(frame())
    for name in ("colour", "kind", "target"):
        data.set_feature_type(name, "categorical")
    data.set_random_split()
    data.register(name="S")
    experiment.data_load("S")
    experiment.link_dataset("S_md_summary", md=True)
    return experiment


@pytest.fixture(scope="module")
def panel(store):
    summary = DataSummaryPanel(store)
    summary.show_panel()
    return summary


def select_tab(panel, index, page_event):
    panel.selected_item.v_model = index
    page_event(panel.selected_item, "change", index)


def chart(record):
    """(title, number of bars) of a record's chart."""
    options = record.options
    bars = sum(len(series["data"]) for series in options["series"] if series["type"] == "bar")
    return options["title"]["text"], bars


def settings_widgets(panel):
    return panel.whole_panel.children[0].children[panel.param_loc].children


def test_default_settings_tabs_and_layout(panel, store):
    numerical = panel.param_dict["numerical"]
    assert list(panel.param_dict) == ["numerical", "categorical", "overall"]
    assert numerical["plot_type"]["info"] == ["Histogram", "Density"] and numerical["plot_type"]["output"] == "Histogram"
    assert numerical["bins"]["info"] == {"step": 1, "min": 0, "max": 100} and numerical["bins"]["output"] == 10
    assert numerical["plot_type"]["control"] == {"bins": ["Histogram"]}
    assert panel.param_dict["categorical"] == {} and panel.param_dict["overall"] == {}
    other = DataSummaryPanel(store)
    assert other.param_dict is not panel.param_dict
    assert other.param_dict["numerical"]["bins"] is not numerical["bins"]
    assert [(key, entry["display_name"], entry["icon"]) for key, entry in panel.switch_dict.items()] == [
        ("overall", "Overall", "mdi-grid"), ("numerical", "Numeric", "mdi-alpha-n-box-outline"),
        ("categorical", "Categorical", "mdi-alpha-c-box-outline")]
    assert panel.data_select.label == "Data Selection" and panel.data_select.items == ["main", "train", "test"]
    assert panel.dataset_select.v_model == "Raw" and panel.ds.name == "S"
    # No tab runs before the page reports the tab list's first selection.
    assert panel.selected_item.v_model == "selected"
    assert all(entry["output_area"] == [] for entry in panel.switch_dict.values())
    # The register dialog first, then the feature-type dialog, in the drawer's last row.
    row = panel.whole_panel.children[0].children[-1].children[0].children
    assert row[0].children[0].children[0].children == ["testsuite Registry"]
    assert row[1].children[0].children[0].children == ["Variable Type Settings"]


def test_given_settings_are_used_as_they_are(store):
    settings = {"numerical": {
        "plot_type": {"default": "Density", "type": str, "info": ["Histogram", "Density"]},
        "bins": {"default": "4", "type": int, "info": {"step": 1, "min": 0, "max": 100}}}}
    summary = DataSummaryPanel(store, param_dict=settings)
    assert summary.param_dict is settings and settings["numerical"]["plot_type"]["output"] == "Density"
    summary.show_panel()
    summary._update_numerical_plot(0)
    assert chart(summary.switch_dict["numerical"]["latest_result"]) == ("Density of pi", 0)


def test_tables_and_records(panel):
    assert isinstance(panel.overall_table, QuorlinSimpleTable)
    assert panel.overall_table.headers == ["Attribute", "Count"]
    assert [row[0] for row in panel.overall_table.desserts] == OVERALL_ENTRIES
    assert panel.overall_table.desserts[0] == ["samples", 120]
    overall = panel.switch_dict["overall"]["latest_result"]
    assert overall.key == "data_summary" and list(overall.table.columns) == ["index", 0]
    assert overall.table["index"].tolist() == OVERALL_ENTRIES

    numerical = panel.numerical_table
    assert isinstance(numerical, QuorlinRowSelectableTable)
    assert numerical.headers == NUMERICAL_HEADERS and numerical.selected_idx == 0
    # Sized when the table is built, before the drawer exists.
    assert numerical.style_ == "max-height:342px; overflow-y:auto"
    pi_row, noisy_row = numerical.desserts
    assert pi_row[:3] == ["pi", 0, 3.1416] and noisy_row[:2] == ["noisy", 2]
    # Only the shown copy is rounded.
    assert panel.numerical_table_pd.loc[0, "min"] == 3.14159265
    record = panel.switch_dict["numerical"]["latest_result"]
    assert record.table.columns[0] == "name" and record.table.loc[0, "min"] == 3.14159265

    categorical = panel.categorical_table
    assert categorical.headers == CATEGORICAL_HEADERS
    rows = {row[0]: row for row in categorical.desserts}
    assert rows["colour"] == ["colour", 0, 3, "A: 60", "B: 40", "C: 20"]
    assert rows["kind"] == ["kind", 0, 1, "k: 120", None, None]
    assert panel.categorical_table_pd.loc[panel.categorical_table_pd["name"] == "kind", "new_top2"].isna().all()
    record = panel.switch_dict["categorical"]["latest_result"]
    assert "new_top1" not in record.table.columns and "top1-counts" in record.table.columns


def test_tabs_show_their_tables_and_charts(panel, page_event):
    select_tab(panel, 0, page_event)
    overall_row = panel.switch_dict["overall"]["output_area"][0]
    assert len(overall_row.children) == 1 and overall_row.children[0].lg == "12"
    select_tab(panel, 1, page_event)
    row = panel.switch_dict["numerical"]["output_area"][0]
    table_card, chart_card = row.children
    side = "max(0px, calc((100% - 960px) / 2))"
    assert chart_card.children[0].style_ == "width:100%;padding-left: " + side + "; padding-right: " + side + ";"
    assert chart_card.children[0].children[0].children == [panel.plot_out]
    record = panel.switch_dict["numerical"]["latest_result"]
    assert record.inputs == {"dataset": "main", "feature": "pi"}
    assert chart(record) == ("Histogram of pi", 10)
    assert record.options["figsize"] == {"width": "99%", "height": panel.flex_height(cols=2, rows=2)}
    assert record.options["style"]["overflow"] == "hidden"
    # A second opening keeps the row built by the first.
    select_tab(panel, 2, page_event)
    select_tab(panel, 1, page_event)
    assert panel.switch_dict["numerical"]["output_area"][0] is row
    assert panel.switch_dict["categorical"]["latest_result"].inputs["feature"] == "colour"


def test_row_clicks_draw_the_chosen_feature(panel, page_event):
    select_tab(panel, 1, page_event)
    page_event(panel.numerical_table, "click_row", 1)
    assert panel.numerical_table.selected_idx == 1
    first = panel.switch_dict["numerical"]["latest_result"]
    assert first.inputs["feature"] == "noisy"
    page_event(panel.numerical_table, "click_row", 1)
    again = panel.switch_dict["numerical"]["latest_result"]
    assert again is not first and again.inputs["feature"] == "noisy"
    select_tab(panel, 2, page_event)
    page_event(panel.categorical_table, "click_row", 2)
    record = panel.switch_dict["categorical"]["latest_result"]
    assert panel.categorical_table.selected_idx == 2 and record.inputs["feature"] == "target"
    assert record.options["figsize"]["height"] == panel.flex_height(cols=2, rows=2)


def test_plot_type_setting_and_its_control(panel, page_event, page_sync):
    select_tab(panel, 1, page_event)
    page_event(panel.numerical_table, "click_row", 0)
    plot_type, bins = settings_widgets(panel)
    assert (plot_type.label, bins.label) == ("Plot Type", "n_bins")
    page_sync(bins, v_model="7")
    page_event(bins, "change_func", "7")
    assert chart(panel.switch_dict["numerical"]["latest_result"]) == ("Histogram of pi", 7)
    page_event(plot_type, "change", "Density")
    assert bins.disabled is True
    assert chart(panel.switch_dict["numerical"]["latest_result"]) == ("Density of pi", 0)
    page_event(plot_type, "change", "Histogram")
    assert bins.disabled is False
    assert chart(panel.switch_dict["numerical"]["latest_result"]) == ("Histogram of pi", 7)


def test_an_unknown_plot_type_fails_before_the_record_changes(store):
    summary = DataSummaryPanel(store)
    summary.show_panel()
    before = summary.switch_dict["numerical"]["latest_result"]
    summary.param_dict["numerical"]["plot_type"]["output"] = "Violin"
    with pytest.raises(ValueError):
        summary._update_numerical_plot(0)
    assert summary.switch_dict["numerical"]["latest_result"] is before


def test_register_files_each_tab_once_until_it_changes(store, page_event):
    from quorlin.dashboard.panels.component import registration_message

    summary = DataSummaryPanel(store)
    summary.show_panel()
    forget_registered(store)
    select_tab(summary, 0, page_event)
    summary.result_register.register_test_general()
    # Only the tab the user has seen: the others ran silently when the panel opened.
    assert store.list_testsuite()["Name"].tolist() == ["Overall-Result"]
    dialog = summary.whole_panel.children[0].children[-1].children[0].children[0]
    assert registration_message(dialog).v_model is True
    select_tab(summary, 1, page_event)
    select_tab(summary, 2, page_event)
    summary.result_register.register_test_general()
    names = store.list_testsuite()["Name"].tolist()
    assert sorted(names) == ["Categorical-Result", "Numeric-Result", "Overall-Result"]
    summary.result_register.register_test_general()
    assert len(store.list_testsuite()) == len(names)
    select_tab(summary, 1, page_event)
    page_event(summary.numerical_table, "click_row", 1)
    summary.result_register.register_test_general()
    assert "Numeric-Result-v2" in store.list_testsuite()["Name"].tolist()


def test_feature_type_change_moves_the_feature(store, page_event):
    summary = DataSummaryPanel(store)
    summary.show_panel()
    select_tab(summary, 2, page_event)
    dialog = summary.whole_panel.children[0].children[-1].children[0].children[1]
    groups = {group.name: group for group in _radio_groups(dialog)}
    assert sorted(groups) == ["colour", "kind", "noisy", "pi", "target"]
    assert groups["noisy"].v_model == "numerical"
    try:
        page_event(groups["noisy"], "change", "categorical")
        assert "noisy" in [row[0] for row in summary.categorical_table.desserts]
        assert "noisy" not in [row[0] for row in summary.numerical_table.desserts]
        # The categorical tab stays the one shown, its chart drawn for the first row again.
        assert summary.categorical_table.selected_idx == 0
        assert summary.switch_dict["categorical"]["latest_result"].options is not None
    finally:
        summary.ds.set_feature_type("noisy", "numerical")


def _radio_groups(dialog):
    columns = dialog.children[0].children[1].children
    return [card.children[0] for card in columns[1].children]


def test_split_and_data_set_changes(store, page_event):
    summary = DataSummaryPanel(store)
    summary.show_panel()
    select_tab(summary, 1, page_event)
    page_event(summary.numerical_table, "click_row", 1)
    summary.data_select.v_model = "test"
    page_event(summary.data_select, "change", "test")
    assert summary.numerical_table.selected_idx == 0
    assert summary.switch_dict["overall"]["latest_result"].inputs == {"dataset": "test"}
    # The tables count the test rows alone: the overview and each feature's missing values.
    test_rows = np.asarray(summary.ds.raw_test_idx)
    assert dict(summary.overall_table.desserts)["samples"] == len(test_rows) == 24
    noisy = {row[0]: row for row in summary.numerical_table.desserts}["noisy"]
    assert noisy[1] == np.isin([1, 5], test_rows).sum()
    # The tabs run again on the split: the current tab's chart comes back for the first row.
    assert summary.selected_item.v_model == 1
    assert summary.switch_dict["numerical"]["latest_result"].inputs == {"dataset": "test", "feature": "pi"}

    old_row = summary.whole_panel.children[0].children[-1].children[0].children
    summary.dataset_select.v_model = "Processed"
    page_event(summary.dataset_select, "change", "Processed")
    try:
        assert store.ds.name == "S_md_summary"
        assert summary.data_select.items == ["main"] and summary.data_select.v_model == "main"
        new_row = summary.whole_panel.children[0].children[-1].children[0].children
        assert new_row[0] is not old_row[0] and new_row[1] is not old_row[1]
        assert sorted(group.name for group in _radio_groups(new_row[1])) == ["noisy", "pi"]
        # No categorical feature: the headers without rows, no record table and no chart.
        assert summary.categorical_table.headers == CATEGORICAL_HEADERS and summary.categorical_table.desserts == []
        assert summary.switch_dict["categorical"]["latest_result"].table is None
        summary._update_categorical_plot(0)
        assert summary.switch_dict["categorical"]["latest_result"].options is None
    finally:
        summary.load_experiment_data("S")


def test_numerical_features_missing(store):
    data = DataSet()
    data.load_dataframe(frame()[["colour", "kind"]])
    for name in ("colour", "kind"):
        data.set_feature_type(name, "categorical")
    data.register(name="cats")
    experiment = Experiment("cats-only")
    experiment.data_load("cats")
    summary = DataSummaryPanel(experiment)
    summary.show_panel()
    assert summary.numerical_table.headers == NUMERICAL_HEADERS and summary.numerical_table.desserts == []
    assert summary.switch_dict["numerical"]["latest_result"].table is None
    summary._update_numerical()
    assert summary.switch_dict["numerical"]["latest_result"].options is None


def test_no_registered_data_set_shows_the_alert(store):
    summary = DataSummaryPanel(Experiment("nothing-here"))
    assert not hasattr(summary, "eda_obj")
    page = summary.show_panel()
    (alert,) = page.children[1].children[0].children
    assert isinstance(alert, v.Alert) and alert.children == ["No data is registered"] and alert.type == "error"
    summary.tab_runs.switch_tab_general(1)
    assert [shown.children for shown in page.children[1].children[0].children] == [["No data is registered"]]


def test_the_opener_returns_the_page(store):
    page = store.data_summary()
    assert isinstance(page, v.Card) and page.children[0].children[0].children[1].children[0].children == [
        "Data Summary"]


@pytest.mark.parametrize("rows, missing, infinite, shares", [
    # 20 rows of 5 columns: 5 missing cells are 5 % and 2 infinite ones 2 % (before, 0.05 and 0.02).
    (20, [3, 17, 40, 41, 99], [8, 60], (5.0, 2.0)),
    # 30 rows: 7 missing cells of 150 are 4.67 %, shown to 4 decimals as the other tables' figures.
    (30, [3, 17, 40, 41, 99, 120, 149], [8, 60], (4.6667, 1.3333)),
])
def test_overall_shares_are_shown_as_percents(store, rows, missing, infinite, shares):
    values = np.arange(rows * 5, dtype=np.float64).reshape(rows, 5)
    values.flat[missing] = np.nan
    values.flat[infinite] = [np.inf, -np.inf]
    data = DataSet()
    data.load_dataframe(pd.DataFrame(values, columns=["a", "b", "c", "d", "e"]))
    name = "shares-" + str(rows)
    data.register(name=name)
    experiment = Experiment(name)
    experiment.data_load(name)
    summary = DataSummaryPanel(experiment)
    summary.show_panel()
    shown = dict(summary.overall_table.desserts)
    assert (shown["missing cells"], shown["missing cells (%)"]) == (len(missing), shares[0])
    assert (shown["infinite cells"], shown["infinite cells (%)"]) == (len(infinite), shares[1])
    assert isinstance(shown["missing cells"], int) and shown["samples"] == rows
    # The registered result keeps the figure as the summary computed it.
    table = summary.switch_dict["overall"]["latest_result"].table
    np.testing.assert_allclose(table.set_index("index").loc["missing cells (%)", 0], 100 * len(missing) / (rows * 5))
