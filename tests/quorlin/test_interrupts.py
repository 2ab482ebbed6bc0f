"""A Ctrl-C at any moment of the demo or of a zoo's training stops it with a KeyboardInterrupt
(none is lost in a callback of the toolkit's, no wait holds it up), and a demo interrupted or
killed while writing leaves nothing its next run does not mend."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest
from process_table import cmdline

CHILD = Path(__file__).with_name("interrupted_child.py")


def start(tmp_path, *args, **settings):
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "home"), OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1",
               **settings)
    return subprocess.Popen([sys.executable, str(CHILD), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, text=True, start_new_session=True)


def signal_at(child, moment, delay, signum):
    """Send ``signum`` to the child's process group ``delay`` seconds after it prints the step
    ``moment``; returns its exit status and standard error."""
    for line in child.stdout:
        if line.startswith("== " + moment):
            break
    else:
        pytest.fail("the child ended before " + repr(moment) + ": " + child.stderr.read()[-2000:])
    time.sleep(delay)
    os.killpg(child.pid, signum)
    try:
        _, err = child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        pytest.fail("the child did not stop within 60 s of the signal")
    return child.returncode, err


def stopped_by_ctrl_c(returncode, err):
    assert returncode == -signal.SIGINT, err[-3000:]
    assert err.rstrip().splitlines()[-1] == "KeyboardInterrupt"
    assert "Exception ignored" not in err


def rerun_is_whole(tmp_path, output):
    child = start(tmp_path, "demo", str(output))
    out, err = child.communicate(timeout=600)
    assert child.returncode == 0 and "== finished" in out, err[-3000:]
    assert not [name for name in os.listdir(output) if name.startswith((".quorlin-demo-writing-",
                                                                        ".quorlin-demo-files-"))]
    listed = json.loads((output / ".quorlin-demo-files.json").read_text())
    assert "report.html" in listed and len(listed) > 5
    for name, digest in listed.items():
        assert hashlib.sha256((output / name).read_bytes()).hexdigest() == digest


@pytest.mark.parametrize("moment, delay", [("3. Data drift", 0.0), ("4. Model zoo", 0.3),
                                           ("6. Registry", 0.2), ("7. Charts", 0.3)])
def test_ctrl_c_stops_the_demo_and_its_rerun_succeeds(tmp_path, moment, delay):
    output = tmp_path / "out"
    stopped_by_ctrl_c(*signal_at(start(tmp_path, "demo", str(output)), moment, delay, signal.SIGINT))
    rerun_is_whole(tmp_path, output)


@pytest.mark.skipif(not shutil.which("chromium") or not os.path.isdir("/proc"), reason="needs Chromium and /proc")
def test_ctrl_c_during_the_png_exports_ends_their_browsers(tmp_path):
    # A short folder of its own for the exports: the browser's profile holds a socket.
    private = tempfile.mkdtemp(prefix="lp")
    output = tmp_path / "out"
    child = start(tmp_path, "demo", str(output), "png", TMPDIR=private)
    stopped_by_ctrl_c(*signal_at(child, "7. Charts", 2.0, signal.SIGINT))
    time.sleep(1)
    mentioning = [entry for entry in os.listdir("/proc") if entry.isdigit() and private.encode() in cmdline(entry)]
    assert mentioning == []
    assert os.listdir(private) == []  # the records' folder too, once empty
    shutil.rmtree(private)


def test_ctrl_c_stops_a_zoos_training(tmp_path):
    stopped_by_ctrl_c(*signal_at(start(tmp_path, "zoo"), "training", 1.5, signal.SIGINT))


def test_a_demo_killed_while_writing_leaves_nothing_that_its_rerun_keeps(tmp_path):
    output = tmp_path / "out"
    returncode, _ = signal_at(start(tmp_path, "demo", str(output)), "7. Charts", 0.1, signal.SIGKILL)
    assert returncode == -signal.SIGKILL
    rerun_is_whole(tmp_path, output)


OPEN_STORE_AND_DIE = """
import os, signal, sys, threading, time
import mlflow
from quorlin.utils.mlflow import open_store
threading.Timer(float(sys.argv[2]), os.kill, (os.getpid(), getattr(signal, sys.argv[1]))).start()
open_store()
time.sleep(60)
"""


@pytest.mark.parametrize("signum", ["SIGINT", "SIGKILL"])
@pytest.mark.parametrize("after", [0.2, 0.6, 1.0])
def test_a_store_stopped_while_it_is_built_opens_whole_next_time(tmp_path, signum, after):
    # The schema migrations of a new store take about a second after the imports.
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "home"))
    stopped = subprocess.run([sys.executable, "-c", OPEN_STORE_AND_DIE, signum, str(after)], env=env,
                             capture_output=True, text=True, timeout=120)
    assert stopped.returncode == -getattr(signal, signum), stopped.stderr[-3000:]
    again = subprocess.run([sys.executable, "-c", "from quorlin.utils.mlflow import open_store; "
                            "print([e.name for e in open_store().search_experiments()])"],
                           env=env, capture_output=True, text=True, timeout=120)
    assert again.returncode == 0 and again.stdout.strip() == "['Default']", again.stderr[-3000:]
    assert not [name for name in os.listdir(tmp_path / "home") if name.startswith(".draft-")]


LOST_IN_A_CALLBACK = """
import ctypes, os, signal, sys
from quorlin.utils._interrupts import ctrl_c_kept

def callback():
    os.kill(os.getpid(), signal.SIGINT)  # lands here, inside a callback that native code calls
    sum(range(1000))
    return 1

with ctrl_c_kept():
    failed = ctypes.CFUNCTYPE(ctypes.c_int)(callback)() != 1
    if sys.argv[1] == "reports an error" and failed:
        raise RuntimeError("the library's own error")
print("went on")
"""


@pytest.mark.parametrize("library", ["goes on", "reports an error"])
def test_a_ctrl_c_lost_in_a_native_callback_still_stops_the_block(library):
    done = subprocess.run([sys.executable, "-c", LOST_IN_A_CALLBACK, library], capture_output=True, text=True,
                          timeout=120)
    assert "Exception ignored" in done.stderr  # Python dropped the one raised in the callback
    assert done.returncode == -signal.SIGINT and "went on" not in done.stdout, done.stderr[-2000:]
    assert done.stderr.rstrip().splitlines()[-1] == "KeyboardInterrupt"


IN_THE_BOOSTERS_CALLBACK = """
import os, signal, sys
import numpy as np
import xgboost
from quorlin.utils._interrupts import ctrl_c_kept
from quorlin.utils._own_fits import own_fit

X = np.random.default_rng(0).normal(size=(200, 3))


class Batches(xgboost.DataIter):
    def __init__(self):
        self.given = False
        super().__init__()

    def next(self, input_data):
        if self.given:
            return 0
        os.kill(os.getpid(), signal.SIGINT)  # lands while the booster's native code reads the data
        sum(range(1000))
        input_data(data=X, label=X[:, 0] > 0)
        self.given = True
        return 1

    def reset(self):
        self.given = False


with ctrl_c_kept() if sys.argv[1] == "a model's fit" else own_fit():
    xgboost.QuantileDMatrix(Batches())
    print("went on")
"""


@pytest.mark.parametrize("fit", ["a model's fit", "the toolkit's own fit"])
def test_a_ctrl_c_in_the_boosters_data_callback_stops_the_fit_without_a_lost_interrupt(fit):
    done = subprocess.run([sys.executable, "-c", IN_THE_BOOSTERS_CALLBACK, fit], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == -signal.SIGINT and "went on" not in done.stdout, done.stderr[-2000:]
    assert done.stderr.rstrip().splitlines()[-1] == "KeyboardInterrupt"
    assert "Exception ignored" not in done.stderr and "Ctrl-C" not in done.stderr, done.stderr[-2000:]


IN_THE_BOOSTERS_LAYER = """
import gc, os, signal, sys
sys.path.insert(0, sys.argv[3])
from interrupted_child import table

road, library = sys.argv[1], sys.argv[2]
frame = table(120)
X, y = frame.drop(columns="y"), frame["y"]
layer = os.path.join(library, "basic.py" if library == "lightgbm" else "core.py")
quiet = {"verbose": -1} if library == "lightgbm" else {}
if road == "a model's fit":
    from quorlin.models import QoLGBMClassifier, QoXGBClassifier

    model = {"lightgbm": QoLGBMClassifier, "xgboost": QoXGBClassifier}[library]
    fit = lambda: model(n_estimators=3, max_depth=2, n_jobs=1, **quiet).fit(X, y)
else:
    import lightgbm, xgboost
    from quorlin.utils._own_fits import own_fit

    model = {"lightgbm": lightgbm.LGBMClassifier, "xgboost": xgboost.XGBClassifier}[library]

    def fit():
        with own_fit():
            model(n_estimators=3, max_depth=2, n_jobs=1, **quiet).fit(X, y)


def lines_that_free(frame, event, arg):
    # The lines of the library's layer in its functions that free a native object.
    code = frame.f_code
    if code.co_filename.endswith(layer) and any(name.endswith("Free") for name in code.co_names):
        return lambda frame, event, arg: (event == "line" and moments.add(frame.f_lineno)) or None


moments = set()
sys.settrace(lines_that_free)
fit()
sys.settrace(None)
landed, lost, left_in_place = 0, 0, 0
for moment in sorted(moments):
    def land(frame, event, arg):
        if frame.f_code.co_filename.endswith(layer):
            def at_line(frame, event, arg):
                global landed
                # Within the fit's block (a finaliser may run later, outside it).
                if event == "line" and frame.f_lineno == moment \\
                        and signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
                    sys.settrace(None)
                    landed += 1
                    signal.raise_signal(signal.SIGINT)
                return at_line
            return at_line

    before = landed
    sys.settrace(land)
    try:
        fit()
        lost += landed > before
    except KeyboardInterrupt:
        pass
    finally:
        sys.settrace(None)
    left_in_place += signal.getsignal(signal.SIGINT) is not signal.default_int_handler
    gc.collect()  # a native object freed twice is freed again here: the process waits for good, or crashes
print(len(moments) > 0, landed > 0, lost, left_in_place)
"""


@pytest.mark.parametrize("library", ["lightgbm", "xgboost"])
@pytest.mark.parametrize("road", ["a model's fit", "the toolkit's own fit"])
def test_a_ctrl_c_inside_the_boosters_own_layer_stops_the_fit_and_leaves_its_native_objects_whole(road, library):
    """A Ctrl-C at each line of the library's functions that free a native object (LightGBM frees
    its booster as a fit ends, then forgets its handle: interrupted between the two, its finaliser
    freed it again, and the process waited for good as it ended): each fit stops with a
    KeyboardInterrupt, the handler in place is put back, and what the library made is freed once."""
    done = subprocess.run([sys.executable, "-c", IN_THE_BOOSTERS_LAYER, road, library, str(CHILD.parent)],
                          env=dict(os.environ, OMP_NUM_THREADS="1"), capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True", "True", "0", "0"], done.stderr[-2000:]
    assert "Exception ignored" not in done.stderr, done.stderr[-2000:]


IN_A_FINALISER_OF_THE_ZOOS_TRAINING = """
import signal, sys
sys.path.insert(0, sys.argv[2])
from interrupted_child import table
from sklearn.linear_model import LogisticRegression
from quorlin import DataSet, ModelZoo
from quorlin.models.wrappers.api import quorlin_sklearn_classifier


class Finalised:
    def __del__(self):
        signal.raise_signal(signal.SIGINT)  # lands in a finaliser, as a library's native objects are freed
        sum(range(1000))


class Dropping(LogisticRegression):
    def fit(self, X, y, sample_weight=None):
        if sys.argv[1] == "fit":
            Finalised()
        return super().fit(X, y, sample_weight=sample_weight)

    def predict_proba(self, X):
        if sys.argv[1] == "scoring":
            Finalised()
        return super().predict_proba(X)


ds = DataSet()
ds.load_dataframe(table(200))
ds.set_random_split()
zoo = ModelZoo(ds)
zoo.add_model(quorlin_sklearn_classifier("dropping", Dropping()), name="dropping")
zoo.train_all(silent=True)
print("went on")
"""


@pytest.mark.parametrize("step", ["fit", "scoring"])
def test_a_ctrl_c_in_a_finaliser_during_a_zoos_training_stops_it(step):
    done = subprocess.run([sys.executable, "-c", IN_A_FINALISER_OF_THE_ZOOS_TRAINING, step, str(CHILD.parent)],
                          env=dict(os.environ, OMP_NUM_THREADS="1"), capture_output=True, text=True, timeout=120)
    assert "went on" not in done.stdout, done.stderr[-2000:]
    stopped_by_ctrl_c(done.returncode, done.stderr)


DRIVER_FORKED = """
import os, signal, subprocess, sys
from selenium.webdriver.chrome.service import Service
from lumaplot.render import utils


def ctrl_c_in_the_child():
    # A Ctrl-C at the terminal reaching the driver's child while it runs the fork handlers,
    # before it has a process group of its own.
    os.kill(os.getpid(), signal.SIGINT)
    sum(range(1000))


if sys.argv[2] == "ignored":
    signal.signal(signal.SIGINT, signal.SIG_IGN)
os.register_at_fork(after_in_child=ctrl_c_in_the_child)
service = utils._held_at_fork(Service)(executable_path=sys.argv[1], popen_kw=utils._driver_start_options())
service.log_output = subprocess.PIPE
service._start_process(sys.argv[1])
print(service.process.communicate()[0].decode().split())
print("held here", sorted(signal.pthread_sigmask(signal.SIG_BLOCK, set())))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the driver's start options differ elsewhere")
@pytest.mark.parametrize("in_place", ["default", "ignored"])
def test_a_ctrl_c_while_a_driver_is_forked_is_not_raised_in_its_child(tmp_path, in_place):
    driver = tmp_path / "driver"
    driver.write_text("#!/bin/sh\nsed -n 's/^Sig\\(Blk\\|Ign\\):[[:space:]]*/\\1 /p' /proc/self/status\n")
    driver.chmod(0o755)
    done = subprocess.run([sys.executable, "-c", DRIVER_FORKED, str(driver), in_place], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0 and "Exception ignored" not in done.stderr, done.stderr[-2000:]
    said = done.stdout.splitlines()
    # The driver runs with Ctrl-C neither held nor ignored, unless the parent ignored it; what the
    # suite was started with ignored (a hang-up under nohup) it inherits, as any program does, and
    # what Python itself ignores (a broken pipe, a file too large) is put back for it.
    with open("/proc/self/status") as status:
        started = int(next(line for line in status if line.startswith("SigIgn:")).split()[1], 16)
    python_own = (1 << (signal.SIGPIPE - 1)) | (1 << (signal.SIGXFSZ - 1)) | (1 << (signal.SIGINT - 1))
    ignored = (started & ~python_own) | ((1 << (signal.SIGINT - 1)) if in_place == "ignored" else 0)
    assert said == [str(["Blk", "0000000000000000", "Ign", "%016x" % ignored]), "held here []"]


REGISTER_UNDER_CTRL_C = """
import os, random, signal, sys, threading
sys.path.insert(0, sys.argv[1])
from interrupted_child import table
import quorlin
from quorlin.models import QoXGBClassifier

ds = quorlin.DataSet()
ds.load_dataframe(table(200))
ds.set_random_split()
model = QoXGBClassifier(n_estimators=5)
model.fit(*ds.get_X_y_data("train")[:2])
suite = quorlin.TestSuite(ds, model, name="interrupted")
result = suite.diagnose_accuracy_table()
rng = random.Random(3)
for attempt in range(40):
    timer = threading.Timer(rng.uniform(0, 0.15), os.kill, (os.getpid(), signal.SIGINT))
    try:
        # Started inside the try: on a busy machine a short timer can fire before the loop begins.
        timer.start()
        while True:
            suite.register("stopped", result)
    except KeyboardInterrupt:
        pass
    timer.join()
    suite.register("after %d" % attempt, result)
print(sorted(suite.list_registered_tests()["Name"].unique())[:2])
"""


def test_registrations_stopped_by_ctrl_c_leave_the_store_writable():
    # A Ctrl-C inside one of the store's transactions used to leave that transaction's lock held
    # for the rest of the process: the next write waited 20 s, then failed "database is locked".
    with tempfile.TemporaryDirectory() as home:
        done = subprocess.run([sys.executable, "-c", REGISTER_UNDER_CTRL_C, str(CHILD.parent)],
                              env=dict(os.environ, MLFLOW_HOME=home, OMP_NUM_THREADS="1"),
                              capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.strip().splitlines()[-1] == "['after 0', 'after 1']"


HELD = """
import signal, sys, weakref
from quorlin.utils._interrupts import ctrl_c_deferred, ctrl_c_kept

case = sys.argv[1]
calls = []
if case == "own handler":
    signal.signal(signal.SIGINT, lambda signum, frame: calls.append(signum))


def in_the_callback(frame, event, arg):
    # The interrupt arrives while a weak key dictionary's callback runs, as a database
    # library's mapped objects are let go.
    if event == "call" and frame.f_code.co_filename == weakref.__file__ and frame.f_code.co_name == "remove":
        sys.settrace(None)
        signal.raise_signal(signal.SIGINT)


class Key:
    pass


try:
    if case == "in a weak reference's callback":
        with ctrl_c_kept():
            held = weakref.WeakKeyDictionary()
            key = Key()
            held[key] = 1
            sys.settrace(in_the_callback)
            del key
            sys.settrace(None)
            print("block done")
    elif case == "inside ctrl_c_kept":
        with ctrl_c_kept(), ctrl_c_deferred():
            signal.raise_signal(signal.SIGINT)
            print("block done")
    else:
        with ctrl_c_deferred():
            signal.raise_signal(signal.SIGINT)
            print("block done")
            if case == "block fails":
                raise ValueError("the block's own error")
except KeyboardInterrupt as interrupt:
    print("KeyboardInterrupt", type(interrupt.__cause__).__name__)
print("calls", calls)
"""


@pytest.mark.parametrize("case, said", [
    ("default handler", ["block done", "KeyboardInterrupt NoneType", "calls []"]),
    ("block fails", ["block done", "KeyboardInterrupt ValueError", "calls []"]),
    ("own handler", ["block done", "calls [2]"]),
    ("inside ctrl_c_kept", ["block done", "KeyboardInterrupt NoneType", "calls []"]),
    ("in a weak reference's callback", ["block done", "KeyboardInterrupt NoneType", "calls []"]),
])
def test_a_held_ctrl_c_goes_to_the_handler_in_place_once_the_block_is_done(case, said):
    done = subprocess.run([sys.executable, "-c", HELD, case], capture_output=True, text=True, timeout=120)
    assert done.stdout.splitlines() == said, done.stderr[-2000:]
    assert "Exception ignored" not in done.stderr


HALF_MADE_BAR = """
import gc, signal, sys
import tqdm.std
from quorlin.utils._progress import progress_bar

acquire = tqdm.std.TqdmDefaultWriteLock.acquire
armed = [True]


def interrupted_once(self, *args, **kwargs):
    if armed:
        armed.clear()
        signal.raise_signal(signal.SIGINT)  # lands while the bar is being made
    return acquire(self, *args, **kwargs)


tqdm.std.TqdmDefaultWriteLock.acquire = interrupted_once
make = progress_bar if sys.argv[1] == "progress_bar" else tqdm.std.tqdm
try:
    make(total=3)
except KeyboardInterrupt:
    print("KeyboardInterrupt")
gc.collect()
"""


@pytest.mark.parametrize("make, ignored", [("progress_bar", False), ("tqdm", True)])
def test_a_ctrl_c_while_a_bar_is_made_leaves_no_half_made_bar(make, ignored):
    done = subprocess.run([sys.executable, "-c", HALF_MADE_BAR, make], capture_output=True, text=True, timeout=120)
    assert done.stdout.strip() == "KeyboardInterrupt", done.stderr[-2000:]
    assert ("Exception ignored" in done.stderr) is ignored, done.stderr[-2000:]


OPENED_AND_LEFT = """
import gc, os, sys
import sqlalchemy
from quorlin.utils.mlflow import open_store

gc.disable()  # nothing collects by itself: what the openings leave stays for the count
for home in sys.argv[1:]:
    os.environ["MLFLOW_HOME"] = home
    open_store()
gc.set_debug(gc.DEBUG_SAVEALL)
gc.collect()
print(sum(isinstance(o, sqlalchemy.orm.registry)
          or isinstance(o, type) and sqlalchemy.inspect(o, raiseerr=False) is not None for o in gc.garbage))
"""


@pytest.mark.parametrize("homes", [["new"], ["made before"], ["new", "made before", "new too"]])
def test_opening_the_store_leaves_no_mapped_class_for_a_later_collection(tmp_path, homes):
    # Freed, the mapped classes that opening a store leaves run their registry's weak-reference
    # callbacks, where a Ctrl-C is lost; a collection that came later could come anywhere, so the
    # opening frees them itself (under a held Ctrl-C).
    paths = [str(tmp_path / home) for home in homes]
    if "made before" in homes:  # a store that an earlier process made
        made = subprocess.run([sys.executable, "-c", "from quorlin.utils.mlflow import open_store; open_store()"],
                              env=dict(os.environ, MLFLOW_HOME=str(tmp_path / "made before")), timeout=120)
        assert made.returncode == 0
    done = subprocess.run([sys.executable, "-c", OPENED_AND_LEFT, *paths], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.strip() == "0"


REGISTRATION_CHILD = Path(__file__).with_name("registration_child.py")


@pytest.mark.parametrize("kind", ["dataset", "model", "link"])
def test_an_interrupted_registration_leaves_no_entry_and_no_link(mlflow_home, kind):
    """A Ctrl-C at each moment of a registration (before each client call, as each one returns, at
    each file copy and removal), once and once more while the registration takes back what it
    made: it stops the registration, and with no later registration to clean up, the store holds
    no entry without a version, no link to a model without one, no run that never became a
    version and no staging folder."""
    from mlflow.entities import ViewType

    from quorlin.utils._store.tag_sets import set_members
    from quorlin.utils.mlflow import open_store

    done = subprocess.run([sys.executable, str(REGISTRATION_CHILD), kind, "interrupted"],
                          env=dict(os.environ, OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1"),
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert len(report["steps"]) > 20 and {step[-1] for step in report["steps"]} == {"interrupted"}
    client = open_store()
    assert [entry.name for entry in client.search_registered_models(max_results=1000)
            if not entry.latest_versions] == []
    versions = client.search_model_versions(max_results=10000)
    registered, version_runs = {version.name for version in versions}, {version.run_id for version in versions}
    experiments = client.search_experiments(view_type=ViewType.ALL)
    runs = client.search_runs([experiment.experiment_id for experiment in experiments], max_results=10000)
    assert {run.info.run_id for run in runs} <= version_runs
    assert {run.parent.name for run in (mlflow_home / "mlruns").glob("*/*/artifacts") if any(run.iterdir())} \
        <= version_runs
    assert not (mlflow_home / "staging").is_dir() or list((mlflow_home / "staging").iterdir()) == []
    if kind == "link":
        by_name = {experiment.name: experiment for experiment in experiments}
        for step in report["steps"]:
            name = step[3]
            links = set(set_members(by_name["link-" + name[2:]].tags, "models"))
            assert links == ({"ds:" + name} if name in registered else set()), name


OPENING_INTERRUPTED = """
import sys
from quorlin.utils.mlflow import open_store

print("== opening", flush=True)
try:
    open_store()
    print("== opened", flush=True)
except KeyboardInterrupt:
    print("== interrupted", flush=True)
sys.stdin.readline()  # the parent lets the store go
print([experiment.name for experiment in open_store().search_experiments()], flush=True)
"""


def _line_within(stream, seconds):
    import select

    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline().strip() if ready else None


@pytest.mark.parametrize("moment", ["building a new store", "waiting for the store's lock"])
def test_a_ctrl_c_while_the_store_opens_stops_it_at_once_beside_busy_cores(tmp_path, moment):
    """The opening only reads until its last moments (a new store is built under a draft name):
    a Ctrl-C stops it within seconds on a loaded machine, also while another process holds the
    store, and the next opening of the process goes through."""
    import fcntl

    home = tmp_path / "home"
    home.mkdir()
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(3)]
    lock = open(home / "quorlin.db.lock", "a")
    try:
        if moment == "waiting for the store's lock":
            fcntl.flock(lock, fcntl.LOCK_EX)  # as a registration of another process holds it
        child = subprocess.Popen([sys.executable, "-c", OPENING_INTERRUPTED], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env=dict(os.environ, MLFLOW_HOME=str(home)))
        assert _line_within(child.stdout, 120) == "== opening"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        said = _line_within(child.stdout, 10)
        fcntl.flock(lock, fcntl.LOCK_UN)
        out, err = child.communicate("\n", timeout=120)
    finally:
        lock.close()
        for process in busy:
            process.kill()
            process.wait()
    assert said == "== interrupted", err[-3000:]
    assert child.returncode == 0 and out.strip() == "['Default']", err[-3000:]
    assert "Exception ignored" not in err


IN_A_FINALISER_OF_A_LONG_BLOCK = """
import os, signal, sys, time, weakref
from quorlin.utils._interrupts import ctrl_c_kept


class Held:
    pass


start = time.monotonic()
try:
    with ctrl_c_kept():
        # The Ctrl-C lands inside a finaliser (where Python would print it as ignored); the block
        # goes on for seconds after it.
        weakref.finalize(Held(), os.kill, os.getpid(), signal.SIGINT)
        while time.monotonic() - start < 10:
            sum(range(1000))
except KeyboardInterrupt:
    print("stopped after %.2f s" % (time.monotonic() - start))
"""


def test_a_ctrl_c_in_a_finaliser_stops_the_block_soon_not_at_its_end():
    done = subprocess.run([sys.executable, "-c", IN_A_FINALISER_OF_A_LONG_BLOCK], capture_output=True, text=True,
                          timeout=60)
    assert done.stdout.startswith("stopped after "), done.stderr[-2000:]
    assert float(done.stdout.split()[2]) < 2.0 and "Exception ignored" not in done.stderr
