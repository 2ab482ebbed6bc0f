"""The registry hub's Upload Data dialog in JupyterLab (headless Chromium) with the kernel the
environment installs: a file chosen in the dialog's field reaches the kernel in 2 MiB chunks, with
the field's progress bar, and is registered; a file the reader refuses is said in the dialog; the
dialog stays usable after each.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py).
"""
import io
import subprocess
import sys

import pandas as pd
import pytest

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, click_when_ready, lab, page, pytestmark)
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
