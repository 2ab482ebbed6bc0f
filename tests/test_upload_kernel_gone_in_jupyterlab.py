"""The Upload Data dialog of a registry hub in JupyterLab (headless Chromium) whose kernel goes
mid-upload, restarted and then killed: the dialog says so within seconds and frees its button,
with nothing registered.

The page reads each part of a chosen file a quarter of a second late (as in the two notebooks'
test). A JupyterLab of its own (the fixtures of the notebook walk, one server per module).
"""
import os
import signal
import time

from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    NOTEBOOK_STATE, PATIENCE, _wait, lab, page, pytestmark)
from test_panels_follow_changes_in_jupyterlab import _click_tab
from test_upload_ends_in_jupyterlab import _registered_names
from test_upload_kernels_in_jupyterlab import HUB_CELL, _dialog, _slow_file, _start, _upload


def _restart(page, lab, name):
    page.execute_script("window.jupyterapp.shell.currentWidget.sessionContext.session.kernel.restart();")


def _kill(page, lab, name):
    os.kill(int((lab.root / ("kernel-%s.pid" % name)).read_text()), signal.SIGKILL)


def test_an_upload_whose_kernel_goes_says_so_and_frees_its_button(lab, page, tmp_path):
    _start(page, lab, "gone")
    for road, end in (("restarted", _restart), ("killed", _kill)):
        if road != "restarted":
            # The hub shown anew by the kernel that came after.
            _wait(lambda: (page.execute_script(NOTEBOOK_STATE) or {}).get("kernel") == "idle", PATIENCE,
                  "the kernel did not come back")
            page.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells');")
            _wait(lambda: (lambda state: state and state["kernel"] == "idle" and not state["running"]
                           and all(state["counts"]))(page.execute_script(NOTEBOOK_STATE)), PATIENCE,
                  "the cells did not all run again:", lambda: page.execute_script(NOTEBOOK_STATE))
            _click_tab(page, HUB_CELL, "DataSet")
        name = "gone-" + road
        _upload(page, _slow_file(tmp_path, name))
        ended = time.time()
        end(page, lab, "gone")
        now = _dialog(page, lambda now: now["said"] and not now["busy"], "the upload's end was not said:")
        print("the upload's end was said %.1f s after the kernel was %s" % (time.time() - ended, road))
        assert now["said"] == ["The upload of '%s.csv' stopped: the notebook's kernel restarted or stopped before "
                               "it ended. Nothing is registered: run the cell again to upload the file." % name], now
        assert now["off"] and now["progress"] is None
        assert name not in _registered_names(lab)
