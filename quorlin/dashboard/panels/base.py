"""The base class of every dashboard panel: what every panel is (its experiment, its layout and its
tabs). Each other concern is a part of its own, which the base makes and the panels reach by name:

- ``choices`` (``_choices.Choices``): the choice of data set and models, and the alerts that stop a tab;
- ``store_follow`` (``_store_follow.StoreFollow``): following what the store changes under the panel;
- ``tab_runs`` (``_tab_runs.TabRuns``): the guard of every action, running a tab, its running card,
  progress, alerts and notices, and its pages kept;
- ``settings_form`` (``_settings_form.SettingsForm``): the settings form of the tabs;
- ``result_register`` (``_result_register.ResultRegister``): registering the tabs' results.

The panel's widgets and tables (its selects, lists, models, tabs and settings) stay the panel's
attributes, which the panels and their tests read by name; a part keeps its own bookkeeping and
reaches another part only through its methods. A panel changes what it does its own way through
the hooks of the last section (its data set's loading, its chosen models, a setting's value, ...).
"""
import sys

import ipyvue
import ipyvuetify as v
import numpy as np
from IPython.display import display

from quorlin.dashboard.custom_widgets.inputs import QuorlinSelectColumn
from quorlin.dashboard.custom_widgets.container import KeptArea, TabArea
from quorlin.dashboard.custom_widgets import QuorlinMultiSelect
from quorlin.dashboard.panels.component import custom_widgets_container, load_icons, register_btn_popup
from quorlin.dashboard.panels import css
from quorlin.dashboard.panels._choices import Choices
from quorlin.dashboard.panels._result_register import ResultRegister
from quorlin.dashboard.panels._settings import check_bounds, render_param, typed_setting  # noqa: F401
from quorlin.dashboard.panels._settings_form import SettingsForm
from quorlin.dashboard.panels._store_follow import StoreFollow
from quorlin.dashboard.panels._tab_runs import TabRuns
from quorlin.dashboard.panels._version_identity import (  # noqa: F401
    _RegisteredVersion,
    _held_version,
    _is_registered,
    _model_version_moved,
    _newest_version,
    _registered_again,
    _registered_version,
    _same_version,
)
from quorlin.dashboard.panels.utils import get_screen_size

# A chart alone in its column is this tall at the default height ratio: room for a title, a
# legend, axis labels and a plot band at any card width.
_CHART_HEIGHT = 400
_DEFAULT_RATIO = 0.35
# The widest that a padded full-row card lets its content grow.
_CONTENT_WIDTH = 960


def _is_colab():
    return "google.colab" in sys.modules


class BasePanel:
    """Base of the dashboard panels.

    Parameters
    ----------
    experiment : Experiment
        The experiment whose data sets, models and test suite the panel uses.
    panel_height : int, optional
        Fixed height of the content area in pixels; None lets the drawer's height decide.
    overflow_y : str, default="visible"
        CSS overflow-y of the content area.
    data_select_disable : bool, default=False
        Build the data-set select disabled (the experiment's single-data-set lock).
    param_dict : dict, optional
        The panel settings table: tab key -> parameter key -> setting entry.
    """

    def __init__(self, experiment, panel_height=None, overflow_y="visible", data_select_disable=False,
                 param_dict=None):
        self.experiment = experiment
        self.ds = experiment.ds
        self.data_select_disable = data_select_disable
        self.param_dict = {} if param_dict is None else param_dict
        self.switch_dict = None
        self.whole_panel = None
        self.dataset_list = []
        self.model_list = []
        self.related_models = None
        self.data_select = None
        self.dataset_select = None
        self.model_select = None
        self.selected_item = None
        self.overflow_y = overflow_y
        self.param_loc = None
        self.dataset_error_sign = None
        self.label_match = None
        self.circular_progress = None
        self.param_widgets_dict = {}
        self.model_zoo = None
        self.models = None
        self.model = None
        self.all_dataset_list = []
        # The parts, each with its own bookkeeping (none makes a widget when made).
        self.choices = Choices(self)
        self.store_follow = StoreFollow(self)
        self.tab_runs = TabRuns(self)
        self.settings_form = SettingsForm(self)
        self.result_register = ResultRegister(self)
        # The index of the tab that the page highlights, as it last told (its tab list's value
        # reaches the kernel late when the kernel was busy): only that tab's layout is shown.
        self.page_tab = None
        # The selects that the drawer shows.
        self.shown_selects = []
        # One read of the screen, and the style sheet shown in its probe's place: the panel leaves
        # a single output of no text before its widget.
        screen = get_screen_size(keep=css.STYLE_SHEET)
        self.screen_height = screen["height"]
        self.screen_width = screen["width"]
        self.fixed_height = 136
        self.panel_height = panel_height
        self.settings_form.sort_out_param()
        if _is_colab():
            # Makes the hosted notebook load the widget runtime.
            display(ipyvue.Html(tag="span", style_="display: none"))

    render_param = staticmethod(render_param)

    # ------------------------------------------------------------------ sizes

    def get_padding_y(self, cols=1):
        """Vertical padding of a card in a cell of ``cols`` columns.

        Charts fill their share of the drawer's height themselves (``flex_height``), so a card
        needs no padding: padding only left a blank band above a table or a short chart.
        """
        return 0

    def display_card(self, output, lg=6, padding_x=False, padding_y=True):
        """``output`` in a card, in a column of half (``lg`` 6) or the whole (``lg`` 12) row.

        With ``padding_x`` a wide card centres its content at most ``_CONTENT_WIDTH`` pixels wide;
        a narrow card gives it its whole width.
        """
        style = "width:100%;"
        if padding_x:
            side = "max(0px, calc((100% - " + str(_CONTENT_WIDTH) + "px) / 2))"
            style += "padding-left: " + side + "; padding-right: " + side + ";"
        if padding_y:
            padding = self.padding_y_cols2 if int(lg) == 6 else self.padding_y_cols1
            if padding:
                style += "padding-top: " + str(padding) + "px; padding-bottom: " + str(padding) + "px !important;"
        card = v.Card(class_="p-0 pb-2", style_=style,
                      children=[v.Html(tag="div", style_="width:100%;", children=[output])])
        return v.Col(class_="d-flex py-0 pl-2 pr-0 mb-1", cols="12", sm="12", md="12", lg=str(lg), children=[card])

    def flex_height(self, cols=1, rows=1, ratio=0.35, with_padding=False):
        """Height in pixels of a chart in a cell of ``cols`` columns with ``rows`` charts stacked.

        The chart's content decides, not the screen: ``_CHART_HEIGHT`` at the default ``ratio``
        (scaled with it), or more when its share of the drawer's height is larger, so that the
        cards stand as tall as the drawer; the share is capped where the content area starts to
        scroll. The width comes from the card (``flex_width``).
        """
        height = int(_CHART_HEIGHT * ratio / _DEFAULT_RATIO)
        share = int(self.fixed_height / rows)
        if share > height:
            height = max(height, min(share, int(self.screen_height * 0.8)))
        return height

    def flex_width(self, cols=1):
        """Width of a chart in a cell of ``cols`` columns: "99%", or pixels in a hosted notebook."""
        if not _is_colab():
            return "99%"
        if cols == 2:
            return int(self.screen_width * 0.8 / 2) - 100
        return int((self.screen_width - 100) * 0.8 * 0.7)

    # ------------------------------------------------------------------ layout

    def _main_area(self):
        return self.whole_panel.children[1].children[0]

    def navigator(self, title, tab_area=False, custom_widgets=(), select_list=None):
        """The navigation drawer's children: header with logo and title, selectors, tab list,
        settings area and the extra widgets."""
        if select_list is None:
            select_list = [self.dataset_select]
        self.shown_selects = list(select_list)
        selects = QuorlinSelectColumn(class_="py-0", children=list(select_list))
        self.store_follow.read_store_when_opened(selects)
        self.fixed_height += 44 * len(select_list)
        logo = load_icons()["logo"]
        header = [
            v.ListItem(children=[
                v.ListItemAvatar(class_="mr-1", children=[logo]),
                v.ListItemContent(children=[v.ListItemTitle(children=[title])]),
            ]),
            v.Divider(),
            selects,
        ]
        tabs = []
        if tab_area:
            icons = {}
            for entry in self.switch_dict.values():
                icons[entry["display_name"]] = entry["icon"]
            items = [
                v.ListItem(children=[
                    v.ListItemIcon(children=[v.Icon(children=[icon])]),
                    v.ListItemContent(children=[v.ListItemTitle(children=[name])]),
                ])
                for name, icon in icons.items()]
            self.selected_item = v.ListItemGroup(v_model="selected", color="primary", mandatory=True,
                                                 children=items)
            for index, item in enumerate(items):
                item.on_event("click", self._shown_tab_click(index))
            # Heard before the panel's own handler of the list's change: the page shows the tab
            # it highlights from the first moment.
            self.selected_item.on_event("change", lambda widget, event, data: self._tab_on_page(data))
            self.selected_item.observe(lambda change: self._tab_on_page(change["new"]), names="v_model")
            tabs = [v.Divider(), v.List(dense=True, class_=css.TABS_CLASS, children=[self.selected_item])]
            self.param_loc = 7
            self.fixed_height += 40 * len(icons) + 16
        else:
            self.param_loc = 5
        for key in self.switch_dict:
            self.param_widgets_dict[key] = {}
        settings = []
        if self.param_dict:
            first_key = next(iter(self.param_dict))
            self.settings_form.get_param_widgets(first_key)
            # Each tab's fields are drawn once and shown again at each opening of the tab.
            fields = KeptArea(class_="mb-0", style_="max-height: 160px; overflow-y: auto",
                              children=list(self.param_widgets_dict[first_key].values()))
            fields.pages_of = self._kept_settings
            settings = [
                v.Divider(),
                v.Container(class_="my-0 py-1", children=[v.Html(tag="h3", children=["Settings:"])]),
                fields,
            ]
            largest = max(len(params) for params in self.param_dict.values())
            self.fixed_height += 50 * min(4, largest + 1)
        extras = list(custom_widgets)
        if extras and settings:
            extras = [v.Divider()] + extras
        self.padding_y_cols1 = self.get_padding_y(cols=1)
        self.padding_y_cols2 = self.get_padding_y(cols=2)
        return header + tabs + settings + extras

    def _frame_with_register_button(self, title, select_list, register=None, tab_area=True):
        """Build the panel's frame (``panel_template``) with ``select_list`` and, below the settings,
        a button that registers the latest results through ``register`` (the general registration by default)."""
        register = self.result_register.register_test_general if register is None else register
        button = custom_widgets_container([register_btn_popup(self.experiment.name, self.tab_runs.guard(register))])
        self.panel_template(self.navigator(title=title, tab_area=tab_area, custom_widgets=[button],
                                           select_list=select_list))

    def panel_template(self, navigator_list):
        """Build the panel's frame: the drawer beside the content area; sets ``whole_panel``."""
        least = self.fixed_height if self.panel_height is None else self.panel_height
        self.circular_progress = v.Col(
            style_="width:100%; height:" + str(least) + "px; overflow:hidden; align-items:center; "
                   "justify-content:center; display:flex",
            children=[
                v.ProgressCircular(width=5, size=200, color="blue", style_="background-color:#F4F4F4",
                                   class_=css.SHADE_CLASS, indeterminate=True),
                v.Html(tag="div", children=["Running: ..."],
                       style_="align-items:center; justify-content:center; position: absolute"),
            ])
        # One card for every run: a card made at each click would stay in the page's memory.
        self._running_card = v.Card(color="#F4F4F4", class_=css.SHADE_CLASS, children=[self.circular_progress])
        content = TabArea(
            style_="padding:0px; max-height:" + str(int(self.screen_height * 0.8)) + "px; min-height:"
                   + str(least) + "px; overflow-y: auto; overflow-x: hidden",
            least=int(least))
        content.tab_of = self._area_tab
        content.pages_of = self._kept_pages
        content.keep_pages()
        # The style sheet's panel rules (css.PANEL_LAYOUT) keep the drawer wide enough for its
        # selects and stack it above the content in a narrow panel.
        drawer = v.NavigationDrawer(permanent=True, left=True, absolute=True, class_="my-0 " + css.DRAWER_CLASS,
                                    style_="width: 20%; height:100%", children=list(navigator_list))
        area = v.Html(tag="div", class_="m-0 p-0 " + css.CONTENT_CLASS,
                      style_="margin-left: 20%; overflow-y: " + str(self.overflow_y)
                             + "; padding:5px; background-color: #F4F4F4",
                      children=[content])
        self.whole_panel = v.Card(class_=css.PANEL_CLASS, style_="margin: 1px;", children=[drawer, area])
        self.store_follow.show_opening_notice()

    # ------------------------------------------------------------------ tabs

    def _area_tab(self):
        """The index of the tab whose content the content area is given now (None for a panel
        without a tab list), and the names of the tabs' running cards: the page shows the
        content under that tab's highlight only."""
        if not self.switch_dict or self.selected_item is None:
            return None, []
        keys = list(self.switch_dict)
        return keys.index(self._current_tab_key()), [str(key) for key in keys]

    def _kept_pages(self):
        """What the content area shows again and again: the running card and each tab's kept layout."""
        kept = [self._running_card]
        for entry in (self.switch_dict or {}).values():
            kept.extend(entry.get("output_area") or [])
        return kept

    def _kept_settings(self):
        """What the drawer's settings area shows again and again: each tab's fields."""
        return [widget for entry in (self.switch_dict or {}).values() for widget in entry.get("setting_widgets", [])]

    def _current_tab_key(self):
        keys = list(self.switch_dict)
        index = self._current_tab_index()
        index = index if isinstance(index, int) and 0 <= index < len(keys) else 0
        return keys[index]

    def _current_tab_index(self):
        if self.page_tab is not None:
            return self.page_tab
        if self.selected_item is None or self.selected_item.v_model == {}:
            return 0
        return self.selected_item.v_model

    def _on_page(self, tab_key):
        """Whether the page shows the tab ``tab_key`` (its highlight in the tab list)."""
        return self.switch_dict is not None and self._current_tab_key() == tab_key

    def _shown_tab_click(self, index):
        """The click handler of tab ``index``: a click on the tab shown changes nothing in the tab
        list (the page sends no change), so it runs the list's change handlers itself, and the tab
        reads the store again as every other action does. A click on another tab arrives before
        the change it makes, which does that."""

        def click(widget, event, data):
            if list(self.switch_dict).index(self._current_tab_key()) == index:
                self.selected_item.fire_event("change", index)

        return click

    def _switch_to_chosen_tab(self, widget, event, data):
        """The tab list's change handler: show the chosen tab."""
        self.tab_runs.switch_tab_general(data)

    def _tab_on_page(self, index):
        """What the page says of its tab list (a tab's choice, or the list's value arriving): the
        tab ``index`` is the one shown, and its layout, or its running card while it has none,
        takes the content area at once, before the action reads the store. No other tab's
        figures stand under its highlight meanwhile."""
        if index == {}:
            index = 0
        if not isinstance(index, (int, np.integer)) or isinstance(index, bool) or not self.switch_dict:
            return
        index = int(index)
        if not 0 <= index < len(self.switch_dict) or index == self.page_tab:
            self.page_tab = index if 0 <= index < len(self.switch_dict) else self.page_tab
            return
        self.page_tab = index
        if self.whole_panel is None or self.circular_progress is None:
            return
        key = list(self.switch_dict)[index]
        layout = self.switch_dict[key]["output_area"]
        if layout and self.tab_runs.was_seen(key):
            self._main_area().children = layout
        else:
            self.tab_runs.show_running(key)

    # ------------------------------------------------------------------ what a panel may do its own way

    def load_experiment_data(self, name=None, again=False):
        """Load the registered data set ``name`` into the working data set unless it is loaded
        (``again``: its newest version, even when it is loaded)."""
        if self.ds.name == name and not again:
            return
        self.ds.load_registered_data(name=name)

    def chosen_models(self):
        """The names of the models that the panel's model select holds now; None without one."""
        select = self.model_select
        if select is None:
            return None
        if isinstance(select, QuorlinMultiSelect):
            return list(select.v_models or [])
        return [] if select.v_model is None else [select.v_model]

    def typed_value(self, tab_key, param_key, text):
        """The value of the setting ``param_key`` of tab ``tab_key`` that a field's ``text``
        gives, or its refusal (``typed_setting``); a panel may refine it with bounds of its own."""
        return typed_setting(self.param_dict[tab_key][param_key], text, self.render_param)

    def opening_errors(self):
        """The loading alerts that the panel shows in place of its tabs (``choices.selection_errors``)."""
        return self.choices.selection_errors()

    def refresh_model_list(self):
        """List the models registered for the panel's data set anew (``choices.refresh_model_list``)
        at each action; the names gone. A panel that lists its models its own way reads them here."""
        return self.choices.refresh_model_list()

    def choice_dropped(self, select, kept):
        """Run the panel on ``kept``, what a multiple choice ``select`` holds once models deleted
        elsewhere left it. The panels with such a choice rerun as its change would."""

    def follow_choices(self, selects):
        """Run the panel again on what the model ``selects`` hold, once the store changed under
        them (a chosen model deleted, or registered again): by default each select's change
        handler runs, as the user's choice would. A panel whose selects depend on each other
        runs itself once."""
        for select in selects:
            self.store_follow.rerun_choice(select)
