"""Notebooks as users see them: a real JupyterLab, opened in headless Chromium.

One notebook runs the README's quick start and an ``Experiment`` with its data-summary, training
and model-test panels; the drawn charts (ECharts instances, also inside the output frames) and the
rendered panels are counted, and counted again after the page is reloaded. Another notebook,
executed outside JupyterLab, shows the trust note (once per output) instead of its charts until it
is trusted. Every wait is for what it counts, with room for a busy machine.
"""
import json
import subprocess
import sys
import time
from pathlib import Path

import pytest

pytest.importorskip("jupyterlab", reason="JupyterLab is not installed (pip install -e .[test] installs it)")
pytest.importorskip("ipykernel", reason="ipykernel is not installed (pip install -e .[test] installs it)")
nbformat = pytest.importorskip("nbformat", reason="nbformat comes with JupyterLab")

# The worker's JupyterLab and browser, shared by the browser test files (see lab_walk.py).
from lab_walk import CHROMIUM, DRIVER, KERNEL, execute_notebook, lab, page  # noqa: E402,F401

pytestmark = pytest.mark.skipif(CHROMIUM is None or DRIVER is None,
                                reason="Chromium and chromedriver are needed for the JupyterLab browser test")

README = Path(__file__).resolve().parents[1] / "README.md"
NOTE = "only in a trusted notebook: trust it"


def quick_start_cells():
    """The README's quick start, one statement per cell (its statements are one line each)."""
    text = README.read_text(encoding="utf-8")
    section = text.split("## Quick start", 1)[1].split("\n## ", 1)[0]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    return [line.strip() for line in code.splitlines() if line.strip() and not line.lstrip().startswith("#")]


DASHBOARD_CELLS = [
    "from quorlin import ModelZoo\nfrom quorlin.dashboard.experiment import Experiment\n"
    'exp = Experiment(name="lab-walk")\nexp.data_load(ds)',
    'zoo = ModelZoo(exp.ds, experiment_name=exp.ds.name + ":" + exp.name)\n'
    'zoo.add_model(model, name="xgb")\nexp.register_model("xgb", zoo)',
    "exp.data_summary()",
    "exp.model_train()",
    "exp.model_test()",
]


# The open notebook as JupyterLab holds it: its kernel's state, each code cell's execution count,
# whether a cell still runs, and the errors of the cells' outputs.
NOTEBOOK_STATE = """
var app = window.jupyterapp;
var panel = app && app.shell ? app.shell.currentWidget : null;
if (!panel || !panel.content || !panel.content.widgets || !panel.sessionContext) { return null; }
var session = panel.sessionContext.session;
var cells = panel.content.widgets.filter(function (cell) { return cell.model.type === 'code'; });
var errors = [];
cells.forEach(function (cell) {
  cell.model.outputs.toJSON().forEach(function (output) {
    if (output.output_type === 'error') { errors.push(output.ename + ': ' + output.evalue); }
  });
});
return {
  kernel: session && session.kernel ? session.kernel.status : null,
  counts: cells.map(function (cell) { return cell.model.executionCount; }),
  running: cells.some(function (cell) {
    var prompt = cell.node.querySelector('.jp-InputPrompt');
    return prompt && prompt.textContent.indexOf('*') >= 0;
  }),
  errors: errors,
  dirty: panel.context.model.dirty
};
"""

# What the open notebook shows (other notebooks stay open in tabs of their own): output frames,
# the charts drawn in them (an ECharts instance on a painted canvas, asked of the frame's own
# ECharts), the charts drawn in the notebook itself (panels show theirs there; an output that loads
# ECharts from the network runs a copy of its own, so an instance is known by the id that ECharts
# writes on its element),
# the rendered panels and the trust notes shown in their place.
PAGE_COUNTS = """
var root = window.jupyterapp.shell.currentWidget.node;
function direct(node) {
  return Array.prototype.filter.call(node.querySelectorAll('[_echarts_instance_]'), function (element) {
    return element.getAttribute('_echarts_instance_') && element.querySelector('canvas');
  }).length;
}
var frames = Array.prototype.slice.call(root.querySelectorAll('.jp-OutputArea-output iframe'));
var framed = 0;
frames.forEach(function (frame) {
  var win = frame.contentWindow;
  var dom = win && win.document.querySelector('[_echarts_instance_]');
  if (dom && win.echarts && win.echarts.getInstanceByDom(dom) && dom.querySelector('canvas')) { framed++; }
});
var note = arguments[0];
var notes = 0, copies = 0;
Array.prototype.forEach.call(root.querySelectorAll('.jp-OutputArea-output'), function (output) {
  var shown = output.innerText.split(note).length - 1;  // shown text: a frame's own text is not shown
  notes += shown > 0 ? 1 : 0;
  copies += shown;
});
return {frames: frames.length, framed: framed, direct: direct(root),
        panels: root.querySelectorAll('.jp-OutputArea-output .v-navigation-drawer').length, notes: notes,
        note_copies: copies};
"""


def _wait(condition, timeout, what, details=lambda: ""):
    deadline = time.time() + timeout
    value = condition()
    while not value and time.time() < deadline:
        time.sleep(0.5)
        value = condition()
    assert value, what + " " + str(details())
    return value


# On a busy machine (a load of 40 on a few cores) a kernel starts, and a reloaded page gets the
# kernel's widgets back, minutes late: every wait is for what it counts, with room for that.
PATIENCE = 600

# Where an element would take a user's click now, or null: shown, enabled, in the view and on top
# at its middle (not under another dialog, still closing, or an overlay).
CLICK_POINT = """
var element = arguments[0];
if (!element || !element.isConnected) { return null; }
if (element.disabled || element.classList.contains('v-btn--disabled') || element.getAttribute('aria-disabled') === 'true') {
  return null; }
element.scrollIntoView({block: 'center', inline: 'center'});
var box = element.getBoundingClientRect();
if (box.width < 1 || box.height < 1) { return null; }
var x = box.left + box.width / 2, y = box.top + box.height / 2;
var top = element.ownerDocument.elementFromPoint(x, y);
if (!top || !(top === element || element.contains(top))) { return null; }
return [Math.round(box.left), Math.round(box.top), Math.round(box.width), Math.round(box.height)];
"""


def click_when_ready(page, find, what, timeout=PATIENCE, details=lambda: ""):
    """Click what ``find()`` gives (a page element, or None while there is none) once a user could:
    it is shown, enabled and on top, and has stood still for one poll (a dialog that opens grows
    into place). Waits for the element itself, not for a sign that it should be there; clicks
    again when the page replaced it between the check and the click. A failure says ``what``
    and what ``details()`` tells of the page."""
    from selenium.common.exceptions import (ElementClickInterceptedException, ElementNotInteractableException,
                                            StaleElementReferenceException)

    deadline = time.time() + timeout
    last = None
    while True:
        try:
            element = find()
            where = page.execute_script(CLICK_POINT, element) if element is not None else None
            if where is not None and where == last:
                element.click()
                return element
            last = where
        except (StaleElementReferenceException, ElementClickInterceptedException, ElementNotInteractableException):
            last = None
        assert time.time() < deadline, what + " could not be clicked " + str(details())
        time.sleep(0.5)


def _open(page, lab, notebook):
    """Open (or reload) the notebook and wait until its kernel is idle."""
    page.get(lab.url(notebook))

    def ready():
        state = page.execute_script(NOTEBOOK_STATE)
        return state if state and state["kernel"] == "idle" else None

    return _wait(ready, PATIENCE, "the notebook did not open with an idle kernel:", lab.log_text)


def _counts(page, expected, timeout=PATIENCE, settle=3.0):
    """The page counts once they are ``expected(counts)`` (a test of them) and have not changed
    for ``settle`` seconds, every output frame having come into view; fails with what was counted
    meanwhile when they never are."""
    seen = []

    def counted():
        # A frame loads its page once it comes near the view (again after a reload).
        page.execute_script("""
          window.jupyterapp.shell.currentWidget.node.querySelectorAll('.jp-OutputArea-output iframe')
            .forEach(function (frame) { if (!frame.contentWindow || !frame.contentWindow.echarts) {
              frame.scrollIntoView({block: 'center'}); } });""")
        now = page.execute_script(PAGE_COUNTS, NOTE)
        if not seen or seen[-1][1] != now:
            seen.append((time.time() - start, now))
        return now if expected(now) and time.time() - start - seen[-1][0] >= settle else None

    start = time.time()
    return _wait(counted, timeout, "the page never showed what was expected; counts seen (seconds, counts):",
                 lambda: [(round(at), counts) for at, counts in seen])


def _write_notebook(lab, name, cells):
    """A notebook of ``cells`` (code sources) on the test kernel, written into the lab's folder; its path."""
    book = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(source) for source in cells])
    book.metadata["kernelspec"] = {"name": KERNEL, "display_name": "quorlin test", "language": "python"}
    path = lab.root / name
    nbformat.write(book, path)
    return path


def _run_all(page, lab, name, cells):
    """Write the notebook, open it in the page and start running all its cells."""
    _write_notebook(lab, name, cells)
    _open(page, lab, name)
    page.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells');")


def _run_all_and_wait(page, lab, name, cells):
    """Run all the cells of a new notebook; the notebook's state once every cell has run, or once
    one has failed (its errors are then listed in the state)."""
    _run_all(page, lab, name, cells)

    def done():
        state = page.execute_script(NOTEBOOK_STATE)
        finished = state and state["kernel"] == "idle" and not state["running"] and all(state["counts"])
        return state if state and (state["errors"] or finished) else None

    return _wait(done, 2 * PATIENCE, "the cells did not all run:", lambda: page.execute_script(NOTEBOOK_STATE))


def test_quick_start_and_dashboard_draw_in_jupyterlab_and_after_a_reload(lab, page):
    cells = quick_start_cells() + DASHBOARD_CELLS
    state = _run_all_and_wait(page, lab, "walk.ipynb", cells)
    assert state["errors"] == [] and len(state["counts"]) == len(cells)
    page.execute_script("window.jupyterapp.commands.execute('docmanager:save');")
    _wait(lambda: not page.execute_script(NOTEBOOK_STATE)["dirty"], PATIENCE, "the notebook was not saved")

    # accuracy.plot(display=True) shows its six charts once, each drawn in its frame, and the three
    # panels draw their charts.
    shown = _counts(page, lambda now: (now["frames"], now["framed"], now["notes"], now["panels"]) == (6, 6, 0, 3)
                    and now["direct"] >= 1)

    saved = json.loads((lab.root / "walk.ipynb").read_text(encoding="utf-8"))
    plot_cell = next(cell for cell in saved["cells"]
                     if "".join(cell["source"]).startswith("accuracy.plot(display=True)"))
    assert len(plot_cell["outputs"]) == 1

    _open(page, lab, "walk.ipynb")  # reloaded: the saved, signed outputs and the kernel's widgets
    _counts(page, lambda now: now == shown)


def test_notebook_executed_elsewhere_shows_the_trust_note_until_trusted(lab, page):
    # One output of one chart, one of three: each says once that its charts need trust.
    code = ("import lumaplot\nfrom quorlin.utils.results import ValidationResult\n"
            "bars = lumaplot.barplot(['a', 'b', 'c'], [3, 1, 2]).render()\n"
            "ValidationResult('bars', options={%s}).plot()")
    cells = [code % "'bars': bars", code % "'a': bars, 'b': bars, 'c': bars"]
    path = _write_notebook(lab, "elsewhere.ipynb", cells)
    done = execute_notebook(lab, path, PATIENCE)
    assert done.returncode == 0, done.stderr[-3000:]
    output = nbformat.read(path, as_version=4).cells[0].outputs[0]
    assert "jupyter trust NOTEBOOK" in output["data"]["text/plain"]

    _open(page, lab, "elsewhere.ipynb")
    # Untrusted, JupyterLab drops the frames and their scripts; the text the frames held stays.
    _counts(page, lambda now: (now["frames"], now["notes"], now["note_copies"]) == (0, 2, 2))

    # What the README says to do: jupyter trust NOTEBOOK, then open it again.
    trusted = subprocess.run([sys.executable, "-m", "nbformat.sign", str(path)], env=lab.env,
                             capture_output=True, text=True, timeout=PATIENCE)
    assert trusted.returncode == 0, trusted.stderr
    _open(page, lab, "elsewhere.ipynb")
    _counts(page, lambda now: (now["frames"], now["framed"], now["notes"]) == (4, 4, 0))
