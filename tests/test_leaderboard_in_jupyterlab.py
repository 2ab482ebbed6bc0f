"""The Leaderboard in JupyterLab (headless Chromium) while a second session on the same store
deletes one of its models and registers another: Delete on the model gone says so, the table
follows the store at that action, and Refresh takes the notice away.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py).
"""
from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, lab, page, pytestmark)

# What the second session runs, in a process of its own on the notebook's store.
SECOND_SESSION = (
    "from quorlin.dashboard.experiment import Experiment\n"
    "from quorlin.models import QoLogisticRegression\n"
    "from quorlin.models.local_model_zoo import LocalModelZoo\n"
    "exp = Experiment(name='board-walk')\n"
    "exp.delete_model('tree2', 'board-data')\n"
    "zoo = LocalModelZoo(exp.get_dataset(), experiment_name='board-data:board-walk')\n"
    "zoo.add_model(QoLogisticRegression(), name='logit')\n"
    "zoo.train('logit')\n"
    "exp.register_model('logit', zoo)\n"
)

CELLS = [
    "import subprocess, sys\nimport numpy as np\nimport pandas as pd\nfrom quorlin import DataSet, ModelZoo\n"
    "from quorlin.dashboard.experiment import Experiment\nfrom quorlin.models import QoDecisionTreeClassifier\n"
    "rng = np.random.RandomState(0)\n"
    'table = pd.DataFrame({"x1": rng.normal(size=300), "x2": rng.normal(size=300)})\n'
    'table["y"] = (table["x1"] + rng.normal(size=300) > 0).astype(int)\n'
    'ds = DataSet(name="board-data")\nds.load_dataframe(table)\nds.set_target("y")\n'
    "ds.set_random_split(test_ratio=0.3, random_state=0)\n"
    'exp = Experiment(name="board-walk")\nexp.data_load(ds)\n'
    "zoo = ModelZoo(exp.get_dataset(), experiment_name='board-data:board-walk')\nfor depth in (2, 3):\n"
    '    zoo.add_model(QoDecisionTreeClassifier(max_depth=depth), name="tree%d" % depth)\n'
    "zoo.train_all()\nfor name in zoo.list_model_names():\n    exp.register_model(name, zoo)",
    "exp.model_leaderboard()",
    "subprocess.run([sys.executable, '-c', " + repr(SECOND_SESSION) + "], check=True)",
]

# The Leaderboard's rows (first cell of each), its notices and its Refresh button.
BOARD = """
var panel = window.jupyterapp.shell.currentWidget.node.querySelector('.jp-OutputArea-output .v-navigation-drawer');
if (!panel) { return null; }
panel = panel.parentElement;
var rows = Array.prototype.filter.call(panel.querySelectorAll('tbody tr'), function (row) {
  return row.cells.length > 1; }).map(function (row) { return row.cells[0].innerText.trim(); });
var notes = Array.prototype.map.call(panel.querySelectorAll('.v-alert'), function (alert) {
  return alert.innerText.trim(); });
return {rows: rows, notes: notes};
"""

# The element the user clicks: the delete icon of the row arguments[0], or the Refresh button.
TARGET = """
var panel = window.jupyterapp.shell.currentWidget.node.querySelector('.jp-OutputArea-output .v-navigation-drawer')
  .parentElement;
if (arguments[0] === null) {
  return Array.prototype.find.call(panel.querySelectorAll('button'), function (button) {
    return button.innerText.trim().toUpperCase() === 'REFRESH'; });
}
var wanted = arguments[0];
var row = Array.prototype.find.call(panel.querySelectorAll('tbody tr'), function (row) {
  return row.cells.length > 1 && row.cells[0].innerText.trim() === wanted; });
return row ? row.querySelector('.mdi-delete') : null;
"""


# The parameter dialog of the row arguments[0]: opened by its button, read once it shows.
PARAMETERS = """
var panel = window.jupyterapp.shell.currentWidget.node.querySelector('.jp-OutputArea-output .v-navigation-drawer')
  .parentElement;
var wanted = arguments[0];
var row = Array.prototype.find.call(panel.querySelectorAll('tbody tr'), function (row) {
  return row.cells.length > 1 && row.cells[0].innerText.trim() === wanted; });
var shown = document.querySelector('.v-dialog--active');
if (!shown) {
  if (row) { row.querySelector('.mdi-file-document-box-search-outline').closest('button').click(); }
  return null;
}
return Array.prototype.map.call(shown.querySelectorAll('tbody tr'), function (line) {
  return Array.prototype.map.call(line.cells, function (cell) { return cell.innerText.trim(); }); });
"""


def _click(page, target):
    element = page.execute_script(TARGET, target)
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
    element.click()


def test_the_leaderboard_follows_a_second_session_in_jupyterlab(lab, page):
    state = _run_all_and_wait(page, lab, "board.ipynb", CELLS)
    assert state["errors"] == []
    board = _wait(lambda: (lambda now: now if now and len(now["rows"]) == 2 else None)(page.execute_script(BOARD)),
                  PATIENCE, "the Leaderboard did not list both trees", lambda: page.execute_script(BOARD))
    assert sorted(board["rows"]) == ["tree2", "tree3"]

    # The page still shows tree2, which the second session deleted: its Delete says so, and the
    # table follows the store (logit, registered there, joins it).
    _click(page, "tree2")
    said = "The model 'tree2' is no longer registered for the data set 'board-data'"
    board = _wait(lambda: (lambda now: now if any(said in note for note in now["notes"]) else None)(
        page.execute_script(BOARD)), PATIENCE, "the Delete did not say the model is gone",
        lambda: page.execute_script(BOARD))
    assert sorted(board["rows"]) == ["logit", "tree3"] and len(board["notes"]) == 1

    # Refresh is an action of its own: the notice of the last one goes.
    _click(page, None)
    board = _wait(lambda: (lambda now: now if not now["notes"] else None)(page.execute_script(BOARD)), PATIENCE,
                  "the notice stayed after Refresh", lambda: page.execute_script(BOARD))
    assert sorted(board["rows"]) == ["logit", "tree3"]
    # A row's parameter dialog shows that model's own parameters, as the table holds them now.
    parameters = _wait(lambda: page.execute_script(PARAMETERS, "tree3"), PATIENCE, "no parameter dialog of tree3")
    assert ["max_depth", "3"] in parameters, parameters
