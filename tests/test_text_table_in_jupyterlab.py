"""Every model panel in JupyterLab (headless Chromium) on a data set of one's own with a text
column: the README's road (encode, preprocess, split, data_load), Data Processing opened, a model
zoo trained over the user's data set as it was left, then each panel's main action with its
defaults, which draws its charts with no error alert.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py): its commands
act on the notebook last focused, so this notebook is the only one the page holds. The
Fairness and Explainability panels' main views (Disparity Metrics of a group, the Local
explanation of a row) are opened by clicking their tabs.
"""
from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, click_when_ready, lab, page, pytestmark)

# The README's road on a table with a text column: encoded and preprocessed, split, given to
# data_load, Data Processing opened, a zoo trained over the user's data set as it was left, then
# every model panel.
TEXT_TABLE_CELLS = [
    "import numpy as np\nimport pandas as pd\nfrom quorlin import DataSet, ModelZoo\n"
    "from quorlin.dashboard.experiment import Experiment\nfrom quorlin.models import QoDecisionTreeClassifier\n"
    "rng = np.random.RandomState(0)\n"
    'table = pd.DataFrame({"x1": rng.normal(size=300), "region": rng.choice(["East", "West", "North"], 300),\n'
    '                      "x2": rng.normal(size=300)})\n'
    'table["y"] = (table["x1"] + (table["region"] == "East") + rng.normal(size=300) > 0.5).astype(int)\n'
    'ds = DataSet(name="table")\nds.load_dataframe(table)\nds.set_target("y")\n'
    'ds.set_protected_data(pd.DataFrame({"gender": rng.choice(["F", "M"], 300)}))\n'
    'ds.encode_categorical(features=["region"], method="onehot")\nds.preprocess()\n'
    "ds.set_random_split(test_ratio=0.3, random_state=0)\n"
    "before = (list(ds.train_idx), ds.data.copy())\n"
    'exp = Experiment(name="text-walk")\nexp.data_load(ds, register_name="mine-text")',
    "from quorlin.dashboard.panels import DataProcessingPanel\nexp.data_process()\nDataProcessingPanel(exp).show_panel()",
    'assert list(ds.train_idx) == before[0] and ds.data.equals(before[1]), "the data set changed"\n'
    "zoo = ModelZoo(ds)\nfor depth in (2, 3):\n"
    '    zoo.add_model(QoDecisionTreeClassifier(max_depth=depth), name="tree%d" % depth)\n'
    "zoo.train_all()\nfor name in zoo.list_model_names():\n    exp.register_model(name, zoo)",
    "exp.model_leaderboard()",
    "exp.model_train()",
    "exp.model_test()",
    "exp.test_weakness()",
    "exp.model_compare()",
    "from quorlin.dashboard.panels import FairnessPanel\nfairness = FairnessPanel(exp, data_select_disable=True)\n"
    "shown = fairness.show_panel()\nfairness.add_one_line(None, None, None)\nshown",
    "exp.test_explainability()",
]
(LEADERBOARD, TRAINING, MODEL_TEST, WEAKNESS, COMPARE, FAIRNESS, EXPLAIN) = range(3, 10)

# Per code cell: the charts drawn in its output (an ECharts instance on a painted canvas) and
# their instance ids, the texts of its error alerts and its shown text.
CELL_OUTPUTS = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
return cells.map(function (cell) {
  var out = cell.node.querySelector('.jp-Cell-outputWrapper') || cell.node;
  var charts = Array.prototype.filter.call(out.querySelectorAll('[_echarts_instance_]'), function (element) {
    return element.getAttribute('_echarts_instance_') && element.querySelector('canvas'); });
  var errors = Array.prototype.map.call(out.querySelectorAll('.v-alert.error'), function (alert) {
    return alert.innerText; });
  return {charts: charts.length, ids: charts.map(function (element) {
            return element.getAttribute('_echarts_instance_'); }),
          errors: errors, text: out.innerText};
});
"""


def _click_tab(page, cell, name):
    """Click the tab ``name`` in the drawer of the panel that code cell ``cell`` shows, once it can be clicked."""
    click_when_ready(page, lambda: page.execute_script(
        "var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (c) {"
        "  return c.model.type === 'code'; });"
        "var drawer = cells[arguments[0]].node.querySelector('.v-navigation-drawer'), name = arguments[1];"
        "return drawer ? Array.prototype.find.call(drawer.querySelectorAll('.v-list-item'), function (item) {"
        "  return item.innerText.trim() === name; }) || null : null;", cell, name), "the tab " + repr(name))


def test_every_model_panel_scores_a_text_table_encoded_by_its_user_in_jupyterlab(lab, page):
    state = _run_all_and_wait(page, lab, "text.ipynb", TEXT_TABLE_CELLS)
    assert state["errors"] == []

    def outputs(test):
        def shown():
            now = page.execute_script(CELL_OUTPUTS)
            return now if now and test(now) else None
        return shown

    def drawn(now):
        return (all(now[cell]["charts"] >= 1 for cell in (MODEL_TEST, WEAKNESS, COMPARE, EXPLAIN))
                and all(name in now[cell]["text"] for cell in (LEADERBOARD, TRAINING) for name in ("tree2", "tree3")))

    now = _wait(outputs(drawn), PATIENCE, "the panels did not draw:", lambda: page.execute_script(CELL_OUTPUTS))
    assert [cell["errors"] for cell in now] == [[]] * len(TEXT_TABLE_CELLS)

    # The fairness measures of the group, and the local explanation of a row: charts of their own.
    for cell, name in ((FAIRNESS, "Disparity Metrics"), (EXPLAIN, "Local")):
        shown_before = set(now[cell]["ids"])
        _click_tab(page, cell, name)
        now = _wait(outputs(lambda seen: seen[cell]["charts"] >= 1 and not set(seen[cell]["ids"]) & shown_before
                            and "Running" not in seen[cell]["text"]), PATIENCE,
                    name + " drew no chart:", lambda: page.execute_script(CELL_OUTPUTS)[cell])
    assert [cell["errors"] for cell in page.execute_script(CELL_OUTPUTS)] == [[]] * len(TEXT_TABLE_CELLS)
