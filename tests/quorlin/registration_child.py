"""Registers data sets, models or test results and dies by SIGKILL at a chosen moment.

Run as ``python registration_child.py KIND PLAN_FILE`` with ``MLFLOW_HOME`` set. The
plan (JSON) lists registrations; each runs in a forked child process that counts its
moments (every call of a tracking-client method and every file copy) and kills itself
with SIGKILL at its moment: before the n-th client call, or half way through the n-th
file copy. The parent opens the store once before forking (without pooled connections, so
no connection crosses a fork). It prints, as JSON, how many moments a whole
registration has and what each child's exit status was.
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

    def __init__(self, call=None, copy=None):
        self.kill_call, self.kill_copy = call, copy
        self.calls = self.copies = 0

    def before_call(self):
        if self.calls == self.kill_call:
            os.kill(os.getpid(), signal.SIGKILL)
        self.calls += 1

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


def install(moments):
    from mlflow import MlflowClient

    for name in dir(MlflowClient):
        attribute = getattr(MlflowClient, name)
        if name.startswith("_") or not callable(attribute):
            continue

        def counted(*args, __method=attribute, **kwargs):
            moments.before_call()
            return __method(*args, **kwargs)

        setattr(MlflowClient, name, counted)

    # Every copy of the standard library (copy, copy2 and the tracking library's own) ends here.
    original = shutil.copyfile

    def copied(source, target, *args, **kwargs):
        moments.during_copy(source, target)
        return original(source, target, *args, **kwargs)

    shutil.copyfile = copied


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
        return TestSuite(name="suite")

    def register(suite, name, override):
        suite.register(name, result)

    return build, register


BUILDERS = {"dataset": dataset_objects, "model": model_objects, "test": test_objects}


def run_child(build, register, step, moments):
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            objects = build()
            install(moments)
            register(objects, step["name"], step.get("override", False))
        except BaseException:
            import traceback

            traceback.print_exc()
            code = 1
        sys.stdout.flush()
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return "killed"
    return "exit %d" % os.WEXITSTATUS(status)


def count_moments(build, register, name, override):
    """Moments of a whole registration of ``name``, counted in a child that completes it."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        objects = build()
        moments = Moments()
        install(moments)
        register(objects, name, override)
        os.write(write, json.dumps([moments.calls, moments.copies]).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as handle:
        counts = json.loads(handle.read() or "null")
    os.waitpid(pid, 0)
    return counts


def main():
    """Two scenarios: registrations of new names, and new versions of one existing name.

    Each is counted once by a complete registration (of "whole", a new name, then of "whole"
    again), then repeated once per moment with a kill at that moment.
    """
    kind = sys.argv[1]
    build, register = BUILDERS[kind]()
    # Open the store once here (schema set-up, cached store), so the children start fast.
    build()
    report = {"steps": []}
    for scenario, override in (("new", False), ("again", True)):
        calls, copies = count_moments(build, register, "whole", override)
        report[scenario] = [calls, copies]
        moments = [("call", k) for k in range(calls)] + [("copy", k) for k in range(copies)]
        for moment, index in moments:
            name = "whole" if scenario == "again" else "new-%s%d" % (moment, index)
            status = run_child(build, register, {"name": name, "override": override},
                               Moments(**{moment: index}))
            report["steps"].append([scenario, moment, index, name, status])
    print(json.dumps(report))


if __name__ == "__main__":
    main()
