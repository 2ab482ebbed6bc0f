"""Answers of the store's listings kept for the process while the store has not changed.

A panel's opening reads the same listings as the last one (the data sets, the versions of its
data set, the data set's record): in a store of a thousand models those reads are most of what an
opening costs. The answer of a listing is kept and handed out again as long as the store's SQLite
file is the one it was read from and no write has been committed to it since, by this process
(the toolkit, or the user's own client) or by any other. SQLite itself says so: a connection kept
for the file (``_versions``, read-only) reads ``PRAGMA data_version``, which changes whenever
another connection, of any process, has committed a write. The file is never opened, read nor
closed outside SQLite: on POSIX, closing any descriptor of a file drops every lock the process
holds on it, SQLite's included, and a transaction under way would be corrupted.

- A database in write-ahead-log mode is always read anew, as is any store that is no local
  SQLite file.
- An answer is kept only when the version read before the listing is still the version after it,
  so no write committed while it was read.
- Every caller gets a copy of its own: callers may change what they get.
- One answer per listing, its arguments and store, and at most ``_LIMIT`` answers in all.
"""
import collections
import copy
import itertools
import os
import pathlib
import pickle
import sqlite3
import threading

_LIMIT = 24
_KEPT = collections.OrderedDict()  # (database path, listing, arguments) -> (stamp, answer)
_LOCK = threading.Lock()

_VERSIONS_LIMIT = 8
# database path -> [(device, inode) of the file it opened, its serial, connection], the latest last
_VERSIONS = collections.OrderedDict()
_VERSIONS_LOCK = threading.Lock()
_SERIAL = itertools.count()
# Connections of a parent process, never used nor closed in a forked child.
_INHERITED = []


def database_path(store):
    """The path of the SQLite file behind the tracking library's database store ``store``, or None
    (another kind of store, a database in memory)."""
    engine = getattr(store, "engine", None)
    try:
        if engine is None or engine.dialect.name != "sqlite":
            return None
        path = engine.url.database
    except Exception:
        return None
    if not path or path == ":memory:" or path.startswith("file:"):
        return None
    return path


def _versions(path):
    """The connection kept for reading the version of the SQLite file at ``path``, (device, inode)
    of the file it reads, and its serial; None when there is no such file. A connection opened for
    an earlier file of the path is closed (through SQLite) and one opened for the file now."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    identity = (status.st_dev, status.st_ino)
    kept = _VERSIONS.get(path)
    if kept is not None and kept[0] == identity:
        _VERSIONS.move_to_end(path)
        return kept
    if kept is not None:
        del _VERSIONS[path]
        _close(kept[2])
    # Read-only: never creates a file nor writes one.
    uri = pathlib.Path(os.path.abspath(path)).as_uri() + "?mode=ro"
    try:
        connection = sqlite3.connect(uri, uri=True, isolation_level=None, check_same_thread=False,
                                     timeout=_BUSY_WAIT)
    except sqlite3.Error:
        return None
    kept = [identity, next(_SERIAL), connection]
    _VERSIONS[path] = kept
    while len(_VERSIONS) > _VERSIONS_LIMIT:
        _close(_VERSIONS.popitem(last=False)[1][2])
    return kept


# How long a reading of the version waits for another connection's commit to end.
_BUSY_WAIT = 5.0


def _close(connection):
    try:
        connection.close()
    except sqlite3.Error:
        pass


def _stamp(path):
    """What says that the SQLite file at ``path`` is unchanged: its identity, size, modification
    time and SQLite's version of its data (of a connection kept for it); None when it cannot say
    so (no such file, write-ahead-log mode, the database busy or unreadable)."""
    from quorlin.utils._store.calls import store_call

    if os.path.exists(path + "-wal"):
        return None
    # Its version is read under a shared lock of the database: a fork waits for it.
    with store_call(), _VERSIONS_LOCK:
        kept = _versions(path)
        if kept is None:
            return None
        identity, serial, connection = kept
        try:
            if connection.execute("PRAGMA journal_mode").fetchone()[0] == "wal":
                # Never kept beside such a database, which it would hold open in that mode.
                del _VERSIONS[path]
                _close(connection)
                return None
            version = connection.execute("PRAGMA data_version").fetchone()[0]
        except sqlite3.Error:
            return None
    try:
        status = os.stat(path)
    except OSError:
        return None
    if (status.st_dev, status.st_ino) != identity:
        return None
    return (identity, status.st_size, status.st_mtime_ns, serial, version)


def _stamps(paths):
    stamps = []
    for path in paths:
        stamp = _stamp(path)
        if stamp is None:
            return None
        stamps.append(stamp)
    return tuple(stamps)


_PLAIN = (str, int, float, bool, type(None))


def copied(value):
    """A copy of a listing's answer that shares nothing a caller can change: its lists, dicts and
    the tracking library's entities are copied, their strings and numbers are not."""
    kind = type(value)
    if kind in _PLAIN:
        return value
    if kind is dict:
        return {key: item if type(item) in _PLAIN else copied(item) for key, item in value.items()}
    if kind is list:
        return [item if type(item) in _PLAIN else copied(item) for item in value]
    if kind is tuple:
        return tuple(item if type(item) in _PLAIN else copied(item) for item in value)
    if _is_frame(value):
        return value.copy()
    from mlflow.entities._mlflow_object import _MlflowObject

    if isinstance(value, _MlflowObject) and type(getattr(value, "__dict__", None)) is dict:
        entity = object.__new__(kind)
        entity.__dict__.update({key: item if type(item) in _PLAIN else copied(item)
                                for key, item in value.__dict__.items()})
        return entity
    return copy.deepcopy(value)


def _is_frame(value):
    import pandas as pd

    return isinstance(value, pd.DataFrame)


def remembered(stores, listing, arguments, read, keep=None, pickled=False):
    """``read()``, the answer of the listing ``listing`` with ``arguments`` of the tracking library's
    stores ``stores`` (those it reads), or a copy of the answer kept from the last such read when
    none of their SQLite files has changed since. ``keep(answer)``, when given, says whether an
    answer may be kept at all (one that may change without a write, as a model that failed to
    load, is read anew). ``pickled`` keeps the answer as its pickle and hands out what loading it
    gives: for an answer of thousands of small lists and frames, a copy made at C speed (an answer
    that cannot be pickled is not kept)."""
    paths = []
    for store in stores:
        path = database_path(store)
        if path is None:
            return read()
        if path not in paths:
            paths.append(path)
    key = (tuple(paths), listing, arguments)
    before = _stamps(paths)
    if before is None:
        return read()
    with _LOCK:
        kept = _KEPT.get(key)
        if kept is not None and kept[0] != before:
            # Read from a store that has changed since: never handed out again.
            del _KEPT[key]
            kept = None
        elif kept is not None:
            _KEPT.move_to_end(key)
    if kept is not None:
        return pickle.loads(kept[1]) if pickled else copied(kept[1])
    answer = read()
    if (keep is None or keep(answer)) and _stamps(paths) == before:
        try:
            kept_answer = pickle.dumps(answer, protocol=pickle.HIGHEST_PROTOCOL) if pickled else copied(answer)
        except Exception:
            return answer
        with _LOCK:
            _KEPT[key] = (before, kept_answer)
            _KEPT.move_to_end(key)
            while len(_KEPT) > _LIMIT:
                _KEPT.popitem(last=False)
    return answer


def registry_store(mlflow_client):
    """The registry's store behind the tracking client ``mlflow_client``, or None."""
    try:
        return mlflow_client._get_registry_client().store
    except Exception:
        return None


def tracking_store(mlflow_client):
    """The tracking store behind the tracking client ``mlflow_client``, or None."""
    try:
        return mlflow_client._tracking_client.store
    except Exception:
        return None


def forget():
    """Drop every kept answer."""
    with _LOCK:
        _KEPT.clear()


def _fresh_in_child():
    # A fork made while another thread held the lock must not leave the child's locked for good.
    # The parent's connections are kept from being used or closed here (a close would drop the
    # child's own locks of the file): the child opens its own.
    global _LOCK, _VERSIONS_LOCK
    _LOCK = threading.Lock()
    _VERSIONS_LOCK = threading.Lock()
    _KEPT.clear()
    _INHERITED.extend(kept[2] for kept in _VERSIONS.values())
    _VERSIONS.clear()


os.register_at_fork(after_in_child=_fresh_in_child)
