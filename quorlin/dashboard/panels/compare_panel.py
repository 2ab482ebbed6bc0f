"""The model comparison panel: accuracy, reliability, robustness and resilience of several registered models."""
import ipywidgets as widgets

from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import clear_output
from quorlin.dashboard.panels._tab_values import multiples, one_minus, tab_entry
from quorlin.dashboard.panels.base import BasePanel
from quorlin.dashboard.panels.test_panel import task_metrics
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite


class ModelComparePanel(BasePanel):
    """Panel for comparing models

    Parameters
    ----------
    experiment : Experiment
        The experiment whose registered models are compared.
    data_select_disable : bool, default=False
        Show the data-set select disabled.
    param_dict : dict, optional
        A ready settings table, used instead of the one built from the data set.
    """

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        super().__init__(experiment, data_select_disable=data_select_disable, overflow_y="visible",
                         param_dict=param_dict)
        self.choices.select_split_data_and_models()
        self.ts = TestSuite(dataset=self.ds, models=self.models)
        if param_dict is None:
            info = self.experiment.get_dataset_info()
            self.param_dict = self._default_param_dict(info["task_type"], list(info["feature_names"]))
            self.settings_form.sort_out_param()
        self.switch_dict = {
            "performance": tab_entry("Performance", "mdi-chart-bar", self._performance_panel,
                                     self._update_performance),
            "reliability": tab_entry("Reliability", "mdi-sticker-check-outline", self._reliability_panel,
                                     self._update_reliability),
            "robustness": tab_entry("Robustness", "mdi-clipboard-list-outline", self._robustness_panel,
                                    self._update_robustness),
            "resilience": tab_entry("Resilience", "mdi-file-search-outline", self._resilience_panel,
                                    self._update_resilience),
        }
        self.performance_output = widgets.Output()
        self.reliability_output = widgets.Output()
        self.reliability_output2 = widgets.Output()
        self.robustness_output = widgets.Output()
        self.resilience_output = widgets.Output()

    @staticmethod
    def _default_param_dict(task_type, feature_names):
        metrics = task_metrics(task_type)

        def metric():
            return {"default": metrics[0], "type": str, "label": "Metric", "info": list(metrics)}

        return {
            "performance": {"metric": metric()},
            "reliability": {
                "alpha": {"default": "0.9", "type": float, "label": "Expected Coverage",
                          "info": {"step": 0.1, "min": 0, "max": 1}, "check": "rate"},
            },
            "robustness": {
                "perturb_features": {"default": "All Features", "type": str, "label": "Perturb Features",
                                     "info": ["All Features"] + list(feature_names)},
                "perturb_method": {"default": "quantile", "type": str, "label": "Perturb Method",
                                   "info": ["normal", "quantile"]},
                "noise_levels": {"default": "0.1", "type": float, "label": "Noise Level",
                                 "info": {"step": 0.1, "min": 0, "max": 10}},
                "metric": metric(),
                "random_state": {"default": "0", "type": int, "label": "Random State",
                                 "info": {"step": 1, "min": 0, "max": 10000}},
            },
            "resilience": {
                "method": {"default": "worst-sample", "type": str, "label": "Method",
                           "info": ["worst-sample", "worst-cluster", "outer-sample", "hard-sample"]},
                "metric": metric(),
            },
        }

    def _setting(self, tab, key):
        return self.param_dict[tab][key]["output"]

    def _size(self, options, cols=1):
        if cols == 1:
            options["figsize"] = {"height": self.flex_height(), "width": self.flex_width()}
        else:
            options["figsize"] = {"height": self.flex_height(cols=cols), "width": self.flex_width(cols=cols)}

    # ------------------------------------------------------------------ tab panels

    def _performance_panel(self):
        self.tab_runs.build_tab("performance",
                                lambda: [self.display_card(self.performance_output, lg=12, padding_x=True)],
                                self._update_performance)

    def _reliability_panel(self):
        self.tab_runs.build_tab("reliability", lambda: [self.display_card(self.reliability_output),
                                                         self.display_card(self.reliability_output2)],
                                self._update_reliability)

    def _robustness_panel(self):
        self.tab_runs.build_tab("robustness",
                                lambda: [self.display_card(self.robustness_output, lg=12, padding_x=True)],
                                self._update_robustness)

    def _resilience_panel(self):
        self.tab_runs.build_tab("resilience",
                                lambda: [self.display_card(self.resilience_output, lg=12, padding_x=True)],
                                self._update_resilience)

    # ------------------------------------------------------------------ tab updates

    def _update_performance(self):
        with self.performance_output:
            clear_output()
            result = self.ts.compare_accuracy_table(test_dataset=self.data_select.v_model)
            self.switch_dict["performance"]["latest_result"] = result
            chart = result.options[self._setting("performance", "metric")]
            self._size(chart)
            show_chart(chart)

    def _update_reliability(self):
        with self.reliability_output:
            clear_output()
            alpha = one_minus(self._setting("reliability", "alpha"))
            split = self.data_select.v_model
            result = self.ts.compare_reliability(train_dataset=split, test_dataset=split, alpha=alpha)
            self.switch_dict["reliability"]["latest_result"] = result
            chart = result.options["width"]
            self._size(chart, cols=2)
            chart["xAxis"][0]["axisLabel"]["rotate"] = 45
            chart["legend"]["show"] = False
            show_chart(chart)
        with self.reliability_output2:
            clear_output()
            chart = self.switch_dict["reliability"]["latest_result"].options["coverage"]
            chart["legend"]["show"] = False
            chart["xAxis"][0]["axisLabel"]["rotate"] = 45
            self._size(chart, cols=2)
            show_chart(chart)

    def _update_robustness(self):
        with self.robustness_output:
            clear_output()
            result = self.ts.compare_robustness(
                dataset=self.data_select.v_model, noise_levels=multiples(self._setting("robustness", "noise_levels")),
                perturb_features=self._setting("robustness", "perturb_features"),
                perturb_method=self._setting("robustness", "perturb_method"),
                metric=self._setting("robustness", "metric"), random_state=self._setting("robustness", "random_state"))
            self.switch_dict["robustness"]["latest_result"] = result
            self._size(result.options)
            show_chart(result.options)

    def _update_resilience(self):
        with self.resilience_output:
            clear_output()
            result = self.ts.compare_resilience(dataset=self.data_select.v_model,
                                                method=self._setting("resilience", "method"),
                                                metric=self._setting("resilience", "metric"))
            self.switch_dict["resilience"]["latest_result"] = result
            self._size(result.options)
            show_chart(result.options)

    # ------------------------------------------------------------------ panel

    def _reset_settings(self):
        """Point the task-dependent settings at the loaded data set and return every setting to its default."""
        metrics = task_metrics(self.ds.task_type)
        params = self.param_dict
        for tab in ("performance", "robustness"):
            params[tab]["metric"]["info"] = list(metrics)
            params[tab]["metric"]["default"] = metrics[0]
            if tab == "robustness":
                params[tab]["perturb_features"]["info"] = ["All Features"] + list(self.ds.feature_names)
                params[tab]["perturb_features"]["default"] = "All Features"
        params["resilience"]["metric"]["info"] = list(metrics)
        params["resilience"]["metric"]["default"] = metrics[0]
        self.settings_form.sort_out_param()
        for tab in ("performance", "robustness", "resilience", "reliability"):
            self.settings_form.refresh_setting_widgets(tab)

    def show_panel(self):
        """Build the panel, run its tabs and return its widget."""
        self._frame_with_register_button("Model Comparison",
                                         [self.dataset_select, self.data_select, self.model_select])
        self.tab_runs.initialize_panel()

        def connect_dataset(widget, event, data):
            name = self.choices.load_chosen_dataset(data)
            self._reset_settings()
            self.choices.get_model_select(relate_data=name)
            self.connect_model(None, None, self.model_select.v_models)

        def connect_data(widget, event, data):
            self.tab_runs.initialize_panel()

        self.selected_item.on_event("change", self.tab_runs.guard(self._switch_to_chosen_tab))
        self.dataset_select.on_event("change", self.tab_runs.guard(connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        self.model_select.on_event("change", self.tab_runs.guard(self.connect_model, busy=True))
        return self.whole_panel

    def connect_model(self, widget, event, data):
        """Another choice of models (``data``: their names): a new test suite, every tab run again.
        Models deleted since leave the choice; the others are compared."""
        names = self.choices.listed_choice(data)
        if names != list(data or []):
            self.model_select.v_models = names
        self.models = [self.choices.load_related_model(name) for name in names]
        errors = self.choices.get_loading_error(model_selected=names)
        if errors:
            self._main_area().children = errors
            return
        self.ts = TestSuite(dataset=self.ds, models=self.models)
        self.tab_runs.initialize_panel()

    def choice_dropped(self, select, kept):
        self.connect_model(None, None, kept)
