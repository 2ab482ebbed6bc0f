"""The panels' tabs in JupyterLab (headless Chromium) over a long session: over five passes
through every panel's tabs the page keeps its size in nodes and in script heap after a
collection, every chart taken off it being disposed of and no view of a widget shown again
being made anew.

A JupyterLab of its own (the fixtures of the notebook walk, one server per module).
"""
import time

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    lab, page, pytestmark)
from test_tab_pages_in_jupyterlab import TAB_NAMES, TABBED, _open_tab, _run_cells

# The whole page's element count.
NODES = "return document.getElementsByTagName('*').length;"
# The charts that the page's watcher holds (those among them whose element is on the page), and
# the chart elements on the page.
HELD = """
var held = window.lumaplot_charts || [];
return [held.length, held.filter(function (chart) { return chart.getDom().isConnected; }).length,
        Array.prototype.filter.call(document.querySelectorAll('[_echarts_instance_]'), function (element) {
          return element.getAttribute('_echarts_instance_'); }).length];
"""


def _measure(page):
    """The page's nodes and its script heap in bytes, after a forced collection; the charts the
    page holds are those it draws (every chart taken off the page was disposed of)."""
    page.execute_cdp_cmd("HeapProfiler.enable", {})
    for _ in range(2):
        page.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    time.sleep(1.0)
    page.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    held, shown, elements = page.execute_script(HELD)
    assert held == shown == elements > 0, (held, shown, elements)
    return page.execute_script(NODES), page.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]


def test_the_page_keeps_its_size_over_passes_through_every_panels_tabs_in_jupyterlab(lab, page):
    _run_cells(page, lab, "tab-passes.ipynb")
    # A tab that drew its charts, its table or its words (a chart counts once its canvas is drawn).
    settled = (lambda now: now["charts"] or now["table"] or now["alerts"] or now["text"].strip())
    names = {cell: page.execute_script(TAB_NAMES, cell) for cell in TABBED}
    # Charts are asked of the chart library that each page holds: no copy is kept by the test.
    page.execute_script("window.__chart_libraries = [];")
    figures = []
    for at in range(5):
        started = time.time()
        for cell in TABBED:
            for name in names[cell]:
                opened = time.time()
                _open_tab(page, cell, name, settled)
                if time.time() - opened > 30:
                    print("the tab %s of cell %d took %.0f s" % (name, cell, time.time() - opened), flush=True)
        figures.append(_measure(page))
        print("pass %d: %.0f s, %d nodes, %.1f MB" % (at + 1, time.time() - started, figures[-1][0],
                                                      figures[-1][1] / 2 ** 20), flush=True)
    print("nodes and heap (MB) after each pass:", [(nodes, round(heap / 2 ** 20, 1)) for nodes, heap in figures])
    (first_nodes, first_heap), (last_nodes, last_heap) = figures[0], figures[-1]
    assert last_nodes <= 1.1 * first_nodes, figures
    assert last_heap <= 1.1 * first_heap, figures
