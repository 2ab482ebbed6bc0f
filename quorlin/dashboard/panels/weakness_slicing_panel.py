"""The "Model Weakness" panel: the segments of a target model, by weakness type, beside the chart
of the chosen segment's feature (compared with further models when some are chosen)."""
import ipyvuetify as v
import ipywidgets

from quorlin.dashboard.panels._segment_table import SELECT_LOOK, error_alert, segment_table_widget, show_in
from quorlin.dashboard.panels.base import BasePanel
from quorlin.dashboard.utils.weakness_slicing import WeaknessSlicing
from quorlin.utils.constants import CLASSIFICATION, CLASSIFICATION_METRICS, REGRESSION_METRICS

_TAB = "diagnose"
OVERFIT_ON_TRAIN = "Overfit does not support data \"train\""


def _metric_list(task_type):
    return list(CLASSIFICATION_METRICS if task_type == CLASSIFICATION else REGRESSION_METRICS)


def weakness_settings(task_type):
    """The panel's settings table for a data set of ``task_type``."""
    metrics = _metric_list(task_type)
    return {_TAB: {
        "weakness_type": {"default": "Performance", "type": str, "label": "Weakness Type",
                          "info": ["Performance", "Overfit", "Reliability", "Robustness"]},
        "slice_method": {"default": "Uniform", "type": str, "label": "Slice Method",
                         "info": ["Uniform", "Quantile", "Auto-XGB1"]},
        "n_bins": {"default": "5", "type": int, "label": "Max Num of Bins", "info": {"step": 1, "min": 1, "max": 100},
                   "check": "count"},
        "metric": {"default": metrics[0], "type": str, "label": "Metric", "info": metrics},
        "random_state": {"default": "0", "type": int, "label": "Random State",
                         "info": {"step": 1, "min": 0, "max": 10000}},
    }}


class WeaknessSlicingPanel(BasePanel):
    """Panel for finding the weak segments of a model.

    Parameters
    ----------
    experiment : Experiment
        The experiment whose split data sets and registered models are offered.
    data_select_disable : bool, default=False
        Lock the data-set select.
    param_dict : dict, optional
        A settings table that replaces the panel's own.
    """

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        super().__init__(experiment, overflow_y="visible", data_select_disable=data_select_disable,
                         param_dict=param_dict)
        self.choices.select_split_data_and_models(exclude=["main"])
        if param_dict is None:
            self.param_dict = weakness_settings(self.experiment.get_dataset_info()["task_type"])
            self.settings_form.sort_out_param()
        target = self.choices.first_scoring_model()
        self.target_model_select = v.Select(label="Select Target Model", items=list(self.model_list), v_model=target,
                                            **SELECT_LOOK)
        self.model_select.label = "Select Comparison Models"
        self.model_select.v_models = []
        self.model_select.items = [name for name in self.model_list if name != target]
        self.compared_model = []
        self.target_model = None
        self.segmented_analysis = None
        self.data_grid = None
        if target is not None:
            self.target_model = self.choices.load_related_model(target)
        if self.target_model is not None:
            self.segmented_analysis = WeaknessSlicing(dataset=self.ds, model=self.target_model)
        self.switch_dict = {_TAB: {"panel_func": self._diagnose_panel, "update_func": self._update_diagnose,
                                   "output_area": [], "display_name": "Weakness", "latest_result": None}}
        self.diagnose_out = ipywidgets.Output()
        self.diagnose_out2 = ipywidgets.Output()

    def chosen_models(self):
        """The target model, as its select holds it; comparison models are optional."""
        name = self.target_model_select.v_model
        return [] if name is None else [name]

    def _setting(self, key):
        return self.param_dict[_TAB][key]["output"]

    def show_panel(self):
        """Get the whole weakness panel."""
        self._frame_with_register_button(
            "Model Weakness", [self.dataset_select, self.data_select, self.target_model_select, self.model_select],
            tab_area=False)
        self.tab_runs.initialize_panel()
        self.dataset_select.on_event("change", self.tab_runs.guard(self.connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(self.connect_data, busy=True))
        self.model_select.on_event("change", self.tab_runs.guard(self.connect_model, busy=True))
        self.target_model_select.on_event("change", self.tab_runs.guard(self.connet_target_model, busy=True))
        return self.whole_panel

    # ------------------------------------------------------------------ the tab

    def _diagnose_panel(self):
        entry = self.switch_dict[_TAB]
        if not entry["output_area"]:
            row = v.Row(children=[self.display_card(self.diagnose_out), self.display_card(self.diagnose_out2)])
            self._update_diagnose()
            entry["output_area"] = [row]
        elif self.data_grid is not None:
            show_in(self.diagnose_out, widget=self.data_grid)

    def _update_diagnose(self):
        split = self.data_select.v_model
        weakness = str(self._setting("weakness_type")).lower()
        if split == "train" and weakness == "overfit":
            show_in(self.diagnose_out, widget=error_alert(OVERFIT_ON_TRAIN))
            show_in(self.diagnose_out2)
            return
        analysis = self.segmented_analysis
        analysis.slicing_diagnose(compared_models=self.compared_model, dataset=split,
                                  method=str(self._setting("slice_method")).lower(), features=None,
                                  bins=int(self._setting("n_bins")), metric=weakness,
                                  performance_metric=self._setting("metric"))
        table = analysis.result.table
        compared = bool(self.compared_model)
        self.data_grid = segment_table_widget(table)

        def show_related(index):
            self.data_grid.selected_idx = index
            row = table.iloc[index]
            figsize = (self.flex_width(cols=2), self.flex_height(cols=2))
            view = analysis.plot_compare_marginal if compared else analysis.plot_marginal
            result = view(feature=row["Feature"], segment_id=table.index[index], figsize=figsize)
            self.switch_dict[_TAB]["latest_result"] = result
            show_in(self.diagnose_out2, options=result.options)

        self.show_related = show_related
        self.data_grid.on_click(self.tab_runs.guard(show_related))
        show_in(self.diagnose_out, widget=self.data_grid)
        if len(table):
            show_related(0)
        else:
            show_in(self.diagnose_out2)

    # ------------------------------------------------------------------ selector handlers

    def connect_dataset(self, widget, event, data):
        """Another data set: reload it, reset the settings and choose its first models."""
        name = self.choices.load_chosen_dataset(data)
        metrics = _metric_list(self.ds.task_type)
        param_info = self.param_dict[_TAB]["metric"]
        param_info["info"] = metrics
        param_info["default"] = metrics[0]
        self.settings_form.sort_out_param()
        self.settings_form.refresh_setting_widgets(_TAB)
        self.choices.get_model_select(relate_data=name)
        self.target_model_select.v_model = None
        self.target_model_select.items = list(self.model_list)
        target = self.choices.first_scoring_model()
        self.target_model_select.v_model = target
        self.model_select.v_models = [name for name in self.model_list if name != target][:2]
        self._choose_comparison(self.model_select.v_models, new_analysis=True)

    def connect_data(self, widget, event, data):
        """Another split: rerun the analysis on it."""
        self.tab_runs.initialize_panel()

    def connect_model(self, widget, event, data):
        """Another choice of comparison models (``data``: their names); models deleted since
        leave the choice."""
        names = self.choices.listed_choice(data)
        if list(self.model_select.v_models or []) != names:
            self.model_select.v_models = names
        self._choose_comparison(names, new_analysis=False)

    def choice_dropped(self, select, kept):
        self._choose_comparison(kept, new_analysis=False)

    def follow_choices(self, selects):
        # One run for both selects, the comparison models kept ticked: a target changed under
        # its select (registered again, or deleted) is analysed anew, or said gone.
        target_moved = any(select is self.target_model_select for select in selects)
        self._choose_comparison(self.model_select.v_models, new_analysis=target_moved)

    def _choose_comparison(self, names, new_analysis):
        # A name no longer registered loads as None: the loading alerts name it.
        self.models = [model for model in (self.choices.load_related_model(name) for name in (names or []))
                       if model is not None]
        target = self.target_model_select.v_model
        self.target_model = None if target is None else self.choices.load_related_model(target)
        if self.target_model is None:
            self.compared_model = []
        else:
            self.compared_model = [model for model in self.models if model.name != self.target_model.name]
        if new_analysis:
            self.segmented_analysis = (None if self.target_model is None
                                       else WeaknessSlicing(dataset=self.ds, model=self.target_model))
        # The target model, and comparison models no longer registered, are checked.
        checked = [] if target is None else [target]
        checked += [name for name in (names or []) if name not in (self.related_models or {})]
        errors = self.choices.get_loading_error(model_selected=checked or None)
        if errors:
            self._main_area().children = errors
            return
        self.tab_runs.initialize_panel()

    def connet_target_model(self, widget, event, data):
        """Another target model: a new analysis, with no comparison models."""
        target = self.target_model_select.v_model
        self.target_model = None if target is None else self.choices.load_related_model(target)
        self.model_select.v_models = []
        self.model_select.items = [name for name in self.model_list if name != target]
        self.compared_model = []
        self.segmented_analysis = (None if self.target_model is None
                                   else WeaknessSlicing(dataset=self.ds, model=self.target_model))
        self.tab_runs.initialize_panel()
