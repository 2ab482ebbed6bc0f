"""The staging folders of registrations and deletions: where each keeps, while it runs, the record
of what it makes or deletes, so that the next registration's clean-up (and, for a deletion, the
store's next opening) can take back or finish what a killed process left. Below the deletion steps, which list their deletions here."""
import contextlib
import errno
import json
import os
import shutil

from quorlin.utils._interrupts import ctrl_c_deferred
from quorlin.utils._process_names import own_staging_name
from quorlin.utils._store.home import _home_of

STAGING_FOLDER_NAME = "staging"
# Run tag that names the staging folder of the registration that created the run.
STAGING_TAG = "quorlin.staging"
# Hidden name under which ``log_artifact_whole`` copies a file before renaming it.
_PARTIAL_PREFIX = ".partial-"
# The file of a staging folder that names the entry and the links its registration makes.
_MADE_FILE = ".registration.json"
# The file of a staging folder whose registration has ended without taking back all it made.
_ENDED_FILE = ".registration-ended"
# The file of a staging folder that lists the steps of a deletion that is running.
_DELETION_FILE = ".deletion.json"

# What stops a write of the store's files, each with its cause and way out in words: no space left,
# a quota, the process's file-size limit (or the file system's largest file), no permission, a
# disk mounted read-only.
_ANOTHER_HOME = "set MLFLOW_HOME to a folder "


def _file_size_limit():
    try:
        import resource

        soft = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    except (ImportError, AttributeError, OSError, ValueError):
        return None
    return None if soft == resource.RLIM_INFINITY or soft < 0 else soft


def _too_large():
    limit = _file_size_limit()
    if limit is None:
        return ("the file reached the largest size that the disk's file system holds, not a full disk; "
                + _ANOTHER_HOME + "on a disk whose file system holds larger files (a new store there)")
    # Another home would not help: the limit is the process's, on every disk.
    return ("the file reached this process's file-size limit of " + format(limit, ",") + " bytes (ulimit -f, "
            "RLIMIT_FSIZE), not a full disk; raise that limit and register again (ulimit -f unlimited in the "
            "shell that starts Python)")


_CAUSES = {
    "ENOSPC": lambda: "the disk is full; free space on that disk, or " + _ANOTHER_HOME + "on a disk with room "
                      "(a new store there)",
    "EDQUOT": lambda: "your disk quota there is used up; free space within your quota, or " + _ANOTHER_HOME
                      + "on a disk where you have room (a new store there)",
    "EFBIG": _too_large,
    "EACCES": lambda: "this user may not write there; give this user write permission on the store's folders, "
                      "or " + _ANOTHER_HOME + "of your own (a new store there)",
    "EROFS": lambda: "that disk is mounted read-only; " + _ANOTHER_HOME + "on a writable disk (a new store "
                     "there)",
}
_CAUSES = {getattr(errno, name): cause for name, cause in _CAUSES.items() if hasattr(errno, name)}


@contextlib.contextmanager
def registration_writes(mlflow_client, what):
    """The writes of the registration of ``what`` (a data set, a model, a test result, as it is
    said in a sentence): a write that a full disk, a quota, a file-size limit, a permission or a
    read-only disk stops ends it with an error that names the file and the registration, and says
    that cause and its way out, in one sentence; the store is as the registration's own undo leaves
    it."""
    try:
        yield
    except OSError as error:
        if getattr(error, "_registration_said", False) or error.errno not in _CAUSES:
            raise
        home = _home_of(mlflow_client)
        written = (repr(error.filename) if error.filename is not None
                   else "a file of the tracking store in " + repr(home))
        said = OSError(
            error.errno, "Registering " + what + " stopped: " + written + " could not be written ("
            + (error.strerror or os.strerror(error.errno)) + "): " + _CAUSES[error.errno]() + ".")
        # Said once, also where one registration runs inside another.
        said._registration_said = True
        raise said from None


def staging_root(mlflow_client):
    """The folder of the staging folders of the store that ``mlflow_client`` writes to."""
    return os.path.join(_home_of(mlflow_client), STAGING_FOLDER_NAME)


def new_staging_folder(mlflow_client, links=()):
    """A new staging folder of this process for one registration, as (path, name).  The
    registration ends it with ``end_staging`` when it ends, well or not.

    ``links`` are the (experiment id, link) pairs of the model links it writes before the model's
    version exists: a clean-up after a kill takes out each link whose model has no version on the
    link's data set.  The entry a registration creates is named by ``create_entry``."""
    root = staging_root(mlflow_client)
    if os.path.lexists(root) and not os.path.isdir(root):
        raise FileExistsError(
            "The tracking store's staging folder " + repr(root) + " is a file, not a folder: registrations "
            "write their files there before the store keeps them. Move or remove that file, and register again.")
    os.makedirs(root, exist_ok=True)
    name = own_staging_name()
    path = os.path.join(root, name)
    os.mkdir(path)
    if links:
        try:
            _write_record(path, None, links)
        except BaseException:
            shutil.rmtree(path, ignore_errors=True)
            raise
    return path, name


def _write_whole(folder, file_name, record):
    # Whole or not at all: a kill while it is written leaves the record it replaces.
    staged = os.path.join(folder, file_name + ".partial")
    with open(staged, "w") as handle:
        json.dump(record, handle)
    os.replace(staged, os.path.join(folder, file_name))


def _write_record(folder, entry, links, creating=None):
    record = {"entry": None if entry is None else str(entry),
              "links": [[str(experiment), str(link)] for experiment, link in links]}
    if creating is not None:
        record["creating"] = [str(creating[0]), int(creating[1])]
    _write_whole(folder, _MADE_FILE, record)


def end_staging(folder, undone=True):
    """End a registration's staging: its folder goes.  A registration that stopped without taking
    back all it made (``undone`` False) keeps it, marked as ended, so that the next registration's
    clean-up takes out what it names, even while this process runs."""
    if undone:
        # Whole: a folder half removed by a Ctrl-C would stay until this process ends.
        with ctrl_c_deferred():
            shutil.rmtree(folder, ignore_errors=True)
        return
    with contextlib.suppress(OSError):
        with open(os.path.join(folder, _ENDED_FILE), "w"):
            pass


def note_deletion(folder, steps):
    """List in the staging folder ``folder`` of a registration the deletion ``steps`` that its new
    version brings (those of ``finish_deletion``): the next registration's clean-up does them
    when a kill left the version without them."""
    _write_whole(folder, _DELETION_FILE, [list(step) for step in steps])
