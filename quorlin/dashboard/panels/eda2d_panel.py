"""The two-feature exploration panel: one feature of the experiment's data set charted
against another (scatter with smoother, box plots or bars of joint shares)."""
import ipyvuetify as v
import ipywidgets as widgets

from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import clear_output
from quorlin.dashboard.panels._exploration import (
    capture,
    color_bar_height,
    every_row_sampling,
    exploration_frame,
    open_selects,
    panel_figsize,
    refit_settings,
    register_and_type_widgets,
    retype_handler,
    sampling_arguments,
    switch_dataset,
)
from quorlin.dashboard.panels.base import BasePanel
from quorlin.data.exploration.eda2d import EDA2D
from quorlin.utils.constants import NUMERICAL

# Positions, among the tab's settings widgets, of those that only a scatter chart uses.
_SCATTER_SETTINGS = (2, 3, 4, 5)


def _feature_settings(names):
    names = list(names)
    return {
        "feature_x": {"default": names[0], "type": str, "info": list(names), "label": "Coordinate-X"},
        "feature_y": {"default": names[-1], "type": str, "info": list(names), "label": "Coordinate-Y"},
        "feature_color": {"default": "None", "type": str, "info": ["None"] + list(names), "label": "Color"},
    }


def _settings(panel, names):
    settings = _feature_settings(names)
    # Every row of a table of a few thousand rows; about as many of a larger one.
    settings.update(every_row_sampling(panel))
    settings["smoother_order"] = {"default": "2", "type": int, "info": ["1", "2", "3"], "label": "Smoother Order"}
    return {"eda2d": settings}


class EDA2DPanel(BasePanel):
    """Panel for 2D EDA"""

    def __init__(self, experiment, data_select_disable: bool = False, param_dict: dict = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        open_selects(self, param_dict, lambda: _settings(self, experiment.get_dataset_info()["all_feature_names"]))
        self.eda_api = EDA2D(self.ds)
        self.switch_dict = {
            "eda2d": {"panel_func": self._eda_panel, "update_func": self._update_eda, "output_area": [],
                      "latest_result": None, "display_name": "EDA2D"},
        }
        self.eda2d_out = widgets.Output()

    def show_panel(self):
        """Get whole EDA 2D visualization panel"""
        change_type = retype_handler(self, self._update_eda)
        exploration_frame(self, "EDA 2D Charts", register_and_type_widgets(self, change_type))
        self.tab_runs.initialize_panel()
        self._hide_widgets()

        def connect_data(widget, event, data):
            self._update_eda()

        def connect_dataset(widget, event, data):
            switch_dataset(self, data, lambda: register_and_type_widgets(self, change_type))
            refit_settings(self, "eda2d", dict(_feature_settings(self.ds.all_feature_names),
                                             sample_size=every_row_sampling(self)["sample_size"]))
            self.eda_api = EDA2D(self.ds)
            self.tab_runs.initialize_panel()
            self.data_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
            self._hide_widgets()

        self.dataset_select.on_event("change", self.tab_runs.guard(connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        return self.whole_panel

    def _eda_panel(self):
        entry = self.switch_dict["eda2d"]
        if not entry["output_area"]:
            entry["output_area"] = [v.Row(children=[self.display_card(self.eda2d_out, lg=12, padding_x=True)])]
            self._update_eda()

    def _feature_type(self, name):
        return self.ds.all_feature_types[self.ds.all_feature_names.index(name)]

    def _hide_widgets(self):
        settings = self.param_dict["eda2d"]
        shown = (self.ds._stored("data") is not None
                 and self._feature_type(settings["feature_x"]["output"]) == NUMERICAL
                 and self._feature_type(settings["feature_y"]["output"]) == NUMERICAL)
        children = self.whole_panel.children[0].children[self.param_loc].children
        for position in _SCATTER_SETTINGS:
            if shown:
                children[position].show()
            else:
                children[position].hide()

    def _update_eda(self):
        self._hide_widgets()
        settings = self.param_dict["eda2d"]

        def draw():
            clear_output()
            sample_method, sample_size = sampling_arguments(settings, self.ds._stored("data").shape[0])
            result = self.eda_api.run(feature_x=settings["feature_x"]["output"],
                                      feature_y=settings["feature_y"]["output"],
                                      dataset=self.data_select.v_model, sample_size=sample_size,
                                      sample_method=sample_method,
                                      smoother_order=settings["smoother_order"]["output"],
                                      feature_color=settings["feature_color"]["output"])
            self.switch_dict["eda2d"]["latest_result"] = result
            options = result.options
            options["style"]["overflow"] = "hidden"
            options["figsize"] = panel_figsize(self)
            if options["visualMap"] is not None:
                options["visualMap"]["itemHeight"] = color_bar_height(self, options, "grid", with_title=True)
            show_chart(options)

        capture(self.eda2d_out, draw, panel=self)
