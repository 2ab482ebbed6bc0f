"""What the exploration panels share: their data-set and split selects, the register button and
feature-type editor, the switch to another data set, their sampling settings, the rule that turns
those settings into a sample size, and the sizing of a chart to the panel."""
import contextlib
import math

from lumaplot.plot.utils import get_itemheight
from quorlin.dashboard.panels.component import custom_widgets_container, register_btn_popup, type_change_radio
from quorlin.utils._warning import QuorlinWarning, warn

# Category labels are drawn at this size unless a chart says otherwise; each row gets this
# much room above its label's height.
_LABEL_FONT = 12
_ROW_AIR = 6


def open_selects(panel, param_dict, settings):
    """Build the panel's data-set and split selects; without ``param_dict``, the settings are
    ``settings()`` (called once the data set is loaded), typed."""
    panel.choices.get_dataset_select()
    panel.data_select = panel.choices.get_data_select()
    if param_dict is None:
        panel.param_dict = settings()
        panel.settings_form.sort_out_param()


def register_button(panel):
    """The button that registers the panel's latest results."""
    return register_btn_popup(experiment=panel.experiment.name,
                              register_func=panel.tab_runs.guard(panel.result_register.register_test_general))


def register_and_type_widgets(panel, change_type):
    """The register button and the feature-type editor of the loaded data set, whose choices go to ``change_type``."""
    popup_widget = type_change_radio(ds=panel.ds, type_change_func=change_type)
    return [register_button(panel), popup_widget]


def retype_handler(panel, redraw):
    """The feature-type editor's handler: give the feature its chosen type, then ``redraw()``."""

    def change_type(widget, event, data):
        panel.ds.set_feature_type(str(widget.name), str(data))
        redraw()

    return panel.tab_runs.guard(change_type)


def switch_dataset(panel, data, custom_widgets):
    """Load the data set chosen in the data-set select, offer its splits (the first chosen) and
    put ``custom_widgets()``, built for it, in the drawer's extra area."""
    panel.choices.load_chosen_dataset(data)
    panel.data_select.items = panel.ds.get_data_list()
    panel.data_select.v_model = panel.ds.get_data_list()[0]
    panel.whole_panel.children[0].children[-1].children[0].children = custom_widgets()


def exploration_frame(panel, title, extras, tab_area=False):
    """Build the panel's frame: its data-set and split selects, and ``extras`` below the settings."""
    navigator_list = panel.navigator(title=title, select_list=[panel.dataset_select, panel.data_select],
                                     tab_area=tab_area, custom_widgets=[custom_widgets_container(extras)])
    panel.panel_template(navigator_list)


def refit_settings(panel, tab, param_infos):
    """Give each setting of ``tab`` named in ``param_infos`` that entry's default and choices,
    type the settings again and rebuild the tab's settings widgets."""
    settings = panel.param_dict[tab]
    for key, param_info in param_infos.items():
        settings[key]["default"] = param_info["default"]
        settings[key]["info"] = param_info["info"]
    panel.settings_form.sort_out_param()
    panel.settings_form.refresh_setting_widgets(tab)


# The two- and three-feature charts draw every row of a table up to this many: a chart of that
# many points draws at once and keeps its page light (about a megabyte).
EVERY_ROW_UP_TO = 10_000


def every_row_proportion(n_rows):
    """The "Sampling Proportion" (its text) that draws every row of a table of ``n_rows`` rows up
    to ``EVERY_ROW_UP_TO``, and about that many of a larger one (in hundredths, at least 0.01)."""
    if not n_rows or n_rows <= EVERY_ROW_UP_TO:
        return "1"
    return str(max(math.floor(100 * EVERY_ROW_UP_TO / n_rows), 1) / 100)


def sampling_settings(proportion="0.01"):
    """New "Sampling Method" and "Sampling Proportion" entries (never shared), the proportion
    starting at ``proportion`` (a text)."""
    return {
        "sample_method": {"default": "Random", "type": str, "info": ["Random", "None"],
                          "label": "Sampling Method", "control": {"sample_size": ["Random"]}},
        "sample_size": {"default": proportion, "type": float, "info": {"step": 0.01, "min": 0, "max": 1},
                        "label": "Sampling Proportion"},
    }


def every_row_sampling(panel):
    """New sampling entries whose proportion draws every row of the panel's data set up to
    ``EVERY_ROW_UP_TO`` rows (and about that many of a larger table)."""
    n_rows = 0 if panel.ds._stored("data") is None else panel.ds._stored("data").shape[0]
    return sampling_settings(every_row_proportion(n_rows))


def sampling_arguments(settings, n_rows):
    """(sample_method, sample_size) of a tab's sampling settings.

    "Random" draws the proportion of the whole data table's ``n_rows`` rows, truncated
    toward zero, whatever split is charted; "None" keeps every row of the split.
    """
    method = settings["sample_method"]["output"]
    if method is None:
        return "random", None
    return str(method).lower(), int(n_rows * settings["sample_size"]["output"])


def panel_figsize(panel, cols=1):
    """The chart size of a cell of ``cols`` columns of the panel."""
    if cols == 1:
        return {"width": panel.flex_width(), "height": panel.flex_height()}
    return {"width": panel.flex_width(cols=cols), "height": panel.flex_height(cols=cols)}


def _first(component):
    return component[0] if isinstance(component, list) and component else component


def _share(position):
    """A grid margin as a share of the chart's height (margins given in pixels count as none)."""
    if isinstance(position, str) and position.endswith("%"):
        return float(position[:-1]) / 100
    return 0.0


def rows_figsize(panel, options, grid_key, cols=1):
    """The chart size of a cell of ``cols`` columns, tall enough that each row of the chart's
    category axis is at least as tall as its label font (a heat map of many features grows)."""
    size = panel_figsize(panel, cols=cols)
    axis = _first(options.get("yAxis")) or {}
    rows = len(axis.get("data") or [])
    if rows == 0:
        return size
    label = axis.get("axisLabel") or {}
    font = label.get("fontSize") if isinstance(label.get("fontSize"), (int, float)) else _LABEL_FONT
    grid = _first(options.get(grid_key)) or {}
    band = 1 - _share(grid.get("top")) - _share(grid.get("bottom"))
    if band <= 0:
        return size
    needed = int(rows * (font + _ROW_AIR) / band) + 1
    size["height"] = max(size["height"], needed)
    return size


def color_bar_height(panel, options, grid_key, with_title, height=None):
    """The colour bar's length that spans the plot band below the grid's top margin of a chart
    ``height`` pixels high (the panel's chart height when None)."""
    height = panel.flex_height() if height is None else height
    return get_itemheight(top=options[grid_key]["top"], bottom="20%", height=height, with_title=with_title)


def capture(output, draw, panel=None):
    """Run ``draw()`` with its display going to ``output``; its result.

    In a notebook the output area shows an error raised inside and keeps it back: the result
    is then None, and the caller stops without storing anything. A refusal of the user's
    choice (a ValueError, which names the column or argument) is shown as an error alert
    holding its message, a fault as its traceback. Elsewhere the error propagates. The toolkit's
    warnings of the drawing (rows left out, say) are shown as ``panel``'s notices, above its
    content, not printed inside the output with the toolkit's file and line.
    """
    from IPython import get_ipython

    result = None
    with output, said_as_notices(panel):
        try:
            result = draw()
        except ValueError as error:
            if get_ipython() is None:
                raise
            from IPython.display import clear_output, display

            from quorlin.dashboard.panels._segment_table import error_alert

            clear_output()
            display(error_alert(str(error) or type(error).__name__))
    return result


@contextlib.contextmanager
def said_as_notices(panel):
    """The toolkit's warnings given in the block (rows left out of a chart, say) shown as
    ``panel``'s notices above its content, as the panels say what an action met, instead of
    printed inside its output with the toolkit's file and line; without a panel on the page, a
    warning as ever."""
    from quorlin.utils._warning import heard_warnings

    with heard_warnings() as heard:
        yield
    for text in heard:
        if panel is not None and panel.whole_panel is not None:
            panel.tab_runs.say_first(text)
        else:
            warn(text, QuorlinWarning, stacklevel=3)
