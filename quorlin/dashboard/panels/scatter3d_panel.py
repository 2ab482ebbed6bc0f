"""The three-feature scatter panel: three features of the experiment's data set as the axes
of a sampled 3-D scatter chart, optionally coloured by a fourth."""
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
from quorlin.data.exploration.eda3d import EDA3D


def _feature_settings(names):
    names = list(names)
    # A data set of one feature repeats it on the second axis.
    second = names[1] if len(names) > 1 else names[0]
    return {
        "feature_x": {"default": names[0], "type": str, "info": list(names), "label": "Coordinate-X"},
        "feature_y": {"default": second, "type": str, "info": list(names), "label": "Coordinate-Y"},
        "feature_z": {"default": names[-1], "type": str, "info": list(names), "label": "Coordinate-Z"},
        "feature_color": {"default": "None", "type": str, "info": ["None"] + list(names), "label": "Color"},
    }


def _settings(panel, names):
    settings = _feature_settings(names)
    # Every row of a table of a few thousand rows; about as many of a larger one.
    settings.update(every_row_sampling(panel))
    return {"eda3d": settings}


class Scatter3DPanel(BasePanel):
    """Panel for 3D scatter EDA"""

    def __init__(self, experiment, data_select_disable: bool = False, param_dict: dict = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        open_selects(self, param_dict, lambda: _settings(self, experiment.get_dataset_info()["all_feature_names"]))
        self.eda_api = EDA3D(self.ds)
        self.switch_dict = {
            "eda3d": {"panel_func": self._eda_panel, "update_func": self._update_eda, "output_area": [],
                      "latest_result": None, "display_name": "EDA3D"},
        }
        self.eda3d_out = widgets.Output()

    def show_panel(self):
        """Get whole EDA 3D scatter panel"""
        change_type = retype_handler(self, self._update_eda)
        exploration_frame(self, "EDA 3D Scatter", register_and_type_widgets(self, change_type))
        self.tab_runs.initialize_panel()

        def connect_dataset(widget, event, data):
            switch_dataset(self, data, lambda: register_and_type_widgets(self, change_type))
            refit_settings(self, "eda3d", dict(_feature_settings(self.ds.all_feature_names),
                                             sample_size=every_row_sampling(self)["sample_size"]))
            self.eda_api = EDA3D(self.ds)
            self.tab_runs.initialize_panel()

        def connect_data(widget, event, data):
            self._update_eda()

        self.dataset_select.on_event("change", self.tab_runs.guard(connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        return self.whole_panel

    def _eda_panel(self):
        self.tab_runs.build_tab("eda3d", lambda: [self.display_card(self.eda3d_out, lg=12, padding_x=True)],
                                self._update_eda)

    def _update_eda(self):
        settings = self.param_dict["eda3d"]

        def draw():
            clear_output()
            sample_method, sample_size = sampling_arguments(settings, self.ds._stored("data").shape[0])
            result = self.eda_api.run(feature_x=settings["feature_x"]["output"],
                                      feature_y=settings["feature_y"]["output"],
                                      feature_z=settings["feature_z"]["output"],
                                      dataset=self.data_select.v_model, sample_method=sample_method,
                                      sample_size=sample_size, feature_color=settings["feature_color"]["output"])
            self.switch_dict["eda3d"]["latest_result"] = result
            options = result.options
            options["figsize"] = panel_figsize(self)
            options["style"]["overflow"] = "hidden"
            if options["visualMap"] is not None:
                options["visualMap"]["itemHeight"] = color_bar_height(self, options, "grid3D", with_title=True)
            show_chart(options)

        capture(self.eda3d_out, draw, panel=self)
