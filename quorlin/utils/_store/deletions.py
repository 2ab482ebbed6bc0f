"""The deletion steps: the one way the toolkit deletes what it registered (``deleting``), holding the
store's lock from its scan to its last deletion, with the links to what it deletes taken out of the
dashboard's experiments in the same step; a killed deletion is finished from the list of its steps.
"""
import contextlib

from quorlin.utils._interrupts import ctrl_c_deferred
from quorlin.utils.constants import QUORLIN_MODEL_TAG
from quorlin.utils._store.home import _home_of, client_lock
from quorlin.utils._store.experiments import is_own_experiment
from quorlin.utils._store.runs import INCOMPLETE_TAG, TEST_RESULT_TAG, is_test_result, remove_run_artifacts
from quorlin.utils._store.searches import _entry, _search_all, _unless_gone, is_gone
from quorlin.utils._store.listings import _all_versions, _search_versions
from quorlin.utils._store.staging_folders import STAGING_TAG, end_staging, new_staging_folder, note_deletion


def delete_registered_model_(mlflow_client, name, dataset, experiment_id=None):
    """Delete the versions of model ``name`` trained on ``dataset`` (and the model when none is
    left), and their links out of every experiment."""
    from quorlin.utils._store.tag_sets import model_link

    with client_lock(mlflow_client):
        # The one entry asked for, not the listing of them all: a registered model is an entry of
        # the toolkit's model kind that holds a version.
        entry = _entry(mlflow_client, name)
        if entry is None or entry.tags.get("artifact_type") != QUORLIN_MODEL_TAG or not entry.latest_versions:
            return
        versions = _search_versions(mlflow_client, name)
        pairs = [(version.version, version.run_id) for version in versions if version.tags["dataset"] == dataset]
        if not pairs:
            return
        # The links go first: a model left registered is one that the hub lists with its delete.
        steps = [("unlink", [model_link(dataset, name)], None)]
        steps += [("version", name, int(version), run_id) for version, run_id in pairs]
        if len(pairs) == len(versions):
            steps.append(("entry", name))
        delete_steps(mlflow_client, steps)


def _made_by_a_user(mlflow_client, experiment_id):
    """The name of the experiment ``experiment_id`` when a user made it (not one that the
    toolkit keeps its registrations in), else None."""
    from mlflow.exceptions import MlflowException

    if experiment_id is None:
        return None
    try:
        experiment = mlflow_client.get_experiment(experiment_id)
    except MlflowException:
        return None
    return None if "register_purpose" in experiment.tags else experiment.name


def delete_related_models_(mlflow_client, dataset, experiment_id=None):
    """Delete every registered model version trained on a data set named ``dataset``, whichever
    experiment registered it: the models of the whole store (``experiment_id`` does not narrow
    it), and a model with it when none of its versions is left; the links to them go out of
    every experiment first.  Scans everything before changing anything, and reads only the
    versions tagged with that data set and the other versions of their models.

    Returns
    -------
    list of (str, int, tuple of str)
        The deleted versions in deletion order: the model's name, the version's number and the
        names of the experiments that a user made and that registered the model: those that
        linked it, else the one that its entry names when a user made it (empty when none).
    """
    from quorlin.utils._store.tag_sets import link_parts, model_link

    text = str(dataset)
    with client_lock(mlflow_client):
        all_pairs, whole_models, registered_from, runs = [], [], {}, {}
        for name in sorted({version.name for version in _all_versions(mlflow_client, text)}):
            entry = _entry(mlflow_client, name)
            if entry is None or entry.tags.get("artifact_type") != QUORLIN_MODEL_TAG:
                continue
            versions = _search_versions(mlflow_client, name)
            pairs = [(name, int(version.version)) for version in versions if version.tags.get("dataset") == text]
            if not pairs:
                continue
            runs.update(((name, int(version.version)), version.run_id) for version in versions)
            all_pairs.extend(pairs)
            if len(pairs) == len(versions):
                whole_models.append(name)
            registered_from[name] = entry.tags.get("experiment_id")
        steps = [("unlink", [model_link(text, name) for name in registered_from], None)] if registered_from else []
        steps += [("version", name, version, runs[name, version]) for name, version in all_pairs]
        steps += [("entry", name) for name in whole_models]
        linked_by = {}
        for experiment, held in delete_steps(mlflow_client, steps):
            for link in held:
                linked_by.setdefault(link_parts(link)[1], []).append(experiment.name)
        makers = {}
        for name, experiment in registered_from.items():
            named = linked_by.get(name) or [_made_by_a_user(mlflow_client, experiment)]
            makers[name] = tuple(sorted(maker for maker in named if maker is not None))
        return [(name, version, makers[name]) for name, version in all_pairs]


# The experiment tag of a dashboard experiment's links to the models it registered: a set of
# "<data set>:<model>" (its format is ``quorlin.utils._store.tag_sets``'s).
MODEL_LINKS_TAG = "models"


def unlink_models_(mlflow_client, links, experiment_ids=None):
    """Take the model links ``links`` out of the experiments ``experiment_ids`` (of every
    experiment of the toolkit's that keeps links, by default), holding the store's lock.

    Returns
    -------
    list of (Experiment, list of str)
        Each experiment that held any of them, as read before the change, with the links it held.
    """
    from mlflow.exceptions import MlflowException

    from quorlin.utils._store.tag_sets import set_members, set_writes

    wanted = set(links)
    if not wanted:
        return []
    changed = []
    with client_lock(mlflow_client):
        if experiment_ids is None:
            # The toolkit's experiments only: a tag of a user's own is the user's.
            experiments = [experiment for experiment in _search_all(mlflow_client.search_experiments)
                           if is_own_experiment(experiment)]
        else:
            experiments = []
            for experiment_id in experiment_ids:
                try:
                    experiments.append(mlflow_client.get_experiment(experiment_id))
                except MlflowException as error:
                    if not is_gone(error):
                        raise
        for experiment in experiments:
            # A deleted experiment takes no tag; it comes back cleared (``Experiment``).
            if experiment.lifecycle_stage != "active" or MODEL_LINKS_TAG not in experiment.tags:
                continue
            members = set_members(experiment.tags, MODEL_LINKS_TAG)
            held = [member for member in members if member in wanted]
            if not held:
                continue
            kept = ",".join(member for member in members if member not in wanted)
            for tag, piece in set_writes(experiment.tags, MODEL_LINKS_TAG, kept):
                mlflow_client.set_experiment_tag(experiment.experiment_id, tag, piece)
            changed.append((experiment, held))
    return changed


def undo_registration_(mlflow_client, name, version, created_entry, run_id, created_run=True):
    """Takes back what a failed registration made, step by step and best effort: the error that
    stopped the registration is the one to report, and a step that fails does not keep the later
    ones from running.  A run that the registration created loses its artefacts too (a run id of
    None: it stopped before the run existed).  A Ctrl-C meanwhile is raised once it is done.

    Returns
    -------
    bool
        Whether every step went through (what is already gone counts as taken back); when not,
        the registration leaves its staging folder for the next clean-up.
    """
    from mlflow.exceptions import MlflowException

    from quorlin.utils._interrupts import ctrl_c_deferred

    steps = []
    if version is not None:
        steps.append(lambda: mlflow_client.delete_model_version(name=name, version=version.version))
    if created_entry:
        steps.append(lambda: mlflow_client.delete_registered_model(name=name))
    if created_run and run_id is not None:
        steps.append(lambda: remove_run_artifacts(mlflow_client.get_run(run_id), _home_of(mlflow_client)))
        steps.append(lambda: mlflow_client.set_terminated(run_id, status="FAILED"))
        steps.append(lambda: mlflow_client.delete_run(run_id))
    undone = True
    with ctrl_c_deferred():
        for step in steps:
            try:
                step()
            except MlflowException as error:
                undone = undone and is_gone(error)
            except Exception:
                undone = False
    return undone


@contextlib.contextmanager
def deleting(mlflow_client, steps=()):
    """The one way the toolkit deletes what it registered: the block runs holding the store's lock
    (``client_lock``) and a Ctrl-C, which is raised once the block is done, so that no deletion
    stops half way.  ``steps`` (``delete_steps``'s kinds) are those of the block that a killed
    process would leave half done: they are listed in a staging folder of this process for the
    block's time, and the store's next opening (or registration) finishes what a killed one left
    (``finish_deletion``), as the next registration does when the block fails.  The caller reads what it deletes
    before, so that a Ctrl-C is held only across the writes.
    """
    with client_lock(mlflow_client), ctrl_c_deferred():
        folder = None
        if steps:
            try:
                folder = new_staging_folder(mlflow_client)[0]
                note_deletion(folder, steps)
            except OSError:
                # No list (a staging path that is a file, a full disk): the deletion still runs.
                if folder is not None:
                    end_staging(folder)
                folder = None
        done = False
        try:
            yield
            done = True
        finally:
            if folder is not None:
                end_staging(folder, done)


def holds_runs_of_others_(mlflow_client, experiment_id, besides=()):
    """Whether the experiment holds runs besides the toolkit's unfinished registrations and the
    runs ``besides`` (those a deletion takes): a user's own, which deleting it would take."""
    besides = set(besides)
    runs = mlflow_client.search_runs([experiment_id], max_results=100 + len(besides))
    return any(INCOMPLETE_TAG not in run.data.tags and run.info.run_id not in besides for run in runs)


def _is_own_run(run, mlflow_home):
    """Whether the toolkit made the run ``run``: its mark says so (a registration's staging tag, a
    test result's tags), or it is a test result registered before the mark."""
    tags = run.data.tags
    return (STAGING_TAG in tags or TEST_RESULT_TAG in tags or INCOMPLETE_TAG in tags
            or is_test_result(run, mlflow_home))


def drop_own_run_(mlflow_client, run_id):
    """Delete the toolkit's run ``run_id`` with its artefacts, unless a registered version still
    names it; a run that is gone, or one that the toolkit did not make (a user's), is left."""
    from mlflow.exceptions import MlflowException

    if not run_id:
        return
    try:
        run = mlflow_client.get_run(run_id)
    except MlflowException as error:
        if is_gone(error):
            return
        raise
    home = _home_of(mlflow_client)
    if not _is_own_run(run, home):
        return
    if STAGING_TAG in run.data.tags and _search_all(mlflow_client.search_model_versions,
                                                         filter_string="run_id = '" + run.info.run_id + "'"):
        return
    remove_run_artifacts(run, home)
    if run.info.lifecycle_stage == "deleted":
        return
    if run.info.status == "RUNNING":
        mlflow_client.set_terminated(run.info.run_id, status="FAILED")
    mlflow_client.delete_run(run.info.run_id)


def _existing_experiment(mlflow_client, experiment_id):
    """The experiment ``experiment_id``, or None when the store no longer holds it."""
    return _unless_gone(mlflow_client.get_experiment, experiment_id)


def _set_tags(mlflow_client, experiment_id, writes):
    experiment = _existing_experiment(mlflow_client, experiment_id)
    # A deleted experiment takes no tag; it comes back cleared (``Experiment``).
    if experiment is None or experiment.lifecycle_stage != "active":
        return
    for tag, value in writes:
        mlflow_client.set_experiment_tag(experiment_id, tag, value)


def _delete_experiment(mlflow_client, experiment_id):
    experiment = _existing_experiment(mlflow_client, experiment_id)
    # Asked again when a killed deletion is finished: a user's run logged since keeps it.
    if experiment is not None and experiment.lifecycle_stage == "active" and not holds_runs_of_others_(mlflow_client, experiment_id):
        mlflow_client.delete_experiment(experiment_id)


def run_step(mlflow_client, step):
    """One step of a deletion other than a version's, an entry's or an unlink (``delete_steps``)."""
    if step[0] == "run":
        drop_own_run_(mlflow_client, step[1])
    elif step[0] == "tags":
        _set_tags(mlflow_client, step[1], step[2])
    elif step[0] == "experiment":
        _delete_experiment(mlflow_client, step[1])
    else:
        raise ValueError("Unknown deletion step " + repr(step[0]) + ".")


def delete_steps(mlflow_client, steps):
    """Run a deletion's steps, in order, with ``deleting``; what is already gone counts as
    deleted.  The steps: ``("unlink", links, experiment ids or None)`` takes the model links out of
    those experiments (of every experiment by default), ``("version", name, version, run id)``
    deletes a registered version and then its run with the run's artefacts (the toolkit's run:
    a user's is left), ``("entry", name)`` the registered entry, ``("run", run id)`` the
    toolkit's run with its artefacts, ``("tags", experiment id, [[tag, value], ...])`` writes an
    experiment's tags, ``("experiment", experiment id)`` deletes an experiment that holds no run
    of a user's.  Each step can be done again: a killed deletion is finished from its list.

    Returns
    -------
    list of (Experiment, list of str)
        What the unlinks took out (``unlink_models_``).
    """
    from mlflow.exceptions import MlflowException

    unlinked = []
    with deleting(mlflow_client, steps):
        for step in steps:
            try:
                if step[0] == "unlink":
                    unlinked.extend(unlink_models_(mlflow_client, step[1], step[2]))
                elif step[0] == "version":
                    try:
                        mlflow_client.delete_model_version(name=step[1], version=step[2])
                    except MlflowException as error:
                        if not is_gone(error):
                            raise
                    drop_own_run_(mlflow_client, step[3])
                elif step[0] == "entry":
                    mlflow_client.delete_registered_model(name=step[1])
                else:
                    run_step(mlflow_client, step)
            except MlflowException as error:
                if not is_gone(error):
                    raise
    return unlinked
