"""The in-notebook report of a test suite's registered results: one scrollable card with each
result's name, data, model, inputs, tables and charts."""
import math
import sys

import ipyvue
import ipyvuetify as v
import ipywidgets
import pandas as pd
from IPython.display import display

import lumaplot as mc
from lumaplot.plot.utils import get_itemheight

from quorlin.dashboard._display import display_text
from quorlin.dashboard.custom_widgets import QuorlinSimpleTable
from quorlin.testsuite._test_registry import RegisteredTestNotFound

_META_STYLE = "padding:0px; font-size:13px; font-family: Consolas,monospace;"
_CHART_HEIGHT = 400


def _is_colab():
    return "google.colab" in sys.modules


def _heading(name):
    """The result's heading: a name of more than two "-"-separated parts loses its last part."""
    parts = str(name).split("-")
    return "-".join(parts[:-1]) if len(parts) > 2 else str(name)


def _meta_row(label, text):
    return v.Row(children=[
        v.Col(cols=1, style_=_META_STYLE, children=[label]),
        v.Col(cols=11, style_=_META_STYLE, children=[text]),
    ])


def _cell(value):
    """A table cell as the page can take it: plain numbers and texts, missing values empty."""
    if hasattr(value, "item") and not isinstance(value, (list, dict, str)):
        try:
            value = value.item()
        except (ValueError, TypeError):
            pass
    if isinstance(value, float) and not math.isfinite(value):
        # The widget channel carries plain JSON: a missing value shows empty, infinities as text.
        return None if value != value else str(value)
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    return display_text(value)


def _header_text(label):
    return display_text(label) if isinstance(label, tuple) else str(label)


def _table_widget(frame):
    frame = frame.copy()
    numeric = frame.select_dtypes(include="number").columns
    if len(numeric):
        frame[numeric] = frame[numeric].round(6)
    frame = frame.reset_index()
    headers = list(frame.columns)
    rows = frame.values.tolist()
    if headers and headers[0] == "level_0":
        headers = headers[1:]
        rows = [row[1:] for row in rows]
    elif headers and headers[0] == ("index", ""):
        headers[0] = "index"
    table = QuorlinSimpleTable(headers=[_header_text(label) for label in headers],
                               desserts=[[_cell(value) for value in row] for row in rows], dense=True,
                               style_="width:100%;")
    return v.Row(align="center", class_="my-2", children=[table])


def _tables(table):
    """The frames of a registered table: one frame, or each frame of a mapping of named frames."""
    if isinstance(table, pd.DataFrame):
        return [table]
    if isinstance(table, dict):
        return [frame for frame in table.values() if isinstance(frame, pd.DataFrame)]
    return []


def _charts(options):
    """(name, chart option dictionary) pairs, walking nested mappings of named charts."""
    for name, option in options.items():
        if not isinstance(option, dict):
            continue
        if "chart_id" in option:
            yield name, option
        else:
            yield from _charts(option)


class ReportTemplate:
    """The report card of the registered results of the test suite ``ts``.

    Parameters
    ----------
    ts : TestSuite
        The suite whose registered results are shown.
    panel_height : int, default=800
        Height budget of the report in pixels.
    overflow_y : str, default="scroll"
        CSS overflow of the report body's vertical scrolling.
    """

    def __init__(self, ts, panel_height=800, overflow_y="scroll"):
        self.ts = ts
        self.panel_height = panel_height
        self.overflow_y = overflow_y
        self.whole_panel = None
        if _is_colab():
            # Makes the hosted notebook load the widget runtime.
            display(ipyvue.Html(tag="span", style_="display: none"))
            self.flex_width = 500
        else:
            self.flex_width = "99%"

    def _load(self, entry):
        if isinstance(entry, dict):
            name = entry["name"]
            heading = _heading(name)
            display_table = entry["display_table"]
            display_plot = entry["display_plot"]
            run_id = entry["run_id"] if "run_id" in entry else None
            arguments = dict(name=name, run_id=run_id)
        else:
            name = entry
            arguments = dict(name=entry)
            heading = _heading(entry)
            display_table = display_plot = True
        try:
            record = self.ts.load_registered_test(**arguments)
        except RegisteredTestNotFound:
            record = None
        if record is None:
            raise ValueError("No registered testsuite " + str(name)) from None
        return record, heading, display_table, display_plot

    def _chart_column(self, option):
        output = ipywidgets.Output()
        with output:
            option["figsize"] = {"height": _CHART_HEIGHT, "width": self.flex_width}
            visual_map = option.get("visualMap")
            if visual_map is not None and isinstance(visual_map, dict) and visual_map.get("show"):
                if "grid3D" in option:
                    top, with_title = option["grid3D"]["top"], True
                elif "text" in option:
                    top, with_title = option["grid"]["top"], True
                else:
                    top, with_title = option["grid"]["top"], False
                visual_map["itemHeight"] = get_itemheight(top=top, bottom="20%", height=_CHART_HEIGHT,
                                                          with_title=with_title)
            option["style"] = {"overflow": "hidden"}
            mc.lumaplot_plot(option)
        return v.Col(class_="d-flex py-0", cols="12", sm="6",
                     children=[v.Html(tag="div", style_="width:100%", children=[output])])

    def show_panel(self, component_list):
        """Build the report of the listed results, in list order; returns the report card.

        An entry is a registration name, or a mapping with "name", "display_table",
        "display_plot" and optionally "run_id".
        """
        body = v.Html(tag="div", children=[])
        title = "testsuite-generated Report: " + str(self.ts.name)
        header = v.Container(children=[
            v.Row(children=[v.Html(tag="h2", style_="margin-bottom: 10px;", children=[title])]),
            v.Row(children=[v.Divider(class_="my-4")]),
            body,
        ])
        shown = []
        for entry in component_list:
            record, heading, display_table, display_plot = self._load(entry)
            data_text = display_text(record["data"] if record["data"] is not None else "")
            shown.append(v.Row(children=[v.Html(tag="h3", children=[heading])]))
            shown.append(_meta_row("Data:", data_text.replace("_md_" + str(self.ts.name), "_md")))
            shown.append(_meta_row("Model:", display_text(record["model"])))
            shown.append(_meta_row("Inputs:", display_text(record["inputs"])))
            if display_table and record["table"] is not None:
                shown.extend(_table_widget(frame) for frame in _tables(record["table"]))
            columns = []
            if display_plot and record["options"] is not None:
                options = record["options"]
                if "chart_id" in options:
                    options = {"tmp": options}
                    record["options"] = options
                columns = [self._chart_column(option) for _, option in _charts(options)]
            shown.append(v.Row(align="center", class_="my-2", children=columns))
            shown.append(v.Divider(class_="my-4"))
        body.children = shown
        container = v.Container(style_="padding-top:0px; padding-bottom:0px; max-height:"
                                       + str(self.panel_height + 4) + "px", children=[header])
        scroller = v.Html(tag="div", class_="m-0 p-0",
                          style_="overflow-y: " + str(self.overflow_y) + "; padding-left:2px", children=[container])
        self.whole_panel = v.Card(style_="padding: 0px 20px;margin: 2px;max-height:" + str(self.panel_height + 15)
                                         + "px", children=[scroller])
        return self.whole_panel
