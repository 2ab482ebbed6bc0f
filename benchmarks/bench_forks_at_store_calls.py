"""Forks made while another thread makes a process's first store call: children hung, children
whose own first store call fails, and how long each fork held its thread.

Each run is a fresh process: one thread makes the process's first registration of a data set (its
imports of the tracking library, the store's opening, built in a fresh home every other run, and
the registration's sessions) while another thread forks at moments spread over it. Each child
registers a data set of its own and ends; one that has not ended after ``--hang`` seconds is
counted hung and killed (a child ends itself by an alarm ``--hang`` and 5 s after its fork). Options:

- ``--forker main`` forks from the main thread while a second thread registers; ``thread`` the
  other way round.
- ``--heavy MODULE``: a third thread imports MODULE for the first time as the registration
  begins (``torch``, say, which nothing else imports).
- ``--package NAME``: a thread of its own imports NAME for the first time, and the registration
  begins once it has (a fork waits for the store's first call, its imports with it); each child,
  once registered, imports NAME too: one whose NAME lacks names that a fresh process's has fails,
  naming them (``scipy.signal``, ``pyarrow.dataset``: packages that the registration does not
  import).
- ``--making MODULE:HELD:SECONDS[,...]``: before the registration, a thread of its own imports
  each compiled MODULE (outside any store call) with the import of HELD that MODULE's set-up makes
  held SECONDS; the moments count from the start of the holds, and the registration begins once
  those threads have ended (``cryptography.hazmat.bindings._rust:_cffi_backend:6``).
- ``--hold MODULE:SECONDS``: the registration's import of MODULE (a submodule that the tracking
  library's package imports late, ``mlflow.gateway``) is held for SECONDS in the parent only, as
  a loaded machine holds a first import, and the moments count from the start of the hold; with
  ``--bound`` below SECONDS, the forks made meanwhile pass the bound that a fork waited for
  imports before.
- ``--bound SECONDS`` sets the bound of a fork's wait for other threads' store calls
  (``quorlin.utils._store.calls.FORK_WAIT``, 30 s).
- ``--pool``: instead of single forks, the main thread starts a ``multiprocessing`` pool of 4
  workers with the 'fork' start method at each moment, whose workers register 16 data sets in
  all while the parent registers; a task not answered within ``--hang`` counts as hung.
- ``--load N`` keeps N busy processes running beside the runs.
- ``--calls-from FILE`` runs the forks with another version of ``quorlin/utils/_store/calls.py``
  (``git show REV:quorlin/utils/_store/calls.py > FILE``), for before-and-after figures.
- ``--into KIND``: instead, the main thread forks once, ``--at`` seconds (0.3) into another thread's
  first store call of the process (``--nth 2``: its second one, the first made just before) in a
  store made beforehand: a test result's registration (``test``), a listing of the data sets
  (``listing``) or a model's registration (``model``). The child makes a call of the same kind and
  ends; each run prints the fork's wait, the call's time, the load, the child's exit and what it
  registered (the parent's listing of it, or the rows of the child's listing).

- ``--row-read``: instead, the main thread forks once, ``--at`` seconds (0.3) into the Leaderboard
  row thread's read of a large stored model (a forest of about 40 MB, registered beforehand);
  the child lists the store's models and ends. Each run prints the fork's wait, the read's time,
  the load and the child's exit. ``--read-in-call`` makes the read one store call, as the row
  thread made it before, for the figure it gave.

Prints one line per run, then the counts, and the forks' waits (median and worst):

    python benchmarks/bench_forks_at_store_calls.py --runs 9 --moments 6
    python benchmarks/bench_forks_at_store_calls.py --runs 9 --moments 6 --forker thread --heavy torch
    python benchmarks/bench_forks_at_store_calls.py --runs 3 --moments 2 --hold mlflow.gateway:5 --bound 1
    python benchmarks/bench_forks_at_store_calls.py --runs 3 --moments 1 --pool
    python benchmarks/bench_forks_at_store_calls.py --runs 2 --moments 40 --span 6 \
        --making cryptography.hazmat.bindings._rust:_cffi_backend:6
    python benchmarks/bench_forks_at_store_calls.py --runs 16 --moments 5 --span 1 --package scipy.signal
    python benchmarks/bench_forks_at_store_calls.py --runs 5 --into test     (and listing, model; --nth 2)
    python benchmarks/bench_forks_at_store_calls.py --runs 5 --row-read
"""
import argparse
import collections
import contextlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The held import is the fork tests' own (their child process holds it the same way).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "quorlin", "utils"))
from store_fork_child import HeldImport, make_compiled_modules, register  # noqa: E402


def _why(error):
    return (type(error).__name__ + ": " + str(error)).splitlines()[0][:200]


def _worker(index):
    try:
        register("worker_%d_%d" % (os.getpid(), index))
        return None
    except BaseException as error:  # noqa: BLE001 - counted
        return _why(error)


def _names_of(package):
    """The names of ``package`` made in a fresh process."""
    done = subprocess.run([sys.executable, "-c", "import json, %s as made; print(json.dumps(sorted(vars(made))))"
                           % package], capture_output=True, text=True, timeout=600, check=True)
    return set(json.loads(done.stdout.strip().splitlines()[-1]))


def _check_names(package, names):
    import importlib

    missing = sorted(names - set(vars(importlib.import_module(package))))
    if missing:
        raise AssertionError("%s lacks %d names: %s" % (package, len(missing), ", ".join(missing[:8])))


def child(args):
    """One run: prints its forks as JSON."""
    if args.calls_from:
        # Another version of the module that makes forks wait and children whole, for comparisons.
        import importlib.util

        spec = importlib.util.spec_from_file_location("quorlin.utils._store.calls", args.calls_from)
        module = importlib.util.module_from_spec(spec)
        sys.modules[spec.name] = module
        spec.loader.exec_module(module)
    import quorlin  # noqa: F401  (the toolkit, not its store)
    from quorlin.utils._store import calls

    if args.bound is not None:
        calls.FORK_WAIT = args.bound
    names = _names_of(args.package) if args.package else None
    held = None
    if args.hold:
        name, seconds = args.hold.split(":")
        held = HeldImport(name, float(seconds))
        sys.meta_path.insert(0, held)
    errors_folder = tempfile.mkdtemp(prefix="fork-errors-")
    took = []

    def first_registration():
        start = time.monotonic()
        try:
            register("parent_%d" % os.getpid())
        finally:
            took.append(time.monotonic() - start)

    forks = []

    def fork_at_moments(begun):
        if held is not None:  # the moments count from the start of the hold
            held.begun.wait(120)
            begun = time.monotonic()
        for index, moment in enumerate(args.moment_list):
            time.sleep(max(0.0, begun + moment - time.monotonic()))
            if args.pool:
                forks.append(_pool_at(index, args.hang))
                continue
            start = time.monotonic()
            pid = os.fork()
            if pid == 0:
                code = 0
                try:
                    signal.alarm(int(args.hang) + 5)
                    # Where a child that hangs waits, for the line of its run.
                    import faulthandler
                    stack = open(os.path.join(errors_folder, "%d.stack" % index), "w")
                    faulthandler.dump_traceback_later(max(1.0, args.hang - 5), file=stack)
                    register("child_%d_%d" % (os.getpid(), index))
                    if names is not None:
                        _check_names(args.package, names)
                except BaseException as error:  # noqa: BLE001 - counted
                    with open(os.path.join(errors_folder, str(index)), "w") as handle:
                        handle.write(_why(error))
                    code = 3
                os._exit(code)
            forks.append(dict(moment=moment, wait=time.monotonic() - start, pid=pid, index=index))

    if args.heavy:
        threading.Thread(target=__import__, args=(args.heavy,), daemon=True).start()
    # Threads that the registration waits for.
    making = make_compiled_modules(args.making) if args.making else []
    if args.package:
        making.append(threading.Thread(target=__import__, args=(args.package,), daemon=True))
        making[-1].start()
    begun = time.monotonic()

    def register_once_made():
        for made in making:
            made.join()
        first_registration()

    if args.forker == "main":
        thread = threading.Thread(target=register_once_made)
        thread.start()
        fork_at_moments(begun)
        thread.join()
    else:
        thread = threading.Thread(target=fork_at_moments, args=(begun,))
        thread.start()
        register_once_made()
        thread.join()
    for fork in forks:
        if args.pool:
            continue
        deadline = time.monotonic() + args.hang
        status = None
        while time.monotonic() < deadline:
            done, code = os.waitpid(fork["pid"], os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(code)
                break
            time.sleep(0.05)
        if status is None:
            os.kill(fork["pid"], signal.SIGKILL)
            os.waitpid(fork["pid"], 0)
        fork["status"] = status
        path = os.path.join(errors_folder, str(fork.pop("index")))
        fork["error"] = open(path).read() if os.path.exists(path) else None
        if fork["status"] != 0 and os.path.getsize(path + ".stack"):
            fork["stack"] = open(path + ".stack").read()[:6000]
        del fork["pid"]
    shutil.rmtree(errors_folder, ignore_errors=True)
    print(json.dumps(dict(forks=forks, parent=took[0] if took else None)), flush=True)


def _calls_of(kind):
    """A function that makes one call of ``kind`` under a name it is given, and one that says, in
    the parent, which of the names given the store then lists (or the rows of a listing made)."""
    import numpy as np
    import pandas as pd
    from sklearn.linear_model import LinearRegression

    from quorlin import DataSet, ModelZoo, TestSuite
    from quorlin.models.wrappers.api import quorlin_sklearn_regressor
    from quorlin.utils.results import ValidationResult

    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(120, 3)), columns=["a", "b", "c"])
    frame["y"] = frame["a"] * 2 + rng.normal(size=120)
    ds = DataSet(name="data-into")
    ds.load_dataframe(frame)
    ds.set_target("y")
    if kind == "listing":
        return (lambda name: len(ds.list_registered_data())), (lambda names: None)
    if kind == "test":
        suite = TestSuite(name="suite-into")
        result = ValidationResult(key="diagnose_accuracy_table", data=ds.name, model="lin", inputs={},
                                  value={"into": 1}, table=pd.DataFrame({"MSE": [1.0]}))
        return ((lambda name: suite.register(name, result)),
                (lambda names: sorted(set(names) & set(suite.list_registered_tests()["Name"]))))
    model = quorlin_sklearn_regressor("lin", LinearRegression())
    model.fit(frame[["a", "b", "c"]].to_numpy(), frame["y"].to_numpy())
    zoo = ModelZoo(ds, experiment_name="zoo-into")
    zoo.add_model(model, name="lin")
    return ((lambda name: zoo.register("lin", register_name=name)),
            (lambda names: sorted(set(names) & set(zoo.list_registered_models()["Name"]))))


def into_child(args):
    """One run of ``--into``: prints its fork as JSON."""
    call, registered = _calls_of(args.into)
    if "mlflow" in sys.modules:
        raise SystemExit("the tracking library was imported before the call")
    tag = "%s-%d" % (args.into, os.getpid())
    if args.nth == 2:
        call(tag + "-first")
    folder = tempfile.mkdtemp(prefix="fork-into-")
    took, answer_file = [], os.path.join(folder, "answer")

    def timed():
        start = time.monotonic()
        call(tag + "-parent")
        took.append(time.monotonic() - start)

    thread = threading.Thread(target=timed)
    thread.start()
    time.sleep(args.at)
    during = thread.is_alive()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            signal.alarm(int(args.hang))
            answer = call(tag + "-child")
            with open(answer_file, "w") as handle:
                json.dump(answer, handle)
        except BaseException as error:  # noqa: BLE001 - counted
            with open(answer_file, "w") as handle:
                json.dump(_why(error), handle)
            code = 3
        os._exit(code)
    wait = time.monotonic() - start
    thread.join()
    _, code = os.waitpid(pid, 0)
    answer = json.load(open(answer_file)) if os.path.exists(answer_file) else None
    shutil.rmtree(folder, ignore_errors=True)
    listed = registered([tag + "-parent", tag + "-child"])
    print(json.dumps(dict(wait=wait, took=took[0] if took else None, during=during,
                          status=os.waitstatus_to_exitcode(code),
                          registered=answer if listed is None else listed)), flush=True)


def into_runs(args, passed):
    root = tempfile.mkdtemp(prefix="bench-forks-into-")
    env = dict(os.environ, MLFLOW_HOME=os.path.join(root, "home"))
    try:
        # The store is made beforehand: the runs' calls are their process's first, not the store's.
        subprocess.run([sys.executable, "-c", "from quorlin import DataSet; DataSet().list_registered_data()"],
                       env=env, check=True, timeout=600)
        waits = []
        for run in range(args.runs):
            load = os.getloadavg()[0]
            seen = _child_seen(run, passed, env, args)
            if seen is None:
                continue
            waits.append(seen["wait"])
            print("run %d (load %.1f): fork's wait %.3f s%s, the call %.2f s; child's exit %s, registered %s" % (
                run, load, seen["wait"], "" if seen["during"] else " (the call had ended)", seen["took"],
                seen["status"], seen["registered"]), flush=True)
        if waits:
            print("fork %g s into another thread's %s %s call: wait median %.3f s, worst %.3f s" % (
                args.at, "first" if args.nth == 1 else "second", args.into, statistics.median(waits), max(waits)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def row_read_child(args):
    """One run of ``--row-read``: prints its fork as JSON."""
    import numpy as np
    import pandas as pd
    from sklearn.ensemble import RandomForestClassifier

    from quorlin import DataSet
    from quorlin.dashboard.experiment import Experiment
    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.models.wrappers.api import quorlin_sklearn_classifier
    from quorlin.testsuite.utils import _board_scores
    from quorlin.utils._store.calls import store_call

    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(20000, 6)), columns=list("abcdef"))
    frame["y"] = (frame["a"] + rng.normal(size=len(frame)) > 0).astype(int)
    ds = DataSet(name="row-read-%d" % os.getpid())
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    exp = Experiment("row-read-%d" % os.getpid())
    exp.data_load(ds)
    zoo = LocalModelZoo(exp.get_dataset(), experiment_name=ds.name + ":" + exp.name)
    zoo.add_model(quorlin_sklearn_classifier("forest", RandomForestClassifier(n_estimators=300, random_state=0)),
                  name="forest")
    zoo.train("forest")
    kept_row = _board_scores.record_registration
    _board_scores.record_registration = lambda *a: None  # the row is made below, at a known moment
    try:
        exp.register_model("forest", zoo)
    finally:
        _board_scores.record_registration = kept_row
    version = zoo.mlflow_client.get_model_version("forest", "1")
    reading, read = threading.Event(), []

    def load():
        reading.set()
        start = time.monotonic()
        try:
            with store_call() if args.read_in_call else contextlib.nullcontext():
                return zoo._load_from_source(version.name, version.version, version.source)
        finally:
            read.append(time.monotonic() - start)

    kept_row(zoo.mlflow_client, zoo.dataset, load, version)
    assert reading.wait(120)
    time.sleep(args.at)
    during = not read
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            signal.alarm(int(args.hang))
            zoo.list_registered_models()
        except BaseException:  # noqa: BLE001 - counted
            code = 3
        os._exit(code)
    wait = time.monotonic() - start
    _, code = os.waitpid(pid, 0)
    _board_scores.wait_for_kept_rows()
    # The same fork with no read under way: what the fork itself costs here.
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    alone = time.monotonic() - start
    os.waitpid(pid, 0)
    print(json.dumps(dict(wait=wait, alone=alone, read=read[0] if read else None, during=during,
                          status=os.waitstatus_to_exitcode(code))), flush=True)


def row_read_runs(args, passed):
    root = tempfile.mkdtemp(prefix="bench-forks-row-read-")
    busy = [subprocess.Popen([sys.executable, "-c", "while True:\n    pass"]) for _ in range(args.load)]
    try:
        waits = []
        for run in range(args.runs):
            env = dict(os.environ, MLFLOW_HOME=os.path.join(root, "home-%d" % run))
            load = os.getloadavg()[0]
            seen = _child_seen(run, passed, env, args)
            if seen is None:
                continue
            waits.append(seen["wait"])
            print("run %d (load %.1f): fork's wait %.3f s%s (%.3f s with no read under way), the model's "
                  "read %.2f s; child's exit %s" % (
                      run, load, seen["wait"], "" if seen["during"] else " (the read had ended)", seen["alone"],
                      seen["read"], seen["status"]), flush=True)
        if waits:
            print("fork %g s into the row thread's model read: wait median %.3f s, worst %.3f s" % (
                args.at, statistics.median(waits), max(waits)))
    finally:
        for process in busy:
            process.kill()
            process.wait()
        shutil.rmtree(root, ignore_errors=True)


def _pool_at(index, hang):
    import multiprocessing

    start = time.monotonic()
    pool = multiprocessing.get_context("fork").Pool(4)
    made = time.monotonic() - start
    answers, hung = [], 0
    try:
        results = pool.imap_unordered(_worker, range(16))
        for _ in range(16):
            try:
                answers.append(results.next(timeout=hang))
            except multiprocessing.TimeoutError:
                hung = 16 - len(answers)
                break
    finally:
        pool.terminate()
        pool.join()
    failed = [answer for answer in answers if answer is not None]
    return dict(moment=index, wait=made, status=None if hung else (0 if not failed else 3),
                error=failed[0] if failed else None, workers_failed=len(failed), workers_hung=hung,
                took=time.monotonic() - start)


# How long a run's parent, its line printed, may take to exit.
EXIT_WAIT = 60


def _child_seen(run, passed, env, args):
    """One run's child: what it printed last (read as JSON), or None, said, where it failed."""
    done, _ = _run_once([sys.executable, __file__, "--child", *passed], env, args.hang + 600)
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        print("run %d: the parent ended with %s: %s" % (run, done.returncode, done.stderr[-1500:]))
        return None
    return json.loads(lines[-1])


def _run_once(command, env, timeout):
    """One run's process, ended (a parent whose exit outlasts ``EXIT_WAIT`` once its line is printed
    is killed): its ``CompletedProcess`` and whether its exit hung."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen(command, env=env, stdout=out, stderr=err, text=True)
        deadline, printed, exit_hung = time.monotonic() + timeout, None, False
        while process.poll() is None:
            if printed is None:
                out.seek(0)
                if out.read().rstrip().endswith("}"):
                    printed = time.monotonic()
            if time.monotonic() > deadline or (printed is not None and time.monotonic() > printed + EXIT_WAIT):
                exit_hung = printed is not None
                process.kill()
                process.wait()
                break
            time.sleep(0.2)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read()), exit_hung


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--moments", type=int, default=6, help="forks per run, spread over --span seconds")
    parser.add_argument("--span", type=float, default=4.0, help="seconds after the registration's start")
    parser.add_argument("--forker", choices=("main", "thread"), default="main")
    parser.add_argument("--heavy", default=None)
    parser.add_argument("--package", default=None)
    parser.add_argument("--making", default=None)
    parser.add_argument("--load", type=int, default=0, help="busy processes beside the runs")
    parser.add_argument("--hold", default=None)
    parser.add_argument("--bound", type=float, default=None)
    parser.add_argument("--pool", action="store_true")
    parser.add_argument("--hang", type=float, default=90.0)
    parser.add_argument("--calls-from", default=None,
                        help="load quorlin.utils._store.calls from this file (an earlier version, to compare)")
    parser.add_argument("--into", choices=("test", "listing", "model"), default=None)
    parser.add_argument("--nth", type=int, choices=(1, 2), default=1)
    parser.add_argument("--at", type=float, default=0.3)
    parser.add_argument("--row-read", action="store_true")
    parser.add_argument("--read-in-call", action="store_true")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--moment-list", type=float, nargs="*", default=[], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        if args.row_read:
            return row_read_child(args)
        return into_child(args) if args.into else child(args)
    passed = [arg for arg in sys.argv[1:]]
    if args.row_read:
        return row_read_runs(args, passed)
    if args.into:
        return into_runs(args, passed)
    forks = []
    root = tempfile.mkdtemp(prefix="bench-forks-")
    exits_hung = 0
    busy = [subprocess.Popen([sys.executable, "-c", "while True:\n    pass"]) for _ in range(args.load)]
    try:
        for run in range(args.runs):
            # Moments offset from run to run, so that the runs together cover the span finely.
            step = args.span / max(1, args.moments)
            moments = [step * (i + (run + 0.5) / args.runs) for i in range(args.moments)]
            home = os.path.join(root, "home-%d" % (run // 2))  # a fresh home every other run
            env = dict(os.environ, MLFLOW_HOME=home)
            start = time.monotonic()
            done, exit_hung = _run_once([sys.executable, __file__, "--child", *passed, "--moment-list",
                                         *map(str, moments)], env, args.hang * (args.moments + 2) + 600)
            exits_hung += exit_hung
            lines = done.stdout.strip().splitlines()
            if (done.returncode != 0 and not exit_hung) or not lines:
                print("run %d: the parent ended with %s: %s" % (run, done.returncode, done.stderr[-1500:]))
                continue
            if exit_hung:
                print("run %d: the parent's exit, its forks' work done, had not ended %d s on (killed)" % (
                    run, EXIT_WAIT))
            seen = json.loads(lines[-1])
            forks.extend(seen["forks"])
            print("run %d (%.1f s, parent's registration %s s): %s" % (
                run, time.monotonic() - start, None if seen["parent"] is None else round(seen["parent"], 2),
                " ".join("%s:%.2fs->%s" % (round(f["moment"], 2), f["wait"], f["status"]) for f in seen["forks"])),
                flush=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()
        shutil.rmtree(root, ignore_errors=True)
    waits = [fork["wait"] for fork in forks]
    # A child still running when its own alarm rang (``--hang`` and 5 s after its fork) hung too.
    stuck = (None, -signal.SIGALRM)
    hung = sum(fork["status"] in stuck for fork in forks)
    failed = [fork for fork in forks if fork["status"] not in (0,) + stuck]
    print("forks: %d, children hung: %d, children failing (their first store call, or a package's names "
          "with --package): %d; parents whose exit hung: %d" % (len(forks), hung, len(failed), exits_hung))
    if args.pool:
        print("pool tasks failed: %d, not answered within --hang: %d, of %d; pool's start (its 4 forks): "
              "median %.2f s; map: median %.1f s" % (
                  sum(f.get("workers_failed", 0) for f in forks), sum(f.get("workers_hung", 0) for f in forks),
                  16 * len(forks), statistics.median(f["wait"] for f in forks) if forks else 0,
                  statistics.median(f["took"] for f in forks) if forks else 0))
    for error, count in collections.Counter(fork["error"] for fork in failed).most_common(5):
        print("  %d x %s" % (count, error))
    for fork in forks:
        if fork.get("stack"):
            print("a child that hung (%s), where it waited:\n%s" % (fork["status"], fork["stack"]))
    if waits:
        print("fork's wait: median %.3f s, worst %.3f s" % (statistics.median(waits), max(waits)))


if __name__ == "__main__":
    main()
