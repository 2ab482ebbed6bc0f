"""Widget builders shared by the dashboard panels.

They only construct widgets and connect their events; they keep no state of their own.
"""
import os

import ipyvuetify as v
import ipywidgets as widgets
import numpy as np

from quorlin.dashboard.custom_widgets import QuorlinChipSelect, QuorlinNumberField


def get_param_widget(default, type, info, label=None, initial_wid=False, class_="", hide_details=False):
    """One settings widget for a parameter description.

    A list ``info`` gives a select (multiple for a list parameter, single and required
    otherwise); a text parameter without choices a text field; a number parameter a number
    field with the step and bounds of ``info`` (a plain number text field when ``initial_wid``).
    """
    common = {"v_model": default, "outlined": True, "dense": True, "class_": class_, "hide_details": hide_details}
    if label is not None:
        common["label"] = label
    if isinstance(info, list):
        if type is list:
            return v.Select(multiple=True, items=info, **common)
        return v.Select(required=True, items=info, **common)
    if type is str:
        return v.TextField(**common)
    if initial_wid:
        return v.TextField(type="number", **common)
    return QuorlinNumberField(type="number", step=info["step"], min=info["min"], max=info["max"], **common)


def get_param_tune_widget(param_value, param_type, param_widget_info):
    """The search-space widgets of one tuning parameter.

    A text parameter gives one chip select over its choices; a number parameter the tuple
    (Scaling select, Min field, Max field, n_grid field). ``param_value`` is not used.
    """
    if param_type is str:
        return QuorlinChipSelect(required=True, outlined=True, dense=True, hide_details=True, v_model=[],
                                 items=param_widget_info)
    if param_type is list:
        raise ValueError("Not supported param type")
    number = {"type": "number", "outlined": True, "dense": True, "hide_details": True}
    low = QuorlinNumberField(label="Min", v_model=str(param_widget_info["min"]),
                             step=param_widget_info["step"], **number)
    high = QuorlinNumberField(label="Max", v_model=str(param_widget_info["max"]),
                              step=param_widget_info["step"], **number)
    scaling = v.Select(label="Scaling", v_model="Linear", items=["Linear", "Logarithmic", "Exponential"],
                       required=True, outlined=True, dense=True, hide_details=True)
    n_grid = QuorlinNumberField(label="n_grid", v_model="5", step=1, **number)
    return scaling, low, high, n_grid


def custom_widgets_container(widgets):
    """The one-column row in which a panel hands its extra widgets to the navigator."""
    return v.Row(style_="display: grid", children=[v.Col(children=list(widgets))])


def _close_button():
    return v.Btn(color="white", icon=True, children=[v.Icon(children=["mdi-window-close"])])


def custom_snackbar(text, color="info", absolute=False, left=True, bottom=True, top=False):
    """A hidden message bar with a close button; ``v_model`` true shows it for 4 seconds."""
    close_btn = _close_button()
    popup_widget = v.Snackbar(v_model=False, absolute=absolute, left=left, bottom=bottom, top=top, color=color,
                              timeout=4000, children=[text, close_btn])

    def close(widget, event, data):
        popup_widget.v_model = False

    close_btn.on_event("click", close)
    return popup_widget


def _activator(button):
    return [{"name": "activator", "variable": "x", "children": button}]


def type_change_radio(ds, type_change_func):
    """The "Variable Type Settings" dialog: one categorical/numerical choice per feature of ``ds``.

    The features are listed sorted by name; a choice calls ``type_change_func(widget, event,
    data)`` with the feature's radio group (named after the feature) and the chosen type.
    """
    if ds._stored("data") is None:
        type_setting = widgets.HBox([], layout=widgets.Layout(justify_content="center"))
    else:
        feature_names = ds.all_feature_names
        feature_types = ds.all_feature_types
        sorted_feature = np.sort(feature_names)
        sorted_types = np.array(feature_types)[np.argsort(feature_names)]
        feature_dict = {}
        for idx, feature in enumerate(sorted_feature):
            tmp_group = v.RadioGroup(
                style_="width:300px", name=str(feature), v_model=str(sorted_types[idx]),
                children=[v.Radio(label="Categorical", value="categorical", style_="width:150px; margin:0px"),
                          v.Radio(label="Numeric", value="numerical")])
            tmp_group.on_event("change", type_change_func)
            feature_dict[str(feature)] = tmp_group
        col_1, col_2 = [], []
        card_style = "height:70px; overflow-y:hidden"
        for feature in sorted_feature:
            col_1.append(v.Card(outlined=True, style_=card_style, children=[v.CardTitle(children=[str(feature)])]))
            col_2.append(v.Card(outlined=True, style_=card_style, children=[feature_dict[str(feature)]]))
        type_setting = widgets.HBox([widgets.VBox(col_1), widgets.VBox(col_2)],
                                    layout=widgets.Layout(justify_content="center"))
    cog = v.Btn(v_on="x.on", color="info", dark=True, icon=True, children=[v.Icon(children=["mdi-cogs"])])
    title = v.CardTitle(class_="headline gray lighten-2", primary_title=True, children=["Variable Type Settings"])
    return v.Dialog(width="800px", v_model=False, v_slots=_activator(cog),
                    children=[v.Card(children=[title, type_setting])])


def register_btn_popup(experiment, register_func):
    """The result-registration dialog; its "Register" button closes it and calls ``register_func()``.

    The snackbar "TestSuite Registered", which the registration shows when it has run, stands
    beside the dialog's button (the second widget of its activator slot, ``registration_message``),
    so that it shows once the dialog has closed.
    """
    experiment_field = v.Combobox(label="Experiment", v_model=experiment, items=[experiment], required=True,
                                  dense=True, outlined=True, hide_details=True, disabled=True)
    register_btn = v.Btn(class_="mt-4 py-2", style_="font-color: white", color="primary",
                         children=[v.Icon(children=["mdi-file-edit-outline"]), "Register"])
    close_btn = _close_button()
    snackbar = v.Snackbar(v_model=False, absolute=False, color="info", children=["TestSuite Registered", close_btn])

    def close(widget, event, data):
        snackbar.v_model = False

    close_btn.on_event("click", close)
    form = v.Col(style_="display: grid", children=[experiment_field, register_btn])
    activator = v.Btn(v_on="x.on", color="info", dark=True, icon=True,
                      children=[v.Icon(children=["mdi-file-edit-outline"])])
    title = v.CardTitle(class_="headline gray lighten-2", primary_title=True, children=["testsuite Registry"])
    dialog = v.Dialog(width="400px", v_model=False,
                      v_slots=[{"name": "activator", "variable": "x", "children": [activator, snackbar]}],
                      children=[v.Card(children=[title, form])])

    def register_test(widget, event, data):
        # Closed at once: left open it stayed over the panel, and came back with a reload.
        dialog.v_model = False
        register_func()

    register_btn.on_event("click", register_test)
    return dialog


def registration_message(dialog):
    """The "TestSuite Registered" snackbar of a dialog made by ``register_btn_popup``."""
    return dialog.v_slots[0]["children"][1]


_ICONS = {"logo": "../images/logo.jpg"}
_ICON_WIDTHS = {"logo": "30px"}


def load_icons():
    """The dashboard's images as ipywidgets ``Image`` widgets, keyed by name ({"logo": ...})."""
    folder = os.path.dirname(os.path.abspath(__file__))
    icons = {}
    for key, path in _ICONS.items():
        full_path = os.path.normpath(os.path.join(folder, path))
        icons[key] = widgets.Image.from_file(full_path, width=_ICON_WIDTHS[key])
    return icons
