"""Forks and the toolkit's calls into its store: a fork waits for another thread's call under way,
never for the forking thread's own nor for a call begun inside one, for a bounded time only, and
the child starts with none of the parent's calls or file locks."""
import importlib
import json
import os
import signal
import subprocess
import sys
import threading
import time
import types

import pytest

from quorlin.utils._store import calls as _store_calls
from quorlin.utils._store.calls import store_call


def fork_and_wait(in_child=lambda: 0):
    """Fork, run ``in_child()`` in the child (its value the exit status) and give the status."""
    pid = os.fork()
    if pid == 0:
        try:
            code = in_child()
        except BaseException:
            code = 99
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


@pytest.fixture
def other_thread():
    """Another thread that enters a store call, then, once told, a call inside it, and ends both
    once told."""
    entered, nest, nested, leave = (threading.Event() for _ in range(4))
    done = []

    def run():
        with store_call():
            entered.set()
            if nest.wait(60):
                with store_call():
                    nested.set()
            leave.wait(60)
        done.append(time.monotonic())

    thread = threading.Thread(target=run)
    thread.start()
    assert entered.wait(60)
    yield type("Other", (), dict(nest=nest, nested=nested, leave=leave, done=done, thread=thread))
    nest.set()
    leave.set()
    thread.join(60)


def test_a_fork_waits_for_another_threads_call_and_the_child_starts_outside_it(other_thread):
    def end_soon():
        while _store_calls._FORKING[0] is None:
            time.sleep(0.001)
        # A call begun inside the one under way goes on while the fork waits.
        other_thread.nest.set()
        assert other_thread.nested.wait(60)
        other_thread.leave.set()

    threading.Thread(target=end_soon).start()
    assert fork_and_wait(lambda: len(_store_calls._UNDER_WAY)) == 0
    forked = time.monotonic()
    other_thread.thread.join(60)
    assert other_thread.done and other_thread.done[0] <= forked


def test_a_fork_from_inside_a_call_of_its_own_thread_does_not_wait_for_it():
    with store_call():
        with store_call():
            # The child still is in the forking thread's calls, and ends them as it returns.
            assert fork_and_wait(lambda: 0 if len(_store_calls._UNDER_WAY) == 1 else 1) == 0
    assert len(_store_calls._UNDER_WAY) == 0


def test_a_fork_waits_a_bounded_time_for_a_call_that_does_not_end(other_thread, monkeypatch):
    monkeypatch.setattr(_store_calls, "FORK_WAIT", 0.5)
    # The call never ends while the fork waits: the fork is made once the bound has passed, the
    # child without the call, and calls begin again in the parent.
    assert fork_and_wait(lambda: len(_store_calls._UNDER_WAY)) == 0
    assert not other_thread.done
    with store_call():
        assert len(_store_calls._UNDER_WAY) == 2


def test_a_fork_waits_for_another_threads_call_that_writes_a_bar_before_it_takes_the_bars_lock(monkeypatch):
    # The fork takes tqdm's lock only once the other threads' calls have ended: taken first, a
    # bar written inside a call would wait for the fork, which waits for that call.
    import io

    from quorlin.utils._progress import progress_bar

    monkeypatch.setattr(_store_calls, "FORK_WAIT", 5.0)
    stream = io.StringIO()
    bar = progress_bar(total=1, file=stream)
    entered, done = threading.Event(), []

    def run():
        with store_call():
            entered.set()
            while _store_calls._FORKING[0] is None:
                time.sleep(0.001)
            bar.set_description("inside")
            done.append(True)

    thread = threading.Thread(target=run)
    thread.start()
    try:
        assert entered.wait(60)
        # The child starts once the bar of the call has been drawn.
        assert fork_and_wait(lambda: 0 if done else 1) == 0
    finally:
        thread.join(60)
        bar.close()
    assert stream.getvalue().startswith("inside:")


_HOLDS_THE_LOCK_THEN_DIES = """
import os, sys, threading, time
from quorlin.utils.mlflow import _store_lock

held = threading.Event()

def hold():
    with _store_lock(sys.argv[1]):
        held.set()
        time.sleep(600)

threading.Thread(target=hold, daemon=True).start()
held.wait(60)
child = os.fork()
if child == 0:
    # The test reads the parent's output until it ends.
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    time.sleep(600)
    os._exit(0)
print(child, flush=True)
os._exit(0)
"""


def test_a_child_forked_while_another_thread_holds_the_stores_lock_holds_none_of_it(tmp_path):
    """The parent dies (as at a kill) while a thread of its own holds the store's file lock; its
    child forked meanwhile, still running, keeps no part of it: another process takes the lock."""
    import fcntl

    from quorlin.utils.mlflow import LOCK_FILE_NAME

    done = subprocess.run([sys.executable, "-c", _HOLDS_THE_LOCK_THEN_DIES, str(tmp_path)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    child = int(done.stdout.strip())
    try:
        with open(tmp_path / LOCK_FILE_NAME, "a") as handle:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(handle, fcntl.LOCK_UN)
    finally:
        os.kill(child, 9)


# A module whose import lasts until a file appears (a first import of the tracking library, seconds long).
_SLOW_MODULE = """
import os, time
while not os.path.exists({go!r}):
    time.sleep(0.01)
VALUE = 7
"""


@pytest.fixture
def slow_import(tmp_path, monkeypatch):
    """Another thread inside the import of a module ``slow_module_...`` that ends once told."""
    go = tmp_path / "go"
    name = "slow_module_" + tmp_path.name.replace("-", "_")
    (tmp_path / (name + ".py")).write_text(_SLOW_MODULE.format(go=str(go)))
    monkeypatch.syspath_prepend(str(tmp_path))
    thread = threading.Thread(target=__import__, args=(name,))
    thread.start()
    while not any(lock.owner == thread.ident for _, lock in _store_calls._import_locks()):
        time.sleep(0.001)
    yield type("Import", (), dict(name=name, end=lambda: go.touch(), thread=thread))
    go.touch()
    thread.join(60)
    sys.modules.pop(name, None)


def _child_imports(name):
    def in_child():
        signal.alarm(20)  # a child that waits on the import for good ends by time
        return __import__(name).VALUE
    return in_child


def test_a_fork_does_not_wait_for_another_threads_import_and_the_child_imports_the_module_afresh(
        slow_import, monkeypatch):
    # The import ends 5 s on, well within the bound: a fork that waited for it would give a child
    # with the module made; one that does not, a child without it, which makes it itself.
    monkeypatch.setattr(_store_calls, "FORK_WAIT", 60.0)
    ending = threading.Timer(5.0, slow_import.end)
    ending.start()

    def in_child():
        under_way = slow_import.name not in sys.modules
        slow_import.end()  # the child's own import of the module then ends
        return _child_imports(slow_import.name)() if under_way else 1

    try:
        assert fork_and_wait(in_child) == 7
    finally:
        ending.cancel()


def test_past_the_bound_the_child_drops_the_import_it_does_not_have_and_imports_afresh(slow_import, monkeypatch):
    monkeypatch.setattr(_store_calls, "FORK_WAIT", 0.2)

    def in_child():
        slow_import.end()  # the child's own import of the module then ends
        return _child_imports(slow_import.name)()

    assert fork_and_wait(in_child) == 7


# A package whose import, in another thread, has finished one submodule and is inside the next
# one's, and a module outside it that its import brought in and that holds parts of it.
_PACKAGE_INIT = """
import {name}.done_part
import {name}_beside
import {name}.slow_part
VALUE = {name}.done_part.VALUE + {name}.slow_part.VALUE
"""
_DONE_PART = """
VALUE = 10
def part():
    return VALUE
"""
_BESIDE = """
import {name}
import {name}.done_part
from {name}.done_part import part
"""


@pytest.fixture
def half_made_package(tmp_path, monkeypatch):
    """Another thread inside the import of a package ``half_package_...``: its submodule
    ``done_part`` and a module ``half_package_..._beside`` are finished, its submodule
    ``slow_part`` lasts until told."""
    go = tmp_path / "go"
    name = "half_package_" + tmp_path.name.replace("-", "_")
    package = tmp_path / name
    package.mkdir()
    (package / "__init__.py").write_text(_PACKAGE_INIT.format(name=name))
    (package / "done_part.py").write_text(_DONE_PART)
    (package / "slow_part.py").write_text(_SLOW_MODULE.format(go=str(go)))
    (tmp_path / (name + "_beside.py")).write_text(_BESIDE.format(name=name))
    monkeypatch.syspath_prepend(str(tmp_path))
    thread = threading.Thread(target=__import__, args=(name,))
    thread.start()
    while not any(lock_name == name + ".slow_part" and lock.owner == thread.ident
                  for lock_name, lock in _store_calls._import_locks()):
        time.sleep(0.001)
    yield type("Package", (), dict(name=name, end=lambda: go.touch(), thread=thread))
    go.touch()
    thread.join(60)
    for module in [module for module in sys.modules if module.startswith(name)]:
        sys.modules.pop(module, None)


def test_a_child_forked_inside_another_threads_import_of_a_package_makes_the_package_whole(
        half_made_package, monkeypatch):
    # Past the bound of a fork's wait, as a loaded machine's first import of the tracking library
    # outlasts it.
    monkeypatch.setattr(_store_calls, "FORK_WAIT", 0.2)
    name = half_made_package.name

    def in_child():
        signal.alarm(20)  # a child that waits on an import for good ends by time
        half_made_package.end()
        package = __import__(name)
        beside = sys.modules[name + "_beside"] if name + "_beside" in sys.modules else __import__(name + "_beside")
        # The package is whole with all its submodules, and what the module beside it holds is
        # the package made in the child, not the half of the parent's.
        whole = package.done_part.VALUE == 10 and package.slow_part.VALUE == 7 and package.VALUE == 17
        same = beside.part is package.done_part.part and getattr(beside, name) is package
        return 0 if whole and same else 1

    assert fork_and_wait(in_child) == 0


# A package whose submodule ``signal`` is imported at its first use as an attribute (as SciPy's are),
# and that submodule, whose import in another thread has made one part and is inside the next.
_LAZY_PARENT = """
import importlib
def __getattr__(name):
    if name == "signal":
        return importlib.import_module(__name__ + ".signal")
    raise AttributeError(name)
"""
_SIGNAL_INIT = """
from .done_part import *
from .slow_part import *
from .last_part import *
"""


def test_a_child_forked_inside_another_threads_import_of_a_lazily_loaded_submodule_makes_it_whole(
        tmp_path, monkeypatch):
    # The child's start changes its packages' namespaces without their hooks: the parent's hook
    # would import the submodule again then, beside the half of the parent's import.
    go, stem = tmp_path / "go", tmp_path.name.replace("-", "_")
    name = "lazy_parent_" + stem
    signal_folder = tmp_path / name / "signal"
    signal_folder.mkdir(parents=True)
    (tmp_path / name / "__init__.py").write_text(_LAZY_PARENT)
    (signal_folder / "__init__.py").write_text(_SIGNAL_INIT)
    (signal_folder / "done_part.py").write_text("DONE = 1\n")
    (signal_folder / "slow_part.py").write_text(_SLOW_MODULE.format(go=str(go)).replace("VALUE", "SLOW"))
    (signal_folder / "last_part.py").write_text("LAST = 3\n")
    # A module made before holds the package, which the child therefore keeps (SciPy's is held so).
    (tmp_path / (name + "_user.py")).write_text("import %s\n" % name)
    monkeypatch.syspath_prepend(str(tmp_path))
    __import__(name + "_user")
    thread = threading.Thread(target=__import__, args=(name + ".signal",))
    thread.start()
    try:
        while not any(lock_name == name + ".signal.slow_part" and lock.owner == thread.ident
                      for lock_name, lock in _store_calls._import_locks()):
            time.sleep(0.001)

        def in_child():
            signal.alarm(20)  # a child that waits on an import for good ends by time
            go.touch()
            made = importlib.import_module(name + ".signal")
            parts = [sys.modules.get(name + ".signal." + part) for part in ("done_part", "slow_part", "last_part")]
            whole = (made.DONE, made.SLOW, made.LAST) == (1, 7, 3) and getattr(sys.modules[name], "signal") is made
            return 0 if whole and parts == [made.done_part, made.slow_part, made.last_part] else 1

        assert fork_and_wait(in_child) == 0
    finally:
        go.touch()
        thread.join(60)
        for module in [module for module in sys.modules if module.startswith(name)]:
            sys.modules.pop(module, None)


# A library whose lock the code of an import takes (as a database library's mappings are made
# under its lock), and a module whose import holds it until told.
_LIBRARY = """
import threading
LOCK = threading.RLock()
"""
_HOLDS_THE_LIBRARYS_LOCK = """
import os, time
import {library}
with {library}.LOCK:
    while not os.path.exists({go!r}):
        time.sleep(0.01)
"""


def test_a_child_forked_while_another_threads_import_holds_a_librarys_lock_can_take_the_lock(
        tmp_path, monkeypatch):
    monkeypatch.setattr(_store_calls, "FORK_WAIT", 0.2)
    go, stem = tmp_path / "go", tmp_path.name.replace("-", "_")
    library, name = "library_" + stem, "holds_lock_" + stem
    (tmp_path / (library + ".py")).write_text(_LIBRARY)
    (tmp_path / (name + ".py")).write_text(_HOLDS_THE_LIBRARYS_LOCK.format(library=library, go=str(go)))
    monkeypatch.syspath_prepend(str(tmp_path))
    lock = __import__(library).LOCK
    thread = threading.Thread(target=__import__, args=(name,))
    thread.start()
    try:
        while lock.acquire(blocking=False) and (lock.release() or True):
            time.sleep(0.001)

        def in_child():
            taken = lock.acquire(timeout=20)
            go.touch()
            return 0 if taken and __import__(library).LOCK is lock else 1

        assert fork_and_wait(in_child) == 0
    finally:
        go.touch()
        thread.join(60)
        sys.modules.pop(name, None)
        sys.modules.pop(library, None)


_FORKS_AS_IMPORTED = """
import {state} as state
state.fork_here()
"""


def test_a_fork_made_by_a_module_as_it_is_imported_does_not_wait_for_a_call_that_waits_for_that_import(
        tmp_path, monkeypatch):
    # The call under way waits for the import, which waits for the fork: the fork does not wait for
    # the call.
    monkeypatch.setattr(_store_calls, "FORK_WAIT", 60.0)
    stem = tmp_path.name.replace("-", "_")
    name, state_name = "forks_as_imported_" + stem, "fork_state_" + stem
    (tmp_path / (name + ".py")).write_text(_FORKS_AS_IMPORTED.format(state=state_name))
    monkeypatch.syspath_prepend(str(tmp_path))
    state = types.ModuleType(state_name)
    monkeypatch.setitem(sys.modules, state_name, state)
    in_call = threading.Event()
    seen = {}

    def call_that_imports():
        with store_call():
            in_call.set()
            __import__(name)

    def fork_here():
        caller = threading.Thread(target=call_that_imports)
        caller.start()
        assert in_call.wait(60)
        # Until the other thread waits for this import's lock.
        from importlib import _bootstrap

        while not _bootstrap._blocking_on.get(caller.ident):
            time.sleep(0.001)
        start = time.monotonic()
        seen["status"] = fork_and_wait(lambda: 0)
        seen["took"] = time.monotonic() - start
        seen["caller"] = caller

    state.fork_here = fork_here
    __import__(name)
    seen["caller"].join(60)
    sys.modules.pop(name, None)
    assert seen["status"] == 0
    # Not held to the bound of the wait.
    assert seen["took"] < _store_calls.FORK_WAIT / 2


def test_a_fork_past_the_bound_while_the_tracking_library_is_half_imported_gives_a_child_that_registers(tmp_path):
    # The registration's import of a submodule that the tracking library's package imports late
    # is held for 8 s, past the bound (3 s) of the wait that forks made for imports before.
    child = os.path.join(os.path.dirname(__file__), "store_fork_child.py")
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "home"), HOLD="mlflow.gateway:8", BOUND="3")
    done = subprocess.run([sys.executable, child, "90", "0.2", "1.0"], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["children"] == [0, 0], seen
    assert seen["parent"] is not None


def test_a_fork_during_another_threads_first_store_call_does_not_wait_for_its_import_of_the_tracking_library(
        tmp_path):
    # The registration's import of a submodule that the tracking library's package imports late is
    # held for 45 s, well within the bound of the fork's wait (90 s), and released once the forks
    # are made: a fork that waited for the import would be made only after the hold had ended.
    child = os.path.join(os.path.dirname(__file__), "store_fork_child.py")
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "home"), HOLD="mlflow.gateway:45", BOUND="90")
    done = subprocess.run([sys.executable, child, "90", "0.2", "1.0"], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["held"] == [True, True], seen
    # Each child registers, with the tracking library made whole by its own import.
    assert seen["children"] == [0, 0], seen
    assert seen["parent"] is not None


@pytest.mark.parametrize("moments", [(0.0, 0.15, 0.4), (0.8, 1.5, 2.5)], ids=["early", "late"])
def test_forks_during_a_first_registration_on_a_thread_never_hang_the_child(tmp_path, moments):
    # Each child registers too, so that one stuck would hold the store's lock: the parent's own
    # registration, and every other child's, would wait for it.
    child = os.path.join(os.path.dirname(__file__), "store_fork_child.py")
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "home"))
    done = subprocess.run([sys.executable, child, "60"] + [str(moment) for moment in moments], env=env,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-2000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["children"] == [0] * len(moments), (seen, done.stderr[-2000:])
    assert seen["parent"] is not None


# Compiled modules on the store's road, each of another kind, made by threads of their own outside
# any store call and held inside their set-up past the fork's wait for them: one of Rust's bindings
# (the cryptography library's, which the tracking library needs: made afresh in the child), one of
# Cython held in its code (SQLAlchemy's: the child goes without it, and SQLAlchemy runs without its
# compiled parts), one whose init function imports (protobuf's: without it too).
_MADE_AT_FORKS = ",".join(["cryptography.hazmat.bindings._rust:_cffi_backend:5",
                           "sqlalchemy.cyextension.util:sqlalchemy.util.compat:5",
                           "google._upb._message:google.protobuf.message:5"])


def test_children_forked_while_other_threads_make_compiled_modules_register(tmp_path):
    child = os.path.join(os.path.dirname(__file__), "store_fork_child.py")
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "home"), MAKING=_MADE_AT_FORKS)
    done = subprocess.run([sys.executable, child, "90", "0.3", "1.5"], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["during"] == [True, True], seen  # the forks came while the modules were made
    assert seen["children"] == [0, 0], seen
    assert seen["parent"] is not None


FIRST_IMPORT_FORKED = """
import json, os, signal, sys, threading, time
import quorlin  # noqa: F401 - the toolkit's fork handling

package, moment, names = sys.argv[1], float(sys.argv[2]), sys.argv[3]
thread = threading.Thread(target=__import__, args=(package,))
thread.start()
time.sleep(moment)
during = thread.is_alive()
pid = os.fork()
if pid == 0:
    signal.alarm(120)  # a child that waits on the import for good ends by time
    try:
        module = __import__(package)
        if package == "torch":
            assert float(module.nn.functional.relu(module.arange(-2.0, 3.0)).sum()) == 3.0
        with open(names, "w") as said:
            json.dump(sorted(dir(module)), said)
        code = 0
    except BaseException:
        import traceback

        traceback.print_exc()
        code = 3
    os._exit(code)
_, status = os.waitpid(pid, 0)
thread.join()
made = json.load(open(names)) if os.path.exists(names) else None
print(json.dumps({"during": during, "status": os.waitstatus_to_exitcode(status),
                  "whole": made == sorted(dir(sys.modules[package]))}))
"""


@pytest.mark.parametrize("moment", [0.05, 0.4])
@pytest.mark.parametrize("package", ["torch", "catboost"])
def test_a_child_forked_during_another_threads_first_import_of_a_package_of_compiled_modules_imports_it_whole(
        tmp_path, package, moment):
    # Such a package cannot be made again in the child (its compiled modules are made once in a
    # process): the fork waits for the import to end. Made halfway, torch's gave a child whose own
    # import failed ("bad call flags", from a method whose name read memory that no longer held it).
    pytest.importorskip(package)
    done = subprocess.run([sys.executable, "-c", FIRST_IMPORT_FORKED, package, str(moment), str(tmp_path / "names")],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["status"] == 0 and seen["whole"], (seen, done.stderr[-3000:])
    if moment < 0.1:
        assert seen["during"], seen  # the fork came while the package was imported
