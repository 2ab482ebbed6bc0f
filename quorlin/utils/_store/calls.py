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
"""
import contextlib
import os
import threading
import time

# Longer than a session's own wait for another process's lock (the tracking library's SQLite
# busy timeout, 20 s), so that a session waiting so ends, with its answer or its error, first.
FORK_WAIT = 30.0

_CHANGED = threading.Condition(threading.Lock())
_UNDER_WAY = {}  # thread ident -> depth of its calls under way
_FORKING = [None]  # the ident of the thread whose fork is being made, or None
_forking = threading.local()


@contextlib.contextmanager
def store_call():
    """The block as one call of the toolkit into its store's database (see the module)."""
    me = threading.get_ident()
    with _CHANGED:
        if not _UNDER_WAY.get(me):
            while _FORKING[0] is not None and _FORKING[0] != me:
                _CHANGED.wait()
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


os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent,
                    after_in_child=_after_fork_in_child)
