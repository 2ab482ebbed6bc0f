"""Copies of the chart libraries a notebook's page runs, and its script heap, when a saved dashboard
notebook is opened again (JupyterLab in headless Chromium).

The notebook of the browser walk (tests/test_tab_pages_in_jupyterlab.py: a first cell with a table
and two trees, then Model Test, Compare, Explainability, Data Summary and Weakness), its five panel
cells ``--repeat`` times (3: 15 panels), is run cell by cell in a page as a user's browser holds it
(``UserPage``, with the Page domain on for the counting script below), saved, and opened again in
a new browser: the kernel, still running, gives back every panel at once, as a notebook reopened
beside its kernel. After each, once every chart shown is drawn and their count has stood still, it
prints how many times each chart library ran in the window (each run sets the library's global
anew: counted from the document's first script) and the script heap after forced collections
(``Runtime.getHeapUsage``). It also reloads the first page before that (the same opening, in the
tab that ran the cells): that page's heap holds the document it left besides the new one (its nodes
double), as the browser keeps it after a reload, so only its copies compare with the others'.

``--trees`` names toolkit trees whose page loader (``_LOADER`` of
lumaplot/render/frontend/html_template.py) the kernel uses in place of its own, one notebook each,
side by side in one run ("." for this checkout's): the loader of another commit is compared with
a worktree of it (``git worktree add /tmp/before <commit>``); the rest of the toolkit is this
checkout's.

    python benchmarks/bench_reopened_notebook.py
    python benchmarks/bench_reopened_notebook.py --trees /tmp/before . --repeat 3
"""
import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1] / "tests"
sys.path.insert(0, str(TESTS))

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("QUORLIN_NUM_THREADS", "1")

from lab_walk import CHROMIUM, Lab, LabFolder, UserPage  # noqa: E402
from test_jupyterlab import NOTEBOOK_STATE, PATIENCE, _open, _wait, _write_notebook  # noqa: E402
from test_page_size_in_jupyterlab import heap_measures, without_cell_toolbar  # noqa: E402
from test_tab_pages_in_jupyterlab import CELLS, save_all  # noqa: E402

MB = 2 ** 20
LIBRARIES = ("echarts", "echarts-gl", "echarts-wordcloud", "dat")

# Run first in every document of the page: counts each library's runs (each sets its global).
COUNT_RUNS = """
window.__library_runs = {};
%s.forEach(function (name) {
  var value;
  window.__library_runs[name] = 0;
  Object.defineProperty(window, name, {configurable: true, get: function () { return value; },
                                       set: function (library) { window.__library_runs[name]++; value = library; }});
});
""" % json.dumps(list(LIBRARIES))
RUNS = "return window.__library_runs;"
# The charts drawn in the open notebook: an element ECharts started on, with its canvas.
DRAWN = """
var root = window.jupyterapp.shell.currentWidget.node;
return Array.prototype.filter.call(root.querySelectorAll('[_echarts_instance_]'), function (element) {
  return element.getAttribute('_echarts_instance_') && element.querySelector('canvas');
}).length;
"""
# The kernel uses the page loader of the tree given in place of its own.
LOADER_OF = """import importlib.util as _loader_util
import lumaplot.render.frontend.html_template as _template
_spec = _loader_util.spec_from_file_location("lumaplot.render.frontend._loader_of_tree", %r)
_tree = _loader_util.module_from_spec(_spec)
_spec.loader.exec_module(_tree)
_template._LOADER = _tree._LOADER
"""


def _settled_charts(page, at_least=1, settle=5.0):
    """The count of charts drawn, once at least ``at_least`` and unchanged for ``settle`` seconds."""
    seen = [(time.time(), -1)]

    def steady():
        count = page.execute_script(DRAWN) or 0
        if count != seen[-1][1]:
            seen.append((time.time(), count))
        return count if count >= at_least and time.time() - seen[-1][0] >= settle else None

    return _wait(steady, PATIENCE, "the charts did not settle:", lambda: seen[-3:])


def _run_cell_by_cell(page, lab, name, cells):
    _write_notebook(lab, name, cells)
    _open(page, lab, name)
    for at in range(len(cells)):
        page.execute_script(
            "var panel = window.jupyterapp.shell.currentWidget;"
            "panel.content.activeCellIndex = arguments[0];"
            "window.jupyterapp.commands.execute('notebook:run-cell');", at)
        _wait(lambda: (lambda state: state and state["kernel"] == "idle" and not state["running"]
                       and state["counts"][at])(page.execute_script(NOTEBOOK_STATE)), 2 * PATIENCE,
              "cell %d did not run:" % at, lambda: page.execute_script(NOTEBOOK_STATE))
    state = page.execute_script(NOTEBOOK_STATE)
    assert state["errors"] == [], state["errors"]


def _said(what, runs, charts, measure):
    copies = ", ".join("%s %d" % (name, runs.get(name, 0)) for name in LIBRARIES)
    return "%-34s copies run: %s; charts drawn %d; heap %.1f MB, nodes %d" % (
        what, copies, charts, measure["heap"] / MB, measure["nodes"])


def _one_tree(server, base, tree, repeat):
    label = "this checkout" if tree == "." else tree
    cells = list(CELLS[1:]) * repeat
    first = CELLS[0]
    if tree != ".":
        first = LOADER_OF % str(Path(tree).resolve() / "lumaplot" / "render" / "frontend" / "html_template.py") + first
    lab = LabFolder(server, "reopen-%d" % abs(hash(tree)))
    page = _counting_page(base / ("browser-%d" % abs(hash(tree))))
    figures = {}
    try:
        with without_cell_toolbar(lab):
            started = time.time()
            _run_cell_by_cell(page, lab, "reopen.ipynb", [first] + cells)
            charts = _settled_charts(page)
            figures["run"] = (page.execute_script(RUNS), charts, heap_measures(page))
            print(_said("%s, cells run one by one (%.0f s):" % (label, time.time() - started), *figures["run"]),
                  flush=True)
            save_all(page)
            for what in ("reloaded", "reopened"):
                if what == "reopened":
                    page.quit()
                    page = _counting_page(base / ("browser-%d-again" % abs(hash(tree))))
                started = time.time()
                _open(page, lab, "reopen.ipynb")
                charts = _settled_charts(page, settle=10.0)
                figures[what] = (page.execute_script(RUNS), charts, heap_measures(page))
                print(_said("%s, %s (%.0f s):" % (label, what, time.time() - started), *figures[what]), flush=True)
    finally:
        page.quit()
        lab.close()
    return figures


def _counting_page(profile):
    page = UserPage(profile)
    # The browser runs a script in each new document only for a client with the Page domain on.
    page.execute_cdp_cmd("Page.enable", {})
    page.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": COUNT_RUNS})
    return page


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--trees", nargs="+", default=["."], help="trees whose page loader the kernel uses")
    parser.add_argument("--repeat", type=int, default=3, help="times the five panel cells are repeated")
    arguments = parser.parse_args()
    if CHROMIUM is None:
        sys.exit("Chromium is needed")
    base = Path(tempfile.mkdtemp(prefix="quorlin_reopened_"))
    server = Lab(base)
    results = {}
    try:
        for tree in arguments.trees:
            results[tree] = _one_tree(server, base, tree, arguments.repeat)
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)
    print("\n| tree | ECharts copies (run / reloaded / reopened) | ECharts-GL copies | charts drawn "
          "| heap after collections, run (MB) | reopened (MB) | reopened - run (MB) | reloaded (MB) |")
    print("|---|---|---|---|---|---|---|---|")
    for tree, figures in results.items():
        run, reloaded, again = figures["run"], figures["reloaded"], figures["reopened"]
        print("| %s | %d / %d / %d | %d / %d / %d | %d / %d / %d | %.1f | %.1f | %+.1f | %.1f |" % (
            tree, run[0]["echarts"], reloaded[0]["echarts"], again[0]["echarts"], run[0]["echarts-gl"],
            reloaded[0]["echarts-gl"], again[0]["echarts-gl"], run[1], reloaded[1], again[1], run[2]["heap"] / MB,
            again[2]["heap"] / MB, (again[2]["heap"] - run[2]["heap"]) / MB, reloaded[2]["heap"] / MB))


if __name__ == "__main__":
    main()
