"""The runs' artefacts: the local folder where the store keeps a run's files now (wherever the store
has moved), their removal, and files given to a run whole; which runs are registered test results."""
import os
import shutil
import urllib.parse
import urllib.request
import uuid

from quorlin.utils._store.home import ARTIFACT_FOLDER_NAME, _home_of, get_mlflow_home

# Run tag of a test registration that has not yet stored its artefact. The run is created
# with it and loses it once the artefact is in place, so listings and loads skip a run whose
# registration stopped half way.
INCOMPLETE_TAG = "quorlin.registration_incomplete"

# Run tag of a registered test result, set when the run is created: the suites list, load and
# delete only those runs, never a run that a user logged in the experiment.
TEST_RESULT_TAG = "quorlin.test_result"
_TEST_FILE_ENDING = ".json"


def local_artifact_path(artifact_uri):
    """The local path of an artefact address, or None for an address that is not a local file."""
    parsed = urllib.parse.urlparse(artifact_uri or "")
    if parsed.scheme == "" and os.path.isabs(artifact_uri or ""):
        # The tracking library's own client records a plain path for the default "./mlruns".
        return artifact_uri
    if parsed.scheme != "file":
        return None
    return urllib.request.url2pathname(parsed.path)


def run_artifacts_now(run, mlflow_home):
    """The local folder that holds a run's artefacts now, or None where the run keeps them
    elsewhere than in a local folder.

    The store records each run's artefact address in full, with the home the store had when
    the run was made; a store moved or copied to another folder keeps the addresses of the old
    one. A run whose address has the store's own layout (``mlruns/<experiment id>/<run
    id>/artifacts``) has its artefacts in the home ``mlflow_home`` of the store that lists it,
    wherever that home is now: it never reads nor writes another folder's files.
    """
    path = local_artifact_path(run.info.artifact_uri)
    if path is None:
        return None
    own = [ARTIFACT_FOLDER_NAME, str(run.info.experiment_id), str(run.info.run_id), "artifacts"]
    # The store's own runs have file addresses; a plain path is one that the tracking library's
    # client gave an experiment made without the toolkit (its "./mlruns"), read where it says.
    if run.info.artifact_uri.startswith("file:") and os.path.normpath(path).split(os.sep)[-4:] == own:
        return os.path.join(mlflow_home, *own)
    return path


def local_artifact_folder(mlflow_client, run_id):
    """The local folder of a run's artefacts (``run_artifacts_now``), or None when the run keeps
    them elsewhere."""
    return run_artifacts_now(mlflow_client.get_run(run_id), _home_of(mlflow_client))


def run_artifact_folder(run, mlflow_home=None):
    """The local folder of a run's own artefacts (``.../<run id>/artifacts``, in the home
    ``mlflow_home``, by default that of ``MLFLOW_HOME``), or None where the run keeps them
    elsewhere or its address names another folder (which is never removed)."""
    path = run_artifacts_now(run, get_mlflow_home() if mlflow_home is None else mlflow_home)
    if path is None:
        return None
    folder = os.path.normpath(path)
    if os.path.basename(folder) != "artifacts" or os.path.basename(os.path.dirname(folder)) != run.info.run_id:
        return None
    return folder


def remove_run_artifacts(run, mlflow_home=None):
    """Remove a run's own local artefact folder (and the run's folder around it)."""
    folder = run_artifact_folder(run, mlflow_home)
    if folder is None:
        return
    shutil.rmtree(folder, ignore_errors=True)
    try:
        os.rmdir(os.path.dirname(folder))
    except OSError:
        pass


def _copy_to(mlflow_client, run_id, local_path, folder):
    """Copy a file into the local artefact folder ``folder`` of a run, or for a folder of None
    give it to the run through ``log_artifact``."""
    if folder is None:
        mlflow_client.log_artifact(run_id, local_path)
        return
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(local_path, os.path.join(folder, os.path.basename(local_path)))


def log_artifact(mlflow_client, run_id, local_path):
    """Copy a file to the root of a run's artefacts, as the client's ``log_artifact`` does, into
    the folder where the store keeps them now (``local_artifact_folder``)."""
    _copy_to(mlflow_client, run_id, local_path, local_artifact_folder(mlflow_client, run_id))


def log_private_artifact(mlflow_client, run_id, local_path, folder, same_as=None):
    """Give a run the file ``local_path`` as an artefact without copying its bytes where that
    can be done: as a second name of the file (a hard link) in the run's local artefact folder
    ``folder`` (``local_artifact_folder``), or of the run's artefact ``same_as`` when the file
    holds what that one holds; else, and for a folder of None, as a copy through
    ``log_artifact``.  Only for a file that nothing writes to afterwards (one of a temporary
    folder of the caller's own): the artefact is that very file.
    """
    if folder is not None:
        target = os.path.join(folder, os.path.basename(local_path))
        sources = ([os.path.join(folder, same_as)] if same_as is not None else []) + [local_path]
        for source in sources:
            try:
                os.makedirs(folder, exist_ok=True)
                # Appears whole or not at all; fails across file systems or where a file of
                # the name is already kept, and then the copy does what it always did.
                os.link(source, target)
                return
            except OSError:
                pass
    _copy_to(mlflow_client, run_id, local_path, folder)


def log_artifact_whole(mlflow_client, run_id, local_path):
    """Copy a file to the root of a run's artefacts so that readers never see part of it.

    In the local artefact folder the file is copied under a hidden temporary name and then
    renamed over its final name in one step, so a file that replaces an earlier one of the
    same name is never seen half written, even when the process stops during the copy. A
    run whose artefacts are not local gets the file through ``log_artifact``.
    """
    folder = local_artifact_folder(mlflow_client, run_id)
    if folder is None:
        mlflow_client.log_artifact(run_id, local_path)
        return
    os.makedirs(folder, exist_ok=True)
    name = os.path.basename(local_path)
    # A short hidden name: the final name may already be as long as a file name can be.
    staged = os.path.join(folder, ".partial-" + uuid.uuid4().hex)
    try:
        shutil.copyfile(local_path, staged)
        os.replace(staged, os.path.join(folder, name))
    except BaseException:
        if os.path.exists(staged):
            os.remove(staged)
        raise


def is_test_result(run, mlflow_home):
    """Whether ``run`` is a test result that the toolkit registered completely (in the store of
    the home ``mlflow_home``): its tag says so, or, for one registered before the tag, the run
    holds the result's file, named after the run, among its artefacts."""
    tags = run.data.tags
    if INCOMPLETE_TAG in tags:
        return False
    if TEST_RESULT_TAG in tags:
        return True
    name = run.info.run_name
    if not name or os.path.basename(name) != name or name in (".", ".."):
        return False
    folder = run_artifacts_now(run, mlflow_home)
    return folder is not None and os.path.isfile(os.path.join(folder, name + _TEST_FILE_ENDING))
