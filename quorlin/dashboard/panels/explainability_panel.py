"""The explainability panel: global and local explanations of one registered model."""
import copy

import ipyvuetify as v
import ipywidgets as widgets

import lumaplot as mc
from lumaplot.render.local_server.utils import get_resource
from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import clear_output
from quorlin.dashboard.panels._tab_values import named_part, new_link_id
from quorlin.dashboard.panels._settings import read_setting
from quorlin.dashboard.panels.base import BasePanel
from quorlin.dashboard.utils.explainability import (DECISION_TREES, LINEAR_MODELS, MIXTURES_OF_EXPERTS,
                                                    NO_PROFILE_TEXT, RELU_NETWORKS, Explainability)
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.data._splits import get_split
from quorlin.utils.results import ValidationResult
from lumaplot._streams import say

INHERENT = "Inherent Interpretability"
POST_HOC = "Post-hoc Explainability"
# The importance chart stored with a result shows its most important bar in the ordinary colour.
PLAIN_BAR_COLOR = "#1f77b4"


def _method():
    return {"default": INHERENT, "type": str, "label": "Method", "info": [INHERENT, POST_HOC],
            "control": {"model_idx": [INHERENT]}}


def default_param_dict():
    """A fresh copy of the panel's settings table (without the expert index)."""
    return {
        "global": {"method": _method()},
        "local": {"method": _method(),
                  "sample_idx": {"default": "0", "type": int, "label": "Sample Index",
                                 "info": {"step": 1, "min": 0, "max": 10000}}},
    }


# The start of the tree-ensemble interpreter's refusal of trees too deep to unwrap exactly.
_DEPTH_REFUSAL = "Does not support max_depth"


def inherent_failure_text(error, model_name):
    """The alert of "Inherent Interpretability" failing on the model ``model_name``: the
    exception's message, then what it means here and the method that works (the post-hoc
    explanations need nothing of the model but its predictions)."""
    reason = str(error).strip() or type(error).__name__
    if not reason.endswith("."):
        reason += "."
    if isinstance(error, ValueError) and reason.startswith(_DEPTH_REFUSAL):
        what = ("its trees are too deep to be taken apart exactly into main effects and pairwise interactions. "
                "Choose the Method " + POST_HOC + ", which explains any model from its predictions, or register "
                "a model of shallower trees.")
    else:
        what = "choose the Method " + POST_HOC + ", which explains any model from its predictions."
    return reason + " " + INHERENT + " cannot interpret the model '" + str(model_name) + "': " + what


def _chart_part(index, count, what):
    return named_part(index, count, what, unit="chart")


def _error_column(text):
    alert = v.Alert(class_="mx-4 py-2", type="error", dense=True, dismissible=True, children=[str(text)])
    return v.Col(class_="d-flex pt-2 pb-0", cols="12", sm="12", children=[alert])


class ExplainabilityPanel(BasePanel):
    """Panel for explaining one registered model: global and local, inherent or post-hoc.

    Parameters
    ----------
    experiment : Experiment
        The experiment whose registered models are explained.
    data_select_disable : bool, default=False
        Show the data-set select disabled.
    param_dict : dict, optional
        A ready settings table, used instead of the default one.
    """

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        super().__init__(experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.choices.select_split_data_and_models(multiple_select=False)
        if param_dict is None:
            self.param_dict = default_param_dict()
            self.settings_form.sort_out_param()
        self.switch_dict = {
            "global": {"display_name": "Global", "panel_func": self._global_panel, "update_func": self._update_global,
                       "icon": "mdi-table-column", "output_area": [], "latest_result": None},
            "local": {"display_name": "Local", "panel_func": self._local_panel, "update_func": self._update_local,
                      "icon": "mdi-table-row", "output_area": [], "latest_result": None},
        }
        self.global_out = widgets.Output()
        self.global_out2 = widgets.Output()
        self.local_out = widgets.Output()
        self.local_out2 = widgets.Output()
        self.global_output_widgets = v.Row(children=[])
        self.local_output_widgets = v.Row(children=[])
        # The suite of the first model is reached through the chart builder; ``ts`` follows model changes.
        self.ts = None
        self.explainability_obj = Explainability(TestSuite(dataset=self.ds, model=self.model),
                                                 model_name=type(self.model).__name__)
        self.event_id = None

    def _setting(self, tab, key):
        return self.param_dict[tab][key]["output"]

    def _model_idx(self, tab):
        param_info = self.param_dict[tab].get("model_idx")
        return 0 if param_info is None else int(param_info["output"])

    def _model_class(self):
        return type(self.model).__name__

    def _inherent_failure(self, error):
        name = getattr(self.model, "name", None) or self.model_select.v_model
        return inherent_failure_text(error, name)

    # ------------------------------------------------------------------ settings

    def _moe_params_update(self):
        """Offer one expert index per expert while the model is a mixture of experts."""
        params = self.param_dict
        params["global"]["method"]["default"] = params["global"]["method"]["output"]
        params["local"]["method"]["default"] = params["local"]["method"]["output"]
        params["local"]["sample_idx"]["default"] = str(params["local"]["sample_idx"]["output"])
        if self._model_class() in MIXTURES_OF_EXPERTS:
            experts = int(self.model.get_params()["n_clusters"])
            disabled = params["global"]["method"]["output"] != INHERENT
            for tab in ("global", "local"):
                params[tab]["model_idx"] = {"default": "0", "type": int, "info": [str(i) for i in range(experts)],
                                            "disabled": disabled}
            self.settings_form.sort_out_param()
            self.settings_form.refresh_setting_widgets("global")
            self.settings_form.refresh_setting_widgets("local")
            return
        for tab in ("global", "local"):
            if "model_idx" in params[tab]:
                del params[tab]["model_idx"]
                self.settings_form.refresh_setting_widgets(tab)

    # ------------------------------------------------------------------ tab panels

    def _global_panel(self):
        if not self.switch_dict["global"]["output_area"]:
            self.switch_dict["global"]["output_area"] = [self.global_output_widgets]
            self._update_global()

    def _local_panel(self):
        if not self.switch_dict["local"]["output_area"]:
            self.switch_dict["local"]["output_area"] = [self.local_output_widgets]
            self._update_local()

    # ------------------------------------------------------------------ tab updates

    def _stored_result(self, key, inputs, options):
        ts = self.explainability_obj.ts
        return ValidationResult(key=key, data=ts.get_dataset().name, model=ts.get_model().name, inputs=inputs,
                                options=options)

    def _show_linked(self, chart_id, options2):
        """Inside the effect output: a placeholder whose element the effect chart is drawn into."""
        width = self.flex_width(cols=2)
        fig_width = width if isinstance(width, str) else width / 100
        fig = mc.Figure(chart_id=chart_id, figsize=(fig_width, self.flex_height(cols=2) / 100))
        fig.show()
        show_chart(options2)

    def _update_global(self):
        method = self._setting("global", "method")
        split = self.data_select.v_model
        builder = self.explainability_obj
        half = (self.flex_width(cols=2), self.flex_height(cols=2))
        options = options2 = None
        if method == INHERENT:
            model_idx = self._model_idx("global")
            chart_id = new_link_id("interpret_effect")
            tree = self._model_class() in DECISION_TREES
            try:
                with _chart_part(0, 1 if tree else 2, "tree" if tree else "feature importance"):
                    global_result = builder.interpret_global_fi(link_id=chart_id, dataset=split,
                                                                model_idx=model_idx, figsize=half)
                options = global_result.options
            except Exception as error:
                self.global_output_widgets.children = [_error_column(self._inherent_failure(error))]
                return
            if tree:
                options["figsize"] = {"width": self.flex_width(), "height": self.flex_height()}
                clear_output(self.global_out2)
                self.global_output_widgets.children = [self.display_card(self.global_out, lg=12)]
                with self.global_out:
                    clear_output()
                    show_chart(options)
                self.switch_dict["global"]["latest_result"] = self._stored_result(
                    "explain_global", {"dataset": split}, {"result1": options, "result2": None})
                return
            self.event_id = options["event"]["event_id"]
            feature = options["series"][0]["x_value"][-1]
            with _chart_part(1, 2, "effect of " + repr(str(feature))):
                options2 = builder.interpret_global_effect(chart_id=chart_id, model_idx=model_idx, dataset=split,
                                                           defalut_feature=feature, figsize=half).options
            with self.global_out2:
                clear_output()
                if options2 is None:
                    say(NO_PROFILE_TEXT)
                else:
                    self._show_linked(chart_id, options2)
        elif method == POST_HOC:
            chart_id = new_link_id("explain_effect")
            with _chart_part(0, 2, "permutation feature importance"):
                options = builder.explain_global_fi(link_id=chart_id, dataset=split, figsize=half).options
            self.event_id = options["event"]["event_id"]
            feature = options["series"][0]["x_value"][-1]
            with _chart_part(1, 2, "partial dependence of " + repr(str(feature))):
                options2 = builder.explain_gloabl_effect(default_feature=feature, chart_id=chart_id, dataset=split,
                                                         figsize=half).options
            with self.global_out2:
                clear_output()
                self._show_linked(chart_id, options2)
        else:
            clear_output(self.global_out)
            raise ValueError("Unsupported method " + repr(method) + "; the methods are: " + INHERENT + ", "
                             + POST_HOC + ".")
        self.global_output_widgets.children = [self.display_card(self.global_out), self.display_card(self.global_out2)]
        with self.global_out:
            clear_output()
            show_chart(options)
        if options2 is not None:
            options2["chart_id"] = None
            options2["link_id"] = None
        options["series"][0]["data"][-1]["itemStyle"]["color"] = PLAIN_BAR_COLOR
        self.switch_dict["global"]["latest_result"] = self._stored_result(
            "explain_global", {"dataset": split, "feature": feature}, {"result1": options, "result2": options2})

    def _check_sample_index(self, split, sample_idx):
        """Refuse a sample index outside the split's rows (the field's own bounds are wider)."""
        rows = get_split(self.explainability_obj.ts.get_dataset(), split)[0].shape[0]
        if not 0 <= sample_idx < rows:
            raise ValueError("Sample Index must be between 0 and " + str(rows - 1) + ", the last row of the "
                             + repr(split) + " split; got " + str(sample_idx) + ".")

    def typed_value(self, tab_key, param_key, text):
        """A Sample Index is held to the rows of the split shown, in one sentence for every value
        outside them: the field's own bound, 10000, is no row of a smaller split, and a larger
        split has rows past it."""
        if (tab_key, param_key) != ("local", "sample_idx"):
            return super().typed_value(tab_key, param_key, text)
        # A whole number first (the field's own bounds are not the split's), then a row of the split.
        value = read_setting(dict(self.param_dict[tab_key][param_key], info={}), text)
        self._check_sample_index(self.data_select.v_model, value)
        return value

    def _update_local(self):
        method = self._setting("local", "method")
        split = self.data_select.v_model
        sample_idx = self._setting("local", "sample_idx")
        self._check_sample_index(split, sample_idx)
        builder = self.explainability_obj
        half = (self.flex_width(cols=2), self.flex_height(cols=2))
        if method == INHERENT:
            model_idx = self._model_idx("local")
            # Decision trees, linear models and networks have no local effect importance.
            count = 2 if self._model_class() not in DECISION_TREES + LINEAR_MODELS + RELU_NETWORKS else 1
            try:
                with _chart_part(0, count, "local feature importance"):
                    options = builder.interpret_local_fi(dataset=split, model_idx=model_idx, sample_idx=sample_idx,
                                                         figsize=half).options
                second = None
                if count == 2:
                    with _chart_part(1, 2, "local effect importance"):
                        second = builder.interpret_local_ei(dataset=split, model_idx=model_idx,
                                                            sample_idx=sample_idx, figsize=half)
                options2 = None if second is None else second.options
            except Exception as error:
                self.local_output_widgets.children = [_error_column(self._inherent_failure(error))]
                return
            if self._model_class() in DECISION_TREES:
                options["figsize"] = {"width": self.flex_width(), "height": self.flex_height()}
                self.local_output_widgets.children = [self.display_card(self.local_out, lg=12)]
            else:
                self.local_output_widgets.children = [self.display_card(self.local_out),
                                                      self.display_card(self.local_out2)]
        elif method == POST_HOC:
            with _chart_part(0, 2, "LIME"):
                options = builder.explain_local_lime(dataset=split, sample_idx=sample_idx, figsize=half).options
            with _chart_part(1, 2, "SHAP"):
                options2 = builder.explain_local_shap(dataset=split, sample_idx=sample_idx, figsize=half).options
            self.local_output_widgets.children = [self.display_card(self.local_out), self.display_card(self.local_out2)]
        else:
            clear_output(self.local_out)
            raise ValueError("Unsupported method " + repr(method) + "; the methods are: " + INHERENT + ", "
                             + POST_HOC + ".")
        with self.local_out:
            clear_output()
            show_chart(options)
        with self.local_out2:
            clear_output()
            if options2 is not None:
                show_chart(options2)
        self.switch_dict["local"]["latest_result"] = self._stored_result(
            "explain_local", {"dataset": split, "sample_idx": sample_idx}, {"result1": options, "result2": options2})

    # ------------------------------------------------------------------ panel

    def register_test(self):
        """Register the tabs' latest results; the global effect chart follows the last clicked bar."""
        latest = self.switch_dict["global"]["latest_result"]
        new = copy.deepcopy(latest)
        if self.event_id is not None and new is not None:
            state = get_resource(self.event_id)
            if "selected" in state:
                feature = state["selected"]
                figsize = (self.flex_width(cols=2), self.flex_height(cols=2))
                split = self.data_select.v_model
                if self._setting("global", "method") == POST_HOC:
                    effect = self.explainability_obj.explain_gloabl_effect(
                        default_feature=feature, chart_id=None, dataset=split, figsize=figsize)
                else:
                    effect = self.explainability_obj.interpret_global_effect(
                        chart_id=None, defalut_feature=feature, dataset=split, model_idx=self._model_idx("global"),
                        figsize=figsize)
                effect_options = effect.options
                new.inputs["feature"] = feature
            else:
                effect_options = new.options["result2"]
            new.options = {"result1": latest.options["result1"], "result2": effect_options}
            self.switch_dict["global"]["latest_result"] = new
        self.result_register.register_test_general()

    def show_panel(self):
        """Build the panel, run its tabs and return its widget."""
        self._frame_with_register_button("Model Explainability",
                                         [self.dataset_select, self.data_select, self.model_select],
                                         register=self.register_test)
        self._moe_params_update()
        self.tab_runs.initialize_panel()

        def connect_dataset(widget, event, data):
            name = self.choices.load_chosen_dataset(data)
            self.settings_form.sort_out_param()
            self.choices.get_model_select(relate_data=name, multiple_select=False)
            connect_model(None, None, self.model_select.v_model)

        def connect_data(widget, event, data):
            connect_model(None, None, self.model_select.v_model)

        def connect_model(widget, event, data):
            if data is not None:
                self.model = self.choices.load_related_model(data)
            self._moe_params_update()
            errors = self.choices.get_loading_error(model_selected=[data])
            if errors:
                self._main_area().children = errors
                return
            self.ts = TestSuite(dataset=self.ds, model=self.model)
            self.explainability_obj = Explainability(self.ts, model_name=self._model_class())
            self.tab_runs.initialize_panel()

        self.selected_item.on_event("change", self.tab_runs.guard(self._switch_to_chosen_tab))
        self.dataset_select.on_event("change", self.tab_runs.guard(connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        self.model_select.on_event("change", self.tab_runs.guard(connect_model, busy=True))
        return self.whole_panel
