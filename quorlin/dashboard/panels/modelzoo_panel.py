"""The "Model Training" panel: train models of a family chosen from the model catalogue on a
registered split data set, compare them on a leaderboard and register them.

The leaderboard-table builders of the model panels live here too; the leaderboard and the
tuning panels carry the same builders.
"""
import functools
import json

import ipyvuetify as v
import numpy as np
import pandas as pd

from quorlin.utils._store.tag_sets import set_members
from quorlin.dashboard.custom_widgets import QuorlinRegisteredTable, QuorlinRegisterTable
from quorlin.dashboard.custom_widgets._common import HIDDEN_CLASS
from quorlin.testsuite.utils._board_scores import (LEADERBOARD_METRICS, RUN_TAG_LIMIT, board_frame,  # noqa: F401
                                                  cell_value, read_record, row_text, version_key,
                                                  wait_for_kept_rows, write_record)
from quorlin.dashboard.panels._scoring import scoring_problem
from quorlin.dashboard.panels._settings_form import _hide, _show
from quorlin.dashboard.panels._settings import read_setting
from quorlin.dashboard.panels.base import BasePanel
from quorlin.dashboard.panels.component import custom_snackbar, get_param_widget
from quorlin.dashboard.panels.config import MODEL_DICT, MODEL_NAME_DICT, MODEL_NAME_GENERAL, MODEL_PARAM_DICT
from quorlin.dashboard.panels.css import FORM_CLASS
from quorlin.models._model_file import missing_modules
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.utils.constants import REGRESSION
from quorlin.utils.mlflow import _collector_paused, _garbage_collected_after
from quorlin.utils.registry import MODEL_MODULES_TAG, SCORES_TAG, first_versions_of_dataset_

PARAMETER_HEADERS = ["Parameter", "Value"]

# Classes whose monotonicity lists become one constraint vector over the features.
_MONOTONE_VECTOR_CLASSES = ("QoXGBRegressor", "QoXGBClassifier", "QoLGBMRegressor", "QoLGBMClassifier",
                            "QoMoERegressor", "QoMoEClassifier")
# Classes that are told the data set's feature names and types.
_FEATURE_AWARE_CLASSES = ("QoElasticNet", "QoLogisticRegression", "QoGAMINetRegressor", "QoGAMINetClassifier")
_MONO_KEYS = ("mono_increasing_list", "mono_decreasing_list")

_SPACE_MESSAGE = "There can not be space in model name"

# Trained-model leaderboard: (columns, sort key, ascending) by task.
_REGRESSION_BOARD = (["index", "start_time", "Duration", "train MSE", "test MSE", "train MAE", "test MAE"],
                     "test MSE", True)
_CLASSIFICATION_BOARD = (["index", "start_time", "Duration", "train AUC", "test AUC", "train ACC", "test ACC"],
                         "test AUC", False)


# ---------------------------------------------------------------------- small helpers

# Hiding keeps a widget's state; the model panels hide and show through these.
hide = _hide
show = _show


def hiding_on_error(progress, handler):
    """``handler``, hiding the progress bar ``progress`` when it fails; the error goes on to the
    panel, which shows it."""

    @functools.wraps(handler)
    def run(*args, **kwargs):
        try:
            return handler(*args, **kwargs)
        except Exception:
            hide(progress)
            raise

    return run


def is_hidden(widget):
    return HIDDEN_CLASS in str(widget.class_ or "")


def error_alert(text):
    """The dense, dismissible error alert of refused input."""
    return v.Alert(children=[str(text)], type="error", dense=True, dismissible=True)


def card_title(text):
    return v.Html(tag="div", class_="text-subtitle1", style_="font-size: 20px", children=[text])


def frame_rows(frame):
    """The rows of a data frame as lists of cell values."""
    return [[cell_value(value) for value in row] for row in frame.itertuples(index=False, name=None)]


def with_seconds(rows, headers, column="Duration"):
    """``rows`` with the fitting times of ``column`` shown with their unit (seconds)."""
    if column not in headers:
        return rows
    position = headers.index(column)
    return [row[:position] + [_seconds_text(row[position])] + row[position + 1:] for row in rows]


def _seconds_text(value):
    if isinstance(value, (int, float)) and not isinstance(value, bool) and value == value:
        return repr(float(value)) + " s"
    return value


def frame_items(frame):
    """The rows of a data frame as dictionaries from column name to cell value."""
    columns = list(frame.columns)
    cells = [_column_cells(column) for _, column in frame.items()]
    return [dict(zip(columns, row)) for row in zip(*cells)]


def _column_cells(column):
    """A column's cells as ``cell_value`` gives them; a column of NumPy numbers whole at once."""
    dtype = column.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iub":
        return column.tolist()
    if isinstance(dtype, np.dtype) and dtype.kind == "f" and np.isfinite(column.to_numpy()).all():
        return column.tolist()
    return [cell_value(value) for value in column.tolist()]


def model_class_name(model_type, task_type):
    """The catalogue's class of a family: the regressor for "Regression", else the classifier."""
    pair = MODEL_NAME_DICT[model_type]
    return pair[0] if task_type == REGRESSION else pair[1]


def dataset_task_type(dataset):
    """The data set's task type, None while it holds no data."""
    if dataset._stored("data") is None:
        return None
    return dataset.task_type


def panel_model_zoo(panel):
    """A new model zoo over the panel's data set, registering in "<data set>:<experiment>"."""
    return ModelZoo(panel.ds, experiment_name=str(panel.ds.name) + ":" + str(panel.experiment.name))


def prepare_catalogue(catalogue, feature_names):
    """Offer ``feature_names`` (one shared list) in every monotonicity list of the catalogue and
    give every entry without a label its key as label."""
    names = list(feature_names)
    for key in _MONO_KEYS:
        for param_infos in catalogue.values():
            if key in param_infos:
                param_infos[key]["info"] = names
    for param_infos in catalogue.values():
        for key, param_info in param_infos.items():
            if "label" not in param_info:
                param_info["label"] = key


def one_tab(builder):
    """The tab table of a model panel: one tab without settings."""
    return {"display_name": "Training", "panel_func": builder, "update_func": None, "icon": "mdi-application",
            "output_area": [], "latest_result": None}


def registered_names(zoo):
    return zoo.list_registered_models()["Name"].tolist()


def _experiment_datasets(experiment):
    tags = experiment.get_mlflow_experiment().tags
    return [tags.get("raw_dataset")] + set_members(tags, "md_datasets")


def _registered_versions(panel, experiment_datasets=None):
    """(name, version entity) of the first version per registered model trained on the panel's data set
    (and, when given, on one of the experiment's data sets), in a few searches of the store."""
    if experiment_datasets is not None and panel.ds.name not in experiment_datasets:
        return []
    return first_versions_of_dataset_(panel.model_zoo.mlflow_client, panel.ds.name)


def _board_key(panel, name, version):
    return (str(name), str(version.version), version.run_id, str(panel.ds.name), panel.ds.version, panel.ds._state_token)


def _entry_frame(entry, catalogue=None):
    """The leaderboard row (a ``_KeptRow``) and parameter table (None when not kept) of a kept
    entry, or None.  An entry kept at the model's registration holds the model's class and every
    parameter instead of the table: the table is those of the ``catalogue`` (as ``parameter_table``)."""
    try:
        columns, row = list(entry["columns"]), list(entry["row"])
    except Exception:
        return None
    if columns[:1] != ["Model"] or len(columns) < 2 or len(row) != len(columns):
        return None
    params = entry.get("params")
    if params is None and catalogue is not None:
        try:
            kind, pairs = entry["model_params"]
            infos = catalogue.get(str(kind))
            params = {"desserts": [] if infos is None else [[str(key), str(text)] for key, text in pairs
                                                            if key in infos],
                      "headers": list(PARAMETER_HEADERS)}
        except Exception:
            params = None
    return _KeptRow(tuple(columns), row), params


class _KeptRow:
    """A leaderboard row read back from the store: the board's neighbouring kept rows of the
    same columns become one frame when the leaderboard is put together, not a frame each (a
    frame costs as much as a thousand rows in one)."""

    def __init__(self, columns, row):
        self.columns = columns
        self.row = row


def _stored_scores(panel, version):
    """The leaderboard row that an earlier panel stored in a tag of the version for the panel's
    data set version (as stores written before the record kept them), or None."""
    try:
        entry = json.loads(version.tags[SCORES_TAG])[_scores_key(panel)]
    except Exception:
        return None
    return _entry_frame(entry)


def _recorded_scores(record, version, catalogue=None):
    """The leaderboard row that the record of the panel's data set version keeps for the version, or None."""
    try:
        entry = json.loads(record[version_key(version)])
    except Exception:
        return None
    return _entry_frame(entry, catalogue)


def _scores_key(panel):
    return str(panel.ds.name) + "@" + str(panel.ds.version)


def _entry_text(frame, params, limit=RUN_TAG_LIMIT):
    """The record's text of a leaderboard row, with its parameter table when both fit the limit."""
    return _row_text([str(column) for column in frame.columns], frame.iloc[0].tolist(), params, limit)


def _row_text(columns, row, params, limit=RUN_TAG_LIMIT):
    """``_entry_text`` of the row ``row`` (its values, in the order of ``columns``)."""
    return row_text(columns, row, params, limit)


def _board_of_versions(panel, versions):
    """The leaderboard of the listed versions (name, version entity) that can score the panel's
    data set; why each other one cannot goes to ``panel.board_problems``.

    Each version is scored once per registered data set version: its row is kept in the store
    (the record of the data set version, see ``_board_scores``) and in the panel, so that opening
    the Leaderboard again, or reading the store again at each action, scores only the versions
    registered since. Those are loaded, probed and scored together, in one comparison, and their
    rows kept in a few batch writes.
    """
    cache = panel.__dict__.setdefault("_board_rows", {})
    panel.board_problems = []
    panel.board_params = {}

    def take(key, version, stored):
        frame, params = stored
        if params is None:
            params = parameter_table(panel.model_zoo._load_listed_version(version), panel.model_param_dict)
        cache[key] = (None, frame, params)

    pending = []
    for name, version in versions:
        key = _board_key(panel, name, version)
        if key in cache:
            continue
        stored = _stored_scores(panel, version)
        if stored is not None:
            take(key, version, stored)
        else:
            pending.append((name, version, key))
    if pending:
        # Rows this process's registrations are keeping, a moment away: read, not scored again.
        wait_for_kept_rows()
    record_run, record = (None, {}) if not pending else read_record(panel.model_zoo.mlflow_client, panel.ds)
    unscored = []
    for name, version, key in pending:
        stored = _recorded_scores(record, version, panel.model_param_dict)
        if stored is not None:
            take(key, version, stored)
        else:
            unscored.append((name, version, key))
    if unscored:
        # Hundreds of models loaded and scored would set off full collections of everything
        # the process holds (a notebook's fitted models); the batch's garbage is collected at
        # its end instead, once the loaded models are gone.
        with _garbage_collected_after():
            _score_unscored(panel, unscored, cache, record_run)
    frames = []
    for name, version in versions:
        problem, frame, params = cache[_board_key(panel, name, version)]
        panel.board_params[str(name)] = params
        if problem is None:
            frames.append(frame)
            # A kept row is listed without loading its model: one that this process cannot load
            # is said too.
            note = _unloadable_here(name, version)
            if note is not None:
                panel.board_problems.append(note)
        else:
            panel.board_problems.append(problem)
    if not frames:
        return pd.DataFrame()
    return sort_leaderboard(pd.concat(_taken_frames(frames), ignore_index=True))


def _unloadable_here(name, version):
    """What to say of a listed version whose model this process cannot load (a module that its
    file imports is missing here), or None."""
    missing = missing_modules([module for module in getattr(version, "tags", {}).get(MODEL_MODULES_TAG, "").split(",")
                               if module])
    if not missing:
        return None
    return ("The model '" + str(name) + "' (version " + str(version.version) + ") is listed with the scores kept "
            "at its registration, but this process cannot load it: it needs the module"
            + ("s " if len(missing) > 1 else " ") + ", ".join(repr(module) for module in missing)
            + ", which this process cannot import; install " + ("them" if len(missing) > 1 else "it")
            + " where the panels run.")


def _score_unscored(panel, unscored, cache, record_run):
    """Load, score and record the versions never scored on the panel's data set version: their
    rows (or why they could not score) go to ``cache``, and to the record in a few batch writes."""
    loaded = []
    for name, version, key in unscored:
        model = panel.model_zoo._load_listed_version(version)
        loaded.append((model, name, version, key, parameter_table(model, panel.model_param_dict)))
    names = {id(entry[0]): entry[1] for entry in loaded}
    problems = {}

    def refused(model, error):
        # Only a model whose scoring failed is probed (a prediction of a few rows, each
        # model's own): the probe says why in the panels' words, or the error stands.
        problem = scoring_problem(panel.ds, model, names[id(model)], rows=panel.choices.probe_rows())
        if problem is not None:
            problems[id(model)] = problem
        return problem is not None

    board = panel._get_leaderboard([entry[0] for entry in loaded], refused=refused)
    positions = {}
    for position, shown in enumerate(board["Model"].tolist()):
        positions.setdefault(shown, []).append(position)
    columns = [str(column) for column in board.columns]
    # The board's rows read once, not a frame taken per model.
    rows = list(board.itertuples(index=False, name=None))
    kept = []
    for model, name, version, key, params in loaded:
        if id(model) in problems:
            cache[key] = (problems[id(model)], None, params)
            continue
        taken = positions.get(str(name), [])
        if not taken:
            frame = board.iloc[taken]
            frame.index = pd.RangeIndex(0)
            cache[key] = (None, frame, params)
            kept.append((version_key(version), _entry_text(frame, params)))
            continue
        cache[key] = (None, _BoardRows(board, taken), params)
        kept.append((version_key(version), _row_text(columns, rows[taken[0]], params)))
    if kept:
        write_record(panel.model_zoo.mlflow_client, record_run, kept)


class _BoardRows:
    """Rows of one scored board kept for a model version: taken from the board together with
    the neighbouring versions' rows of the same board when the leaderboard is put together."""

    def __init__(self, board, positions):
        self.board = board
        self.positions = positions


def _taken_frames(frames):
    """``frames`` with every run of ``_BoardRows`` of one board taken as one frame of their rows
    in order, and every run of ``_KeptRow`` of the same columns as one frame of their rows (the
    same rows as a frame per version, concatenated)."""
    taken = []
    for frame in frames:
        last = taken[-1] if taken else None
        if isinstance(frame, _BoardRows) and isinstance(last, _BoardRows) and last.board is frame.board:
            taken[-1] = _BoardRows(frame.board, last.positions + frame.positions)
        elif isinstance(frame, _KeptRow) and isinstance(last, list) and last[0].columns == frame.columns:
            last.append(frame)
        else:
            taken.append([frame] if isinstance(frame, _KeptRow) else frame)
    return [part.board.iloc[part.positions] if isinstance(part, _BoardRows)
            else _kept_rows_frame(part) if isinstance(part, list) else part for part in taken]


def _kept_rows_frame(kept):
    """One frame of kept rows of the same columns."""
    return pd.DataFrame([entry.row for entry in kept], columns=list(kept[0].columns))


def show_board_problems(panel):
    """Show in the panel's notes row why registered models are missing from its leaderboard."""
    notes = getattr(panel, "board_notes", None)
    if notes is not None:
        notes.children = [error_alert(text) for text in getattr(panel, "board_problems", [])]


def parameter_table(model, catalogue):
    """The "Model Parameters:" table of a model: its catalogue parameters with their texts."""
    rows = []
    param_infos = catalogue.get(type(model).__name__)
    if param_infos is not None:
        rows = [[key, str(value)] for key, value in model.get_params().items() if key in param_infos]
    return {"desserts": rows, "headers": list(PARAMETER_HEADERS)}


def sort_leaderboard(frame):
    """Smallest test MSE first, else largest test AUC first; missing scores last."""
    if "test MSE" in frame.columns:
        return frame.sort_values("test MSE", ascending=True, kind="stable", na_position="last")
    if "test AUC" in frame.columns:
        return frame.sort_values("test AUC", ascending=False, kind="stable", na_position="last")
    return frame


# ---------------------------------------------------------------------- leaderboard tables
# Shared as methods by the model panels.

def _get_registered_leaderboard(self, shown=None):
    """The leaderboard of the registered models of the panel's data set within its experiment;
    with ``shown`` ("items" or "rows"), the board and its cells as its table shows them (4
    decimals, as ``frame_items`` or ``frame_rows`` gives them).

    Every opening of the Leaderboard puts the same board together from the store's record while
    the store has had no write: the board, its cells, problems and parameter tables are kept for
    the process until then (``remembered``). A board that scored a model or holds a model that
    could not score is not kept: the latter is loaded and tried again at the next opening."""
    from quorlin.utils._store.memo import registry_store, remembered, tracking_store

    def read():
        # The store's listing of hundreds of versions, without the collector (``_collector_paused``).
        with _collector_paused():
            board = _board_of_versions(self, _registered_versions(self, _experiment_datasets(self.experiment)))
        # Rows scored here, not read from the record, depend on the data set this process holds.
        scored = any(not isinstance(entry[1], _KeptRow) for entry in self.__dict__.get("_board_rows", {}).values())
        cells = None if shown is None else _SHOWN_CELLS[shown](board.round(4))
        return board, list(self.board_problems), dict(self.board_params), scored, cells

    client = self.model_zoo.mlflow_client
    # A kept board is the store's record of the data set's version alone: what the data set holds
    # in this process counts only for the models scored, and a board that scored is not kept.
    key = (str(self.experiment.name), str(self.ds.name), str(self.ds.version), id(self.model_param_dict), shown)
    board, self.board_problems, self.board_params, _, cells = remembered(
        [registry_store(client), tracking_store(client)], "leaderboard", key, read,
        keep=lambda answer: not answer[1] and not answer[3], pickled=True)
    return board if shown is None else (board, cells)


_SHOWN_CELLS = {"items": frame_items, "rows": frame_rows}


def _get_trained_leaderboard(self):
    """The leaderboard of the registered models trained on a data set of the panel's data-set name."""
    with _collector_paused():
        return _board_of_versions(self, _registered_versions(self))


def _get_leaderboard(self, model_list, refused=None):
    """Score registered models (named "<name>-<version>") on the panel's data set as the accuracy
    test scores them (as the accuracy comparison does), on the shown metrics only, all together;
    ``refused`` as for ``accuracy_values`` (a model it leaves out has no row).

    Returns a frame with "Model" and a train and test column per shown metric.
    """
    names = ["-".join(str(model.name).split("-")[:-1]) for model in model_list]
    return sort_leaderboard(board_frame(self.ds, model_list, names, refused=refused))


def _get_registered_model_params(self):
    """Registered name -> parameter table of the version that the registered leaderboard lists
    (taken when it was scored), for the models it lists or could not score."""
    return dict(getattr(self, "board_params", {}) or {})


def _get_trained_model_params(self):
    """Zoo name -> parameter table, for every model of the panel's zoo."""
    return {name: parameter_table(self.model_zoo.get_model(name), self.model_param_dict)
            for name in list(self.model_zoo.models)}


class ModelZooPanel(BasePanel):
    """Panel for training and registering models"""

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        super().__init__(experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.choices.get_dataset_select(splitted=True)
        self.model_zoo = panel_model_zoo(self)
        self.inverse_name_dict = {name: key for key, name in MODEL_NAME_GENERAL.items()}
        self.model_type_select = v.Select(label="Model Type", items=list(MODEL_NAME_GENERAL.values()),
                                          v_model="XGBoost", dense=True, outlined=True, hide_details=True,
                                          class_="my-2", attributes={"required": True})
        info = experiment.get_dataset_info()
        self.model_type = self.inverse_name_dict[self.model_type_select.v_model]
        self.model_obj = model_class_name(self.model_type, info["task_type"])
        self.model_name = MODEL_NAME_GENERAL[self.model_type]
        if param_dict is None:
            self.param_dict = {"train": {}}
            self.settings_form.sort_out_param()
        self.switch_dict = {"train": one_tab(self._train_panel)}
        self.model_param_dict = MODEL_PARAM_DICT
        prepare_catalogue(self.model_param_dict, info["feature_names"])
        self.name_wid = v.TextField(label="Model Name", v_model=self.model_name, dense=True, outlined=True,
                                    hide_details=True, class_="ml-3 mr-3", attributes={"required": True})
        self.leaderboard_out = QuorlinRegisteredTable(style_="width: 100%")

        def delete_model(data):
            self.experiment.delete_model(name=data[0], dataset=self.ds.name)
            self._refresh_registered_table()
            if not self.leaderboard_out.desserts and self.register_card is not None:
                hide(self.register_card)

        self.leaderboard_out.on_click(self.tab_runs.guard(delete_model))
        self.repeated_model_dict = {}
        self.initial_params = []
        self.register_card = None
        self.board_notes = None
        self.board_problems = []
        self.snackbar = None

    # ------------------------------------------------------------------ form

    def _update_model_params(self):
        """Build the parameter widgets of ``model_obj`` (kept in ``initial_params``) and return
        their grid cells."""
        widgets = []
        cells = []
        for param_info in self.model_param_dict[self.model_obj].values():
            default = list(param_info["default"]) if param_info["type"] is list else param_info["default"]
            widget = get_param_widget(label=param_info["label"], default=default, type=param_info["type"],
                                      info=param_info["info"], hide_details=True, class_="my-2")
            widgets.append(widget)
            # A feature list takes half the row: in a third of a laptop's card its label
            # ("Decreasing Features") was cut, and it holds feature names.
            wide = "6" if param_info["type"] is list else "4"
            cells.append(v.Col(class_="d-flex py-0", cols="12", sm=wide, children=[widget]))
        self.initial_params = widgets
        return cells

    # ------------------------------------------------------------------ the Training tab

    def _train_panel(self):
        entry = self.switch_dict["train"]
        if entry["output_area"]:
            return
        model_train_progress = v.ProgressLinear(indeterminate=True, style_="width: 80%; margin: 20px")
        hide(model_train_progress)
        train_btn = v.Btn(color="primary", block=True, children=["Train"])
        cells = self._update_model_params()
        table_out = QuorlinRegisterTable(style_="width: 100%")

        def register_model(data):
            table_out.disable_click = True
            show(self.register_card)
            self.experiment.register_model(name=data[0], modelzoo=self.model_zoo)
            self._refresh_registered_table()
            self.snackbar.v_model = True
            table_out.disable_click = False

        table_out.on_click(self.tab_runs.guard(register_model))
        param_card = v.Card(class_="px-4 pt-4 my-1", children=[
            card_title("Model Parameters"), v.Row(align="center", class_=FORM_CLASS, children=cells)])
        trained_card = v.Card(class_="px-4 pt-4 my-1", children=[
            card_title("Trained Model Leaderboard"), v.Row(align="center", children=[table_out])])
        self.register_card = v.Card(class_="px-4 pt-4 my-1", children=[
            card_title("Registered Model Leaderboard"), v.Row(align="center", children=[self.leaderboard_out])])
        # The name field takes a third of the row: in a quarter of a laptop's card its label was cut.
        name_row = v.Row(align="center", class_="mt-2 " + FORM_CLASS, children=[
            v.Col(class_="py-0", cols="12", sm="4", children=[self.name_wid]),
            v.Col(class_="py-0", cols="12", sm="3", children=[train_btn])])
        self.board_notes = v.Row(align="center")
        content = [param_card, name_row, v.Row(align="center", children=[model_train_progress]),
                   trained_card, self.register_card, self.board_notes]
        hide(trained_card)
        self._refresh_registered_table()
        if self.leaderboard_out.desserts:
            show(self.register_card)
        else:
            hide(self.register_card)

        def train_model(widget, event, data):
            show(model_train_progress)
            params = self._render_params()
            self.model = MODEL_DICT[self.model_obj](**params)
            typed = "" if self.name_wid.v_model is None else str(self.name_wid.v_model)
            if " " in typed:
                hide(model_train_progress)
                self.tab_runs.keep_notice(error_alert(_SPACE_MESSAGE), self.whole_panel.children[0].children[-2])
                return
            name = typed
            if typed in self.model_zoo.list_model_names():
                count = self.repeated_model_dict.get(typed)
                count = 2 if count is None else count + 1
                self.repeated_model_dict[typed] = count
                name = typed + "_v" + str(count)
            self.model.name = name
            self.model_zoo.add_model(self.model, name=name, bound_threads=True)
            self.model_zoo.train(name)
            hide(model_train_progress)
            board = self._trained_board()
            table_out.desserts = with_seconds(frame_rows(board), list(board.columns))
            table_out.headers = list(board.columns)
            table_out.item_to_edit = self._get_trained_model_params()
            show(trained_card)

        train_btn.on_event("click", self.tab_runs.guard(hiding_on_error(model_train_progress, train_model)))
        entry["output_area"] = content

    def _trained_board(self):
        """The zoo's leaderboard as the trained-model table shows it."""
        board = self.model_zoo.leaderboard().reset_index()
        if "test MSE" in board.columns:
            columns, key, ascending = _REGRESSION_BOARD
        elif "test AUC" in board.columns:
            columns, key, ascending = _CLASSIFICATION_BOARD
        else:
            columns, key, ascending = [c for c in ("index", "start_time", "Duration") if c in board.columns], None, True
        board = board[columns].copy()
        for column in columns[2:]:
            board[column] = pd.to_numeric(board[column], errors="coerce").astype(float).round(4)
        if key is not None:
            board = board.sort_values(key, ascending=ascending, kind="stable", na_position="last")
        return board.rename(columns={"index": "Model", "start_time": "Start Time"})

    def _refresh_registered_table(self):
        board, rows = self._get_registered_leaderboard(shown="rows")
        show_board_problems(self)
        self.leaderboard_out.desserts = rows
        self.leaderboard_out.headers = [str(column) for column in board.columns]
        self.leaderboard_out.item_to_edit = self._get_registered_model_params()

    _get_registered_leaderboard = _get_registered_leaderboard

    def _render_params(self):
        """The keyword parameters of ``model_obj`` read from the form."""
        params = {}
        if self.model_obj in _FEATURE_AWARE_CLASSES:
            params["feature_names"] = self.ds.feature_names
            params["feature_types"] = self.ds.feature_types
        for widget, (key, param_info) in zip(self.initial_params, self.model_param_dict[self.model_obj].items()):
            if param_info["type"] is list:
                if self.model_obj in _MONOTONE_VECTOR_CLASSES:
                    increasing = self.initial_params[-2].v_model or []
                    decreasing = self.initial_params[-1].v_model or []
                    params["monotone_constraints"] = tuple(
                        1 if name in increasing else -1 if name in decreasing else 0
                        for name in self.ds.feature_names)
                else:
                    params[key] = list(widget.v_model or [])
            elif widget.v_model == "None":
                params[key] = None
            else:
                params[key] = read_setting(param_info, widget.v_model, key)
        if self.model_type == "catboost":
            params["silent"] = True
        if self.model_type == "lgbm":
            params["verbose"] = -1
        return params

    _get_registered_model_params = _get_registered_model_params
    _get_trained_model_params = _get_trained_model_params
    _get_trained_leaderboard = _get_trained_leaderboard

    # ------------------------------------------------------------------ assembly

    def _place_snackbar(self):
        # The block under the drawer's settings heading holds the notice; rebuilding the tab
        # empties that block, so the notice is put back after every rebuild.
        block = self.whole_panel.children[0].children[-2]
        if self.snackbar not in block.children:
            block.children = list(block.children) + [self.snackbar]

    def show_panel(self):
        """Get whole model panel"""
        navigator_list = self.navigator(title="Model Training",
                                        select_list=[self.dataset_select, self.model_type_select])
        self.panel_template(navigator_list)
        self.tab_runs.initialize_panel()
        self.snackbar = custom_snackbar("Model Registered")
        self._place_snackbar()

        def connect_data(widget, event, data):
            name = self.choices.load_chosen_dataset(data)
            self.model_zoo = panel_model_zoo(self)
            self.model = None
            self.model_obj = model_class_name(self.model_type, dataset_task_type(self.ds))
            self.tab_runs.initialize_panel()
            self._place_snackbar()

        def change_model_type(widget, event, data):
            self.model = None
            self.model_type = self.inverse_name_dict[data]
            self.model_obj = model_class_name(self.model_type, dataset_task_type(self.ds))
            self.model_name = MODEL_NAME_GENERAL[self.model_type]
            # While the loading alert stands in for the tab there is no form to rebuild.
            if self.switch_dict["train"]["output_area"]:
                cells = self._update_model_params()
                param_card = self.whole_panel.children[1].children[0].children[0]
                param_card.children[1].children = cells
            self.name_wid.v_model = self.model_name

        self.dataset_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        self.model_type_select.on_event("change", self.tab_runs.guard(change_model_type))
        return self.whole_panel

    _get_leaderboard = _get_leaderboard
