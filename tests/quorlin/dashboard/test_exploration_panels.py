"""The two-feature, 3-D scatter and multivariate exploration panels over a real tracking store,
driven through their settings widgets, selects and feature-type dialogs."""
import time

import numpy as np
import pandas as pd
import pytest

from lumaplot.plot.utils import get_itemheight
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.eda2d_panel import EDA2DPanel
from quorlin.dashboard.panels.eda_multivariate_panel import EDAMultivariatePanel
from quorlin.dashboard.panels.scatter3d_panel import Scatter3DPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet

ROWS = 250
NAMES = ["x", "y", "z", "g", "h"]
HIDDEN = "d-none"


def frame(n=ROWS):
    rng = np.random.default_rng(2)
    x = rng.normal(size=n)
    return pd.DataFrame({
        "x": x,
        "y": 2 * x + rng.normal(scale=0.3, size=n),
        "z": rng.uniform(size=n),
        "g": rng.choice(["a", "b", "c"], n),
        "h": rng.choice(["u", "v"], n),
    })


@pytest.fixture(scope="module")
def store(module_mlflow_home, screen_reported):
    """Experiment "explore" on the split raw data set E (three numerical, two categorical
    features), with an older processed data set of three numerical features."""
    experiment = Experiment("explore")
    processed = DataSet()
    processed.load_dataframe(frame()[["z", "y", "x"]].iloc[:150])
    processed.register(name="E_md_explore")
    time.sleep(1.1)
    data = DataSet()
    data.load_dataframe(frame())
    for name in ("g", "h"):
        data.set_feature_type(name, "categorical")
    data.set_random_split()
    data.register(name="E")
    experiment.data_load("E")
    experiment.link_dataset("E_md_explore", md=True)
    return experiment


@pytest.fixture
def raw(store):
    """The experiment's data set is the raw one again."""
    store.ds.load_registered_data("E")
    return store


def settings_widgets(panel):
    return panel.whole_panel.children[0].children[panel.param_loc].children


def widget_of(panel, label):
    return next(widget for widget in settings_widgets(panel) if widget.label == label)


def change(page_event, page_sync, widget, value):
    """The page changes a settings widget."""
    page_sync(widget, v_model=value)
    page_event(widget, "change_func" if hasattr(widget, "clean_event") else "change", value)


def choose(page_event, select, value):
    select.v_model = value
    page_event(select, "change", value)


def hidden(widget):
    return HIDDEN in str(widget.class_ or "")


def points(options):
    return sum(len(series["data"]) for series in options["series"])


# ---------------------------------------------------------------------- two features


def test_2d_defaults_first_chart_and_visibility(raw):
    panel = EDA2DPanel(raw)
    settings = panel.param_dict["eda2d"]
    assert list(settings) == ["feature_x", "feature_y", "feature_color", "sample_method", "sample_size",
                              "smoother_order"]
    assert [record["label"] for record in settings.values()] == [
        "Coordinate-X", "Coordinate-Y", "Color", "Sampling Method", "Sampling Proportion", "Smoother Order"]
    # Every row of a table of a few thousand rows (before, a 1 % sample: 2 of these 250 rows).
    assert [record["output"] for record in settings.values()] == ["x", "h", None, "Random", 1.0, 2]
    assert settings["feature_color"]["info"] == ["None"] + NAMES
    assert settings["sample_method"]["control"] == {"sample_size": ["Random"]}
    other = EDA2DPanel(raw)
    assert all(other.param_dict["eda2d"][key] is not record for key, record in settings.items())
    assert panel.switch_dict["eda2d"]["latest_result"] is None
    panel.show_panel()
    result = panel.switch_dict["eda2d"]["latest_result"]
    assert result.key == "data_eda_2d"
    assert {key: result.inputs[key] for key in ("feature_x", "feature_y", "feature_color", "dataset",
                                                "sample_method", "sample_size", "smoother_order")} == {
        "feature_x": "x", "feature_y": "h", "feature_color": None, "dataset": "main", "sample_method": "random",
        "sample_size": ROWS, "smoother_order": 2}
    assert result.options["figsize"] == {"width": "99%", "height": panel.flex_height()}
    assert result.options["style"]["overflow"] == "hidden" and result.options["visualMap"] is None
    # A numerical and a categorical feature: the scatter settings are hidden, the features not.
    widgets = settings_widgets(panel)
    assert [hidden(widget) for widget in widgets] == [False, False, True, True, True, True]
    assert panel.whole_panel.children[0].children[0].children[1].children[0].children == ["EDA 2D Charts"]


def test_2d_settings_redraw_and_size_the_colour_bar(raw, page_event, page_sync):
    panel = EDA2DPanel(raw)
    panel.show_panel()
    change(page_event, page_sync, widget_of(panel, "Coordinate-Y"), "y")
    assert [hidden(widget) for widget in settings_widgets(panel)] == [False] * 6
    change(page_event, page_sync, widget_of(panel, "Color"), "z")
    result = panel.switch_dict["eda2d"]["latest_result"]
    assert result.inputs["feature_color"] == "z" and result.inputs["feature_y"] == "y"
    options = result.options
    assert options["visualMap"]["itemHeight"] == get_itemheight(
        top=options["grid"]["top"], bottom="20%", height=panel.flex_height(), with_title=True)
    change(page_event, page_sync, widget_of(panel, "Color"), "g")
    assert panel.switch_dict["eda2d"]["latest_result"].options["visualMap"] is None
    # 250 x 0.011 = 2.75 rows: truncated.
    change(page_event, page_sync, widget_of(panel, "Sampling Proportion"), "0.011")
    assert panel.switch_dict["eda2d"]["latest_result"].inputs["sample_size"] == 2
    change(page_event, page_sync, widget_of(panel, "Sampling Method"), "None")
    assert widget_of(panel, "Sampling Proportion").disabled is True
    result = panel.switch_dict["eda2d"]["latest_result"]
    assert (result.inputs["sample_method"], result.inputs["sample_size"]) == ("random", None)
    change(page_event, page_sync, widget_of(panel, "Sampling Method"), "Random")
    assert widget_of(panel, "Sampling Proportion").disabled is False
    # The split's rows are sampled by the whole table's count.
    choose(page_event, panel.data_select, "test")
    result = panel.switch_dict["eda2d"]["latest_result"]
    assert result.inputs["dataset"] == "test" and result.inputs["sample_size"] == 2
    panel.result_register.register_test_general()
    assert "EDA2D-Result" in raw.list_testsuite()["Name"].tolist()


def note(options):
    """The chart's "n of N rows shown" note, or None."""
    notes = [g["style"]["text"] for g in options["graphic"] or [] if g.get("name") == "lumaplot_sample_note"]
    return notes[0] if notes else None


@pytest.mark.parametrize("n_rows, proportion", [
    (0, "1"), (250, "1"), (3000, "1"), (10_000, "1"), (10_001, "0.99"), (30_000, "0.33"), (2_000_000, "0.01"),
])
def test_the_charts_start_with_every_row_up_to_ten_thousand(n_rows, proportion):
    from quorlin.dashboard.panels._exploration import every_row_proportion

    assert every_row_proportion(n_rows) == proportion


def test_2d_box_plots_of_every_row_and_a_sample_that_says_so(raw, page_event, page_sync):
    panel = EDA2DPanel(raw)
    panel.show_panel()
    change(page_event, page_sync, widget_of(panel, "Coordinate-X"), "g")
    change(page_event, page_sync, widget_of(panel, "Coordinate-Y"), "x")
    drawn = panel.switch_dict["eda2d"]["latest_result"].options
    # The panel's boxes and outliers are those of the data set's own call on every row, unsaid.
    api = raw.ds.eda_2d(feature_x="g", feature_y="x").options
    assert [series["data"] for series in drawn["series"]] == [series["data"] for series in api["series"]]
    assert note(drawn) is None
    change(page_event, page_sync, widget_of(panel, "Sampling Proportion"), "0.5")
    assert note(panel.switch_dict["eda2d"]["latest_result"].options) == "125 of 250 rows shown"


def test_2d_a_failing_run_keeps_the_last_result(raw):
    panel = EDA2DPanel(raw)
    panel.show_panel()
    before = panel.switch_dict["eda2d"]["latest_result"]
    panel.param_dict["eda2d"]["feature_color"]["output"] = "gone"
    with pytest.raises(ValueError):
        panel._update_eda()
    assert panel.switch_dict["eda2d"]["latest_result"] is before


def test_2d_a_refused_choice_shows_its_message_in_a_notebook(raw, monkeypatch):
    """In a notebook a refusal (which names the column) reads as an error alert holding its
    message, not as a traceback; the last result stays."""
    import IPython
    import IPython.display

    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda *objects, **_: shown.extend(objects))
    panel = EDA2DPanel(raw)
    panel.show_panel()
    before = panel.switch_dict["eda2d"]["latest_result"]
    panel.param_dict["eda2d"]["feature_color"]["output"] = "gone"
    monkeypatch.setattr(IPython, "get_ipython", lambda: object())
    panel._update_eda()
    assert panel.switch_dict["eda2d"]["latest_result"] is before
    assert [type(widget).__name__ for widget in shown] == ["Alert"]
    assert shown[0].type == "error" and "'gone'" in shown[0].children[0]


def test_2d_type_change_and_data_set_change(raw, page_event, page_sync):
    panel = EDA2DPanel(raw)
    panel.show_panel()
    change(page_event, page_sync, widget_of(panel, "Coordinate-Y"), "y")
    dialog = panel.whole_panel.children[0].children[-1].children[0].children[1]
    groups = {card.children[0].name: card.children[0]
              for card in dialog.children[0].children[1].children[1].children}
    page_event(groups["x"], "change", "categorical")
    try:
        assert [hidden(widget) for widget in settings_widgets(panel)][2:] == [True] * 4
        assert panel.switch_dict["eda2d"]["latest_result"].inputs["feature_x"] == "x"
    finally:
        panel.ds.set_feature_type("x", "numerical")

    change(page_event, page_sync, widget_of(panel, "Smoother Order"), "3")
    choose(page_event, panel.dataset_select, "Processed")
    assert panel.ds.name == "E_md_explore"
    assert [record["output"] for record in panel.param_dict["eda2d"].values()] == ["z", "x", None, "Random", 1.0, 2]
    assert panel.param_dict["eda2d"]["feature_color"]["info"] == ["None", "z", "y", "x"]
    assert [widget.v_model for widget in settings_widgets(panel)] == ["z", "x", "None", "Random", "1", "2"]
    assert panel.data_select.items == ["main"] and panel.data_select.v_model == "main"
    result = panel.switch_dict["eda2d"]["latest_result"]
    assert (result.inputs["feature_x"], result.inputs["sample_size"]) == ("z", 150)
    # One redraw per split change, also after a data set change.
    calls = []
    drawn = panel._update_eda
    panel._update_eda = lambda: calls.append(1) or drawn()
    choose(page_event, panel.data_select, "main")
    assert calls == [1]


# ---------------------------------------------------------------------- three features


def test_3d_defaults_chart_and_colour(raw, page_event, page_sync):
    panel = Scatter3DPanel(raw)
    settings = panel.param_dict["eda3d"]
    assert [record["output"] for record in settings.values()] == ["x", "y", "h", None, "Random", 1.0]
    assert [record["label"] for record in settings.values()] == [
        "Coordinate-X", "Coordinate-Y", "Coordinate-Z", "Color", "Sampling Method", "Sampling Proportion"]
    panel.show_panel()
    # Two selects and six settings: the drawer is 424 pixels high, and so is the chart.
    assert panel.fixed_height == 424 and panel.flex_height() == 424
    result = panel.switch_dict["eda3d"]["latest_result"]
    assert result.key == "data_eda_3d" and result.inputs["sample_size"] == ROWS and points(result.options) == ROWS
    assert (result.inputs["feature_x"], result.inputs["feature_y"], result.inputs["feature_z"]) == ("x", "y", "h")
    assert result.options["figsize"] == {"width": "99%", "height": 424}
    assert result.options["style"]["overflow"] == "hidden" and result.options["visualMap"] is None
    change(page_event, page_sync, widget_of(panel, "Color"), "z")
    options = panel.switch_dict["eda3d"]["latest_result"].options
    assert options["visualMap"]["itemHeight"] == get_itemheight(
        top=options["grid3D"]["top"], bottom="20%", height=424, with_title=True)
    change(page_event, page_sync, widget_of(panel, "Sampling Method"), "None")
    result = panel.switch_dict["eda3d"]["latest_result"]
    assert result.inputs["sample_size"] is None and points(result.options) == ROWS
    choose(page_event, panel.data_select, "train")
    assert panel.switch_dict["eda3d"]["latest_result"].inputs["dataset"] == "train"
    panel.result_register.register_test_general()
    panel.result_register.register_test_general()
    names = raw.list_testsuite()["Name"].tolist()
    assert names.count("EDA3D-Result") == 1 and "EDA3D-Result-v2" not in names
    change(page_event, page_sync, widget_of(panel, "Coordinate-Z"), "z")
    panel.result_register.register_test_general()
    assert "EDA3D-Result-v2" in raw.list_testsuite()["Name"].tolist()


def test_3d_a_sample_says_so(raw, page_event, page_sync):
    panel = Scatter3DPanel(raw)
    panel.show_panel()
    assert note(panel.switch_dict["eda3d"]["latest_result"].options) is None
    change(page_event, page_sync, widget_of(panel, "Sampling Proportion"), "0.5")
    options = panel.switch_dict["eda3d"]["latest_result"].options
    assert points(options) == 125 and note(options) == "125 of 250 rows shown"


def test_3d_data_set_change_resets_the_settings(raw, page_event, page_sync):
    panel = Scatter3DPanel(raw)
    panel.show_panel()
    worker = panel.eda_api
    change(page_event, page_sync, widget_of(panel, "Sampling Proportion"), "0.5")
    choose(page_event, panel.dataset_select, "Processed")
    assert panel.eda_api is not worker and panel.eda_api.dataset is panel.ds
    assert [record["output"] for record in panel.param_dict["eda3d"].values()] == ["z", "y", "x", None, "Random", 1.0]
    assert widget_of(panel, "Coordinate-X").items == ["z", "y", "x"]
    result = panel.switch_dict["eda3d"]["latest_result"]
    assert result.inputs["feature_z"] == "x" and result.inputs["sample_size"] == 150


# ---------------------------------------------------------------------- multivariate


@pytest.fixture(scope="module")
def multi(store):
    store.ds.load_registered_data("E")
    panel = EDAMultivariatePanel(store)
    panel.show_panel()
    return panel


def test_multivariate_first_showing(multi, page_event):
    pca, umap = multi.param_dict["pca"], multi.param_dict["umap"]
    assert multi.param_dict["corr"] == {}
    assert [record["output"] for record in pca.values()] == ["PC1", "PC2", "PC3", None, "Random", 0.01, 5]
    assert [record["output"] for record in umap.values()] == ["C1", "C2", "C3", None, "Random", 0.01, 5, 10]
    assert pca["feature_x"]["info"] == ["PC1", "PC2", "PC3", "PC4", "PC5"]
    assert umap["n_neighbors"]["hide"] is True and pca["feature_color"]["info"] == ["None"] + NAMES
    assert pca["feature_color"] is not umap["feature_color"]
    assert list(pca["sample_size"]) == ["default", "type", "info", "label", "output"]
    # Correlation shown; PCA and UMAP wait until they are opened.
    assert multi.selected_item.v_model == 0
    assert multi.whole_panel.children[1].children[0].children == multi.switch_dict["corr"]["output_area"]
    corr = multi.switch_dict["corr"]["latest_result"]
    assert corr.key == "data_eda_correlation"
    assert corr.options["visualMap"]["itemHeight"] == get_itemheight(
        top=corr.options["grid"]["top"], bottom="20%", height=multi.flex_height())
    assert corr.options["figsize"] == {"width": "99%", "height": multi.flex_height()}
    assert multi.pca_result is None and multi.switch_dict["pca"]["latest_result"] is None
    assert multi.umap_result is None and multi.switch_dict["umap"]["output_area"] == []
    choose(page_event, multi.selected_item, 1)
    latest = multi.switch_dict["pca"]["latest_result"]
    assert set(latest.options) == {"loading", "scatter"} and latest.table.shape == (15, 5)
    assert latest.options["loading"]["visualMap"]["show"] is False
    assert latest.options["scatter"]["figsize"] == {"width": "99%", "height": multi.flex_height(cols=2)}
    assert points(latest.options["scatter"]) == 2 and multi.pca_result.table.shape == (ROWS, 5)
    assert note(latest.options["scatter"]) == "2 of 250 rows shown"
    assert multi.umap_result is None and multi.switch_dict["umap"]["latest_result"] is None


def test_multivariate_pca_is_cached_by_its_component_count(multi, page_event, page_sync):
    choose(page_event, multi.selected_item, 1)
    obj, result = multi.pca_obj, multi.pca_result
    change(page_event, page_sync, widget_of(multi, "Color"), "g")
    change(page_event, page_sync, widget_of(multi, "Coordinate-X"), "PC4")
    assert multi.pca_obj is obj and multi.pca_result is result
    change(page_event, page_sync, widget_of(multi, "Sampling Method"), "None")
    assert points(multi.switch_dict["pca"]["latest_result"].options["scatter"]) == ROWS
    assert multi.pca_result is result
    before = multi.switch_dict["pca"]["latest_result"]
    # Two components cannot show the third: the scatter fails, the last result stays.
    change(page_event, page_sync, widget_of(multi, "Num of Components"), "2")
    assert multi.pca_result is not result and multi.pca_result.table.shape == (ROWS, 2)
    assert multi.switch_dict["pca"]["latest_result"] is before
    change(page_event, page_sync, widget_of(multi, "Num of Components"), "5")
    assert multi.switch_dict["pca"]["latest_result"] is not before


def test_multivariate_umap_split_and_data_set_changes(multi, store, page_event):
    choose(page_event, multi.selected_item, 2)
    assert multi.umap_params == {"n_components": 5, "n_neighbors": 10}
    first = multi.umap_result
    assert first.table.shape == (ROWS, 5) and first.inputs["n_neighbors"] == 10
    latest = multi.switch_dict["umap"]["latest_result"]
    assert latest.table.shape == (15, 5) and latest.options["figsize"]["height"] == multi.flex_height()
    choose(page_event, multi.selected_item, 0)
    choose(page_event, multi.selected_item, 2)
    assert multi.umap_result is first

    pca = multi.pca_result
    choose(page_event, multi.data_select, "test")
    assert multi.umap_result is not first and multi.pca_result is not pca
    assert multi.switch_dict["corr"]["latest_result"].inputs["dataset"] == "test"
    assert multi.umap_result.inputs["dataset"] == "test"

    try:
        choose(page_event, multi.dataset_select, "Processed")
        assert store.ds.name == "E_md_explore"
        assert multi.data_select.v_model == "main"
        assert multi.param_dict["pca"]["n_components"]["output"] == 5
        # The UMAP tab was open: it runs again on the new data set, and PCA once it is opened.
        assert multi.umap_params == {"n_components": 5, "n_neighbors": 10}
        assert multi.umap_result.table.shape[0] == 150 and multi.pca_result is None
        choose(page_event, multi.selected_item, 1)
        assert multi.pca_result.table.shape == (150, 3)
        # The colour choices follow the data set.
        assert multi.param_dict["pca"]["feature_color"]["info"] == ["None", "z", "y", "x"]
    finally:
        store.ds.load_registered_data("E")


def test_the_openers_return_the_pages(raw):
    for opener, title in [("eda_2d", "EDA 2D Charts"), ("eda_3d", "EDA 3D Scatter"),
                          ("eda_multivariate", "EDA Multivariate")]:
        page = getattr(raw, opener)()
        assert page.children[0].children[0].children[1].children[0].children == [title]


@pytest.mark.parametrize("panel_class", [EDA2DPanel, Scatter3DPanel, EDAMultivariatePanel],
                         ids=lambda c: c.__name__)
def test_without_data_the_alert_shows_and_nothing_runs(store, panel_class):
    panel = panel_class(Experiment("explore-empty"))
    page = panel.show_panel()
    (alert,) = page.children[1].children[0].children
    assert alert.children == ["No data is registered"]
    assert all(entry["latest_result"] is None for entry in panel.switch_dict.values())
    if panel_class is EDA2DPanel:
        assert panel.param_dict["eda2d"]["feature_x"]["output"] == ""
        assert [hidden(widget) for widget in settings_widgets(panel)][2:] == [True] * 4


@pytest.fixture(scope="module")
def with_missing(module_mlflow_home, screen_reported):
    """Experiment "explore-missing" on a data set whose x misses a value in 10 rows."""
    table = frame()
    table.loc[::25, "x"] = np.nan
    data = DataSet()
    data.load_dataframe(table)
    for name in ("g", "h"):
        data.set_feature_type(name, "categorical")
    data.set_random_split()
    data.register(name="E_missing")
    experiment = Experiment("explore-missing")
    experiment.data_load("E_missing")
    return experiment


def _notices(panel):
    import ipyvuetify as v

    return [child.children[0] for child in panel._main_area().children
            if isinstance(child, v.Alert) and child.type == "info"]


@pytest.mark.parametrize("panel_class", [Scatter3DPanel, EDAMultivariatePanel], ids=["3D", "multivariate"])
def test_rows_left_out_are_said_as_the_panels_notice_not_printed_as_a_warning(with_missing, panel_class):
    import warnings

    from quorlin.utils._warning import QuorlinWarning

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        panel = panel_class(with_missing)
        panel.show_panel()
    assert not [warning for warning in caught if issubclass(warning.category, QuorlinWarning)], [
        str(warning.message) for warning in caught]
    assert any(notice.startswith("10 of 250 rows hold a missing or infinite value (in 'x'") for notice in
               _notices(panel)), _notices(panel)
