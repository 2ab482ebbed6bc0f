"""The "Model Tuning" panel: build a search space over a model's hyper-parameters, run a grid or
random search on the training split, read the tried configurations on a chart and a leaderboard,
and register a tuned configuration as a model."""
import math
from decimal import Decimal

import ipyvuetify as v
import ipywidgets
import numpy as np

from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import clear_output, muted, show
from quorlin.dashboard.custom_widgets import QuorlinNumberField, QuorlinRegisterDataTable
from quorlin.dashboard.panels import modelzoo_panel as _tables
from quorlin.dashboard.panels._settings import check_bounds, read_setting
from quorlin.dashboard.panels.base import BasePanel
from quorlin.dashboard.panels.component import custom_snackbar, get_param_tune_widget, get_param_widget
from quorlin.dashboard.panels.config import MODEL_DICT, MODEL_NAME_GENERAL, MODEL_PARAM_DICT
from quorlin.dashboard.panels.css import TUNE_ROW_CLASS
from quorlin.models.tune import ModelTuneGridSearch, ModelTuneRandomSearch
from quorlin.models.tune.utils import visualize_parallel_plot
from quorlin.utils.constants import CLASSIFICATION_METRICS, REGRESSION, REGRESSION_METRICS
from quorlin.utils.results import ValidationResult

# The type word of a parameter, shown after "Parameter: " in a row's select label.
type_dict = {str: "Categorical", int: "Integer", float: "Continuous", list: "List"}
# Widths (of 12 grid columns) of a numeric tuned row's middle cells.
width_dict = {4: [2, 2, 2, 2]}

_SCALINGS = ("Linear", "Logarithmic", "Exponential")
_RANDOM_POINTS = 10000
# The seed of the search's validation split, of a random search's draws and of the model's own
# draws, 0 as the tuners' own ``random_state``: the same grid searched twice finds the same best.
_RANDOM_STATE = {"default": "0", "type": int, "label": "Random State", "info": {"step": 1, "min": 0, "max": 10000}}
# The search's own number fields beside the parameters' (read as the settings are).
_SEARCH_ITERATIONS = {"default": "5", "type": int, "label": "Search Iterations",
                      "info": {"step": 1, "min": 1, "max": _RANDOM_POINTS}}
_N_GRID = {"default": "5", "type": int, "label": "n_grid", "info": {"step": 1, "min": 1, "max": _RANDOM_POINTS}}


def _cell(widget, sm):
    return v.Col(class_="d-flex py-0", cols="14", sm=str(sm), children=[widget])


def _decimals(step):
    """Decimal places of a step: the exponent of its shortest round-trip decimal text."""
    return abs(Decimal(repr(float(step))).as_tuple().exponent)


def _round_half_even(value, places):
    try:
        scale = 10.0 ** places
        scaled = value * scale
    except OverflowError:
        return value
    if not math.isfinite(scaled):
        return value
    return round(scaled) / scale


def _range_end(text, what, param_info):
    """The "Min" or "Max" (``what``) of a tuned parameter's range, read as the parameter's own
    field is (a whole number for an integer one, within its bounds and its check), refused naming
    the end, the parameter and the text typed."""
    return read_setting(dict(param_info, label=what + " of " + str(param_info.get("label"))), text, as_typed=True)


def _grid_points(text, param_info, needed):
    """The "n_grid" of a tuned parameter's range: a whole number of points, refused naming the
    parameter and the text typed; empty where it is not ``needed`` (a random search of a
    continuous parameter draws from the whole range), None then."""
    if text in ("", None) and not needed:
        return None
    return read_setting(dict(_N_GRID, label="n_grid of " + str(param_info.get("label"))), text, as_typed=True)


def _start_inside_the_check(param_info, low, high):
    """Move a "Min" or "Max" field that starts on a bound its parameter's check refuses (a
    learning rate of 0) one step inside."""
    step = param_info["info"]["step"]
    for field, inward in ((low, step), (high, -step)):
        value = float(field.v_model)
        try:
            check_bounds(param_info, value)
        except ValueError:
            field.v_model = str(_round_half_even(value + inward, _decimals(step)))


def _random_state(text):
    """The search's seed from the "Random State" field: a whole number from 0 to 10000."""
    return read_setting(_RANDOM_STATE, text)


def _row_cells(row):
    return list(row.children or [])


def _widget_of(cell):
    return cell.children[0]


class ModelTunePanel(BasePanel):
    """Panel for tuning and registering models"""

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        super().__init__(experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.choices.get_dataset_select(splitted=True)
        self.model_zoo = _tables.panel_model_zoo(self)
        self.inverse_name_dict = {name: key for key, name in MODEL_NAME_GENERAL.items()}
        self.model_type_select = v.Select(label="Model Type", items=list(MODEL_NAME_GENERAL.values()),
                                          v_model="XGBoost", dense=True, outlined=True, hide_details=True,
                                          class_="my-2", attributes={"required": True})
        self.result_table = QuorlinRegisterDataTable(items=[], headers=[], style_="width: 100%")
        info = experiment.get_dataset_info()
        task_type = info["task_type"]
        self.model_type = self.inverse_name_dict[self.model_type_select.v_model]
        self.model_obj = _tables.model_class_name(self.model_type, task_type)
        self.model_name = MODEL_NAME_GENERAL[self.model_type]
        self.method_select = v.Select(label="Search Method", items=["Grid", "Random"], v_model="Grid",
                                      outlined=True, dense=True, hide_details=True, class_="my-2",
                                      attributes={"required": True})
        metrics = REGRESSION_METRICS if task_type == REGRESSION else CLASSIFICATION_METRICS
        self.metric_select = v.Select(multiple=True, label="Search Metrics", items=list(metrics),
                                      v_model=[metrics[0]], outlined=True, dense=True, hide_details=True,
                                      class_="my-2", attributes={"required": True})
        self.grid_select = v.TextField(type="number", label="Search Iterations", v_model=5, hide_details=True,
                                       outlined=True, dense=True, class_="my-2", attributes={"required": True})
        _tables.hide(self.grid_select)
        seed = _RANDOM_STATE["info"]
        self.random_state_field = QuorlinNumberField(type="number", label=_RANDOM_STATE["label"], v_model="0",
                                                     step=seed["step"], min=seed["min"], max=seed["max"],
                                                     outlined=True, dense=True, hide_details=True, class_="my-2")
        if param_dict is None:
            self.param_dict = {"tune": {}}
            self.settings_form.sort_out_param()
        self.switch_dict = {"tune": _tables.one_tab(self._tune_panel)}
        self.model_param_dict = MODEL_PARAM_DICT
        _tables.prepare_catalogue(self.model_param_dict, info["feature_names"])
        self.fixed_height += 150
        self.register_card = None
        self.snackbar = None
        self.search_result = None
        self.new_search_result = None

    # ------------------------------------------------------------------ assembly

    def show_panel(self):
        """Get whole model panel"""
        search_settings = v.Container(class_="mb-0", attributes={"align": "center"},
                                      children=[self.method_select, self.metric_select, self.grid_select,
                                                self.random_state_field])
        navigator_list = self.navigator(title="Model Tuning",
                                        select_list=[self.dataset_select, self.model_type_select],
                                        custom_widgets=[search_settings])
        self.panel_template(navigator_list)
        self.tab_runs.initialize_panel()
        self.snackbar = custom_snackbar("Model Registered")
        drawer = self.whole_panel.children[0]
        drawer.children = list(drawer.children) + [self.snackbar]

        def connect_data(widget, event, data):
            name = self.choices.load_chosen_dataset(data)
            self.model_zoo = _tables.panel_model_zoo(self)
            self.model = None
            self.model_obj = _tables.model_class_name(self.model_type, _tables.dataset_task_type(self.ds))
            self.tab_runs.initialize_panel()

        def change_model_type(widget, event, data):
            self.model = None
            self.model_type = self.inverse_name_dict[data]
            self.model_obj = _tables.model_class_name(self.model_type, _tables.dataset_task_type(self.ds))
            self.model_name = MODEL_NAME_GENERAL[self.model_type]
            self.tab_runs.initialize_panel()

        self.dataset_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        self.model_type_select.on_event("change", self.tab_runs.guard(change_model_type))
        return self.whole_panel

    # ------------------------------------------------------------------ the tuning tab

    def _show_notice(self, alert):
        """Show ``alert`` in the current output area until the panel's next action."""
        show(alert)
        self.tab_runs.keep_notice(alert)

    def _tuning_widgets(self, new_select, param_info):
        """The middle cells of a tuned row for the parameter ``param_info``; labels ``new_select``."""
        widgets = get_param_tune_widget(param_value=param_info["default"], param_type=param_info["type"],
                                        param_widget_info=param_info["info"])
        if isinstance(widgets, tuple):
            widgets = list(widgets)
            _start_inside_the_check(param_info, low=widgets[1], high=widgets[2])
        else:
            # The row starts with the parameter's default chosen.
            widgets.v_model = [param_info["default"]]
            widgets = [widgets]
        if self.method_select.v_model == "Random" and param_info["type"] is float:
            widgets[-1].v_model = ""
        new_select.label = "Parameter: " + type_dict[param_info["type"]]
        if len(widgets) in width_dict:
            return [_cell(widget, width) for widget, width in zip(widgets, width_dict[len(widgets)])]
        return [_cell(widget, 8) for widget in widgets]

    def _fixed_value_cell(self, param_info):
        widget = get_param_widget(label=param_info["label"], default=param_info["default"], type=param_info["type"],
                                  info=param_info["info"], hide_details=True)
        return _cell(widget, 4)

    @staticmethod
    def _remove_button():
        return v.Btn(color="primary", outlined=True, icon=True, children=[v.Icon(children=["mdi-window-close"])])

    def _tune_panel(self):
        tune_out = ipywidgets.Output()
        model_train_progress = v.ProgressLinear(indeterminate=True, style_="width: 80%; margin: 20px")
        _tables.hide(model_train_progress)
        add_but = v.Btn(class_="py-2", color="primary", outlined=True, children=["ADD"])
        area = v.Col(class_="pb-0", attributes={"align": "center"}, children=[])
        param_infos = self.model_param_dict[self.model_obj]
        available_tuning_param = {key: param_info for key, param_info in param_infos.items()
                                  if param_info["type"] in (str, float, int) and key != "random_state"}
        self.register_card = v.Card(class_="mb-2 px-4 pt-4 mt-2", children=[
            _tables.card_title("Tuning Leaderboard"), v.Row(align="center", children=[self.result_table])])
        _tables.hide(self.register_card)
        new_model_name = v.TextField(label="Model Name", v_model=self.model_name + "-Tuned", dense=True,
                                     outlined=True, hide_details=True, disabled=True,
                                     attributes={"required": True})

        def add_one_line(widget, event, data):
            if not available_tuning_param:
                return
            minus_but = self._remove_button()
            keys = list(available_tuning_param)
            new_select = v.Select(items=keys, v_model=keys[0], outlined=True, dense=True, hide_details=True,
                                  attributes={"required": True})
            middle = self._tuning_widgets(new_select, available_tuning_param[keys[0]])
            row_widget = v.Row(class_="py-2 " + TUNE_ROW_CLASS, align="center",
                               children=[_cell(new_select, 3)] + middle + [_cell(minus_but, 1)])

            def remove_wid(widget, event, data):
                row_widget.children = []
                area.children = [row for row in area.children if row.children]

            def related_wid(widget, event, data):
                cells = self._tuning_widgets(new_select, available_tuning_param[data])
                row_widget.children = [row_widget.children[0]] + cells + [row_widget.children[-1]]

            new_select.on_event("change", self.tab_runs.guard(related_wid))
            minus_but.on_event("click", self.tab_runs.guard(remove_wid))
            area.children = list(area.children) + [row_widget]

        add_but.on_event("click", self.tab_runs.guard(add_one_line))
        second_add_but = v.Btn(class_="py-2", color="primary", outlined=True, children=["ADD"])
        area2 = v.Col(class_="pb-0", attributes={"align": "center"}, children=[])

        def add_one_line2(widget, event, data):
            fixed_params = [key for key, param_info in param_infos.items() if param_info["type"] is not list]
            if not fixed_params:
                return
            minus_but = self._remove_button()
            first = next(iter(param_infos))
            new_select = v.Select(items=fixed_params, v_model=first, outlined=True, dense=True, hide_details=True,
                                  label="Parameter: " + type_dict[param_infos[first]["type"]],
                                  attributes={"required": True})
            row_widget2 = v.Row(class_="py-2", align="center", children=[
                _cell(new_select, 3), self._fixed_value_cell(param_infos[first]), _cell(minus_but, 1)])

            def remove_wid(widget, event, data):
                row_widget2.children = []

            def related_wid2(widget, event, data):
                param_info = param_infos[data]
                new_select.label = "Parameter: " + type_dict[param_info["type"]]
                cells = list(row_widget2.children)
                row_widget2.children = cells[:-2] + [self._fixed_value_cell(param_info)] + cells[-1:]

            new_select.on_event("change", self.tab_runs.guard(related_wid2))
            minus_but.on_event("click", self.tab_runs.guard(remove_wid))
            area2.children = list(area2.children) + [row_widget2]

        second_add_but.on_event("click", self.tab_runs.guard(add_one_line2))

        def iter_show(widget, event, data):
            if data == "Grid":
                _tables.hide(self.grid_select)
            elif data == "Random":
                _tables.show(self.grid_select)

        def alert(text):
            self._show_notice(_tables.error_alert(text))
            _tables.hide(model_train_progress)
            # The leaderboard below belongs to an earlier search, not to the refused one.
            _tables.hide(self.register_card)

        def tune_model(widget, event, data):
            _tables.show(model_train_progress)
            self.model = MODEL_DICT[self.model_obj]()
            with tune_out:
                clear_output()
                param_space, categorical_params_dict = {}, {}
                for row in area.children:
                    cells = _row_cells(row)
                    if not cells:
                        continue
                    name = _widget_of(cells[0]).v_model
                    if len(cells) == 3:
                        values = _widget_of(cells[1]).v_model
                        categorical_params_dict[name] = values
                        param_space[name] = values
                        continue
                    integer = str(_widget_of(cells[0]).label).rsplit(": ", 1)[-1] == "Integer"
                    grid_text = _widget_of(cells[4]).v_model
                    try:
                        # A grid, and any range of whole numbers, is cut into n_grid points.
                        n_grid = _grid_points(grid_text, param_infos[name],
                                              needed=integer or self.method_select.v_model == "Grid")
                        low = _range_end(_widget_of(cells[2]).v_model, "Min", param_infos[name])
                        high = _range_end(_widget_of(cells[3]).v_model, "Max", param_infos[name])
                        values = self._get_search_space(min_=low, max_=high, grid_=n_grid,
                                                        method=self.method_select.v_model, integer=integer,
                                                        transform=_widget_of(cells[1]).v_model)
                        # Every candidate is held to the bounds that the training form keeps.
                        for value in values:
                            check_bounds(param_infos[name], value)
                    except Exception as error:
                        alert(str(error))
                        return
                    if name in param_space:
                        alert("Repeated tuning parameters are not allowed")
                        return
                    param_space[name] = values
                for row in area2.children:
                    cells = _row_cells(row)
                    if not cells:
                        continue
                    name = _widget_of(cells[0]).v_model
                    if name in param_space:
                        alert("Same parameter cannot be tuned and fixed at the same time")
                        return
                    try:
                        text = _widget_of(cells[1]).v_model
                        value = (read_setting(param_infos[name], text) if param_infos[name]["type"] in (int, float)
                                 else param_infos[name]["type"](text))
                    except ValueError as error:
                        alert(str(error))
                        return
                    param_space[name] = [value]
                if not param_space:
                    alert("No parameter is set")
                    return
                try:
                    random_state = _random_state(self.random_state_field.v_model)
                    if self.method_select.v_model != "Grid":
                        read_setting(_SEARCH_ITERATIONS, self.grid_select.v_model)
                except ValueError as error:
                    alert(str(error))
                    return
                self._run_search(param_space, categorical_params_dict, new_model_name, random_state)
                _tables.hide(model_train_progress)
                _tables.show(self.register_card)

        tune_btn = v.Btn(color="primary", style_="width: 100%", children=["Tune"])
        tune_btn.on_event("click", self.tab_runs.guard(_tables.hiding_on_error(model_train_progress, tune_model)))
        self.method_select.on_event("change", self.tab_runs.guard(iter_show))

        def register_model(data):
            self.result_table.disable_btn = True
            _tables.show(model_train_progress)
            name = "" if new_model_name.v_model is None else str(new_model_name.v_model)
            if " " in name:
                _tables.hide(model_train_progress)
                with tune_out:
                    self._show_notice(_tables.error_alert(_tables._SPACE_MESSAGE))
                self.result_table.disable_btn = False
                return
            params = self.new_search_result["params"][int(data["index"])]
            self.model.set_params(**params)
            self.model_zoo.add_model(self.model, name=name, replace=True, bound_threads=True)
            with muted():
                self.model_zoo.train(name)
            _tables.hide(model_train_progress)
            self.experiment.register_model(name=name, modelzoo=self.model_zoo)
            self.snackbar.v_model = True
            self.result_table.disable_btn = False

        self.result_table.on_click(self.tab_runs.guard(register_model))
        editor = v.Card(class_="px-4 py-4 mb-4", children=[
            v.Row(align="center", children=[v.Html(tag="div", class_="text-subtitle1",
                                                   children=["Tuning Parameters"])]),
            v.Row(align="center", class_="pb-0", children=[area]),
            v.Row(align="center", class_="pb-2 pt-0 px-4", children=[add_but]),
            v.Row(align="center", class_="py-2", children=[v.Divider()]),
            v.Row(align="center", children=[v.Html(tag="div", class_="text-subtitle1",
                                                   children=["Fixed Parameters"])]),
            v.Row(align="center", class_="pb-0", children=[area2]),
            v.Row(align="center", class_="pb-2 pt-0 px-4", children=[second_add_but]),
            v.Row(align="center", children=[model_train_progress]),
        ])
        actions = v.Row(align="center", class_="mb-2 pb-2 pt-0 px-4", children=[
            v.Col(class_="d-flex py-0", cols="12", sm="3", children=[tune_btn]),
            v.Col(class_="d-flex py-0", cols="12", sm="3", children=[new_model_name])])
        result_card = v.Card(class_="my-2", children=[
            v.Html(tag="div", attributes={"align": "center"}, children=[tune_out])])
        whole_tune_panel = [editor, actions, result_card, self.register_card]
        self.switch_dict["tune"]["output_area"] = whole_tune_panel

    def _run_search(self, param_space, categorical_params_dict, new_model_name, random_state):
        """Search the space on one 80/20 split of the training rows, drawn (and a random search's
        candidates, and the model's own draws) with ``random_state``; chart and tabulate the result."""
        from sklearn.model_selection import train_test_split

        metrics = self.metric_select.v_model
        if "random_state" not in param_space and "random_state" in self.model.get_params():
            # The model's own draws (a forest's bootstraps, a tree's ties) repeat too, unless the
            # grid fixes or tunes its seed.
            self.model.set_params(random_state=random_state)
        positions = np.arange(self.ds.train_x.shape[0])
        train_positions, valid_positions = train_test_split(positions, test_size=0.2, random_state=random_state)
        cv = [(train_positions, valid_positions)]
        with muted():
            if self.method_select.v_model == "Grid":
                tuner = ModelTuneGridSearch(self.ds, self.model)
                self.search_result = tuner.run(param_grid=param_space, cv=cv, metric=metrics)
            else:
                tuner = ModelTuneRandomSearch(self.ds, self.model)
                n_iter = read_setting(_SEARCH_ITERATIONS, self.grid_select.v_model)
                self.search_result = tuner.run(param_distributions=param_space, n_iter=n_iter, metric=metrics, cv=cv,
                                               random_state=random_state)
        self.new_search_result = self.search_result.value

        width = self.flex_width(cols=2)
        if not isinstance(width, str):
            width = width / 100
        height = self.flex_height() / 100
        options = visualize_parallel_plot(search_result=self.new_search_result,
                                          categorical_params_dict=categorical_params_dict, index=True,
                                          metric_list=metrics, figsize=(width, height))
        param_infos = self.model_param_dict[self.model_obj]
        for axis in options["parallelAxis"]:
            name = axis.get("name")
            if name in param_infos and param_infos[name]["type"] is int:
                axis["min"] = None
                axis["max"] = None
        options.setdefault("style", {})["overflow"] = "hidden"
        show_chart(options)
        self.switch_dict["tune"]["latest_result"] = ValidationResult(
            key="tune", data=self.ds.name, model=self.model.name, options=options)

        new_model_name.disabled = False
        table = self.search_result.table
        table = table.iloc[:, :table.shape[1] - (len(metrics) + 1)].reset_index()
        for metric in metrics:
            table[metric] = table[metric].astype(float).round(4)
        first = metrics[0]
        sort_asc = bool(table[first].iloc[0] > table[first].iloc[-1])
        headers = [{"text": str(column), "value": str(column)} for column in table.columns]
        headers.append({"text": "Register", "value": "register"})
        self.result_table.items = _tables.frame_items(table)
        self.result_table.headers = headers
        self.result_table.sort_metric = first
        self.result_table.sort_asc = sort_asc

    def _get_search_space(self, min_, max_, grid_, method, integer, transform):
        """The candidate values of one tuned parameter: ``grid_`` points from ``min_`` to
        ``max_`` on a linear, logarithmic or exponential scale (integers when ``integer``)."""
        if grid_ is None:
            if integer:
                raise ValueError("n_grid cannot be None when type is integer")
            if method == "Grid":
                raise ValueError("n_grid cannot be None when method is grid")
            grid_ = _RANDOM_POINTS
        if grid_ == 1:
            return [int(round(min_))] if integer else [min_]
        if grid_ < 1:
            raise ValueError("n_grid must larger than 0")
        if min_ > max_:
            raise ValueError("Min value cannot be larger than max value")
        if transform == "Linear":
            if integer:
                step = float(math.floor((max_ - min_) / (grid_ - 1)))
                if step == 0:
                    raise ValueError("n_grid of integer should be less than (max-min)")
            else:
                step = (max_ - min_) / (grid_ - 1)
            places = _decimals(step)
            points = [_round_half_even(min_ + i * step, places) for i in range(grid_)]
        elif transform == "Logarithmic":
            if min_ < 0:
                raise ValueError("Logarithm scale only allows value larger than 0")
            low, high = math.log10(max(1e-16, min_)), math.log10(max(1e-16, max_))
            step = (high - low) / (grid_ - 1)
            points = [10 ** (low + i * step) for i in range(grid_)]
        elif transform == "Exponential":
            if max_ >= 10 or min_ < 0:
                raise ValueError("Exponential scale only allows range [0,10)")
            low, high = 10 ** min_, 10 ** max_
            step = (high - low) / (grid_ - 1)
            points = [math.log10(low + i * step) for i in range(grid_)]
        else:
            raise ValueError("Unknown scaling " + repr(transform) + "; the scalings are "
                             + ", ".join(_SCALINGS) + ".")
        if integer:
            return [int(round(point)) for point in points]
        return points

    _get_leaderboard = _tables._get_leaderboard
