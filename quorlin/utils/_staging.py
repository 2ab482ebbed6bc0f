"""Where a registration writes its files before the store keeps them, and what is left of a
registration whose process was killed.

Each registration stages its files in a folder of its own inside the store's home,
``staging/<process id>-<process start>-<random>``: named by the process that registers, so
that another process can tell whether that process still runs.  A run that the
registration creates carries the folder's name (the tag ``STAGING_TAG``, or for a test
result the value of its incomplete mark), so that the run is found from the folder.  A
registration that ends, well or not, removes its folder; one whose process is killed leaves
it behind, with a run that may never have become a version.

The next registration, holding the store's lock, removes the folders of processes that are
gone, and with each the artefacts and the runs of that registration that never became a
version (a run that did is kept, and finished if it was left running).  A folder whose
process still runs is left alone, as is a folder whose name is not one of these.
"""
import os
import shutil
import uuid

from quorlin.utils.mlflow import _home_of, local_artifact_path
from quorlin.utils.registry import INCOMPLETE_TAG, filter_literal

STAGING_FOLDER_NAME = "staging"
# Run tag that names the staging folder of the registration that created the run.
STAGING_TAG = "quorlin.staging"
# Hidden name under which ``log_artifact_whole`` copies a file before renaming it.
_PARTIAL_PREFIX = ".partial-"


def _process_start(pid):
    """When the process ``pid`` started (clock ticks since boot, as text), whether it has ended
    without being reaped, or (None, False) where the system does not tell."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as handle:
            fields = handle.read().rsplit(b")", 1)[1].split()
        # After the name: the state (field 3) and the start time (field 22).
        return fields[19].decode("ascii"), fields[0] in (b"Z", b"X")
    except (OSError, IndexError, UnicodeError):
        return None, False


def _own_identity():
    start, _ = _process_start(os.getpid())
    return "%d-%s" % (os.getpid(), start or "0")


def _process_gone(name):
    """Whether the process that named a staging folder ``name`` has ended; False when that
    cannot be told (the folder is then left alone)."""
    parts = name.split("-")
    if len(parts) != 3 or not parts[0].isdigit() or not parts[1].isdigit():
        return False
    pid, start = int(parts[0]), parts[1]
    # Only POSIX systems ask whether a process exists without acting on it.
    if os.name != "posix" or pid <= 0:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        pass  # it exists (another user's)
    current, ended = _process_start(pid)
    if current is None:
        return False
    # The process id now names another process, or one that has ended.
    return ended or (start != "0" and current != start)


def staging_root(mlflow_client):
    """The folder of the staging folders of the store that ``mlflow_client`` writes to."""
    return os.path.join(_home_of(mlflow_client), STAGING_FOLDER_NAME)


def new_staging_folder(mlflow_client):
    """A new, empty staging folder of this process for one registration, as (path, name).  The
    registration removes it (``shutil.rmtree``) when it ends, well or not."""
    root = staging_root(mlflow_client)
    os.makedirs(root, exist_ok=True)
    name = _own_identity() + "-" + uuid.uuid4().hex[:16]
    path = os.path.join(root, name)
    os.mkdir(path)
    return path, name


def _runs_tagged(mlflow_client, key, value):
    from mlflow.entities import ViewType

    from quorlin.utils.registry import _search_all

    experiments = [experiment.experiment_id
                   for experiment in _search_all(mlflow_client.search_experiments, view_type=ViewType.ALL)]
    if not experiments:
        return []
    return _search_all(mlflow_client.search_runs, experiments,
                       filter_string="tags.`" + key + "` = " + filter_literal(value),
                       run_view_type=ViewType.ALL)


def _artifact_folder(run):
    """The local folder of a run's own artefacts (``.../<run id>/artifacts``), or None."""
    path = local_artifact_path(run.info.artifact_uri)
    if path is None:
        return None
    folder = os.path.normpath(path)
    if os.path.basename(folder) != "artifacts" or os.path.basename(os.path.dirname(folder)) != run.info.run_id:
        return None
    return folder


def remove_run_artifacts(run):
    """Remove a run's own local artefact folder (and the run's folder around it)."""
    folder = _artifact_folder(run)
    if folder is None:
        return
    shutil.rmtree(folder, ignore_errors=True)
    try:
        os.rmdir(os.path.dirname(folder))
    except OSError:
        pass


def _remove_partial_files(run):
    folder = _artifact_folder(run)
    if folder is None or not os.path.isdir(folder):
        return
    for entry in os.listdir(folder):
        if entry.startswith(_PARTIAL_PREFIX):
            try:
                os.remove(os.path.join(folder, entry))
            except OSError:
                pass


def _versioned_run_ids(mlflow_client, run_ids):
    from quorlin.utils.registry import _search_all

    if not run_ids:
        return set()
    listed = ", ".join("'" + run_id + "'" for run_id in run_ids)
    versions = _search_all(mlflow_client.search_model_versions, filter_string="run_id IN (" + listed + ")")
    return {version.run_id for version in versions}


def _drop_run(mlflow_client, run):
    """Remove a run that never became a version: its artefacts first, then the run."""
    from mlflow.exceptions import MlflowException

    remove_run_artifacts(run)
    try:
        if run.info.lifecycle_stage != "deleted":
            if run.info.status == "RUNNING":
                mlflow_client.set_terminated(run.info.run_id, status="FAILED")
            mlflow_client.delete_run(run.info.run_id)
    except MlflowException:
        pass


def _clean_up(mlflow_client, name):
    """Remove what the killed registration of the staging folder ``name`` left in the store."""
    from mlflow.exceptions import MlflowException

    # Data sets and models: a run is the registration's once a version names it.
    runs = [run for run in _runs_tagged(mlflow_client, STAGING_TAG, name)
            if run.info.run_id.isalnum() and run.info.run_id.islower()]
    versioned = _versioned_run_ids(mlflow_client, sorted(run.info.run_id for run in runs))
    for run in runs:
        if run.info.run_id not in versioned:
            _drop_run(mlflow_client, run)
            continue
        _remove_partial_files(run)
        if run.info.status == "RUNNING":
            try:
                mlflow_client.set_terminated(run.info.run_id)
            except MlflowException:
                pass
    # Test results: a run is a registered test once it has lost its incomplete mark.
    for run in _runs_tagged(mlflow_client, INCOMPLETE_TAG, name):
        _drop_run(mlflow_client, run)


def clean_up_killed_registrations(mlflow_client):
    """Remove the staging folders of registrations whose process is gone, with the runs and
    artefacts of those registrations that never became a version.  Call it holding the
    store's lock (``client_lock``), before the registration's own staging folder exists."""
    root = staging_root(mlflow_client)
    try:
        names = sorted(os.listdir(root))
    except OSError:
        return
    for name in names:
        if not _process_gone(name):
            continue
        try:
            _clean_up(mlflow_client, name)
        except Exception:
            # Housekeeping never stops a registration: the folder stays for a later one.
            continue
        # The folder goes last: a clean-up that stops half way is done again by the next one.
        shutil.rmtree(os.path.join(root, name), ignore_errors=True)
