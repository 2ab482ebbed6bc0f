"""The data summary panel: overall, numeric and categorical summary tables of one split of a
registered data set, and the chart of the feature row chosen in a table."""
import copy
import math

import ipyvuetify as v
import ipywidgets as widgets
import numpy as np
import pandas as pd

from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import clear_output, show
from quorlin.dashboard.custom_widgets import QuorlinRowSelectableTable, QuorlinSimpleTable
from quorlin.dashboard.panels._exploration import (
    capture,
    exploration_frame,
    open_selects,
    register_and_type_widgets,
    retype_handler,
    switch_dataset,
)
from quorlin.dashboard.panels.base import BasePanel
from quorlin.data.exploration.eda1d import EDA1D

NUMERICAL_HEADERS = ["Feature", "Missing", "Min", "Q1", "Q2", "Mean", "Q3", "Max"]
_NUMERICAL_COLUMNS = ["name", "missing", "min", "25%", "median", "mean", "75%", "max"]
_ROUNDED = ["Mean", "Min", "Q1", "Q2", "Q3", "Max"]
# The decimals of every figure the panel's tables show.
_DECIMALS = 4
CATEGORICAL_HEADERS = ["Feature", "Missing", "Unique", "Top1", "Top2", "Top3"]
_CATEGORICAL_COLUMNS = ["name", "missing", "unique", "new_top1", "new_top2", "new_top3"]
OVERALL_HEADERS = ["Attribute", "Count"]


def _default_settings():
    return {
        "numerical": {
            "plot_type": {"default": "Histogram", "type": str, "info": ["Histogram", "Density"],
                          "label": "Plot Type", "control": {"bins": ["Histogram"]}},
            "bins": {"default": "10", "type": int, "info": {"step": 1, "min": 0, "max": 100}, "label": "n_bins"},
        },
        "categorical": {},
        "overall": {},
    }


def _cell(value):
    """A table cell as the widget channel can carry it: plain numbers and texts, a missing
    value empty, an infinity as text."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not math.isfinite(value):
        return None if value != value else str(value)
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    return str(value)


def _rounded(value):
    """A figure as the panel's tables show it: a fraction to 4 decimals, a count as it is."""
    if isinstance(value, (float, np.floating)) and math.isfinite(value):
        return round(float(value), _DECIMALS)
    return value


def _rows(frame):
    return [[_cell(value) for value in row] for row in frame.itertuples(index=False, name=None)]


def _named(frame):
    """The frame with its feature-name index moved into a first column ``name``."""
    return frame.rename_axis("name").reset_index()


def _top_text(category, count):
    if category is None or (not isinstance(category, str) and pd.isna(category)):
        return np.nan
    return str(category) + ": " + str(int(count))


def _top_column(frame, rank):
    category, counts = "top" + str(rank), "top" + str(rank) + "-counts"
    if category not in frame.columns:
        return [np.nan] * frame.shape[0]
    return [_top_text(name, count) for name, count in zip(frame[category], frame[counts])]


class DataSummaryPanel(BasePanel):
    """Panel for data summary"""

    def __init__(self, experiment, data_select_disable: bool = False, param_dict: dict = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        open_selects(self, param_dict, _default_settings)
        self.switch_dict = {
            "overall": {"panel_func": self._overall_panel, "update_func": self._update_overall,
                        "icon": "mdi-grid", "display_name": "Overall", "output_area": [], "latest_result": None},
            "numerical": {"panel_func": self._numerical_panel, "update_func": self._update_numerical,
                          "icon": "mdi-alpha-n-box-outline", "display_name": "Numeric", "output_area": [],
                          "latest_result": None},
            "categorical": {"panel_func": self._categorical_panel, "update_func": self._update_categorical,
                            "icon": "mdi-alpha-c-box-outline", "display_name": "Categorical", "output_area": [],
                            "latest_result": None},
        }
        # Each tab its own table holder and chart output: an output kept in two tabs' layouts is
        # drawn in both, and whatever it shows twice over. The table sits in its holder itself (not
        # shown anew in an output at each opening, which draws a new view of it every time).
        self._outputs = {key: (v.Html(tag="div", style_="width:100%;"), widgets.Output()) for key in self.switch_dict}
        self.error_list = self.choices.get_loading_error()
        if not self.error_list:
            self.eda_obj = EDA1D(dataset=self.ds)
            self._refresh_table()

    @property
    def plot_out(self):
        """The chart output of the tab shown."""
        return self._outputs[self._current_tab_key()][1]

    # ------------------------------------------------------------------ page

    def show_panel(self):
        """Get whole data summary panel"""

        def redraw():
            self._refresh_table()
            current = self.selected_item.v_model
            if current == 2:
                self._update_categorical()
            elif current == 0 or current == {}:
                self._update_overall()
            else:
                self._update_numerical()

        change_type = retype_handler(self, redraw)

        def custom_pair():
            return register_and_type_widgets(self, change_type)

        exploration_frame(self, "Data Summary", custom_pair(), tab_area=True)
        if self.error_list:
            self._main_area().children = self.error_list

        def connect_dataset(widget, event, data):
            switch_dataset(self, data, custom_pair)
            self._refresh_table()
            self.tab_runs.initialize_panel()

        def connect_data(widget, event, data):
            self._refresh_table()
            self.tab_runs.initialize_panel()

        self.selected_item.on_event("change", self.tab_runs.guard(self._switch_to_chosen_tab))
        self.dataset_select.on_event("change", self.tab_runs.guard(connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        return self.whole_panel

    # ------------------------------------------------------------------ tabs

    def _tab_row(self, key, with_chart):
        entry = self.switch_dict[key]
        if not entry["output_area"]:
            holder, plot_out = self._outputs[key]
            cards = [self.display_card(holder, lg=12)]
            if with_chart:
                cards.append(self.display_card(plot_out, lg=12, padding_x=True, padding_y=False))
            entry["output_area"] = [v.Row(children=cards)]

    def _overall_panel(self):
        self._tab_row("overall", with_chart=False)
        self._update_overall()

    def _numerical_panel(self):
        self._tab_row("numerical", with_chart=True)
        self._update_numerical()

    def _categorical_panel(self):
        self._tab_row("categorical", with_chart=True)
        self._update_categorical()

    def _show_table(self, key, table):
        holder = self._outputs[key][0]
        if holder.children != [table]:
            holder.children = [table]

    def _update_overall(self):
        with self._outputs["overall"][1]:
            clear_output()
        self._show_table("overall", self.overall_table)

    def _update_numerical(self):
        self._show_table("numerical", self.numerical_table)
        self._update_numerical_plot(self.numerical_table.selected_idx)

    def _update_categorical(self):
        self._show_table("categorical", self.categorical_table)
        self._update_categorical_plot(self.categorical_table.selected_idx)

    # ------------------------------------------------------------------ tables

    def _refresh_table(self):
        summary = self.ds.summary(dataset=self.data_select.v_model)
        tables = summary.table
        overall = tables["summary"].T.reset_index()
        for key in self.switch_dict:
            record = copy.deepcopy(summary)
            if key == "overall":
                record.table = overall.copy()
            else:
                frame = tables[key]
                record.table = _named(frame) if frame.shape[0] > 0 else None
            self.switch_dict[key]["latest_result"] = record
        # Each entry with its own column's type, so counts show as whole numbers; shares are
        # rounded as the other tables' figures are.
        entries = tables["summary"]
        overall_rows = [[_cell(name), _cell(_rounded(entries[name].iloc[0]))] for name in entries.columns]
        self.overall_table = QuorlinSimpleTable(desserts=overall_rows, headers=list(OVERALL_HEADERS))
        shown = self.plot_out
        for _, plot_out in self._outputs.values():
            with plot_out:
                clear_output()
                if plot_out is shown and self.circular_progress is not None:
                    show(self.circular_progress)
        self.numerical_table_pd = _named(tables["numerical"])
        self.categorical_table_pd = _named(tables["categorical"])
        table_style = "max-height:" + str(self.flex_height(cols=2, rows=2, ratio=0.3)) + "px; overflow-y:auto"

        shown = self.numerical_table_pd[_NUMERICAL_COLUMNS].copy()
        shown.columns = list(NUMERICAL_HEADERS)
        if shown.shape[0] > 0:
            shown[_ROUNDED] = shown[_ROUNDED].apply(pd.to_numeric).round(_DECIMALS)
        self.numerical_table = self._selectable_table(shown, NUMERICAL_HEADERS, table_style,
                                                      self._update_numerical_plot)

        categorical = self.categorical_table_pd
        for rank in (1, 2, 3):
            categorical["new_top" + str(rank)] = _top_column(categorical, rank)
        shown = categorical[_CATEGORICAL_COLUMNS].copy()
        shown.columns = list(CATEGORICAL_HEADERS)
        with self._outputs["categorical"][1]:
            clear_output()
        self.categorical_table = self._selectable_table(shown, CATEGORICAL_HEADERS, table_style,
                                                        self._update_categorical_plot)

    def _selectable_table(self, shown, headers, style, plot):
        """A row-selectable table of ``shown``: a click selects the row and charts its feature through ``plot``."""
        table = QuorlinRowSelectableTable(desserts=_rows(shown), headers=list(headers), selected_idx=0, style_=style)

        def click(data):
            table.selected_idx = data
            plot(data)

        table.on_click(self.tab_runs.guard(click))
        return table

    # ------------------------------------------------------------------ charts

    def _keep_chart(self, key, feature, options):
        record = copy.deepcopy(self.switch_dict[key]["latest_result"])
        record.options = options
        record.inputs["feature"] = feature
        self.switch_dict[key]["latest_result"] = record

    def _chosen_feature(self, key, frame, feature_idx):
        """The feature of row ``feature_idx`` of ``frame`` (of tab ``key``); None, the tab's chart
        cleared, when it has no rows."""
        if frame.shape[0] == 0:
            with self._outputs[key][1]:
                clear_output()
            return None
        return frame["name"].iloc[feature_idx]

    def _update_numerical_plot(self, feature_idx):
        feature = self._chosen_feature("numerical", self.numerical_table_pd, feature_idx)
        if feature is None:
            return
        plot_type = self.param_dict["numerical"]["plot_type"]["output"]
        if plot_type == "Histogram":
            options = self._plot_hist("numerical", feature)
        elif plot_type == "Density":
            options = self._plot_density("numerical", feature)
        else:
            raise ValueError("Unsupported plot type " + repr(plot_type) + "; choose 'Histogram' or 'Density'.")
        if options is not None:
            self._keep_chart("numerical", feature, options)

    def _update_categorical_plot(self, feature_idx):
        feature = self._chosen_feature("categorical", self.categorical_table_pd, feature_idx)
        if feature is None:
            return
        options = self._plot_bar("categorical", feature)
        if options is not None:
            self._keep_chart("categorical", feature, options)

    def _draw(self, key, chosen_feature, **arguments):
        def draw():
            clear_output(wait=True)
            options = self.eda_obj.run(chosen_feature, dataset=self.data_select.v_model, **arguments).options
            options["figsize"] = {"width": self.flex_width(), "height": self.flex_height(cols=2, rows=2)}
            options["style"]["overflow"] = "hidden"
            show_chart(options)
            return options

        return capture(self._outputs[key][1], draw, panel=self)

    def _plot_hist(self, key, chosen_feature):
        return self._draw(key, chosen_feature, plot_type="histogram",
                          bins=self.param_dict["numerical"]["bins"]["output"])

    def _plot_density(self, key, chosen_feature):
        return self._draw(key, chosen_feature, plot_type="density")

    def _plot_bar(self, key, chosen_feature):
        return self._draw(key, chosen_feature)
