"""The toolkit's own warnings reach a user's plain script right after ``import quorlin``, once per
place, while other libraries' warnings stay off; one line turns the toolkit's off too."""
import ast
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[2] / "quorlin"

# A table with a gap, a test split too small to calibrate at alpha 0.05, and a library warning
# of scikit-learn's own beside them.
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
    warnings.warn("a library's own", FutureWarning)
    print("done")
""")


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
    assert "a library's own" not in stderr


def test_one_line_turns_the_toolkit_warnings_off(tmp_path):
    stderr = run_script(tmp_path, silence='warnings.filterwarnings("ignore", category=quorlin.QuorlinWarning)')
    assert "Warning" not in stderr, stderr


def _warning_categories():
    from quorlin.utils import _warning

    return {name for name, value in vars(_warning).items()
            if isinstance(value, type) and issubclass(value, _warning.QuorlinWarning)}


def test_every_warning_the_toolkit_gives_is_of_its_own_category():
    """A warning given with another category (or none) would be hidden by the import's filter."""
    own = _warning_categories()
    others = []
    for path in PACKAGE.rglob("*.py"):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        local = {node.name for node in ast.walk(tree) if isinstance(node, ast.ClassDef)
                 and any(isinstance(base, ast.Name) and base.id in own for base in node.bases)}
        for node in ast.walk(tree):
            if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "warn"
                    and isinstance(node.func.value, ast.Name) and node.func.value.id == "warnings"):
                category = node.args[1] if len(node.args) > 1 else next(
                    (kw.value for kw in node.keywords if kw.arg == "category"), None)
                if not (isinstance(category, ast.Name) and category.id in own | local):
                    others.append(str(path.relative_to(PACKAGE)) + ":" + str(node.lineno))
    assert others == []


@pytest.mark.parametrize("category", ["QuorlinRuntimeWarning", "QuorlinDeprecationWarning",
                                      "QuorlinFitFailedWarning", "QuorlinDataConversionWarning"])
def test_each_kind_is_shown_by_the_import_filter(category):
    code = ("import warnings, quorlin\nfrom quorlin.utils import _warning\n"
            "warnings.warn('shown', getattr(_warning, %r))\n" % category)
    env = dict(os.environ)
    env.pop("PYTHONWARNINGS", None)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0 and category + ": shown" in done.stderr, done.stderr
