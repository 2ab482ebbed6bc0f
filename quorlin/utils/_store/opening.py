"""Building the store whole and opening it.

Opening the store creates its database on first use (the tracking library runs its schema
migrations then) under a draft name, renamed once they have run; processes that open a fresh
store at the same time take turns through the home's file lock, so that one creates it and the
others find it made. The toolkit reaches its store only through a client of its own
(``StoreClient``) that names the store's address and artefact root, whose database sessions run
whole (a Ctrl-C during one is raised once it has committed or rolled back).
"""
import contextlib
import gc
import os
import re
import sys
import uuid

from quorlin.utils._store.collector import _garbage_collected_after
from quorlin.utils._store.home import (ARTIFACT_FOLDER_NAME, DB_FILE_NAME, _OPENED_HOMES, _artifact_path, _store_lock,
                                       get_mlflow_config, read_only_reason, refuse_read_only)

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


def _store_modules():
    """Import what opening a store needs (its schema's check and migrations too, which the opening
    runs on an existing store as well), outside its lock and outside any store call.

    No lock of the store is held across an import (a child forked while another thread imports a
    module would wait for it for good, holding the lock), and a fork waits for the database's
    sessions only, not for these imports: seconds at a process's first store call, and far more
    on a loaded machine. A child forked meanwhile makes them afresh (``_store.calls``)."""
    import sqlalchemy.dialects.sqlite  # noqa: F401

    import mlflow.store.db.utils  # noqa: F401
    import mlflow.store.tracking.sqlalchemy_store  # noqa: F401
    import mlflow.store.model_registry.sqlalchemy_store  # noqa: F401

    import quorlin.utils._interrupts  # noqa: F401
    import quorlin.utils._process_names  # noqa: F401
    import quorlin.utils._store.client  # noqa: F401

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
    _store_modules()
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
