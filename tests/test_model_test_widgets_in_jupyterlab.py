"""Model Test's panel in JupyterLab (headless Chromium), its tabs clicked as a user clicks them:
once every tab has drawn, a pass through its four tabs leaves the kernel with as many open
widgets as before it (a widget a tab no longer shows is closed in the kernel, not only taken off
the page, where the widget library would keep its model).

A JupyterLab of its own (the fixtures of the notebook walk, one server per module).
"""
import ast

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    NOTEBOOK_STATE, PATIENCE, _open, _wait, _write_notebook, lab, page, pytestmark)
from test_page_size_in_jupyterlab import IN_KERNEL
from test_panels_follow_changes_in_jupyterlab import first_cell, trees
from test_tab_pages_in_jupyterlab import TAB_NAMES, _open_tab, save_all

CELLS = [first_cell("widget-count-walk", "widget-count-data", trees((2, 3))), "exp.model_test()"]
MODEL_TEST = 1
PASSES = 5
# The widgets open in the kernel: the widget library's table of them, which a closed widget leaves.
OPEN_WIDGETS = "from ipywidgets.widgets.widget import _instances as _open\nprint(repr(len(_open)))"


def _open_widgets(page):
    return ast.literal_eval(page.execute_async_script(IN_KERNEL, OPEN_WIDGETS).strip())


def test_model_tests_open_widgets_hold_over_passes_through_its_tabs_in_jupyterlab(lab, page):
    _write_notebook(lab, "widget-count.ipynb", CELLS)
    _open(page, lab, "widget-count.ipynb")
    page.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells');")
    _wait(lambda: (lambda state: state and state["kernel"] == "idle" and not state["running"]
                   and all(state["counts"]))(page.execute_script(NOTEBOOK_STATE)), 2 * PATIENCE,
          "the cells did not all run:", lambda: page.execute_script(NOTEBOOK_STATE))
    assert page.execute_script(NOTEBOOK_STATE)["errors"] == []
    names = page.execute_script(TAB_NAMES, MODEL_TEST)
    assert len(names) == 4, names
    # A tab that drew its charts, its table or its words.
    settled = (lambda now: now["charts"] or now["table"] or now["alerts"] or now["text"].strip())

    def one_pass():
        for name in names[1:] + names[:1]:
            _open_tab(page, MODEL_TEST, name, settled)
        return _open_widgets(page)

    first = one_pass()  # every tab runs its test once and draws
    counts = [one_pass() for _ in range(PASSES)]
    print("open widgets after the first pass and each pass after it:", first, counts, flush=True)
    assert all(abs(count - first) <= 1 for count in counts), (first, counts)
    save_all(page)
