"""The multivariate exploration panel: the correlation heatmap, the principal components
with their loadings, and a UMAP embedding of one split of the experiment's data set."""
import copy

import ipyvuetify as v
import ipywidgets as widgets

from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import clear_output
from quorlin.dashboard.panels._exploration import (
    said_as_notices,
    capture,
    color_bar_height,
    exploration_frame,
    open_selects,
    panel_figsize,
    rows_figsize,
    register_button,
    sampling_arguments,
    sampling_settings,
    switch_dataset,
)
from quorlin.dashboard.panels.base import BasePanel
from quorlin.data.exploration.eda_pca import EDAPCA

# A stored result keeps this many rows of its score table.
_KEPT_ROWS = 15
_COORDINATES = ("feature_x", "feature_y", "feature_z")


def _color_setting(names):
    return {"default": "None", "type": str, "info": ["None"] + list(names), "label": "Color"}


def _embedding_settings(prefix, names):
    choices = [prefix + str(i) for i in range(1, 6)]
    settings = {
        key: {"default": prefix + str(i + 1), "type": str, "info": list(choices), "label": label}
        for i, (key, label) in enumerate(zip(_COORDINATES, ("Coordinate-X", "Coordinate-Y", "Coordinate-Z")))}
    settings["feature_color"] = _color_setting(names)
    settings.update(sampling_settings())
    settings["n_components"] = {"default": "5", "type": int, "info": {"step": 1, "min": 1, "max": 20},
                                "label": "Num of Components"}
    return settings


def _settings(names):
    umap = _embedding_settings("C", names)
    umap["n_neighbors"] = {"default": "10", "type": int, "info": {"step": 1, "min": 1, "max": 50},
                           "label": "Num of Neighbors", "hide": True}
    return {"corr": {}, "pca": _embedding_settings("PC", names), "umap": umap}


def _component_index(choice, prefix):
    """The 0-based component of a coordinate choice such as "PC2" (1) or "C1" (0)."""
    return int(str(choice).rsplit(prefix, 1)[-1]) - 1


class EDAMultivariatePanel(BasePanel):
    """Panel for multivariate EDA"""

    def __init__(self, experiment, data_select_disable: bool = False, param_dict: dict = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        open_selects(self, param_dict, lambda: _settings(experiment.get_dataset_info()["all_feature_names"]))
        self.switch_dict = {
            "corr": {"panel_func": self._corr_panel, "update_func": self._update_corr, "icon": "mdi-grid",
                     "display_name": "Correlation", "output_area": [], "latest_result": None},
            "pca": {"panel_func": self._pca_panel, "update_func": self._update_pca,
                    "icon": "mdi-alpha-p-box-outline", "display_name": "PCA", "output_area": [],
                    "latest_result": None},
            "umap": {"panel_func": self._umap_panel, "update_func": self._update_umap,
                     "icon": "mdi-alpha-u-box-outline", "display_name": "UMAP", "output_area": [],
                     "latest_result": None},
        }
        self.right_out = widgets.Output()
        self.left_out = widgets.Output()
        self.umap_out = widgets.Output()
        self.corr_out = widgets.Output()
        self._drop_caches()

    def _drop_caches(self):
        self.umap_params = {"n_components": None, "n_neighbors": None}
        self.pca_params = {"n_components": None}
        self.pca_obj = None
        self.pca_result = None
        self.umap_obj = None
        self.umap_result = None

    # ------------------------------------------------------------------ page

    def show_panel(self):
        """Get whole EDA multivariate visualization panel"""
        exploration_frame(self, "EDA Multivariate", [register_button(self)], tab_area=True)
        self.tab_runs.initialize_panel()

        def connect_dataset(widget, event, data):
            self._drop_caches()
            switch_dataset(self, data, lambda: [register_button(self)])
            self._refit_color_choices()
            self.settings_form.sort_out_param()
            # Built settings widgets show the defaults (and the new colour choices) again.
            for key in self.param_dict:
                if self.param_dict[key] and "setting_widgets" in self.switch_dict.get(key, {}):
                    self.settings_form.refresh_setting_widgets(key)
            self.tab_runs.initialize_panel()

        def connect_data(widget, event, data):
            self._drop_caches()
            self._update_corr()
            self._update_pca()
            self._update_umap()

        self.selected_item.on_event("change", self.tab_runs.guard(self._switch_to_chosen_tab))
        self.dataset_select.on_event("change", self.tab_runs.guard(connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        return self.whole_panel

    def _refit_color_choices(self):
        names = self.ds.all_feature_names if self.ds._stored("data") is not None else []
        for key in ("pca", "umap"):
            param_info = self.param_dict.get(key, {}).get("feature_color")
            if param_info is not None:
                param_info["info"] = _color_setting(names)["info"]

    # ------------------------------------------------------------------ tabs

    def _full_row(self, output):
        return [v.Row(children=[self.display_card(output, lg=12, padding_x=True)])]

    def _corr_panel(self):
        self.tab_runs.build_tab("corr", lambda: [self.display_card(self.corr_out, lg=12, padding_x=True)],
                                self._update_corr)

    def _pca_panel(self):
        self.tab_runs.build_tab("pca", lambda: [self.display_card(self.left_out), self.display_card(self.right_out)],
                                self._update_pca)

    def _umap_panel(self):
        # The embedding is slow: it runs when the tab is opened (never at the panel's opening).
        self._update_umap()
        entry = self.switch_dict["umap"]
        if not entry["output_area"]:
            entry["output_area"] = self._full_row(self.umap_out)

    # ------------------------------------------------------------------ updates

    def _update_corr(self):
        with said_as_notices(self):
            self._update_corr_now()

    def _update_corr_now(self):
        result = self.ds.eda_correlation(dataset=self.data_select.v_model)
        self.switch_dict["corr"]["latest_result"] = result
        options = result.options
        options["figsize"] = rows_figsize(self, options, "grid")
        options["visualMap"]["itemHeight"] = color_bar_height(self, options, "grid", with_title=False,
                                                              height=options["figsize"]["height"])

        def draw():
            clear_output()
            show_chart(options)

        capture(self.corr_out, draw, panel=self)

    def _scatter(self, output, settings, prefix, visualize, scores, cols):
        """Draw three components of ``scores``; the chart's options (None when not drawn)."""

        def draw():
            clear_output()
            sample_method, sample_size = sampling_arguments(settings, self.ds.shape[0])
            x, y, z = [_component_index(settings[key]["output"], prefix) for key in _COORDINATES]
            scatter = visualize(scores, x, y, z, feature_color=settings["feature_color"]["output"],
                                sample_method=sample_method, sample_size=sample_size)
            options = scatter.options
            options["figsize"] = panel_figsize(self, cols=cols)
            show_chart(options)
            return options

        return capture(output, draw, panel=self)

    def _update_pca(self):
        with said_as_notices(self):
            self._update_pca_now()

    def _update_pca_now(self):
        settings = self.param_dict["pca"]
        n_components = settings["n_components"]["output"]
        if self.pca_params["n_components"] != n_components:
            self.pca_obj = EDAPCA(self.ds)
            self.pca_result = self.pca_obj.run(n_components=n_components, dataset=self.data_select.v_model)
            self.pca_params = {"n_components": n_components}
        loading = self.pca_result.options
        loading["visualMap"]["show"] = False
        loading["figsize"] = rows_figsize(self, loading, "grid", cols=2)

        def draw_loading():
            clear_output()
            show_chart(loading)

        capture(self.left_out, draw_loading, panel=self)
        options = self._scatter(self.right_out, settings, "PC", self.pca_obj.visualize_pca_scatter,
                                self.pca_result.table.values, cols=2)
        if options is None:
            return
        latest = copy.deepcopy(self.pca_result)
        latest.options = {"loading": loading, "scatter": options}
        latest.table = latest.table.head(_KEPT_ROWS)
        self.switch_dict["pca"]["latest_result"] = latest

    def _update_umap(self):
        with said_as_notices(self):
            self._update_umap_now()

    def _update_umap_now(self):
        from quorlin.data.exploration.eda_umap import EDAUMAP

        settings = self.param_dict["umap"]
        n_components = settings["n_components"]["output"]
        n_neighbors = settings["n_neighbors"]["output"]
        if self.umap_params["n_components"] != n_components or self.umap_params["n_neighbors"] != n_neighbors:
            self.umap_obj = EDAUMAP(self.ds)
            self.umap_result = self.umap_obj.run(n_components=n_components, dataset=self.data_select.v_model,
                                                 n_neighbors=n_neighbors)
            self.umap_params["n_components"] = n_components
            self.umap_params["n_neighbors"] = n_neighbors
        options = self._scatter(self.umap_out, settings, "C", self.umap_obj.visualize_umap_scatter,
                                self.umap_result.table.values, cols=1)
        if options is None:
            return
        latest = copy.deepcopy(self.umap_result)
        latest.options = options
        latest.table = latest.table.head(_KEPT_ROWS)
        self.switch_dict["umap"]["latest_result"] = latest
