"""Where the toolkit's tracking store lives, what it refuses, and the process's lock on it.

The tracking home holds the SQLite database ``quorlin.db`` and the artefact folder ``mlruns``. The
home is resolved afresh from ``MLFLOW_HOME`` at every call; nothing is cached here. A store that
this process opened and that is gone from its path is refused (``StoreGoneError``), and so is a
write to a store that it may only read (``ReadOnlyStoreError``), before the first write.

Processes that share a store take turns through a file lock beside its database, so that each
opening of a fresh store, each registration, deletion and clean-up is one step that no other
process interleaves (``client_lock``); the threads of one process take turns on it through one
lock of the process, and a forked child holds none of its parent's.
"""
import contextlib
import os
import threading

try:
    import fcntl
except ImportError:  # pragma: no cover - POSIX systems have it
    fcntl = None

# Its waits at a fork (for the store calls and the imports of other threads) hold from the
# toolkit's import on, whichever thread opens the store or a panel later; its hooks come first.
from quorlin.utils._store import calls as _calls  # noqa: F401

DB_FILE_NAME = "quorlin.db"
ARTIFACT_FOLDER_NAME = "mlruns"
LOCK_FILE_NAME = DB_FILE_NAME + ".lock"


def _default_home():
    return os.path.join("~", "quorlin_mlflow")


def _absolute(path):
    # A relative home would put the database under the working directory while
    # the artefact URI names a folder under the file-system root; anchor it to
    # the working directory instead. An empty path stays empty (and fails at
    # folder creation), absolute paths are kept exactly as written.
    path = os.path.expanduser(path)
    if path and not os.path.isabs(path):
        path = os.path.join(os.getcwd(), path)
    return path


def _artifact_path(mlflow_folder):
    if mlflow_folder[:1] == "/":
        return "file://" + mlflow_folder
    return "file:///" + mlflow_folder


def get_mlflow_home():
    """Resolve the tracking home and create it (not one whose store this process opened and that
    is gone from its path since: ``StoreGoneError``)."""
    mlflow_home = os.environ.get("MLFLOW_HOME")
    if mlflow_home is None:
        mlflow_home = _default_home()
    mlflow_home = _absolute(mlflow_home)
    refuse_gone_store(mlflow_home)
    os.makedirs(mlflow_home, exist_ok=True)
    return mlflow_home


class StoreGoneError(FileNotFoundError):
    """The store that this process opened at a path is no longer there (its folder was moved,
    renamed or removed meanwhile)."""


class ReadOnlyStoreError(PermissionError):
    """A write to a store that this process may only read (its folder or its database file is
    read-only, or it lies on a read-only file system)."""


# The homes whose store this process opened: a store gone from one is said so, and no new store is
# made in its place unless the home is cleared (``clear_mlflow_home``).
_OPENED_HOMES = set()


def store_gone(mlflow_home):
    """Why the store that this process opened at ``mlflow_home`` is gone from its path, or None."""
    if mlflow_home not in _OPENED_HOMES:
        return None
    if not os.path.isdir(mlflow_home):
        return "its folder is no longer there"
    if not os.path.lexists(os.path.join(mlflow_home, DB_FILE_NAME)):
        return "its database " + DB_FILE_NAME + " is no longer in its folder"
    return None


def refuse_gone_store(mlflow_home):
    """Raise ``StoreGoneError``, naming the store and the ways out, when the store that this process
    opened at ``mlflow_home`` is gone from its path."""
    reason = store_gone(mlflow_home)
    if reason is not None:
        raise StoreGoneError(
            "The store at '" + mlflow_home + "' is gone from its path: " + reason + " (moved, renamed or "
            "removed while this process used it), and no new store is made in its place. Set MLFLOW_HOME "
            "(or quorlin.utils.mlflow.set_mlflow_home) to where the store is now; to start a new, empty "
            "store at that path, call quorlin.utils.mlflow.clear_mlflow_home() first.")


def read_only_reason(mlflow_home):
    """Why the store at ``mlflow_home`` can only be read (its folder or its database file may not be
    written by this process), or None when it can be written.

    SQLite writes a journal beside the database at every write, so a folder that cannot be written
    keeps the database from being written too."""
    database = os.path.join(mlflow_home, DB_FILE_NAME)
    if os.path.isdir(mlflow_home) and not os.access(mlflow_home, os.W_OK | os.X_OK, effective_ids=_EFFECTIVE):
        return "its folder cannot be written"
    if os.path.exists(database) and not os.access(database, os.W_OK, effective_ids=_EFFECTIVE):
        return "its database file " + DB_FILE_NAME + " cannot be written"
    return None


_EFFECTIVE = os.access in getattr(os, "supports_effective_ids", set())


def refuse_read_only(mlflow_home, what="change it"):
    """Raise ``ReadOnlyStoreError`` before any write when the store at ``mlflow_home`` is read-only:
    the message names the store and ``what`` was refused, with the ways out."""
    reason = read_only_reason(mlflow_home)
    if reason is not None:
        raise ReadOnlyStoreError(
            "The store at '" + mlflow_home + "' is read-only (" + reason + "): quorlin can read it (listings, "
            "loading, the Leaderboard, the registry hub) but not " + what + ", and wrote nothing. To write, "
            "work on a copy of the folder (set MLFLOW_HOME, or call quorlin.utils.mlflow.set_mlflow_home, "
            "to the copy), or make the folder and " + DB_FILE_NAME + " writable.")


def get_mlflow_config():
    """Return ``(mlflow_home, local_mlflow_uri, mlflow_folder)`` of the current home."""
    mlflow_home = get_mlflow_home()
    local_mlflow_uri = "sqlite:///" + mlflow_home + "/" + DB_FILE_NAME
    mlflow_folder = mlflow_home + "/" + ARTIFACT_FOLDER_NAME
    return mlflow_home, local_mlflow_uri, mlflow_folder


# Threads of one process take turns on the file locks through this lock; the thread that
# holds a home's file lock may take it again (a registration runs its clean-up inside it).
_THREADS = threading.RLock()
_HELD = {}  # the real path of a lock file -> (the id of the process holding it, its open file)


def _locks_in_child():
    # A child forked while another thread of the parent held the lock has no such thread: its
    # first registration would wait for good. The forking thread keeps a lock of its own.
    global _THREADS
    if not _THREADS._is_owned():
        _THREADS = threading.RLock()
    # The parent's file locks stay the parent's: a lock is the open file's, which the child shares
    # through the descriptors it inherits, and would outlive a parent killed while holding it. Each
    # descriptor is pointed at the null device instead of closed (the parent thread's file object,
    # left in the child, closes that number once), and the lock is never released here (it would be
    # the parent's too).
    for _, handle in list(_HELD.values()):
        try:
            null = os.open(os.devnull, os.O_RDONLY)
            try:
                os.dup2(null, handle.fileno())
            finally:
                os.close(null)
        except (OSError, ValueError):
            pass


os.register_at_fork(after_in_child=_locks_in_child)


@contextlib.contextmanager
def _store_lock(mlflow_home):
    """Hold the home's exclusive file lock for the block (released when the block ends).

    The lock is re-entrant within the thread that holds it.  Without ``fcntl`` (not a POSIX
    system) only the threads of this process take turns.
    """
    path = os.path.realpath(os.path.join(mlflow_home, LOCK_FILE_NAME))
    with _THREADS:
        if _HELD.get(path, (None,))[0] == os.getpid():
            yield
            return
        # The home may have been cleared since the store was opened.
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            handle = open(path, "a")
        except PermissionError:
            # A read-only store's: locked as well through a handle that only reads, when it exists.
            if not os.path.exists(path):
                yield
                return
            handle = open(path, "r")
        with handle:
            if fcntl is not None:
                fcntl.flock(handle, fcntl.LOCK_EX)
            # The process id: a child forked inside the block does not hold the parent's lock.
            _HELD[path] = (os.getpid(), handle)
            try:
                yield
            finally:
                del _HELD[path]
                if fcntl is not None:
                    fcntl.flock(handle, fcntl.LOCK_UN)


def _home_of(mlflow_client):
    """The tracking home of the store a client is bound to (that of ``MLFLOW_HOME`` for a
    store that is not a local database)."""
    uri = str(getattr(mlflow_client, "tracking_uri", "") or "")
    prefix, ending = "sqlite:///", "/" + DB_FILE_NAME
    if uri.startswith(prefix) and uri.endswith(ending):
        return uri[len(prefix):-len(ending)] or "/"
    return get_mlflow_home()


@contextlib.contextmanager
def client_lock(mlflow_client):
    """The file lock of the store that ``mlflow_client`` writes to, as a context manager.

    Every registration, deletion and clean-up of registered entries holds it from its first
    look at the store to its last write, so that processes sharing the store never see or
    change each other's half-done steps.

    A Ctrl-C during the block stops it (its steps undo what they began, or finish it whole);
    one that lands in a weak-reference callback of the database's mapped objects, where Python
    drops it, is raised when the block is done, not lost.
    """
    from quorlin.utils._interrupts import ctrl_c_kept

    mlflow_home = _home_of(mlflow_client)
    # The door of every write: refused before the first one.
    refuse_gone_store(mlflow_home)
    refuse_read_only(mlflow_home, "register, delete or change what it holds")
    with ctrl_c_kept(), _store_lock(mlflow_home):
        yield
