"""The dashboard's template widgets, driven as the page drives them: traits set, events raised
through the widget message channel, callbacks checked."""
import re

import pytest
import traitlets

import quorlin.dashboard.custom_widgets as cw
from quorlin.dashboard.custom_widgets.container import PanelContainerWidget
from quorlin.dashboard.custom_widgets.process import (
    BinningWidget,
    DataProcessWidget,
    EncodingWidget,
    ImputationWidget,
    ScalingWidget,
    SplitAndSampleWidget,
)

ALL_WIDGETS = [getattr(cw, name) for name in cw.__all__] + [
    PanelContainerWidget, BinningWidget, ScalingWidget, EncodingWidget, ImputationWidget, SplitAndSampleWidget]


class Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)


@pytest.mark.parametrize("widget_class", ALL_WIDGETS, ids=lambda c: c.__name__)
def test_markup_calls_only_offered_events_and_binds_declared_traits(widget_class):
    widget = widget_class()
    template = widget.template
    markup = template.split("<script>")[0]
    script_methods = set(re.findall(r"^\s{4}(\w+)\(", template.split("<script>")[1], re.M)) if "<script>" in template else set()
    # Every event handler the markup calls is an event the page offers, or a page method.
    called = set(re.findall(r'@[\w:.-]+="(?:!item\.disabled && )?(\w+)\(', markup))
    called |= set(re.findall(r'@[\w:.-]+="(\w+)"', markup))
    assert called <= set(widget.events) | script_methods | {"select", "remove"}
    # Every v-model names a synchronised trait (or the page's own file model).
    synced = {name for name, trait in widget.traits().items() if trait.metadata.get("sync")}
    for name in re.findall(r'v-model(?:\.number)?="(\w+)', markup):
        assert name in synced | {"selected", "myfiles"}, name
    assert widget.events == sorted(name[4:] for name in dir(widget_class) if name.startswith("vue_"))


def test_package_entry_publishes_the_fifteen_widgets_in_order():
    assert cw.__all__ == [
        "QuorlinNumberField", "QuorlinRangeSlider", "QuorlinChipSelect", "QuorlinMultiSelect",
        "QuorlinSimpleTable", "QuorlinRegisterTable", "QuorlinRowSelectableTable", "QuorlinRegisteredTable",
        "QuorlinDatasetTable", "QuorlinSelectDatasetTable", "RegistryWidget", "QuorlinFileInput",
        "DataProcessWidget", "QuorlinRegisterDataTable", "QuorlinRegisteredDataTable"]
    for name in ("PanelContainerWidget", "BinningWidget", "SplitAndSampleWidget"):
        assert not hasattr(cw, name)


INPUTS = [cw.QuorlinNumberField, cw.QuorlinRangeSlider, cw.QuorlinChipSelect, cw.QuorlinMultiSelect]


@pytest.mark.parametrize("widget_class", INPUTS, ids=lambda c: c.__name__)
def test_input_change_reaches_the_last_registered_handler_only(widget_class, page_event, page_sync):
    widget = widget_class(label="n_bins", type="number", required=True, multiple=True)
    value_trait = "v_models" if widget_class is cw.QuorlinMultiSelect else "v_model"
    value = "0.5" if widget_class is cw.QuorlinNumberField else ["a", "b"]
    # Before any handler the value still follows the page.
    page_sync(widget, **{value_trait: value})
    page_event(widget, "change_func", value)
    assert getattr(widget, value_trait) == value
    first, second = Recorder(), Recorder()
    widget.on_event("change", first)
    widget.on_event("change", second)
    widget.on_event("click", first)  # no such event: binds nothing, keeps the handler
    page_event(widget, "change_func", value)
    assert first.calls == [] and second.calls == [(widget, "change", value)]
    widget.clean_event()
    page_event(widget, "change_func", value)
    assert len(second.calls) == 1


def test_input_defaults_and_unknown_keywords():
    field = cw.QuorlinNumberField(type="number")
    assert (field.v_model, field.min, field.max, field.step, field.outlined, field.dense, field.hide_details,
            field.class_, field.disabled) == ("", None, None, 0.1, True, True, True, "", False)
    slider = cw.QuorlinRangeSlider()
    assert (slider.v_model, slider.min, slider.max, slider.step) == ([], 0, 1, 0.1)
    chips = cw.QuorlinChipSelect(required=True)
    assert (chips.v_model, chips.items, chips.max_display) == (None, [], 6)
    multi = cw.QuorlinMultiSelect(multiple=True)
    assert (multi.v_models, multi.max_display, multi.max_text_length, multi.clearable) == (None, 6, 8, True)
    slider_step = cw.QuorlinNumberField(step=1)
    assert slider_step.step == 1.0
    with pytest.raises(traitlets.TraitError):
        cw.QuorlinNumberField(v_model=0.5)
    with pytest.raises(traitlets.TraitError):
        chips.items = None
    with pytest.raises(traitlets.TraitError):
        chips.max_display = "6"


@pytest.mark.parametrize("start, after_hide, after_show", [
    ("mb-3", "mb-3 d-none", "mb-3"),
    ("", " d-none", ""),
    ("d-none", "d-none d-none", "d-none"),
    ("a d-none b d-none", "a d-none b d-none", "a b"),
])
@pytest.mark.parametrize("widget_class", INPUTS + [cw.QuorlinRegisterTable, cw.QuorlinRegisteredTable],
                         ids=lambda c: getattr(c, "__name__", c))
def test_hide_and_show_edit_the_classes(widget_class, start, after_hide, after_show):
    widget = widget_class(class_=start)
    widget.hide()
    widget.hide()
    assert widget.class_ == after_hide
    widget.show()
    assert widget.class_ == after_show
    widget.show()
    assert widget.class_ == after_show


@pytest.mark.parametrize("widget_class, event, row", [
    (cw.QuorlinRowSelectableTable, "click_row", 2),
    (cw.QuorlinRegisterTable, "click_btn", ["XGB", "0.1"]),
    (cw.QuorlinRegisteredTable, "click_btn", ["XGB", "0.1"]),
    (cw.QuorlinRegisterDataTable, "click_btn", {"index": 3, "AUC": 0.7}),
    (cw.QuorlinRegisteredDataTable, "click_btn", {"Model": "XGB"}),
])
def test_table_clicks_reach_the_last_callback(widget_class, event, row, page_event):
    table = widget_class()
    page_event(table, event, row)  # before on_click: nothing happens
    first, second = Recorder(), Recorder()
    table.on_click(first)
    table.on_click(second)
    page_event(table, event, row)
    page_event(table, event, row)
    assert first.calls == [] and second.calls == [(row,), (row,)]


def test_row_selectable_table_leaves_the_mark_to_its_owner(page_event):
    table = cw.QuorlinRowSelectableTable(headers=["Feature", "Missing"], desserts=[["a", 0], ["b", 1]])

    def mark(position):
        table.selected_idx = position

    page_event(table, "click_row", 1)
    assert table.selected_idx == 0
    table.on_click(mark)
    page_event(table, "click_row", 1)
    assert table.selected_idx == 1
    with pytest.raises(traitlets.TraitError):
        table.selected_idx = "1"
    assert cw.QuorlinSimpleTable(dense=True).dense is True
    assert cw.QuorlinRegisterDataTable().items is None and cw.QuorlinRegisterDataTable().sort_asc is True


def test_model_data_tables_send_their_rows_and_parameters_as_json_the_page_parses():
    import datetime
    import json

    import numpy as np

    rows = [{"Model": "a", "AUC": float("nan"), "gap": (1, float("-inf")), "at": datetime.date(2020, 1, 2),
             "score": np.float32(0.5)}]
    params = {"a": {"headers": ["Parameter", "Value"], "desserts": [["max_depth", "3"]]}}
    table = cw.QuorlinRegisteredDataTable(items=rows, item_to_edit=params)
    state = table.get_state()
    # Strict JSON (no NaN), each cell as the tables' owners make them; the kernel keeps its values.
    assert json.loads(state["items"], parse_constant=lambda name: pytest.fail(name)) == [
        {"Model": "a", "AUC": "NaN", "gap": [1, "-inf"], "at": "2020-01-02", "score": 0.5}]
    assert json.loads(state["item_to_edit"]) == params and table.items is rows
    assert json.loads(cw.QuorlinRegisterDataTable().get_state()["items"]) is None
    table.set_state({"items": '[{"Model": "b"}]'})
    assert table.items == [{"Model": "b"}]


def test_dataset_tables_forward_selection_and_deletion(page_event):
    table = cw.QuorlinSelectDatasetTable(headers=[{"text": "Name", "value": "name"}],
                                         items=[{"name": "a"}, {"name": "b"}])
    selections, deletions = Recorder(), Recorder()
    table.handle_select_dataset_func = selections
    table.handle_delete_item = deletions
    page_event(table, "select_dataset", {"item": {"name": "a"}, "value": True})
    page_event(table, "select_dataset", {"item": {"name": "a"}, "value": False})
    page_event(table, "delete_item", {"name": "b"})
    assert selections.calls == [({"item": {"name": "a"}, "value": True},), ({"item": {"name": "a"}, "value": False},)]
    assert deletions.calls == [({"name": "b"},)]
    # A tick on the page does not write the kernel's selection.
    assert table.selected == []
    plain = cw.QuorlinDatasetTable()
    assert plain.items is None and not hasattr(plain, "selected")
    # The widget library reports a handler's error; called directly it is the error of calling None.
    with pytest.raises(TypeError):
        plain.vue_delete_item({"name": "b"})


FEATURES = [{"name": "age", "type": "numerical"}, {"name": "sex", "type": "categorical"},
            {"name": "income", "type": "numerical"}]


def set_owner(widget):
    owner = Recorder()
    widget.parent_set_func = owner
    return owner


@pytest.mark.parametrize("widget_class, traits, text", [
    (BinningWidget, {"binning_method": "None", "number_bins": "7"}, "-"),
    (BinningWidget, {"binning_method": "Uniform", "number_bins": "abc"}, "Uniform: abc"),
    (BinningWidget, {"binning_method": "Quantile", "number_bins": "5"}, "Quantile: 5"),
    (ScalingWidget, {"scaling_method": "Minmax", "scale_min": -1, "scale_max": 1}, "Minmax: [-1, 1]"),
    (ScalingWidget, {"scaling_method": "Minmax"}, "Minmax: [0, 1]"),
    (ScalingWidget, {"scaling_method": "Standardize", "scale_min": 3}, "Standardize"),
    (EncodingWidget, {"encoding_method": "Onehot"}, "Onehot"),
    (ImputationWidget, {"impute_method": "Constant", "const_val": "0"}, "Constant: 0"),
    (ImputationWidget, {"impute_method": "Most frequent"}, "Most frequent"),
    (ImputationWidget, {"impute_method": "None"}, "-"),
])
def test_method_widgets_turn_the_choice_into_setting_texts(widget_class, traits, text, page_event, page_sync):
    widget = widget_class(features=FEATURES, **traits)
    owner = set_owner(widget)
    names_trait = "impute_features" if widget_class is ImputationWidget else "selected_features"
    page_sync(widget, **{names_trait: ["age", "typed-by-hand"], "show": True})
    page_event(widget, "set")
    assert owner.calls == [(widget.kind, {"age": text, "typed-by-hand": text})]
    # The owner receives the widget's own dictionary, and the choice is reset.
    assert owner.calls[0][1] is widget.settings
    assert getattr(widget, names_trait) == [] and widget.show is False and widget.all is False
    if widget_class is ImputationWidget:
        assert widget.const_val is None


@pytest.mark.parametrize("widget_class, flags, chosen", [
    (BinningWidget, {"all": True}, ["age", "income"]),
    (EncodingWidget, {"all": True}, ["sex"]),
    (ScalingWidget, {"all": True, "numerical_only": True}, ["age", "sex", "income"]),
    (ScalingWidget, {"numerical_only": True}, ["age", "income"]),
    (ImputationWidget, {"numerical_only": True, "categorical_only": True}, ["age", "income"]),
    (ImputationWidget, {"categorical_only": True}, ["sex"]),
    (ImputationWidget, {"all": True}, ["age", "sex", "income"]),
])
def test_apply_to_flags_choose_the_rows_in_order(widget_class, flags, chosen, page_event):
    widget = widget_class(features=FEATURES, **flags)
    owner = set_owner(widget)
    page_event(widget, "set")
    assert list(owner.calls[0][1]) == chosen


def test_settings_accumulate_and_a_set_without_choice_still_calls_the_owner():
    widget = BinningWidget(features=FEATURES)
    snapshots = []
    widget.parent_set_func = lambda kind, settings: snapshots.append(dict(settings))
    widget.selected_features = ["age"]
    widget.vue_set()
    widget.binning_method = "Quantile"
    widget.selected_features = ["income", "age"]
    widget.vue_set()
    widget.vue_set()
    assert snapshots == [{"age": "Uniform: 10"}] + [
        {"age": "Quantile: 10", "income": "Quantile: 10"}] * 2
    # The chosen method and the bins stay for the next opening.
    assert (widget.binning_method, widget.number_bins) == ("Quantile", "10")
    other = BinningWidget()
    assert other.settings == {}


def test_scaling_numerical_box_survives_set_method_and_names(page_event, page_sync):
    widget = ScalingWidget(features=FEATURES, numerical_only=True)
    owner = set_owner(widget)
    page_event(widget, "set")
    assert widget.numerical_only is True
    # The two-way binding writes the choice; the event only clears the others.
    page_sync(widget, scaling_method="Minmax")
    page_event(widget, "select_method", "Minmax")
    page_sync(widget, selected_features=["sex"])
    page_event(widget, "select_features", ["sex"])
    page_event(widget, "set")
    assert list(owner.calls[-1][1]) == ["age", "income"] and owner.calls[-1][1]["age"] == "Minmax: [0, 1]"
    page_event(widget, "select_all_features", True)
    assert widget.numerical_only is False


@pytest.mark.parametrize("widget_class, event, data, cleared", [
    (BinningWidget, "select_method", "Quantile", {"all": False, "selected_features": []}),
    (BinningWidget, "select_all_features", True, {"selected_features": []}),
    (BinningWidget, "select_features", ["age"], {"all": False}),
    (ScalingWidget, "select_all_numerical_features", True, {"selected_features": [], "all": False}),
    (ImputationWidget, "select_impute_method", "Mean",
     {"all": False, "numerical_only": False, "categorical_only": False, "impute_features": []}),
    (ImputationWidget, "select_categorical_features", True,
     {"all": False, "numerical_only": False, "impute_features": []}),
    (ImputationWidget, "select_impute_features", ["age"],
     {"all": False, "numerical_only": False, "categorical_only": False}),
])
def test_choice_handlers_clear_the_other_choices(widget_class, event, data, cleared, page_event):
    widget = widget_class(features=FEATURES)
    for name in cleared:
        setattr(widget, name, ["age"] if name.endswith("features") else True)
    page_event(widget, event, data)
    assert {name: getattr(widget, name) for name in cleared} == cleared


def test_owner_error_leaves_the_menu_open():
    widget = EncodingWidget(features=FEATURES, all=True, show=True)

    def failing(kind, settings):
        raise RuntimeError("table")

    widget.parent_set_func = failing
    with pytest.raises(RuntimeError):
        widget.vue_set()
    assert widget.settings == {"sex": "Ordinal"} and widget.show is True and widget.all is True


@pytest.mark.parametrize("traits, expected", [
    ({}, {"split": {"ratio": "0.2", "random_state": "0"}, "register": {"name": "A_md"}}),
    ({"split": False}, {"register": {"name": "A_md"}}),
    ({"sample": True, "sample_method": "Other", "sample_ratio": "", "split_ratio": "abc"},
     {"split": {"ratio": "abc", "random_state": "0"},
      "sample": {"method": "Other", "ratio": "", "random_state": "0"}, "register": {"name": "A_md"}}),
])
def test_split_dialog_hands_over_the_typed_settings(traits, expected, page_event):
    dialog = SplitAndSampleWidget(register_name="A_md", dialog=True, **traits)
    owner, opened = Recorder(), Recorder()
    dialog.parent_split_func = owner
    dialog.parent_process_func = opened
    page_event(dialog, "process", {})
    page_event(dialog, "split_func", {})
    assert opened.calls == [()]
    assert owner.calls == [(expected,)] and list(owner.calls[0][0]) == list(expected)
    assert dialog.dialog is False


def test_split_dialog_stays_open_when_the_run_fails():
    dialog = SplitAndSampleWidget(dialog=True)

    def failing(settings):
        raise ValueError("bad ratio")

    dialog.parent_split_func = failing
    with pytest.raises(ValueError):
        dialog.vue_split_func()
    assert dialog.dialog is True


ROWS = [{"name": "x", "type": "numerical"}, {"name": "w", "type": "numerical"}, {"name": "y", "type": "categorical"}]


def test_processing_table_task_setting(page_event):
    children = [ImputationWidget(), BinningWidget(), EncodingWidget(), ScalingWidget(), SplitAndSampleWidget()]
    table = DataProcessWidget(rows=ROWS, target_features=["x", "w", "y"], task_type="Regression",
                              impute_widget=children[0], binning_widget=children[1], encoding_widget=children[2],
                              scaling_widget=children[3], other_setting_widget=children[4])
    refreshed, types = [], Recorder()
    table.update_table_func = lambda: refreshed.append(table.sample_weight)
    table.handle_change_feature_type = types
    page_event(table, "set_target", "y")
    assert (table.target_feature, table.task_type, table.sample_weights) == ("y", "Classification", ["x", "w"])
    assert table.settings == {"target_feature": "y", "task_type": "Classification", "sample_weight": None}
    page_event(table, "set_target", "x")
    assert table.task_type == "Regression" and table.sample_weights == ["w", "y"]
    page_event(table, "set_sample_weight", "w")
    page_event(table, "set_sample_weight")  # the cleared select sends no value
    assert refreshed == [None, None, "w", None]
    assert table.settings == {"target_feature": "x", "task_type": "Regression", "sample_weight": None}
    page_event(table, "set_target", "nowhere")
    assert table.task_type == "Regression" and table.settings["target_feature"] == "nowhere"
    page_event(table, "change_to_numerical", ROWS[0])
    page_event(table, "change_to_categorical", ROWS[0])
    assert types.calls == [(ROWS[0], "numerical"), (ROWS[0], "categorical")]
    # The children travel as widget references.
    assert table.get_state()["impute_widget"] == "IPY_MODEL_" + children[0].model_id


def test_processing_table_stops_after_a_failing_refresh():
    table = DataProcessWidget(rows=ROWS, target_features=["x", "y"], task_type="Regression")

    def failing():
        raise KeyError("x")

    table.update_table_func = failing
    with pytest.raises(KeyError):
        table.vue_set_target("y")
    assert table.task_type == "Regression" and table.settings == {}
    with pytest.raises(traitlets.TraitError):
        table.status = None


def test_registry_widget_switches_pages_before_calling_its_owner(page_event):
    widget = RegistryWidgetOwner()
    row = {"name": "E", "disable_model": True}
    page_event(widget.widget, "view_model", row)
    assert widget.seen == [("model", "view", row)]
    # A bin click only asks; "Cancel" forgets the row, "Delete" hands it to the owner.
    page_event(widget.widget, "delete_item", row)
    assert widget.seen == [("model", "view", row)]
    assert widget.widget.delete_candidate == row and widget.widget.confirm_text == 'Delete "E"? This cannot be undone.'
    page_event(widget.widget, "cancel_delete")
    assert widget.widget.delete_candidate is None and widget.seen == [("model", "view", row)]
    page_event(widget.widget, "confirm_delete")  # nothing asked: nothing deleted
    assert widget.seen == [("model", "view", row)]
    page_event(widget.widget, "delete_item", {"Name": "sales", "disable_delete": False})
    assert widget.widget.confirm_text == 'Delete "sales"? This cannot be undone.'
    page_event(widget.widget, "confirm_delete")
    assert widget.seen[-1] == ("delete", "view", {"Name": "sales", "disable_delete": False})
    assert widget.widget.delete_candidate is None
    page_event(widget.widget, "go_back", "E")
    assert widget.seen[-1] == ("back", "E", "E")
    page_event(widget.widget, "go_back", "All")
    assert widget.widget.page == "All" and widget.widget.item == row
    missing = cw.RegistryWidget()
    with pytest.raises(TypeError):
        missing.vue_view_detail(row)
    assert missing.page == "view"


class RegistryWidgetOwner:
    def __init__(self):
        self.widget = cw.RegistryWidget()
        self.seen = []
        for kind in ("detail", "processing", "model", "testsuite"):
            setattr(self.widget, "handle_view_" + kind + "_item",
                    lambda item, kind=kind: self.seen.append((kind, self.widget.page, item)))
        self.widget.handle_delete_item = lambda item: self.seen.append(("delete", self.widget.page, item))
        self.widget.handle_go_back = lambda text: self.seen.append(("back", self.widget.page, text))


def test_panel_container_forwards_to_its_owner(page_event):
    container = PanelContainerWidget(menus=[{"icon": "mdi-grid", "text": "a"}] * 3)
    tabs, datasets = Recorder(), Recorder()
    page_event(container, "click_menu", 2)  # no handler yet: nothing happens
    container.handle_switch_tab = tabs
    container.handle_select_dataset_func = datasets
    page_event(container, "click_menu", 2)
    page_event(container, "select_dataset", "Demo")
    assert tabs.calls == [(2,)] and datasets.calls == [("Demo",)]
    assert (container.title, container.navigator_height, container.selected_dataset) == ("Panel", "600px", None)


@pytest.mark.parametrize("sent", [{"index": 1, "key": "Enter"}, {"index": 0, "key": "ArrowUp"},
                                  {"index": 1, "key": "ArrowDown"}, {"index": 1, "key": " "}])
def test_the_select_column_hands_on_a_keyboard_opening_of_a_keyed_select(sent):
    from quorlin.dashboard.custom_widgets.inputs import QuorlinSelectColumn

    first, second = cw.QuorlinMultiSelect(), cw.QuorlinChipSelect()
    column = QuorlinSelectColumn(class_="py-0", children=[first, second], keyed=[0, 1])
    heard = []
    column.on_key_open(lambda *args: heard.append(args))
    column._handle_msg({"content": {"data": {"method": "custom", "content": {"event": "key_open", "data": sent}}},
                        "buffers": []})
    assert heard == [([first, second][sent["index"]], "keydown", {"key": sent["key"]})]


@pytest.mark.parametrize("sent", [{"index": 0, "key": "Enter"}, {"index": 2, "key": "Enter"},
                                  {"index": True, "key": "Enter"}, {"index": "1", "key": "Enter"},
                                  {"index": 1, "key": "a"}, {"index": 1}, None, [1, "Enter"]])
def test_the_select_column_refuses_what_the_page_may_not_send(sent):
    from quorlin.dashboard.custom_widgets.inputs import QuorlinSelectColumn

    column = QuorlinSelectColumn(children=[cw.QuorlinMultiSelect(), cw.QuorlinMultiSelect()], keyed=[1])
    heard = []
    column.on_key_open(lambda *args: heard.append(args))
    column.vue_key_open(sent)
    assert heard == []
