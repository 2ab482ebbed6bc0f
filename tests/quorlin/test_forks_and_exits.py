"""The thread that keeps a registration's Leaderboard row in the background, and what a fork or
the end of a script does while it runs (``kept_rows_child.py``); a fork while another thread
writes a progress bar."""
import contextlib
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

CHILD = Path(__file__).with_name("kept_rows_child.py")
# Busy processes beside the forks, on a machine of two cores too; each ends by itself.
LOAD = "import time\nend = time.time() + 300\nwhile time.time() < end:\n    pass\n"


@contextlib.contextmanager
def cpu_load(n_processes=2):
    busy = [subprocess.Popen([sys.executable, "-c", LOAD]) for _ in range(n_processes)]
    try:
        yield
    finally:
        for process in busy:
            process.kill()
            process.wait(timeout=60)


def run_child(home, *args, timeout=600):
    env = dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1")
    return subprocess.run([sys.executable, str(CHILD)] + list(args), env=env, cwd=str(CHILD.parent),
                          capture_output=True, text=True, timeout=timeout)


def test_forks_at_any_moment_after_a_registration_start_without_the_parents_store_requests(mlflow_home):
    """Forks before, while and after the row of the last registration is kept (and as soon as its
    thread is inside a store request): no child starts inside one, each child registers and ends,
    and so does the parent's next registration; every version is in the store, which is left
    unlocked."""
    moments = ["0", "0.2", "0.24", "0.26", "0.28", "0.3", "0.4", "inside", "inside", "inside"]
    with cpu_load():
        done = run_child(mlflow_home, "fork", *moments)
    assert done.returncode == 0, done.stderr[-3000:]
    reports = json.loads(done.stdout.strip().splitlines()[-1])
    assert [(report["moment"], report["hung"], report["exitcode"], report["parent"]) for report in reports] \
        == [(moment, False, 0, None) for moment in moments], done.stderr[-3000:]
    assert not (mlflow_home / "quorlin.db-journal").exists()
    from quorlin.utils.mlflow import open_store

    names = {version.name for version in open_store().search_model_versions("name LIKE '%'")}
    assert names >= {prefix + str(index) for index in range(len(moments)) for prefix in ("m", "c", "p")}


# Forks at moments of a store call of another thread: as it begins, during it, and while it holds
# its write transaction; for the row thread, after the registration whose row it keeps.
_BESIDE_THREADS = ["register:0", "register:0.02", "register:0.05", "register:inside",
                   "delete:0", "delete:0.02", "delete:inside",
                   "listing:0", "listing:0.02", "listing:inside",
                   "rows:0.26", "rows:0.3", "rows:inside"]


def test_forks_while_another_thread_is_in_each_store_call_wait_for_it(mlflow_home):
    """Forks from the main thread while another thread registers, deletes, opens the Leaderboard or
    keeps a row: no child starts inside one of that thread's database sessions, each child
    registers and ends, the other thread's call and the parent's next registration succeed, and
    the store is whole and left unlocked."""
    import sqlite3

    with cpu_load():
        done = run_child(mlflow_home, "threads", *_BESIDE_THREADS)
    assert done.returncode == 0, done.stderr[-3000:]
    reports = json.loads(done.stdout.strip().splitlines()[-1])
    assert [(report["pair"], report["hung"], report["exitcode"], report["parent"], report["thread"])
            for report in reports] == [(pair, False, 0, None, None) for pair in _BESIDE_THREADS], done.stderr[-3000:]
    assert not (mlflow_home / "quorlin.db-journal").exists()
    with sqlite3.connect(mlflow_home / "quorlin.db") as connection:
        assert connection.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    from quorlin.utils.mlflow import open_store

    names = {version.name for version in open_store().search_model_versions("name LIKE '%'")}
    indices = range(len(_BESIDE_THREADS))
    assert names >= {prefix + str(index) for index in indices for prefix in ("c", "p")}
    deleted = {"w%d" % index for index in indices if _BESIDE_THREADS[index].startswith("delete:")}
    assert names & deleted == set()
    assert names >= {"w%d" % index for index in indices} - deleted


def test_the_row_thread_reads_a_stored_model_outside_any_store_call(mlflow_home):
    """The row thread's read of a stored model (a large one takes a while to unpickle) is no store
    call of its own: a fork waits for the database sessions only, not for the read."""
    import threading

    import numpy as np
    import pandas as pd
    from sklearn.tree import DecisionTreeClassifier

    from quorlin import DataSet
    from quorlin.dashboard.experiment import Experiment
    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.models.wrappers.api import quorlin_sklearn_classifier
    from quorlin.testsuite.utils import _board_scores
    from quorlin.utils._store import calls

    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(80, 2)), columns=["a", "b"])
    frame["y"] = (frame["a"] > 0).astype(int)
    ds = DataSet(name="read_beside")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    exp = Experiment("read_beside")
    exp.data_load(ds)
    zoo = LocalModelZoo(exp.get_dataset(), experiment_name=ds.name + ":" + exp.name)
    zoo.add_model(quorlin_sklearn_classifier("tree", DecisionTreeClassifier(max_depth=2)), name="tree")
    zoo.train("tree")
    exp.register_model("tree", zoo)
    _board_scores.wait_for_kept_rows()
    version = zoo.mlflow_client.get_model_version("tree", "1")
    in_calls = []

    def load():
        in_calls.append(calls._UNDER_WAY.get(threading.get_ident(), 0))
        return zoo._load_from_source(version.name, version.version, version.source)

    _board_scores.record_registration(zoo.mlflow_client, zoo.dataset, load, version)
    _board_scores.wait_for_kept_rows()
    assert in_calls == [0]


def _stderr_until(process, text, timeout):
    """The standard error of ``process`` read until a line holds ``text`` (or it ends, or ``timeout``
    seconds pass), and a function giving the rest once the process has ended."""
    import queue
    import threading

    lines = queue.Queue()

    def read():
        for line in process.stderr:
            lines.put(line)
        lines.put(None)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    seen = []
    while True:
        line = lines.get(timeout=timeout)
        if line is None:
            lines.put(None)
            break
        seen.append(line)
        if text in line:
            break

    def rest():
        reader.join(timeout=60)
        while not lines.empty():
            line = lines.get()
            if line is not None:
                seen.append(line)
        return "".join(seen)

    return "".join(seen), rest


NOTICE = ("quorlin: keeping the Leaderboard rows of 1 registered model before exiting (the wait for them lasts at "
          "most 9 s more); "
          "Ctrl-C leaves them to the Leaderboard's next opening.")


@pytest.mark.parametrize("ctrl_c", [False, True], ids=["left to end", "Ctrl-C"])
def test_a_row_whose_model_never_predicts_holds_the_exit_a_bounded_time_and_yields_to_ctrl_c(mlflow_home, ctrl_c):
    """A script whose last row's model never ends its predictions says in one line what its exit
    waits for, then ends on its own; a Ctrl-C during that wait ends it at once as an interrupted
    script, without a traceback. Either way the row is left to the Leaderboard's opening."""
    import signal

    from quorlin.dashboard.experiment import Experiment
    from quorlin.testsuite.utils._board_scores import KEPT_TAG_PREFIX, read_record
    from quorlin.utils.mlflow import open_store

    env = dict(os.environ, MLFLOW_HOME=str(mlflow_home), OMP_NUM_THREADS="1")
    child = subprocess.Popen([sys.executable, str(CHILD), "exit"], env=env, cwd=str(CHILD.parent),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        seen, rest = _stderr_until(child, "quorlin: keeping", timeout=300)
        assert NOTICE in seen, seen[-3000:]
        if ctrl_c:
            child.send_signal(signal.SIGINT)
        out = child.stdout.read()
        child.wait(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    err = rest()
    assert child.returncode == (-signal.SIGINT if ctrl_c else 0), err[-3000:]
    assert out.strip() == "registered"
    assert err.strip().splitlines() == [NOTICE], err[-3000:]
    record = read_record(open_store(), Experiment("ends").get_dataset())[1]
    assert [key for key in record if key.startswith(KEPT_TAG_PREFIX)] == []


# Forks while another thread writes a toolkit bar to a stream that keeps the write (tqdm's lock
# held meanwhile): the write ends while the fork waits ("soon"), or only once the fork is made.
_FORKS_WHILE_A_BAR_IS_WRITTEN = """
import json, os, signal, sys, threading
from quorlin.utils._progress import progress_bar

class Kept:
    def __init__(self):
        self.keep, self.kept, self.go = threading.Event(), threading.Event(), threading.Event()
    def write(self, text):
        if self.keep.is_set():
            self.kept.set()
            self.go.wait(60)
        return len(text)
    def flush(self):
        pass
    def isatty(self):
        return False

def bar(name):
    for _ in progress_bar(range(3), desc=name, file=sys.stdout):
        pass

# A hang kills the parent or the child (a hang of the parent's exit too).
signal.alarm(60)
codes = []
for moment in sys.argv[1:]:
    stream = Kept()
    kept_bar = progress_bar(total=2, desc="writer", file=stream)
    stream.keep.set()
    writer = threading.Thread(target=kept_bar.set_description, args=("writing",))
    writer.start()
    assert stream.kept.wait(60)
    if moment == "soon":
        threading.Timer(0.2, stream.go.set).start()
    sys.stdout.flush()
    child = os.fork()
    if child == 0:
        signal.alarm(30)
        bar("child " + moment)
        sys.stdout.flush()
        os._exit(0)
    stream.go.set()
    writer.join(60)
    codes.append(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
    bar("parent " + moment)
    kept_bar.close()
print(json.dumps(codes))
"""


def test_a_fork_while_another_thread_writes_a_bar_gives_bars_that_draw_in_the_child_and_the_parent():
    """The child draws its bar and ends, and so do the parent's next bar and its exit: no process
    is left waiting on tqdm's lock held by a thread the child does not have."""
    moments = ["soon", "held"]
    try:
        done = subprocess.run([sys.executable, "-c", _FORKS_WHILE_A_BAR_IS_WRITTEN] + moments,
                              capture_output=True, text=True, timeout=180, env=dict(os.environ, OMP_NUM_THREADS="1"))
    except subprocess.TimeoutExpired as expired:
        pytest.fail("hung: %s" % (expired.stderr or "")[-3000:])
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.strip().splitlines()
    assert json.loads(lines[-1]) == [0, 0], done.stderr[-3000:]
    drawn = [line.partition(":")[0] for line in lines[:-1]]
    assert drawn == ["%s %s" % (process, moment) for moment in moments for process in ("child", "parent")]
    assert all("100%" in line and "3/3" in line for line in lines[:-1])
