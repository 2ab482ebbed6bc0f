"""Registers data sets, models or test results and dies by SIGKILL at a chosen moment.

Run as ``python registration_child.py KIND`` with ``MLFLOW_HOME`` set. Each registration
runs in a forked child process that counts its moments (every call of a tracking-client
method, every file copy, every removal of a folder and every rename of a record in its staging
folder) and kills itself with SIGKILL at its moment: before the n-th client call, half way
through the n-th file copy, before the n-th removal or before the n-th rename. The parent opens the store once before forking (without pooled connections,
so no connection crosses a fork). It prints, as JSON, how many moments a whole
registration has and what each child's exit status was. Data sets and models are also
registered under names whose entry a user made with the tracking library's own client, with a
description and tags, killed at each moment the same way.

Run as ``python registration_child.py link``, it registers models through a dashboard
experiment whose links fill their first tag to the last character, each child in an experiment
of its own, killed at each moment of the registration and of the link's writes.

Run as ``python registration_child.py KIND interrupted`` (KIND "dataset", "model" or "link"),
it interrupts registrations of new names with a Ctrl-C instead, at each moment (and as each
client call returns), once and, in a second round, once more during what the registration then
takes back.

Run as ``python registration_child.py KIND beside READY_FILE GO_FILE``, it makes one
registration that stops before the store lists it (before the entry of a data set or a
model, before a test result loses its incomplete mark), creates ``READY_FILE`` and waits
for ``GO_FILE`` before it goes on. It takes no lock of the store, as on a system without
file locks, so that other registrations run beside it, and leaves the clean-up of what
killed registrations left to them.
"""
import json
import os
import shutil
import signal
import sys

import numpy as np
import pandas as pd

# No pooled database connection may cross a fork: each child opens its own.
os.environ["MLFLOW_SQLALCHEMYSTORE_POOLCLASS"] = "NullPool"


def table(n_rows=120, seed=0):
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame(rng.normal(size=(n_rows, 3)), columns=["a", "b", "c"])
    frame["y"] = frame["a"] * 2 + rng.normal(size=n_rows)
    return frame


class Moments:
    """Counts moments and kills the process at the chosen one."""

    def __init__(self, call=None, copy=None, remove=None, rename=None):
        self.kill_call, self.kill_copy, self.kill_remove, self.kill_rename = call, copy, remove, rename
        self.calls = self.copies = self.removals = self.returns = self.renames = 0

    def before_rename(self):
        if self.renames == self.kill_rename:
            os.kill(os.getpid(), signal.SIGKILL)
        self.renames += 1

    def before_remove(self):
        if self.removals == self.kill_remove:
            os.kill(os.getpid(), signal.SIGKILL)
        self.removals += 1

    def before_call(self):
        if self.calls == self.kill_call:
            os.kill(os.getpid(), signal.SIGKILL)
        self.calls += 1

    def after_call(self):
        self.returns += 1

    def during_copy(self, source, target):
        if self.copies == self.kill_copy:
            with open(source, "rb") as handle:
                content = handle.read()
            with open(target, "wb") as handle:
                handle.write(content[: len(content) // 2])
                handle.flush()
                os.fsync(handle.fileno())
            os.kill(os.getpid(), signal.SIGKILL)
        self.copies += 1


class Interrupts(Moments):
    """Counts moments and interrupts the registration with a Ctrl-C (a SIGINT of its own) at the
    chosen one: before the n-th client call, as the n-th call returns, before the n-th file copy
    or the n-th removal; with ``twice``, again at the next client call (of the undo)."""

    def __init__(self, call=None, returned=None, copy=None, remove=None, twice=False):
        super().__init__()
        self.at = {"call": call, "returned": returned, "copy": copy, "remove": remove}
        self.twice = twice
        self.pending_second = False

    def _interrupt_if(self, moment, count):
        if self.at[moment] == count:
            self.pending_second = self.twice
            signal.raise_signal(signal.SIGINT)

    def before_remove(self):
        self.removals += 1
        self._interrupt_if("remove", self.removals - 1)

    def before_call(self):
        self.calls += 1
        if self.pending_second:
            self.pending_second = False
            signal.raise_signal(signal.SIGINT)
        self._interrupt_if("call", self.calls - 1)

    def after_call(self):
        self.returns += 1
        self._interrupt_if("returned", self.returns - 1)

    def during_copy(self, source, target):
        self.copies += 1
        self._interrupt_if("copy", self.copies - 1)


def install(moments):
    from mlflow import MlflowClient

    for name in dir(MlflowClient):
        attribute = getattr(MlflowClient, name)
        if name.startswith("_") or not callable(attribute):
            continue

        def counted(*args, __method=attribute, **kwargs):
            moments.before_call()
            result = __method(*args, **kwargs)
            moments.after_call()
            return result

        setattr(MlflowClient, name, counted)

    # Every copy of the standard library (copy, copy2 and the tracking library's own) ends here.
    original = shutil.copyfile

    def copied(source, target, *args, **kwargs):
        moments.during_copy(source, target)
        return original(source, target, *args, **kwargs)

    shutil.copyfile = copied

    removing = shutil.rmtree

    def removed(path, *args, **kwargs):
        moments.before_remove()
        return removing(path, *args, **kwargs)

    shutil.rmtree = removed

    replacing = os.replace

    def renamed(source, target, *args, **kwargs):
        # A registration's records in its staging folder (the entry it creates, its links).
        if os.sep + "staging" + os.sep in os.fspath(target):
            moments.before_rename()
        return replacing(source, target, *args, **kwargs)

    os.replace = renamed


def without_clean_up():
    """Registrations that leave what killed ones left behind, so that it piles up."""
    from quorlin.utils._store import staging as _staging

    _staging.clean_up_killed_registrations = lambda mlflow_client: None
    for module in ("quorlin.data.base", "quorlin.models.local_model_zoo", "quorlin.testsuite.local_testsuite",
                   "quorlin.dashboard.experiment"):
        module = sys.modules.get(module)
        if module is not None and hasattr(module, "clean_up_killed_registrations"):
            module.clean_up_killed_registrations = _staging.clean_up_killed_registrations


def dataset_objects():
    from quorlin import DataSet

    def build():
        ds = DataSet(name="ds")
        frame = table()
        ds.load_dataframe(frame)
        ds.set_target("y")
        ds.set_random_split(test_ratio=0.25, random_state=0)
        ds.set_raw_extra_data("oot", table(30, seed=1))
        ds.set_protected_data(pd.DataFrame({"g": np.arange(frame.shape[0]) % 2}))
        ds.experiment_id  # the store opens at its first use: here, before the moments count
        return ds

    def register(objects, name, override):
        objects.register(name=name, override=override)

    return build, register


def model_objects():
    from quorlin import DataSet, ModelZoo
    from quorlin.models.wrappers.api import quorlin_sklearn_regressor
    from sklearn.linear_model import LinearRegression

    frame = table()
    model = quorlin_sklearn_regressor("lin", LinearRegression())
    model.fit(frame[["a", "b", "c"]].to_numpy(), frame["y"].to_numpy())

    def build():
        ds = DataSet(name="ds")
        ds.load_dataframe(frame)
        ds.set_target("y")
        zoo = ModelZoo(ds, experiment_name="zoo")
        zoo.add_model(model, name="lin")
        ds.experiment_id, zoo.experiment_id  # opened before the moments count
        return zoo

    def register(zoo, name, override):
        zoo.register("lin", register_name=name)

    return build, register


def test_objects():
    from quorlin import TestSuite
    from quorlin.utils.results import ValidationResult

    result = ValidationResult(
        key="diagnose_accuracy_table",
        data="ds",
        model="lin",
        inputs={"metric": "MSE"},
        value={"MSE": 0.5},
        table=pd.DataFrame({"MSE": [0.5, 0.6]}, index=["train", "test"]),
    )

    def build():
        suite = TestSuite(name="suite")
        suite.experiment_id  # opened before the moments count
        return suite

    def register(suite, name, override):
        suite.register(name, result)

    return build, register


BUILDERS = {"dataset": dataset_objects, "model": model_objects, "test": test_objects}

# Registrations of new names, new versions of one existing name, and (for the kinds that make
# a registered entry) of names whose entry a user made with the tracking library's own client.
SCENARIOS = {"dataset": [("new", False), ("again", True), ("user", False)],
             "model": [("new", False), ("again", True), ("user", False)],
             "test": [("new", False), ("again", True)]}

# What a user gives the entry made with the tracking library's own client.
USERS_DESCRIPTION = "made by hand, with notes"
USERS_TAGS = {"owner": "analyst", "purpose": "kept for the audit"}


def users_entry(name):
    """A registered entry of a user's, made without the toolkit's tags."""
    from quorlin.utils.mlflow import open_store

    open_store().create_registered_model(name, tags=USERS_TAGS, description=USERS_DESCRIPTION)


def refused_beside_users(register):
    """``register`` as a registration under the name of a user's entry runs it: refused, naming the
    entry, with the user's entry given no version."""
    def call(objects, name, override):
        try:
            register(objects, name, override)
        except ValueError as error:
            if "'" + name + "' already belongs to a registered model that quorlin did not make" in str(error):
                return
            raise
        raise AssertionError("registered under the name of a user's entry " + repr(name))

    return call


def full_first_tag():
    """Links of models on another data set that fill the first tag to exactly its limit, ending
    in a name: the next link moves that name to a second tag."""
    members = ["other:%03d-" % index + "n" * 39 for index in range(99)]
    members.append("other:last-" + "n" * 39)
    text = ",".join(members)
    assert len(text) == 5000
    return text


def linked_objects():
    from quorlin.dashboard.experiment import Experiment

    build_zoo, _ = model_objects()

    def build(experiment_name):
        experiment = Experiment(experiment_name)
        zoo = build_zoo()
        experiment.experiment_id  # opened before the moments count
        return experiment, zoo

    def register(objects, name, override):
        experiment, zoo = objects
        zoo.add_model(zoo.get_model("lin"), name=name)
        experiment.register_model(name, zoo)

    return build, register


def main_link():
    """Each moment of one registration through an experiment, killed in a child: the experiment
    of the child "link-<moment><index>" registers the model "m-<moment><index>"."""
    from quorlin.utils.mlflow import open_store

    build_objects, register = linked_objects()
    build_objects("link-setup")

    def prepared(experiment_name):
        def build():
            return build_objects(experiment_name)
        experiment, _ = build()
        open_store().set_experiment_tag(experiment.experiment_id, "models", full_first_tag())
        return build

    calls, copies, removals = count_moments(prepared("link-whole"), register, "m-whole", False)
    report = {"new": [calls, copies, removals], "steps": []}
    moments = ([("call", k) for k in range(calls)] + [("copy", k) for k in range(copies)]
               + [("remove", k) for k in range(removals)])
    for moment, index in moments:
        label = "%s%d" % (moment, index)
        status = run_child(prepared("link-" + label), register, {"name": "m-" + label},
                           Moments(**{moment: index}))
        report["steps"].append(["link", moment, index, label, status])
    print(json.dumps(report))


# The kinds whose registrations are interrupted, and the builders of their objects.
INTERRUPTED = {"dataset": lambda: BUILDERS["dataset"](), "model": lambda: BUILDERS["model"](),
               "link": lambda: linked_objects()}


def main_interrupted(kind):
    """Each moment of one registration of a new name, interrupted there (and, in a second round,
    again during what the registration then takes back), each in a forked child that reports
    whether the Ctrl-C stopped it.  Nothing cleans up after another registration: what is left in
    the store is what the interrupted ones left."""
    # A Ctrl-C as at a terminal, also where the parent started this process with it ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    build_objects, register = INTERRUPTED[kind]()
    if kind == "link":
        def build_for(label):
            return lambda: build_objects("link-" + label)
    else:
        def build_for(label):
            return build_objects
    build_for("setup")()
    calls, copies, removals, returns = count_moments(build_for("whole"), register, "m-whole", False, returns=True)
    report = {"new": [calls, copies, removals, returns], "steps": []}
    moments = ([("call", k) for k in range(calls)] + [("returned", k) for k in range(returns)]
               + [("copy", k) for k in range(copies)] + [("remove", k) for k in range(removals)])
    for twice in (False, True):
        for moment, index in moments:
            label = "%s%d%s" % (moment, index, "-twice" if twice else "")
            status = run_interrupted(build_for(label), register, "m-" + label,
                                     Interrupts(**{moment: index, "twice": twice}))
            report["steps"].append([kind, moment, index, "m-" + label, status])
    print(json.dumps(report))


def _forked(build, register, name, override, moments, clean_up=False, interrupted_code=1):
    """Register ``build()`` as ``name`` in a forked child with ``moments`` installed; the
    child's terminating signal (or None) and exit code (``interrupted_code`` for a
    KeyboardInterrupt, 1 for another error)."""
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            if not clean_up:
                without_clean_up()
            objects = build()
            install(moments)
            register(objects, name, override)
        except BaseException as error:
            if isinstance(error, KeyboardInterrupt) and interrupted_code != 1:
                code = interrupted_code
            else:
                import traceback

                traceback.print_exc()
                code = 1
        sys.stdout.flush()
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return os.WTERMSIG(status), None
    return None, os.WEXITSTATUS(status)


def run_interrupted(build, register, name, moments):
    signalled, code = _forked(build, register, name, False, moments, interrupted_code=3)
    if signalled is not None:
        return "signal %d" % signalled
    return {0: "completed", 3: "interrupted"}.get(code, "exit %d" % code)


def run_child(build, register, step, moments):
    signalled, code = _forked(build, register, step["name"], step.get("override", False), moments,
                              clean_up=step.get("clean_up", False))
    return "killed" if signalled is not None else "exit %d" % code


def count_moments(build, register, name, override, returns=False, renames=False):
    """Moments of a whole registration of ``name``, counted in a child that completes it: its
    client calls, file copies and removals (and, with ``returns``, the calls that returned; with
    ``renames``, those and the renames of its records)."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        without_clean_up()
        objects = build()
        moments = Moments()
        install(moments)
        register(objects, name, override)
        os.write(write, json.dumps([moments.calls, moments.copies, moments.removals, moments.returns,
                                    moments.renames]).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as handle:
        counts = json.loads(handle.read() or "null")
    os.waitpid(pid, 0)
    return counts if renames else counts[:4] if returns else counts[:3]


def staging_count():
    from quorlin.utils.mlflow import get_mlflow_home

    folder = os.path.join(get_mlflow_home(), "staging")
    return len(os.listdir(folder)) if os.path.isdir(folder) else 0


# Kills during the clean-up of what the killed registrations left: before each of its first
# client calls (each removal of a registration's leftovers takes a few).
CLEAN_UP_KILLS = 8


def main():
    """Three scenarios: registrations of new names, new versions of one existing name, and
    registrations killed while they clean up what the others left.

    The first two are counted once by a complete registration (of "whole", a new name, then of
    "whole" again), then repeated once per moment with a kill at that moment; their
    registrations do not clean up, so that what each killed one leaves piles up.  In the third,
    each registration is killed at one of the first client calls of its clean-up.
    """
    kind = sys.argv[1]
    if sys.argv[2:3] == ["interrupted"]:
        main_interrupted(kind)
        return
    if kind == "link":
        main_link()
        return
    if sys.argv[2:3] == ["beside"]:
        register_beside(kind, *sys.argv[3:5])
        return
    build, register = BUILDERS[kind]()
    # Open the store once here (schema set-up, cached store), so the children start fast.
    build()
    report = {"steps": []}
    for scenario, override in SCENARIOS[kind]:
        first = "user-whole" if scenario == "user" else "whole"
        if scenario == "user":
            users_entry(first)
        registering = refused_beside_users(register) if scenario == "user" else register
        calls, copies, removals, _, renames = count_moments(build, registering, first, override, renames=True)
        report[scenario] = [calls, copies, removals, renames]
        moments = ([("call", k) for k in range(calls)] + [("copy", k) for k in range(copies)]
                   + [("remove", k) for k in range(removals)] + [("rename", k) for k in range(renames)])
        for moment, index in moments:
            name = "whole" if scenario == "again" else "%s-%s%d" % (scenario, moment, index)
            if scenario == "user":
                users_entry(name)
            status = run_child(build, registering, {"name": name, "override": override},
                               Moments(**{moment: index}))
            report["steps"].append([scenario, moment, index, name, status])
    report["left"] = staging_count()
    for index in range(CLEAN_UP_KILLS):
        status = run_child(build, register, {"name": "whole", "override": True, "clean_up": True},
                           Moments(call=index))
        report["steps"].append(["clean", "call", index, "whole", status])
    print(json.dumps(report))


# The call before which a registration beside others waits: the store lists nothing of it yet.
PAUSE_BEFORE = {"dataset": "create_registered_model", "model": "create_registered_model", "test": "delete_tag"}


def register_beside(kind, ready_file, go_file):
    import time

    import fcntl

    from mlflow import MlflowClient

    # As on a system without file locks: the store's lock holds back only this process's threads.
    fcntl.flock = lambda handle, operation: None

    # What killed registrations left is for the registration beside this one to clean up.
    without_clean_up()
    build, register = BUILDERS[kind]()
    objects = build()
    method = getattr(MlflowClient, PAUSE_BEFORE[kind])

    def paused(*args, **kwargs):
        with open(ready_file, "w"):
            pass
        while not os.path.exists(go_file):
            time.sleep(0.01)
        return method(*args, **kwargs)

    setattr(MlflowClient, PAUSE_BEFORE[kind], paused)
    register(objects, "beside", True)
    print(json.dumps({"registered": "beside"}))


if __name__ == "__main__":
    main()
