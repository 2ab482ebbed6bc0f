"""The Upload Data dialog of a registry hub in JupyterLab (headless Chromium) beside another
notebook's hub: each notebook's dialog shows only with its own notebook and uploads to its own
kernel; an upload cut by another file chosen in its field says so, with nothing registered.

The page reads each part of a chosen file a quarter of a second late, as from a slow disk, so that
an upload lasts long enough to be cut. A JupyterLab of its own (the fixtures of the notebook walk,
one server per module).
"""
import pandas as pd

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    CLICK_POINT, NOTEBOOK_STATE, PATIENCE, _run_all_and_wait, _wait, _write_notebook, click_when_ready, lab, page,
    pytestmark)
from test_panels_follow_changes_in_jupyterlab import _click_tab
from test_tab_pages_in_jupyterlab import save_all
from test_upload_ends_in_jupyterlab import _registered_names
from test_upload_in_jupyterlab import GOOD, HUB, _csv, _registered

CELLS = ["import os\nopen('kernel-%s.pid' % NAME, 'w').write(str(os.getpid()))",
         "from quorlin.dashboard.api import registry_hub\nregistry_hub()"]
HUB_CELL = HUB + 1

# The page's reads of a chosen file's parts, each a quarter of a second late.
SLOW_READS = """
if (!window.__quorlinFastRead) {
  window.__quorlinFastRead = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () {
    var blob = this;
    return new Promise(function (done) { setTimeout(done, 250); }).then(function () {
      return window.__quorlinFastRead.call(blob); });
  };
}
"""

# Whether an element is drawn where a user sees it: shown, not hidden with its notebook, of a size.
SEEN = """
function seen(node) {
  var box = node.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && node.checkVisibility({contentVisibilityAuto: true,
    opacityProperty: true, visibilityProperty: true});
}
"""

# Every Upload Data dialog that the page draws, with the notebook that holds it (its path, or
# null outside every notebook), its texts shown and its button's state.
DIALOGS = SEEN + """
var notebooks = Array.prototype.slice.call(document.querySelectorAll('.jp-NotebookPanel'));
var current = window.jupyterapp.shell.currentWidget;
return Array.prototype.filter.call(document.querySelectorAll('.v-dialog'), function (node) {
  return node.querySelector('input[type=file]') && seen(node); }).map(function (node) {
  var holder = notebooks.find(function (panel) { return panel.contains(node); });
  var button = Array.prototype.find.call(node.querySelectorAll('button'), function (button) {
    return button.innerText.trim().toUpperCase() === 'REGISTER'; });
  var texts = Array.prototype.filter.call(node.parentElement.querySelectorAll('.v-snack__wrapper, .v-alert'),
    function (text) { return seen(text); }).map(function (text) { return text.innerText.trim(); });
  var bar = node.querySelector('.v-progress-linear');
  return {current: !!holder && current.node.contains(node), held: !!holder, said: texts,
          busy: !!(button && button.classList.contains('v-btn--loading')), off: !!(button && button.disabled),
          progress: bar && seen(bar) ? parseFloat(bar.getAttribute('aria-valuenow')) : null,
          file: node.querySelector('input[type=file]'), register: button || null};
});
"""

# The current notebook's Upload Data button.
UPLOAD_BUTTON = SEEN + """
return Array.prototype.find.call(window.jupyterapp.shell.currentWidget.node.querySelectorAll('button'),
  function (node) { return seen(node) && node.innerText.trim().toUpperCase() === 'UPLOAD DATA'; }) || null;
"""

OPEN_BESIDE = "window.jupyterapp.commands.execute('docmanager:open', {path: arguments[0]});"
SHOW = """
var path = arguments[0];
var found = Array.prototype.find.call(Array.from(window.jupyterapp.shell.widgets('main')), function (widget) {
  return widget.context && widget.context.path === path; });
if (!found) { return false; }  // the notebook asked for is not open yet
window.jupyterapp.shell.activateById(found.id);
return window.jupyterapp.shell.currentWidget === found;
"""


def _dialog(page, test, what):
    """The one dialog drawn, once ``test(dialog)`` holds."""
    def drawn():
        now = page.execute_script(DIALOGS)
        return now[0] if len(now) == 1 and test(now[0]) else None

    return _wait(drawn, PATIENCE, what, lambda: page.execute_script(DIALOGS))


def _start(page, lab, name, first=True, shown=lambda: None):
    """Run a notebook named ``name`` with its hub on its DataSet tab, in the page beside those open;
    ``shown()`` is called once it shows, before any click in it."""
    cells = [CELLS[0].replace("NAME", repr(name))] + CELLS[1:]
    if first:
        _run_all_and_wait(page, lab, name + ".ipynb", cells)
    else:
        _write_notebook(lab, name + ".ipynb", cells)
        # The page names a notebook by its path from the server's root: the module's folder first.
        page.execute_script(OPEN_BESIDE, lab.name + "/" + name + ".ipynb")
        _wait(lambda: page.execute_script(SHOW, lab.name + "/" + name + ".ipynb") and (lambda state: state and state["kernel"] == "idle")(
            page.execute_script(NOTEBOOK_STATE)), PATIENCE, "the notebook " + name + " did not open")
        page.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells');")
        _wait(lambda: (lambda state: state and state["kernel"] == "idle" and not state["running"]
                       and all(state["counts"]))(page.execute_script(NOTEBOOK_STATE)), PATIENCE,
              "the cells did not all run:", lambda: page.execute_script(NOTEBOOK_STATE))
    assert page.execute_script(NOTEBOOK_STATE)["errors"] == []
    shown()
    page.execute_script(SLOW_READS)
    _click_tab(page, HUB_CELL, "DataSet")


def _upload(page, path, wait_for_start=True):
    """Choose ``path`` in the dialog of the current notebook and press Register; the dialog once
    the first parts have come."""
    if not page.execute_script(DIALOGS):
        click_when_ready(page, lambda: page.execute_script(UPLOAD_BUTTON), "the Upload Data button")
    dialog = _dialog(page, lambda now: now["current"], "the dialog did not open:")
    dialog["file"].send_keys(str(path))
    _dialog(page, lambda now: now["register"] is not None and not now["off"]
            and page.execute_script(CLICK_POINT, now["register"]), "Register could not be pressed:")
    click_when_ready(page, lambda: (page.execute_script(DIALOGS) or [{}])[0].get("register"), "Register")
    if wait_for_start:
        return _dialog(page, lambda now: now["busy"] and (now["progress"] or 0) > 0, "the upload did not start:")
    return None


def _slow_file(tmp_path, name, parts=40):
    """A CSV file of about ``parts`` parts of 2 MiB, ten seconds' upload from the slowed page."""
    path = tmp_path / (name + ".csv")
    path.write_bytes(b"a,y\n" + b"1,0\n" * (parts * 512 * 1024))
    return path


def test_each_notebooks_dialog_shows_with_its_notebook_and_a_cut_upload_says_so(lab, page, tmp_path):
    _start(page, lab, "first")
    _upload(page, _slow_file(tmp_path, "first-big"))
    # Another notebook opened over the first (no click yet, which would close the first one's
    # dialog): the first one's dialog, still uploading, is not drawn over it.
    def no_dialog():
        assert page.execute_script(DIALOGS) == [], "the first notebook's dialog is drawn over the second"

    _start(page, lab, "second", first=False, shown=no_dialog)
    good = tmp_path / "second-good.csv"
    good.write_bytes(_csv(GOOD))
    _upload(page, good, wait_for_start=False)
    now = _dialog(page, lambda now: now["said"] and not now["busy"], "the second upload was not answered:")
    assert now["current"] and now["said"] == ["Data Registered"], now
    pd.testing.assert_frame_equal(_registered(lab, "second-good"), GOOD, check_dtype=False)

    # Back to the first notebook: its upload went on to its own kernel (the clicks in the other
    # notebook closed its dialog, as a click beside a dialog does), and a file chosen in its
    # field while an upload of its own runs cuts that upload, which says so.
    _wait(lambda: page.execute_script(SHOW, lab.name + "/first.ipynb"), PATIENCE, "the first notebook did not show again")
    _wait(lambda: "first-big" in _registered_names(lab), PATIENCE, "the first upload was not registered")
    _upload(page, _slow_file(tmp_path, "first-cut"))
    cut = _dialog(page, lambda now: True, "no dialog")
    cut["file"].send_keys(str(good))
    now = _dialog(page, lambda now: now["said"] and not now["busy"], "the cut upload was not said:")
    assert now["said"] == ["The upload of 'first-cut.csv' stopped: a file was chosen in the field before it "
                           "ended. Nothing is registered: press the button again to upload the file chosen now."], now
    assert not now["off"]  # the file chosen now can be registered
    assert "first-cut" not in _registered_names(lab)
    save_all(page)
