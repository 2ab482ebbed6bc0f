"""The registry hub's Upload Data dialog in JupyterLab (headless Chromium) with the kernel the
environment installs: a file chosen in the dialog's field reaches the kernel in 2 MiB chunks, with
the field's progress bar, and is registered; a file the reader refuses is said in the dialog; the
dialog stays usable after each.

A JupyterLab of its own (the fixtures of the notebook walk, one server per module).
"""
import io
import subprocess
import sys
import time

import pandas as pd
import pytest

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    CLICK_POINT, NOTEBOOK_STATE, PATIENCE, _run_all_and_wait, _wait, click_when_ready, lab, page, pytestmark)
from test_panels_follow_changes_in_jupyterlab import _click_tab

CELLS = ["from quorlin.dashboard.api import registry_hub\nregistry_hub()"]
HUB = 0

# The open Upload Data dialog: its file field, its name field, its Register button, the texts of
# its snackbars shown and every value its progress bar took since the watch began (the watch is
# set once, on the page).
DIALOG = """
var dialog = Array.prototype.find.call(document.querySelectorAll('.v-dialog'), function (node) {
  return node.offsetParent !== null && node.querySelector('input[type=file]'); });
if (!dialog) { return null; }
if (!window.__quorlinProgress) {
  window.__quorlinProgress = [];
  new MutationObserver(function () {
    var bar = document.querySelector('.v-dialog .v-progress-linear');
    if (bar) {
      var value = bar.getAttribute('aria-valuenow');
      var seen = window.__quorlinProgress;
      if (seen[seen.length - 1] !== value) { seen.push(value); }
    }
  }).observe(document.body, {subtree: true, childList: true, attributes: true});
}
var button = Array.prototype.find.call(dialog.querySelectorAll('button'), function (node) {
  return node.innerText.trim().toUpperCase() === 'REGISTER'; });
var texts = Array.prototype.map.call(dialog.parentElement.querySelectorAll('.v-snack__wrapper'), function (node) {
  return node.offsetParent !== null ? node.innerText.trim() : null; }).filter(function (text) { return text; });
var name = Array.prototype.find.call(dialog.querySelectorAll('.v-text-field'), function (field) {
  return field.innerText.indexOf('Data Name') >= 0; });
return {file: dialog.querySelector('input[type=file]'), register: button || null,
        busy: !!(button && button.classList.contains('v-btn--loading')), off: !!(button && button.disabled),
        name: name ? name.querySelector('input').value : null, said: texts,
        progress: window.__quorlinProgress.slice()};
"""

UPLOAD_BUTTON = """
return Array.prototype.find.call(document.querySelectorAll('button'), function (node) {
  return node.offsetParent !== null && node.innerText.trim().toUpperCase() === 'UPLOAD DATA'; }) || null;
"""


def _good_table(rows):
    frame = pd.DataFrame({"x": range(rows), "label": ["row-%09d" % index for index in range(rows)]})
    frame["y"] = frame["x"] % 2
    return frame


def _csv(frame):
    return frame.to_csv(index=False).encode("utf-8")


GOOD = _good_table(50)
# Several chunks: a little over 9 MiB, so five chunks of at most 2 MiB.
BIG = _good_table(380_000)

# (file name, bytes, what the dialog says, the frame registered or None)
FILES = [
    ("good.csv", _csv(GOOD), "Data Registered", GOOD),
    ("rows.csv", b"a,b,y\n1,2,0\n3,4,5,6\n2,3,1\n",
     "The file is not well-formed CSV: Error tokenizing data. C error: Expected 3 fields in line 3, saw 4", None),
    ("wide.csv", "a,b\n1,2\n".encode("utf-16"),
     "The file is not UTF-8 text (byte 0xff at position 0): save it as a UTF-8 CSV file.", None),
    # A byte-order mark, as spreadsheet programs write: the first column keeps its name.
    ("marked.csv", b"\xef\xbb\xbf" + _csv(GOOD), "Data Registered", GOOD),
    ("big.csv", _csv(BIG), "Data Registered", BIG),
]


def _registered(lab, name):
    """The raw frame the store holds for the data set ``name``, read in a process of its own."""
    code = ("import sys\nfrom quorlin import DataSet\nds = DataSet()\nds.load_registered_data(sys.argv[1])\n"
            "sys.stdout.write(ds.raw_data.to_csv(index=False))")
    done = subprocess.run([sys.executable, "-c", code, name], env=lab.env, capture_output=True, text=True,
                          timeout=PATIENCE)
    assert done.returncode == 0, done.stderr[-3000:]
    return pd.read_csv(io.StringIO(done.stdout))


def _registered_names(lab):
    code = ("import sys\nfrom quorlin import DataSet\n"
            "sys.stdout.write('\\n'.join(DataSet().list_registered_data()['Name'].tolist()))")
    done = subprocess.run([sys.executable, "-c", code], env=lab.env, capture_output=True, text=True,
                          timeout=PATIENCE)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.split("\n")


def test_files_chosen_in_the_upload_dialog_reach_the_kernel(lab, page, tmp_path):
    state = _run_all_and_wait(page, lab, "upload.ipynb", CELLS)
    assert state["errors"] == []
    _click_tab(page, HUB, "DataSet")
    click_when_ready(page, lambda: page.execute_script(UPLOAD_BUTTON), "the Upload Data button")
    for name, content, said, frame in FILES:
        path = tmp_path / name
        path.write_bytes(content)
        dialog = _wait(lambda: page.execute_script(DIALOG), PATIENCE, "the dialog did not open")
        page.execute_script("window.__quorlinProgress.length = 0;")
        dialog["file"].send_keys(str(path))
        stem = name[:-4]
        # The choice takes away what the dialog said of the file before.
        click_when_ready(page, lambda: (lambda now: now and now["name"] == stem and not now["said"]
                                        and now["register"])(page.execute_script(DIALOG)), "Register for " + name)
        now = _wait(lambda: (lambda now: now if now and now["said"] and not now["busy"] else None)(
            page.execute_script(DIALOG)), PATIENCE, name + " was not answered:", lambda: page.execute_script(DIALOG))
        assert now["said"] == [said], name
        if frame is None:
            continue
        # The field counted the chunks as they came (the big file's five, each a step of the bar).
        steps = [int(float(value)) for value in now["progress"] if value is not None]
        assert steps and steps[-1] == 100, (name, now["progress"])
        if len(content) > 8 * 1024 * 1024:
            assert len(set(steps) - {0, 100}) >= 3, now["progress"]
        pd.testing.assert_frame_equal(_registered(lab, stem), frame, check_dtype=False)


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

# Register pressed, and the page reloaded as soon as the first chunks have come.
REGISTER_AND_RELOAD = """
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
  if (value > 0 || Date.now() - started > 50000) { done(value); setTimeout(function () { location.reload(); }, 0); }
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
    assert 0 < page.execute_async_script(REGISTER_AND_RELOAD) < 100
    reloaded = time.time()
    _wait(lambda: (page.execute_script(NOTEBOOK_STATE) or {}).get("kernel") == "idle"
          and page.execute_script(HUB_ALERTS, HUB) is not None, PATIENCE, "the reloaded page did not show the hub")
    if page.execute_script(DIALOG) is None:
        click_when_ready(page, lambda: page.execute_script(UPLOAD_BUTTON), "the Upload Data button")
    now = _answered(page, lambda now: now["said"] and not now["busy"], "the reloaded upload was not given up:")
    assert now["said"][0].startswith("The upload of 'huge.csv' stopped: the page sent no part of it for 10 seconds")
    assert now["off"] and now["name"] == "huge"
    print("the reloaded upload was given up and said %.1f s after the reload" % (time.time() - reloaded))
    assert "huge" not in _registered_names(lab)
