"""The README's dashboard cell as a notebook cell, in a real JupyterLab (headless Chromium) and
executed by nbclient: it leaves the panel's widget and nothing a reader sees before it (no empty
text outputs, no text form of a style sheet), while the style sheet still applies to the page.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py).
"""

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    KERNEL, PATIENCE, _run_all_and_wait, _wait, _write_notebook, execute_notebook, lab, nbformat, page, pytestmark)
from test_readme import dashboard_code

WIDGET = "application/vnd.jupyter.widget-view+json"

# The cell's outputs as the page shows them: each output's text, its height and whether it is a
# panel; and whether the style sheet's rules hold in the panel (a ".selected" element's colour).
SHOWN = """
var root = window.jupyterapp.shell.currentWidget.node;
var outputs = Array.prototype.map.call(root.querySelectorAll('.jp-OutputArea-child'), function (child) {
  return {text: child.querySelector('.jp-OutputArea-output').innerText.trim(),
          height: child.getBoundingClientRect().height,
          panel: child.querySelectorAll('.v-navigation-drawer').length};
});
var probe = document.createElement('div');
probe.className = 'selected';
// The sheet's rules hold within a panel only: the probe stands in the drawn panel, or in the
// page's own outputs (where none applies) until it is drawn.
(root.querySelector('.quorlin-panel') || root).appendChild(probe);
var colour = getComputedStyle(probe).backgroundColor;
probe.remove();
return {outputs: outputs, selected: colour};
"""

SHELVES = "return document.querySelectorAll('.quorlin-page-shelf').length;"


def assert_widget_only_but_the_style(outputs):
    """The saved outputs of the cell: the style sheet (no text) and then the widget, nothing else."""
    *before, last = outputs
    assert WIDGET in last["data"]
    assert [(output["output_type"], output["data"]["text/plain"]) for output in before] == [("display_data", "")]
    html = before[0]["data"]["text/html"]
    assert html.startswith("<style>") and html.endswith("</style>") and "<script" not in html


def test_the_readme_dashboard_cell_leaves_its_widget_only_in_jupyterlab(lab, page):
    state = _run_all_and_wait(page, lab, "dashboard.ipynb", [dashboard_code()])
    assert state["errors"] == []

    def drawn():
        now = page.execute_script(SHOWN)
        return now if sum(output["panel"] for output in now["outputs"]) == 1 else None

    shown = _wait(drawn, PATIENCE, "the panel was not drawn:", lambda: page.execute_script(SHOWN))
    *before, widget = shown["outputs"]
    assert widget["panel"] == 1 and widget["height"] > 100
    # Before, two empty outputs (the screen probes, each a row of its own) and the style sheet's.
    assert [(output["text"], output["height"]) for output in before] == [("", 0)]
    assert shown["selected"] == "rgb(187, 187, 187)"

    page.execute_script("window.jupyterapp.commands.execute('docmanager:save');")
    _wait(lambda: not page.execute_script("return window.jupyterapp.shell.currentWidget.context.model.dirty"),
          PATIENCE, "the notebook was not saved")
    assert_widget_only_but_the_style(nbformat.read(lab.root / "dashboard.ipynb", as_version=4).cells[0].outputs)

    # The pages a panel keeps drawn wait on shelves outside the cells: the cell run again leaves
    # the new panel's shelves only, and the notebook closed leaves none.
    shelves = page.execute_script(SHELVES)
    assert shelves >= 1
    page.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells');")
    _wait(lambda: page.execute_script(SHELVES) == shelves and drawn(), PATIENCE,
          "the panel run again left other shelves:", lambda: page.execute_script(SHELVES))
    page.execute_script("window.jupyterapp.commands.execute('docmanager:save');")
    _wait(lambda: not page.execute_script("return window.jupyterapp.shell.currentWidget.context.model.dirty"),
          PATIENCE, "the notebook was not saved")
    page.execute_script("window.jupyterapp.commands.execute('application:close');")
    _wait(lambda: page.execute_script(SHELVES) == 0, PATIENCE, "the closed notebook left shelves:",
          lambda: page.execute_script(SHELVES))


def test_the_readme_dashboard_cell_executed_by_nbclient_leaves_its_widget_only(lab):
    path = _write_notebook(lab, "executed.ipynb", [dashboard_code()])
    done = execute_notebook(lab, path, PATIENCE)
    assert done.returncode == 0, done.stderr[-3000:]
    assert_widget_only_but_the_style(nbformat.read(path, as_version=4).cells[0].outputs)
