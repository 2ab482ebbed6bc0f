"""Listings of registered data sets, models and tests, and deletion of models by data set.

Every function takes a tracking client already bound to the store. Searches go
through every result page; names enter filter strings only as literals of
``filter_literal``, and ``search_named`` matches the names that have none. The
deletions hold the store's lock from their scan to their last deletion, and take the links
to what they delete out of the dashboard's experiments in the same step.

This door holds the tables; the searches, listings and deletions live in the store's own modules
(``quorlin.utils._store.searches``, ``listings``, ``deletions``), whose names it hands on.
"""
import copy

import pandas as pd

from quorlin.utils.constants import QUORLIN_DATASET_TAG
from quorlin.utils.helper import clear_mlflow_run_system_tag, convert_timestamp_to_datetime
from quorlin.utils._store.home import _home_of
from quorlin.utils._store.runs import INCOMPLETE_TAG, TEST_RESULT_TAG, _TEST_FILE_ENDING, is_test_result  # noqa: F401
from quorlin.utils._store.searches import (  # noqa: F401  (the store's names, called through this door)
    _MODEL_PAGE, _VERSION_COLUMNS, _VERSION_PAGE, _entry, _filter_model_condition, _loaded_entries, _read_versions,
    _search_all, _search_models, _sql_registry_store, _unless_gone, _version_search, filter_literal, is_gone,
    search_named)
from quorlin.utils._store.listings import (  # noqa: F401
    MODEL_MODULES_TAG, MODEL_VERSION_TAG, SCORES_TAG, _ENTRY_KINDS, _UNMARKED_VERDICTS, _all_versions, _grouped,
    _is_dataset_version, _model_names, _model_versions, _own_model_versions, _remembered_versions, _search_versions,
    _version_key, entry_refusal, first_versions_of_dataset_, is_own_entry, model_has_version_,
    model_versions_by_name_, model_versions_of_datasets_, versions_named_)
from quorlin.utils._store.deletions import (  # noqa: F401
    MODEL_LINKS_TAG, _delete_experiment, _existing_experiment, _is_own_run, _made_by_a_user, _set_tags,
    delete_registered_model_, delete_related_models_, delete_steps, deleting, drop_own_run_, holds_runs_of_others_,
    run_step, undo_registration_, unlink_models_)

MODEL_COLUMNS = ["Name", "Latest Version"]
MODEL_VERSION_COLUMNS = ["Name", "Description", "Tags", "Version"]
DATA_COLUMNS = ["Name", "Latest Version", "Updated Time"]
DATA_VERSION_COLUMNS = ["Name", "Description", "Tags", "Version", "Updated Time"]
TEST_COLUMNS = ["Id", "Name", "Start Time", "Tags"]


def _run_name(run):
    return run.info.run_name


def _with_versions(models):
    """The registered entries that hold a version.

    A registration creates its entry just before the entry's first version; one that stopped
    in between leaves an entry without versions, which lists as nothing (its next
    registration adds the version to it).
    """
    return [model for model in models if model.latest_versions]


# Version tags that the toolkit keeps for itself: no listing shows them.
_OWN_VERSION_TAGS = (SCORES_TAG, MODEL_VERSION_TAG, MODEL_MODULES_TAG)


def _entity_dict(entity):
    entry = copy.deepcopy(dict(entity))
    if isinstance(entry.get("tags"), dict):
        for tag in _OWN_VERSION_TAGS:
            entry["tags"].pop(tag, None)
    return entry


def _user_tags(version):
    """A version's tags without those the toolkit keeps for itself (its kept scores, its mark)."""
    return {key: value for key, value in version.tags.items() if key not in _OWN_VERSION_TAGS}


def _list_models(mlflow_client, name=None, experiment_id=None, format="frame"):
    if name is None:
        models = _search_models(mlflow_client, _filter_model_condition(experiment_id))
        if format == "list":
            listing = []
            for model in models:
                entry = dict(model)
                entry["latest_versions"] = [dict(version) for version in model.latest_versions]
                listing.append(copy.deepcopy(entry))
            return listing
        rows = [[model.name, model.latest_versions[0].version] for model in _with_versions(models)]
        return pd.DataFrame(rows, columns=MODEL_COLUMNS)

    versions = _search_versions(mlflow_client, name)
    if format == "list":
        return [_entity_dict(version) for version in versions]
    rows = [[v.name, v.description, _user_tags(v), v.version] for v in versions]
    return pd.DataFrame(rows, columns=MODEL_VERSION_COLUMNS)


def _list_models_all(mlflow_client, experiment_id=None, format="frame"):
    # Two searches, not one per model: the models, then every version, sorted out by name.
    grouped = _grouped(_all_versions(mlflow_client), _model_names(mlflow_client, experiment_id))
    listing = []
    for versions in grouped.values():
        if format == "list":
            listing.extend(_entity_dict(version) for version in versions)
        else:
            rows = [[v.name, v.description, _user_tags(v), v.version] for v in versions]
            listing.append(pd.DataFrame(rows, columns=MODEL_VERSION_COLUMNS))
    return listing


def list_registered_models_(mlflow_client, name=None, experiment_id=None, format="frame", flat=False):
    """List registered models.

    Without a name: the model table of every experiment, or with ``flat`` the
    versions of each model of ``experiment_id`` (a list of tables, or one flat
    list with ``format="list"``). With a name: the versions of that name.
    """
    if name is None:
        if flat:
            return _list_models_all(mlflow_client, experiment_id=experiment_id, format=format)
        return _list_models(mlflow_client, format=format)
    return _list_models(mlflow_client, name=name, experiment_id=experiment_id, format=format)


def list_registered_data_(mlflow_client, name=None, newest_first=False):
    """The table of registered data sets, or of the versions of one name.

    ``newest_first`` orders the data sets by the time of their last update, newest first, to
    the millisecond the store keeps (the "Updated Time" shown has whole seconds, so several
    registrations of one second would tie there).
    """
    if name is None:
        models = _with_versions(_search_models(
            mlflow_client, "tags.artifact_type = " + filter_literal(QUORLIN_DATASET_TAG)))
        if newest_first:
            models = sorted(models, key=lambda m: -(m.last_updated_timestamp or 0))
        rows = [
            [m.name, m.latest_versions[0].version, convert_timestamp_to_datetime(m.last_updated_timestamp)]
            for m in models
        ]
        return pd.DataFrame(rows, columns=DATA_COLUMNS)
    rows = [
        [v.name, v.description, v.tags, v.version, convert_timestamp_to_datetime(v.last_updated_timestamp)]
        for v in _search_versions(mlflow_client, name)
    ]
    return pd.DataFrame(rows, columns=DATA_VERSION_COLUMNS)


def registered_data_starting_(mlflow_client, prefix):
    """The names of the registered data sets (those with a version) that start with ``prefix``: one
    search of those entries, not of them all (the filter narrows it, the names are compared here)."""
    condition = "tags.artifact_type = " + filter_literal(QUORLIN_DATASET_TAG)
    literal = filter_literal(str(prefix) + "%")
    if literal is not None:
        condition += " AND name LIKE " + literal
    return [model.name for model in _with_versions(_search_models(mlflow_client, condition))
            if model.name.startswith(prefix)]


def first_version_tags_(mlflow_client, names):
    """Name -> the tags of the first version that the listing of the name gives, for the registered
    data sets ``names`` (an empty dict for one without a version).

    One search of the data sets' versions, which every registration tags with the split counts,
    not one per name; a name it misses (registered without them) is searched on its own.
    """
    wanted = set(names)
    found = {}
    if not wanted:
        return found
    for version in _remembered_versions(mlflow_client, "data set versions", None, lambda: _search_all(
            _version_search(mlflow_client), filter_string="tags.data_splits LIKE '%'", max_results=_VERSION_PAGE)):
        if version.name in wanted and version.name not in found:
            found[version.name] = version.tags
    for name in names:
        if name not in found:
            versions = _search_versions(mlflow_client, name)
            found[name] = versions[0].tags if versions else {}
    return found


def list_registered_tests_(mlflow_client, name=None, experiment_id=None):
    """The table of registered test runs of an experiment, optionally of one run name."""
    if name is None:
        runs = _search_all(mlflow_client.search_runs, experiment_id)
    else:
        runs = search_named(mlflow_client.search_runs, "attributes.run_name", name, _run_name, experiment_id)
    home = _home_of(mlflow_client)
    runs = [r for r in runs if is_test_result(r, home)]
    rows = [
        [r.info.run_id, r.info.run_name, convert_timestamp_to_datetime(r.info.start_time),
         _without_mark(clear_mlflow_run_system_tag(r))]
        for r in runs
    ]
    return pd.DataFrame(rows, columns=TEST_COLUMNS)


def _without_mark(tags):
    tags.pop(TEST_RESULT_TAG, None)
    return tags
