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
"""
import contextlib
import gc
import os
import re
import shutil
import sys
import threading
import urllib.parse
import urllib.request
import uuid

try:
    import fcntl
except ImportError:  # pragma: no cover - POSIX systems have it
    fcntl = None

# Its waits at a fork (for the store calls and the imports of other threads) hold from the
# toolkit's import on, whichever thread opens the store or a panel later.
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


_DRAFT_PREFIX = ".draft-"
# A draft's name (or that of its database's journal): the prefix, a name as a registration's
# staging folder has (which says which process made it), "-" and the database's name.
_DRAFT_NAME = re.compile(re.escape(_DRAFT_PREFIX) + r"([0-9]+-[0-9]+-[0-9a-f]{16})-" + re.escape(DB_FILE_NAME)
                         + r"(-journal|-wal|-shm)?")


def _remove_ended_drafts(mlflow_home):
    """Remove the store drafts of processes that have ended."""
    from quorlin.utils._process_names import _process_gone

    for name in os.listdir(mlflow_home):
        draft = _DRAFT_NAME.fullmatch(name)
        if draft is not None and _process_gone(draft.group(1)):
            with contextlib.suppress(OSError):
                os.remove(os.path.join(mlflow_home, name))


@contextlib.contextmanager
def _garbage_collected_after():
    """Run the block without the cyclic collector, then collect its garbage at once, with a
    Ctrl-C that comes meanwhile raised when that is done.

    Opening a store (and building one) leaves mapped classes behind whose registry runs a
    weak-reference callback for each one freed, wherever the collector happens to run; Python
    drops a KeyboardInterrupt raised inside such a callback. The Ctrl-C is held on the main
    thread; elsewhere the collection is a plain one.

    Without the collector nothing made in the block leaves the youngest generations, so
    collecting those finds all of its garbage; a full collection would also walk everything
    else the process holds (a notebook's fitted models), at each opening. The collection runs
    before the collector is on again: switched on first, it could run by itself at the next
    allocation, outside the held Ctrl-C.
    """
    from quorlin.utils._interrupts import ctrl_c_deferred

    collecting = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        with ctrl_c_deferred():
            gc.collect(1)
            if collecting:
                gc.enable()


@contextlib.contextmanager
def _collector_paused():
    """Run the block without the cyclic collector, which takes up its course after it.

    A store listing of hundreds of entries makes many short-lived objects, freed as the block
    goes: a young collection in the middle of it would carry those alive then to the oldest
    generation, and set off full collections of everything the process holds (a notebook's fitted
    models) every few listings.
    """
    collecting = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if collecting:
            gc.enable()


def _build_store_whole(mlflow_home):
    """Build a new store's database under a draft name, and give it its name once all its schema
    migrations have run: a process interrupted or killed meanwhile leaves no store (the next
    opening builds it again), never one half migrated that every later opening refuses."""
    from quorlin.utils._process_names import _own_identity

    draft = os.path.join(mlflow_home, _DRAFT_PREFIX + _own_identity() + "-" + uuid.uuid4().hex[:16] + "-"
                         + DB_FILE_NAME)
    try:
        # Its default experiment keeps its artefacts in the home too.
        store_client("sqlite:///" + draft, mlflow_home + "/" + ARTIFACT_FOLDER_NAME).search_experiments(max_results=1)
        os.replace(draft, os.path.join(mlflow_home, DB_FILE_NAME))
    finally:
        for leftover in (draft, draft + "-journal", draft + "-wal", draft + "-shm"):
            with contextlib.suppress(OSError):
                os.remove(leftover)


def _whole(session_maker):
    from quorlin.utils._interrupts import ctrl_c_deferred
    from quorlin.utils._store.calls import store_call

    if getattr(session_maker, "_held_whole", False):
        return session_maker

    @contextlib.contextmanager
    def whole_session(*args, **kwargs):
        # A fork waits for the session (``store_call``): a child never starts inside one.
        with store_call(), ctrl_c_deferred(), session_maker(*args, **kwargs) as session:
            yield session

    whole_session._held_whole = True
    return whole_session


@contextlib.contextmanager
def _stores_built_whole():
    """Stores that the tracking library builds in the block hold their sessions whole
    (``hold_sessions_whole``) from the first one, which their construction runs.

    The library's own maker of sessions is back once the block ends: a store that the user's own
    MLflow session builds later is as the library makes it. The block runs under the home's lock
    (``_store_lock``), which the toolkit's threads take in turn.
    """
    import mlflow.store.db.utils as db_utils

    plain = db_utils._get_managed_session_maker
    if getattr(plain, "_held_whole", False):
        yield
        return

    def managed_session_maker(*args, **kwargs):
        return _whole(plain(*args, **kwargs))

    managed_session_maker._held_whole = True
    db_utils._get_managed_session_maker = managed_session_maker
    try:
        yield
    finally:
        db_utils._get_managed_session_maker = plain


def hold_sessions_whole(client):
    """Run each database session of the tracking and registry stores of ``client`` whole, with a
    Ctrl-C during it raised once it has committed or rolled back (on the main thread).

    Raised inside a session, the interrupt skips the session's rollback: its connection, kept
    alive by the interrupt's traceback, then holds the database's lock, and every later write of
    the process (or of another one) waits for it and fails with "database is locked".  The
    registry's store is built here (the library keeps it for the process) when it is not yet.
    """
    stores = [client._tracking_client.store, client._get_registry_client().store]
    for store in stores:
        if hasattr(store, "ManagedSessionMaker"):
            store.ManagedSessionMaker = _whole(store.ManagedSessionMaker)


def store_client(tracking_uri, mlflow_folder):
    """A client of the toolkit's own (``StoreClient``) of the store at ``tracking_uri``, for tracking
    and registry alike, whose new experiments keep their artefacts in the folder ``mlflow_folder``."""
    from quorlin.utils._store.client import StoreClient

    return StoreClient(tracking_uri, _artifact_path(mlflow_folder), registry_uri=tracking_uri)


def open_store():
    """Open the local store and return a client of the toolkit's own bound to it (``store_client``);
    the tracking library's process-wide session is left as it is.

    The store is opened (and on first use created, with its schema migrations and its
    default experiment) under the home's file lock, so that processes opening a fresh
    store at once do not run the migrations over each other.
    """
    from quorlin.utils._interrupts import ctrl_c_deferred, ctrl_c_kept

    # The opening reads (on a loaded machine for many seconds): a Ctrl-C stops it at once. One
    # that lands in a weak-reference callback of the mapped classes, where Python loses it, is
    # raised when the opening is done. The writes that must finish hold it themselves (the
    # database's sessions, the collection of what the opening left); a new store is built under
    # a draft name.
    imported = set(sys.modules)
    try:
        with ctrl_c_kept():
            return _open_store()
    except KeyboardInterrupt:
        # A module whose import it stopped would stay half made for every later import of the
        # process: the modules that the opening imported go, to be imported anew next time, and
        # their mapped classes are freed now, with a Ctrl-C held.
        for name in set(sys.modules) - imported:
            sys.modules.pop(name, None)
        with ctrl_c_deferred():
            gc.collect()
        raise


def _store_modules(building=False):
    """Import what opening a store needs (and ``building`` one: its schema migrations), before its
    lock is taken: no lock of the store is held across an import (a child forked while another
    thread imports a module would wait for it for good, holding the lock)."""
    import sqlalchemy.dialects.sqlite  # noqa: F401

    import mlflow.store.db.utils  # noqa: F401
    import mlflow.store.tracking.sqlalchemy_store  # noqa: F401
    import mlflow.store.model_registry.sqlalchemy_store  # noqa: F401

    import quorlin.utils._interrupts  # noqa: F401
    import quorlin.utils._process_names  # noqa: F401
    import quorlin.utils._store.client  # noqa: F401

    if building:
        import alembic.command  # noqa: F401
        import alembic.config  # noqa: F401
        import sqlalchemy.dialects.mysql  # noqa: F401 (a migration names its types)


def _open_store():
    from quorlin.utils._store.calls import store_call

    mlflow_home, tracking_uri, mlflow_folder = get_mlflow_config()
    building = not os.path.lexists(os.path.join(mlflow_home, DB_FILE_NAME))
    read_only = read_only_reason(mlflow_home) is not None
    if building and read_only:
        refuse_read_only(mlflow_home, "make its database " + DB_FILE_NAME + " (there is none)")
    # The imports of the store's libraries are part of the store's first call: a child forked
    # halfway through them would have to make again libraries whose compiled parts keep state
    # and locks of the thread it lacks (a validator's lock of pydantic-core, the half-configured
    # mappings of the database library), and hang or fail. A fork waits for them as for any store
    # call (no lock is held meanwhile); it does not wait for what other threads import.
    with store_call():
        _store_modules(building=building)
    # A store's construction reads and migrates its database outside any session: one call of
    # the store for a fork to wait for (``store_call``).
    with _store_lock(mlflow_home), store_call(), _stores_built_whole(), _garbage_collected_after():
        if not read_only:
            _remove_ended_drafts(mlflow_home)
        if not os.path.lexists(os.path.join(mlflow_home, DB_FILE_NAME)):
            _build_store_whole(mlflow_home)
        # The client opens the store (with the home's artefact root); the library then keeps that
        # store for the process, apart from the one its own client opens at the same address.
        client = store_client(tracking_uri, mlflow_folder)
        hold_sessions_whole(client)
        client.search_experiments(max_results=1)
        _OPENED_HOMES.add(mlflow_home)
        # What killed registrations left is finished by a process that may write.
        if not read_only:
            _finish_left_behind(client, mlflow_home)
    return client


# What is done once a store is open, holding its lock: the staging module's finishing of what
# killed deletions left (``_store.staging._after_opening``), which adds itself here when it is imported.
AFTER_OPENING = []


def _finish_left_behind(client, mlflow_home):
    for step in list(AFTER_OPENING):
        try:
            step(client, mlflow_home)
        except Exception:
            # Housekeeping never stops an opening: the next one tries again.
            pass


# What the toolkit's experiments carry from their creation, and what tells them from a user's
# (made with the tracking library's own client): the registrations' mark, and the dashboard
# experiment's state tags.
_REGISTRY_TAG = "register_purpose"
_DASHBOARD_TAGS = ("md_datasets", "raw_dataset", "models")
# The experiment tag of one that the toolkit made under another name than it opens it by, since a
# user's experiment holds that name: the name it opens it by, which finds it.
OWN_EXPERIMENT_TAG = "quorlin.experiment"
# Experiments tried in turn for a name taken by a user's own.
_OTHER_NAMES = 100


def is_own_experiment(experiment):
    """Whether the toolkit made the experiment ``experiment`` (by its tags, never by its name)."""
    tags = experiment.tags
    return (OWN_EXPERIMENT_TAG in tags or _REGISTRY_TAG in tags
            or all(tag in tags for tag in _DASHBOARD_TAGS))


def _tagged_experiments(mlflow_client, name):
    """The experiments whose ``OWN_EXPERIMENT_TAG`` is ``name``, deleted ones too, every page."""
    from mlflow.entities import ViewType

    # A literal of the filter grammar, which has no escapes; other names are matched here.
    quoted = "'" + name + "'" if "'" not in name and "\\" not in name else None
    condition = "tags.`" + OWN_EXPERIMENT_TAG + "` " + ("LIKE '%'" if quoted is None else "= " + quoted)
    page_token = None
    while True:
        page = mlflow_client.search_experiments(view_type=ViewType.ALL, filter_string=condition,
                                                page_token=page_token)
        for experiment in page:
            if experiment.tags.get(OWN_EXPERIMENT_TAG) == name:
                yield experiment
        page_token = page.token
        if not page_token:
            return


def own_experiment(mlflow_client, experiment_name, tags):
    """The toolkit's experiment that it opens by the name ``experiment_name``, created with
    ``tags`` when there is none: as (Experiment, whether this call created it).

    The experiment of that name when the toolkit made it; else (a user made one of that name)
    the toolkit's experiment that its tag names so, or a new one under the first free name of
    "<name> (quorlin)", "<name> (quorlin 2)"...  One step for the processes sharing the store.
    """
    from mlflow.exceptions import MlflowException

    name = str(experiment_name)
    if read_only_reason(_home_of(mlflow_client)) is not None:
        # Nothing to take turns for: found as it is, or refused (a new one is a write).
        named = mlflow_client.get_experiment_by_name(name)
        if named is not None and is_own_experiment(named):
            return named, False
        for experiment in (_tagged_experiments(mlflow_client, name) if named is not None else ()):
            return experiment, False
        refuse_read_only(_home_of(mlflow_client), "make the experiment " + repr(name) + " in it")
    with client_lock(mlflow_client):
        named = mlflow_client.get_experiment_by_name(name)
        if named is not None and is_own_experiment(named):
            return named, False
        if named is not None:
            for experiment in _tagged_experiments(mlflow_client, name):
                return experiment, False
        candidates = [name] if named is None else []
        candidates += [name + " (quorlin" + ("" if n == 1 else " " + str(n)) + ")" for n in range(1, _OTHER_NAMES + 1)]
        for candidate in candidates:
            if candidate != name and mlflow_client.get_experiment_by_name(candidate) is not None:
                continue
            marked = dict(tags)
            if candidate != name:
                marked[OWN_EXPERIMENT_TAG] = name
            try:
                experiment_id = mlflow_client.create_experiment(candidate, tags=marked)
            except MlflowException as error:
                # Only a name taken meanwhile is a clash; any other error is the store's, as it is.
                if error.error_code != "RESOURCE_ALREADY_EXISTS":
                    raise
                if candidate == name and named is None:
                    # Made meanwhile through another store than this lock's: used when it is ours.
                    named = mlflow_client.get_experiment_by_name(name)
                    if named is not None and is_own_experiment(named):
                        return named, False
                continue
            return mlflow_client.get_experiment(experiment_id), True
    raise ValueError("Cannot open the experiment " + repr(name) + ": the store holds experiments of that "
                     "name and of " + str(_OTHER_NAMES) + " others after it that quorlin did not make.")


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
        return self._open_store_now()[0]

    @property
    def experiment_id(self):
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
