"""The toolkit's calls into its store's database, and forks that wait for them.

A child forked while another thread of the process is inside a database session would start
with that thread's connection, its transaction and SQLite's record of the locks it holds, and no
thread to end them: its own first write would wait for good, with the store locked for every
other process. Every session of the toolkit's stores (``store_call``, which the stores' session
maker runs, ``hold_sessions_whole``) and every other request it makes of the database is counted
here, and a fork waits until none of another thread is under way, as the ``logging`` module
takes its handlers' locks around a fork; calls that begin meanwhile wait until the fork is made.

- The forking thread's own calls are not waited for (a fork from inside one of them), nor are
  the calls that a thread begins inside one it is already in (they would wait for the fork,
  which waits for them).
- The wait is bounded (``FORK_WAIT``): a call that waits for the forking thread (an import it
  holds), or for another process's lock beyond SQLite's own busy timeout, does not hold the fork
  for good. The child then starts as it did before the wait existed.

A fork also waits until no other thread is inside an import (holds a module's import lock): a
child forked then would find that module's lock held by a thread it does not have, and its own
import of the module (the store's first opening imports the tracking library, a panel its
charts) would wait for good, holding whatever the child had taken before it: the store's lock.
The forking thread's own imports are not waited for (another thread may be waiting for one of
them), nor those of a thread held at the start of a store call by this very fork. Within the same
bound; should it pass with an import still under way, the child drops what that import had
begun (its module lock, its half-made module, as a failed import is dropped) and imports the
module afresh when it needs it, rather than waiting for a thread it does not have.
"""
import contextlib
import os
import sys
import threading
import time

# Its hooks take a lock before a fork and release it after: imported while a fork waits here, its
# release would run after a fork whose hooks had run before without its acquire.
import concurrent.futures.thread  # noqa: F401,E402

try:
    from importlib import _bootstrap as _import_system
except ImportError:  # pragma: no cover - CPython has it
    _import_system = None

# Longer than a session's own wait for another process's lock (the tracking library's SQLite
# busy timeout, 20 s), so that a session waiting so ends, with its answer or its error, first.
FORK_WAIT = 30.0

_CHANGED = threading.Condition(threading.Lock())
_UNDER_WAY = {}  # thread ident -> depth of its calls under way
_FORKING = [None]  # the ident of the thread whose fork is being made, or None
_HELD_BACK = set()  # idents of the threads waiting at the start of a store call for a fork
# How often a fork looks again whether the imports of other threads are done.
IMPORT_POLL = 0.002
_forking = threading.local()


@contextlib.contextmanager
def store_call():
    """The block as one call of the toolkit into its store's database (see the module)."""
    me = threading.get_ident()
    with _CHANGED:
        if not _UNDER_WAY.get(me):
            while _FORKING[0] is not None and _FORKING[0] != me:
                _HELD_BACK.add(me)
                try:
                    _CHANGED.wait()
                finally:
                    _HELD_BACK.discard(me)
        _UNDER_WAY[me] = _UNDER_WAY.get(me, 0) + 1
    try:
        yield
    finally:
        with _CHANGED:
            depth = _UNDER_WAY.pop(me) - 1
            if depth:
                _UNDER_WAY[me] = depth
            _CHANGED.notify_all()


def _before_fork():
    me = threading.get_ident()
    _forking.took = False
    deadline = time.monotonic() + FORK_WAIT
    with _CHANGED:
        # Another thread's fork first.
        while _FORKING[0] is not None:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            _CHANGED.wait(left)
        _FORKING[0] = me
        _forking.took = True
        while any(ident != me for ident in _UNDER_WAY):
            left = deadline - time.monotonic()
            if left <= 0:
                return
            _CHANGED.wait(left)
    # The import system says nothing when an import ends: looked at again and again.
    while _imports_under_way(me, _HELD_BACK):
        if time.monotonic() >= deadline:
            return
        time.sleep(IMPORT_POLL)


def _import_locks():
    """(module name, import lock) of every module lock the import system holds now."""
    locks = getattr(_import_system, "_module_locks", None)
    if not locks:
        return []
    for _ in range(3):
        try:
            entries = list(locks.items())
            break
        except RuntimeError:  # changed by another thread meanwhile
            continue
    else:
        return []
    found = []
    for name, ref in entries:
        lock = ref() if callable(ref) else ref
        if lock is not None and getattr(lock, "owner", None) is not None and getattr(lock, "count", 0):
            found.append((name, lock))
    return found


def _imports_under_way(me, held_back=()):
    """Whether a thread other than ``me`` is inside an import, not counting the threads
    ``held_back``; False when ``me`` itself is inside one (see the module)."""
    owners = {lock.owner for _, lock in _import_locks()}
    if me in owners:
        return False
    return any(owner not in held_back for owner in owners)


def _drop_imports_of_others():
    """In a forked child: drop the module locks held by threads the child does not have, with the
    modules they were making (as the import system drops a module whose import failed)."""
    me = threading.get_ident()
    locks = getattr(_import_system, "_module_locks", None)
    for name, lock in _import_locks():
        if lock.owner == me:
            continue
        with contextlib.suppress(Exception):
            if locks.get(name) is not None:
                del locks[name]
        module = sys.modules.get(name)
        if getattr(getattr(module, "__spec__", None), "_initializing", False):
            sys.modules.pop(name, None)


def _after_fork_in_parent():
    if getattr(_forking, "took", False):
        _forking.took = False
        with _CHANGED:
            _FORKING[0] = None
            _CHANGED.notify_all()


def _after_fork_in_child():
    # The child has only the forking thread; a lock that another thread held is not held here.
    global _CHANGED
    _CHANGED = threading.Condition(threading.Lock())
    me = threading.get_ident()
    depth = _UNDER_WAY.get(me)
    _UNDER_WAY.clear()
    if depth:
        _UNDER_WAY[me] = depth
    _FORKING[0] = None
    _forking.took = False
    _HELD_BACK.clear()
    _drop_imports_of_others()


os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent,
                    after_in_child=_after_fork_in_child)
