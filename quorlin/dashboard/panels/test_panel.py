"""The model test panel: performance, reliability, robustness and resilience of one registered model."""
import copy
import math

import ipyvuetify as v
import ipywidgets as widgets
import numpy as np

import lumaplot as mc
from lumaplot.render.local_server.utils import get_resource
from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import clear_output, show
from quorlin.dashboard.custom_widgets import QuorlinSimpleTable
from quorlin.dashboard.panels._tab_values import multiples, named_part, new_link_id, one_minus, tab_entry
from quorlin.dashboard.panels.base import BasePanel
from quorlin.dashboard.utils.distribution_shift import DistributionShift
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.utils._warning import ignoring
from quorlin.utils.results import handed_out
from quorlin.utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS

# The tabs whose first two charts compare the test's worst samples with the others.
SHIFT_TABS = ("reliability", "robustness", "resilience")
# The last step of the tabs that compare two sets of rows, feature by feature.
_DISTANCES = "distances"
RESILIENCE_RATIOS = [repr(round(i * 0.1, 1)) for i in range(1, 10)]


def task_metrics(task_type):
    """The metric names of a task type; the first is the default."""
    return list(CLASSIFICATION_METRICS) if task_type == "Classification" else list(REGRESSION_METRICS)


def _prediction_choice(feature_names, target_name):
    """The residual plot's choice of the model's prediction as its x-axis; named apart from
    every column, so a column called "Prediction" stays a column."""
    taken = set(map(str, feature_names)) | {str(target_name)}
    name = "Prediction"
    while name in taken:
        name += " (model)"
    return name


def _residual_choices(feature_names, target_name):
    # The prediction first and by default: against a two-label target the residuals fall in
    # two columns of dots that say little.
    return [_prediction_choice(feature_names, target_name), target_name] + list(feature_names)


def _table_cell(value):
    """A cell as the page can take it: plain numbers, a missing score empty."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def _empty_side_message(pair):
    """Why there is no distance chart when one of the two sets of rows a test found holds none
    (None when both hold rows)."""
    sides = [(str(pair["name1"]), len(pair["sample_idx1"])), (str(pair["name2"]), len(pair["sample_idx2"]))]
    empty = [name for name, count in sides if count == 0]
    if not empty:
        return None
    held = [(name, count) for name, count in sides if count]
    split = str(pair["dataset1"])
    if not held:
        return "No distance chart: the test found no rows of '" + split + "' to compare."
    name, count = held[0]
    return ("No distance chart: at these settings all " + str(count) + " rows of '" + split + "' are " + name
            + " and none is " + empty[0] + ", so there are no two sets of rows to compare. Change this tab's "
            "settings to see how the two sets differ.")


def _kept(result, **replaced):
    """A copy of a test's result for the tab to keep, with ``replaced`` fields of its own: its
    per-row figures are shared with the suite's own answer, which nothing changes, so that a
    large split's figures are held once, not once more per tab."""
    kept = copy.copy(result)
    kept.inputs = copy.deepcopy(result.inputs)
    for name, value in replaced.items():
        setattr(kept, name, value)
    return kept


def _shift_cells(panel, key):
    first, second, third = (getattr(panel, key + suffix) for suffix in ("_output", "_output2", "_output3"))
    return [panel.display_card(first, padding_y=False), panel.display_card(second, padding_y=False),
            panel.display_card(third, lg=12, padding_x=True, padding_y=False)]


class ModelTestPanel(BasePanel):
    """Panel for testing one registered model: performance, reliability, robustness and resilience.

    Parameters
    ----------
    experiment : Experiment
        The experiment whose data sets and models are tested.
    data_select_disable : bool, default=False
        Show the data-set select disabled.
    param_dict : dict, optional
        A ready settings table, used instead of the one built from the data set.
    """

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        super().__init__(experiment, data_select_disable=data_select_disable, overflow_y="visible",
                         param_dict=param_dict)
        self.choices.select_split_data_and_models()
        self.target_model_select = v.Select(
            class_="my-2", required=True, dense=True, outlined=True, hide_details=True, label="Select Model",
            items=list(self.model_list), v_model=self.choices.first_scoring_model())
        self.target_model = None
        self.ts = None
        self._load_target_model()
        if param_dict is None:
            info = self.experiment.get_dataset_info()
            self.param_dict = self._default_param_dict(info["task_type"], list(info["feature_names"]),
                                                       info["target_name"])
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
        for key in SHIFT_TABS:
            for suffix in ("_output", "_output2", "_output3"):
                setattr(self, key + suffix, widgets.Output())
            setattr(self, key + "_dist_shift", None)
            setattr(self, key + "_event_id", None)
        self.performance_table = QuorlinSimpleTable(style_="width: 100%; align-items: center; display: grid;")

    @staticmethod
    def _default_param_dict(task_type, feature_names, target_name):
        metrics = task_metrics(task_type)

        def metric():
            return {"default": metrics[0], "type": str, "label": "Metric", "info": list(metrics)}

        def ratio(**entries):
            return dict({"default": "0.1", "type": float, "label": "Worst Ratio",
                         "info": {"step": 0.1, "min": 0, "max": 1}}, **entries)

        return {
            "performance": {
                "metric": metric(),
                "residual_feature": {"default": _prediction_choice(feature_names, target_name), "type": str,
                                     "label": "X-Axis:", "info": _residual_choices(feature_names, target_name)},
            },
            # A classifier's unreliable samples are its prediction sets that do not hold exactly
            # one class, whatever the share: the worst ratio is read for regression only.
            "reliability": {
                "alpha": {"default": "0.9", "type": float, "label": "Expected Coverage",
                          "info": {"step": 0.1, "min": 0, "max": 1}, "check": "rate"},
                "threshold": ratio(disabled=task_type == "Classification"),
            },
            "robustness": {
                "perturb_features": {"default": "All Features", "type": str, "label": "Perturb Features",
                                     "info": ["All Features"] + list(feature_names)},
                "perturb_method": {"default": "quantile", "type": str, "label": "Perturb Method",
                                   "info": ["normal", "quantile"]},
                "noise_levels": {"default": "0.1", "type": float, "label": "Noise Level",
                                 "info": {"step": 0.1, "min": 0, "max": 10}},
                "threshold": ratio(),
                "metric": metric(),
                "random_state": {"default": "0", "type": int, "label": "Random State",
                                 "info": {"step": 1, "min": 0, "max": 10000}},
            },
            "resilience": {
                "method": {"default": "worst-sample", "type": str, "label": "Method",
                           "info": ["worst-sample", "worst-cluster", "outer-sample", "hard-sample"]},
                "alpha": {"default": "0.1", "type": str, "label": "Worst Ratio", "info": list(RESILIENCE_RATIOS)},
                "metric": metric(),
            },
        }

    def _load_target_model(self):
        """Load the chosen model and build its test suite; nothing when no model is chosen."""
        name = self.target_model_select.v_model
        if name is None:
            return
        model = self.choices.load_related_model(name)
        self.target_model = model
        # A model no longer registered is not tested: the loading alerts say so.
        self.ts = None if model is None else TestSuite(dataset=self.ds, model=model)

    def chosen_models(self):
        """The tested model, as the "Select Model" select holds it."""
        name = self.target_model_select.v_model
        return [] if name is None else [name]

    def _setting(self, tab, key):
        return self.param_dict[tab][key]["output"]

    # ------------------------------------------------------------------ tab panels

    def _performance_panel(self):
        def cells():
            return [self.display_card(self.performance_table, lg=12, padding_y=False),
                    self.display_card(self.performance_output, lg=12, padding_x=True, padding_y=False)]

        self.tab_runs.build_tab("performance", cells, self._update_performance)

    def _reliability_panel(self):
        self.tab_runs.build_tab("reliability", lambda: _shift_cells(self, "reliability"), self._update_reliability)

    def _robustness_panel(self):
        self.tab_runs.build_tab("robustness", lambda: _shift_cells(self, "robustness"), self._update_robustness)

    def _resilience_panel(self):
        self.tab_runs.build_tab("resilience", lambda: _shift_cells(self, "resilience"), self._update_resilience)

    # ------------------------------------------------------------------ tab updates

    def _update_performance(self):
        split = self.data_select.v_model
        with named_part(0, 2, "accuracy table"):
            accuracy = self.ts.diagnose_accuracy_table(test_dataset=split)
        frame = accuracy.table.reset_index()
        rounded = frame.copy()
        for column in rounded.columns[1:]:
            rounded[column] = rounded[column].round(6)
        self.performance_table.desserts = [[_table_cell(cell) for cell in row] for row in rounded.values.tolist()]
        self.performance_table.headers = [""] + [str(column) for column in frame.columns[1:]]
        residual = None
        with self.performance_output:
            clear_output()
            along = self._setting("performance", "residual_feature")
            by_prediction = along == _prediction_choice(self.ds.feature_names, self.ds.target_feature_name)
            with named_part(1, 2, "residuals"):
                residual = self.ts.diagnose_residual_analysis(features=None if by_prediction else along,
                                                              use_prediction=by_prediction, dataset=split)
            residual.options["figsize"] = {"height": self.flex_height(cols=2, rows=2), "width": self.flex_width()}
            show_chart(residual.options)
        if residual is None:
            raise RuntimeError("The residual analysis gave no result to keep.")
        latest = _kept(residual, table=frame, options=copy.deepcopy(residual.options))
        self.switch_dict["performance"]["latest_result"] = latest

    def _update_reliability(self):
        split = self.data_select.v_model
        # The panel says it in its own words when one set of rows is empty.
        with ignoring(message="No row of .* is '(Unreliable|Remaining)'"), named_part(0, 2, "prediction intervals"):
            result = self.ts.diagnose_reliability(
                train_dataset=split, test_dataset=split, width_threshold=self._setting("reliability", "threshold"),
                alpha=one_minus(self._setting("reliability", "alpha")))
        with named_part(1, 2, _DISTANCES):
            self._show_shift("reliability", result, lambda: handed_out(result._held_value()["data_info"]))

    def _update_robustness(self):
        # The copies are half of the running card's progress, the distances of the two sets of rows the rest.
        with named_part(0, 2, "perturbed copies"):
            result = self._robustness_result()
        with named_part(1, 2, _DISTANCES):
            # The first level's two sets of rows alone: the copies' predictions stay as the test holds them.
            self._show_shift("robustness", result,
                             lambda: handed_out(next(iter(result._held_value().values()))["data_info"]))

    def _robustness_result(self):
        return self.ts.diagnose_robustness(
            dataset=self.data_select.v_model, threshold=self._setting("robustness", "threshold"),
            perturb_features=self._setting("robustness", "perturb_features"),
            perturb_method=self._setting("robustness", "perturb_method"),
            noise_levels=multiples(self._setting("robustness", "noise_levels")),
            metric=self._setting("robustness", "metric"), random_state=self._setting("robustness", "random_state"))

    def _update_resilience(self):
        method = self._setting("resilience", "method")
        with named_part(0, 2, method + " scores"):
            result = self.ts.diagnose_resilience(dataset=self.data_select.v_model, method=method,
                                                 metric=self._setting("resilience", "metric"))
        ratio = float(self._setting("resilience", "alpha"))
        with named_part(1, 2, _DISTANCES):
            self._show_shift("resilience", result, lambda: handed_out(result._held_value()[ratio]["data_info"]))

    def _show_shift(self, key, result, pair_of):
        """Draw a test's distance chart, its linked density chart and its own chart; keep the result."""
        result.options["figsize"] = {"height": self.flex_height(cols=2, rows=2), "width": self.flex_width()}
        pair = pair_of()
        missing = _empty_side_message(pair)
        if missing is not None:
            # No two sets of rows to compare: say so where the comparison charts stand and
            # still draw the test's own chart.
            first, second, third = (getattr(self, key + suffix) for suffix in ("_output", "_output2", "_output3"))
            with first:
                clear_output()
                show(v.Alert(children=[missing], type="info", dense=True, text=True))
            with second:
                clear_output()
            with third:
                clear_output()
                show_chart(result.options)
            latest = _kept(result, options={"summary": result.options})
            self.switch_dict[key]["latest_result"] = latest
            setattr(self, key + "_event_id", None)
            return
        shift = DistributionShift(self.ts)
        setattr(self, key + "_dist_shift", shift)
        link_id = new_link_id("distribution_shift")
        half_width = self.flex_width(cols=2)
        width = half_width if isinstance(half_width, str) else half_width / 100
        height = self.flex_height(cols=2, rows=2) / 100
        distance = shift.distribution_shift(data_info=pair, distance_metric="PSI", link_id=link_id,
                                            additional_info={"figsize": (width, height), "link_id": link_id},
                                            figsize=(width, height))
        setattr(self, key + "_event_id", distance.options["event"]["event_id"])
        first, second, third = (getattr(self, key + suffix) for suffix in ("_output", "_output2", "_output3"))
        with first:
            clear_output()
            distance.options["style"]["overflow"] = "hidden"
            show_chart(distance.options)
        density = None
        with second:
            clear_output()
            mc.Figure(chart_id=link_id, figsize=(width, height)).show()
            density = shift.options_all["density"][distance.value["features"][0]]
            density["figsize"] = {"height": self.flex_height(cols=2, rows=2), "width": self.flex_width(cols=2)}
            density["link_id"] = link_id
            density["style"]["overflow"] = "hidden"
            show_chart(density)
        with third:
            clear_output()
            show_chart(result.options)
        if density is None:
            raise RuntimeError("The density chart of the largest distance could not be taken.")
        latest = _kept(result, options={"summary": result.options, "distance": distance.options,
                                        "distribution_shift": density})
        self.switch_dict[key]["latest_result"] = latest

    # ------------------------------------------------------------------ panel

    def _reset_settings(self):
        """Point the task-dependent settings at the loaded data set and return every setting to its default."""
        metrics = task_metrics(self.ds.task_type)
        disabled = self.ds.task_type == "Classification"
        target = self.ds.target_feature_name
        features = list(self.ds.feature_names)
        params = self.param_dict
        for tab in ("performance", "robustness", "resilience"):
            params[tab]["metric"]["info"] = list(metrics)
            params[tab]["metric"]["default"] = metrics[0]
        params["performance"]["residual_feature"]["info"] = _residual_choices(features, target)
        params["performance"]["residual_feature"]["default"] = _prediction_choice(features, target)
        params["robustness"]["perturb_features"]["info"] = ["All Features"] + features
        params["robustness"]["perturb_features"]["default"] = "All Features"
        params["reliability"]["threshold"]["disabled"] = disabled
        self.settings_form.sort_out_param()
        for tab in ("performance", "robustness", "resilience", "reliability"):
            self.settings_form.refresh_setting_widgets(tab)

    def register_test(self):
        """Register every tab's latest result; a distance chart's last clicked column replaces its density chart."""
        copies = {key: copy.deepcopy(self.switch_dict[key]["latest_result"])
                  for key in ("resilience", "reliability", "robustness")}
        for key, result in copies.items():
            if result is None or "distribution_shift" not in result.options:
                continue
            event_id = getattr(self, key + "_event_id")
            state = {} if event_id is None else get_resource(event_id)
            density = result.options["distribution_shift"]
            if "selected" in state:
                feature = state["selected"]
                result.inputs["feature"] = feature
                density = getattr(self, key + "_dist_shift").options_all["density"][feature]
            # Shown later from the registry, the density chart stands on its own: the placeholder it
            # was linked to belongs to this panel's page.
            density = copy.deepcopy(density)
            density["link_id"] = None
            result.options["distribution_shift"] = density
            self.switch_dict[key]["latest_result"] = result
        self.result_register.register_test_general()

    def show_panel(self):
        """Build the panel, run its tabs and return its widget."""
        self._frame_with_register_button("Model Test",
                                         [self.dataset_select, self.data_select, self.target_model_select],
                                         register=self.register_test)
        self.tab_runs.initialize_panel()

        def connect_dataset(widget, event, data):
            name = self.choices.load_chosen_dataset(data)
            self._reset_settings()
            self.choices.get_model_select(relate_data=name)
            self.target_model_select.items = list(self.model_list)
            self.target_model_select.v_model = self.choices.first_scoring_model()
            connect_model(None, None, None)

        def connect_data(widget, event, data):
            self.tab_runs.initialize_panel()

        def connect_model(widget, event, data):
            self._load_target_model()
            self.tab_runs.initialize_panel()

        self.selected_item.on_event("change", self.tab_runs.guard(self._switch_to_chosen_tab))
        self.dataset_select.on_event("change", self.tab_runs.guard(connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        self.target_model_select.on_event("change", self.tab_runs.guard(connect_model, busy=True))
        return self.whole_panel
