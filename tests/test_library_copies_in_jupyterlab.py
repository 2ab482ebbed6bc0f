"""The chart libraries in a JupyterLab of several notebooks (headless Chromium): the lab's window
runs one copy of each library however its chart pages start.

Two notebooks, each on a kernel of its own, show charts of the three libraries (ECharts,
ECharts-GL, the word cloud) as plain outputs and in a panel. Their cells run one by one, the second
notebook opened in the lab after the first has run (pages start apart, the later ones after a copy
has run); then the lab is loaded again and its layout restores both notebooks at once, their saved
outputs and their kernels' panels together (pages start together, before any copy has run). Each
time every chart starts, each library has run once in the window (each run sets the library's
global anew: counted from the document's first script) and every chart is drawn by the window's
one ECharts.
"""
import json

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    NOTEBOOK_STATE, PATIENCE, _open, _wait, _write_notebook, lab, page, pytestmark)
from test_panels_follow_changes_in_jupyterlab import first_cell, trees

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

# The notebooks open in the lab (every tab), with their kernels' states.
OPEN_NOTEBOOKS = """
var found = {};
Array.from(window.jupyterapp.shell.widgets('main')).forEach(function (widget) {
  if (!widget.context || !widget.sessionContext) { return; }
  var session = widget.sessionContext.session;
  found[widget.context.path] = session && session.kernel ? session.kernel.status : null;
});
return found;
"""
# The chart elements of each open notebook: those some copy of ECharts has started on, and those
# that the window's ECharts holds a chart with series on; and the widget outputs that the lab's
# widget manager gave up on (it waits 2 s for a model and then gives up without looking again: a
# wait that ends while the page is making the notebook's models loses the panel, although the
# kernel gave its model back).
CHARTS = """
var found = {};
Array.from(window.jupyterapp.shell.widgets('main')).forEach(function (widget) {
  if (!widget.content || !widget.content.widgets) { return; }
  var started = 0, drawn = 0, lost = 0;
  widget.node.querySelectorAll('.jp-OutputArea-output').forEach(function (output) {
    if (output.innerText.indexOf('Error displaying widget') >= 0) { lost++; }
  });
  widget.node.querySelectorAll('[_echarts_instance_]').forEach(function (element) {
    if (!element.getAttribute('_echarts_instance_')) { return; }
    started++;
    var chart = window.echarts && window.echarts.getInstanceByDom(element);
    if (chart && chart.getOption().series.length > 0) { drawn++; }
  });
  found[widget.context.path] = {started: started, drawn: drawn, lost: lost};
});
return found;
"""

# Each notebook: an experiment with its 3-D panel (given back by the kernel on a reload), then a
# bar chart, a 3-D scatter and a word cloud as plain outputs (read back from the saved notebook).
PLOTS = ("from lumaplot.plot.charts import barplot, wordcloud\n"
         "from lumaplot.plot.charts.scatter3Dplot import scatter3Dplot\n"
         "from lumaplot.render.utils import lumaplot_plot\n")
CHART_CELLS = ["lumaplot_plot(barplot(['a', 'b', 'c'], [3, 1, 2]).render())",
               "lumaplot_plot(scatter3Dplot([1, 2, 3], [3, 1, 2], [2, 3, 1]).render())",
               "lumaplot_plot(wordcloud([{'name': 'w%d' % i, 'value': 9 - i} for i in range(6)]).render())"]


def notebook_cells(walk):
    return [PLOTS + first_cell(walk, walk + "-data", trees((2,))), "exp.eda_3d()"] + CHART_CELLS


def counting_library_runs(page):
    """From here on, every new document of the page counts its library runs."""
    page.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": COUNT_RUNS})


def run_cell_by_cell(page, lab, name, cells, in_lab=False):
    """Write the notebook ``name`` and run its cells one by one: opened at its address (the page
    loaded anew), or with ``in_lab`` from the lab's file commands in the window as it stands."""
    _write_notebook(lab, name, cells)
    if in_lab:
        path = "%s/%s" % (lab.name, name)
        page.execute_script("window.jupyterapp.commands.execute('docmanager:open', {path: arguments[0]});", path)
        _wait(lambda: page.execute_script(OPEN_NOTEBOOKS).get(path) == "idle" and page.execute_script(
            "return window.jupyterapp.shell.currentWidget.context.path;") == path,
            PATIENCE, "the notebook did not open with an idle kernel:", lab.log_text)
    else:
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


def restored(page, lab, names):
    """The lab opened at the first notebook's address once its saved layout holds them all (it is
    written a moment after a change): the layout restores the others. Waits until every notebook
    is open with an idle kernel."""
    paths = ["%s/%s" % (lab.name, name) for name in names]
    _wait(lambda: all(path in lab.api("/lab/api/workspaces")[1].decode("utf-8") for path in paths), PATIENCE,
          "the lab's layout was not saved with every notebook")
    _open(page, lab, names[0])
    _wait(lambda: (lambda found: all(found.get(path) == "idle" for path in paths))(
        page.execute_script(OPEN_NOTEBOOKS)), PATIENCE, "the notebooks were not all restored:",
        lambda: page.execute_script(OPEN_NOTEBOOKS))


def _one_copy_draws_every_chart(page, charts):
    """Once every chart of the notebooks (``charts``: how many each shows) has started, each library
    has run once in the window, and the window's ECharts draws every chart."""
    def started():
        found = page.execute_script(CHARTS)
        return any(each["lost"] for each in found.values()) or {
            path: each["started"] for path, each in found.items()} == charts

    _wait(started, PATIENCE, "the charts did not all start:", lambda: page.execute_script(CHARTS))
    found = page.execute_script(CHARTS)
    assert not any(each["lost"] for each in found.values()), (
        "the widget manager gave up on a panel's model at the end of its 2 s wait (not a chart page's "
        "doing: see benchmarks/bench_reopened_notebook.py)", found)
    # A chart script runs once its libraries have: no copy is still to come.
    runs = page.execute_script(RUNS)
    assert runs == {"echarts": 1, "echarts-gl": 1, "echarts-wordcloud": 1, "dat": 0}, runs
    _wait(lambda: all(found["drawn"] == charts[path] for path, found in page.execute_script(CHARTS).items()),
          PATIENCE, "the window's ECharts did not draw every chart:", lambda: page.execute_script(CHARTS))


def test_a_lab_of_several_notebooks_runs_one_copy_of_each_library(lab, page):
    counting_library_runs(page)
    names = ["first.ipynb", "second.ipynb"]
    for at, name in enumerate(names):
        run_cell_by_cell(page, lab, name, notebook_cells("copies-%d" % at), in_lab=at > 0)
    page.execute_script("window.jupyterapp.commands.execute('docmanager:save-all');")
    _wait(lambda: not page.execute_script("""return Array.from(window.jupyterapp.shell.widgets('main')).some(
        function (widget) { return widget.context && widget.context.model.dirty; });"""), PATIENCE,
          "the notebooks were not saved")
    # The panel's 3-D chart and the three plain ones, in each notebook.
    charts = {"%s/%s" % (lab.name, name): 4 for name in names}
    _one_copy_draws_every_chart(page, charts)

    restored(page, lab, names)
    _one_copy_draws_every_chart(page, charts)
