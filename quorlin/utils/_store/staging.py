"""Where a registration writes its files before the store keeps them, and what is left of a
registration whose process was killed.

Each registration stages its files in a folder of its own inside the store's home,
``staging/<process id>-<process start>-<random>``: named by the process that registers, so
that another process can tell whether that process still runs.  A run that the
registration creates carries the folder's name (the tag ``STAGING_TAG``, or for a test
result the value of its incomplete mark), so that the run is found from the folder.  A
registration that ends, well or not, removes its folder; one whose process is killed leaves
it behind, with a run that may never have become a version.

A folder also names what its registration makes beside its files: the experiments' links to a
model that a dashboard registration writes before the model's version exists (named before they
are written), and the registered entry that the registration created (named once the store has
created it: an entry of that name that was there before, a user's own too, is not the
registration's to take out).

A deletion (``deleting``: of registered versions and entries, experiment tags, runs,
experiments) lists its steps in a folder of its own before its first write: one whose process
is killed meanwhile is finished at the store's next opening (``clean_up_killed_registrations``
with ``deletions_only``), or by the next registration's clean-up.

The next registration, holding the store's lock, removes the folders of processes that are
gone, and with each the artefacts and the runs of that registration that never became a
version (a run that did is kept, and finished if it was left running), the entry it named
when that entry holds no version, and each link it named whose model has no version on the
link's data set.  A registration that fails takes back what it made itself; when it cannot
(the store refused a step), it leaves its folder, marked as ended, for the next one to clear,
also while its process runs.  A folder whose process still runs is otherwise left alone, as is
every folder whose whole name is not one that ``new_staging_folder`` makes (a user's
``staging/2024-05-17`` is not process 2024's).  The split-rows files that a killed registration
was writing (``_fit_rows``) go with them.
"""
import contextlib
import json
import os
import shutil
import time

from quorlin.utils._interrupts import ctrl_c_deferred
from quorlin.utils._process_names import _STAGING_NAME, _process_gone, own_staging_name  # noqa: F401
from quorlin.utils.constants import QUORLIN_DATASET_TAG, QUORLIN_MODEL_TAG
from quorlin.utils._store.home import _home_of
from quorlin.utils._store.opening import AFTER_OPENING
from quorlin.utils._store.experiments import is_own_experiment
from quorlin.utils._store.runs import INCOMPLETE_TAG, remove_run_artifacts, run_artifact_folder
from quorlin.utils._store.searches import _entry, _search_all, filter_literal, is_gone
from quorlin.utils._store.listings import _search_versions, entry_refusal, model_has_version_
from quorlin.utils._store.staging_folders import (  # noqa: F401  (the names its callers import from here)
    STAGING_FOLDER_NAME, STAGING_TAG, _DELETION_FILE, _ENDED_FILE, _MADE_FILE, _PARTIAL_PREFIX, _write_record,
    _write_whole, end_staging, new_staging_folder, note_deletion, staging_root)
from quorlin.utils._store.deletions import delete_steps, deleting  # noqa: F401  (its callers import them here)
from quorlin.utils._store.deletions import delete_related_models_, drop_own_run_, run_step, unlink_models_

# What a registration entry's "artifact_type" tag says when the toolkit created the entry.
_OWN_ENTRY_KINDS = (QUORLIN_DATASET_TAG, QUORLIN_MODEL_TAG)


def create_entry(mlflow_client, folder, name, tags):
    """Create the registered entry ``name`` (with ``tags``) for the registration staged in
    ``folder``.  True when this call created it, and the folder's record then names it; False
    when the store did not create it (an entry of that name and kind exists).  An entry of that
    name that the toolkit did not make for this kind (a user's own) is refused (``ValueError``).

    A Ctrl-C during it is raised once the answer is known and written; the caller holds one
    (``ctrl_c_deferred``) until it has the answer too, so that it knows what to take back."""
    from mlflow.exceptions import MlflowException

    with ctrl_c_deferred():
        made, links, _ = _what_it_made(folder)
        # Named with the moment before it is made: a kill before the record below names it leaves
        # an entry that the clean-up tells for this registration's by its creation time, not one
        # that was there before.
        _write_record(folder, made, links, creating=(name, int(time.time() * 1000)))
        try:
            mlflow_client.create_registered_model(name, tags=tags)
        except MlflowException:
            # The entry there takes the version only when the toolkit made it for this kind.
            refusal = entry_refusal(_entry(mlflow_client, name), tags.get("artifact_type"))
            if refusal is not None:
                raise ValueError(refusal) from None
            return False
        try:
            _write_record(folder, name, links)
        except BaseException:
            # Not named, it would outlive a kill: it goes now, before the error is told.
            with contextlib.suppress(Exception):
                mlflow_client.delete_registered_model(name=name)
            raise
        return True


def _left_behind(root, name):
    """Whether the staging folder ``name`` is one whose registration no longer runs: its process
    is gone, or it ended and marked the folder so."""
    return _process_gone(name) or (_STAGING_NAME.fullmatch(name) is not None
                                   and os.path.isfile(os.path.join(root, name, _ENDED_FILE)))


def _own_experiment_ids(mlflow_client):
    """The toolkit's own experiments (known by their mark, ``is_own_experiment``), deleted ones
    too: its registrations make their runs there and nowhere else. A run of a user's experiment
    is the user's, whatever tags it carries (one copied from a run of the toolkit's, say)."""
    from mlflow.entities import ViewType

    return [experiment.experiment_id
            for experiment in _search_all(mlflow_client.search_experiments, view_type=ViewType.ALL)
            if is_own_experiment(experiment)]


def _runs_tagged(mlflow_client, key, value):
    from mlflow.entities import ViewType

    experiments = _own_experiment_ids(mlflow_client)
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
    """(entry, links, creating) that the staging folder ``folder`` names (``creating``: the name and
    the moment in milliseconds of an entry it was about to create, or None); nothing for a folder
    without the file, or with one that its process did not finish writing (it stopped before
    making them)."""
    try:
        with open(os.path.join(folder, _MADE_FILE)) as handle:
            made = json.load(handle)
        links = [(str(experiment), str(link)) for experiment, link in made.get("links", [])]
        entry = made.get("entry")
        creating = made.get("creating")
        creating = None if creating is None else (str(creating[0]), int(creating[1]))
        return (None if entry is None else str(entry)), links, creating
    except (OSError, ValueError, TypeError, AttributeError, IndexError):
        return None, [], None


def _remove_own_empty_entry(mlflow_client, name, since=None):
    """Delete the entry ``name`` when the toolkit made it (its kind) and it holds no version (and,
    with ``since``, when it was created at that moment in milliseconds or later)."""
    found = _entry(mlflow_client, name)
    if (found is not None and found.tags.get("artifact_type") in _OWN_ENTRY_KINDS
            and (since is None or (found.creation_timestamp or 0) >= since)
            and not found.latest_versions and not _search_versions(mlflow_client, name)):
        mlflow_client.delete_registered_model(name=name)


def _remove_what_it_made(mlflow_client, folder):
    """Take out the entry that the stopped registration of ``folder`` created without a version,
    and the links it wrote to a model that has no version on the link's data set."""
    from quorlin.utils._store.tag_sets import link_parts

    entry, links, creating = _what_it_made(folder)
    if entry is not None:
        # An older registration named its entry before it tried to create it, also when the entry
        # was there already: one of another kind than the toolkit's is not the registration's.
        _remove_own_empty_entry(mlflow_client, entry)
    if creating is not None and creating[0] != entry:
        _remove_own_empty_entry(mlflow_client, creating[0], since=creating[1])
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
    steps = _deletion_steps(folder)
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
    # A deletion's, or those that a registration's version brings once the version exists.
    if steps and (versioned or not runs):
        finish_deletion(mlflow_client, steps)


def clean_up_killed_registrations(mlflow_client, deletions_only=False):
    """Remove the staging folders of registrations whose process is gone (or that ended without
    taking back all they made), with the runs and artefacts of those registrations that never
    became a version, and the entries and links they named.  Call it holding the
    store's lock (``client_lock``), before the registration's own staging folder exists.

    With ``deletions_only`` (the store's opening), only the folders that list a deletion are
    taken: a killed deletion is finished, and a registration killed once it had listed the
    deletions that its version brings is taken back or finished; the rest waits for the next
    registration."""
    from quorlin.utils._fit_rows import remove_killed_split_files

    if not deletions_only:
        remove_killed_split_files(mlflow_client, _process_gone)
    root = staging_root(mlflow_client)
    try:
        names = sorted(os.listdir(root))
    except OSError:
        return
    for name in names:
        if not _left_behind(root, name):
            continue
        if deletions_only and _deletion_steps(os.path.join(root, name)) is None:
            continue
        try:
            _clean_up(mlflow_client, name, os.path.join(root, name))
        except Exception:
            # Housekeeping never stops a registration: the folder stays for a later one.
            continue
        # The folder goes last: a clean-up that stops half way is done again by the next one.
        shutil.rmtree(os.path.join(root, name), ignore_errors=True)


def sweep_unversioned_runs(mlflow_client):
    """Delete, with their artefacts, the toolkit's registration runs (by their staging tag) that no
    version names and whose registration no longer stages: those that deletes of earlier releases
    left behind them (a deleted version kept its run), once per store.  A run of a registration
    that still stages (its folder is there) is left alone, as is every run without the tag and
    every run of an experiment that the toolkit did not make (a user's, also one that carries a
    tag copied from a run of the toolkit's).  Call it holding the store's lock."""
    root = staging_root(mlflow_client)
    staging = set(os.listdir(root)) if os.path.isdir(root) else set()
    experiments = _own_experiment_ids(mlflow_client)
    if not experiments:
        return
    runs = [run for run in _search_all(mlflow_client.search_runs, experiments,
                                       filter_string="tags.`" + STAGING_TAG + "` LIKE '%'", max_results=10000)
            if run.data.tags.get(STAGING_TAG) not in staging]
    if not runs:
        return
    versioned = {version.run_id for version in _search_all(mlflow_client.search_model_versions,
                                                           max_results=10000)}
    for run in runs:
        if run.info.run_id not in versioned:
            _drop_run(mlflow_client, run)


def _deletion_steps(folder):
    """The steps that the staging folder ``folder`` of a deletion lists, or None for a folder of
    another kind (or one whose list its process did not finish writing: it deleted nothing)."""
    path = os.path.join(folder, _DELETION_FILE)
    if not os.path.isfile(path):
        return [] if os.path.isfile(path + ".partial") else None
    try:
        with open(path) as handle:
            return [list(step) for step in json.load(handle)]
    except (OSError, ValueError, TypeError):
        return []


def finish_deletion(mlflow_client, steps):
    """Finish the deletion ``steps`` that a killed process left: each version that is still there
    with the same run, and that run with its artefacts (the toolkit's), each entry that the
    toolkit made and that is left without a version, the models trained on a data set registered
    anew (``("related", data set)``), each run, experiment tag and experiment that the deletion
    names, then each link whose model has no version left on the link's data set (a link that a
    registration wrote since, to a version it made, stays)."""
    from mlflow.exceptions import MlflowException

    from quorlin.utils._store.tag_sets import link_parts

    for step in steps:
        if step[0] == "related":
            delete_related_models_(mlflow_client, step[1])
        elif step[0] == "version":
            try:
                version = mlflow_client.get_model_version(step[1], str(step[2]))
            except MlflowException as error:
                if not is_gone(error):
                    raise
                version = None
            if version is not None and version.run_id == step[3]:
                mlflow_client.delete_model_version(name=step[1], version=step[2])
            drop_own_run_(mlflow_client, step[3])
        elif step[0] == "entry":
            _remove_own_empty_entry(mlflow_client, step[1])
        elif step[0] != "unlink":
            run_step(mlflow_client, step)
    for step in steps:
        if step[0] == "unlink":
            links = [link for link in step[1] if (parts := link_parts(link)) is not None
                     and not model_has_version_(mlflow_client, parts[1], parts[0])]
            unlink_models_(mlflow_client, links, step[2])


# The file of a home whose store had the runs that deletes of earlier releases left swept.
_SWEPT_FILE = ".quorlin-runs-swept"


def _after_opening(mlflow_client, mlflow_home):
    """At each opening of the store (holding its lock): finish the deletions that killed processes
    left, when the staging folder holds any folder (a look at one folder otherwise); once per
    store, sweep the runs that deletes of earlier releases left (``sweep_unversioned_runs``)."""
    swept = os.path.join(mlflow_home, _SWEPT_FILE)
    if not os.path.exists(swept):
        sweep_unversioned_runs(mlflow_client)
        with open(swept, "w"):
            pass
    try:
        if not os.listdir(os.path.join(mlflow_home, STAGING_FOLDER_NAME)):
            return
    except OSError:
        return
    clean_up_killed_registrations(mlflow_client, deletions_only=True)


if _after_opening.__qualname__ not in [step.__qualname__ for step in AFTER_OPENING]:
    AFTER_OPENING.append(_after_opening)
