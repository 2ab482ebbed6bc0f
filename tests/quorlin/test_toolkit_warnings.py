"""The toolkit's own warnings reach a user's plain script right after ``import quorlin``, once per
place however often a loop gives them, while the warnings of the libraries it calls stay off; one
line turns the toolkit's off too. The user's own modules' warnings meet Python's defaults as they
would without the import. The filters a user sets (on the command line, in PYTHONWARNINGS, in code
before or after the import, in pytest) hold as Python's rule for libraries has them."""
import ast
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[2] / "quorlin"

# A table with a gap, a test split too small to calibrate at alpha 0.05, and a warning of
# scikit-learn's own beside them.
SCRIPT = textwrap.dedent("""
    import warnings
    import numpy as np
    import pandas as pd
    import quorlin
    {silence}
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoSKLearnRegressor
    from sklearn.linear_model import LinearRegression

    rng = np.random.RandomState(0)
    frame = pd.DataFrame({{"a": rng.normal(size=120), "b": rng.normal(size=120)}})
    frame["y"] = frame["a"] * 2 + rng.normal(size=120)
    frame.loc[3, "b"] = np.nan
    ds = DataSet(name="warned")
    ds.load_dataframe(frame)
    ds.set_train_idx(np.arange(100))
    ds.set_test_idx(np.arange(100, 120))
    model = QoSKLearnRegressor(LinearRegression())
    model.fit(ds.train_x[~np.isnan(ds.train_x).any(axis=1)], ds.train_y[~np.isnan(ds.train_x).any(axis=1)])
    ts = TestSuite(ds, model, name="warned")
    for _ in range(2):  # once per place, as Python's default action
        ts.diagnose_reliability(alpha=0.05, test_size=0.5)
    ds.eda_pca(features=["a", "b"])
    from sklearn.metrics import r2_score
    r2_score([1.0], [2.0])
    print("done")
""")

# The library's warning, given from a module of its own.
LIBRARY_TEXT = "UndefinedMetricWarning: R^2 score is not well-defined with less than two samples."

# The user's own helper module beside the script, which warns as the script does.
HELPER = "import warnings\n\n\ndef warn():\n    warnings.warn(\"my helper's warning\", UserWarning)\n"


def run_script(tmp_path, silence=""):
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    env.pop("PYTHONWARNINGS", None)
    done = subprocess.run([sys.executable, "-c", SCRIPT.format(silence=silence)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "done" in done.stdout
    return done.stderr


def test_toolkit_warnings_reach_a_plain_script_once_per_place(tmp_path):
    stderr = run_script(tmp_path)
    assert stderr.count("QuorlinWarning: Conformal intervals at alpha 0.05 need at least") == 1, stderr
    assert "QuorlinWarning: 1 of 120 rows hold a missing or infinite value (in 'b'" in stderr, stderr
    assert "not well-defined" not in stderr


def test_one_line_turns_the_toolkit_warnings_off(tmp_path):
    stderr = run_script(tmp_path, silence='warnings.filterwarnings("ignore", category=quorlin.QuorlinWarning)')
    assert "Warning" not in stderr, stderr


def _warning_categories():
    from quorlin.utils import _warning

    return {name for name, value in vars(_warning).items()
            if isinstance(value, type) and issubclass(value, _warning.QuorlinWarning)}


def test_every_warning_the_toolkit_gives_is_of_its_own_category():
    """A warning given with another category (or none) would be hidden by the import's filter; one
    given with ``warnings.warn`` rather than the toolkit's ``warn`` would be shown again whenever
    pandas makes Python forget what it showed."""
    own = _warning_categories()
    others, plain = [], []
    for path in PACKAGE.rglob("*.py"):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        local = {node.name for node in ast.walk(tree) if isinstance(node, ast.ClassDef)
                 and any(isinstance(base, ast.Name) and base.id in own for base in node.bases)}
        place = str(path.relative_to(PACKAGE)) + ":"
        for node in ast.walk(tree):
            if not isinstance(node, ast.Call):
                continue
            if (isinstance(node.func, ast.Attribute) and node.func.attr == "warn"
                    and isinstance(node.func.value, ast.Name) and node.func.value.id == "warnings"):
                if path.name != "_warning.py":
                    plain.append(place + str(node.lineno))
            elif isinstance(node.func, ast.Name) and node.func.id == "warn":
                category = node.args[1] if len(node.args) > 1 else next(
                    (kw.value for kw in node.keywords if kw.arg == "category"), None)
                if not (isinstance(category, ast.Name) and category.id in own | local):
                    others.append(place + str(node.lineno))
    assert (others, plain) == ([], [])


@pytest.mark.parametrize("category", ["QuorlinRuntimeWarning", "QuorlinDeprecationWarning",
                                      "QuorlinFitFailedWarning", "QuorlinDataConversionWarning"])
def test_each_kind_is_shown_by_the_import_filter(category):
    # Given from a module of the toolkit's own, whose other warnings the import hides.
    code = ("import quorlin\nfrom quorlin.utils import _warning\n"
            "exec('_warning.warn(\\'shown\\', _warning.%s)', {'__name__': 'quorlin.somewhere', '_warning': _warning})\n"
            % category)
    env = dict(os.environ)
    env.pop("PYTHONWARNINGS", None)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0 and category + ": shown" in done.stderr, done.stderr


def run_child(tmp_path, code, args=(), env_set=None):
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    env.pop("PYTHONWARNINGS", None)
    env.update(env_set or {})
    return subprocess.run([sys.executable, *args, "-c", code], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=600)


# The user's own warning, the user's helper module's, the toolkit's and a library's, each given once.
FOUR_WARNINGS = textwrap.dedent("""
    import warnings
    {before}
    import numpy as np
    import pandas as pd
    import quorlin
    {after}
    import helper
    from quorlin import DataSet
    from sklearn.metrics import r2_score

    ds = DataSet(name="w")
    ds.load_dataframe(pd.DataFrame({{"a": np.arange(10.0), "y": [0, 1] * 5}}))
    calls = {{"mine": lambda: warnings.warn("my own warning"),
              "my helper's": helper.warn,
              "toolkit's": lambda: ds.set_train_idx([0, 0, 1, 2]),
              "library's": lambda: r2_score([1.0], [2.0])}}
    for who, call in calls.items():
        try:
            call()
        except Warning:
            print("raised", who)
""")
TEXTS = {"mine": "UserWarning: my own warning", "my helper's": "UserWarning: my helper's warning",
         "toolkit's": "QuorlinWarning: train_idx gives 1 row more than once", "library's": LIBRARY_TEXT}


def outcomes(done):
    """What became of each of the four warnings: raised, shown or hidden."""
    assert done.returncode == 0, done.stderr[-3000:]
    return {who: "raised" if "raised " + who in done.stdout.splitlines() else
            "shown" if done.stderr.count(text) == 1 else "hidden" if text not in done.stderr else "repeated"
            for who, text in TEXTS.items()}


SHOWN, HIDDEN, RAISED = ("shown",) * 4, ("hidden",) * 4, ("raised",) * 4


@pytest.mark.parametrize("args, env_set, before, after, expected", [
    pytest.param((), None, "", "", ("shown", "shown", "shown", "hidden"), id="nothing set"),
    pytest.param(("-W", "error"), None, "", "", RAISED, id="-W error"),
    pytest.param(("-W", "error::UserWarning"), None, "", "", RAISED, id="-W error::UserWarning"),
    pytest.param(("-W", "ignore"), None, "", "", HIDDEN, id="-W ignore"),
    pytest.param((), {"PYTHONWARNINGS": "ignore"}, "", "", HIDDEN, id="PYTHONWARNINGS=ignore"),
    # Any filter given on the command line leaves the import's filters out, as Python's own rule
    # for libraries has it: nothing hides the library's warning then.
    pytest.param(("-W", "ignore::DeprecationWarning"), None, "", "", SHOWN, id="-W ignore::DeprecationWarning"),
    pytest.param((), None, 'warnings.simplefilter("error")', "", RAISED, id="simplefilter error before"),
    pytest.param((), None, 'warnings.simplefilter("ignore")', "", HIDDEN, id="simplefilter ignore before"),
    pytest.param((), None, "", 'warnings.simplefilter("error")', RAISED, id="simplefilter error after"),
    pytest.param((), None, "", 'warnings.simplefilter("default")', SHOWN, id="simplefilter default after"),
    pytest.param((), None, "", 'warnings.filterwarnings("ignore", category=quorlin.QuorlinWarning)',
                 ("shown", "shown", "hidden", "hidden"), id="the toolkit's turned off after"),
])
def test_the_filters_a_user_sets_hold(tmp_path, args, env_set, before, after, expected):
    (tmp_path / "helper.py").write_text(HELPER)
    done = run_child(tmp_path, FOUR_WARNINGS.format(before=before, after=after), args, env_set)
    assert outcomes(done) == dict(zip(TEXTS, expected)), done.stderr


# The user's own code: a helper module beside the script warns, and the script leaves a file
# unclosed, which Python's defaults keep quiet about.
OWN_CODE = textwrap.dedent("""
    {import_quorlin}
    import helper

    try:
        helper.warn()
    except Warning as raised:
        print("raised", raised)
    leaked = open(helper.__file__)
    del leaked
    print("done")
""")


@pytest.mark.parametrize("args, expected_out, expected_err", [
    pytest.param((), ["done"], ["UserWarning: my helper's warning"], id="no filter"),
    pytest.param(("-W", "error"), ["raised my helper's warning", "done"],
                 ["Exception ignored in", "ResourceWarning: unclosed file"], id="-W error"),
])
def test_the_users_own_modules_fare_as_without_the_import(tmp_path, args, expected_out, expected_err):
    # After the import a helper module's warning was once hidden, and an unclosed file was shown.
    (tmp_path / "helper.py").write_text(HELPER)
    plain, imported = (run_child(tmp_path, OWN_CODE.format(import_quorlin=line), args)
                       for line in ("import warnings", "import quorlin"))
    assert imported.returncode == plain.returncode == 0, imported.stderr[-3000:]
    assert (imported.stdout, imported.stderr) == (plain.stdout, plain.stderr)
    assert imported.stdout.splitlines() == expected_out
    assert all(text in imported.stderr for text in expected_err), imported.stderr
    assert ("ResourceWarning" in imported.stderr) == bool(args), imported.stderr


def test_the_quiet_libraries_are_those_the_readme_names_and_cover_every_requirement():
    import re
    from importlib import metadata

    from packaging.requirements import Requirement

    from quorlin.utils._warning import QUIET_LIBRARIES

    readme = re.sub(r"\s+", " ", (PACKAGE.parent / "docs" / "guide" / "settings.md").read_text(encoding="utf-8"))
    named = readme.split("- Warnings: ", 1)[1].split(" It shows ", 1)[0]
    assert re.findall(r"`([\w.]+)`", named) == [name for name in QUIET_LIBRARIES if name not in (
        "quorlin", "lumaplot")] + ["quorlin", "lumaplot"]
    # A requirement added to the package (its optional ones too) gets its modules named.
    modules = {}
    for module, distributions in metadata.packages_distributions().items():
        for distribution in distributions:
            modules.setdefault(Requirement(distribution).name.lower().replace("_", "-"), set()).add(module)
    unnamed = []
    for text in metadata.requires("quorlin"):
        requirement = Requirement(text)
        if requirement.marker is not None and any(requirement.marker.evaluate({"extra": extra})
                                                  for extra in ("test", "docs")):
            continue  # the test and documentation tools are not called by the toolkit
        name = requirement.name.lower().replace("_", "-")
        if name in modules and not modules[name] & set(QUIET_LIBRARIES):
            unnamed.append(name)
    assert unnamed == []


# A test that imports the toolkit itself, as a user's test suite may: pytest's filters hold after
# the import for the rest of the test.
PYTEST_CASE = textwrap.dedent("""
    import warnings

    import numpy as np
    import pandas as pd
    import pytest


    def test_each_warning_raises():
        import quorlin
        import helper
        from quorlin import DataSet
        from sklearn.metrics import r2_score

        ds = DataSet(name="w")
        ds.load_dataframe(pd.DataFrame({"a": np.arange(10.0), "y": [0, 1] * 5}))
        with pytest.raises(UserWarning, match="my own"):
            warnings.warn("my own warning")
        with pytest.raises(quorlin.QuorlinWarning, match="train_idx gives"):
            ds.set_train_idx([0, 0, 1, 2])
        with pytest.raises(UserWarning, match="my helper's"):
            helper.warn()
        with pytest.raises(UserWarning, match="not well-defined"):
            r2_score([1.0], [2.0])
""")


@pytest.mark.parametrize("args, ini", [
    pytest.param(("-W", "error::UserWarning"), "", id="-W on pytest's command line"),
    pytest.param((), "filterwarnings =\n    error::UserWarning\n", id="filterwarnings in its configuration"),
])
def test_pytest_filters_hold_after_the_import_in_a_test(tmp_path, args, ini):
    (tmp_path / "helper.py").write_text(HELPER)
    (tmp_path / "test_user.py").write_text(PYTEST_CASE)
    (tmp_path / "pytest.ini").write_text("[pytest]\n" + ini)
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"), PYTHONPATH=str(tmp_path))
    env.pop("PYTHONWARNINGS", None)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "no:xdist",
                           "-c", str(tmp_path / "pytest.ini"), *args, str(tmp_path / "test_user.py")],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0 and "1 passed" in done.stdout, done.stdout[-3000:] + done.stderr[-2000:]


def test_once_per_place_in_a_loop(tmp_path):
    # Each pass loads a table (pandas resets Python's record of what was shown on the way) and
    # gives the same warning at the same place; another place shows it once more.
    code = textwrap.dedent("""
        import numpy as np
        import pandas as pd
        import quorlin
        from quorlin import DataSet

        frame = pd.DataFrame({"a": np.arange(10.0), "b": list("abcdeabcde"), "y": [0, 1] * 5})
        for _ in range(100):
            ds = DataSet(name="w")
            ds.load_dataframe(frame)
            ds.set_train_idx([0, 0, 1, 2])
        ds.set_train_idx([0, 0, 1, 2])
    """)
    done = run_child(tmp_path, code)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stderr.count("QuorlinWarning: train_idx gives 1 row more than once") == 2, done.stderr
    assert [line.split(":")[1] for line in done.stderr.splitlines() if "QuorlinWarning" in line] == ["11", "12"]
