"""The "Model Fairness" panel: protected and reference groups defined feature by feature, and on
five tabs the disparity metrics, fairness slicing, the two-sample test and two bias mitigations."""
import ast
import copy

import ipyvuetify as v
import ipywidgets
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard.panels._segment_table import EDITOR_SELECT_LOOK, error_alert, segment_table_widget, show_in
from quorlin.dashboard.panels.base import BasePanel
from quorlin.data.utils.checks import check_type
from quorlin.testsuite.local_testsuite import LocalTestSuite
from quorlin.utils.constants import CATEGORICAL, CLASSIFICATION, CLASSIFICATION_METRICS, NUMERICAL, REGRESSION_METRICS

NO_GROUP = "Please set protected feature first"
NO_REGRESSION = "Not support for regression task"
# The tabs that need a single model: "Diagnose", "Two Sample Test" and the two mitigations.
_SINGLE_MODEL_TABS = 4
ONE_MODEL = '{tab} takes one model: keep one model ticked in "Select Model" ({count} are ticked).'
_MUTED_TAB = "opacity: 0.55"
# Tabs rebuilt when a group is added (the Diagnose tab reruns when its groups differ).
_GROUP_DEPENDENT_TABS = ("metrics", "two_sample_test", "thresholding", "binning")
# Each segment label shows the lower bound of its interval.
_LOWER_BOUND_FORMATTER_BODY = "return value.split(',')[0].slice(1);"
_COL_CLASS = "d-flex pt-2 pb-0"
_BINNING_METHODS = ["Auto-XGB1", "Uniform", "Quantile"]


def metric_lists(task_type):
    """(disparity metrics, performance metrics) of a data set of ``task_type``."""
    if task_type == CLASSIFICATION:
        return ["AIR", "PR", "RR"], list(CLASSIFICATION_METRICS)
    return ["SMD"], list(REGRESSION_METRICS)


def _choice(default, label, info):
    return {"default": default, "type": str, "label": label, "info": list(info)}


def _count(default, label, low, high):
    return {"default": default, "type": int, "label": label, "info": {"step": 1, "min": low, "max": high},
            "check": "count"}


def fairness_settings(task_type):
    """The panel's settings table for a data set of ``task_type``; every entry its own copy."""
    disparity, performance = metric_lists(task_type)
    return {
        "settings": {},
        "metrics": {"metric": _choice(disparity[0], "Metric", disparity + ["KS"])},
        "diagnose": {
            "metric": _choice(disparity[0], "Metric", disparity),
            "binning_method": _choice("Auto-XGB1", "Binning Method", _BINNING_METHODS),
            "bins": _count("5", "Num of Bins", 1, 30),
        },
        "two_sample_test": {},
        "thresholding": {
            "favorable_label": {"default": "1", "type": int, "label": "Favorable Label", "info": ["0", "1"]},
            "performance_metric": _choice(performance[0], "Performance Metric", performance),
            "metric": _choice(disparity[0], "Metric", disparity),
        },
        "binning": {
            "favorable_label": {"default": "1", "type": int, "label": "Favorable Label", "info": ["0", "1"]},
            "performance_metric": _choice(performance[0], "Performance Metric", performance),
            "metric": _choice(disparity[0], "Metric", disparity),
            "binning_method": _choice("Auto-XGB1", "Binning Method", _BINNING_METHODS),
            "bins": _count("10", "Num of Bins", 1, 30),
        },
    }


def _plain(value):
    return value.item() if isinstance(value, np.generic) else value


def _pair_text(pair):
    """A slider's pair as "[low, high]", each number in its plain form."""
    return "[" + ", ".join(str(_plain(number)) for number in pair) + "]"


def _category_value(text, kind):
    """A category's value text read back as the feature's kind of value."""
    if kind is bool:
        return text == "True"
    return kind(text)


def _bounds(pair, upper_inclusive):
    return {"lower": pair[0], "upper": pair[1], "lower_inclusive": False, "upper_inclusive": upper_inclusive}


def _label_text(row, position):
    """The text of the ``position``-th label of a group row."""
    return row.children[position].children[0].children[0]


class FairnessPanel(BasePanel):
    """Panel for tesing fairness of model"""

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        super().__init__(experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.choices.select_split_data_and_models()
        self._build_test_suite()
        if param_dict is None:
            self.param_dict = fairness_settings(self.experiment.get_dataset_info()["task_type"])
            self.settings_form.sort_out_param()
        self.switch_dict = {}
        for key, name, panel_func, update_func, icon in (
                ("settings", "Settings", self._settings_panel, None, "mdi-alpha-s-box"),
                ("metrics", "Disparity Metrics", self._metrics_panel, self._update_metrics,
                 "mdi-sticker-check-outline"),
                ("diagnose", "Diagnose", self._diagnose_panel, self._update_diagnose, "mdi-file-search-outline"),
                ("two_sample_test", "Two Sample Test", self._two_sample_test_panel, self._update_two_sample_test,
                 "mdi-clipboard-list-outline"),
                ("thresholding", "Bias Mitigation-Thresholding", self._thresholding_panel,
                 self._update_thresholding, "mdi-chart-multiline"),
                ("binning", "Bias Mitigation-Binning", self._binning_panel, self._update_binning, "mdi-chart-bar")):
            self.switch_dict[key] = {"display_name": name, "panel_func": panel_func, "update_func": update_func,
                                     "icon": icon, "output_area": [], "latest_result": None}
        self.two_sample_test_output_widgets = v.Row(children=[])
        self.thresholding_output_widgets = v.Row(children=[])
        self.binning_output_widgets = v.Row(children=[])
        self.diagnose_out = ipywidgets.Output()
        self.diagnose_out2 = ipywidgets.Output()
        self.metric_out = ipywidgets.Output()

    def _build_test_suite(self):
        models = self.models or []
        self.single_model = len(models) == 1
        if self.single_model:
            self.ts = LocalTestSuite(self.ds, model=models[0])
        else:
            self.ts = LocalTestSuite(self.ds, models=models)

    def _enable_tabs(self):
        # With several models the one-model tabs look muted but stay clickable: a disabled tab
        # could not say why it does not open (``switch_btn`` does).
        for item in self.selected_item.children[-_SINGLE_MODEL_TABS:]:
            item.style_ = "" if self.single_model else _MUTED_TAB

    def show_panel(self):
        """Get the whole fairness panel"""
        self._frame_with_register_button("Model Fairness", [self.dataset_select, self.data_select, self.model_select])
        self._enable_tabs()
        self.tab_runs.initialize_panel()
        errors = self.choices.get_loading_error(model_selected=self.model_select.v_models, require_protected=True)
        if errors:
            self._main_area().children = errors
        self.selected_item.on_event("change", self.tab_runs.guard(self.switch_btn))
        self.dataset_select.on_event("change", self.tab_runs.guard(self.connect_dataset, busy=True))
        self.data_select.on_event("change", self.tab_runs.guard(self.connect_data, busy=True))
        self.model_select.on_event("change", self.tab_runs.guard(self.connect_model, busy=True))
        return self.whole_panel

    # ------------------------------------------------------------------ selector handlers

    def switch_btn(self, widget, event, data):
        """Show tab ``data``; every tab but "Settings" needs a group first."""
        index = 0 if data == {} else data
        if not 0 <= index < len(self.switch_dict):
            raise IndexError("The fairness panel has no tab " + repr(index) + ".")
        if index != 0:
            if self._settings_area() is None:
                # No editor was built: the panel could not load its data or models.
                errors = self.choices.get_loading_error(model_selected=self.model_select.v_models,
                                                        require_protected=True)
                self._main_area().children = errors or [error_alert(NO_GROUP)]
                return
            texts = []
            chosen = self.chosen_models()
            if index >= len(self.switch_dict) - _SINGLE_MODEL_TABS and len(chosen) > 1:
                key = list(self.switch_dict)[index]
                texts.append(ONE_MODEL.format(tab=self.switch_dict[key]["display_name"], count=len(chosen)))
            if not self.get_group_config():
                texts.append(NO_GROUP)
            if texts:
                self._main_area().children = [error_alert(text) for text in texts]
                return
        self.tab_runs.switch_tab_general(index)

    def connect_dataset(self, widget, event, data):
        """Another data set: its metric lists, every setting at its default, its first three models."""
        name = self.choices.load_chosen_dataset(data)
        disparity, performance = metric_lists(self.ds.task_type)
        for tab, key, choices in (("metrics", "metric", disparity + ["KS"]), ("diagnose", "metric", disparity),
                                  ("thresholding", "performance_metric", performance),
                                  ("binning", "performance_metric", performance),
                                  ("thresholding", "metric", disparity), ("binning", "metric", disparity)):
            param_info = self.param_dict[tab][key]
            param_info["info"] = list(choices)
            param_info["default"] = choices[0]
        self.settings_form.sort_out_param()
        for tab in ("metrics", "diagnose", "thresholding", "binning"):
            self.settings_form.refresh_setting_widgets(tab)
        # Another data set has other protected features: the group editor starts afresh.
        self.switch_dict["settings"]["output_area"] = []
        self.choices.get_model_select(relate_data=name)
        self.connect_model(None, None, self.model_select.v_models)

    def connect_data(self, widget, event, data):
        """Another split: the same models, a new test suite, the first tab."""
        self.connect_model(None, None, self.model_select.v_models)

    def connect_model(self, widget, event, data):
        """Another choice of models (``data``: their names): a new test suite and the Settings
        page, whose groups stay; each analysis runs again when its tab is next shown. Models
        deleted since leave the choice."""
        data = self.choices.listed_choice(data)
        if list(self.model_select.v_models or []) != data:
            self.model_select.v_models = data
        self.models = [self.choices.load_related_model(name) for name in data]
        errors = self.choices.get_loading_error(model_selected=data)
        if errors:
            self._main_area().children = errors
            return
        self._build_test_suite()
        self._enable_tabs()
        if self._settings_area() is None:
            self.tab_runs.initialize_panel(initial_tab_idx=0)
            return
        for key, entry in self.switch_dict.items():
            if key != "settings":
                entry["output_area"] = []
                entry["latest_result"] = None
                entry.pop("group_config", None)
        self.tab_runs.forget_seen()
        self.selected_item.v_model = 0
        self.tab_runs.switch_tab_general(0)

    def choice_dropped(self, select, kept):
        self.connect_model(None, None, kept)

    def opening_errors(self):
        # The panel's alerts in place of its tabs say when the data set has no protected data too.
        return self.choices.get_loading_error(model_selected=self.chosen_models(), require_protected=True)

    # ------------------------------------------------------------------ the group editor

    def _settings_panel(self):
        entry = self.switch_dict["settings"]
        if entry["output_area"]:
            return
        row_widget, area = self._tab_template()
        card = v.Card(class_="px-2 py-2", children=[v.Html(tag="div", style_="width:100%;",
                                                           children=[row_widget, area])])
        entry["output_area"] = [card]

    @staticmethod
    def _column(widget, sm="4"):
        return v.Col(class_=_COL_CLASS, cols="12", sm=sm, children=[widget])

    def _tab_template(self):
        """The group editor: [the editor's controls, the area of the defined groups]."""
        self.add_but = v.Btn(class_="py-2 my-2", color="primary", outlined=True, children=["ADD"])
        protected = self.ds._stored("protected")
        names = [] if protected is None else [str(name) for name in protected.columns]
        first = names[0] if names else None
        self.category_type = {}
        self.tmp_type = None
        self.select_feature = v.Select(label="Feature", items=names, v_model=first, **EDITOR_SELECT_LOOK)
        self.select_protected_category = v.Select(label="Protected Category", items=list(names), v_model=first,
                                                  **EDITOR_SELECT_LOOK)
        self.select_reference_category = v.Select(label="Reference Category", items=list(names), v_model=first,
                                                  **EDITOR_SELECT_LOOK)
        slider = {"min": 0, "max": 1, "step": 0.1, "thumb_label": "always", "dense": True, "hide_details": True,
                  "class_": "pt-8 px-4 pb-2", "thumb_size": 25, "v_model": [0, 1],
                  "attributes": {"outlined": True}}
        self.select_protected_range = v.RangeSlider(label="Protected Range", **slider)
        self.select_reference_range = v.RangeSlider(label="Reference Range", **slider)
        self.group_row = v.Row(class_="pb-0", align="center", children=[
            self._column(self.select_protected_category), self._column(self.select_reference_category)])
        self.row_widget = v.Container(class_="m-0", children=[
            v.Html(tag="h3", children=["Fairness Settings"]),
            v.Row(class_="pb-0", align="center", children=[self._column(self.select_feature)]),
            self.group_row,
            self.add_but,
        ])
        self.select_feature.on_event("change", self.tab_runs.guard(self.category_change))
        if first is not None:
            self.category_change(None, None, self.select_feature.v_model)
        self.area = v.Container(class_="pb-0", attributes={"align": "center"}, children=[])
        self.add_but.on_event("click", self.tab_runs.guard(self.add_one_line))
        return [self.row_widget, self.area]

    def _feature_kind(self, feature):
        """The feature type of a protected column, classified on its own."""
        return check_type(self.ds._stored("protected")[[feature]])[0][0]

    def category_change(self, widget, event, data):
        """The editor's group controls for the protected feature ``data``."""
        column = self.ds._stored("protected")[data]
        self.tmp_type = self._feature_kind(data)
        if self.tmp_type == CATEGORICAL:
            self.category_type[data] = type(_plain(column.loc[0]))
            self.select_protected_category.v_model = None
            self.select_reference_category.v_model = None
            categories = [_plain(value) for value in pd.unique(column.dropna())]
            self.select_protected_category.items = categories
            self.select_reference_category.items = categories
            self.select_protected_category.v_model = categories[0]
            self.select_reference_category.v_model = categories[1] if len(categories) > 1 else categories[0]
            controls = (self.select_protected_category, self.select_reference_category)
        else:
            values = pd.to_numeric(column, errors="coerce")
            low, high, middle = (_plain(values.min()), _plain(values.max()), _plain(values.median()))
            self.select_protected_range.min = low
            self.select_protected_range.max = high
            self.select_protected_range.v_model = [low, middle]
            self.select_reference_range.min = low
            self.select_reference_range.max = high
            self.select_reference_range.v_model = [middle, high]
            controls = (self.select_protected_range, self.select_reference_range)
        self.group_row.children = [self._column(control) for control in controls]

    def add_one_line(self, widget, event, data):
        """Add the editor's current pair of groups as a row."""
        if self.select_feature.v_model is None:
            # The data set has no protected feature to group by.
            return
        if self.tmp_type == CATEGORICAL:
            protected = str(self.select_protected_category.v_model)
            reference = str(self.select_reference_category.v_model)
        else:
            protected = _pair_text(self.select_protected_range.v_model)
            reference = _pair_text(self.select_reference_range.v_model)
        feature = str(self.select_feature.v_model)
        for row in self.area.children:
            if row.children and [_label_text(row, position) for position in range(3)] == [
                    feature, "Protected: " + protected, "Reference: " + reference]:
                raise ValueError("The group " + feature + " (Protected: " + protected + ", Reference: "
                                 + reference + ") is already listed.")
        tmp_btn = v.Btn(color="primary", outlined=True, icon=True, children=[v.Icon(children=["mdi-delete-forever"])])
        texts = [feature, "Protected: " + protected, "Reference: " + reference]
        labels = [v.Html(tag="div", style_="font-size:15px", children=[text]) for text in texts]
        tmp_row = v.Row(children=[self._column(labels[0], sm="2"), self._column(labels[1]),
                                  self._column(labels[2]), self._column(tmp_btn, sm="1")])
        divider = v.Divider()
        self.area.children = list(self.area.children) + [tmp_row, divider]

        def click_tmp(widget, event, data):
            tmp_row.children = []
            divider.hide()

        tmp_btn.on_event("click", self.tab_runs.guard(click_tmp))
        for key in _GROUP_DEPENDENT_TABS:
            self.switch_dict[key]["output_area"] = []

    def _settings_area(self):
        """The area of the defined groups, or None while the settings tab is not built."""
        shown = self.switch_dict["settings"]["output_area"]
        if not shown:
            return None
        return shown[-1].children[0].children[1]

    def get_group_config(self):
        """The group configuration of the rows defined in the settings tab (empty without rows).

        Returns
        -------
        dict
            Group name -> {"feature", "protected", "reference"}: category values, or bounds
            records {"lower", "upper", "lower_inclusive", "upper_inclusive"}.
        """
        area = self._settings_area()
        if area is None:
            raise RuntimeError("The fairness settings are not shown yet.")
        rows = [child for child in area.children if child.children]
        counts = {}
        for row in rows:
            feature = _label_text(row, 0)
            counts[feature] = counts.get(feature, 0) + 1
        config = {}
        for row in rows:
            feature = _label_text(row, 0)
            protected = _label_text(row, 1).split(": ")[-1]
            reference = _label_text(row, 2).split(": ")[-1]
            name = feature if counts[feature] == 1 else feature + "(Ref:" + reference + " Pro:" + protected + ")"
            if self._feature_kind(feature) == CATEGORICAL:
                kind = self.category_type[feature]
                record = {"feature": feature, "protected": _category_value(protected, kind),
                          "reference": _category_value(reference, kind)}
            else:
                protected_pair = ast.literal_eval(protected)
                reference_pair = ast.literal_eval(reference)
                protected_upper = max(protected_pair) == min(reference_pair)
                reference_upper = not protected_upper and max(reference_pair) == min(protected_pair)
                record = {"feature": feature, "protected": _bounds(protected_pair, protected_upper),
                          "reference": _bounds(reference_pair, reference_upper)}
            config[name] = record
        return config

    # ------------------------------------------------------------------ disparity metrics

    def _metrics_panel(self):
        entry = self.switch_dict["metrics"]
        if not entry["output_area"]:
            entry["output_area"] = [v.Row(children=[self.display_card(self.metric_out)])]
            self._update_metrics()
        elif "group_config" in entry and entry["group_config"] != self.get_group_config():
            self._update_metrics()

    def _update_metrics(self):
        entry = self.switch_dict["metrics"]
        config = self.get_group_config()
        if not config:
            return
        entry["group_config"] = config
        chosen = self.param_dict["metrics"]["metric"]["output"]
        metric = None if chosen == "KS" else chosen
        run = self.ts.diagnose_fairness if self.single_model else self.ts.compare_fairness
        result = run(group_config=config, dataset=self.data_select.v_model, metric=metric)
        entry["latest_result"] = result
        if chosen == "KS" and self.single_model:
            groups = list(result.value)
            fig = mc.barplot(x=groups, y=[result.value[group]["distance"] for group in groups])
            fig.set_yaxis(axis_name="KS")
            fig.set_tooltip(precision=4)
            options = fig.render()
        elif chosen == "KS":
            options = result.options["distance"]
        else:
            options = result.options["fairness"]
        shown = copy.deepcopy(result)
        shown.options = options
        entry["latest_result"] = shown
        options["figsize"] = {"height": self.flex_height(), "width": self.flex_width()}
        show_in(self.metric_out, options=options)

    # ------------------------------------------------------------------ fairness slicing

    def _diagnose_panel(self):
        entry = self.switch_dict["diagnose"]
        if not entry["output_area"]:
            row = v.Row(children=[self.display_card(self.diagnose_out), self.display_card(self.diagnose_out2)])
            self._update_diagnose()
            entry["output_area"] = [row]
        elif "group_config" in entry and entry["group_config"] != self.get_group_config():
            self._update_diagnose()
        if getattr(self, "data_grid", None) is not None:
            show_in(self.diagnose_out, widget=self.data_grid)

    def _update_diagnose(self):
        entry = self.switch_dict["diagnose"]
        config = self.get_group_config()
        if not config:
            return
        entry["group_config"] = config
        settings = self.param_dict["diagnose"]
        metric = settings["metric"]["output"]
        result = self.ts.diagnose_slicing_fairness(
            group_config=config, dataset=self.data_select.v_model,
            features=tuple((name,) for name in self.ds.feature_names),
            method=str(settings["binning_method"]["output"]).lower(), bins=settings["bins"]["output"], metric=metric)
        for group, table in result.table.items():
            table["Group"] = group
        stacked = pd.concat(list(result.table.values()), ignore_index=True)
        if metric == "SMD":
            key = stacked["SMD"].abs().fillna(0)
            order = key.sort_values(ascending=False, kind="stable").index
        else:
            key = stacked[metric].abs().fillna(100)
            order = key.sort_values(ascending=True, kind="stable").index
        ranked = stacked.loc[order]
        self.data_grid = segment_table_widget(ranked)
        data_grid = self.data_grid

        def show_related(data):
            data_grid.selected_idx = data
            row = ranked.iloc[data]
            feature, group = row["Feature"], row["Group"]
            chart = result.options[feature][group]
            if self.ds.feature_types[self.ds.feature_names.index(feature)] == NUMERICAL:
                axis_label = chart["xAxis"][1]["axisLabel"]
                axis_label["formatter_func"] = {"arguments": "value,index", "body": _LOWER_BOUND_FORMATTER_BODY}
                axis_label["rotate"] = 0
            for grid in chart["grid"][:2]:
                grid["left"] = "15%"
                grid["containLabel"] = False
            chart["figsize"] = {"height": self.flex_height(cols=2), "width": self.flex_width(cols=2)}
            shown = copy.deepcopy(result)
            shown.options = chart
            self.switch_dict["diagnose"]["latest_result"] = shown
            show_in(self.diagnose_out2, options=chart)

        self.show_related = show_related
        data_grid.on_click(self.tab_runs.guard(show_related))
        show_in(self.diagnose_out, widget=data_grid)
        if len(ranked):
            show_related(0)
        else:
            show_in(self.diagnose_out2)

    # ------------------------------------------------------------------ two-sample test and mitigations

    def _rerun_if_groups_changed(self, key, update):
        entry = self.switch_dict[key]
        if "group_config" in entry and entry["group_config"] != self.get_group_config():
            update()

    def _two_sample_test_panel(self):
        entry = self.switch_dict["two_sample_test"]
        if not entry["output_area"]:
            entry["output_area"] = [self.two_sample_test_output_widgets]
            self._update_two_sample_test()
        else:
            self._rerun_if_groups_changed("two_sample_test", self._update_two_sample_test)

    def _thresholding_panel(self):
        entry = self.switch_dict["thresholding"]
        if not entry["output_area"]:
            entry["output_area"] = [self.thresholding_output_widgets]
            self._update_thresholding()
        else:
            self._rerun_if_groups_changed("thresholding", self._update_thresholding)

    def _binning_panel(self):
        entry = self.switch_dict["binning"]
        if not entry["output_area"]:
            # Stored only after a run that went through, so a failed first run is retried.
            self._update_binning()
            entry["output_area"] = [self.binning_output_widgets]
        else:
            self._rerun_if_groups_changed("binning", self._update_binning)

    def _chart_cards(self, options):
        """One card per chart, each drawn at the size of a two-column layout."""
        cards = []
        for chart in options:
            output = ipywidgets.Output()
            with output:
                chart["figsize"] = {"height": self.flex_height(cols=2), "width": self.flex_width(cols=2)}
                show_chart(chart)
            cards.append(self.display_card(output))
        return cards

    def _update_two_sample_test(self):
        entry = self.switch_dict["two_sample_test"]
        config = self.get_group_config()
        if not config:
            return
        entry["group_config"] = config
        result = self.ts.diagnose_fairness(group_config=config, dataset=self.data_select.v_model)
        entry["latest_result"] = result
        charts = [chart for name, chart in result.options.items() if name != "fairness"]
        self.two_sample_test_output_widgets.children = self._chart_cards(charts)

    def _mitigation_arguments(self, key):
        settings = self.param_dict[key]
        return {"favorable_label": settings["favorable_label"]["output"], "metric": settings["metric"]["output"],
                "performance_metric": settings["performance_metric"]["output"]}

    def _update_thresholding(self):
        entry = self.switch_dict["thresholding"]
        config = self.get_group_config()
        if not config:
            return
        if self.ds.task_type != CLASSIFICATION:
            self.thresholding_output_widgets.children = [error_alert(NO_REGRESSION)]
            return
        entry["group_config"] = config
        result = self.ts.diagnose_mitigate_unfair_thresholding(
            group_config=config, dataset=self.data_select.v_model, proba_cutoff=30,
            **self._mitigation_arguments("thresholding"))
        entry["latest_result"] = result
        self.thresholding_output_widgets.children = self._chart_cards(list(result.options.values()))

    def _update_binning(self):
        entry = self.switch_dict["binning"]
        config = self.get_group_config()
        if not config:
            return
        entry["group_config"] = config
        settings = self.param_dict["binning"]
        result = self.ts.diagnose_mitigate_unfair_binning(
            group_config=config, dataset=self.data_select.v_model,
            binning_method=str(settings["binning_method"]["output"]).lower(), bins=settings["bins"]["output"],
            **self._mitigation_arguments("binning"))
        entry["latest_result"] = result
        # The suite hands out the same record again for equal arguments: it keeps the fairness table then.
        if isinstance(result.table, dict) and "Fairness" in result.table:
            result.table = result.table["Fairness"]
        self.binning_output_widgets.children = self._chart_cards(list(result.options.values()))
