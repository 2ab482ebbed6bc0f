"""The tabs of the panels in JupyterLab (headless Chromium), as the page shows them between two
answers of the kernel: sampled every 100 ms through slow and fast clicks, a tab's content area
shows that tab's own figures or its running card, never another tab's.

A JupyterLab of its own (the fixtures of the notebook walk, one server per module).
"""
import json

from chart_boxes import CHART_LIBRARIES
from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    NOTEBOOK_STATE, PATIENCE, _open, _wait, _write_notebook, click_when_ready, lab, page, pytestmark)
from test_panels_follow_changes_in_jupyterlab import _tab, first_cell, trees
from test_tabs_in_jupyterlab import EACH_AFTER_EACH, FAST_CLICKS, PANEL

CELLS = [first_cell("pages-walk", "pages-data", trees((2, 3))), "exp.model_test()", "exp.model_compare()",
         "exp.test_explainability()", "exp.data_summary()", "exp.test_weakness()"]
# The code cells of the panels with tabs.
TABBED = (1, 2, 3, 4)

# The names of a cell's tabs, in their list's order.
TAB_NAMES = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var drawer = cells[arguments[0]].node.querySelector('.v-navigation-drawer');
return drawer ? Array.prototype.map.call(drawer.querySelectorAll('.v-list-item-group .v-list-item'), function (item) {
  return item.innerText.trim(); }) : null;
"""

# The page's state every 100 ms (``PANEL`` of the cell given) until it is read.
START_SAMPLES = """
window.__panel_state = new Function(arguments[1]);
window.__samples = [];
var cell = arguments[0];
clearInterval(window.__sampler);
window.__sampler = setInterval(function () {
  var now = window.__panel_state(cell);
  if (now) { now.at = Date.now(); window.__samples.push(now); }
}, 100);
"""
READ_SAMPLES = "var samples = window.__samples; window.__samples = []; return samples;"
STOP_SAMPLES = "clearInterval(window.__sampler); window.__samples = [];"



# Every open notebook saved: a reload of the page then leaves without asking.
SAVE_ALL = """
var done = arguments[arguments.length - 1];
window.jupyterapp.commands.execute('docmanager:save-all').then(function () { done(true); },
                                                               function () { done(false); });
"""
DIRTY = """
return Array.from(window.jupyterapp.shell.widgets('main')).some(function (widget) {
  return widget.context && widget.context.model.dirty; });
"""


def save_all(page):
    """Save every open notebook (a test's last step, before the next one reloads the page)."""
    page.execute_async_script(SAVE_ALL)
    _wait(lambda: not page.execute_script(DIRTY), PATIENCE, "the notebooks were not saved")


def _run_cells(page, lab, name, script=None):
    """Open the notebook ``name`` (run ``script`` on its page then) and run its cells."""
    _write_notebook(lab, name, CELLS)
    _open(page, lab, name)
    if script is not None:
        page.execute_script(script)
    page.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells');")
    _wait(lambda: (lambda state: state and state["kernel"] == "idle" and not state["running"]
                   and all(state["counts"]))(page.execute_script(NOTEBOOK_STATE)), 2 * PATIENCE,
          "the cells did not all run:", lambda: page.execute_script(NOTEBOOK_STATE))
    assert page.execute_script(NOTEBOOK_STATE)["errors"] == []


def _settled(page, cell, name, drawn):
    """The panel's state once tab ``name`` shows what ``drawn(state)`` accepts, unchanged for two
    polls."""
    seen = []

    def shown():
        now = page.execute_script(PANEL, cell)
        seen.append(now)
        ready = now is not None and now["tab"] == name and "Running" not in now["text"] and drawn(now)
        return now if ready and len(seen) > 1 and seen[-2] == now else None

    return _wait(shown, PATIENCE, "the tab " + name + " did not settle:", lambda: seen[-3:])


def _open_tab(page, cell, name, drawn):
    click_when_ready(page, lambda: _tab(page, cell, name), "the tab " + name)
    return _settled(page, cell, name, drawn)


def _figures(now):
    """What a tab draws: its charts (each one's title, and a tree's path) and its table's rows."""
    return {"charts": [json.dumps(chart, sort_keys=True) for chart in now["charts"] if chart], "table": now["table"]}


def test_a_clicked_tab_shows_its_own_figures_or_its_running_card_from_the_click_in_jupyterlab(lab, page):
    # Each chart's library copy is recorded from the first chart on: a tab opened again shows the
    # charts it drew before.
    _run_cells(page, lab, "tab-samples.ipynb", CHART_LIBRARIES)
    drawn = (lambda now: now["charts"] and None not in now["charts"])
    wrong = []
    for cell in (1, 2, 3):
        names = page.execute_script(TAB_NAMES, cell)
        # Each tab's own figures, once it settled.
        own = {name: _figures(_open_tab(page, cell, name, drawn)) for name in names}
        assert len({str(figures) for figures in own.values()}) == len(names), own  # every tab tells itself
        order = [names[index] for index in EACH_AFTER_EACH[len(names)]]
        page.execute_script(START_SAMPLES, cell, PANEL)
        for name in order:
            _open_tab(page, cell, name, drawn)
        for _ in range(2):
            page.execute_async_script(FAST_CLICKS, cell, order[1:])
            _settled(page, cell, order[-1], drawn)
        samples = page.execute_script(READ_SAMPLES)
        page.execute_script(STOP_SAMPLES)
        assert len(samples) > 20
        for sample in samples:
            if "Running" in sample["text"] or sample["tab"] not in own:
                continue
            figures, mine = _figures(sample), own[sample["tab"]]
            # A chart still drawing has no title yet, a table not yet laid out no rows.
            if not set(figures["charts"]) <= set(mine["charts"]) or figures["table"] not in ([], mine["table"]):
                wrong.append((cell, sample["tab"], figures))
    print("samples showing another tab's figures:", len(wrong), flush=True)
    assert wrong == [], wrong[:5]
    save_all(page)
