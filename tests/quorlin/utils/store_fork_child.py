"""A fresh process whose second thread makes the process's first registration of a data set while
the main thread forks at the moments given (seconds after the registration began); each child
registers a data set of its own and ends. Prints, as JSON, each child's exit status (None: still
running after ``HANG`` seconds, then killed), the error of each child that failed, how long each
fork held the main thread, whether the compiled modules below were still being made once it was,
and the time the parent's registration took.

    python store_fork_child.py HANG MOMENT [MOMENT ...]     (with MLFLOW_HOME set)

With ``HOLD=MODULE:SECONDS`` in the environment, the registration's import of MODULE is held for
SECONDS in the parent (as a loaded machine holds a first import), and the moments count from the
start of that hold, which ends once the forks are made (whether it was still under way as each
fork was made is printed too); ``BOUND=SECONDS`` sets the bound of a fork's wait for the store
calls of other threads. With ``MAKING=MODULE:HELD:SECONDS[,...]``, a thread of its own first imports each
compiled MODULE, outside any store call, with the import of HELD that MODULE's set-up makes held
SECONDS; the moments count from the start of the holds, and the registration begins once those
threads have ended (two threads importing a package of circular imports at once may fail).
"""
import json
import os
import signal
import sys
import threading
import time

import numpy as np
import pandas as pd


def register(name):
    from quorlin import DataSet

    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"a": rng.normal(size=60), "b": rng.normal(size=60)})
    frame["y"] = (frame["a"] > 0).astype(int)
    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.register(name=name)


class HeldImport:
    """A finder that holds the import of one module for a while (or until ``release`` is set), in
    this process only: its loader waits before it runs the module's code (as a first import on a
    loaded machine is slow in its code, not in finding the module, which the import system does
    holding its global lock); ``over`` is set once the hold has ended."""

    def __init__(self, name, seconds):
        self.name, self.seconds, self.pid = name, seconds, os.getpid()
        self.begun, self.release, self.over = threading.Event(), threading.Event(), threading.Event()

    def find_spec(self, fullname, path=None, target=None):
        if fullname != self.name or os.getpid() != self.pid or self.begun.is_set():
            return None
        import importlib.machinery

        spec = importlib.machinery.PathFinder.find_spec(fullname, path)
        if spec is not None:
            spec.loader = _HeldLoader(spec.loader, self)
        return spec


class HeldInCompiled(HeldImport):
    """A finder that holds the import of module ``name`` made by the set-up of compiled module
    ``compiled`` (its init function or its code) for a while, in this process only."""

    def __init__(self, name, compiled, seconds):
        super().__init__(name, seconds)
        self.compiled = compiled

    def find_spec(self, fullname, path=None, target=None):
        import importlib.machinery

        loader = importlib.machinery.ExtensionFileLoader
        codes = (loader.create_module.__code__, loader.exec_module.__code__)
        frame = sys._getframe(1)
        while frame is not None:
            if frame.f_code in codes and frame.f_locals["self"].name == self.compiled:
                return super().find_spec(fullname, path, target)
            frame = frame.f_back
        return None


class _HeldLoader:
    def __init__(self, loader, held):
        self.loader, self.held = loader, held

    def create_module(self, spec):
        return self.loader.create_module(spec)

    def exec_module(self, module):
        self.held.begun.set()
        self.held.release.wait(self.held.seconds)
        self.held.over.set()
        self.loader.exec_module(module)

    def __getattr__(self, name):
        return getattr(self.loader, name)


def make_compiled_modules(making):
    """Threads that import the compiled modules of ``making`` (``MODULE:HELD:SECONDS,...``), each
    held inside its set-up, once every hold has begun."""
    threads = []
    for entry in making.split(","):
        name, held_name, seconds = entry.split(":")
        held = HeldInCompiled(held_name, name, float(seconds))
        sys.meta_path.insert(0, held)
        thread = threading.Thread(target=__import__, args=(name,), daemon=True)
        thread.start()
        threads.append((thread, held))
    for _, held in threads:
        assert held.begun.wait(120), "the set-up of %s made no import of %s" % (held.compiled, held.name)
    return [thread for thread, _ in threads]


def main():
    hang, moments = float(sys.argv[1]), [float(moment) for moment in sys.argv[2:]]
    import quorlin  # noqa: F401  (the toolkit, not its store: the registration's first use opens it)
    from quorlin.utils._store import calls

    if os.environ.get("BOUND"):
        calls.FORK_WAIT = float(os.environ["BOUND"])
    held = None
    if os.environ.get("HOLD"):
        name, seconds = os.environ["HOLD"].split(":")
        held = HeldImport(name, float(seconds))
        sys.meta_path.insert(0, held)
    errors = os.environ["MLFLOW_HOME"] + "-errors"
    os.makedirs(errors, exist_ok=True)
    took = []

    def first_registration():
        start = time.monotonic()
        register("parent")
        took.append(time.monotonic() - start)

    thread = threading.Thread(target=first_registration)
    starter, making = None, []
    if os.environ.get("MAKING"):
        making = make_compiled_modules(os.environ["MAKING"])

        def start_once_made():
            for made in making:
                made.join()
            thread.start()

        starter = threading.Thread(target=start_once_made)
    begun = time.monotonic()
    (starter or thread).start()
    if held is not None:
        held.begun.wait(120)
        begun = time.monotonic()
    children, waits, during, held_during = [], [], [], []
    for index, moment in enumerate(moments):
        time.sleep(max(0.0, begun + moment - time.monotonic()))
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            try:
                register("child_%d" % index)
                code = 0
            except BaseException as error:
                with open(os.path.join(errors, str(index)), "w") as said:
                    said.write("%s: %s" % (type(error).__name__, error))
                code = 3
            os._exit(code)
        waits.append(time.monotonic() - start)
        children.append(pid)
        # Whether the compiled modules were all still being made once the fork was.
        during.append(bool(making) and all(made.is_alive() for made in making))
        held_during.append(held is not None and not held.over.is_set())
    if held is not None:
        held.release.set()
    statuses = []
    for pid in children:
        deadline = time.monotonic() + hang
        status = None
        while time.monotonic() < deadline:
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(code)
                break
            time.sleep(0.05)
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        statuses.append(status)
    if starter is not None:
        starter.join()
    thread.join(hang)
    failures = {name: open(os.path.join(errors, name)).read() for name in os.listdir(errors)}
    print(json.dumps({"children": statuses, "parent": took[0] if took else None, "waits": waits,
                      "during": during, "held": held_during, "errors": failures}))


if __name__ == "__main__":
    main()
