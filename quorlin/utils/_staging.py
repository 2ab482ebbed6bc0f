"""Where a registration writes its files before the store keeps them, and what is left of a
registration whose process was killed.

Each registration stages its files in a folder of its own inside the store's home,
``staging/<process id>-<process start>-<random>``: named by the process that registers, so
that another process can tell whether that process still runs.  A run that the
registration creates carries the folder's name (the tag ``STAGING_TAG``, or for a test
result the value of its incomplete mark), so that the run is found from the folder.  A
registration that ends, well or not, removes its folder; one whose process is killed leaves
it behind, with a run that may never have become a version.

A folder also names what its registration makes beside its files, before making it: the
registered entry it may create (made just before its first version) and the experiments'
links to a model that a dashboard registration writes before the model's version exists.

The next registration, holding the store's lock, removes the folders of processes that are
gone, and with each the artefacts and the runs of that registration that never became a
version (a run that did is kept, and finished if it was left running), the entry it named
when that entry holds no version, and each link it named whose model has no version on the
link's data set.  A folder whose process still runs is left alone, as is every folder whose
whole name is not one that ``new_staging_folder`` makes (a user's ``staging/2024-05-17`` is
not process 2024's).  The split-rows files that a killed registration was writing
(``_fit_rows``) go with them.
"""
import json
import os
import shutil

from quorlin.utils._process_names import _process_gone, own_staging_name
from quorlin.utils.mlflow import _home_of, run_artifact_folder, remove_run_artifacts
from quorlin.utils.registry import (INCOMPLETE_TAG, _entry, _search_all, _search_versions, filter_literal,
                                    model_has_version_, unlink_models_)

STAGING_FOLDER_NAME = "staging"
# Run tag that names the staging folder of the registration that created the run.
STAGING_TAG = "quorlin.staging"
# Hidden name under which ``log_artifact_whole`` copies a file before renaming it.
_PARTIAL_PREFIX = ".partial-"
# The file of a staging folder that names the entry and the links its registration makes.
_MADE_FILE = ".registration.json"


def staging_root(mlflow_client):
    """The folder of the staging folders of the store that ``mlflow_client`` writes to."""
    return os.path.join(_home_of(mlflow_client), STAGING_FOLDER_NAME)


def new_staging_folder(mlflow_client, entry=None, links=()):
    """A new staging folder of this process for one registration, as (path, name).  The
    registration removes it (``shutil.rmtree``) when it ends, well or not.

    ``entry`` is the registered name whose entry the registration creates when it is missing,
    ``links`` the (experiment id, link) pairs of the model links it writes before the model's
    version exists: a clean-up after a kill takes out the entry if it holds no version, and each
    link whose model has no version on the link's data set."""
    root = staging_root(mlflow_client)
    if os.path.lexists(root) and not os.path.isdir(root):
        raise FileExistsError(
            "The tracking store's staging folder " + repr(root) + " is a file, not a folder: registrations "
            "write their files there before the store keeps them. Move or remove that file, and register again.")
    os.makedirs(root, exist_ok=True)
    name = own_staging_name()
    path = os.path.join(root, name)
    os.mkdir(path)
    if entry is not None or links:
        try:
            with open(os.path.join(path, _MADE_FILE), "w") as handle:
                json.dump({"entry": None if entry is None else str(entry),
                           "links": [[str(experiment), str(link)] for experiment, link in links]}, handle)
        except BaseException:
            shutil.rmtree(path, ignore_errors=True)
            raise
    return path, name


def _runs_tagged(mlflow_client, key, value):
    from mlflow.entities import ViewType

    experiments = [experiment.experiment_id
                   for experiment in _search_all(mlflow_client.search_experiments, view_type=ViewType.ALL)]
    if not experiments:
        return []
    return _search_all(mlflow_client.search_runs, experiments,
                       filter_string="tags.`" + key + "` = " + filter_literal(value),
                       run_view_type=ViewType.ALL)


def _remove_partial_files(mlflow_client, run):
    folder = run_artifact_folder(run, _home_of(mlflow_client))
    if folder is None or not os.path.isdir(folder):
        return
    for entry in os.listdir(folder):
        if entry.startswith(_PARTIAL_PREFIX):
            try:
                os.remove(os.path.join(folder, entry))
            except OSError:
                pass


def _versioned_run_ids(mlflow_client, run_ids):
    if not run_ids:
        return set()
    listed = ", ".join("'" + run_id + "'" for run_id in run_ids)
    versions = _search_all(mlflow_client.search_model_versions, filter_string="run_id IN (" + listed + ")")
    return {version.run_id for version in versions}


def _drop_run(mlflow_client, run):
    """Remove a run that never became a version: its artefacts first, then the run."""
    from mlflow.exceptions import MlflowException

    remove_run_artifacts(run, _home_of(mlflow_client))
    try:
        if run.info.lifecycle_stage != "deleted":
            if run.info.status == "RUNNING":
                mlflow_client.set_terminated(run.info.run_id, status="FAILED")
            mlflow_client.delete_run(run.info.run_id)
    except MlflowException:
        pass


def _what_it_made(folder):
    """(entry, links) that the staging folder ``folder`` names; nothing for a folder without the
    file, or with one that its process did not finish writing (it stopped before making them)."""
    try:
        with open(os.path.join(folder, _MADE_FILE)) as handle:
            made = json.load(handle)
        links = [(str(experiment), str(link)) for experiment, link in made.get("links", [])]
        entry = made.get("entry")
        return (None if entry is None else str(entry)), links
    except (OSError, ValueError, TypeError, AttributeError):
        return None, []


def _remove_what_it_made(mlflow_client, folder):
    """Take out the entry that the killed registration of ``folder`` created without a version,
    and the links it wrote to a model that has no version on the link's data set."""
    from quorlin.utils._tag_sets import link_parts

    entry, links = _what_it_made(folder)
    if entry is not None:
        found = _entry(mlflow_client, entry)
        if found is not None and not found.latest_versions and not _search_versions(mlflow_client, entry):
            mlflow_client.delete_registered_model(name=entry)
    for experiment, link in links:
        parts = link_parts(link)
        if parts is not None and not model_has_version_(mlflow_client, parts[1], parts[0]):
            unlink_models_(mlflow_client, [link], [experiment])


def _clean_up(mlflow_client, name, folder):
    """Remove what the killed registration of the staging folder ``name`` (at ``folder``) left in
    the store."""
    from mlflow.exceptions import MlflowException

    # Data sets and models: a run is the registration's once a version names it.
    runs = [run for run in _runs_tagged(mlflow_client, STAGING_TAG, name)
            if run.info.run_id.isalnum() and run.info.run_id.islower()]
    versioned = _versioned_run_ids(mlflow_client, sorted(run.info.run_id for run in runs))
    for run in runs:
        if run.info.run_id not in versioned:
            _drop_run(mlflow_client, run)
            continue
        _remove_partial_files(mlflow_client, run)
        if run.info.status == "RUNNING":
            try:
                mlflow_client.set_terminated(run.info.run_id)
            except MlflowException:
                pass
    # Test results: a run is a registered test once it has lost its incomplete mark.
    for run in _runs_tagged(mlflow_client, INCOMPLETE_TAG, name):
        _drop_run(mlflow_client, run)
    _remove_what_it_made(mlflow_client, folder)


def clean_up_killed_registrations(mlflow_client):
    """Remove the staging folders of registrations whose process is gone, with the runs and
    artefacts of those registrations that never became a version.  Call it holding the
    store's lock (``client_lock``), before the registration's own staging folder exists."""
    from quorlin.utils._fit_rows import remove_killed_split_files

    remove_killed_split_files(mlflow_client, _process_gone)
    root = staging_root(mlflow_client)
    try:
        names = sorted(os.listdir(root))
    except OSError:
        return
    for name in names:
        if not _process_gone(name):
            continue
        try:
            _clean_up(mlflow_client, name, os.path.join(root, name))
        except Exception:
            # Housekeeping never stops a registration: the folder stays for a later one.
            continue
        # The folder goes last: a clean-up that stops half way is done again by the next one.
        shutil.rmtree(os.path.join(root, name), ignore_errors=True)
