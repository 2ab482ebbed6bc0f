"""tqdm's write lock across a fork, taken around it as the ``logging`` module takes its own.

A child forked while another thread writes a bar would start with tqdm's thread lock held by a
thread it does not have. Its first bar takes tqdm's lock shared between processes, then waits for
good on that thread lock: the parent's and the other children's next bars then wait for good on
the shared one (a parent's exit too, its tqdm monitor thread stuck on it). So, once the toolkit
has imported tqdm (``watch``), a fork takes tqdm's lock, both parts in tqdm's own order (the
shared one, then the thread one), within a short bound (``BAR_WAIT``), and gives them back in the
parent and in the child after it. A fork is never held for good: once the bound has passed (a bar
that writes to a stream that takes no text, say), the fork is made without the lock, and the
child gets a thread lock of its own as tqdm makes one and holds none of the shared one.

The hooks are registered here, as ``quorlin.utils`` is first imported, before the store's
(``_store.calls``, imported by way of this package only): hooks registered earlier run later
before a fork, so a fork first waits for the other threads' store calls, then takes tqdm's lock
for the fork alone. Taken first, it would be held across that wait (up to 30 s) from every bar of
every process, and a store call that writes a bar (a download's bar of the tracking library)
would wait for the fork that waits for it. As it is, only a thread that began a store call while
holding tqdm's lock would wait for the fork, and the bound ends that wait (no write of the
toolkit's bars makes a store call). The hooks import nothing, and take nothing until the toolkit
has imported tqdm (``quorlin.utils._progress``).
"""
import os
import threading
import time

# How long a fork waits for tqdm's lock: a bar holds it for one line's write.
BAR_WAIT = 1.0

_TQDM = []  # tqdm's ``std`` module, once the toolkit has imported tqdm
_held = threading.local()  # of the forking thread: [(part, whether its hold is the outermost)]


def watch(std):
    """Take tqdm's lock around every fork from now on (``std``: ``tqdm.std``)."""
    _TQDM[:] = [std]


def _parts(kind):
    # Every bar's default write lock holds these class-wide parts. The shared one is made with
    # tqdm's first bar and never here: making it fixes multiprocessing's start method.
    return [part for part in (getattr(kind, "mp_lock", None), getattr(kind, "th_lock", None))
            if part is not None]


def _count(part):
    try:
        return part._semlock._count()
    except AttributeError:
        return None


def _before_fork():
    _held.parts = []
    if not _TQDM:
        return
    deadline = time.monotonic() + BAR_WAIT
    taken = []
    try:
        for part in _parts(_TQDM[0].TqdmDefaultWriteLock):
            if not part.acquire(True, max(0.0, deadline - time.monotonic())):
                break
            taken.append((part, _count(part) in (None, 1)))
        else:
            _held.parts, taken = taken, []
    finally:
        # All or nothing: the fork goes on without the lock.
        for part, _ in reversed(taken):
            part.release()


def _after_fork_in_parent():
    parts, _held.parts = getattr(_held, "parts", []), []
    for part, _ in reversed(parts):
        part.release()


def _after_fork_in_child():
    parts, _held.parts = getattr(_held, "parts", []), []
    if not _TQDM:
        return
    std = _TQDM[0]
    kind = std.TqdmDefaultWriteLock
    taken = {id(part): outermost for part, outermost in parts}
    shared, thread_lock = getattr(kind, "mp_lock", None), getattr(kind, "th_lock", None)
    if thread_lock is not None:
        if id(thread_lock) in taken:
            thread_lock.release()
        elif not getattr(thread_lock, "_is_owned", lambda: True)():
            _fresh_thread_lock(std, kind, thread_lock)
    semlock = getattr(shared, "_semlock", None)
    if semlock is not None:
        if taken.get(id(shared)) is False:
            shared.release()  # a hold of the forking thread's within another: a count only
        elif id(shared) in taken or not semlock._is_mine():
            # The semaphore is the parent's to give back (a release here would give it twice);
            # the child's count of holds, the fork's or a thread's it does not have, is
            # zeroed, as multiprocessing does in the children it forks.
            semlock._after_fork()


def _fresh_thread_lock(std, kind, old):
    """A thread lock of the child's own in place of ``old``, held by a thread it does not have,
    in tqdm's class and in every bar class's write lock."""
    fresh = std.TRLock()
    kind.th_lock = fresh
    classes, seen = [std.tqdm], set()
    while classes:
        cls = classes.pop()
        if cls in seen:
            continue
        seen.add(cls)
        classes.extend(cls.__subclasses__())
        lock = cls.__dict__.get("_lock")
        if isinstance(lock, kind):
            lock.locks = [fresh if part is old else part for part in lock.locks]


if hasattr(os, "register_at_fork"):
    os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent,
                        after_in_child=_after_fork_in_child)
