"""The tabs of Model Test, Model Compare and Explainability in JupyterLab (headless Chromium): each
tab opened after each, slowly and in fast clicks, with one tab whose field holds a text its setting
refuses. Once the page settles, the content area shows what the highlighted tab draws for the
fields it shows (its table and its charts' titles read against the API in the notebook), or that
tab's refusal alone, never another tab's figures or another input's.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py).
"""
import json

import numpy as np

from chart_boxes import CHART_LIBRARIES
from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    NOTEBOOK_STATE, PATIENCE, _open, _wait, _write_notebook, click_when_ready, lab, page, pytestmark)
from test_panels_follow_changes_in_jupyterlab import _tab, first_cell, trees

# The API's answers for the models the panels show first (the tree of depth 2 alone in Model Test
# and Explainability), written beside the notebook.
API_CELL = """import json
from quorlin import TestSuite
ts = TestSuite(exp.ds, zoo.get_model("tree2"))
def path(nodes):
    return [str(node["id"]) for node in nodes if "lineStyle" in node] + [
        found for node in nodes for found in path(node.get("children", []))]
table = ts.diagnose_accuracy_table(test_dataset="test").table
json.dump({"performance": table.round(6).values.tolist(), "rows": int(exp.ds.get_X_y_data(dataset="test")[0].shape[0]),
           "local": {str(k): path(ts.interpret_local_tree(sample_index=k, dataset="test").options["series"][0]["data"])
                     for k in (0, 1)}}, open("expected.json", "w"))"""
CELLS = [first_cell("tabs-walk", "tabs-data", trees((2, 3))), "exp.model_test()", "exp.model_compare()",
         "exp.test_explainability()", API_CELL]
MODEL_TEST, COMPARE, EXPLAIN = 1, 2, 3
FOUR = ["Performance", "Reliability", "Robustness", "Resilience"]
# Every ordered pair of two different tabs, one after the other.
EACH_AFTER_EACH = {4: [0, 1, 0, 2, 0, 3, 1, 2, 1, 3, 2, 3, 0], 2: [0, 1, 0]}

# The panel of a cell as the page shows it: the highlighted tab, the content's text, its alerts
# shown, its table's rows and the titles of its charts (asked of whichever copy of the chart
# library drew each).
PANEL = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var out = cells[arguments[0]].node.querySelector('.jp-Cell-outputWrapper');
var drawer = out && out.querySelector('.v-navigation-drawer');
if (!drawer) { return null; }
var content = drawer.parentElement.children[1], active = drawer.querySelector('.v-list-item--active');
function path(nodes) {
  var found = [];
  (nodes || []).forEach(function (node) {
    if (node.lineStyle) { found.push(String(node.id)); }
    found = found.concat(path(node.children));
  });
  return found;
}
// A chart's title and, for a tree, the nodes of the row's path (the lines drawn in colour).
function title(element) {
  var libraries = window.__chart_libraries || [];
  for (var i = 0; i < libraries.length; i++) {
    var chart = libraries[i].getInstanceByDom(element);
    if (chart) {
      var option = chart.getOption(), series = option.series && option.series[0];
      var text = (option.title && option.title[0] && option.title[0].text) || '';
      return series && series.type === 'tree' ? {title: text, path: path(series.data)} : {title: text};
    }
  }
  return null;
}
return {tab: active ? active.innerText.trim() : null, text: content.innerText,
        alerts: Array.prototype.filter.call(content.querySelectorAll('.v-alert'), function (alert) {
          return alert.offsetParent !== null; }).map(function (alert) {
          return [alert.classList.contains('error') ? 'error' : 'other', alert.innerText.trim()]; }),
        table: Array.prototype.map.call(content.querySelectorAll('tbody tr'), function (row) {
          return Array.prototype.map.call(row.cells, function (cell) { return cell.innerText.trim(); }); }),
        charts: Array.prototype.filter.call(content.querySelectorAll('[_echarts_instance_]'), function (element) {
          return element.getAttribute('_echarts_instance_') && element.querySelector('canvas'); }).map(title)};
"""

# Clicks on the tabs named, a fifth of a second apart, as fast as a user clicks.
FAST_CLICKS = """
var done = arguments[arguments.length - 1], names = arguments[1];
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var drawer = cells[arguments[0]].node.querySelector('.v-navigation-drawer');
(function next(i) {
  if (i === names.length) { done(true); return; }
  var item = Array.prototype.find.call(drawer.querySelectorAll('.v-list-item'), function (item) {
    return item.innerText.trim() === names[i]; });
  item.click();
  setTimeout(function () { next(i + 1); }, 200);
})(0);
"""

# A drawer field by its label: its input.
FIELD = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var drawer = cells[arguments[0]].node.querySelector('.v-navigation-drawer'), label = arguments[1];
var field = Array.prototype.find.call(drawer.querySelectorAll('.v-text-field'), function (field) {
  var shown = field.querySelector('label'); return shown && shown.innerText.trim() === label; });
return field ? field.querySelector('input') : null;
"""


def _numbers(rows):
    return [[float(cell) for cell in row[1:]] for row in rows]


class Walk:
    """The page's panels, the API's answers and the refused field of each panel."""

    def __init__(self, page, expected):
        self.page = page
        self.expected = expected
        self.refused = {}

    def state(self, cell):
        return self.page.execute_script(PANEL, cell)

    def drawn(self, cell, name, now):
        """Whether ``now`` is what tab ``name`` of ``cell`` draws for its fields."""
        if now is None or now["tab"] != name or "Running" in now["text"]:
            return False
        refusal = self.refused.get((cell, name))
        if refusal is not None:
            return now["alerts"] == [["error", refusal]] and now["charts"] == []
        if any(kind == "error" for kind, _ in now["alerts"]) or not now["charts"] or None in now["charts"]:
            return False
        if (cell, name) == (MODEL_TEST, "Performance"):
            return len(now["table"]) == 3 and np.allclose(_numbers(now["table"]), _numbers(
                [[None] + row for row in self.expected["performance"]]), atol=2e-6)
        if (cell, name) == (EXPLAIN, "Local"):
            return [chart.get("path") for chart in now["charts"]] == [self.expected["local"][self.sample]]
        return True

    def settled(self, cell, name):
        """The page once it shows what tab ``name`` draws, unchanged for two polls."""
        seen = []

        def shown():
            now = self.state(cell)
            seen.append(now)
            return now if self.drawn(cell, name, now) and len(seen) > 1 and seen[-2] == now else None

        return _wait(shown, PATIENCE, "the tab " + name + " did not show its own figures:", lambda: seen[-3:])

    def open(self, cell, name):
        click_when_ready(self.page, lambda: _tab(self.page, cell, name), "the tab " + name)
        return self.settled(cell, name)

    def type(self, cell, label, text):
        from selenium.webdriver.common.keys import Keys

        field = _wait(lambda: self.page.execute_script(FIELD, cell, label), PATIENCE, "no field " + label)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text, Keys.ENTER)

    def each_after_each(self, cell, names):
        """Each tab after each: slowly (the page settles between two clicks), then in fast clicks."""
        order = [names[index] for index in EACH_AFTER_EACH[len(names)]]
        for name in order:
            self.open(cell, name)
        self.page.execute_async_script(FAST_CLICKS, cell, order[1:])
        self.settled(cell, order[-1])
        # Fast clicks over the failing tab, ending on it, then on another.
        failing = next(name for (at, name) in self.refused if at == cell)
        other = next(name for name in names if name != failing)
        for last in (failing, other):
            self.page.execute_async_script(FAST_CLICKS, cell, [other, failing, other, failing, last])
            self.settled(cell, last)


def test_each_tab_after_each_draws_its_own_figures_or_its_refusal_in_jupyterlab(lab, page):
    _write_notebook(lab, "tabs.ipynb", CELLS)
    _open(page, lab, "tabs.ipynb")
    page.execute_script(CHART_LIBRARIES)
    page.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells');")
    _wait(lambda: (lambda state: state and state["kernel"] == "idle" and not state["running"]
                   and all(state["counts"]))(page.execute_script(NOTEBOOK_STATE)), 2 * PATIENCE,
          "the cells did not all run:", lambda: page.execute_script(NOTEBOOK_STATE))
    assert page.execute_script(NOTEBOOK_STATE)["errors"] == []
    expected = json.loads((lab.root / "expected.json").read_text(encoding="utf-8"))
    assert expected["local"]["0"] != expected["local"]["1"]  # two rows on two paths of the tree
    walk = Walk(page, expected)
    walk.sample = "0"
    last = expected["rows"] - 1

    # Explainability's Local tab: a Sample Index past the split is refused alone, at each opening;
    # the field's next index draws that row, at each opening too.
    walk.open(EXPLAIN, "Global")
    walk.open(EXPLAIN, "Local")
    walk.type(EXPLAIN, "Sample Index", "99999")
    walk.refused[(EXPLAIN, "Local")] = ("Sample Index must be between 0 and " + str(last) + ", the last row of the "
                                        "'test' split; got 99999.")
    walk.settled(EXPLAIN, "Local")
    walk.each_after_each(EXPLAIN, ["Global", "Local"])
    walk.open(EXPLAIN, "Local")
    walk.type(EXPLAIN, "Sample Index", "1")
    del walk.refused[(EXPLAIN, "Local")]
    walk.sample = "1"
    walk.settled(EXPLAIN, "Local")
    walk.open(EXPLAIN, "Global")
    walk.open(EXPLAIN, "Local")

    # Model Test and Model Compare, a tab of each failing by a refused setting.
    for cell, failing, label, text, refusal in (
            (MODEL_TEST, "Robustness", "Noise Level", "-5", "Noise Level must be between 0 and 10; got -5.0."),
            (COMPARE, "Reliability", "Expected Coverage", "1",
             "Expected Coverage must be a number between 0 and 1 (both excluded); got 1.0.")):
        walk.open(cell, failing)
        walk.type(cell, label, text)
        walk.refused[(cell, failing)] = refusal
        walk.settled(cell, failing)
        walk.each_after_each(cell, FOUR)
