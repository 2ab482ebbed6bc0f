"""Dashboard panels as users see them in JupyterLab (headless Chromium): a data set of one's own,
registered through an experiment, what the panels say about the choices they wait for, and the
registry hub's view of that data set and its models, whose bins ask before they delete.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py): its commands
act on the notebook last focused, so this notebook is the only one the page holds.
"""
import time

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    NOTEBOOK_STATE, PATIENCE, _open, _run_all_and_wait, _wait, click_when_ready, lab, page, pytestmark)

OWN_DATA_CELLS = [
    "import numpy as np\nimport pandas as pd\nfrom quorlin import DataSet, ModelZoo\n"
    "from quorlin.dashboard.experiment import Experiment\nfrom quorlin.models import QoDecisionTreeClassifier\n"
    "rng = np.random.RandomState(0)\n"
    'table = pd.DataFrame({"x1": rng.normal(size=300), "x2": rng.normal(size=300)})\n'
    'table["y"] = (table["x1"] + rng.normal(size=300) > 0).astype(int)\n'
    'ds = DataSet(name="table")\nds.load_dataframe(table)\nds.set_target("y")\n'
    'ds.set_protected_data(pd.DataFrame({"gender": rng.choice(["F", "M"], 300)}))\n'
    "ds.set_random_split(test_ratio=0.3, random_state=0)\n"
    'exp = Experiment(name="own-walk")\nexp.data_load(ds, register_name="mine")\n'
    "zoo = ModelZoo(ds)\nfor depth in (2, 3, 4):\n"
    '    zoo.add_model(QoDecisionTreeClassifier(max_depth=depth), name="tree%d" % depth)\n'
    "zoo.train_all()\nfor name in zoo.list_model_names():\n    exp.register_model(name, zoo)",
    # The opener, locked to the experiment's one data set, offers it as registered, split.
    "exp.data_process()",
    "exp.test_fairness()",
    "exp.model_test()",
    # Deleted while its panel shows it.
    'exp.delete_model("tree2", "mine")',
    "from quorlin.dashboard.api import registry_hub\nregistry_hub()",
]

# The text a panel shows (its drawer and its content), and what its buttons and tabs are.
PANEL_STATE = """
var panel = window.jupyterapp.shell.currentWidget.node.querySelectorAll('.jp-OutputArea-output .v-navigation-drawer')[
  arguments[0]].parentElement;
var button = Array.prototype.find.call(panel.querySelectorAll('button'), function (element) {
  return element.innerText.toUpperCase().indexOf('PROCESS AND REGISTER') >= 0; });
var hint = button ? button.parentElement.querySelector('.text-caption') : null;
return {content: panel.children[1].innerText, drawer: panel.children[0].innerText,
        process_disabled: button ? button.disabled : null, hint: hint && hint.offsetParent ? hint.innerText : null};
"""


# The registration dialog of a panel: whether one is open, and the message bars shown.
REGISTRATION = """
var root = window.jupyterapp.shell.currentWidget.node.ownerDocument;
return {open: root.querySelectorAll('.v-dialog--active').length,
        said: Array.prototype.filter.call(root.querySelectorAll('.v-snack__content'), function (el) {
          return el.offsetParent !== null && el.innerText.indexOf('egistered') >= 0; })
          .map(function (el) { return el.innerText.trim(); })};
"""


def test_a_data_set_of_ones_own_and_what_the_panels_say_in_jupyterlab(lab, page):
    state = _run_all_and_wait(page, lab, "own.ipynb", OWN_DATA_CELLS)
    assert state["errors"] == []
    _wait(lambda: page.execute_script(
        "return window.jupyterapp.shell.currentWidget.node.querySelectorAll('.v-navigation-drawer').length") == 4,
        PATIENCE, "the three panels and the registry hub were not drawn")

    # "Process and register" says what it waits for, until a feature is ticked.
    def processing_state():
        now = page.execute_script(PANEL_STATE, 0)
        return now if now["process_disabled"] is not None else None

    state = _wait(processing_state, PATIENCE, "no processing table", lambda: page.execute_script(PANEL_STATE, 0))
    assert "registered, but split" not in state["content"] and "DataSet: mine" in state["drawer"]
    assert state["process_disabled"] is True
    assert state["hint"] == "Tick the features to process in the table above first."
    click_when_ready(page, lambda: page.execute_script(
        "var drawer = window.jupyterapp.shell.currentWidget.node.querySelectorAll('.v-navigation-drawer')[0];"
        "return drawer.parentElement.querySelector('tbody .v-data-table__checkbox');"), "the first feature's tick box")
    _wait(lambda: page.execute_script(PANEL_STATE, 0)["hint"] is None
          and page.execute_script(PANEL_STATE, 0)["process_disabled"] is False, PATIENCE, "ticking did not enable it")

    # The zoo's models, built on the data set of one's own, are offered; the tab that takes one
    # model, muted while two are ticked, says so when clicked. tree2, ticked when the panel
    # opened and deleted since, is taken off the choice at that click, and said to be.
    fairness = page.execute_script(PANEL_STATE, 1)
    assert "No related model is registered" not in fairness["content"] and "tree2" in fairness["drawer"]
    click_tab(page, 1, "Diagnose")
    said = 'Diagnose takes one model: keep one model ticked in "Select Model" (2 are ticked).'
    _wait(lambda: said in page.execute_script(PANEL_STATE, 1)["content"], PATIENCE, "the tab did not say why",
          lambda: page.execute_script(PANEL_STATE, 1))
    fairness = page.execute_script(PANEL_STATE, 1)
    assert fairness["content"].startswith("The model 'tree2' is no longer registered for the data set 'mine' (it was "
                                          "deleted meanwhile): it is taken off the selection")
    assert "tree2" not in fairness["drawer"]

    # The model test panel showed tree2 before it was deleted: the next click says so, and shows
    # nothing else (no other model's table under its name); the list no longer offers it.
    _wait(lambda: "GAP" in page.execute_script(PANEL_STATE, 2)["content"], PATIENCE, "no performance table",
          lambda: page.execute_script(PANEL_STATE, 2))
    click_tab(page, 2, "Reliability")
    said = "The model 'tree2' is no longer registered for the data set 'mine'"
    state = _wait(lambda: (lambda now: now if said in now["content"] else None)(page.execute_script(PANEL_STATE, 2)),
                  PATIENCE, "the deletion was not said", lambda: page.execute_script(PANEL_STATE, 2))
    assert state["content"].strip().startswith(said) and "GAP" not in state["content"]
    assert "tree2" not in state["drawer"]

    # The registry hub lists the data set registered once split, and its bin asks first, saying
    # what the delete takes with it.
    click_tab(page, 3, "DataSet")
    click_when_ready(page, lambda: hub_icon(page, "mine", -1), "the data set's bin")
    asked = ('Delete "mine"? The experiment "own-walk" is reset with it: it no longer lists its models "tree3" and '
             '"tree4" (they stay registered, but no panel lists them any more). This cannot be undone.')
    _wait(lambda: page.execute_script(CONFIRMATION) == asked, PATIENCE, "the bin did not ask",
          lambda: page.execute_script(CONFIRMATION))
    click_when_ready(page, lambda: confirmation_button(page, "CANCEL"), "the confirmation's CANCEL")
    _wait(lambda: page.execute_script(CONFIRMATION) is None, PATIENCE, "the confirmation stayed open")
    assert page.execute_script(HUB_ROW, "mine") is not None
    # The experiment's models (tree2 was deleted above), tagged with the data set's registered name, are listed.
    click_tab(page, 3, "Experiment")
    click_when_ready(page, lambda: hub_icon(page, "own-walk", 2), "the experiment's Model view")  # Detail, Processing, Model
    _wait(lambda: page.execute_script(PANEL_STATE, 3)["content"].count("tree") == 2, PATIENCE,
          "the Model view did not list the two models left", lambda: page.execute_script(PANEL_STATE, 3))
    content = page.execute_script(PANEL_STATE, 3)["content"]
    assert "tree3" in content and "tree4" in content and "tree2" not in content and "No data available" not in content

    # REGISTER closes the fairness panel's registration dialog and says what it did (before, the
    # dialog stayed open over the panel, and a reload brought it back).
    click_when_ready(page, lambda: page.execute_script(
        "var drawer = window.jupyterapp.shell.currentWidget.node.querySelectorAll('.v-navigation-drawer')[1];"
        "var icon = drawer.querySelector('.mdi-file-edit-outline'); return icon && icon.closest('button');"),
        "the fairness panel's registration button")
    _wait(lambda: page.execute_script(REGISTRATION)["open"] == 1, PATIENCE, "the dialog did not open")
    # The button itself is waited for: under load the dialog counts as open before it is drawn
    # (or the open one is another dialog, still closing).
    click_when_ready(page, lambda: page.execute_script(REGISTER_BUTTON), "the dialog's REGISTER button")
    _wait(lambda: (lambda now: now["open"] == 0 and now["said"])(page.execute_script(REGISTRATION)), PATIENCE,
          "the dialog did not close with its message shown", lambda: page.execute_script(REGISTRATION))
    page.execute_script("window.jupyterapp.commands.execute('docmanager:save');")
    # The save ends before the reload: a reload while it is under way (slow on a busy machine)
    # finds the notebook as it was before.
    _wait(lambda: not page.execute_script(NOTEBOOK_STATE)["dirty"], PATIENCE, "the notebook was not saved")
    _open(page, lab, "own.ipynb")
    _wait(lambda: page.execute_script(
        "return window.jupyterapp.shell.currentWidget.node.querySelectorAll('.v-navigation-drawer').length") == 4,
        PATIENCE, "the panels did not come back after the reload")
    time.sleep(3)
    assert page.execute_script(REGISTRATION)["open"] == 0


def click_tab(page, panel, name):
    """The user clicks the tab ``name`` of the ``panel``-th panel of the notebook, once it can be clicked."""
    click_when_ready(page, lambda: page.execute_script(
        "var drawer = window.jupyterapp.shell.currentWidget.node.querySelectorAll('.v-navigation-drawer')["
        "arguments[0]]; var wanted = arguments[1];"
        "return drawer ? Array.prototype.find.call(drawer.querySelectorAll('.v-list-item'), function (item) {"
        "  return item.innerText.trim() === wanted; }) || null : null;", panel, name), "the tab " + repr(name))


def hub_icon(page, row, index):
    """The ``index``-th icon (-1: the bin) of the hub's table row whose first cell reads ``row``, or None."""
    return page.execute_script(HUB_ROW, row, index)


def confirmation_button(page, text):
    """The open delete confirmation's button ``text`` (upper case), or None."""
    return page.execute_script(
        "var wanted = arguments[0];"
        "return Array.prototype.find.call(document.querySelectorAll('.quorlin-confirm-delete button'),"
        " function (button) { return button.offsetParent !== null && button.innerText.trim().toUpperCase() === "
        "wanted; }) || null;", text)


# The REGISTER button of the open registration dialog, or null.
REGISTER_BUTTON = """
return Array.prototype.find.call(document.querySelectorAll('.v-dialog--active button'), function (button) {
  return button.innerText.trim().toUpperCase() === 'REGISTER'; }) || null;
"""


# The hub's table row whose first cell reads arguments[0], or null; with arguments[1], that row's
# icon at this position (-1: the last, the bin), or null.
HUB_ROW = """
var hub = window.jupyterapp.shell.currentWidget.node.querySelectorAll('.v-navigation-drawer')[3];
if (!hub) { return null; }
var wanted = arguments[0];
var row = Array.prototype.find.call(hub.parentElement.querySelectorAll('tbody tr'), function (row) {
  return row.cells.length > 1 && row.cells[0].innerText.trim() === wanted; }) || null;
if (!row || arguments[1] === undefined || arguments[1] === null) { return row; }
var icons = row.querySelectorAll('td .v-icon');
return icons[arguments[1] < 0 ? icons.length + arguments[1] : arguments[1]] || null;
"""

# The question of an open delete confirmation (Vuetify draws dialogs at the end of the page), or null.
CONFIRMATION = """
var card = Array.prototype.find.call(document.querySelectorAll('.quorlin-confirm-delete'), function (card) {
  return card.offsetParent !== null; });
return card ? card.querySelector('.v-card__text').innerText.trim() : null;
"""
