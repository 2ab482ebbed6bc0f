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


# How long the longer files take (seconds on one worker of a run on two cores, measured), and the
# files that mostly wait rather than compute: on a browser, on a notebook server and its kernels,
# on pages made slow on purpose (besides these, every ``*jupyterlab.py`` and ``*browser*.py`` file).
# The workers are handed whole files in the order of the collection (scripts/test.sh runs xdist
# without its own reordering by test count, which would put these few-test files last). A long
# file handed out last runs on alone while the other workers have nothing left to do; and files
# that wait, run side by side, leave the cores idle. A file missing here is taken for
# ``_SECONDS_PER_TEST`` a test (one that waits: ``_WAITING_SECONDS``).
FILE_SECONDS = {
    "tests/test_page_size_in_jupyterlab.py": 258,
    "tests/quorlin/test_interrupts.py": 246,
    "tests/quorlin/dashboard/test_chart_sizes_laptop_windows_in_jupyterlab.py": 132,
    "tests/quorlin/dashboard/test_chart_sizes_large_window_in_jupyterlab.py": 120,
    "tests/lumaplot/render/test_export.py": 114,
    "tests/quorlin/dashboard/test_chart_sizes_small_window_in_jupyterlab.py": 112,
    "tests/quorlin/test_users_mlflow_session.py": 110,
    "tests/quorlin/test_export_under_load.py": 98,
    "tests/quorlin/test_whole_deletions.py": 88,
    "tests/test_tabs_in_jupyterlab.py": 86,
    "tests/test_tab_pages_in_jupyterlab.py": 78,
    "tests/lumaplot/render/test_local_server.py": 70,
    "tests/quorlin/test_killed_registrations.py": 62,
    "tests/quorlin/test_forks_and_exits.py": 58,
    "tests/quorlin/testsuite/test_column_kinds.py": 51,
    "tests/test_upload_ends_in_jupyterlab.py": 46,
    "tests/quorlin/utils/test_store_calls.py": 45,
    "tests/test_model_test_widgets_in_jupyterlab.py": 44,
    "tests/quorlin/dashboard/test_theme_contrast_in_jupyterlab.py": 43,
    "tests/test_jupyterlab.py": 43,
    "tests/test_dashboard_cell_in_jupyterlab.py": 42,
    "tests/test_upload_kernels_in_jupyterlab.py": 38,
    "tests/quorlin/data/test_base_load.py": 38,
    "tests/quorlin/dashboard/test_grown_store.py": 36,
    "tests/test_upload_in_jupyterlab.py": 35,
    "tests/test_upload_kernel_gone_in_jupyterlab.py": 33,
    "tests/quorlin/dashboard/test_panels_after_changes_elsewhere.py": 33,
    "tests/quorlin/models/test_input_checks.py": 32,
    "tests/quorlin/test_toolkit_warnings.py": 31,
    "tests/test_panels_follow_changes_in_jupyterlab.py": 29,
    "tests/test_cut_labels_in_jupyterlab.py": 29,
    "tests/test_library_copies_in_jupyterlab.py": 29,
    "tests/test_docs_site.py": 28,
    "tests/quorlin/test_racing_registrations.py": 27,
    "tests/test_panels_in_jupyterlab.py": 26,
    "tests/test_segment_tables_in_jupyterlab.py": 26,
    "tests/quorlin/dashboard/test_model_selects_follow_the_store.py": 26,
    "tests/quorlin/testsuite/test_argument_edges.py": 25,
    "tests/lumaplot/render/test_chart_pages.py": 24,
    "tests/quorlin/dashboard/test_widgets_closed.py": 22,
    "tests/quorlin/testsuite/test_date_feature_roads.py": 22,
    "tests/test_models_registered_anew_in_jupyterlab.py": 22,
    "tests/quorlin/data/test_date_readings.py": 22,
    "tests/test_readme.py": 21,
    "tests/test_weakness_select_in_jupyterlab.py": 21,
    "tests/quorlin/test_demo.py": 21,
    "tests/test_model_selects_by_keyboard_in_jupyterlab.py": 21,
    "tests/quorlin/test_full_disk.py": 19,
    "tests/quorlin/test_demo_streams.py": 18,
    "tests/test_data_processing_in_jupyterlab.py": 18,
    "tests/quorlin/test_import_cost.py": 16,
    "tests/quorlin/data/test_dates_generated.py": 16,
    "tests/test_text_table_in_jupyterlab.py": 16,
    "tests/test_leaderboard_in_jupyterlab.py": 15,
    "tests/quorlin/models/zoo/test_kinds_load_in_another_process.py": 15,
    "examples/07_dashboard.ipynb": 14,  # run twice
    "tests/quorlin/models/test_booster_threads.py": 14,
    "tests/quorlin/dashboard/test_own_data_set_road.py": 14,
    "tests/quorlin/dashboard/test_panel_framework.py": 13,
    "tests/quorlin/utils/test_read_only_store.py": 13,
    "tests/quorlin/data/test_arrow_reads.py": 13,
    "tests/quorlin/utils/test_registry.py": 12,
    "tests/native/test_thread_counts.py": 11,
    "tests/quorlin/testsuite/diagnose/test_weakness_region_dates.py": 10,
}
WAITING_FILES = frozenset({
    "tests/quorlin/test_export_under_load.py",
    "tests/lumaplot/render/test_export.py",
    "tests/lumaplot/render/test_local_server.py",
    "tests/lumaplot/render/test_chart_pages.py",
    "tests/quorlin/data/test_base_load.py",
})
_SECONDS_PER_TEST = 0.07
_WAITING_SECONDS = 10

# Handed out last: the team-size tests read how busy the machine's cores are, and at the end of
# the run the other workers and the sanitizer build beside the suite have done their work.
LAST_FILES = ("tests/native/test_team_bound.py",)


def _waits(name):
    return name in WAITING_FILES or name.endswith("jupyterlab.py") or "browser" in name.rpartition("/")[2]


def pytest_collection_modifyitems(session, config, items):
    """Under xdist, order the files for the workers: the files that wait and those that compute,
    each longest first, merged so that both run through the whole run at an even pace (a worker
    waiting on a browser has a computing file beside it, rather than another that waits), and
    ``LAST_FILES`` last. The tests of a file keep their order."""
    if not os.environ.get("PYTEST_XDIST_WORKER"):
        return
    files = {}
    for item in items:
        files.setdefault(item.nodeid.split("::", 1)[0], []).append(item)

    def seconds(name):
        if name in FILE_SECONDS:
            return FILE_SECONDS[name]
        return _WAITING_SECONDS if _waits(name) else _SECONDS_PER_TEST * len(files[name])

    streams = ([], [])  # (computing, waiting), each longest first
    for name in sorted(files, key=seconds, reverse=True):
        if name not in LAST_FILES:
            streams[_waits(name)].append(name)
    totals = [sum(map(seconds, stream)) or 1 for stream in streams]
    done, at, order = [0.0, 0.0], [0, 0], []
    while at[0] < len(streams[0]) or at[1] < len(streams[1]):
        # The stream that is further behind its share of the run goes next.
        side = int(at[0] == len(streams[0]) or
                   (at[1] < len(streams[1]) and done[1] / totals[1] < done[0] / totals[0]))
        name = streams[side][at[side]]
        order.append(name)
        done[side] += seconds(name)
        at[side] += 1
    order += [name for name in files if name in LAST_FILES]
    items[:] = [item for name in order for item in files[name]]
