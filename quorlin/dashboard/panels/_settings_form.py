"""The settings form of a panel's tabs: each tab's fields made from its settings table, a change
of a field (a controlling one enables the fields it controls) applied to its tab and the tab run
again, the fields of the tab shown in the drawer, and the texts a setting refused, said again
each time their tab runs.

Owns: the texts that the fields hold and their settings refused.
May call: the panel's settings and fields (``param_dict``, ``param_widgets_dict``,
``label_match``, ``param_loc``), its frame (``whole_panel``) and tabs (``switch_dict``,
``_current_tab_key``, ``_on_page``), content area (``_main_area``) and hook ``typed_value``;
``tab_runs.guard``, ``show_running`` and ``hear_progress`` to run a tab; ``choices.selection_errors``.
"""
from quorlin.dashboard.custom_widgets._common import HIDDEN_CLASS
from quorlin.dashboard.panels.component import get_param_widget
from quorlin.utils._progress import reporting_progress


def _hide(widget):
    if hasattr(widget, "hide"):
        widget.hide()
        return
    text = str(widget.class_ or "")
    if HIDDEN_CLASS not in text:
        widget.class_ = text + HIDDEN_CLASS


def _show(widget):
    if hasattr(widget, "show"):
        widget.show()
        return
    widget.class_ = str(widget.class_ or "").replace(HIDDEN_CLASS, "")


class SettingsForm:
    """The settings form of ``panel``'s tabs."""

    def __init__(self, panel):
        self.panel = panel
        # Tab key -> setting key -> the text a field holds that its setting refused: the tab says
        # that refusal each time it runs, rather than the figures of the setting's older value.
        self._refused = {}

    def sort_out_param(self):
        """Write every entry's typed "output" and its "label"; rebuild ``label_match``."""
        self.panel.label_match = {}
        for params in self.panel.param_dict.values():
            for key, param_info in params.items():
                param_info["output"] = self.panel.render_param(param_info["default"], param_info["type"])
                if "label" not in param_info:
                    param_info["label"] = key
                self.panel.label_match[param_info["label"]] = key

    def check_refused(self, tab_key):
        """Read again the fields of tab ``tab_key`` whose text their setting refused: a text that
        the setting takes now becomes its value, one still refused is refused again."""
        refused = self._refused.get(tab_key, {})
        for param_key, text in list(refused.items()):
            if param_key not in self.panel.param_dict.get(tab_key, {}):
                del refused[param_key]
                continue
            value = self.panel.typed_value(tab_key, param_key, text)
            self.panel.param_dict[tab_key][param_key]["output"] = value
            del refused[param_key]

    def refresh_setting_widgets(self, item):
        """Rebuild the settings widgets of tab ``item`` from its settings table, with their handlers."""
        self.get_param_widgets(item)
        # The new fields show the settings' values: nothing they hold is refused.
        self._refused.pop(item, None)
        self._add_param_widgets_event(item)
        self.panel.switch_dict[item]["setting_widgets"] = list(self.panel.param_widgets_dict[item].values())

    def get_param_widgets(self, tab_key):
        for key, param_info in self.panel.param_dict[tab_key].items():
            widget = get_param_widget(default=param_info["default"], type=param_info["type"], info=param_info["info"],
                                      label=param_info.get("label"), class_="mb-3", hide_details=True)
            if param_info.get("disabled"):
                widget.disabled = True
            if param_info.get("hide"):
                _hide(widget)
            self.panel.param_widgets_dict[tab_key][key] = widget

    def _plain_change(self, param_key, tab_key=None):
        def change(widget, event, data):
            self.update_panel_general(param_key=param_key, param_val=data, tab_key=tab_key)

        return change

    def _controlling_change(self, tab_key, param_key):
        def change(widget, event, data):
            tab_widgets = self.panel.param_widgets_dict[tab_key]
            for controlled, values in self.panel.param_dict[tab_key][param_key]["control"].items():
                if controlled in tab_widgets:
                    tab_widgets[controlled].disabled = data not in values
            self.update_panel_general(param_key=param_key, param_val=data, tab_key=tab_key)

        return change

    def _add_param_widgets_event(self, tab_key):
        # Each widget changes the setting it shows: tabs may give different settings one label.
        param_infos = self.panel.param_dict[tab_key]
        stale = []
        for key, widget in self.panel.param_widgets_dict[tab_key].items():
            if key not in param_infos:
                stale.append(key)
            elif "control" in param_infos[key]:
                widget.on_event("change", self.panel.tab_runs.guard(self._controlling_change(tab_key, key)))
            else:
                widget.on_event("change", self.panel.tab_runs.guard(self._plain_change(key, tab_key)))
        for key in stale:
            del self.panel.param_widgets_dict[tab_key][key]

    def switch_param_widgets(self, item):
        if item not in self.panel.param_dict:
            raise ValueError("Unsupported item")
        drawer = self.panel.whole_panel.children[0]
        divider = drawer.children[self.panel.param_loc - 2]
        title = drawer.children[self.panel.param_loc - 1]
        container = drawer.children[self.panel.param_loc]
        if self.panel.param_dict[item] == {}:
            _hide(divider)
            title.children = []
            _hide(container)
            return
        _show(divider)
        title.children = ["Settings"]
        if "setting_widgets" not in self.panel.switch_dict[item]:
            self.refresh_setting_widgets(item)
        container.children = self.panel.switch_dict[item]["setting_widgets"]
        _show(container)

    def update_panel_general(self, param_key, param_val, tab_key=None):
        """Apply one settings change to its tab (``tab_key``, by default the tab shown) and re-run
        it (with no data set or no model chosen, show the alerts that say so and run nothing).

        A refused text is the tab's answer until its field takes another: the tab's figures of
        the older value go, so that the refusal stands alone now and each time the tab opens. A
        tab that the page no longer shows keeps its result, or its refusal, for its opening."""
        errors = self.panel.choices.selection_errors()
        if errors:
            self.panel._main_area().children = errors
            return
        panel_key = self.panel._current_tab_key() if tab_key is None else tab_key
        shown = self.panel._on_page(panel_key)
        if shown:
            self.panel.tab_runs.show_running(panel_key)
        entry = self.panel.switch_dict[panel_key]
        try:
            try:
                value = self.panel.typed_value(panel_key, param_key, param_val)
            except Exception:
                self._refused.setdefault(panel_key, {})[param_key] = param_val
                raise
            self._refused.get(panel_key, {}).pop(param_key, None)
            self.panel.param_dict[panel_key][param_key]["output"] = value
            self.check_refused(panel_key)
            if not entry["output_area"]:
                # No layout since a refusal or a failure: the tab is laid out and drawn anew.
                with reporting_progress(self.panel.tab_runs.hear_progress):
                    entry["panel_func"]()
            elif entry["update_func"] is not None:
                entry["update_func"]()
        except Exception:
            entry["output_area"] = []
            if shown:
                raise
            return
        if shown:
            self.panel._main_area().children = entry["output_area"]
