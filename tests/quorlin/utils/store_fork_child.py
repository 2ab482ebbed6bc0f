"""A fresh process whose second thread makes the process's first registration of a data set while
the main thread forks at the moments given (seconds after the registration began); each child
registers a data set of its own and ends. Prints, as JSON, each child's exit status (None: still
running after ``HANG`` seconds, then killed) and the time the parent's registration took.

    python store_fork_child.py HANG MOMENT [MOMENT ...]     (with MLFLOW_HOME set)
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


def main():
    hang, moments = float(sys.argv[1]), [float(moment) for moment in sys.argv[2:]]
    import quorlin  # noqa: F401  (the toolkit, not its store: the registration's first use opens it)

    took = []

    def first_registration():
        start = time.monotonic()
        register("parent")
        took.append(time.monotonic() - start)

    thread = threading.Thread(target=first_registration)
    begun = time.monotonic()
    thread.start()
    children = []
    for index, moment in enumerate(moments):
        time.sleep(max(0.0, begun + moment - time.monotonic()))
        pid = os.fork()
        if pid == 0:
            try:
                register("child_%d" % index)
                code = 0
            except BaseException:
                code = 3
            os._exit(code)
        children.append(pid)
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
    thread.join(hang)
    print(json.dumps({"children": statuses, "parent": took[0] if took else None}))


if __name__ == "__main__":
    main()
