"""The toolkit's calls into its store's database, forks that wait for them, and children that are
whole whatever imports the parent's other threads had under way.

A child forked while another thread of the process is inside a database session would start
with that thread's connection, its transaction and SQLite's record of the locks it holds, and no
thread to end them: its own first write would wait for good, with the store locked for every
other process. Every session of the toolkit's stores (``store_call``, which the stores' session
maker runs, ``hold_sessions_whole``) and every other request it makes of the database is counted
here, and a fork waits until none of another thread is under way, as the ``logging`` module
takes its handlers' locks around a fork; calls that begin meanwhile wait until the fork is made.

- The forking thread's own calls are not waited for (a fork from inside one of them), nor are
  the calls that a thread begins inside one it is already in (they would wait for the fork,
  which waits for them), nor a call that waits for an import that the forking thread holds (a
  fork made by a module as it is imported): it would wait for the fork, which waits for it.
- The wait is bounded (``FORK_WAIT``): a call that waits for another process's lock beyond
  SQLite's own busy timeout does not hold the fork for good. The child then starts as it did
  before the wait existed.

A fork does not wait for the imports of other threads of pure Python (a first import of the
tracking library takes seconds, and more on a loaded machine), but for one of a package that has
made compiled modules of its own, or is making one (a first ``import torch``), it waits until that
import ends, ``COMPILED_IMPORT_WAIT`` at most: such a package cannot be made afresh in the child,
whose compiled modules are made once in a process (see ``_compiled_imports_of_others``). An import
whose thread waits on a threading primitive (another thread, an event; a store call waiting for
this fork) is not waited for: it may wait for the forking thread. A child forked during an import
that the fork did not wait for has the module half made, its import lock held by a thread it does not have, and the modules
that the import finished meanwhile; waiting on that lock would hang it, and a module made afresh
beside the finished parts would lack them (``import mlflow`` made again beside the
``mlflow.store`` of the parent's import has no attribute ``store``). As it starts, the child:

- gives up every module lock of the import system but those of its own thread (whose inner
  locks are made anew: a thread it does not have may have been inside one), so that its imports
  take fresh ones, and forgets what those threads were waiting for;
- drops, from ``sys.modules``, each module whose import another thread had under way together
  with the whole tree it was being made in: from the outermost package that was still half made
  down to every submodule imported under it (finished or not), and every module imported since
  that holds a part of them (a module, a class or a function), so that the next import makes
  the package whole, with all its submodules, or fails as a first import would;
- gives a module whose import was finished, but not yet set on its package, to its package;
- frees the re-entrant locks of modules that a thread it does not have holds (the code of an
  import takes the locks of the libraries it uses: the mappings of a database library, say);
- makes afresh, at its next import, a compiled module (an extension) that another thread was
  making, where its loader gives a new module whose code runs from its start (a compiled module
  of Rust's bindings, the cryptography library's say, on which the tracking library's imports
  depend); and goes without one whose code keeps state in the process, set halfway, and cannot
  run again (made again, a compiled module of Cython gives back its half-made self, without the
  names it had yet to make), or whose init function had given no module yet: an import of it
  fails as of a module not installed. A fork waits a short while (``EXTENSION_WAIT``, beyond the
  store calls) for the compiled modules under way: they are made in milliseconds, but for those
  whose code imports more modules; the fork sees them on the other threads' stacks (the import
  system's load of them, from the making of the module to the end of its code), in a last look
  taken while no other thread is inside the import system's own lock (the fork takes it). It
  waits so, too, while another thread's import runs compiled code that lets other threads run
  (which may hold a lock of its library meanwhile: pydantic-core's, as a module's models are
  defined), or configures the database library's mappings (which the tracking library's modules
  do as they are imported, marking the process as configuring them until they are done);
- changes the namespaces of packages as they stand, without their attribute hooks (a package's
  lazy loader of its submodules would import one halfway through the child's start, beside the
  parts of the parent's import not yet dropped).

The forking thread's own imports under way are kept, with every package they are made in.
"""
import contextlib
import dis
import os
import sys
import threading
import time
import types
from importlib.machinery import ExtensionFileLoader

# Its hooks take a lock before a fork and release it after: imported while a fork waits here, its
# release would run after a fork whose hooks had run before without its acquire.
import concurrent.futures.thread  # noqa: F401,E402

try:
    from importlib import _bootstrap as _import_system
except ImportError:  # pragma: no cover - CPython has it
    _import_system = None

import _imp
import _thread

# Longer than a session's own wait for another process's lock (the tracking library's SQLite
# busy timeout, 20 s), so that a session waiting so ends, with its answer or its error, first.
FORK_WAIT = 30.0
# How often a fork waiting for other threads' calls looks whether they all wait for an import
# that the forking thread holds, and how often it looks whether their compiled modules are made.
LOOK_AGAIN = 0.05
IMPORT_POLL = 0.001

# How long a fork waits, beyond those calls, for the compiled modules that other threads are
# making (see the module).
EXTENSION_WAIT = 1.0
# How long a fork waits, beyond those calls, for another thread's import of a package that has
# made compiled modules of its own (a first ``import torch``: about a second, a few on a loaded
# machine): a child cannot make such a package afresh (see the module).
COMPILED_IMPORT_WAIT = 10.0
COMPILED_IMPORT_POLL = 0.005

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


# The code of the import system's loader of compiled modules (extensions), which makes one (runs
# its init function) and runs its code, and of its load of a module, which makes the module, puts
# it in ``sys.modules``, runs its code and marks it made.
_EXTENSION_CODES = frozenset((ExtensionFileLoader.create_module.__code__, ExtensionFileLoader.exec_module.__code__))
_LOAD_CODE = getattr(getattr(_import_system, "_load_unlocked", None), "__code__", None)
# The compiled modules that other threads were making as the last fork was made (for its child),
# each with its module, or None while its init function had given none yet.
_HALFWAY = []


def _extensions_of_others(me):
    """(name, module or None) of the compiled modules that threads other than ``me`` are making,
    seen on their stacks from the start of their load to its end, but those of a thread that waits
    for an import of ``me``'s (it would wait for the fork, which waits for it)."""
    making = []
    for ident, frame in list(sys._current_frames().items()):
        if ident == me:
            continue
        found = {}
        while frame is not None:
            try:
                if frame.f_code in _EXTENSION_CODES:
                    # A loader of its own kind may run it: each frame names its module.
                    local = frame.f_locals
                    name = local["self"].name
                    found.setdefault(name, None)
                    if local.get("module") is not None:
                        found[name] = local["module"]
                elif frame.f_code is _LOAD_CODE:
                    local = frame.f_locals
                    spec = local.get("spec")
                    if isinstance(getattr(spec, "loader", None), ExtensionFileLoader):
                        found.setdefault(spec.name, None)
                        if local.get("module") is not None:
                            found[spec.name] = local["module"]
            except Exception:  # noqa: BLE001 - a compiled module all the same, unnamed
                found.setdefault(None, None)
            frame = frame.f_back
        if found and not _waits_for_import_of(ident, me):
            making.extend(found.items())
    return making


# The instructions of a call. A frame whose last instruction is one of them is inside a call made
# through compiled code: a call of Python code from Python leaves it past the call's own entries.
_CALLS = frozenset(code for name, code in dis.opmap.items() if "CALL" in name)
# Code whose calls hold no lock of a compiled library: the import system's own, and the waits of
# the threading module (an import that waits for an event or another thread).
_PLAIN_CALLERS = ("<frozen importlib._bootstrap>", "<frozen importlib._bootstrap_external>", threading.__file__)


def _configuring_code():
    """The code of the database library's configuration of its mappings, once it is imported: it
    marks the process as configuring them until it ends, and a child forked meanwhile would take
    them for configured for good (a mapped class without the attributes that the configuration
    adds: the tracking library's modules configure theirs as they are imported)."""
    mapper = sys.modules.get("sqlalchemy.orm.mapper")
    return getattr(getattr(mapper, "_configure_registries", None), "__code__", None)


def _busy_elsewhere(me):
    """Whether a thread other than ``me`` (but one that waits for an import of ``me``'s) is
    configuring the database library's mappings, or runs compiled code called from the code of a
    module it imports: its innermost frame is inside a call (not the import system's own, nor a
    wait of the threading module). Such code may hold a lock of its own library as it lets other
    threads run (pydantic-core, building the validators of the models a module defines as it is
    made), which a child forked meanwhile would wait for at its own first use of that library, for
    good."""
    configuring = _configuring_code()
    for ident, frame in list(sys._current_frames().items()):
        if ident == me or frame is None:
            continue
        calling = frame.f_code.co_filename not in _PLAIN_CALLERS
        if calling:
            try:
                calling = frame.f_code.co_code[frame.f_lasti] in _CALLS
            except (IndexError, TypeError):
                calling = False
        below, busy = frame, False
        while below is not None and not busy:
            code = below.f_code
            busy = code is configuring or (calling and code is _LOAD_CODE)
            below = below.f_back
        if busy and not _waits_for_import_of(ident, me):
            return True
    return False


def _parked(frame):
    """Whether a thread whose innermost frame is ``frame`` waits on a primitive of the threading
    module (an event, a lock, another thread; a store call waiting for this fork): it may wait for
    the forking thread, and a fork that waited for it would wait its whole bound."""
    return frame is not None and frame.f_code.co_filename == threading.__file__


def _compiled_imports_of_others(me):
    """Whether a thread other than ``me`` (but one that waits for an import of ``me``'s, or on a
    threading primitive) is inside the import of a package that has made, or is making, compiled
    modules of its own since its first module under way began: the child would drop the package
    with those modules, and a compiled module is not made twice in a process (its init function,
    run again, finds the state of its first run: torch's gives a module whose methods read memory
    that no longer holds them, and a cached copy of it runs without what the rest of the package's
    code set up)."""
    frames = sys._current_frames()
    waited_for = {}  # owner -> whether the fork waits for its imports
    held = []
    for name, lock in _import_locks():
        owner = lock.owner
        if owner == me:
            continue
        if owner not in waited_for:
            waited_for[owner] = not _parked(frames.get(owner)) and not _waits_for_import_of(owner, me)
        if waited_for[owner]:
            held.append(name)
    if not held:
        return False
    modules = sys.modules
    names = list(modules)
    position = {name: index for index, name in enumerate(names)}
    tops, first = set(), len(names)
    for name in held:
        module = modules.get(name)
        if module is not None and name in position and _half_made(module):
            tops.add(name.partition(".")[0])
            first = min(first, position[name])
    if not tops:
        return False
    for name in names[first:]:
        if name.partition(".")[0] in tops:
            namespace = _module_dict(modules.get(name))
            spec = namespace.get("__spec__") if namespace is not None else None
            if isinstance(getattr(spec, "loader", None), ExtensionFileLoader):
                return True
    return any(name is not None and name.partition(".")[0] in tops
               for name, _ in _extensions_of_others(me))


def _before_fork():
    me = threading.get_ident()
    _forking.took = False
    _wait_for_calls(me)
    # First, another thread's import of a package of compiled modules, until it ends (a bounded
    # while). Then compiled code run halfway may not run again: a short while for what other
    # threads make, and for the compiled code and the configuration of mappings that their imports
    # run. And until no thread is inside the import system's own lock, which the fork takes once
    # the hooks have run: taking it from such a thread, it would let that thread run on, and begin
    # a compiled module's load that this look did not see (seen in about one fork in twenty made
    # while a package of compiled modules was imported). Each wait is bounded from the fork's
    # start: the whole lasts COMPILED_IMPORT_WAIT at most.
    start = time.monotonic()
    import_deadline = start + COMPILED_IMPORT_WAIT
    deadline = start + EXTENSION_WAIT
    while True:
        now = time.monotonic()
        if now < import_deadline and _compiled_imports_of_others(me):
            deadline = min(import_deadline, max(deadline, now + EXTENSION_WAIT))
            time.sleep(COMPILED_IMPORT_POLL)
            continue
        making = _extensions_of_others(me)
        if not ((making or _imp.lock_held() or _busy_elsewhere(me)) and now < deadline):
            break
        time.sleep(IMPORT_POLL)
    _HALFWAY[:] = [(name, module) for name, module in making if name]


def _wait_for_calls(me):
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
        while True:
            others = [ident for ident in _UNDER_WAY if ident != me]
            if not others or all(_waits_for_import_of(ident, me) for ident in others):
                return
            left = deadline - time.monotonic()
            if left <= 0:
                return
            _CHANGED.wait(min(left, LOOK_AGAIN))


def _locks_waited_for(blocking_on, ident):
    """The module locks that thread ``ident`` waits to take (none, one, or a list of them)."""
    try:
        waited = blocking_on.get(ident)
    except Exception:  # noqa: BLE001 - changed by another thread meanwhile
        return []
    if waited is None:
        return []
    return list(waited) if isinstance(waited, list) else [waited]


def _waits_for_import_of(ident, me):
    """Whether thread ``ident`` waits for a module's import lock that thread ``me`` holds, at once
    or through the threads whose locks it waits for."""
    blocking_on = getattr(_import_system, "_blocking_on", None)
    if blocking_on is None:
        return False
    seen, waiting = set(), [ident]
    while waiting:
        ident = waiting.pop()
        if ident in seen:
            continue
        seen.add(ident)
        for lock in _locks_waited_for(blocking_on, ident):
            owner = getattr(lock, "owner", None)
            if owner == me:
                return True
            if owner is not None:
                waiting.append(owner)
    return False


def _import_locks():
    """(module name, import lock) of every module lock the import system holds now."""
    return [(name, lock) for name, lock in _module_locks() if _is_held(lock)]


def _module_locks():
    """(module name, import lock) of every module lock the import system has."""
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
        if lock is not None:
            found.append((name, lock))
    return found


def _is_held(lock):
    return getattr(lock, "owner", None) is not None and bool(getattr(lock, "count", 0))


def _module_dict(module):
    """The namespace of ``module``, read without running its class's attribute hooks (a lazily
    loaded module would be loaded); None for an object that is no module."""
    try:
        return types.ModuleType.__getattribute__(module, "__dict__")
    except Exception:  # noqa: BLE001 - not a module
        return None


def _half_made(module):
    namespace = _module_dict(module)
    spec = namespace.get("__spec__") if namespace is not None else None
    return bool(getattr(spec, "_initializing", False)) if spec is not None else False


def _made_by_compiled_code(module):
    """Whether ``module`` is a compiled module (an extension) half made."""
    namespace = _module_dict(module)
    spec = namespace.get("__spec__") if namespace is not None else None
    if spec is None or not getattr(spec, "_initializing", False):
        return False
    return isinstance(getattr(spec, "loader", None), ExtensionFileLoader)


def _fresh_inner_locks(lock):
    """Make anew the inner locks of a module lock of the child's own thread: a thread the child
    does not have may have held one (taking or releasing the module lock itself)."""
    if isinstance(getattr(lock, "lock", None), type(_thread.RLock())):
        lock.lock = _thread.RLock()
    else:
        lock.lock = _thread.allocate_lock()
    lock.wakeup = _thread.allocate_lock()
    waiters = getattr(lock, "waiters", None)
    if isinstance(waiters, list):
        waiters.clear()
    elif waiters is not None:
        lock.waiters = 0


def _within(name, roots):
    """Whether module ``name`` is one of ``roots`` or a submodule of one, at any depth."""
    if name in roots:
        return True
    position = name.find(".")
    while position != -1:
        if name[:position] in roots:
            return True
        position = name.find(".", position + 1)
    return False


def _holds_part_of(module, dropped_names, dropped_modules):
    """Whether the namespace of ``module`` holds one of the modules dropped, or a class or
    function of one."""
    namespace = _module_dict(module)
    if namespace is None:
        return False
    try:
        values = list(namespace.values())
    except Exception:  # noqa: BLE001
        return False
    for value in values:
        kind = type(value)
        if issubclass(kind, types.ModuleType):
            if id(value) in dropped_modules:
                return True
        elif kind is types.FunctionType:
            if value.__module__ in dropped_names:
                return True
        elif issubclass(kind, type):
            try:
                if type.__getattribute__(value, "__module__") in dropped_names:
                    return True
            except Exception:  # noqa: BLE001
                pass
    return False


_RLOCK = type(_thread.RLock())


def _free_module_locks_of_others():
    """In a forked child: free the re-entrant locks of modules (and the conditions made on them)
    that a thread the child does not have holds. The code of an import takes the locks of the
    libraries it uses (the mappings of a database library, say), and the child would wait for
    them for good."""
    seen = set()
    for module in list(sys.modules.values()):
        namespace = _module_dict(module)
        if namespace is None:
            continue
        try:
            values = list(namespace.values())
        except Exception:  # noqa: BLE001
            continue
        for value in values:
            kind = type(value)
            if kind is threading.Condition:
                value = getattr(value, "_lock", None)
                kind = type(value)
            if kind is not _RLOCK or id(value) in seen:
                continue
            seen.add(id(value))
            with contextlib.suppress(Exception):
                if value._is_owned():
                    continue
                if value.acquire(blocking=False):
                    value.release()
                    continue
                value._at_fork_reinit()


def _parts_held_before(names, tops):
    """Those of the top names ``tops`` of which a module of ``names`` outside their package holds
    a part (a module of the package, a class or a function of one)."""
    modules = sys.modules
    trees = {top: {name for name in modules if name == top or name.startswith(top + ".")} for top in tops}
    held = set()
    for top, tree in trees.items():
        tree_modules = {id(modules[name]) for name in tree if modules.get(name) is not None}
        for name in names:
            if name.partition(".")[0] != top and _holds_part_of(modules.get(name), tree, tree_modules):
                held.add(top)
                break
    return held


def _make_imports_whole():
    """In a forked child: the import system without the imports under way of the threads it
    does not have (see the module)."""
    if _import_system is None:
        return
    me = threading.get_ident()
    mine, others = set(), set()
    for name, lock in _module_locks():
        if _is_held(lock) and lock.owner == me:
            mine.add(name)
            _fresh_inner_locks(lock)
        elif _is_held(lock):
            others.add(name)
    # Every other module lock goes: a thread the child does not have may have been inside one.
    locks = getattr(_import_system, "_module_locks", None)
    if locks is not None:
        for name in [name for name in list(locks) if name not in mine]:
            locks.pop(name, None)
    blocking_on = getattr(_import_system, "_blocking_on", None)
    entries = getattr(blocking_on, "data", blocking_on)
    if isinstance(entries, dict):
        for ident in [ident for ident in list(entries) if ident != me]:
            entries.pop(ident, None)
    # The compiled modules that another thread was making (see ``_made_afresh``); the fork's own
    # look may have come a moment before one's code began, or after it ended.
    halfway = dict(_HALFWAY)
    _HALFWAY.clear()
    for name in others:
        module = sys.modules.get(name)
        if halfway.get(name) is None and _made_by_compiled_code(module):
            halfway[name] = module
    for name in list(halfway):
        module = sys.modules.get(name)
        if module is not None and not _half_made(module):
            del halfway[name]
    others |= set(halfway)
    if not others:
        return
    _free_module_locks_of_others()
    afresh = {name for name, module in halfway.items() if _made_afresh(module)}
    # The forking thread's imports under way, and the packages they are made in, are kept. (Code
    # that it runs goes on with its module dropped, as with one that a failed import dropped.)
    kept = {"__main__", "builtins", "sys"}
    for name in mine:
        parts = name.split(".")
        kept.update(".".join(parts[:end]) for end in range(1, len(parts) + 1))
    modules = sys.modules
    half = {name for name in others if name in modules and _half_made(modules[name]) and name not in kept}
    # Each half-made module goes with the tree it was being made in: from the outermost package
    # still half made; or the whole package of its top name, when its import may have left its
    # state in modules of that package made before (the tables of a database's models, kept by
    # a module of the package that defines their metadata) and nothing outside the package that
    # the child keeps holds a part of it: neither the code the child's thread runs now, nor a
    # module made before that import.
    names = list(modules)
    first = min((names.index(name) for name in half), default=len(names))
    in_use = {name.partition(".")[0] for name in kept}
    frame = sys._getframe()
    while frame is not None:
        name = frame.f_globals.get("__name__")
        if isinstance(name, str):
            in_use.add(name.partition(".")[0])
        frame = frame.f_back
    tops = {name.partition(".")[0] for name in half} - in_use
    if tops:
        held = _parts_held_before(names[:first], tops)
        tops -= held
    roots = set(tops)
    for name in half:
        if name.partition(".")[0] in roots:
            continue
        parts = name.split(".")
        for end in range(1, len(parts) + 1):
            if ".".join(parts[:end]) in half:
                roots.add(".".join(parts[:end]))
                break
    # A module finished but not yet given to its package by the thread that imported it.
    for name in others - half:
        module = modules.get(name)
        parent, _, child = name.rpartition(".")
        if module is None or not parent or _within(name, roots) or parent not in modules:
            continue
        namespace = _module_dict(modules[parent])
        if namespace is not None and namespace.get(child) is not module:
            namespace[child] = module
    if not roots:
        _end_imports_under_way(others, halfway, afresh)
        return
    dropped = {}
    while True:
        for name in names:
            if name not in dropped and name not in kept and _within(name, roots):
                dropped[name] = modules.get(name)
        # A module made since the first half-made one began, outside the trees and outside the
        # code that the child's thread runs, that holds a part of them goes too.
        dropped_names = set(dropped)
        dropped_modules = {id(module) for module in dropped.values() if module is not None}
        tainted = {name for name in names[first:] if name not in dropped and name not in kept
                   and name.partition(".")[0] not in in_use
                   and _holds_part_of(modules.get(name), dropped_names, dropped_modules)}
        if not tainted:
            break
        roots |= tainted
    for name, module in dropped.items():
        modules.pop(name, None)
    for name, module in dropped.items():
        _take_from_package(name, module)
    _end_imports_under_way(others, halfway, afresh)


def _take_from_package(name, module):
    """The package of module ``name`` no longer holds ``module``. (Its namespace is changed as it
    stands: a package's attribute hooks, a lazy loader of its submodules say, would import one
    halfway through the child's start.)"""
    parent, _, child = name.rpartition(".")
    namespace = _module_dict(sys.modules.get(parent)) if parent else None
    if module is not None and namespace is not None and namespace.get(child) is module:
        namespace.pop(child, None)


def _made_afresh(module):
    """Whether the child's next import makes compiled module ``module``, half made by a thread the
    child does not have, afresh: whether its loader gives a module of its own, whose code then runs
    from its start (a compiled module of Rust's bindings does), rather than ``module`` again, whose
    code ran halfway (a compiled module of Cython keeps its first module for good and, made again,
    gives it back without the names it had yet to make). Not so while its init function had given
    no module yet: only that function run again would tell."""
    namespace = _module_dict(module)
    spec = namespace.get("__spec__") if namespace is not None else None
    loader = getattr(spec, "loader", None)
    if not isinstance(loader, ExtensionFileLoader):
        return False
    try:
        made = loader.create_module(spec)
    except Exception:  # noqa: BLE001 - it cannot be made again
        return False
    return made is not None and made is not module


def _end_imports_under_way(others, halfway, afresh):
    """The last of the child's start: submodules under way are no longer so in their packages, a
    compiled module made afresh at the next import is out of ``sys.modules``, and the child goes
    without the other compiled modules half made: an import of one fails, as of a module not
    installed (``None`` in ``sys.modules``)."""
    _forget_submodules_under_way(others)
    for name in halfway:
        module = sys.modules.pop(name, None)
        if name not in afresh:
            sys.modules[name] = None
        _take_from_package(name, module or halfway[name])


def _forget_submodules_under_way(others):
    """Submodules that another thread was importing are no longer under way in their packages."""
    for name in others:
        parent, _, child = name.rpartition(".")
        namespace = _module_dict(sys.modules.get(parent)) if parent else None
        spec = namespace.get("__spec__") if namespace is not None else None
        under_way = getattr(spec, "_uninitialized_submodules", None)
        if isinstance(under_way, list) and child in under_way:
            with contextlib.suppress(ValueError):
                under_way.remove(child)


def _after_fork_in_parent():
    _HALFWAY.clear()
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
    _make_imports_whole()


os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent,
                    after_in_child=_after_fork_in_child)
