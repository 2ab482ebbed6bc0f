"""Shared fixtures: every test that touches the tracking store gets its own MLflow home."""
import os
import signal
import sys

import pytest

# A shell that starts the suite in the background (without job control) starts it with Ctrl-C
# ignored, and every process it starts inherits that: the tests that press Ctrl-C in a child
# would wait for good. The children start from Python's own Ctrl-C, as a terminal's would.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(autouse=True)
def kept_rows_finished():
    """A test ends once the Leaderboard rows its registrations keep in the background are kept:
    their store requests never land in the next test (its counts, its patched client)."""
    yield
    board_scores = sys.modules.get("quorlin.testsuite.utils._board_scores")
    if board_scores is not None:
        board_scores.wait_for_kept_rows()


@pytest.fixture
def mlflow_home(tmp_path, monkeypatch):
    """A fresh, empty tracking home for one test."""
    home = tmp_path / "mlflow_home"
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    return home


@pytest.fixture(scope="module")
def module_mlflow_home(tmp_path_factory):
    """One tracking home shared by the tests of a module (schema migrations take seconds)."""
    home = tmp_path_factory.mktemp("mlflow_home")
    old = os.environ.get("MLFLOW_HOME")
    os.environ["MLFLOW_HOME"] = str(home)
    yield home
    if old is None:
        os.environ.pop("MLFLOW_HOME", None)
    else:
        os.environ["MLFLOW_HOME"] = old


@pytest.fixture
def module_level_imports():
    """A function giving the names a module file imports when it is loaded.

    Imports inside functions are left out: they run only when their operation does.
    """
    import ast

    def imports_of(path):
        tree = ast.parse(open(path, encoding="utf-8").read())
        names = set()
        for node in tree.body:
            if isinstance(node, ast.Import):
                names.update(alias.name for alias in node.names)
            elif isinstance(node, ast.ImportFrom):
                base = ("." * node.level) + (node.module or "")
                names.add(base)
                names.update(base + "." + alias.name for alias in node.names)
        return names

    return imports_of
