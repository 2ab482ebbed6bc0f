"""How an upload in the registry hub's Upload Data dialog ends, in JupyterLab (headless Chromium):
the same file chosen twice (each upload's progress from 0), the dialog closed as soon as Register
is pressed (the hub says the file is registered) and the page reloaded during an upload (the
kernel gives the upload up once no chunk comes, and the dialog says so).

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py): its commands
act on the notebook last focused, so this notebook is the only one the page holds.
"""
import subprocess
import sys
import time

import pandas as pd

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    CLICK_POINT, NOTEBOOK_STATE, PATIENCE, _open, _run_all_and_wait, _wait, click_when_ready, lab, page, pytestmark)
from test_panels_follow_changes_in_jupyterlab import _click_tab
from test_upload_in_jupyterlab import BIG, CELLS, DIALOG, GOOD, HUB, UPLOAD_BUTTON, _csv, _registered


def _registered_names(lab):
    code = ("import sys\nfrom quorlin import DataSet\n"
            "sys.stdout.write('\\n'.join(DataSet().list_registered_data()['Name'].tolist()))")
    done = subprocess.run([sys.executable, "-c", code], env=lab.env, capture_output=True, text=True,
                          timeout=PATIENCE)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.split("\n")


# The hub's alerts above its content (type and text).
HUB_ALERTS = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var out = cells[arguments[0]].node.querySelector('.jp-Cell-outputWrapper');
var drawer = out && out.querySelector('.v-navigation-drawer');
if (!drawer) { return null; }
return Array.prototype.map.call(drawer.parentElement.children[1].querySelectorAll('.v-alert'), function (alert) {
  return [alert.classList.contains('error') ? 'error' : alert.classList.contains('info') ? 'info' : 'other',
          alert.innerText.trim()]; });
"""

# Register pressed and the dialog closed at once, by its Escape key: the kernel hears the close
# before the page sends the first chunk.
REGISTER_AND_CLOSE = """
var dialog = Array.prototype.find.call(document.querySelectorAll('.v-dialog'), function (node) {
  return node.offsetParent !== null && node.querySelector('input[type=file]'); });
var button = Array.prototype.find.call(dialog.querySelectorAll('button'), function (node) {
  return node.innerText.trim().toUpperCase() === 'REGISTER'; });
button.click();
dialog.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', keyCode: 27, bubbles: true}));
"""

# Register pressed; the answer once the first chunks have come (the page is then reloaded).
REGISTER_AND_WAIT = """
var done = arguments[arguments.length - 1];
var dialog = Array.prototype.find.call(document.querySelectorAll('.v-dialog'), function (node) {
  return node.offsetParent !== null && node.querySelector('input[type=file]'); });
var button = Array.prototype.find.call(dialog.querySelectorAll('button'), function (node) {
  return node.innerText.trim().toUpperCase() === 'REGISTER'; });
button.click();
var started = Date.now();
(function look() {
  var bar = dialog.querySelector('.v-progress-linear');
  var value = bar ? parseFloat(bar.getAttribute('aria-valuenow')) : 0;
  if (value > 0 || Date.now() - started > 50000) { done(value); }
  else { setTimeout(look, 20); }
})();
"""


def _save(page):
    page.execute_script("window.jupyterapp.commands.execute('docmanager:save');")
    _wait(lambda: not page.execute_script(NOTEBOOK_STATE)["dirty"], PATIENCE, "the notebook was not saved")


def _answered(page, test, what):
    return _wait(lambda: (lambda now: now if now and test(now) else None)(page.execute_script(DIALOG)), PATIENCE,
                 what, lambda: page.execute_script(DIALOG))


NAME_INPUT = """
var dialog = Array.prototype.find.call(document.querySelectorAll('.v-dialog'), function (node) {
  return node.offsetParent !== null && node.querySelector('input[type=file]'); });
var field = Array.prototype.find.call(dialog.querySelectorAll('.v-text-field'), function (field) {
  return field.innerText.indexOf('Data Name') >= 0; });
return field.querySelector('input');
"""


def _choose(page, path, stem):
    """Choose ``path`` in the open dialog, once the kernel heard the choice (the name proposed, the
    dialog's words of the file before gone, Register on)."""
    dialog = _wait(lambda: page.execute_script(DIALOG), PATIENCE, "the dialog did not open")
    page.execute_script("window.__quorlinProgress.length = 0;")
    dialog["file"].send_keys(str(path))
    _answered(page, lambda now: now["name"] == stem and not now["said"] and not now["off"],
              "the choice of " + stem + " was not heard:")


def test_an_upload_chosen_twice_closed_or_reloaded_says_how_it_ended(lab, page, tmp_path):
    state = _run_all_and_wait(page, lab, "upload-ends.ipynb", CELLS)
    assert state["errors"] == []
    _click_tab(page, HUB, "DataSet")
    _save(page)  # a reload shows the saved outputs, and the kernel's widgets in them
    click_when_ready(page, lambda: page.execute_script(UPLOAD_BUTTON), "the Upload Data button")

    # The same file chosen twice: each upload's progress starts at 0 and counts its chunks.
    big = tmp_path / "big.csv"
    big.write_bytes(_csv(BIG))
    for name in ("big", "big-again"):
        _choose(page, big, "big")
        if name != "big":
            from selenium.webdriver.common.keys import Keys

            field = page.execute_script(NAME_INPUT)
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(name)
            _answered(page, lambda now: now["name"] == name, "the name was not typed:")
        page.execute_script("window.__quorlinProgress.length = 0;")
        click_when_ready(page, lambda: page.execute_script(DIALOG)["register"], "Register")
        now = _answered(page, lambda now: now["said"] and not now["busy"], "big.csv was not answered:")
        steps = [int(float(value)) for value in now["progress"] if value is not None]
        assert now["said"] == ["Data Registered"], now["said"]
        assert steps and steps[0] < 100 and steps[-1] == 100 and len(set(steps) - {0, 100}) >= 3, now["progress"]
        pd.testing.assert_frame_equal(_registered(lab, name), BIG, check_dtype=False)

    # The dialog closed as soon as Register is pressed: the hub says that the file is registered.
    closed = tmp_path / "closed.csv"
    closed.write_bytes(_csv(GOOD))
    _choose(page, closed, "closed")
    _answered(page, lambda now: now["register"] is not None and page.execute_script(CLICK_POINT, now["register"]),
              "Register could not be pressed:")
    page.execute_script(REGISTER_AND_CLOSE)
    said = ("Data Registered: The file 'closed.csv', uploaded in the Upload Data dialog, is registered as the data "
            "set 'closed'.")
    _wait(lambda: ["info", said] in (page.execute_script(HUB_ALERTS, HUB) or []), PATIENCE,
          "the hub did not say the upload's end:", lambda: page.execute_script(HUB_ALERTS, HUB))
    assert page.execute_script(DIALOG) is None
    pd.testing.assert_frame_equal(_registered(lab, "closed"), GOOD, check_dtype=False)

    # The page reloaded during an upload: the kernel gives it up, and the dialog says so.
    huge = tmp_path / "huge.csv"
    huge.write_bytes(b"a,y\n" + b"1,0\n" * (25 * 1024 * 1024))
    click_when_ready(page, lambda: page.execute_script(UPLOAD_BUTTON), "the Upload Data button")
    _choose(page, huge, "huge")
    _answered(page, lambda now: now["register"] is not None and page.execute_script(CLICK_POINT, now["register"]),
              "Register could not be pressed:")
    assert 0 < page.execute_async_script(REGISTER_AND_WAIT) < 100
    reloaded = time.time()
    _open(page, lab, "upload-ends.ipynb")
    _wait(lambda: page.execute_script(HUB_ALERTS, HUB) is not None, PATIENCE, "the reloaded page did not show the hub")
    if page.execute_script(DIALOG) is None:
        click_when_ready(page, lambda: page.execute_script(UPLOAD_BUTTON), "the Upload Data button")
    now = _answered(page, lambda now: now["said"] and not now["busy"], "the reloaded upload was not given up:")
    assert now["said"][0].startswith("The upload of 'huge.csv' stopped: the page sent no part of it for 10 seconds")
    assert now["off"] and now["name"] == "huge"
    print("the reloaded upload was given up and said %.1f s after the reload" % (time.time() - reloaded))
    assert "huge" not in _registered_names(lab)
