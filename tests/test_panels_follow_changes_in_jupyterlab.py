"""Open panels in JupyterLab (headless Chromium) after changes made elsewhere on their store: a
second notebook deletes a model that Model Compare shows ticked, registers another and registers a
data set; then the registry hub deletes the experiment's data set, once its confirmation has said
what goes with it. A click on the tab a panel shows reads the store again, as a click on another.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py); the second
notebook runs in a kernel of its own on the same store, as a user's other notebook does.
"""
import time

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    KERNEL, PATIENCE, _run_all_and_wait, _wait, _write_notebook, click_when_ready, execute_notebook, lab, nbformat, page,
    pytestmark)

SETUP = ("import numpy as np\nimport pandas as pd\nfrom quorlin import DataSet, ModelZoo\n"
         "from quorlin.dashboard.experiment import Experiment\nfrom quorlin.models import QoDecisionTreeClassifier\n")



def first_cell(walk, data, models):
    """The first cell of a walk's notebook: a table of 300 rows split 70/30, loaded into the
    experiment ``walk`` (registered as ``data``), and a zoo on it filled by the code ``models``."""
    return (SETUP + "rng = np.random.RandomState(0)\n"
            'table = pd.DataFrame({"x1": rng.normal(size=300), "x2": rng.normal(size=300)})\n'
            'table["y"] = (table["x1"] + rng.normal(size=300) > 0).astype(int)\n'
            'ds = DataSet(name="table")\nds.load_dataframe(table)\nds.set_target("y")\n'
            "ds.set_random_split(test_ratio=0.3, random_state=0)\n"
            'exp = Experiment(name="%s")\nexp.data_load(ds, register_name="%s")\n' % (walk, data)
            + "zoo = ModelZoo(ds)\n" + models)


def trees(depths, seeded=True):
    """The code that fits a tree of each depth ("tree<depth>") and registers every one."""
    seed = ", random_state=0" if seeded else ""
    return ("for depth in %r:\n" % (tuple(depths),)
            + '    zoo.add_model(QoDecisionTreeClassifier(max_depth=depth%s), name="tree%%d" %% depth)\n' % seed
            + "zoo.train_all()\nfor name in zoo.list_model_names():\n    exp.register_model(name, zoo)")


FIRST_CELLS = [
    first_cell("follow-walk", "follow-data", trees((2, 3, 4), seeded=False)),
    "exp.model_compare()",
    "exp.model_test()",
    "from quorlin.dashboard.api import registry_hub\nregistry_hub()",
    "exp.data_summary()",
]
(COMPARE, MODEL_TEST, HUB, SUMMARY) = range(1, 5)

# The second notebook: the same experiment, one model deleted and one registered.
SECOND_CELLS = [
    SETUP + 'exp = Experiment(name="follow-walk")\nexp.delete_model("tree2", "follow-data")',
    'zoo = ModelZoo(exp.get_dataset())\nzoo.add_model(QoDecisionTreeClassifier(max_depth=5), name="tree5")\n'
    'zoo.train_all()\nexp.register_model("tree5", zoo)',
    'other = DataSet(name="other")\nother.load_dataframe(pd.DataFrame({"a": [1.0, 2.0, 3.0]}))\n'
    'other.register(name="other-data")',
]

# Per code cell: the charts drawn in its output (an ECharts instance on a painted canvas) and
# their ids, its drawer's text, its content's text and its alerts (type and text).
CELLS = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
return cells.map(function (cell) {
  var out = cell.node.querySelector('.jp-Cell-outputWrapper') || cell.node;
  var drawer = out.querySelector('.v-navigation-drawer');
  var charts = Array.prototype.filter.call(out.querySelectorAll('[_echarts_instance_]'), function (element) {
    return element.getAttribute('_echarts_instance_') && element.querySelector('canvas'); });
  var alerts = Array.prototype.map.call(out.querySelectorAll('.v-alert'), function (alert) {
    return [alert.classList.contains('error') ? 'error' : alert.classList.contains('info') ? 'info' : 'other',
            alert.innerText.trim()]; });
  return {charts: charts.length, ids: charts.map(function (element) { return element.getAttribute('_echarts_instance_'); }),
          drawer: drawer ? drawer.innerText : '', content: drawer ? drawer.parentElement.children[1].innerText : '',
          alerts: alerts};
});
"""

# The question of an open delete confirmation, or null.
CONFIRMATION = """
var card = Array.prototype.find.call(document.querySelectorAll('.quorlin-confirm-delete'), function (card) {
  return card.offsetParent !== null; });
return card ? card.querySelector('.v-card__text').innerText.trim() : null;
"""

# The icon of the hub's table row whose first cell reads arguments[0] at position arguments[1]
# (from the end when negative), or null when the rows shown hold none.
HUB_ICON = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var wanted = arguments[0];
var row = Array.prototype.find.call(cells[arguments[2]].node.querySelectorAll('tbody tr'), function (row) {
  return row.cells.length > 1 && row.cells[0].innerText.trim() === wanted; });
if (!row) { return null; }
var icons = row.querySelectorAll('td .v-icon');
return icons[arguments[1] < 0 ? icons.length + arguments[1] : arguments[1]] || null;
"""

# The hub's table shows five rows a page. One step towards showing them all, as a user picks "All"
# in its rows-per-page select: "all" once every row is shown (or the table has no pages), else the
# step taken ("opened" the select, "picked" its "All").
SHOW_ALL_ROWS = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var footer = cells[arguments[0]].node.querySelector('.v-data-footer');
if (!footer) { return 'all'; }
var shown = footer.querySelector('.v-data-footer__select .v-select__selection');
if (shown && shown.innerText.trim() === 'All') { return 'all'; }
var option = Array.prototype.find.call(document.querySelectorAll('.menuable__content__active .v-list-item'),
  function (item) { return item.innerText.trim() === 'All'; });
if (option) { option.click(); return 'picked'; }
var slot = footer.querySelector('.v-data-footer__select .v-input__slot');
if (slot) { slot.click(); }
return 'opened';
"""

# What the hub's table shows: its rows' texts and its footer (the rows per page and "1-5 of 6").
HUB_ROWS = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var node = cells[arguments[0]].node, footer = node.querySelector('.v-data-footer');
return {rows: Array.prototype.map.call(node.querySelectorAll('tbody tr'), function (row) {
          return row.innerText.replace(/\\s+/g, ' ').trim(); }),
        footer: footer ? footer.innerText.replace(/\\s+/g, ' ').trim() : null};
"""


def _hub_icon(page, name, position=-1):
    """The icon at ``position`` of the hub's row named ``name`` with every row of the table shown,
    wherever the ordering puts it; None when no row is named so."""
    deadline = time.time() + 30
    while page.execute_script(SHOW_ALL_ROWS, HUB) != "all" and time.time() < deadline:
        time.sleep(0.25)
    return page.execute_script(HUB_ICON, name, position, HUB)


def _hub_rows(page):
    return "the hub's table showed " + repr(page.execute_script(HUB_ROWS, HUB))


def run_second_notebook(lab, cells):
    """Run ``cells`` as a second notebook, in a kernel of its own on the same store, as a user's
    other notebook does; it must end without an error."""
    path = _write_notebook(lab, "second.ipynb", cells)
    done = execute_notebook(lab, path, PATIENCE)
    assert done.returncode == 0, done.stderr[-3000:]
    assert all(output.get("output_type") != "error" for cell in nbformat.read(path, as_version=4).cells
               for output in cell.outputs)


def _tab(page, cell, name):
    return page.execute_script(
        "var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (c) {"
        "  return c.model.type === 'code'; });"
        "var drawer = cells[arguments[0]].node.querySelector('.v-navigation-drawer'), name = arguments[1];"
        "return drawer ? Array.prototype.find.call(drawer.querySelectorAll('.v-list-item'), function (item) {"
        "  return item.innerText.trim() === name; }) || null : null;", cell, name)


def _click_tab(page, cell, name):
    click_when_ready(page, lambda: _tab(page, cell, name), "the tab " + repr(name))


def _confirmation_button(page, text):
    return page.execute_script(
        "var wanted = arguments[0];"
        "return Array.prototype.find.call(document.querySelectorAll('.quorlin-confirm-delete button'),"
        " function (button) { return button.offsetParent !== null && button.innerText.trim().toUpperCase() === "
        "wanted; }) || null;", text)


def _cells(page, test):
    """The cells' state once ``test(state)`` holds."""
    def shown():
        now = page.execute_script(CELLS)
        return now if now and test(now) else None
    return shown


def test_panels_follow_a_second_notebook_and_the_hub_in_jupyterlab(lab, page):
    state = _run_all_and_wait(page, lab, "first.ipynb", FIRST_CELLS)
    assert state["errors"] == []
    now = _wait(_cells(page, lambda now: now[COMPARE]["charts"] >= 1 and now[MODEL_TEST]["charts"] >= 1
                       and "Registry Hub" in now[HUB]["drawer"]),
                PATIENCE, "the panels did not draw:", lambda: page.execute_script(CELLS))
    assert now[COMPARE]["alerts"] == [] and "tree2" in now[COMPARE]["drawer"]
    before = set(now[COMPARE]["ids"])
    # The hub shows its DataSet page before the second notebook runs.
    _click_tab(page, HUB, "DataSet")
    _wait(lambda: _hub_icon(page, "follow-data") is not None, PATIENCE, "the hub did not list the data set:",
          lambda: _hub_rows(page))
    assert _hub_icon(page, "other-data") is None, _hub_rows(page)

    # The second notebook deletes tree2, which Model Compare shows ticked, registers tree5 and a data set.
    run_second_notebook(lab, SECOND_CELLS)

    # A click on the tab shown (Performance) takes tree2 off the choice and draws the models still ticked.
    _click_tab(page, COMPARE, "Performance")
    dropped = ("The model 'tree2' is no longer registered for the data set 'follow-data' (it was deleted meanwhile): "
               "it is taken off the selection, and the models still ticked are shown.")
    now = _wait(_cells(page, lambda now: ["info", dropped] in now[COMPARE]["alerts"] and now[COMPARE]["charts"] >= 1
                       and not set(now[COMPARE]["ids"]) & before and "Running" not in now[COMPARE]["content"]),
                PATIENCE, "Model Compare did not drop the deleted model:", lambda: page.execute_script(CELLS)[COMPARE])
    assert [kind for kind, _ in now[COMPARE]["alerts"]] == ["info"]
    assert "tree2" not in now[COMPARE]["drawer"] and "tree3" in now[COMPARE]["drawer"]
    # Another tab then draws the same models, with the notice gone.
    before = set(now[COMPARE]["ids"])
    _click_tab(page, COMPARE, "Reliability")
    _wait(_cells(page, lambda now: now[COMPARE]["alerts"] == [] and now[COMPARE]["charts"] >= 2
                 and not set(now[COMPARE]["ids"]) & before and "Running" not in now[COMPARE]["content"]),
          PATIENCE, "Model Compare did not draw its reliability:", lambda: page.execute_script(CELLS)[COMPARE])

    # The hub's DataSet page, clicked again, lists the data set registered since.
    _click_tab(page, HUB, "DataSet")
    _wait(lambda: _hub_icon(page, "other-data") is not None, PATIENCE,
          "the hub's DataSet page, clicked again, did not list the data set registered since:",
          lambda: _hub_rows(page))

    # The hub's bin says what the data set's delete takes with it; DELETE deletes it.
    click_when_ready(page, lambda: _hub_icon(page, "follow-data"), "the data set's bin",
                     details=lambda: _hub_rows(page))
    asked = ('Delete "follow-data"? The experiment "follow-walk" is reset with it: it no longer lists its models '
             '"tree3", "tree4" and "tree5" (they stay registered, but no panel lists them any more). This cannot '
             'be undone.')
    _wait(lambda: page.execute_script(CONFIRMATION) == asked, PATIENCE, "the bin did not say what goes:",
          lambda: page.execute_script(CONFIRMATION))
    click_when_ready(page, lambda: _confirmation_button(page, "DELETE"), "the confirmation's DELETE")
    _wait(lambda: page.execute_script(CONFIRMATION) is None
          and _hub_icon(page, "follow-data") is None, PATIENCE,
          "the data set was not deleted:", lambda: _hub_rows(page))

    # The open panels say that their data set is gone, and what to do.
    gone = ("The data set 'follow-data' is no longer registered: it was deleted (in the registry hub, another "
            "notebook or a cell), and the experiment 'follow-walk' was reset with it.")
    # Data Summary's Overall tab, the one it shows, among them.
    for cell, tab in ((MODEL_TEST, "Robustness"), (COMPARE, "Performance"), (SUMMARY, "Overall")):
        _click_tab(page, cell, tab)
        now = _wait(_cells(page, lambda now: len(now[cell]["alerts"]) == 1
                           and now[cell]["alerts"][0][1].startswith(gone)), PATIENCE,
                    "the panel did not say its data set is gone:", lambda: page.execute_script(CELLS)[cell])
        said = now[cell]["alerts"][0][1]
        assert "exp.data_load" in said and "No related model is registered" not in now[cell]["content"]
