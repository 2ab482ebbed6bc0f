"""The Weakness and Fairness Diagnose segment tables in JupyterLab (headless Chromium) at the
window widths users have, from 1920 down to 800 px: no number, word or bound is broken inside
itself to fit a cell (a segment may wrap only between its bounds, a long name only between its
words), and no table leaves its card (a table wider than its card scrolls inside it). A date
bound stays whole too, in the same table drawn in a narrow card, and so do the names and times of
the registry hub's Experiment table.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py): its commands
act on the notebook last focused, so this notebook is the only one the page holds.
"""
import time

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, lab, page, pytestmark)

# Wide numbers (incomes in millions), a long protected column name that the Fairness table
# repeats on every row, and one model, so that the Diagnose tab runs.
WIDE_CELLS = [
    "import numpy as np\nimport pandas as pd\nfrom quorlin import DataSet, ModelZoo\n"
    "from quorlin.dashboard.experiment import Experiment\nfrom quorlin.models import QoDecisionTreeClassifier\n"
    "rng = np.random.RandomState(0)\nn = 400\n"
    'table = pd.DataFrame({"annual_household_income": rng.uniform(2e6, 6e6, n), "ratio": rng.uniform(size=n),\n'
    '                      "age": rng.randint(18, 30, n)})\n'
    'table["y"] = ((table["annual_household_income"] - 4e6) / 1e6 + table["ratio"]\n'
    '              + rng.normal(size=n) > 0).astype(int)\n'
    'ds = DataSet(name="wide")\nds.load_dataframe(table)\nds.set_target("y")\n'
    'ds.set_protected_data(pd.DataFrame({"applicant_gender_self_reported": rng.choice(["F", "M"], n)}))\n'
    "ds.set_random_split(test_ratio=0.3, random_state=0)\n"
    'exp = Experiment(name="wide-walk")\nexp.data_load(ds, register_name="wide")\n'
    'zoo = ModelZoo(ds)\nzoo.add_model(QoDecisionTreeClassifier(max_depth=3), name="tree3")\nzoo.train_all()\n'
    'exp.register_model("tree3", zoo)',
    "exp.test_weakness()",
    "from quorlin.dashboard.panels import FairnessPanel\nfairness = FairnessPanel(exp, data_select_disable=True)\n"
    "shown = fairness.show_panel()\nfairness.add_one_line(None, None, None)\nshown",
    # The segment table of a date feature in a card too narrow for a segment on one line.
    "import ipyvuetify as v\nfrom quorlin.dashboard.panels._segment_table import segment_table_widget\n"
    'dated = pd.DataFrame({"Feature": ["signup_date", "signup_date"], "Segment": ["[2021-10-19, 2021-11-03)",\n'
    '                      "[2021-11-03, 2021-12-01]"], "Size": [40, 37], "ACC": [0.6123, 0.7012]})\n'
    'v.Card(style_="width: 150px", children=[segment_table_widget(dated)])',
    "from quorlin.dashboard.api import registry_hub\nregistry_hub()",
]
WEAKNESS, FAIRNESS, DATED, HUB = 1, 2, 3, 4
WIDTHS = ((1920, 1080), (1280, 800), (1024, 768), (800, 600))

# Per code cell, its segment tables: the cells whose text runs over more than one line inside a
# run of non-blank characters (a number, a word or one bound of a segment; a long name's words
# joined by underscores count one by one), with those runs, and whether the table's box stays
# within its card's.
BROKEN_RUNS = """
function broken_runs(cell) {
  var runs = [], walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT), node;
  while ((node = walker.nextNode())) {
    // A long name may wrap after an underscore, between its words: each piece up to one stays whole.
    var pattern = /[^\\s_]+_*|_+/g, found;
    while ((found = pattern.exec(node.textContent))) {
      var range = document.createRange(), lines = {};
      range.setStart(node, found.index);
      range.setEnd(node, found.index + found[0].length);
      Array.prototype.forEach.call(range.getClientRects(), function (r) {
        if (r.width > 0) { lines[Math.round(r.top + r.height / 2)] = true; } });
      if (Object.keys(lines).length > 1) { runs.push(found[0]); }
    }
  }
  return runs;
}
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
"""
SEGMENT_TABLES = BROKEN_RUNS + """
return cells.map(function (cell) {
  return Array.prototype.map.call(cell.node.querySelectorAll('.quorlin-segments'), function (table) {
    var broken = [];
    table.querySelectorAll('th, td').forEach(function (c) {
      var runs = broken_runs(c);
      if (runs.length) { broken.push(runs.join(' | ')); } });
    // The table's frame (the widget's root) stays in its card; the rows scroll inside it.
    var card = table.closest('.v-card') || table.parentElement, own = table.getBoundingClientRect(),
        frame = card.getBoundingClientRect(), wrapper = table.querySelector('.v-data-table__wrapper');
    var scrolls = wrapper.scrollWidth > wrapper.clientWidth + 1;
    return {rows: table.querySelectorAll('tbody tr').length, broken: broken,
            inside: own.left >= frame.left - 1 && own.right <= frame.right + 1
              && (!scrolls || getComputedStyle(wrapper).overflowX === 'auto'),
            scrolls: scrolls, text: table.innerText};
  });
});
"""

# The hub's table cells (their rows' texts, and the runs broken in them) in code cell arguments[0].
HUB_CELLS = BROKEN_RUNS + """
var found = Array.prototype.map.call(cells[arguments[0]].node.querySelectorAll('.jp-Cell-outputWrapper td'),
  function (td) { return [td.innerText.trim(), broken_runs(td)]; });
return {texts: found.map(function (one) { return one[0]; }),
        broken: found.filter(function (one) { return one[1].length; }).map(function (one) { return one[0]; })};
"""


def _click_tab(page, cell, name):
    """Click the tab ``name`` in the drawer of the panel that code cell ``cell`` shows."""
    tab = page.execute_script(
        "var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (c) {"
        "  return c.model.type === 'code'; });"
        "var drawer = cells[arguments[0]].node.querySelector('.v-navigation-drawer'), name = arguments[1];"
        "return Array.prototype.find.call(drawer.querySelectorAll('.v-list-item'), function (item) {"
        "  return item.innerText.trim() === name; });", cell, name)
    assert tab is not None, name
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", tab)
    tab.click()


def test_segment_tables_never_break_a_number_at_any_window_width(lab, page):
    state = _run_all_and_wait(page, lab, "wide.ipynb", WIDE_CELLS)
    assert state["errors"] == []
    _click_tab(page, FAIRNESS, "Diagnose")
    _click_tab(page, HUB, "Experiment")
    _wait(lambda: "wide-walk" in page.execute_script(HUB_CELLS, HUB)["texts"], PATIENCE,
          "the hub did not list the experiment:", lambda: page.execute_script(HUB_CELLS, HUB))

    def tables():
        now = page.execute_script(SEGMENT_TABLES)
        return now if all(len(now[cell]) == 1 and now[cell][0]["rows"] == 10 for cell in (WEAKNESS, FAIRNESS)) else None

    shown = _wait(tables, PATIENCE, "the segment tables were not shown:", lambda: page.execute_script(SEGMENT_TABLES))
    # Large bounds and the protected column's long name are what the cards must hold.
    assert "applicant_gender_self_reported" in shown[FAIRNESS][0]["text"]
    assert any(len(part.split(".")[0].lstrip("[-")) >= 7 for part in shown[WEAKNESS][0]["text"].split())

    found = {}
    try:
        for width, height in WIDTHS:
            page.set_window_size(width, height)
            time.sleep(3)  # the lab lays its panels out again
            now = page.execute_script(SEGMENT_TABLES)
            found[width] = {name: (now[cell][0]["broken"], now[cell][0]["inside"])
                            for name, cell in (("weakness", WEAKNESS), ("fairness", FAIRNESS))}
            found[width]["dated"] = now[DATED][0]["broken"]
            found[width]["hub"] = page.execute_script(HUB_CELLS, HUB)["broken"]
    finally:
        page.set_window_size(1400, 1000)
    assert found == {width: {"weakness": ([], True), "fairness": ([], True), "dated": [], "hub": []}
                     for width, _ in WIDTHS}
