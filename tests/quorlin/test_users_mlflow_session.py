"""A user's own MLflow session in the toolkit's process stays the user's: after every road of the
toolkit (data sets, experiments, zoo, suites, the registry hub, the Leaderboard) the tracking and
registry URI, the active experiment and run, the library's default artefact root and maker of
database sessions and the MLflow environment variables are as the user left them, the user's open run keeps logging to the user's
store, and the user's later runs and experiments go there (with the library's own default root).
Each case runs in a process of its own (``users_session_child.py``): the tracking library keeps
that state per process."""
import ast
import inspect
import json
import os
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

CHILD = Path(__file__).with_name("users_session_child.py")
REPO = Path(__file__).resolve().parents[2]

# Where the user's tracking URI is set (see ``users_session_child.py``); the user's experiment is
# "mine" in each (set with ``set_experiment``, or named by the environment).
CASES = ["before import", "after first call", "environment", "never set", "shared store"]
NOT_THE_TOOLKITS = "quorlin did not register it"
GONE = "has no registered version on the data set 'kx' any more"


def run_child(case, tmp_path):
    work, home = tmp_path / "work", tmp_path / "home"
    work.mkdir()
    # The user points at the toolkit's database once its home exists.
    home.mkdir()
    env = {key: value for key, value in os.environ.items() if not key.startswith("MLFLOW_")}
    env.update(MLFLOW_HOME=str(home), OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1")
    if case == "environment":
        env.update(MLFLOW_TRACKING_URI="sqlite:///" + str(work / "users.db"), MLFLOW_EXPERIMENT_NAME="mine")
    done = subprocess.run([sys.executable, str(CHILD), case], cwd=work, env=env, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1]), work, home


@pytest.mark.parametrize("case", CASES)
def test_the_users_session_is_left_as_it_was(case, tmp_path):
    out, work, home = run_child(case, tmp_path)
    assert out["changed"] == []
    users, toolkit, seen = out["users"], out["toolkit"], out["seen"]
    mine = "mine"
    # The user's run stayed open and got every metric logged after a road; the later run is theirs too.
    logged = sorted(["first"] + ["after_" + road for road in out["roads"]])
    assert users["runs"][out["users run"]] == [mine, "FINISHED", logged]
    assert users["runs"][out["later run"]] == [mine, "FINISHED", ["later"]]
    # A new experiment of the user's keeps the library's default root: the working folder's "mlruns".
    assert users["experiments"]["u"].replace("file://", "").startswith(str(work / "mlruns") + "/")
    assert users["models"]["umodel"] == [{"dataset": "kx"}]
    # The toolkit's roads saw its own things only, whatever tag a user's model carries.
    assert seen["hub models"] == seen["hub models after"] == seen["leaderboard"] == ["tree", "tree2"]
    assert seen["results"] == ["acc"] and seen["suites"] == ["suite"]
    said = seen["hub says"]
    assert len(said) == 1 and (NOT_THE_TOOLKITS if case == "shared store" else GONE) in said[0]
    toolkits_experiments = set(toolkit["experiments"]) - {"Default", "mine", "u"}
    assert {"default", "exp", "kx:exp", "suite"} <= toolkits_experiments
    # Every file of the toolkit's in its home.
    assert all(toolkit["experiments"][name].startswith("file://" + str(home) + "/mlruns/")
               for name in toolkits_experiments)
    if case == "shared store":
        assert users == toolkit
        assert {run for run, (experiment, _, _) in users["runs"].items() if experiment == mine} == {
            out["users run"], out["later run"]}
    else:
        # The user's store holds the user's things only, and the toolkit's store none of them.
        assert set(users["experiments"]) == {"Default", "mine", "u"}
        assert set(users["runs"]) == {out["users run"], out["later run"]}
        assert set(users["models"]) == {"umodel"}
        assert not {"mine", "u"} & set(toolkit["experiments"]) and "umodel" not in toolkit["models"]
        assert not {out["users run"], out["later run"]} & set(toolkit["runs"])
    users_ids = {Path(location.replace("file://", "")).name for location in users["experiments"].values()}
    for path in work.rglob("*"):
        relative = path.relative_to(work).parts
        assert relative[0] in ("users.db", "mlruns"), path
        assert len(relative) == 1 or relative[1] in users_ids | {".trash", "models"}, path


# What the guard below looks for: the tracking library's fluent functions (those of its top-level
# module and of ``mlflow.tracking``), its modules whose helpers read the fluent session, and the
# library's environment variables other than the toolkit's own ``MLFLOW_HOME``.
FLUENT_MODULES = ("mlflow.tracking.fluent", "mlflow.artifacts", "mlflow.pyfunc", "mlflow.models", "mlflow.sklearn")
ENVIRONMENT_WRITES = ("pop", "setdefault", "update", "__setitem__", "__delitem__")


def fluent_names():
    import mlflow
    import mlflow.tracking

    names = {"mlflow." + name for name in dir(mlflow) if inspect.isfunction(getattr(mlflow, name, None))}
    names |= {"mlflow.tracking." + name for name in dir(mlflow.tracking)
              if inspect.isfunction(getattr(mlflow.tracking, name, None))}
    return names


def dotted(node, aliases):
    parts = []
    while isinstance(node, ast.Attribute):
        parts.append(node.attr)
        node = node.value
    if not isinstance(node, ast.Name):
        return None
    return ".".join([aliases.get(node.id, node.id)] + parts[::-1])


def mlflow_variable(node):
    return (isinstance(node, ast.Constant) and isinstance(node.value, str) and node.value.startswith("MLFLOW_")
            and node.value != "MLFLOW_HOME")


def offences(path, fluent):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    aliases = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            aliases.update((alias.asname, alias.name) for alias in node.names if alias.asname)
        elif isinstance(node, ast.ImportFrom) and node.module:
            aliases.update((alias.asname or alias.name, node.module + "." + alias.name) for alias in node.names)
    found = []
    for node in ast.walk(tree):
        name = dotted(node, aliases) if isinstance(node, (ast.Attribute, ast.Name)) else None
        if name is not None and (name in fluent or name.startswith(FLUENT_MODULES)):
            found.append((node.lineno, name))
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            modules = [alias.name for alias in node.names] if isinstance(node, ast.Import) else [node.module or ""]
            found += [(node.lineno, module) for module in modules if module.startswith(FLUENT_MODULES)]
        # A client built without the toolkit's own class reads the fluent URI (and opens its store
        # with the library's default root).
        if (isinstance(node, ast.Call) and not path.as_posix().endswith("_store/client.py")
                and (dotted(node.func, aliases) or "").endswith("MlflowClient")):
            found.append((node.lineno, "MlflowClient()"))
        target = node.targets[0] if isinstance(node, ast.Assign) else node.targets[0] if isinstance(
            node, ast.Delete) else None
        if (isinstance(target, ast.Subscript) and dotted(target.value, aliases) == "os.environ"
                and mlflow_variable(target.slice)):
            found.append((node.lineno, "os.environ[" + target.slice.value + "]"))
        if isinstance(node, ast.Call) and node.args and mlflow_variable(node.args[0]):
            called = dotted(node.func, aliases) or ""
            if called in ("os.putenv", "os.unsetenv") or called in {"os.environ." + w for w in ENVIRONMENT_WRITES}:
                found.append((node.lineno, called + "(" + node.args[0].value + ")"))
    return found


def test_the_toolkit_calls_no_fluent_function_of_the_tracking_library():
    fluent = fluent_names()
    assert {"mlflow.set_tracking_uri", "mlflow.set_experiment", "mlflow.search_experiments",
            "mlflow.start_run", "mlflow.log_metric", "mlflow.active_run"} <= fluent
    found = {}
    for package in ("quorlin", "lumaplot", "scripts"):
        for path in sorted((REPO / package).rglob("*.py")):
            if "node_modules" in path.parts:  # the chart libraries' own build tools
                continue
            hits = offences(path, fluent)
            if hits:
                found[str(path.relative_to(REPO))] = hits
    assert found == {}


# ---------------------------------------------------------------------- the user's autologging

AUTOLOG_CHILD = Path(__file__).with_name("autolog_child.py")
SWITCHES = ["mlflow.autolog", "mlflow.sklearn", "mlflow.xgboost", "mlflow.lightgbm"]


@pytest.mark.parametrize("run", ["none", "open"])
@pytest.mark.parametrize("switch", SWITCHES)
def test_the_toolkits_own_fits_are_never_autologged(switch, run, tmp_path):
    """Every road that fits a model of the toolkit's own leaves the user's store and open run as
    they were, whatever autologging the user turned on; the user's own model logs the same
    whether the zoo trains it or the user fits it, and autologging is on for it afterwards."""
    home = tmp_path / "home"
    home.mkdir()
    env = {key: value for key, value in os.environ.items() if not key.startswith("MLFLOW_")}
    env.update(MLFLOW_HOME=str(home), OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1")
    done = subprocess.run([sys.executable, str(AUTOLOG_CHILD), switch, run], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out["failed"] == {}
    before, after = out["before"], out["after"]
    assert after["runs"] == before["runs"]
    assert len(before["runs"]) == (run == "open")
    # The user's switches as they set them (``mlflow.autolog`` turns on a library's own when it is
    # first imported), and MLflow's own "all off" flag as it was.
    assert {name: after["switches"][name] for name in before["switches"]} == before["switches"]
    assert after["all off"] is False and (run == "open") == (out["open run"] is not None)
    for name, logged in out["users"].items():
        assert len(logged["fit"]) == 1 and logged["fit"][0][0], name
        assert logged["zoo"] == logged["fit"], name


DOOR_CHILD = r'''
import json, os, signal, sys, threading
from quorlin.utils._own_fits import own_fit

with own_fit(3):
    pass
out = {"imported": "mlflow" in sys.modules}
import mlflow.sklearn
from mlflow.utils import autologging_utils as au

mlflow.sklearn.autolog(silent=True, log_models=False)
config = repr(au.AUTOLOGGING_INTEGRATIONS)
flag = lambda: au._AUTOLOGGING_GLOBALLY_DISABLED
nested = []
with own_fit():
    nested.append(flag())
    with own_fit():
        nested.append(flag())
    nested.append(flag())
nested.append(flag())
# Two threads' fits overlapping: the switch stays off until the last one ends.
inside, leave, threads = threading.Event(), threading.Event(), []
def other():
    with own_fit():
        inside.set()
        leave.wait()
        threads.append(flag())
worker = threading.Thread(target=other)
worker.start()
inside.wait()
with own_fit():
    pass
threads.append(flag())
leave.set()
worker.join()
threads.append(flag())
ended = []
for stop in ("error", "ctrl-c"):
    try:
        with own_fit():
            if stop == "error":
                raise ValueError(stop)
            os.kill(os.getpid(), signal.SIGINT)
            signal.pause()
    except (ValueError, KeyboardInterrupt) as error:
        ended.append([type(error).__name__, flag()])
# A switch the user turned off stays off.
au._AUTOLOGGING_GLOBALLY_DISABLED = True
with own_fit():
    pass
out.update(nested=nested, threads=threads, ended=ended, kept=flag(), config=repr(au.AUTOLOGGING_INTEGRATIONS) == config)
print(json.dumps(out))
'''


def test_the_door_of_the_toolkits_own_fits_puts_the_switch_back_as_it_was(tmp_path):
    """Nested, on two threads at once, after an error or a Ctrl-C, the switch is back as the user
    had it, their autolog configuration unchanged; without MLflow loaded, the door loads nothing."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("MLFLOW_")}
    env.update(MLFLOW_HOME=str(tmp_path), OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", DOOR_CHILD], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    assert json.loads(done.stdout.strip().splitlines()[-1]) == {
        "imported": False, "nested": [True, True, True, False], "threads": [True, True, False],
        "ended": [["ValueError", False], ["KeyboardInterrupt", False]], "kept": True, "config": True}


def test_a_fit_behind_the_door_warns_from_where_it_warned_without_it():
    """The decorator adds a frame, which the toolkit's warnings count past: a warning aimed at a
    caller lands on that caller, as it does without the door (never on the door's own module)."""
    from quorlin.utils._own_fits import own_fit
    from quorlin.utils._warning import QuorlinWarning, warn

    def plain():
        warn("from the fit", stacklevel=2)

    doored = own_fit()(plain)
    with own_fit(10):  # the block form is a frame of nobody's
        pass
    for fit in (plain, doored):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            fit(); line = sys._getframe().f_lineno  # noqa: E702 -- the caller's own line
        assert [(w.category, w.filename, w.lineno) for w in caught] == [(QuorlinWarning, __file__, line)], fit


# Fits of the user's own models: the zoo's training, a wrapper's estimator, a tuner's search of the
# user's model, and the demo's models, which it fits as a user would.
USERS_FITS = {("quorlin/models/local_model_zoo.py", "train"), ("quorlin/models/wrappers/sklearn.py", "_fit_estimator"),
              ("quorlin/models/wrappers/builtin/linear_model.py", "_fit_encoded"),
              ("quorlin/models/tune/utils.py", "fit_search"), ("quorlin/demo.py", "_run_steps")}
# Calls that fit an estimator: its own methods, and the outside libraries' routines that fit one.
FITTING = {"fit", "fit_transform", "fit_predict", "partial_fit", "explain_instance", "shap_values"}


def _is_door(node):
    func = node.func if isinstance(node, ast.Call) else node
    return getattr(func, "id", getattr(func, "attr", None)) == "own_fit"


def unguarded_fits(path):
    """(line, function, call) of every fitting call outside ``own_fit`` (a ``with`` block or the
    decorator of an enclosing function); a model's call of its own ``fit`` (on ``self`` or
    ``super()``) is the road it is on."""
    found = []

    def visit(node, inside, function):
        if isinstance(node, (ast.With, ast.AsyncWith)) and any(_is_door(item.context_expr) for item in node.items):
            inside = True
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            function = node.name
            inside = inside or any(_is_door(decorator) for decorator in node.decorator_list)
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr in FITTING:
            owner = node.func.value
            own = (isinstance(owner, ast.Name) and owner.id == "self") or (
                isinstance(owner, ast.Call) and getattr(owner.func, "id", None) == "super")
            if not inside and not own:
                found.append((node.lineno, function, ast.unparse(node.func)))
        for child in ast.iter_child_nodes(node):
            visit(child, inside, function)

    visit(ast.parse(path.read_text(encoding="utf-8")), False, None)
    return found


def test_every_fit_of_the_toolkits_own_passes_the_door():
    found, users = {}, set()
    for package in ("quorlin", "lumaplot"):
        for path in sorted((REPO / package).rglob("*.py")):
            if "node_modules" in path.parts:
                continue
            name = str(path.relative_to(REPO))
            for line, function, call in unguarded_fits(path):
                if (name, function) in USERS_FITS:
                    users.add((name, function))
                else:
                    found.setdefault(name, []).append((line, function, call))
    assert found == {}
    # Every fit of a user's model listed is still there (a stale entry would let another through).
    assert users == USERS_FITS
