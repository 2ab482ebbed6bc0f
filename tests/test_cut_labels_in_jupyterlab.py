"""Labels that users read whole, in JupyterLab (headless Chromium) at the window widths users
have, from 1920 down to 800 px: the tuning panel's parameter row (the parameter, its type, the
scaling and the bounds), the Leaderboard's columns up to Delete, and the tuning chart's axis names
inside the chart.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py): its commands
act on the notebook last focused, so this notebook is the only one the page holds.
"""
import time

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, lab, page, pytestmark)

CUT_CELLS = [
    "import numpy as np\nimport pandas as pd\nfrom quorlin import DataSet, ModelZoo\n"
    "from quorlin.dashboard.experiment import Experiment\nfrom quorlin.models import QoDecisionTreeClassifier\n"
    "rng = np.random.RandomState(0)\nn = 300\n"
    'table = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n)})\n'
    'table["y"] = (table["x1"] + rng.normal(size=n) > 0).astype(int)\n'
    'ds = DataSet(name="cut")\nds.load_dataframe(table)\nds.set_target("y")\n'
    "ds.set_random_split(test_ratio=0.3, random_state=0)\n"
    'exp = Experiment(name="cut-walk")\nexp.data_load(ds, register_name="cut")\n'
    "zoo = ModelZoo(ds)\nfor depth in (2, 3):\n"
    '    zoo.add_model(QoDecisionTreeClassifier(max_depth=depth), name="tree%d" % depth)\n'
    "zoo.train_all()\nfor name in zoo.list_model_names():\n    exp.register_model(name, zoo)",
    "exp.model_leaderboard()",
    "exp.model_tune()",
]
LEADERBOARD, TUNE = 1, 2
WIDTHS = ((1920, 1080), (1280, 800), (1024, 768), (800, 600))

# The texts of code cell arguments[0] (those that arguments[1] selects) that are not shown whole:
# a text whose letters reach past a box that clips them (a box of hidden overflow, its own
# included), or a field's value wider than its field. A box that scrolls clips nothing: the user
# scrolls to what it holds.
CUT_TEXTS = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var root = cells[arguments[0]].node, cut = [];
function clipped(element, box) {
  var reach = {left: box.left, right: box.right};
  for (var up = element.parentElement; up && up !== root; up = up.parentElement) {
    var style = getComputedStyle(up), frame = up.getBoundingClientRect();
    if (style.overflowX === 'auto' || style.overflowX === 'scroll') {
      // What a scrolling box holds is reached by scrolling: from here on, the box itself counts.
      reach = {left: frame.left, right: frame.right};
    } else if (style.overflowX === 'hidden' || style.overflowX === 'clip') {
      if (reach.left < frame.left - 1 || reach.right > frame.right + 1) { return true; }
    }
  }
  return false;
}
root.querySelectorAll(arguments[1]).forEach(function (element) {
  if (!element.offsetParent) { return; }
  if (element.tagName === 'INPUT') {
    if (element.scrollWidth > element.clientWidth + 1) { cut.push(element.value); }
    return;
  }
  var text = element.innerText.trim();
  if (!text) { return; }
  var range = document.createRange();
  range.selectNodeContents(element);
  var box = range.getBoundingClientRect();
  if (element.scrollWidth > element.clientWidth + 1 || clipped(element, box)) { cut.push(text); }
});
return cut;
"""
ROW_TEXTS = ".quorlin-tune-row .v-label, .quorlin-tune-row .v-select__selection, .quorlin-tune-row input"
TABLE_TEXTS = "th, td"

# The rows of the data tables of code cell arguments[0] (a table without rows shows one cell).
RESULT_ROWS = """
var cell = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; })[arguments[0]];
return Array.prototype.filter.call(cell.node.querySelectorAll('.v-data-table tbody tr'), function (row) {
  return row.cells.length > 1; }).length;
"""

# The tuning chart's axis names that reach past its left or right edge (each name stands centred
# over its axis), and the names.
CHART_NAMES = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var holder = Array.prototype.find.call(cells[arguments[0]].node.querySelectorAll('[_echarts_instance_]'),
  function (element) { return element.querySelector('canvas'); });
var chart = holder && echarts.getInstanceByDom(holder);
if (!chart) { return null; }
var parallel = chart.getModel().getComponent('parallel').coordinateSystem;
var measure = document.createElement('canvas').getContext('2d'), names = [], outside = [];
parallel.dimensions.forEach(function (dim) {
  var axis = parallel.getAxis(dim), name = axis.model.get('name'), x = parallel.getAxisLayout(dim).position[0];
  var style = axis.model.getModel('nameTextStyle');
  measure.font = (style.get('fontSize') || 12) + 'px ' + (style.get('fontFamily') || 'sans-serif');
  var half = measure.measureText(name).width / 2;
  names.push(name);
  if (x - half < 0 || x + half > chart.getWidth()) { outside.push(name); }
});
return {names: names, outside: outside};
"""


def _click(page, cell, text):
    button = page.execute_script(
        "var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (c) {"
        "  return c.model.type === 'code'; }); var wanted = arguments[1];"
        "return Array.prototype.find.call(cells[arguments[0]].node.querySelectorAll('button'), function (b) {"
        "  return b.innerText.trim().toUpperCase() === wanted; }) || null;", cell, text)
    assert button is not None, text
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
    button.click()


def test_labels_show_whole_at_every_window_width(lab, page):
    state = _run_all_and_wait(page, lab, "cut.ipynb", CUT_CELLS)
    assert state["errors"] == []
    _wait(lambda: page.execute_script(
        "return window.jupyterapp.shell.currentWidget.node.querySelectorAll('.v-navigation-drawer').length") == 2,
        PATIENCE, "the two panels were not drawn")
    _wait(lambda: "tree3" in page.execute_script(
        "return window.jupyterapp.shell.currentWidget.content.widgets.filter(function (c) {"
        "  return c.model.type === 'code'; })[1].node.innerText"), PATIENCE, "the leaderboard listed no model")
    # A tuned row of the first parameter (a number: its type, scaling, bounds and grid), then a search.
    _click(page, TUNE, "ADD")
    _wait(lambda: page.execute_script("return document.querySelectorAll('.quorlin-tune-row').length") == 1,
          PATIENCE, "no tuned row")
    # The search runs at 1024 px, the width at which a first axis name ("Index") was seen past the
    # chart's edge; the chart then follows its card to every other width.
    page.set_window_size(1024, 768)
    time.sleep(3)
    _click(page, TUNE, "TUNE")
    _wait(lambda: page.execute_script(CHART_NAMES, TUNE), PATIENCE, "the search drew no chart")
    _wait(lambda: page.execute_script(RESULT_ROWS, TUNE) > 0, PATIENCE, "the search listed no result")

    found = {}
    try:
        for width, height in WIDTHS:
            page.set_window_size(width, height)
            time.sleep(3)  # the lab lays its panels out again, the chart follows its card
            chart = page.execute_script(CHART_NAMES, TUNE)
            found[width] = {"tuned row": page.execute_script(CUT_TEXTS, TUNE, ROW_TEXTS),
                            "leaderboard": page.execute_script(CUT_TEXTS, LEADERBOARD, TABLE_TEXTS),
                            "tuning chart": chart["outside"]}
            assert "Index" in chart["names"]
    finally:
        page.set_window_size(1400, 1000)
    assert found == {width: {"tuned row": [], "leaderboard": [], "tuning chart": []} for width, _ in WIDTHS}
