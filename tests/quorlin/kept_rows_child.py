"""A script whose registrations keep their Leaderboard rows in the background, and that forks or
ends while they are being kept.

Run with ``MLFLOW_HOME`` set, as

- ``python kept_rows_child.py fork MOMENT...``: for each moment, it registers a model, then forks
  (``multiprocessing`` in its "fork" mode) that many seconds later, or, for the moment "inside",
  as soon as the row's thread is inside one of its store requests (each request it makes is
  stretched a little, so that a fork that does not wait for it lands inside it). Each child
  reports whether it started inside such a request, registers a model of its own and ends;
  a child that has not ended 60 s later is killed. The parent then registers again. It prints,
  as JSON, one report per moment.
- ``python kept_rows_child.py threads KIND:MOMENT...``: for each pair, another thread of the
  process makes a store call of the kind KIND ("register", "delete", "listing" (the Leaderboard's
  opening, its listings read anew), "rows" (a registration of the main thread, whose row the row
  thread keeps)), and the main thread forks MOMENT seconds after it began, or, for "inside", as
  soon as that thread is inside one of its database sessions with its writes sent (each session
  of a thread other than the main one is held a little longer so), each kind of call having run
  once before the first pair (its first imports done). Each child registers a model
  of its own and ends; the parent then registers again. It prints, as JSON, one report per pair.
- ``python kept_rows_child.py exit``: it registers a model whose predictions, asked for on the
  row's thread, never end (those of the user's own calls are as quick as a tree's), prints
  "registered" and ends.
"""
import contextlib
import json
import multiprocessing
import os
import sys
import threading
import time

import numpy as np
import pandas as pd

from quorlin.models import QoDecisionTreeClassifier

ROW_THREAD = "quorlin-kept-rows"


def experiment_and_zoo(name):
    from quorlin.dashboard.experiment import Experiment
    from quorlin.data.local_dataset import LocalDataSet
    from quorlin.models.local_model_zoo import LocalModelZoo

    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"x1": rng.normal(size=120), "x2": rng.normal(size=120)})
    frame["y"] = (frame["x1"] - frame["x2"] + rng.normal(scale=0.5, size=120) > 0).astype(int)
    dataset = LocalDataSet(name=name + "_data")
    dataset.load_dataframe(frame)
    dataset.set_target("y")
    dataset.set_random_split(test_ratio=0.5, random_state=0)
    experiment = Experiment(name)
    experiment.data_load(dataset)
    return experiment, LocalModelZoo(experiment.get_dataset(), experiment_name=name + "_data:" + name)


def register(experiment, zoo, name, model=None):
    zoo.add_model(model if model is not None else QoDecisionTreeClassifier(max_depth=2, random_state=0),
                  name=name, replace=True)
    zoo.train(name)
    experiment.register_model(name, zoo)


# ---------------------------------------------------------------------- forks

_inside = threading.Event()


def _stretch_row_requests():
    """The row thread's store requests, marked while they run and made a little longer."""
    from quorlin.utils._store.client import StoreClient

    for method in ("search_model_versions", "log_batch", "get_run"):
        plain = getattr(StoreClient, method)

        def stretched(self, *args, __plain=plain, **kwargs):
            if threading.current_thread().name != ROW_THREAD:
                return __plain(self, *args, **kwargs)
            _inside.set()
            try:
                time.sleep(0.02)
                return __plain(self, *args, **kwargs)
            finally:
                _inside.clear()

        setattr(StoreClient, method, stretched)


def _forked(experiment, zoo, name):
    import faulthandler

    started_inside = _inside.is_set()
    # A child that hangs says where, before it is killed.
    faulthandler.dump_traceback_later(50)
    register(experiment, zoo, name)
    os._exit(3 if started_inside else 0)


def _fork_at(moment, context, experiment, zoo, index):
    """Fork ``moment`` seconds from now (or once a marked request is under way, for "inside"); the
    child registers "c<index>" and ends (killed if it has not 60 s later), then the parent
    registers "p<index>". Whether the child hung, its exit code, and the parent's error."""
    if moment == "inside":
        _inside.wait(30)
    else:
        time.sleep(float(moment))
    child = context.Process(target=_forked, args=(experiment, zoo, "c%d" % index))
    child.start()
    child.join(60)
    hung = child.is_alive()
    if hung:
        child.kill()
        child.join()
    try:
        register(experiment, zoo, "p%d" % index)
        error = None
    except Exception as failure:
        error = repr(failure)[:300]
    return {"hung": hung, "exitcode": child.exitcode, "parent": error}


def forks(moments):
    _stretch_row_requests()
    experiment, zoo = experiment_and_zoo("forks")
    context = multiprocessing.get_context("fork")
    reports = []
    for index, moment in enumerate(moments):
        register(experiment, zoo, "m%d" % index)
        report = _fork_at(moment, context, experiment, zoo, index)
        reports.append(dict(report, moment=moment))
    print(json.dumps(reports))


# ---------------------------------------------------------------------- forks beside other threads

def _stretch_sessions():
    """Every database session of the toolkit's stores on a thread other than the main one, once its
    writes are sent (its write transaction begun), marked and held a little longer."""
    from quorlin.utils._store.memo import registry_store, tracking_store
    from quorlin.utils.mlflow import open_store

    client = open_store()
    for store in (tracking_store(client), registry_store(client)):
        plain = store.ManagedSessionMaker

        @contextlib.contextmanager
        def stretched(*args, __plain=plain, **kwargs):
            with __plain(*args, **kwargs) as session:
                yield session
                if threading.current_thread() is not threading.main_thread():
                    session.flush()
                    _inside.set()
                    time.sleep(0.02)
                    _inside.clear()

        stretched._held_whole = True
        store.ManagedSessionMaker = stretched


def _call_of(kind, experiment, zoo, name):
    """What the other thread does for a pair (and what the main thread readies first)."""
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
    from quorlin.utils._store import memo as _store_memo

    zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name=name, replace=True)
    zoo.train(name)
    if kind == "register":
        return lambda: experiment.register_model(name, zoo)
    experiment.register_model(name, zoo)
    if kind == "delete":
        return lambda: zoo.delete_registered_model(name, experiment.get_dataset().name)
    if kind == "listing":
        return lambda: (_store_memo.forget(), ModelLeaderboardPanel(experiment).show_panel())
    return None


def forks_beside_threads(pairs):
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

    experiment, zoo = experiment_and_zoo("threads")
    _stretch_sessions()
    # Each call's first run imports modules on its way, and a fork made while another thread is
    # inside an import leaves that module's import lock (Python's own) held for good in the child,
    # which no wait for the store's calls can cover: the forks below meet the calls run before.
    for kind in ("register", "delete", "listing"):
        _call_of(kind, experiment, zoo, "warm_" + kind)()
    wait_for_kept_rows()
    context = multiprocessing.get_context("fork")
    reports = []
    for index, pair in enumerate(pairs):
        kind, moment = pair.split(":")
        wait_for_kept_rows()
        call = _call_of(kind, experiment, zoo, "w%d" % index)
        failures = []

        def run(call=call, failures=failures):
            try:
                call()
            except Exception as failure:
                failures.append(repr(failure)[:300])

        _inside.clear()
        if call is None:
            # The row thread keeps the row of the registration just made.
            worker = None
        else:
            worker = threading.Thread(target=run)
            worker.start()
        report = _fork_at(moment, context, experiment, zoo, index)
        if worker is not None:
            worker.join(120)
        reports.append(dict(report, pair=pair, thread=failures[0] if failures else None))
    wait_for_kept_rows()
    print(json.dumps(reports))


# ---------------------------------------------------------------------- the exit

class HangingTree(QoDecisionTreeClassifier):
    """A tree whose predictions on the row's thread never end."""

    def predict_proba(self, X, **kwargs):
        _hang_on_the_row_thread()
        return super().predict_proba(X, **kwargs)


def _hang_on_the_row_thread():
    if threading.current_thread().name == ROW_THREAD:
        threading.Event().wait()


def exit_with_a_hanging_row():
    # From this file as a module, which the model's file names (the script's own main module
    # would be written into it whole).
    from kept_rows_child import HangingTree

    experiment, zoo = experiment_and_zoo("ends")
    register(experiment, zoo, "hanging", HangingTree(max_depth=2, random_state=0))
    print("registered", flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "fork":
        forks(sys.argv[2:])
    elif sys.argv[1] == "threads":
        forks_beside_threads(sys.argv[2:])
    else:
        exit_with_a_hanging_row()
