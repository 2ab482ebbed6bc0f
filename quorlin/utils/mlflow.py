"""Where the local tracking store lives.

The tracking home holds the SQLite database ``quorlin.db`` and the artefact
folder ``mlruns``. The home is resolved afresh from ``MLFLOW_HOME`` at every
call; nothing is cached here.

The toolkit reaches its store only through a client of its own (``StoreClient``) that names the
store's address and artefact root: it never sets nor reads the tracking library's process-wide
session (tracking URI, active experiment or run, their environment variables), which stays the
user's own.

Opening the store creates its database on first use (the tracking library runs
its schema migrations then); processes that open a fresh store at the same time
take turns through a file lock beside the database, so that one creates it and
the others find it made.  The same lock makes each registration, deletion and
clean-up of the store one step that no other process interleaves (``client_lock``).

This door holds moving and clearing the home and opening the toolkit's experiments; the rest lives
in the store's own modules (``quorlin.utils._store.home``, ``opening``, ``experiments``, ``runs``),
whose names it hands on.
"""
import os
import shutil

# Its waits at a fork (for the store calls and the imports of other threads) hold from the
# toolkit's import on, whichever thread opens the store or a panel later.
from quorlin.utils._store import calls as _calls  # noqa: F401
from quorlin.utils._store.home import (  # noqa: F401  (the store's names, called through this door)
    ARTIFACT_FOLDER_NAME, DB_FILE_NAME, LOCK_FILE_NAME, ReadOnlyStoreError, StoreGoneError, _EFFECTIVE, _HELD,
    _OPENED_HOMES, _absolute, _artifact_path, _default_home, _home_of, _locks_in_child, _store_lock, client_lock,
    fcntl, get_mlflow_config, get_mlflow_home, read_only_reason, refuse_gone_store, refuse_read_only, store_gone)
from quorlin.utils._store.collector import _collector_paused, _garbage_collected_after  # noqa: F401
from quorlin.utils._store.opening import (  # noqa: F401
    AFTER_OPENING, _DRAFT_NAME, _DRAFT_PREFIX, _build_store_whole, _finish_left_behind, _open_store,
    _remove_ended_drafts, _store_modules, _stores_built_whole, _whole, hold_sessions_whole, open_store, store_client)
from quorlin.utils._store.experiments import (  # noqa: F401
    OWN_EXPERIMENT_TAG, _DASHBOARD_TAGS, _OTHER_NAMES, _REGISTRY_TAG, _tagged_experiments, is_own_experiment,
    own_experiment)
from quorlin.utils._store.runs import (  # noqa: F401
    _copy_to, local_artifact_folder, local_artifact_path, log_artifact, log_artifact_whole, log_private_artifact,
    remove_run_artifacts, run_artifact_folder, run_artifacts_now)


def open_experiment(experiment_name, tags):
    """Open the local tracking store and the toolkit's experiment ``experiment_name`` in it.

    The experiment is created with ``tags`` when the toolkit has none of that name; an existing
    one of the toolkit's is used as it is, its tags neither checked nor changed (and the tracking
    library's active experiment stays the user's).  An experiment of that name that the toolkit
    did not make (``is_own_experiment``) is never used (``own_experiment``).

    Returns
    -------
    (MlflowClient, str)
        A client of the store and the experiment's identifier (None in a read-only store that has
        no such experiment).
    """
    client = open_store()
    try:
        experiment, _ = own_experiment(client, experiment_name, tags)
    except ReadOnlyStoreError:
        # A read-only store without it: nothing of it to list (no identifier, so its listings are
        # empty), and each of its writes is refused at the store's lock, before it writes.
        return client, None
    return client, experiment.experiment_id


class OpenedOnFirstUse:
    """The tracking store and an experiment of an object, opened at their first use.

    Building a data set, a model zoo or a test suite must not import the tracking library nor
    write a store into the user's home: a script that never registers anything never needs
    them. ``mlflow_client`` and ``experiment_id`` open both (``open_experiment``) when first
    read, with the object's ``experiment_name`` and ``_experiment_tags``.
    """

    _experiment_tags = {"register_purpose": True}

    def _open_store_now(self):
        opened = self.__dict__.get("_store_opened")
        if opened is None:
            opened = open_experiment(self.experiment_name, tags=self._experiment_tags)
            self.__dict__["_store_opened"] = opened
        return opened

    @property
    def mlflow_client(self):
        """The toolkit's own MLflow client of the tracking store, opened at first use."""
        return self._open_store_now()[0]

    @property
    def experiment_id(self):
        """The identifier of the store's experiment that the registrations go to."""
        return self._open_store_now()[1]


def set_mlflow_home(mlflow_home=None):
    """Move the tracking home for this process (and its later child processes).

    Objects that opened the store earlier keep the client they built then.
    """
    if mlflow_home is None:
        mlflow_home = _default_home()
    mlflow_home = _absolute(mlflow_home)
    os.environ["MLFLOW_HOME"] = mlflow_home
    os.makedirs(os.environ["MLFLOW_HOME"], exist_ok=True)


def _refuse_clear(mlflow_home):
    real_home = os.path.realpath(mlflow_home)
    if os.path.dirname(real_home) == real_home:
        return "it is the file-system root"
    if real_home == os.path.realpath(os.path.expanduser("~")):
        return "it is the user's home folder"
    content = [name for name in os.listdir(mlflow_home) if name != LOCK_FILE_NAME]
    # A folder that was just created (or left empty) holds nothing to lose.
    if content and DB_FILE_NAME not in content and ARTIFACT_FOLDER_NAME not in content:
        return "it holds neither " + DB_FILE_NAME + " nor " + ARTIFACT_FOLDER_NAME
    return None


def clear_mlflow_home():
    """Delete the tracking home with its database and artefacts.

    Refuses (``ValueError``) the file-system root, the user's home folder and a
    non-empty folder that does not look like a tracking home.
    """
    # A store gone from the home's path: clearing it is how a new one is made there.
    mlflow_home = os.environ.get("MLFLOW_HOME")
    _OPENED_HOMES.discard(_absolute(_default_home() if mlflow_home is None else mlflow_home))
    mlflow_home = get_mlflow_home()
    reason = _refuse_clear(mlflow_home)
    if reason is not None:
        raise ValueError(
            "Refusing to clear the tracking home '" + mlflow_home + "': " + reason + "."
        )
    shutil.rmtree(mlflow_home)
