"""The panels' tabs in JupyterLab (headless Chromium) over a long session: over passes through
every panel's tabs, and through Data Summary's alone, the page keeps its size after a collection
(its nodes, those taken off the page but still held included, its event listeners and its script
heap), every chart taken off it being disposed of and no view of a widget shown again being made
anew. On the same notebook, then: a second view of the notebook and an output's own view draw
every chart the first view draws, closing one view leaves the others whole, and once the
notebook is closed its widgets send nothing on a theme switch.

A JupyterLab of its own (the fixtures of the notebook walk, one server per module). The passes run
in a page as a user's browser holds it (``UserPage``: no DevTools domain enabled), the views and
the theme switch in the walks' Selenium page.
"""
import json
import time
from contextlib import contextmanager
from pathlib import Path

import pytest

from lab_walk import UserPage
from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    _wait, lab, page, pytestmark)
from test_tab_pages_in_jupyterlab import TAB_NAMES, TABBED, _open_tab, _run_cells, save_all

# JupyterLab's own cell toolbar (JupyterLab 4.7) leaves the toolbar of the cell that was active in
# the page's memory each time another cell becomes active: 294 nodes and 945 event listeners a
# change, measured on a notebook of plain cells with every other extension disabled. A pass through
# the panels makes each panel's cell active in turn, so the walk runs without that toolbar: what it
# weighs is what the toolkit's widgets and charts hold.
_NO_CELL_TOOLBAR = {"disabledExtensions": {"@jupyterlab/cell-toolbar-extension": True}}

# The cell of Data Summary among the tabbed ones.
SUMMARY = 4
# The page's element tree.
ELEMENTS = "return document.getElementsByTagName('*').length;"
# The charts that the page's watcher holds (those among them whose element is on the page), and
# the chart elements on the page.
HELD = """
var held = window.lumaplot_charts || [];
return [held.length, held.filter(function (chart) { return chart.getDom().isConnected; }).length,
        Array.prototype.filter.call(document.querySelectorAll('[_echarts_instance_]'), function (element) {
          return element.getAttribute('_echarts_instance_'); }).length];
"""
MB = 2 ** 20
# What a pass may add to the page once the first pass has drawn every tab: nodes (those taken
# off the page but still held are counted too), event listeners and script heap; from the fourth
# pass on, the script heap a pass may add.
GROWTH = {"nodes": 300, "listeners": 300, "heap": 3 * MB}
SETTLED_GROWTH = MB // 2
# Passes through every tab, and through Data Summary's alone.
PASSES, SUMMARY_PASSES = 10, 4

# JupyterLab (4.6 and 4.7: the kernel connection keeps every channel's handler) and the widget
# library (the notebook keeps every output area's model) keep in the page a part of each widget
# made in the kernel, also once it is closed: about 1 kB a widget, 4 kB an output area with its
# layout. The kernel counts the widgets it opens by kind (set once before the passes), and reads
# the counts since the last reading.
COUNT_WIDGETS = """
import collections as _page_c, ipywidgets as _page_w
_page_made = _page_c.Counter()
_page_open = _page_w.Widget.open
def _page_counting_open(self):
    _page_made[type(self).__name__] += 1
    return _page_open(self)
_page_w.Widget.open = _page_counting_open
"""
READ_WIDGETS = "print(repr(dict(_page_made))); _page_made.clear()"
# Runs code in the notebook's kernel (outside any cell); what it printed, once it is done.
IN_KERNEL = """
var done = arguments[arguments.length - 1], text = [];
var kernel = window.jupyterapp.shell.currentWidget.sessionContext.session.kernel;
var future = kernel.requestExecute({code: arguments[0], silent: false, store_history: false});
future.onIOPub = function (msg) { if (msg.header.msg_type === 'stream') { text.push(msg.content.text); } };
future.done.then(function () { done(text.join('')); }, function (error) { done('failed: ' + error); });
"""


def widgets_opened(page):
    """The widgets the kernel opened since the last reading, by kind."""
    import ast

    return ast.literal_eval(page.execute_async_script(IN_KERNEL, READ_WIDGETS).strip())


@contextmanager
def without_cell_toolbar(lab):
    """JupyterLab's pages loaded meanwhile have no cell toolbar (``_NO_CELL_TOOLBAR``)."""
    config = lab.server.base / "config" / "labconfig" / "page_config.json"
    config.parent.mkdir(parents=True, exist_ok=True)
    config.write_text(json.dumps(_NO_CELL_TOOLBAR), encoding="utf-8")
    try:
        yield
    finally:
        config.unlink()


def heap_measures(page, collections=2):
    """The page's script heap in bytes, read both ways the browser gives it, with its nodes and
    event listeners (the browser's counts, those held off the page included), after
    ``collections`` forced collections a second apart.

    The two readings, ``Runtime.getHeapUsage`` and ``Performance.getMetrics``' JSHeapUsedSize, are
    the one figure of V8's heap (read one after the other, they agree within a few kilobytes): a
    walk that finds them apart by seven times has weighed two sessions, not two measures. What a
    session holds besides the page depends on the DevTools domains its client enabled:
    ChromeDriver's Runtime domain keeps the results and elements it handed out ("DevTools
    console" handles: about 475 after eight passes, elements of the panels and what their views
    hold among them); the Debugger domain, with asynchronous call stacks on as the developer
    tools have them, keeps every script compiled, ChromeDriver's for each of its commands (17 kB
    of source with its code, some 220 a pass: 5 MB a pass). A ``UserPage`` enables none, and lets
    go of what it handed out before the collections: what is weighed is what a user's page holds.
    """
    if isinstance(page, UserPage):
        page.release()
    for at in range(collections):
        if at:
            time.sleep(1.0)
        page.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    used = page.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]
    page.execute_cdp_cmd("Performance.enable", {})
    try:
        metrics = {entry["name"]: entry["value"]
                   for entry in page.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
    finally:
        if isinstance(page, UserPage):
            page.execute_cdp_cmd("Performance.disable", {})
    counters = page.execute_cdp_cmd("Memory.getDOMCounters", {})
    return {"heap": used, "metrics_heap": metrics["JSHeapUsedSize"], "nodes": counters["nodes"],
            "listeners": counters["jsEventListeners"]}


def _measure(page):
    """The page's elements and ``heap_measures``; the charts the page holds are those it draws
    (every chart taken off the page was disposed of)."""
    held, shown, elements = page.execute_script(HELD)
    assert held == shown == elements > 0, (held, shown, elements)
    return dict(elements=page.execute_script(ELEMENTS), **heap_measures(page))


def _passes(page, names, count, what, opened=None):
    """The page's measures after each of ``count`` passes through the tabs ``names`` (by cell);
    the widgets the kernel opened over each pass are added to ``opened``."""
    # A tab that drew its charts, its table or its words (a chart counts once its canvas is drawn).
    settled = (lambda now: now["charts"] or now["table"] or now["alerts"] or now["text"].strip())
    figures = []
    for at in range(count):
        started = time.time()
        for cell, tabs in names.items():
            for name in tabs:
                _open_tab(page, cell, name, settled)
        figures.append(_measure(page))
        print("%s, pass %d: %.0f s, %s" % (what, at + 1, time.time() - started, _said(figures[-1])), flush=True)
        if opened is not None:
            opened.append(widgets_opened(page))
            print("  widgets the kernel opened:", opened[-1], flush=True)
    return figures


def _said(measure):
    return ", ".join("%s %s" % (key, round(value / MB, 2) if "heap" in key else value)
                     for key, value in measure.items())


def _grown(figures):
    """What each pass after the first added, by measure."""
    return [{key: later[key] - earlier[key] for key in list(GROWTH) + ["metrics_heap"]}
            for earlier, later in zip(figures, figures[1:])]


class _OwnWorkspace:
    """The module's part of the lab, its notebooks opened in a JupyterLab workspace of their own:
    the layout that the page saves (the notebooks it has open) is not restored in the module's
    other page, which opens the default workspace. (The kernels started meanwhile have a tracking
    store of their own: see ``user_page``.)"""

    def __init__(self, lab, workspace):
        self._lab = lab
        self._workspace = workspace

    def url(self, notebook):
        return self._lab.url(notebook).replace("/lab/tree/", "/lab/workspaces/%s/tree/" % self._workspace, 1)

    def __getattr__(self, name):
        return getattr(self._lab, name)


# Shuts the kernel of the open notebook down.
SHUT_DOWN = """
var done = arguments[arguments.length - 1];
window.jupyterapp.shell.currentWidget.sessionContext.shutdown().then(function () { done(true); },
                                                                     function () { done(false); });
"""


@pytest.fixture
def user_page(lab, tmp_path):
    """A headless Chromium whose page no DevTools domain is enabled on (``UserPage``), and the
    module's lab as it opens its notebooks: in a workspace of their own, on kernels with a tracking
    store of their own (the notebooks' experiments are those of the module's other notebook); the
    kernel of the notebook open at the end is shut down."""
    lab.server.use_home(tmp_path / "mlflow_home")
    browser = UserPage(tmp_path / "browser")
    try:
        yield browser, _OwnWorkspace(lab, "user-page")
        try:
            browser.execute_async_script(SHUT_DOWN)
        except Exception:
            pass  # no notebook open: nothing to shut down
    finally:
        browser.quit()
        lab.server.use_home(Path(lab.env["MLFLOW_HOME"]))


@pytest.fixture(scope="module")
def walked(lab, page):
    """The notebook of the panels with tabs, its cells run (on a page without JupyterLab's cell
    toolbar), and the names of each panel's tabs by cell."""
    with without_cell_toolbar(lab):
        _run_cells(page, lab, "tab-passes.ipynb")
    return {cell: page.execute_script(TAB_NAMES, cell) for cell in TABBED}


def test_the_page_keeps_its_size_over_passes_through_every_panels_tabs_in_jupyterlab(user_page):
    page, lab = user_page
    with without_cell_toolbar(lab):
        _run_cells(page, lab, "heap-passes.ipynb")
    names = {cell: page.execute_script(TAB_NAMES, cell) for cell in TABBED}
    # Charts are asked of the chart library that each page holds: no copy is kept by the test.
    page.execute_script("window.__chart_libraries = [];")
    page.execute_async_script(IN_KERNEL, COUNT_WIDGETS)
    opened = []
    every = _passes(page, names, PASSES, "every tab (%d)" % sum(map(len, names.values())), opened)
    summary = _passes(page, {SUMMARY: names[SUMMARY]}, SUMMARY_PASSES, "Data Summary (%d)" % len(names[SUMMARY]))
    # Both readings of the heap are the same figure.
    for figures in (every, summary):
        for figure in figures:
            assert abs(figure["heap"] - figure["metrics_heap"]) <= 256 * 1024, figures
    # From the second pass on, a pass adds (nearly) no node and no listener, whichever way the
    # page is walked; from the fourth on, at most half a megabyte of script heap by both readings
    # (0.1 to 0.3 MB here, all of it code the browser compiles for what runs, and its own timeline
    # entries; 0.3 to 0.6 MB when each chart page ran a copy of the chart library of its own). The
    # second and third passes add code that the browser compiles and optimizes for what runs again
    # (0.35 to 0.85 MB, then 0.3 MB; 2.2 to 2.9 MB, then 0.75 to 0.9 MB with a copy for each
    # page), held to 3 MB each.
    for figures in (every, summary):
        grown = _grown(figures)
        print("added by each pass after the first:", grown, flush=True)
        for at, added in enumerate(grown):
            assert added["nodes"] <= GROWTH["nodes"] and added["listeners"] <= GROWTH["listeners"], (grown, figures)
            bound = GROWTH["heap"] if figures is every and at < 2 else SETTLED_GROWTH
            assert added["heap"] <= bound and added["metrics_heap"] <= bound, (at + 2, grown, figures)
    assert every[-1]["elements"] <= 1.1 * every[0]["elements"], every
    # Once every tab is drawn, a pass opens no widget in the kernel: neither an output area for
    # the muted calls (a store call at a click) nor a card for a tab's layout that stands already.
    assert all(made == {} for made in opened[1:]), opened


# The charts that each view in the main area draws (a notebook's views, an output's own view): the
# chart boxes its outputs hold (a chart page's element, beside its script) that are shown, and
# those among them that hold a chart of the page's watcher, painted. A cell index given counts
# that cell's outputs alone (in a notebook view).
VIEW_CHARTS = """
var held = (window.lumaplot_charts || []).filter(function (chart) { return !chart.isDisposed(); });
var cell = arguments[0];
return Array.from(window.jupyterapp.shell.widgets('main')).map(function (widget) {
  var root = widget.node;
  if (cell !== null && widget.node.classList.contains('jp-NotebookPanel')) {
    var cells = widget.content.widgets.filter(function (c) { return c.model.type === 'code'; });
    root = cells[cell].node;
  }
  var boxes = Array.prototype.filter.call(root.querySelectorAll('.jp-RenderedHTMLCommon > [id]'), function (el) {
    return el.parentNode.querySelector(':scope > script') && el.offsetParent !== null; });
  var drawn = boxes.filter(function (el) {
    return el.querySelector('canvas') && held.some(function (chart) { return chart.getDom() === el; }); });
  return {kind: widget.node.classList.contains('jp-NotebookPanel') ? 'notebook'
                : widget.node.querySelector('.jp-OutputArea') ? 'output' : null,
          boxes: boxes.length, drawn: drawn.length};
}).filter(function (view) { return view.kind; });
"""
# The widgets of the main area of a kind ("notebook" or "output", as VIEW_CHARTS tells them) closed,
# but for the one of the id given.
CLOSE = """
var notebooks = arguments[0] === 'notebook', kept = arguments[1];
Array.from(window.jupyterapp.shell.widgets('main')).filter(function (widget) {
  return widget.node.classList.contains('jp-NotebookPanel') === notebooks && widget.id !== kept; }).forEach(
  function (widget) {
    // Saved before: the widgets' state written since asks nothing at the close.
    if (widget.context && widget.context.model) { widget.context.model.dirty = false; }
    widget.close();
  });
"""
# What the page logs from now on.
HEAR_CONSOLE = """
window.__logged = [];
['error', 'warn', 'log'].forEach(function (level) {
  var own = console[level];
  console[level] = function () {
    try { window.__logged.push(Array.prototype.map.call(arguments, String).join(' ')); } catch (error) {}
    return own.apply(console, arguments);
  };
});
"""
# A view drawing for the first time on a machine under load.
DRAWN_WITHIN = 180


def _views(page, cell=None):
    return page.execute_script(VIEW_CHARTS, cell)


def _all_drawn(page, count, cell=None):
    """The views' charts once ``count`` views each draw every chart box they show (and the same
    boxes as the first); fails with what they drew meanwhile."""
    def drawn():
        views = _views(page, cell)
        done = len(views) == count and all(view["boxes"] == views[0]["boxes"] == view["drawn"] > 0 for view in views)
        return views if done else None

    return _wait(drawn, DRAWN_WITHIN, "not every view drew its charts:", lambda: _views(page, cell))


def test_every_view_of_a_panel_draws_its_charts_and_outlives_the_others_in_jupyterlab(walked, page):
    # The first view draws its charts; a second view of the notebook draws the same.
    first = _views(page)
    assert len(first) == 1 and first[0]["drawn"] == first[0]["boxes"] > 0, first
    first_view = page.execute_script("return window.jupyterapp.shell.currentWidget.id;")
    page.execute_script("window.jupyterapp.commands.execute('docmanager:clone');")
    views = _all_drawn(page, 2)
    print("chart boxes and charts drawn by view, the notebook's second view open:", views, flush=True)
    # A tab clicked in the second view draws there (and in the first, which follows the panel).
    model_test = TABBED[0]
    page.execute_script("var first = arguments[0]; window.jupyterapp.shell.activateById(Array.from("
                        "window.jupyterapp.shell.widgets('main')).filter(function (widget) {"
                        "  return widget.id !== first; })[0].id);", first_view)
    assert page.execute_script("return window.jupyterapp.shell.currentWidget.id;") != first_view
    _open_tab(page, model_test, walked[model_test][0], lambda now: now["charts"])
    _all_drawn(page, 2, model_test)
    # The cell's output in a view of its own (made from the first view) draws its charts too.
    page.execute_script("window.jupyterapp.shell.activateById(arguments[0]);", first_view)
    page.execute_script("var panel = window.jupyterapp.shell.currentWidget; panel.content.activeCellIndex = "
                        "arguments[0]; window.jupyterapp.commands.execute('notebook:create-output-view');",
                        model_test)
    cell_views = _all_drawn(page, 3, model_test)
    print("the cell's chart boxes and charts drawn by view, its output's view open:", cell_views, flush=True)
    assert sorted(view["kind"] for view in cell_views) == ["notebook", "notebook", "output"], cell_views
    # Closing a view leaves the others whole (the charts of the view closed are disposed of alone).
    page.execute_script(CLOSE, "notebook", first_view)
    time.sleep(2)
    left = _all_drawn(page, 2, model_test)
    assert sorted(view["kind"] for view in left) == ["notebook", "output"], left
    page.execute_script(CLOSE, "output", None)
    time.sleep(2)
    assert [view["kind"] for view in _all_drawn(page, 1)] == ["notebook"]
    held, shown = page.execute_script("var held = window.lumaplot_charts || []; return [held.length, "
                                      "held.filter(function (chart) { return chart.getDom().isConnected; }).length];")
    assert held == shown, (held, shown)


def test_a_closed_notebooks_widgets_send_nothing_on_a_theme_switch_in_jupyterlab(walked, page):
    theme = page.execute_script("return document.body.dataset.jpThemeName;")
    page.execute_script(HEAR_CONSOLE)
    save_all(page)
    page.execute_script(CLOSE, "output", None)
    page.execute_script(CLOSE, "notebook", None)
    _wait(lambda: not _views(page), 60, "the notebook did not close:", lambda: _views(page))
    try:
        for switched in ("JupyterLab Dark", theme):
            page.execute_script("window.jupyterapp.commands.execute('apputils:change-theme', {theme: arguments[0]});",
                                switched)
            _wait(lambda: page.execute_script("return document.body.dataset.jpThemeName;") == switched, 60,
                  "the theme did not change to " + switched)
            time.sleep(2)
    finally:
        page.execute_script("window.jupyterapp.commands.execute('apputils:change-theme', {theme: arguments[0]});",
                            theme)
    sent = [line for line in page.execute_script("return window.__logged;") if "Cannot send" in line]
    print("lines that say a message could not be sent, over two theme switches:", len(sent), flush=True)
    assert sent == [], sent
