"""Dashboard charts in JupyterLab (headless Chromium) at the common laptop sizes, also in a split
view; last, the saved notebook opened again once its kernel has stopped draws its charts without
calling the chart server that has gone (see chart_sizes_lab.py)."""
import json
import shutil
import tempfile

import pytest

pytest.importorskip("jupyterlab")
pytest.importorskip("ipykernel")

from chart_sizes_lab import (  # noqa: E402,F401  (the lab fixture serves this module)
    EXPLAIN, HEAT, LAPTOP, LEAST_CHART, LONG_NAMES, WIDE_LAPTOP, _TOOLTIP, _chromium, _fits,
    _open_notebook, _opened, _wait, faults_of, lab)


# Opens a launcher beside the notebook (JupyterLab's split view); the launcher is kept to close it.
_SPLIT = """
var app = window.jupyterapp;
var notebook = Array.from(app.shell.widgets('main')).filter(function (w) { return w.content && w.sessionContext; })[0];
return app.commands.execute('launcher:create').then(function (launcher) {
  app.shell.add(launcher, 'main', {mode: 'split-right', ref: notebook.id});
  window.__launcher = launcher;
  return true;
});
"""


class TestLaptopWindows:
    """1280 x 720 (the notebook 952 pixels wide beside the file browser), then the notebook in a
    split view beside a launcher, then 1366 x 768; last, the saved notebook opened again once its
    kernel has stopped."""

    @pytest.fixture(scope="class")
    def notebook(self, lab):
        yield from _opened(lab, LAPTOP)

    def test_charts_fit_their_cards_and_their_parts_stand_apart(self, notebook):
        # Before, the drawer stayed beside the content and two-column cards drew 231-pixel charts:
        # the reliability tab's density title was cut on the left and under the toolbox, the
        # binning tab's feature names were cut, and so was the effect curve's "missing" label.
        _fits(notebook)

    def test_long_names_show_whole_in_the_tooltips(self, notebook):
        first, second = LONG_NAMES.values()
        # The heat map's cell in the first long name's column and the second one's row: items run
        # column by column, thirteen to a column.
        heat = _wait(lambda: notebook.driver.execute_script(_TOOLTIP, HEAT, "heatmap", 2))
        assert heat and heat.split("\n")[0] == first and heat.split("\n")[1].startswith(second + ": "), heat
        # The tree's root splits on the second one.
        tree = _wait(lambda: notebook.driver.execute_script(_TOOLTIP, EXPLAIN, "tree"))
        assert tree and tree.startswith(second + " <= "), tree

    def test_charts_fit_in_a_split_view(self, notebook):
        assert notebook.driver.execute_script(_SPLIT)

        def narrowed(found):
            framed = [chart["chart_width"] for chart in found["charts"] if chart.get("framed")]
            return [] if framed and max(framed) < LEAST_CHART else [("the notebook kept its width", framed)]

        # Before, the toolbox covered the weakness panel's threshold label, and the result frames
        # (335 pixels) ran their tick labels together ("3.00e+56.00e+5").
        notebook.settled(lambda found: faults_of(found) or narrowed(found))
        notebook.driver.execute_script("window.__launcher.close();")

    def test_charts_fit_a_wider_laptop(self, notebook):
        notebook.driver.set_window_size(*WIDE_LAPTOP)
        notebook.settled(faults_of)

    def test_reopened_notebook_draws_without_calling_the_stopped_server(self, notebook, lab):
        import requests

        base, token = lab
        driver = notebook.driver
        frames = driver.execute_script("return document.querySelectorAll('.jp-OutputArea-output iframe').length;")
        assert driver.execute_script(
            "return Array.from(window.jupyterapp.shell.widgets('main')).filter(function (w) {"
            "  return w.context && w.context.path === 'sizes.ipynb'; })[0].context.save().then(function () {"
            "  return true; });")
        # The kernel stops, and with it the chart server it started.
        for session in requests.get(base + "/api/sessions?token=" + token, timeout=5).json():
            requests.delete(base + "/api/sessions/" + session["id"] + "?token=" + token, timeout=5)
        assert _wait(lambda: requests.get(base + "/api/kernels?token=" + token, timeout=5).json() == [])
        profile = tempfile.mkdtemp(prefix="quorlin_lab_browser_")
        reopened = _chromium(LAPTOP, profile, logged=True)
        try:
            _open_notebook(reopened, base, token)
            # Each frame draws its charts from the saved output once it comes into view.
            drawn = _wait(lambda: reopened.execute_script(_DRAWN_FRAMES) == frames)
            events = [json.loads(logged["message"])["message"] for logged in reopened.get_log("performance")]
            urls = [event["params"]["request"]["url"] for event in events
                    if event["method"] == "Network.requestWillBeSent"]
            # Every loopback address but JupyterLab's own is a chart server's.
            called = [url for url in urls if url.startswith("http://127.0.0.1:") and not url.startswith(base + "/")]
            console = [entry["message"] for entry in reopened.get_log("browser")
                       if "ERR_CONNECTION_REFUSED" in entry["message"] or "lumaplot" in entry["message"]]
        finally:
            reopened.quit()
            shutil.rmtree(profile, ignore_errors=True)
        assert drawn, "the saved charts did not draw"
        # Before, each output frame and each panel's two screen probes asked the stopped server:
        # 31 refused connections for this notebook.
        assert called == [] and console == []


# The output frames whose chart has drawn; the next frame that has not comes into view.
_DRAWN_FRAMES = """
var drawn = 0, waiting = null;
document.querySelectorAll('.jp-OutputArea-output iframe').forEach(function (frame) {
  var win = frame.contentWindow, dom = win && win.document.querySelector('[_echarts_instance_]');
  if (dom && win.echarts && win.echarts.getInstanceByDom(dom)) { drawn++; } else if (!waiting) { waiting = frame; }
});
if (waiting) { waiting.scrollIntoView({block: 'center'}); }
return drawn;
"""
