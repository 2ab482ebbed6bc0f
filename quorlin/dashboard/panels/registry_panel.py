"""The registry hub: a panel over the registered data sets and the dashboard's experiments,
with upload, detail views and deletions."""
import ast
import copy
import io
import math
import posixpath

import numpy as np
import pandas as pd
import ipyvuetify as v

from quorlin.dashboard._display import display_text
from quorlin.dashboard.custom_widgets import QuorlinFileInput, RegistryWidget
from quorlin.utils._store.tag_sets import EMPTY_SET_TEXTS, link_parts, set_members
from quorlin.utils._store.staging import delete_steps
from quorlin.dashboard.experiment import BUILTIN_DATASETS, Experiment, is_state_tag
from quorlin.dashboard.panels import css
from quorlin.dashboard.panels.base import BasePanel, _is_registered
from quorlin.dashboard.panels.component import custom_snackbar
from quorlin.dashboard.panels.config import MODEL_PARAM_DICT
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.data.utils._csv_header import refuse_repeated_header
from quorlin.data.utils._csv_rows import read_csv
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.utils.constants import QUORLIN_DATASET_TAG, QUORLIN_MODEL_TAG
from quorlin.utils.helper import convert_timestamp_to_datetime
from quorlin.utils.mlflow import (OWN_EXPERIMENT_TAG, client_lock, get_mlflow_config, hold_sessions_whole,
                                  is_own_experiment)
from quorlin.utils.registry import (_entry, _user_tags, first_version_tags_, holds_runs_of_others_,
                                    list_registered_data_, model_has_version_, model_versions_by_name_,
                                    model_versions_of_datasets_, versions_named_)
from lumaplot._streams import say



# The rows of a split that the hub's preview shows.
_PREVIEW_ROWS = 10


def _header(text, value, first=False):
    header = {"text": text, "value": value}
    if first:
        header["align"] = "start"
        header["sortable"] = False
    return header


EXPERIMENT_HEADERS = [
    _header("Name", "name", first=True),
    _header("Last Update Time", "last_update_time"),
    _header("DataSet", "dataset"),
    _header("Detail", "view_detail"),
    _header("Processing", "view_processing"),
    _header("Model", "view_model"),
    _header("Testsuite", "view_testsuite"),
    _header("Delete", "delete"),
]
DATASET_HEADERS = [
    _header("Name", "Name", first=True),
    _header("Updated Time", "Updated Time"),
    _header("Detail", "view_detail"),
    _header("Delete", "delete"),
]
PARAMETER_HEADERS = [{"text": "Parameter", "value": "Parameter"}, {"text": "Value", "value": "Value"}]

# Splits that every data set has; only the extra splits can be deleted.
_BASE_SPLITS = ("main", "train", "test")


def _all_crumb():
    return {"text": "All", "disabled": False, "href": "all"}


def _crumb(text, disabled):
    return {"text": text, "disabled": disabled, "href": text}


def _plain(value):
    """A cell value the page can take: NumPy scalars as numbers, missing values as None."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def _first_version_tags(dataset, name):
    versions = dataset.list_registered_data(name=name)
    return versions["Tags"].iloc[0] if len(versions) else {}


def _read_uploaded_csv(content):
    """The frame of an uploaded CSV file's bytes ``content``; a ``ValueError`` that says what is
    wrong with the file."""
    if not content or content.isspace():
        raise ValueError("The file is empty: a CSV file with a header row is needed.")
    try:
        text = content.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ValueError("The file is not UTF-8 text (byte " + hex(content[error.start]) + " at position "
                         + str(error.start) + "): save it as a UTF-8 CSV file.") from None
    if "\x00" in text:
        raise ValueError("The file is not a CSV text file: it holds binary data.")
    try:
        frame = read_csv(io.StringIO(text))
    except pd.errors.EmptyDataError:
        raise ValueError("The file has no columns: a CSV file with a header row is needed.") from None
    except pd.errors.ParserError as error:
        raise ValueError("The file is not well-formed CSV: " + str(error).strip()) from None
    refuse_repeated_header(frame, lambda **overrides: pd.read_csv(io.StringIO(text), **overrides), {},
                           "the file")
    return frame


def _quoted(names):
    names = ['"' + str(name) + '"' for name in names]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


# A confirmation names this many entries of a long list and counts the rest: a data set of
# hundreds of models would otherwise fill the dialog with their names.
_NAMED_FEW = 3


def _few_quoted(names):
    """``_quoted`` of ``names``, or of the first few of a long list followed by the count of the others."""
    names = list(names)
    if len(names) <= _NAMED_FEW + 1:
        return _quoted(names)
    return ", ".join('"' + str(name) + '"' for name in names[:_NAMED_FEW]) + " and " + str(
        len(names) - _NAMED_FEW) + " more"


def _counted(count, word):
    return str(count) + " " + word + ("" if count == 1 else "s")


def _gone_models(models, whose="it", why=""):
    """What is said of the models ``models`` that an experiment linked and that are no longer
    registered: ``whose`` names the experiment, ``why`` follows "no longer registered"."""
    one = len(models) == 1
    return ("The model" + ("" if one else "s") + " " + _few_quoted(models) + " that " + whose + " linked "
            + ("is" if one else "are") + " no longer registered" + why + ".")


def _what_a_reset_takes(name, processed, models, tests, deleted=False, gone=()):
    """What resetting (or, ``deleted``, deleting) the experiment ``name`` takes with it, in the
    confirmation's words: the processed data sets and models it lists, its registered results,
    and the models it linked that are ``gone`` (no longer registered: nothing of them stays)."""
    text = _what_a_reset_keeps(name, processed, models, tests, deleted)
    if not gone:
        return text
    return _gone_models(list(gone)) if text is None else text + " " + _gone_models(list(gone))


def _what_a_reset_keeps(name, processed, models, tests, deleted):
    listed = []
    if processed:
        listed.append("processed data set" + ("" if len(processed) == 1 else "s") + " " + _few_quoted(processed))
    if models:
        listed.append("model" + ("" if len(models) == 1 else "s") + " " + _few_quoted(models))
    results = "its " + _counted(tests, "registered test result") + (" is" if tests == 1 else " are") + " deleted"
    one = len(processed) + len(models) == 1
    kept = ("stays registered, but no panel lists it any more" if one
            else "stay registered, but no panel lists them any more")
    if deleted:
        text = "Its " + " and its ".join(listed) + " " + kept if listed else ""
        text += (", and " + results if text else results[0].upper() + results[1:]) if tests else ""
        return text + "." if text else None
    text = "The experiment " + _quoted([name]) + " is reset with it"
    if listed:
        text += ": it no longer lists its " + " and its ".join(listed)
        text += " (" + ("it " if one else "they ") + kept + ")"
    if tests:
        text += (", and " if listed else ": ") + results
    return text + "."


# The hub's opening looks up the latest links of each experiment while no more experiments than
# this link models (a search of a name is a few milliseconds, a search of every version of a
# store of a thousand models some fifty), and this many links of each.
_PROBED_EXPERIMENTS = 8
_PROBED_LINKS = 2


def _registered_pairs(mlflow_client):
    """(data set, model) of each registered model version: one search of the store."""
    return {(version.tags.get("dataset"), name)
            for name, versions in model_versions_by_name_(mlflow_client).items() for version in versions}


def _read_links(tags, registered):
    """The model names of an experiment's links, as (those with a version on the link's data
    set, those without) against the ``registered`` pairs, each name once, in link order."""
    live, gone = [], []
    for member in set_members(tags, "models"):
        parts = link_parts(member)
        model = member if parts is None else parts[1]
        names = live if parts in registered else gone
        if model not in names:
            names.append(model)
    return live, [model for model in gone if model not in live]


def _gone_from_view(models):
    """What the model view says of the models the experiment linked that are no longer registered."""
    one = len(models) == 1
    return _gone_models(models, "the experiment", " (deleted, or " + ("its" if one else "their")
                        + " registration stopped before the version was made): "
                        + ("it is" if one else "they are") + " not listed")


def _deleted_elsewhere(name):
    """What the hub says of a listed data set that the store no longer holds (another hub, a
    notebook or a cell deleted it since the list was read)."""
    return ("The data set '" + str(name) + "' is no longer registered (it was deleted elsewhere: in another registry "
            "hub, a notebook or a cell)")


def _done_without(dataset, done):
    """What the hub says once it changed an experiment whose raw data set ``dataset`` is no
    longer registered: ``done`` says what it did all the same."""
    return _deleted_elsewhere(dataset) + ": " + done + " without it."


def _detail_without(dataset, shown, shown_registered):
    """What the experiment's Detail view says when its raw data set ``dataset`` is no longer
    registered; ``shown`` is the data set whose sizes the view lists (the raw one, or the
    processed one that Data Processing registered)."""
    text = _deleted_elsewhere(dataset)
    if shown == dataset:
        return text + ": there are no sizes to show. Delete clears the experiment without it."
    if not shown_registered:
        return (text + ", nor is its processed data set '" + str(shown) + "': there are no sizes to show. Delete "
                "clears the experiment without them.")
    return (text + ": the sizes shown are those of its processed data set '" + str(shown) + "', which stays "
            "registered.")


def _registered_upload(file_name, name, kind, parent):
    """What the hub says once an upload whose dialog was closed is registered."""
    uploaded = "The file" if file_name is None else "The file '" + str(file_name) + "'"
    if kind == "Main":
        where = "the data set '" + str(name) + "'"
    else:
        where = "the split '" + str(name) + "' of the data set '" + str(parent) + "'"
    return "Data Registered: " + uploaded + ", uploaded in the Upload Data dialog, is registered as " + where + "."


def _file_stem(file_name):
    """The proposed register name of an uploaded file: its last path component less 4 characters."""
    base = posixpath.basename(str(file_name).replace("\\", "/"))
    return base[:-4]


def _is_dashboard_experiment(experiment):
    """Whether the hub lists the experiment: one of the dashboard's that the toolkit made (by its
    tags), not one of the registrations' nor the hub's own, and never a user's own."""
    tags = experiment.tags
    return (is_own_experiment(experiment) and "register_purpose" not in tags
            and QUORLIN_DATASET_TAG not in (experiment.name, tags.get(OWN_EXPERIMENT_TAG))
            and experiment.name != "Default")




def _model_delete_refusal(mlflow_client, name, dataset):
    """Why the hub's Delete of the model ``name`` of the data set ``dataset`` deletes no version,
    or None when it deletes one: the model is not the toolkit's (a user's own, made with the
    tracking library's client, is never deleted), or it has no such version any more."""
    entry = _entry(mlflow_client, str(name))
    if entry is not None and entry.tags.get("artifact_type") != QUORLIN_MODEL_TAG:
        return ("The model '" + str(name) + "' is not deleted: quorlin did not register it (it was made with "
                "MLflow's own client, say), and the hub deletes only what quorlin registered.")
    if entry is None or not any(version.tags.get("dataset") == str(dataset)
                                for version in versions_named_(mlflow_client, str(name))):
        return ("The model '" + str(name) + "' has no registered version on the data set '" + str(dataset)
                + "' any more (it was deleted elsewhere: in another registry hub, a notebook or a cell): the hub "
                "now lists the models registered.")
    return None


class RegistryPanel(BasePanel):
    """Panel for managing registry"""

    def __init__(self):
        experiment = Experiment(name=QUORLIN_DATASET_TAG)
        super().__init__(experiment=experiment, panel_height=300)
        # The store's client of the hub's own experiment: the user's MLflow session is left alone.
        self.mlflow_client = experiment.mlflow_client
        self.exp = None
        self.exp_dict = None
        self.all_dataset_list = []
        self.fs_list = []
        self.models = []
        self.gone_models = []
        self.param_dict = {"datasets": {}, "experiments": {}}
        self.settings_form.sort_out_param()
        self.switch_dict = {
            "datasets": {"panel_func": self._datasets_panel, "update_func": None, "icon": "mdi-grid",
                         "display_name": "DataSet", "output_area": [], "latest_result": None},
            "experiments": {"panel_func": self._experiments_panel, "update_func": None, "icon": "mdi-test-tube",
                            "display_name": "Experiment", "output_area": [], "latest_result": None},
        }
        self.exp_registry_widget = RegistryWidget()
        self.ds_registry_widget = RegistryWidget()
        self._registry_zoo = None
        self._parent_dataset_wid = None
        self._index_page_()
        self._dataset_page_()

    # ------------------------------------------------------------------ tabs and pages

    def _experiments_panel(self):
        if not self.switch_dict["experiments"]["output_area"]:
            self.switch_dict["experiments"]["output_area"] = [self.exp_registry_widget]
        self._index_page_()

    def _get_experiments_(self):
        self.exps = []
        experiments = [experiment for experiment in self.mlflow_client.search_experiments()
                       if _is_dashboard_experiment(experiment)]
        with_models = self._experiments_with_models(experiments)
        for experiment in experiments:
            tags = experiment.tags
            # An experiment made in the store without the dashboard's tags lists as an empty one.
            raw = tags.get("raw_dataset", "")
            processed = set_members(tags, "md_datasets")
            models = experiment.experiment_id in with_models
            tags = {key: value for key, value in tags.items() if not is_state_tag(key) and key != OWN_EXPERIMENT_TAG}
            creation_time = convert_timestamp_to_datetime(experiment.creation_time)
            last_update_time = convert_timestamp_to_datetime(experiment.last_update_time)
            suite = TestSuite(name=experiment.name)
            self.exps.append({
                "id": experiment.experiment_id,
                "name": experiment.name,
                "creation_time": creation_time,
                "last_update_time": last_update_time,
                "dataset": raw,
                "tags": display_text(dict(tags)),
                "disable_detail": raw == "",
                "disable_processing": not processed,
                "disable_model": not models,
                "disable_testsuite": len(suite.list_registered_tests()) == 0,
            })

    def _experiments_with_models(self, experiments):
        """The ids of the ``experiments`` that link a model that is registered (has a version on
        the link's data set): a link to a model that is gone is none.

        While the experiments that link models are few, the latest links of each are looked up
        (one search of a name each); otherwise, and for an experiment whose latest links are all
        gone, the links are read against one search of the store's versions."""
        linking = {}
        for experiment in experiments:
            parts = [link_parts(member) for member in set_members(experiment.tags, "models")]
            parts = [part for part in parts if part is not None]
            if parts:
                linking[experiment.experiment_id] = parts
        found, undecided = set(), []
        if len(linking) > _PROBED_EXPERIMENTS:
            undecided = list(linking)
        else:
            for experiment_id, parts in linking.items():
                latest = parts[-_PROBED_LINKS:]
                if any(model_has_version_(self.mlflow_client, model, dataset) for dataset, model in reversed(latest)):
                    found.add(experiment_id)
                elif len(parts) > len(latest):
                    undecided.append(experiment_id)
        if undecided:
            registered = _registered_pairs(self.mlflow_client)
            found.update(experiment_id for experiment_id in undecided
                         if any(part in registered for part in linking[experiment_id]))
        return found

    def _index_page_(self):
        self._get_experiments_()
        widget = self.exp_registry_widget
        widget.headers = EXPERIMENT_HEADERS
        widget.items = self.exps
        widget.handle_go_back = self.tab_runs.guard(self._go_back_)
        widget.handle_view_detail_item = self.tab_runs.guard(self._view_detail_)
        widget.handle_view_processing_item = self.tab_runs.guard(self._view_processing_)
        widget.handle_view_model_item = self.tab_runs.guard(self._view_model_)
        widget.handle_view_testsuite_item = self.tab_runs.guard(self._view_testsuite_)
        widget.handle_delete_item = self.tab_runs.guard(self._delete_experiment_)
        widget.describe_delete = self.tab_runs.guard(self._what_an_experiment_delete_takes)

    def _get_all_datasets(self, splitted=None):
        """The rows of the registered data sets, newest first.

        By default every data set registered by a user, split or not (a data set is best
        registered once split, as its models are trained); the processed data sets that the
        Data Processing panel registers, recognised by their "preprocessing" tag, are left out:
        their experiment's views show them. ``splitted`` True or False lists only the data sets
        whose "splitted" tag says so (and those without the tag), processed ones included.
        """
        dataset = DataSet()
        self.all_dataset_list = []
        listing = list_registered_data_(dataset.mlflow_client, newest_first=True)
        wanted = None if splitted is None else display_text(bool(splitted))
        first_tags = first_version_tags_(dataset.mlflow_client, listing["Name"].tolist())
        for row in listing.to_dict("records"):
            row = {key: _plain(value) for key, value in row.items()}
            tags = first_tags[row["Name"]]
            row["disable_detail"] = False
            if row["Name"] in BUILTIN_DATASETS:
                row["disable_delete"] = True
            if wanted is None:
                listed = "preprocessing" not in tags
            else:
                listed = "splitted" not in tags or tags["splitted"] == wanted
            if listed:
                self.all_dataset_list.append(row)

    def _dataset_page_(self):
        self._get_all_datasets()
        widget = self.ds_registry_widget
        widget.headers = DATASET_HEADERS
        widget.items = self.all_dataset_list
        widget.handle_go_back = self.tab_runs.guard(self._go_back2_)
        widget.handle_view_detail_item = self.tab_runs.guard(self._view_dataset_)
        widget.handle_delete_item = self.tab_runs.guard(self._delete_dataset_)
        widget.describe_delete = self.tab_runs.guard(self._what_a_data_set_delete_takes)

    def _go_back_(self, page=None):
        if page == "All":
            self._index_page_()
        elif page == "DataSets":
            self._dataset_page_()
        else:
            for row in self.exps:
                if row["name"] == page:
                    self._view_model_(row)
                    return

    def _go_back2_(self, page=None):
        if page == "All":
            self._dataset_page_()
        else:
            self._view_dataset_(self.dataset_name)

    def show_panel(self):
        """Get whole registry panel"""
        navigator_list = self.navigator(title="Registry Hub", tab_area=True, select_list=[])
        self.panel_template(navigator_list)

        def switch(widget, event, data):
            self.tab_runs.switch_tab_general(data)

        self.selected_item.on_event("change", self.tab_runs.guard(switch))
        return self.whole_panel

    # ------------------------------------------------------------------ gatherers

    def _zoo(self):
        # One zoo per hub reaches the model registry; each new zoo would add an experiment.
        if self._registry_zoo is None:
            self._registry_zoo = ModelZoo(DataSet())
        return self._registry_zoo

    def _get_data_splits(self, ds_name):
        rows = []
        try:
            tags = _first_version_tags(DataSet(), ds_name)
            for split, size in ast.literal_eval(tags["data_splits"]).items():
                # Deleting "train" or "test" would remove nothing yet re-register the data set,
                # which deletes the models trained on it.
                rows.append({"Name": split, "sample_size": size, "disable_delete": split in _BASE_SPLITS})
        except Exception:
            return []
        return rows

    def _get_testsuite_(self):
        listing = TestSuite(name=self.exp.name).list_registered_tests()
        self.fs_list = []
        for _, row in listing.iterrows():
            # A result registered through the test suite itself (TestSuite(name=...).register)
            # carries only the tags it was given: its cells stay empty where a tag is missing.
            tags = row["Tags"] or {}
            item = {"ID": row["Id"], "Name": row["Name"], "update_time": row["Start Time"],
                    "dataset": str(tags.get("dataset", "")).replace("_md_" + self.exp.name, "_md"),
                    "model": str(tags.get("model", ""))}
            try:
                inputs = ast.literal_eval(tags.get("inputs", ""))
            except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
                # Inputs that do not read back (a callable, say) leave the Data cell empty.
                inputs = {}
            if isinstance(inputs, dict):
                if "dataset" in inputs:
                    item["data"] = _plain(inputs["dataset"])
                elif "test_dataset" in inputs:
                    item["data"] = _plain(inputs["test_dataset"])
            self.fs_list.append(item)

    def _get_process_steps(self, exp):
        dataset = DataSet()
        dataset.load_registered_data(name=exp["dataset"] + "_md_" + exp["name"])
        preprocessing = dataset.meta_info.tags["preprocessing"]
        settings = preprocessing["global_settings"]
        records = copy.deepcopy(preprocessing["features"])
        for record in records:
            del record["missing"]
            del record["unique"]
            name = record["name"]
            record["active"] = "Yes" if name in settings["active"] else "-"
            record["sample_weight"] = "Yes" if "sample_weight" in settings and settings["sample_weight"] == name else "-"
            record["target_feature"] = ("Yes" if "target_feature" in settings and settings["target_feature"] == name
                                        else "-")
        return records

    def _experiment_models(self):
        """The members of the experiment's "models" tag: data set, ":" and model name each, as
        ``register_model`` links them."""
        tags = self.exp.tags if self.exp is not None else {}
        return set(set_members(tags, "models"))

    def _get_models_(self):
        # The versions of the models that the experiment registered, and those trained on one of
        # its data sets, as its model panels offer them (a zoo's own register links nothing):
        # a search per data set, and no model file is read until its parameters are asked for.
        self.models = []
        self.params = {}
        linked = self._experiment_models()
        tags = self.exp.tags if self.exp is not None else {}
        own = {self.ds_name} | set(set_members(tags, "md_datasets"))
        if tags.get("raw_dataset"):
            own.add(tags["raw_dataset"])
        registered = set()
        # The versions of those data sets and of the links' only, not of every model of the store.
        datasets = own | {parts[0] for parts in map(link_parts, linked) if parts is not None}
        for name, versions in model_versions_of_datasets_(self.mlflow_client, datasets).items():
            for version in versions:
                dataset = version.tags.get("dataset")
                registered.add((dataset, name))
                if dataset in own or str(dataset) + ":" + str(name) in linked:
                    shown_tags = _user_tags(version)
                    row = {"Name": version.name, "Description": version.description, "Tags": shown_tags,
                           "Version": version.version}
                    self.models.append({key: _plain(value) for key, value in row.items()})
        # The links whose version is gone (deleted elsewhere, or a registration that stopped).
        self.gone_models = _read_links(tags, registered)[1]

    def _registered_model_params(self, row):
        """The parameter table of the listed version of a row of the model view (read once)."""
        key = (str(row["Name"]), str(row["Version"]))
        if key not in self.params:
            model = self._zoo().load_registered_model(row["Name"], version=int(row["Version"]))
            catalogue = MODEL_PARAM_DICT.get(type(model).__name__, {})
            kept = [{"Parameter": name, "Value": display_text(value)}
                    for name, value in model.get_params().items() if name in catalogue]
            self.params[key] = {"desserts": kept, "headers": copy.deepcopy(PARAMETER_HEADERS)}
        return self.params[key]

    # ------------------------------------------------------------------ views

    def _show(self, widget, headers, items, crumbs, title, **handlers):
        widget.headers = headers
        widget.items = items
        widget.breadcrumbs = [_all_crumb()] + crumbs
        widget.describe_delete = None
        widget.note = ""
        for name, handler in handlers.items():
            setattr(widget, "handle_" + name, handler)
        widget.title = title

    def _view_testsuite_(self, exp):
        self.exp = self.mlflow_client.get_experiment(exp["id"])
        self.exp_dict = exp
        self._get_testsuite_()
        self._show(self.exp_registry_widget,
                   [_header("Name", "Name", first=True), _header("Update Time", "update_time"),
                    _header("DataSet", "dataset"), _header("Model", "model"), _header("Data", "data"),
                    _header("Delete", "delete")],
                   self.fs_list, [_crumb(self.exp.name, True)], "Testsuite",
                   go_back=self._go_back_, delete_item=self._delete_testsuite_)

    def _view_processing_(self, exp):
        self.exp = self.mlflow_client.get_experiment(exp["id"])
        rows = self._get_process_steps(exp)
        self._show(self.exp_registry_widget,
                   [_header("Name", "name", first=True), _header("Type", "type"), _header("Active", "active"),
                    _header("Imputation", "imputation"), _header("Binning", "binning"),
                    _header("Encoding", "encoding"), _header("Scaling", "scaling"),
                    _header("Target", "target_feature"), _header("Sample Weight", "sample_weight")],
                   rows, [_crumb(self.exp.name, True)], "Processing", go_back=self._go_back_)

    def _view_model_(self, exp):
        self.exp = self.mlflow_client.get_experiment(exp["id"])
        self.exp_dict = exp
        self.ds_name = exp["dataset"] + "_md_" + exp["name"]
        self._get_models_()
        self._show_models_()

    def _show_models_(self):
        """The model view of the models read last (``_get_models_``)."""
        self._show(self.exp_registry_widget,
                   [_header("Name", "Name", first=True), _header("Parameters", "view_model"),
                    _header("Delete", "delete")],
                   self.models, [_crumb(self.exp.name, True)], "Model",
                   go_back=self._go_back_, view_model_item=self._view_parameter_, delete_item=self._delete_model_)
        if self.gone_models:
            self.exp_registry_widget.note = _gone_from_view(self.gone_models)

    def _view_detail_(self, exp):
        self.exp = self.mlflow_client.get_experiment(exp["id"])
        widget = self.exp_registry_widget
        widget.headers = [_header("Data", "Name", first=True), _header("Sample Size", "sample_size")]
        name = exp["dataset"] if exp["disable_processing"] else exp["dataset"] + "_md_" + exp["name"]
        widget.items = self._get_data_splits(ds_name=name)
        widget.breadcrumbs = [_all_crumb(), _crumb(self.exp.name, True)]
        widget.handle_go_back = self.tab_runs.guard(self._go_back_)
        widget.title = "Data Details"
        raw = self.exp.tags.get("raw_dataset", "")
        # A data set deleted in a cell leaves the experiment linked to it: the view says so.
        if raw in EMPTY_SET_TEXTS or _is_registered(self.mlflow_client, str(raw)):
            widget.note = ""
        else:
            widget.note = _detail_without(raw, name, bool(widget.items))

    def _view_parameter_(self, model):
        table = self._registered_model_params(model)
        self._show(self.exp_registry_widget, table["headers"], table["desserts"],
                   [_crumb(self.exp.name, False), _crumb(model["Name"], True)], "Parameters",
                   go_back=self._go_back_)

    def _view_dataset_(self, dataset):
        self.dataset_name = dataset
        widget = self.ds_registry_widget
        widget.headers = [_header("Data", "Name", first=True), _header("Sample Size", "sample_size"),
                          _header("Preview", "view_processing"), _header("Delete", "delete")]
        widget.items = self._get_data_splits(ds_name=dataset["Name"])
        widget.breadcrumbs = [_all_crumb(), _crumb(dataset["Name"], True)]
        widget.handle_go_back = self.tab_runs.guard(self._go_back2_)
        widget.handle_view_processing_item = self.tab_runs.guard(self._view_perview_)
        widget.handle_delete_item = self.tab_runs.guard(self._delete_detail_)
        widget.describe_delete = None
        widget.title = "Data Details"

    def _view_perview_(self, dataset):
        from quorlin.data._dataset.stored import registered_head

        # The rows shown are read alone; the whole data set only where they cannot be.
        head = registered_head(DataSet(), self.dataset_name["Name"], dataset["Name"], _PREVIEW_ROWS)
        if head is None:
            loaded = DataSet()
            loaded.load_registered_data(name=self.dataset_name["Name"])
            raw_columns = loaded._stored("raw").columns
        else:
            loaded, raw_columns = head
        headers = [{"text": str(column), "value": str(column)} for column in raw_columns]
        frame = pd.DataFrame(loaded.get_data(dataset=dataset["Name"]),
                             columns=loaded.all_feature_names).head(_PREVIEW_ROWS)
        items = [{str(key): _plain(value) for key, value in row.items()} for row in frame.to_dict("records")]
        self._show(self.ds_registry_widget, headers, items,
                   [_crumb(self.dataset_name["Name"], False), _crumb(dataset["Name"], True)], "Preview",
                   go_back=self._go_back2_)

    # ------------------------------------------------------------------ deletions

    def _experiment_records(self):
        """(name, tags) of the dashboard's experiments in the store, read anew."""
        records = []
        for experiment in self.mlflow_client.search_experiments():
            if not _is_dashboard_experiment(experiment):
                continue
            records.append((experiment.name, dict(experiment.tags)))
        return records

    def _what_a_reset_of_takes(self, name, tags, deleted=False):
        processed = list(set_members(tags, "md_datasets"))
        # A linked model that is no longer registered stays nowhere: it is said apart.
        registered = _registered_pairs(self.mlflow_client) if set_members(tags, "models") else set()
        models, gone = _read_links(tags, registered)
        tests = len(TestSuite(name=name).list_registered_tests())
        return _what_a_reset_takes(name, processed, models, tests, deleted=deleted, gone=gone)

    def _what_a_data_set_delete_takes(self, dataset):
        """The confirmation's account of a data set's delete: each experiment that has it as raw
        data set is reset (``_reset_experiments_of``), with what each loses."""
        name = dataset.get("Name") if isinstance(dataset, dict) else None
        said = [self._what_a_reset_of_takes(experiment, tags)
                for experiment, tags in sorted(self._experiment_records(), key=lambda record: record[0])
                if tags.get("raw_dataset") == name]
        if name is not None and not _is_registered(self.mlflow_client, str(name)):
            said.insert(0, _deleted_elsewhere(name) + ": Delete takes it off the list.")
        return " ".join(said) if said else "No experiment uses it."

    def _what_an_experiment_delete_takes(self, item):
        name = item.get("name") if isinstance(item, dict) else None
        for experiment, tags in self._experiment_records():
            if experiment == name:
                said = self._what_a_reset_of_takes(experiment, tags, deleted=True)
                raw = tags.get("raw_dataset", "")
                if raw not in EMPTY_SET_TEXTS and not _is_registered(self.mlflow_client, str(raw)):
                    gone = _deleted_elsewhere(raw) + ": Delete clears the experiment without it."
                    said = gone if said is None else gone + " " + said
                return said
        return None

    def _opened_for_change(self, name):
        """The experiment ``name`` opened to change its records (reset or delete it, delete a model
        or a result of it), and its raw data set when that is no longer registered (else None).

        Every change of an experiment that the hub makes opens it here, without loading its raw
        data set: none of them reads it, and one deleted in a cell would stop them all."""
        experiment = Experiment._opened_without_data(name)
        raw = experiment.get_mlflow_experiment().tags.get("raw_dataset", "")
        if raw in EMPTY_SET_TEXTS or _is_registered(self.mlflow_client, str(raw)):
            return experiment, None
        return experiment, raw

    def _delete_experiment_(self, item):
        experiment, gone = self._opened_for_change(item["name"])
        # Cleared and deleted as one step: a Ctrl-C waits until it is deleted, and a kill meanwhile
        # leaves it for the store's next opening to finish. Its results go with the clearing; a
        # run of a user's keeps it.
        with client_lock(self.mlflow_client):
            steps = experiment._clear_steps()
            kept = holds_runs_of_others_(self.mlflow_client, experiment.experiment_id,
                                         besides=[step[1] for step in steps if step[0] == "run"])
            if not kept:
                steps.append(("experiment", experiment.experiment_id))
            delete_steps(self.mlflow_client, steps)
        self._index_page_()
        if kept:
            self.tab_runs.say_first("The experiment '" + str(item["name"]) + "' is cleared but not deleted: it holds "
                                    "runs that quorlin did not register (logged with MLflow's own client), which "
                                    "stay with it.")
        elif gone is not None:
            self.tab_runs.say_first(_done_without(gone, "the experiment '" + str(item["name"]) + "' is deleted"))

    def _delete_testsuite_(self, fs):
        experiment, gone = self._opened_for_change(self.exp.name)
        experiment.delete_testsuite(name=fs["Name"], run_id=fs["ID"])
        self._view_testsuite_(self.exp_dict)
        if gone is not None:
            self.tab_runs.say_first(_done_without(gone, "the result '" + str(fs["Name"]) + "' of the experiment '"
                                                  + str(self.exp.name) + "' is deleted"))

    def _delete_model_(self, model):
        # A row's own data set: the view lists models of the raw data set beside the processed one's.
        dataset = (model.get("Tags") or {}).get("dataset") or self.ds_name
        experiment, gone = self._opened_for_change(self.exp.name)
        # Read before the delete, which takes nothing of what it cannot delete and says nothing.
        refusal = _model_delete_refusal(self.mlflow_client, model["Name"], dataset)
        experiment.delete_model(name=model["Name"], dataset=dataset)
        if refusal is None:
            # Only its rows leave the view read last: reading every model of the experiment
            # again costs what the store holds. A change made elsewhere meanwhile shows at the
            # view's next reading; a refused delete reads it now, as its message says.
            self._drop_model_rows_(str(model["Name"]), str(dataset))
        else:
            self._view_model_(self.exp_dict)
        if refusal is not None:
            self.tab_runs.say_first(refusal)
        elif gone is not None:
            self.tab_runs.say_first(_done_without(gone, "the model '" + str(model["Name"]) + "' of the experiment '"
                                                  + str(self.exp.name) + "' is deleted"))

    def _drop_model_rows_(self, name, dataset):
        """The model view without the rows of the versions of ``name`` on ``dataset`` (all of them
        deleted), nor their parameters read (a name registered again starts at version 1)."""
        def deleted(row):
            return (str(row["Name"]) == name
                    and str((row.get("Tags") or {}).get("dataset") or self.ds_name) == dataset)

        self.models = [row for row in self.models if not deleted(row)]
        self.params = {key: table for key, table in self.params.items() if key[0] != name}
        self._show_models_()

    def _delete_detail_(self, detail):
        loaded = DataSet()
        # Load, change and register again as one step: another process's new version in
        # between would otherwise be replaced by this one without its change.
        with client_lock(loaded.mlflow_client):
            loaded.load_registered_data(name=self.dataset_name["Name"])
            # Only an extra split is removed (and the data set registered again without it).
            if detail["Name"] in loaded.get_extra_data_list():
                loaded.delete_extra_data(name=detail["Name"])
                loaded.register(name=self.dataset_name["Name"], override=True)
        self._view_dataset_(self.dataset_name)

    def _reset_experiments_of(self, dataset_name):
        """Clear every experiment whose raw data set is ``dataset_name``, saying so for each.

        Only those that the list read just before links to it are opened (``_opened_for_change``:
        an experiment whose own data set was deleted in a cell must not stop this reset).
        """
        with client_lock(self.mlflow_client):
            steps, reset = self._reset_steps_of(dataset_name)
            self._reset(steps, reset, dataset_name)

    def _reset_steps_of(self, dataset_name):
        """The deletion steps that clear every experiment of the list read last whose raw data set
        is ``dataset_name`` (read anew), and those experiments' names."""
        opened = [(row["name"], self._opened_for_change(row["name"])[0]) for row in self.exps
                  if row["dataset"] == dataset_name]
        steps, reset = [], []
        for name, experiment in opened:
            tags = experiment.get_mlflow_experiment().tags
            if tags.get("raw_dataset") == dataset_name:
                steps.extend(experiment._clear_steps(tags))
                reset.append(name)
        return steps, reset

    def _reset(self, steps, reset, dataset_name):
        # The resets (and what else ``steps`` deletes) as one step: a Ctrl-C waits until they are
        # done, and a kill meanwhile leaves them for the store's next opening to finish.
        delete_steps(self.mlflow_client, steps)
        for name in reset:
            say("Experiment " + name + " is reset because it is related to data " + dataset_name)

    def _delete_dataset_(self, dataset):
        name = dataset["Name"]
        self._get_experiments_()
        gone = False
        with client_lock(self.mlflow_client):
            steps, reset = self._reset_steps_of(name)
            try:
                steps += DataSet()._deletion_steps(name)
            except ValueError:
                if _is_registered(self.mlflow_client, str(name)):
                    raise
                # Deleted elsewhere since the list was read: its row goes, and the hub says why.
                gone = True
            # The experiments' resets and the data set's delete as one step.
            self._reset(steps, reset, name)
        self._dataset_page_()
        if gone:
            self.tab_runs.say_first(_deleted_elsewhere(name) + ": the hub now lists the data sets registered.")

    # ------------------------------------------------------------------ upload

    def _refresh_datasets_(self):
        """Read the registered data sets again: into the table when it shows its first page (a
        detail page that is open stays as it is), and into the upload form's choice of data set."""
        if self.ds_registry_widget.page == "All":
            self._dataset_page_()
        else:
            self._get_all_datasets()
        if self._parent_dataset_wid is not None:
            self._parent_dataset_wid.items = [row["Name"] for row in self.all_dataset_list]

    def _say_outside_dialog(self, text, kind):
        """Say ``text`` (an "info" or an "error") above what the hub shows, until its next action:
        the end of an upload whose dialog was closed meanwhile, which the dialog cannot say."""
        alert = v.Alert(children=[text], type=kind, dense=True, dismissible=True)
        area = self._main_area()
        area.children = [alert] + list(area.children)
        # Taken out of the area (not only hidden) by the next action: the hub's area is not refilled.
        self.tab_runs.keep_notice(alert, area, placed=True)

    def _datasets_panel(self):
        # At every opening, a data set registered since (in a cell, a panel or another hub) shows.
        self._refresh_datasets_()
        if self.switch_dict["datasets"]["output_area"]:
            return
        select_look = {"class_": "my-2", "required": True, "dense": True, "outlined": True, "hide_details": True}
        register_btn = v.Btn(color="primary", class_="mt-3", style_="width: 100%", children=["Register"],
                             disabled=True)
        data_type_select = v.Select(v_model="Main", label="Data Type", items=["Main", "Extra"], **select_look)
        parent_choices = [row["Name"] for row in self.all_dataset_list]
        parent_dataset_wid = v.Select(v_model=None, label="Dataset", items=parent_choices, **select_look)
        self._parent_dataset_wid = parent_dataset_wid
        register_name_wid = v.TextField(label="Data Name", class_="", v_model="Dataset", required=True,
                                        hide_details=True, dense=True, outlined=True)
        override = v.Checkbox(label="Override", hide_details=True, dense=True, v_model=False)
        file_input_wid = QuorlinFileInput(style_="width: 100%", loading=False, hide_details=True,
                                          placeholder="Select a csv file", multiple=False, label="CSV File",
                                          busy_button=register_btn)
        snackbar = custom_snackbar("Data Registered", absolute=True, left=False)
        error_snackbar = custom_snackbar("", color="error", absolute=True, left=False)
        # What the upload of a file chosen is, for the words said outside a closed dialog.
        chosen = {}

        def closed():
            return popup_widget.v_model is not True

        def refused(message, lasting=False):
            # A refusal that the dialog may not show now (an upload that lost its page, a dialog
            # closed meanwhile) stays until it is closed or the next choice.
            error_snackbar.timeout = 0 if lasting or closed() else 4000
            error_snackbar.children = [str(message)] + list(error_snackbar.children[1:])
            snackbar.v_model = False
            error_snackbar.v_model = True
            if closed():
                self._say_outside_dialog(str(message), "error")

        def reading(busy):
            # While the file comes, the button waits and the field shows the chunks' progress.
            register_btn.loading = busy
            register_btn.disabled = busy or not file_input_wid.file_info
            file_input_wid.show_progress = busy

        def register_read(content):
            reading(False)
            # Parsing is inside the guard: a file that is not UTF-8 CSV is the commonest
            # mistake, and its message belongs in the dialog.
            try:
                frame = _read_uploaded_csv(content)
                dataset = DataSet()
                name = register_name_wid.v_model
                if data_type_select.v_model == "Main":
                    dataset.load_dataframe(frame)
                    # The experiments are read first: the resets follow the registration at once.
                    self._get_experiments_()
                    dataset.register(name=name, override=override.v_model)
                    self._reset_experiments_of(name)
                else:
                    parent = parent_dataset_wid.v_model
                    # Load, add the split and register again as one step for other processes.
                    with client_lock(dataset.mlflow_client):
                        dataset.load_registered_data(parent)
                        if name in dataset.get_data_list():
                            if override.v_model:
                                dataset.delete_extra_data(name)
                            else:
                                raise ValueError('This name is registered before. Please check "Override" to '
                                                 'register.')
                        dataset.set_raw_extra_data(data=frame, name=name)
                        dataset.register(name=parent, override=True)
                self._get_all_datasets()
                self.ds_registry_widget.items = self.all_dataset_list
                error_snackbar.v_model = False
                snackbar.v_model = True
                parent_dataset_wid.items = [row["Name"] for row in self.all_dataset_list]
                if closed():
                    self._say_outside_dialog(_registered_upload(chosen.get("file"), name, data_type_select.v_model,
                                                                parent_dataset_wid.v_model), "info")
            except Exception as error:
                refused(error)

        def read_refused(message):
            reading(False)
            refused(message, lasting=True)

        def register_data(widget, event, data):
            if not file_input_wid.file_info:
                refused("No file is chosen: select a CSV file first.")
                return
            error_snackbar.v_model = False
            snackbar.v_model = False
            chosen["file"] = file_input_wid.file_info[0].get("name")
            reading(True)
            # The page sends the file chunk by chunk, each a message of its own; the registration
            # runs when the last one has arrived, and the kernel answers other messages meanwhile.
            file_input_wid.read_file(0, self.tab_runs.guard(register_read), self.tab_runs.guard(read_refused))

        register_btn.on_event("click", self.tab_runs.guard(register_data))
        fix_widgets = [file_input_wid, data_type_select]
        row_widgets = v.Col(style_="padding: 10px 24px 20px 24px;", children=list(fix_widgets))

        def observe_data_load(widget, event, data):
            if data == "Main":
                register_name_wid.label = "Data Name"
                row_widgets.children = fix_widgets + [register_name_wid, override, register_btn]
            elif data == "Extra":
                register_name_wid.label = "Extra Data Name"
                row_widgets.children = fix_widgets + [parent_dataset_wid, register_name_wid, override, register_btn]

        def observe_upload(widget, event, data):
            # What the dialog said of the file chosen before is past.
            snackbar.v_model = False
            error_snackbar.v_model = False
            if not data:
                register_btn.disabled = True
                return
            register_name_wid.v_model = _file_stem(data[0]["name"])
            register_btn.disabled = False

        observe_data_load(None, None, "Main")
        data_type_select.on_event("change", self.tab_runs.guard(observe_data_load))
        file_input_wid.on_event("change", self.tab_runs.guard(observe_upload))
        activator = v.Btn(v_on="x.on", color="info", class_="my-1", dark=True, children=["Upload Data"])
        title = v.CardTitle(class_="headline gray lighten-2", primary_title=True, children=["Upload Data"])
        # Drawn inside the hub, not over the whole window: it shows only with its own notebook.
        # It lets the focus go, so that another notebook (and its own open dialog) can take it.
        popup_widget = v.Dialog(width="450px", v_model=False, attach=True, hide_overlay=True, retain_focus=False,
                                content_class=css.DIALOG_CLASS,
                                v_slots=[{"name": "activator", "variable": "x", "children": activator}],
                                children=[v.Card(children=[title, row_widgets]), snackbar, error_snackbar])
        self.switch_dict["datasets"]["output_area"] = [
            v.Card(style_="padding: 20px", children=[popup_widget, self.ds_registry_widget])]
