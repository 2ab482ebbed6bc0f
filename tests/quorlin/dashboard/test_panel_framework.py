"""The panel base driven as a concrete panel and the page drive it: layout and sizes, tab
dispatch, settings, selectors over a real tracking store, and result registration."""
import copy
import os
import time

import ipyvuetify as v
import pandas as pd
import pytest

from quorlin.dashboard.custom_widgets import QuorlinChipSelect, QuorlinMultiSelect, QuorlinNumberField
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import _choices as choices_module
from quorlin.dashboard.panels import _result_register as result_register_module
from quorlin.dashboard.panels.base import BasePanel
from quorlin.dashboard.panels.component import (
    custom_snackbar,
    custom_widgets_container,
    get_param_tune_widget,
    get_param_widget,
    load_icons,
    register_btn_popup,
    type_change_radio,
)
from quorlin.dashboard.panels.css import load_css
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.utils.results import ValidationResult

# The fixed alert text, followed by how to set protected data.
NO_PROTECTED_ALERT = ("No related protected dataset is registered. Set the protected columns with "
                      "DataSet.set_protected_data(data) and register the data set again.")

PARAM_INFO = {
    "numerical": {
        "plot_type": {"default": "Histogram", "type": str, "info": ["Histogram", "Density"], "label": "Plot Type",
                      "control": {"bins": ["Histogram"], "elsewhere": ["Density"]}},
        "bins": {"default": "10", "type": int, "info": {"step": 1, "min": 0, "max": 100}, "label": "n_bins"},
        "features": {"default": [], "type": list, "info": ["a", "b"], "label": "Features"},
    },
    "categorical": {"top": {"default": "5", "type": int, "info": {"step": 1, "min": 1, "max": 10}, "hide": True}},
    "summary": {},
    "other": {"name": {"default": "x", "type": str, "info": {}, "label": "Name", "disabled": True}},
}


class DemoPanel(BasePanel):
    """A panel of four tabs over the experiment's data sets, as the concrete panels are built."""

    def __init__(self, experiment, data_select_disable=False, param_dict=None, fail=(), display_names=None):
        super().__init__(experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.choices.get_dataset_select(splitted=False)
        self.data_select = self.choices.get_data_select()
        self.param_dict = copy.deepcopy(PARAM_INFO)
        self.settings_form.sort_out_param()
        self.runs = []
        self.updates = []
        self.fail = set(fail)
        names = display_names or ["Numerical", "Categorical", "Summary", "Other"]
        self.switch_dict = {
            key: {"panel_func": self._tab(key), "update_func": self._update(key) if key != "other" else None,
                  "icon": "mdi-grid", "display_name": name, "output_area": [], "latest_result": None}
            for key, name in zip(PARAM_INFO, names)}

    def _tab(self, key):
        def run():
            self.runs.append(key)
            if key in self.fail:
                raise RuntimeError("tab " + key)
            self.switch_dict[key]["output_area"] = [v.Html(tag="div", children=[key])]

        return run

    def _update(self, key):
        def update():
            self.updates.append((key, copy.deepcopy({k: s["output"] for k, s in self.param_dict[key].items()})))

        return update

    def show_panel(self, tab_area=True):
        dialog = register_btn_popup(self.experiment.name, self.result_register.register_test_general)
        navigator_list = self.navigator(title="Demo", tab_area=tab_area,
                                        custom_widgets=[custom_widgets_container([dialog])],
                                        select_list=[self.dataset_select, self.data_select])
        self.panel_template(navigator_list)
        self.tab_runs.initialize_panel()
        if self.selected_item is not None:
            self.selected_item.on_event("change", lambda widget, event, data: self.tab_runs.switch_tab_general(data))
        return self.whole_panel

    def main_area(self):
        return self.whole_panel.children[1].children[0].children

    def shown(self):
        (child,) = self.main_area()
        return child.children[0]


@pytest.fixture(scope="module")
def store(module_mlflow_home, screen_reported):
    """An experiment with a split raw data set A and a processed one registered a second later."""
    experiment = Experiment("panels")
    data = DataSet()
    data.load("SimuCredit")
    data.set_target("Status")
    data.set_random_split()
    data.register(name="A")
    experiment.data_load("A")
    time.sleep(1.1)
    data.register(name="A_md_panels")
    experiment.link_dataset("A_md_panels", md=True)
    return experiment


@pytest.fixture(scope="module")
def panel(store):
    demo = DemoPanel(store)
    demo.show_panel()
    return demo


def test_render_param_and_structuring(store):
    assert BasePanel.render_param("All Features", str) is None
    assert BasePanel.render_param("None", int) is None
    assert BasePanel.render_param([], list) == ()
    assert BasePanel.render_param(["a", "b"], list) == ("a", "b")
    assert BasePanel.render_param("10", int) == 10 and BasePanel.render_param("0.9", float) == 0.9
    param_info = {"t": {"n_bins": {"default": "3", "type": int, "info": {"step": 1, "min": 0, "max": 9}}},
            "u": {"m": {"default": "a", "type": str, "info": ["a"], "label": "Same"},
                  "k": {"default": "b", "type": str, "info": ["b"], "label": "Same"}}}
    base = BasePanel(store, param_dict=param_info)
    assert param_info["t"]["n_bins"]["label"] == "n_bins" and param_info["t"]["n_bins"]["output"] == 3
    assert base.label_match == {"n_bins": "n_bins", "Same": "k"}
    with pytest.raises(KeyError):
        BasePanel(store, param_dict={"t": {"x": {"type": int, "info": {}}}})


def test_layout_sizes_follow_the_content_and_the_drawer(panel):
    assert (panel.screen_height, panel.screen_width) == (800, 1000)
    assert panel.fixed_height == 136 + 88 + 176 + 200
    # A chart fills its share of the drawer's height; cards need no padding.
    assert (panel.padding_y_cols1, panel.padding_y_cols2) == (0, 0)
    assert panel.flex_height() == 600 and panel.flex_height(cols=2) == 600
    # Two charts stacked keep at least their natural height; the share is capped by the content area.
    assert panel.flex_height(cols=2, rows=2) == 400 and panel.flex_height(ratio=0.7) == 800
    assert panel.flex_width(cols=2) == "99%"
    half = panel.display_card(v.Html(tag="div"))
    whole = panel.display_card(v.Html(tag="div"), lg=12, padding_x=True)
    assert half.children[0].style_ == "width:100%;"
    side = "max(0px, calc((100% - 960px) / 2))"
    assert whole.children[0].style_ == "width:100%;padding-left: " + side + "; padding-right: " + side + ";"
    assert (half.lg, whole.lg, half.class_) == ("6", "12", "d-flex py-0 pl-2 pr-0 mb-1")
    content = panel.whole_panel.children[1].children[0]
    assert "max-height:640px; min-height:600px;" in content.style_
    drawer = panel.whole_panel.children[0]
    assert panel.param_loc == 7 and isinstance(drawer.children[4].children[0], v.ListItemGroup)
    # The extra widgets come after a divider, the registration dialog last in the drawer.
    assert isinstance(drawer.children[8], v.Divider) and isinstance(drawer.children[9], v.Row)


def test_navigator_counts_and_positions(store):
    demo = DemoPanel(store, display_names=["Same", "Same", "Summary", "Other"])
    demo.param_dict = {}
    items = demo.navigator(title="T", tab_area=True, select_list=None)
    assert demo.fixed_height == 136 + 44 + 40 * 3 + 16
    assert [item.children[1].children[0].children[0] for item in demo.selected_item.children] == [
        "Same", "Summary", "Other"]
    assert items[2].children == [demo.dataset_select]
    plain = DemoPanel(store)
    plain.param_dict = {}
    extra = v.Btn()
    items = plain.navigator(title="T", select_list=[], custom_widgets=[extra])
    assert plain.param_loc == 5 and plain.fixed_height == 136 and items[2].children == []
    assert len(items) == 4 and items[3] is extra and plain.selected_item is None
    plain.panel_height = 800
    plain.panel_template(items)
    assert "min-height:800px" in plain.whole_panel.children[1].children[0].style_


def test_opening_runs_the_shown_tab_only(store):
    demo = DemoPanel(store)
    demo.show_panel()
    assert demo.runs == ["numerical"]
    assert demo.selected_item.v_model == 0 and demo.shown() == "numerical"
    # The first tab's settings are in the drawer, the running text names the tab run.
    drawer = demo.whole_panel.children[0]
    assert [w.label for w in drawer.children[demo.param_loc].children] == ["Plot Type", "n_bins", "Features"]
    assert demo.circular_progress.children[-1].children == ["Running: numerical..."]
    demo.runs.clear()
    demo.selected_item.v_model = 2
    demo.tab_runs.initialize_panel()
    assert demo.runs == ["summary"]
    assert demo.selected_item.v_model == 2 and demo.shown() == "summary"
    demo.runs.clear()
    demo.tab_runs.initialize_panel(initial_tab_idx=2)
    assert demo.runs == ["numerical"] and demo.selected_item.v_model == 0


def test_dispatch_silent_runs_empty_index_and_failures(store):
    demo = DemoPanel(store, fail=["categorical"])
    demo.show_panel()
    assert demo.shown() == "numerical"
    demo.runs.clear()
    demo.tab_runs.switch_tab_general(3, silent=True)
    assert demo.runs == ["other"] and isinstance(demo.main_area()[0], v.Card)
    demo.tab_runs.switch_tab_general({})
    assert demo.shown() == "numerical"
    with pytest.raises(RuntimeError):
        demo.tab_runs.switch_tab_general(1)
    assert demo.main_area()[0].children == [demo.circular_progress]
    with pytest.raises(IndexError):
        demo.tab_runs.switch_tab_general(9)
    failing_first = DemoPanel(store, fail=["numerical"])
    with pytest.raises(RuntimeError):
        failing_first.show_panel()


def test_settings_follow_their_control_rules_and_rerun_the_tab(panel):
    panel.selected_item.v_model = 0
    panel.tab_runs.switch_tab_general(0)
    widgets = panel.param_widgets_dict["numerical"]
    assert isinstance(widgets["bins"], QuorlinNumberField) and widgets["bins"].class_ == "mb-3"
    assert widgets["features"].multiple is True and not widgets["plot_type"].multiple
    panel.updates.clear()
    widgets["plot_type"].fire_event("change", "Density")
    assert widgets["bins"].disabled is True
    assert panel.param_dict["numerical"]["plot_type"]["output"] == "Density"
    assert panel.param_dict["numerical"]["plot_type"]["default"] == "Histogram"
    widgets["plot_type"].fire_event("change", "Histogram")
    assert widgets["bins"].disabled is False
    widgets["bins"].vue_change_func("25")
    widgets["features"].fire_event("change", ["b", "a"])
    assert [update[1] for update in panel.updates][-1] == {"plot_type": "Histogram", "bins": 25, "features": ("b", "a")}
    assert len(panel.updates) == 4 and panel.shown() == "numerical"
    # A value the type cannot take, or one outside the field's bounds, keeps the output and runs
    # nothing: the panel says why, alone, never over the figures of the value before; again when
    # the tab is opened anew, as long as the field holds the text.
    for typed, message in (("2.5", "n_bins must be a whole number between 0 and 100; got '2.5'."), ("-5", "n_bins must be between 0 and 100; got -5."),
                           ("101", "n_bins must be between 0 and 100; got 101.")):
        widgets["bins"].vue_change_func(typed)
        for _ in range(2):
            (alert,) = panel.main_area()
            assert isinstance(alert, v.Alert) and alert.type == "error" and message in alert.children[0]
            panel.selected_item.v_model = 1
            panel.tab_runs.guard(panel.tab_runs.switch_tab_general)(1)
            assert panel.shown() == "categorical"
            panel.selected_item.v_model = 0
            panel.tab_runs.guard(panel.tab_runs.switch_tab_general)(0)
    assert panel.param_dict["numerical"]["bins"]["output"] == 25 and len(panel.updates) == 4
    # The next good value lays the tab out and draws it again; the alert is gone.
    panel.runs.clear()
    widgets["bins"].vue_change_func("30")
    assert panel.shown() == "numerical" and panel.runs == ["numerical"]
    assert panel.param_dict["numerical"]["bins"]["output"] == 30


def test_guarded_handlers_show_the_running_card_and_their_errors(store, panel):
    panel.selected_item.v_model = 1
    panel.tab_runs.switch_tab_general(1)
    before = list(panel.main_area())
    during = []

    def reload(widget, event, data):
        during.append(list(panel.main_area()))
        if data == "bad":
            raise ValueError("Cannot find registered dataset bad.")

    handler = panel.tab_runs.guard(reload, busy=True)
    handler(None, "change", "good")
    (card,) = during[-1]
    assert card.children == [panel.circular_progress]
    assert panel.circular_progress.children[-1].children == ["Running: categorical..."]
    assert panel.main_area() == before
    handler(None, "change", "bad")
    alert, shown = panel.main_area()
    assert alert.children == ["Cannot find registered dataset bad."] and alert.type == "error" and alert.dismissible
    assert [shown] == before
    # The next success shows the tab again without the old alert.
    handler(None, "change", "good")
    assert panel.main_area() == before
    # A handler without a message still says what went wrong; before the panel is shown, errors propagate.
    panel.tab_runs.guard(lambda: {}["missing"])()
    assert panel.main_area()[0].children == ["'missing'"]
    with pytest.raises(KeyError):
        DemoPanel(store).tab_runs.guard(lambda: {}["missing"])()


def test_the_alerts_of_an_action_go_when_the_next_one_starts(store):
    demo = DemoPanel(store)
    demo.show_panel()
    kept = v.Html(tag="div", children=["kept"])
    block = v.Container(children=[kept])
    shown_elsewhere = v.Alert(children=["in an output area"])

    def refuse(widget, event, data):
        demo.tab_runs.keep_notice(v.Alert(children=["refused"]), block)
        demo.tab_runs.keep_notice(shown_elsewhere)
        raise ValueError("n_estimators must be between 1 and 1000; got 0.")

    demo.tab_runs.guard(refuse)(None, "click", None)
    assert [child.children for child in demo.main_area()] == [["n_estimators must be between 1 and 1000; got 0."],
                                                               ["numerical"]]
    assert block.children[-1].children == ["refused"]
    # The next action, which needs no running card, goes through: nothing of the refusal stays.
    demo.tab_runs.guard(lambda widget, event, data: None)(None, "click", None)
    assert demo.shown() == "numerical" and block.children == [kept] and shown_elsewhere.v_model is False


def test_tabs_show_their_own_settings(panel):
    drawer = panel.whole_panel.children[0]
    divider, title, container = drawer.children[panel.param_loc - 2: panel.param_loc + 1]
    panel.tab_runs.switch_tab_general(2)
    assert title.children == [] and "d-none" in divider.class_ and "d-none" in container.class_
    panel.tab_runs.switch_tab_general(1)
    assert title.children == ["Settings"] and "d-none" not in container.class_
    (top,) = container.children
    assert top.class_ == "mb-3 d-none" and top.label == "top"
    panel.tab_runs.switch_tab_general(3)
    assert container.children[0].disabled is True and isinstance(container.children[0], v.TextField)
    # A tab without an update function converts and stores the value, then shows its output.
    panel.selected_item.v_model = 3
    container.children[0].fire_event("change", "typed")
    assert panel.param_dict["other"]["name"]["output"] == "typed" and panel.shown() == "other"
    with pytest.raises(ValueError, match="^Unsupported item$"):
        panel.settings_form.switch_param_widgets("missing")
    # A parameter that leaves the settings table leaves the tab's widgets.
    del panel.param_dict["numerical"]["features"]
    panel.settings_form.refresh_setting_widgets("numerical")
    assert list(panel.param_widgets_dict["numerical"]) == ["plot_type", "bins"]
    assert len(panel.switch_dict["numerical"]["setting_widgets"]) == 2
    panel.param_dict["numerical"]["features"] = copy.deepcopy(PARAM_INFO["numerical"]["features"])
    panel.settings_form.sort_out_param()


def test_loading_errors_stop_the_tabs(store):
    demo = DemoPanel(store)
    demo.show_panel()
    demo.dataset_list = []
    demo.model_select = QuorlinMultiSelect()
    texts = [alert.children[0] for alert in demo.choices.get_loading_error(model_selected=[], require_protected=True)]
    assert texts == ["No data is registered", "No related model is registered", "No model is selected",
                     NO_PROTECTED_ALERT]
    assert (demo.choices.get_loading_error()[0].type == "error"
            and demo.choices.get_loading_error()[0].dismissible is True)
    demo.runs.clear()
    demo.tab_runs.initialize_panel()
    assert [alert.children[0] for alert in demo.main_area()] == ["No data is registered",
                                                                 "No related model is registered"]
    demo.tab_runs.switch_tab_general(1)
    demo.param_widgets_dict["numerical"]["plot_type"].fire_event("change", "Density")
    assert demo.runs == [] and demo.param_widgets_dict["numerical"]["bins"].disabled is True


def test_widget_builders():
    assert not get_param_widget("a", str, ["a", "b"], label="L").multiple
    assert get_param_widget(["a"], list, ["a", "b"], label="L").multiple is True
    text = get_param_widget("1", int, {"step": 1, "min": 0, "max": 2}, label="n", initial_wid=True)
    assert isinstance(text, v.TextField) and text.type == "number"
    number = get_param_widget("1", float, {"step": 0.5, "min": 0, "max": 2}, label="n")
    assert (number.step, number.min, number.max, number.v_model) == (0.5, 0, 2, "1")
    scaling, low, high, grid = get_param_tune_widget(None, float, {"step": 0.1, "min": 0, "max": 1})
    assert (scaling.v_model, low.label, low.v_model, high.v_model, grid.label, grid.v_model, grid.step) == (
        "Linear", "Min", "0", "1", "n_grid", "5", 1.0)
    chips = get_param_tune_widget("gbdt", str, ["gbdt", "dart"])
    assert isinstance(chips, QuorlinChipSelect) and chips.v_model == [] and chips.items == ["gbdt", "dart"]
    with pytest.raises(ValueError, match="^Not supported param type$"):
        get_param_tune_widget([], list, [])
    row = custom_widgets_container([])
    assert row.style_ == "display: grid" and row.children[0].children == []
    bar = custom_snackbar("Saved")
    assert (bar.v_model, bar.color, bar.absolute, bar.left, bar.bottom, bar.top, bar.timeout) == (
        False, "info", False, True, True, False, 4000)
    bar.v_model = True
    bar.children[1].fire_event("click", {})
    assert bar.v_model is False and bar.children[0] == "Saved"
    assert load_icons()["logo"].width == "30px" and load_icons()["logo"].value[:2] == b"\xff\xd8"
    assert load_css().data == load_css().data and ".selected { background-color: #bbb; }" in load_css().data


def _luminance(colour):
    channels = [int(colour[i:i + 2], 16) / 255 for i in (1, 3, 5)]
    linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def _contrast(text, ground):
    high, low = sorted((_luminance(text), _luminance(ground)), reverse=True)
    return (high + 0.05) / (low + 0.05)


# The widget library's own cards: white in the light theme, #1e1e1e in the dark one.
@pytest.mark.parametrize("theme, card", [("light", "#ffffff"), ("dark", "#1e1e1e")])
@pytest.mark.parametrize("part", ["v-breadcrumbs__divider", "v-breadcrumbs__item--disabled"])
def test_the_hubs_breadcrumb_reads_at_4_5_to_1_on_its_card(theme, card, part):
    import re

    # The widget library's light grey, #9e9e9e on white, read at 2.68:1.
    assert round(_contrast("#9e9e9e", "#ffffff"), 2) == 2.68
    sheet = load_css().data
    rule = re.search(r"\.quorlin-registry \.theme--" + theme + r"\.v-breadcrumbs [^{]*\." + part
                     + r"[^{]*\{ color: (#[0-9a-f]{6}) !important; \}", sheet)
    assert rule is not None, sheet
    assert _contrast(rule.group(1), card) >= 4.5


def test_variable_type_dialog(store):
    data = DataSet()
    data.load_dataframe(pd.DataFrame({"b": [1.0, 2.0, 3.0], "A": ["x", "y", "x"], "a": [1.5, 2.5, 0.5]}))
    for name, kind in (("A", "categorical"), ("a", "numerical"), ("b", "numerical")):
        data.set_feature_type(name, kind)
    picked = []
    dialog = type_change_radio(data, lambda widget, event, value: picked.append((widget.name, event, value)))
    left, right = dialog.children[0].children[1].children
    assert [card.children[0].children[0] for card in left.children] == ["A", "a", "b"]
    groups = [card.children[0] for card in right.children]
    assert [group.v_model for group in groups] == ["categorical", "numerical", "numerical"]
    groups[2].fire_event("change", "categorical")
    assert picked == [("b", "change", "categorical")]
    empty = type_change_radio(DataSet(), lambda *args: None)
    assert empty.children[0].children[1].children == ()


def test_split_select_and_data_names(store, panel):
    assert panel.ds.name == "A_md_panels"
    assert panel.choices.get_data_select().items == ["main", "train", "test"]
    chosen = panel.choices.get_data_select(exclude=["main"])
    assert (chosen.v_model, chosen.items) == ("train", ["train", "test"])
    assert panel.choices.get_data_select(default="test").v_model == "test"
    empty = BasePanel(store)
    empty.ds = DataSet()
    assert empty.choices.get_data_select().items == ["main"]
    assert panel.choices.get_registered_data_name("Raw") == "A"
    assert panel.choices.get_registered_data_name("Processed") == "A_md_panels"
    assert panel.choices.get_registered_data_name("A_md") == "A_md_panels"
    assert panel.choices.get_registered_data_name("Z_md") == "Z_md"
    assert panel.choices.get_registered_data_name(None) is None
    assert panel.choices.get_registered_data_name("A_md_panels") == "A_md_panels"


def test_dataset_select_labels_and_lock(store, panel):
    assert panel.dataset_list == ["A_md_panels", "A"]
    select = panel.dataset_select
    assert (select.items, select.v_model, select.label) == (["Processed", "Raw"], "Processed", "DataSet: A")
    locked = DemoPanel(store, data_select_disable=True)
    # Both of the experiment's data sets are split: the lock offers its own data set as it is
    # registered, split, and passes over the processed one made from it.
    assert locked.dataset_list == ["A"] and locked.ds.name == "A" and locked.ds.is_splitted()
    assert locked.dataset_select.disabled is True and locked.dataset_select.v_model == "Raw"
    split_only = BasePanel(store)
    split_only.choices.get_dataset_select(splitted=True)
    assert split_only.dataset_list == ["A_md_panels", "A"]
    # The demo data sets are registered but not the experiment's: never offered.
    assert "Demo-TwCredit" in split_only.all_dataset_list


def test_model_select_loads_the_related_versions(store, panel):
    a = DataSet()
    a.load_registered_data("A")
    b = DataSet()
    b.load_registered_data("A_md_panels")
    for data, names in ((b, ["m1", "m2"]), (a, ["m1", "fast-xgb", "m3", "m4", "m5"])):
        zoo = ModelZoo(data, experiment_name=data.name + ":" + store.name)
        for name in names:
            model = QoDecisionTreeClassifier(name=name, max_depth=1)
            # On the data set's features (a model fitted on other columns is refused), of its
            # train rows when it is split.
            if data.is_splitted():
                model.fit(data.train_x, data.train_y)
            else:
                rows = data.to_df().iloc[:20]
                model.fit(rows[data.feature_names], rows[data.target_feature_name])
            zoo.add_model(model, name=name)
            zoo.register(name)
    selector = BasePanel(store)
    selector.choices.get_model_select(relate_data="A")
    # In the registry's order; m2 has no version of A, m1's version of A is its second.
    assert sorted(selector.model_list) == ["fast-xgb", "m1", "m3", "m4", "m5"]
    assert selector.related_models["m1"] == 2
    assert selector.model_select.items == selector.model_list
    assert selector.model_select.v_models == selector.model_list[:3]
    assert [model.name for model in selector.models] == selector.model_list[:3]
    # A registered name with "-" in it keeps it (the registry lists "fast-xgb" first).
    assert "fast-xgb" in [model.name for model in selector.models]
    widget = selector.model_select
    selector.choices.get_model_select(relate_data="nothing", multiple_select=False)
    assert selector.model_select is widget and widget.items == [] and widget.v_models == []
    single = BasePanel(store)
    single.choices.get_model_select(relate_data="A_md_panels", multiple_select=False)
    assert single.model_list == ["m1", "m2"] and single.model.name == "m1" and single.related_models["m1"] == 1


def test_registration_names_versions_and_skips(store, panel):
    dialog = panel.whole_panel.children[0].children[-1].children[0].children[0]
    button, snackbar = dialog.v_slots[0]["children"]
    assert snackbar.children[0] == "TestSuite Registered" and snackbar.v_model is False
    panel.result_register.register_test_general()
    assert snackbar.v_model is True and store.list_testsuite().empty
    # REGISTER closes the dialog (left open, a page reload brought it back); the message stands
    # beside the dialog's button, where it shows with the dialog closed.
    snackbar.v_model = False
    dialog.v_model = True
    register = dialog.children[0].children[-1].children[-1]
    assert register.children[-1] == "Register" and button.v_on == "x.on"
    register.fire_event("click", {})
    assert dialog.v_model is False and snackbar.v_model is True

    def result(metric):
        return ValidationResult("diagnose_accuracy_table", data="test", model=["m1", "m2"],
                                inputs={"dataset": "test", "metric": metric})

    snackbar.children[1].fire_event("click", {})
    # Only the results of tabs that were opened are registered.
    panel.tab_runs.switch_tab_general(0)
    panel.tab_runs.switch_tab_general(2)
    panel.switch_dict["numerical"]["latest_result"] = result("AUC")
    panel.switch_dict["summary"]["latest_result"] = result("ACC")
    panel.result_register.register_test_general()
    names = store.list_testsuite()["Name"].tolist()
    assert sorted(names) == ["Numerical-Result", "Summary-Result"]
    tags = store.list_testsuite()["Tags"].iloc[0]
    assert tags["model"] == "['m1', 'm2']" and tags["dataset"] == "test"
    # The same results again: nothing new. Another metric: the next versioned name.
    panel.result_register.register_test_general()
    assert len(store.list_testsuite()) == 2
    panel.switch_dict["numerical"]["latest_result"] = result("F1")
    panel.result_register.register_test_general()
    panel.switch_dict["numerical"]["latest_result"] = result("LogLoss")
    panel.result_register.register_test_general()
    assert sorted(store.list_testsuite()["Name"].tolist()) == [
        "Numerical-Result", "Numerical-Result-v2", "Numerical-Result-v3", "Summary-Result"]


@pytest.mark.parametrize("name, version", [
    ("Robustness-Result", 1), ("Robustness-Result-v2", 2), ("Robustness-Result-v100", 100),
    ("Robustness-Result-v1", None), ("Robustness-Result-v02", None), ("Robustness-Result-vx", None),
    ("Robustness-Result-v\u0663", None), ("Robustness-Result-", None), ("Other-Result-v5", None),
    ("Robustness-Results", None),
])
def test_result_version_of_a_name(name, version):
    assert result_register_module._result_version("Robustness", name) == version


@pytest.mark.parametrize("names, expected", [
    ([], 1), (["Robustness-Result"], 2), (["Robustness-Result", "Robustness-Result-v3"], 4),
    (["Robustness-Result", "Robustness-Result", "Other-Result-v9"], 2),
    (["Robustness-Result-v99"], 100), (["Robustness-Result-v100"], 101),
])
def test_next_result_version_follows_the_highest(names, expected):
    assert result_register_module._next_result_version("Robustness", pd.Series(names, dtype=object)) == expected


def test_a_deleted_version_leaves_no_name_to_repeat(store):
    panel = DemoPanel(store, display_names=["Robustness", "Gap", "Summary2", "Other2"])
    panel.show_panel()

    def register(noise):
        panel.switch_dict["numerical"]["latest_result"] = ValidationResult(
            "diagnose_robustness", data="test", model="m1", inputs={"noise_levels": noise})
        panel.result_register.register_test_general()

    def names():
        return sorted(name for name in store.list_testsuite()["Name"] if name.startswith("Robustness"))

    for noise in (0.1, 0.2, 0.3):
        register(noise)
    assert names() == ["Robustness-Result", "Robustness-Result-v2", "Robustness-Result-v3"]
    store.fs.delete_registed_test(name="Robustness-Result-v2")
    register(0.4)
    assert names() == ["Robustness-Result", "Robustness-Result-v3", "Robustness-Result-v4"]
    # Each name is registered once, so each result stays reachable by its name.
    assert store.fs.load_registered_test("Robustness-Result-v4")["inputs"] == {"noise_levels": 0.4}
    assert store.fs.load_registered_test("Robustness-Result-v3")["inputs"] == {"noise_levels": 0.3}


@pytest.fixture
def in_notebook(monkeypatch):
    """The process as a notebook kernel runs it: its outputs go to a front end."""
    from lumaplot.render import renderer

    monkeypatch.setattr(renderer, "in_front_end", lambda: True)


def test_opening_a_panel_shows_no_chart_page(store, monkeypatch, in_notebook):
    import IPython.display

    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda *objects, **kwargs: shown.extend(objects))
    panel = BasePanel(store)
    assert (panel.screen_height, panel.screen_width) == (800, 1000)
    # One small probe, one read of the screen size: a script, no chart and no chart library. This
    # display gives no handle to replace the probe by, so the style sheet follows it, of no text.
    probe, style = shown
    assert style == {"text/html": load_css().data, "text/plain": ""}
    html = probe["text/html"]
    assert len(html) < 1500 and probe["text/plain"] == ""
    assert "js_result_save" in html and "echarts" not in html and "data-lumaplot-library" not in html


def test_screen_probes_are_withdrawn_once_read(store, monkeypatch, in_notebook):
    import IPython.display

    withdrawn = []

    class Shown:
        def update(self, bundle, **how):
            withdrawn.append(bundle)

    monkeypatch.setattr(IPython.display, "display", lambda *objects, **kwargs: Shown())
    BasePanel(store)
    # The style sheet takes the probe's place, of no text: a reopened notebook calls no server,
    # and the panel leaves no output of its own for the style sheet.
    assert withdrawn == [{"text/html": load_css().data, "text/plain": ""}]


@pytest.mark.parametrize("front_end, waits", [(True, 10), (False, 0)])
def test_screen_size_waits_for_a_page_then_takes_the_default(front_end, waits):
    import json
    import subprocess
    import sys
    import textwrap

    # In a notebook the probe's page may take a while to report; in a plain script no page ever
    # reports, so waiting would only cost ten seconds a lookup.
    code = textwrap.dedent(f"""
        import json
        import quorlin.dashboard.panels.utils as utils
        from lumaplot.render import renderer
        from lumaplot.render.local_server.utils import add_share_data
        renderer.in_front_end = lambda: {front_end}
        renderer.show_screen_probe = lambda: None
        pauses = []
        utils.time.sleep = pauses.append
        default = utils.get_screen_size()
        add_share_data("screen_size", {{"height": 900, "width": 1600}})
        print(json.dumps([default, len(pauses), utils.get_screen_size(), len(pauses)]))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    default, paused, reported, paused_after = json.loads(done.stdout.strip().splitlines()[-1])
    assert default == {"height": 800, "width": 1000} and paused == waits
    assert reported == {"height": 900, "width": 1600} and paused_after == waits


def test_a_panel_built_in_a_plain_script_prints_nothing(module_mlflow_home, store):
    import json
    import subprocess
    import sys
    import textwrap

    # No notebook front end: the screen probes and the style sheet would only be printed (before,
    # each probe printed its script as a dict, the chart server's token in it), and so would each
    # chart (its trust note), each clearing of an output area (terminal line erasures) and each
    # table widget (its text form).
    code = textwrap.dedent("""
        import json, sys
        import quorlin.dashboard.panels.utils as utils
        from lumaplot.render import renderer
        from quorlin import DataSet, ModelZoo
        from quorlin.dashboard.experiment import Experiment
        from quorlin.dashboard.panels.data_summary_panel import DataSummaryPanel
        from quorlin.models import QoDecisionTreeClassifier
        pauses = []
        utils.time.sleep = pauses.append
        experiment = Experiment("panels")  # its data set A loaded
        panel = DataSummaryPanel(experiment)
        panel.show_panel()
        scripted = Experiment("plain-script")
        data = DataSet()
        data.load("SimuCredit")
        data.set_random_split()
        scripted.data_load(data, register_name="plain-script-data", override=True)
        zoo = ModelZoo(data)
        zoo.add_model(QoDecisionTreeClassifier(max_depth=2), name="tree")
        zoo.train_all(silent=True)
        scripted.register_model("tree", zoo)
        sys.stdout.write("model test:")
        scripted.model_test()
        sys.stdout.write(" weakness:")
        scripted.test_weakness()  # draws its segment table as it opens
        sys.stdout.write(" tuning:")
        from quorlin.dashboard.panels import ModelTunePanel
        tuner = ModelTunePanel(scripted)
        tuner.show_panel()
        editor, actions = tuner.switch_dict["tune"]["output_area"][:2]
        editor.children[2].children[0].fire_event("click", {})  # ADD: a row of max_depth
        (row,) = editor.children[1].children[0].children
        tune = actions.children[0].children[0]
        tune.fire_event("click", {})  # a search: its chart, after clearing the chart area
        row.children[3].children[0].v_model = "11"
        tune.fire_event("click", {})  # refused: its alert
        sys.stdout.flush()
        sys.stderr.write(json.dumps([renderer.token, panel.screen_width, panel.screen_height, len(pauses)]) + "\\n")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, MLFLOW_HOME=str(module_mlflow_home)))
    assert done.returncode == 0, done.stderr
    *logged, last = done.stderr.strip().splitlines()
    token, width, height, paused = json.loads(last)
    # Nothing reaches standard output, nor while the model test panel draws its charts, the
    # weakness panel its table or the tuning panel its search and the alert of a refused one.
    assert done.stdout == "model test: weakness: tuning:"
    assert token and token not in done.stdout and not any(token in line for line in logged)
    # Nothing can report the screen there: the default is taken without a wait.
    assert (width, height, paused) == (1000, 800, 0)


def test_loading_the_loaded_data_set_reads_nothing(store):
    base = BasePanel(store)
    base.ds = DataSet(name="never-registered")
    base.load_experiment_data("never-registered")
    with pytest.raises(ValueError, match="^Cannot find registered dataset other.$"):
        base.load_experiment_data("other")
    assert base.ds.name == "never-registered"


def test_registry_errors_are_not_swallowed_by_the_output_capture(store, monkeypatch):
    import types

    import ipywidgets.widgets.widget_output as widget_output

    # In a notebook the capture area shows an error and keeps it back; the selector raises it anyway.
    shown = []
    shell = types.SimpleNamespace(kernel=None, showtraceback=lambda *args, **kwargs: shown.append(args))
    monkeypatch.setattr(widget_output, "get_ipython", lambda: shell)
    base = BasePanel(store)
    base.dataset_list = ["kept"]

    def versions(mlflow_client, names):
        raise RuntimeError("store offline")

    # The listing reads, then the read of the data sets' versions fails.
    monkeypatch.setattr(choices_module, "first_version_tags_", versions)
    with pytest.raises(RuntimeError, match="store offline"):
        base.choices.get_dataset_select()
    assert base.dataset_list == ["kept"]


def test_processed_label_without_processed_data_sets(store):
    base = BasePanel(store)
    client, experiment_id = store.mlflow_client, store.experiment_id
    linked = store.get_mlflow_experiment().tags["md_datasets"]
    try:
        for empty in ("{}", ""):
            client.set_experiment_tag(experiment_id, "md_datasets", empty)
            assert base.choices.get_registered_data_name("Processed") == "Processed"
    finally:
        client.set_experiment_tag(experiment_id, "md_datasets", linked)


def test_what_the_content_area_shows_is_stamped_with_its_tab(store):
    """Every road that fills the content area (the page's highlight arriving, the tab's change,
    a setting's change, an error) gives the page the tab it belongs to; a panel without a tab
    list stamps none."""
    demo = DemoPanel(store)
    demo.show_panel()
    area = demo.whole_panel.children[1].children[0]
    keys = list(demo.switch_dict)
    for index in (2, 0, 3, 1, 1):
        demo.selected_item.v_model = index
        assert (area.tab, area.names) == (index, keys)
        demo.selected_item.fire_event("change", index)
        assert area.tab == index and demo.main_area() == demo.switch_dict[keys[index]]["output_area"]
    demo.settings_form.update_panel_general("bins", "12", tab_key="numerical")
    demo.tab_runs.show_error(ValueError("refused"))
    assert area.tab == 1
    plain = DemoPanel(store)
    plain.show_panel(tab_area=False)
    assert plain.whole_panel.children[1].children[0].tab is None


def test_a_layout_dropped_is_no_longer_kept_drawn(store):
    """A tab that fails drops its layout (it is laid out anew at its next run), and so does a
    panel run again on its data: the page no longer keeps them drawn once the area shows anew."""
    demo = DemoPanel(store)
    demo.show_panel()
    area = demo.whole_panel.children[1].children[0]
    demo.tab_runs.switch_tab_general(1)
    (failed,) = demo.switch_dict["categorical"]["output_area"]
    (first,) = demo.switch_dict["numerical"]["output_area"]
    assert area.pages == [demo._running_card, first, failed] and area.children == [failed]
    demo.fail = {"categorical"}
    with pytest.raises(RuntimeError):
        demo.tab_runs.switch_tab_general(1)
    demo.tab_runs.switch_tab_general(2)
    assert all(page is not failed for page in area.pages) and any(page is first for page in area.pages)
    demo.tab_runs.initialize_panel()
    layouts = [entry["output_area"][0] for entry in demo.switch_dict.values() if entry["output_area"]]
    assert area.pages == [demo._running_card] + layouts and all(page is not first for page in area.pages)
