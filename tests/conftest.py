"""Shared fixtures: every test that touches the tracking store gets its own MLflow home."""
import os
import signal
import sys

import pytest

# The browser tests' JupyterLab, one per worker, and their Chromium: any test file asks for ``lab``
# and ``page`` (see lab_walk.py).
from lab_walk import lab, lab_server, page  # noqa: F401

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


# The files that take longest, longest first (seconds on one worker of a 4-worker run, measured):
# the workers are handed whole files in the order of the collection (scripts/test.sh runs xdist
# without its own reordering by test count, which would put these few-test files last), and a
# long file handed out last runs on alone while the other workers have nothing left to do. A
# file missing here only loses its place at the front.
LONGEST_FILES = (
    "tests/quorlin/test_interrupts.py",  # 380
    "tests/quorlin/test_users_mlflow_session.py",  # 350
    "tests/quorlin/test_whole_deletions.py",  # 320
    "tests/quorlin/dashboard/test_chart_sizes_laptop_windows_in_jupyterlab.py",  # 260 (with its JupyterLab)
    "tests/quorlin/dashboard/test_chart_sizes_large_window_in_jupyterlab.py",  # 230
    "tests/quorlin/dashboard/test_chart_sizes_small_window_in_jupyterlab.py",  # 220
    "tests/test_tabs_in_jupyterlab.py",  # 150
    "tests/quorlin/test_export_under_load.py",  # 150
    "tests/lumaplot/render/test_export.py",  # 90
    "tests/quorlin/test_killed_registrations.py",  # 80
    "tests/quorlin/dashboard/test_theme_contrast_in_jupyterlab.py",  # 80
    "tests/quorlin/test_forks_and_exits.py",  # 70
    "tests/quorlin/test_toolkit_warnings.py",  # 60
    "tests/test_readme.py",  # 55
    "tests/quorlin/dashboard/test_grown_store.py",  # 55
    "tests/quorlin/models/fusekernel/test_fuse_public.py",  # 50
    "tests/quorlin/dashboard/test_panels_after_changes_elsewhere.py",  # 50
    "tests/quorlin/dashboard/test_model_selects_follow_the_store.py",  # 50
    "tests/quorlin/test_import_cost.py",  # 45
    "tests/quorlin/models/zoo/test_kinds_load_in_another_process.py",  # 45
)

# Handed out last: the team-size tests read how busy the machine's cores are, and at the end of
# the run the other workers and the sanitizer build beside the suite have done their work.
LAST_FILES = ("tests/native/test_team_bound.py",)


def pytest_collection_modifyitems(session, config, items):
    """Under xdist, order the files for the workers: the longest files first, then the other
    browser test files (``*jupyterlab.py``: a JupyterLab walk takes a minute or more), then the
    rest by their number of tests, most first, and ``LAST_FILES`` last. The tests of a file keep
    their order."""
    if not os.environ.get("PYTEST_XDIST_WORKER"):
        return
    rank = {name: place for place, name in enumerate(LONGEST_FILES)}
    files = {}
    for item in items:
        files.setdefault(item.nodeid.split("::", 1)[0], []).append(item)

    def order(name):
        if name in LAST_FILES:
            return (3, 0)
        if name in rank:
            return (0, rank[name])
        if name.endswith("jupyterlab.py"):
            return (1, -len(files[name]))
        return (2, -len(files[name]))

    items[:] = [item for name in sorted(files, key=order) for item in files[name]]
