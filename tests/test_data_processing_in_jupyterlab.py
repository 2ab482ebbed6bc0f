"""Data Processing in JupyterLab (headless Chromium), as a user clears a weight: the features are
ticked, Set Sample Weight is cleared with its ×, then Process and register runs. The weight
column's row comes back in the table unticked, and the processed data set's features are the
ticked columns only: the cleared weight is no feature of it.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py); what was
registered is read from the store in a process of its own, as another notebook would.
"""
import json
import subprocess
import sys

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, click_when_ready, lab, page, pytestmark)

CELLS = [
    "import numpy as np\nimport pandas as pd\nfrom quorlin import DataSet\n"
    "from quorlin.dashboard.experiment import Experiment\n"
    "rng = np.random.RandomState(0)\n"
    'table = pd.DataFrame({"x1": rng.normal(size=200), "x2": rng.normal(size=200), "w": rng.uniform(1, 2, 200)})\n'
    'table["y"] = (table["x1"] + rng.normal(size=200) > 0).astype(int)\n'
    'ds = DataSet(name="weighted")\nds.load_dataframe(table)\nds.set_target("y")\nds.set_sample_weight("w")\n'
    'exp = Experiment(name="weight-walk")\nexp.data_load(ds, register_name="weighted-data")',
    "exp.data_process()",
]

# The processing panel: its table's feature rows (name, ticked), the weight select's value, the
# state of Process and register.
PROCESSING = """
var panel = window.jupyterapp.shell.currentWidget.node.querySelector('.jp-OutputArea-output .quorlin-panel');
if (!panel) { return null; }
var rows = Array.prototype.map.call(panel.querySelectorAll('.v-data-table tbody tr'), function (row) {
  return [row.cells.length > 1 ? row.cells[1].innerText.trim() : '',
          !!row.querySelector('.v-data-table__checkbox .mdi-checkbox-marked')]; });
var weight = Array.prototype.find.call(panel.querySelectorAll('.v-select'), function (select) {
  var label = select.querySelector('label');
  return label && label.innerText.trim() === 'Set Sample Weight'; });
var button = Array.prototype.find.call(panel.querySelectorAll('button'), function (element) {
  return element.innerText.toUpperCase().indexOf('PROCESS AND REGISTER') >= 0; });
return {rows: rows, weight: weight ? weight.querySelector('.v-select__selection') ?
          weight.querySelector('.v-select__selection').innerText.trim() : '' : null,
        process_disabled: button ? button.disabled : null};
"""

# The element a step clicks: the header's tick-all box, the weight select's clear icon, Process and
# register, the dialog's Run.
TARGET = """
var panel = window.jupyterapp.shell.currentWidget.node.querySelector('.jp-OutputArea-output .quorlin-panel');
if (!panel) { return null; }
var wanted = arguments[0];
if (wanted === 'tick all') { return panel.querySelector('.v-data-table thead .v-data-table__checkbox'); }
if (wanted === 'clear weight') {
  var weight = Array.prototype.find.call(panel.querySelectorAll('.v-select'), function (select) {
    var label = select.querySelector('label');
    return label && label.innerText.trim() === 'Set Sample Weight'; });
  return weight ? weight.querySelector('.v-input__icon--clear button, .v-input__icon--clear .v-icon') : null;
}
var root = wanted === 'run' ? document.querySelector('.v-dialog--active') : panel;
if (!root) { return null; }
var text = wanted === 'run' ? 'RUN' : 'PROCESS AND REGISTER';
return Array.prototype.find.call(root.querySelectorAll('button'), function (element) {
  return !element.disabled && element.innerText.toUpperCase().indexOf(text) >= 0; }) || null;
"""

REGISTERED = (
    "import json\nfrom quorlin import DataSet\nds = DataSet()\n"
    'names = ds.list_registered_data()["Name"].tolist()\n'
    'name = "weighted-data_md_weight-walk"\n'
    "if name in names:\n    ds.load_registered_data(name)\n"
    "    print(json.dumps([list(ds.feature_names), ds.sample_weight_name]))\n"
    "else:\n    print(json.dumps(None))\n")


def _registered(lab):
    done = subprocess.run([sys.executable, "-c", REGISTERED], cwd=lab.root, env=lab.env, capture_output=True,
                          text=True, timeout=PATIENCE)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_a_weight_cleared_after_the_ticks_is_no_feature_of_the_processed_data_set(lab, page):
    state = _run_all_and_wait(page, lab, "weights.ipynb", CELLS)
    assert state["errors"] == []
    shown = _wait(lambda: (lambda now: now if now and now["rows"] else None)(page.execute_script(PROCESSING)),
                  PATIENCE, "no processing table", lambda: page.execute_script(PROCESSING))
    # The weight's row is not offered while it is the weight.
    assert shown["weight"] == "w" and [name for name, _ in shown["rows"]] == ["x1", "x2", "y"]

    click_when_ready(page, lambda: page.execute_script(TARGET, "tick all"), "the tick-all box")
    _wait(lambda: page.execute_script(PROCESSING)["process_disabled"] is False, PATIENCE, "ticking did not enable it")
    click_when_ready(page, lambda: page.execute_script(TARGET, "clear weight"), "the weight's clear icon")
    # Cleared, the weight column's row is back in the table, unticked.
    now = _wait(lambda: (lambda now: now if ["w", False] in now["rows"] else None)(page.execute_script(PROCESSING)),
                PATIENCE, "the cleared weight's row did not come back:", lambda: page.execute_script(PROCESSING))
    assert now["weight"] == "" and ["x1", True] in now["rows"] and ["x2", True] in now["rows"]

    click_when_ready(page, lambda: page.execute_script(TARGET, "process"), "Process and register")
    click_when_ready(page, lambda: page.execute_script(TARGET, "run"), "the dialog's Run")
    registered = _wait(lambda: _registered(lab), PATIENCE, "nothing was registered:", lambda: page.execute_script(
        "var dialog = document.querySelector('.v-dialog--active');"
        "var panel = window.jupyterapp.shell.currentWidget.node.querySelector('.jp-OutputArea-output .quorlin-panel');"
        "return [dialog ? dialog.innerText : null, panel ? panel.innerText : null];"))
    assert registered == [["x1", "x2"], None]
