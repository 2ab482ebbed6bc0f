"""Dashboard charts as a user sees them: panels shown by a real JupyterLab in headless Chromium at
a small and a large window, each chart measured against the card that holds it."""
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

pytest.importorskip("jupyterlab")
pytest.importorskip("ipykernel")

WINDOWS = [(800, 600), (1920, 1080)]
CELLS = [
    "from quorlin.dashboard.experiment import Experiment\nexp = Experiment('sizes')",
    "exp.eda_multivariate()",
    "exp.model_compare()",
    "exp.data_summary()",
]

# Every copy of the chart library that a chart output loads registers itself, so that the test
# can find each chart's instance whichever copy drew it.
_HOOK = """
window.__chart_libraries = [];
Object.defineProperty(window, 'echarts', {configurable: true,
  get: function () { return window.__chart_library; },
  set: function (value) {
    window.__chart_library = value;
    if (value && window.__chart_libraries.indexOf(value) < 0) { window.__chart_libraries.push(value); }
  }});
"""

# Per drawn chart in a card: its size, its card's, where its canvas ends, the boxes of its title
# and toolbox, and the rows of a category axis with the height the grid gives each.
_MEASURE = """
function instanceOf(dom) {
  for (var i = 0; i < window.__chart_libraries.length; i++) {
    var found = window.__chart_libraries[i].getInstanceByDom(dom);
    if (found) { return found; }
  }
  return null;
}
function box(chart, main) {
  var model = chart.getModel().getComponent(main, 0);
  if (!model) { return null; }
  var union = null;
  chart.getViewOfComponentModel(model).group.traverse(function (el) {
    if (el.isGroup || el.invisible || !el.getBoundingRect) { return; }
    var rect = el.getBoundingRect().clone();
    var transform = el.getComputedTransform();
    if (transform) { rect.applyTransform(transform); }
    if (rect.width <= 0 || rect.height <= 0) { return; }
    if (union) { union.union(rect); } else { union = rect; }
  });
  return union && [union.x, union.y, union.width, union.height];
}
var found = [];
document.querySelectorAll('.jp-Notebook .jp-Cell').forEach(function (cell, index) {
  cell.querySelectorAll('.v-card [_echarts_instance_]').forEach(function (dom) {
    var card = dom.closest('.v-card');
    var canvas = dom.querySelector('canvas');
    var chart = instanceOf(dom);
    var item = {cell: index, width: dom.getBoundingClientRect().width, height: dom.getBoundingClientRect().height,
                card_left: card.getBoundingClientRect().left, card_right: card.getBoundingClientRect().right,
                card_overflows: card.scrollWidth > card.clientWidth + 1,
                canvas_left: canvas && canvas.getBoundingClientRect().left,
                canvas_right: canvas && canvas.getBoundingClientRect().right, drawn: !!chart};
    if (chart) {
      var option = chart.getOption();
      item.series = (option.series || []).map(function (series) { return series.type; });
      item.title = box(chart, 'title');
      item.title_font = option.title && option.title[0] && option.title[0].textStyle
                        && option.title[0].textStyle.fontSize || 18;
      item.toolbox = box(chart, 'toolbox');
      var axis = option.yAxis && option.yAxis[0];
      if (axis && axis.type === 'category' && axis.data) {
        item.rows = axis.data.length;
        item.label_font = (axis.axisLabel && axis.axisLabel.fontSize) || 12;
        item.row_height = chart.getModel().getComponent('grid', 0).coordinateSystem.getRect().height / item.rows;
      }
    }
    found.push(item);
  });
});
var tables = [];
document.querySelectorAll('.jp-Notebook .jp-Cell').forEach(function (cell, index) {
  cell.querySelectorAll('.v-card table').forEach(function (table) {
    var card = table.closest('.v-card');
    tables.push({cell: index, gap: table.getBoundingClientRect().top - card.getBoundingClientRect().top});
  });
});
return {charts: found, tables: tables};
"""


def _free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _wait(condition, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            value = condition()
        except Exception:
            value = None
        if value:
            return value
        time.sleep(0.5)
    return None


def _widget_extensions():
    """The folder that holds the widget libraries' JupyterLab extensions (beside the installed packages)."""
    import ipyvue

    for folder in Path(ipyvue.__file__).resolve().parents:
        if (folder / "share" / "jupyter" / "labextensions" / "jupyter-vue").is_dir():
            return str(folder / "share" / "jupyter")
    return None


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    """A JupyterLab on loopback with a token, over a tracking store holding an experiment with a
    split data set of twelve features and two models."""
    if shutil.which("chromium") is None or shutil.which("chromedriver") is None:
        pytest.skip("chromium and chromedriver are needed")
    from dashboard_store import register_models
    from quorlin import DataSet
    from quorlin.dashboard.experiment import Experiment
    from quorlin.models import QoDecisionTreeClassifier, QoXGBClassifier

    root = tmp_path_factory.mktemp("lab")
    store = root / "store"
    old_home = os.environ.get("MLFLOW_HOME")
    os.environ["MLFLOW_HOME"] = str(store)
    try:
        rng = np.random.RandomState(0)
        frame = pd.DataFrame({"x%d" % i: rng.normal(size=300) for i in range(11)})
        frame["c"] = rng.randint(0, 3, 300)
        frame["y"] = (rng.uniform(size=300) < 1 / (1 + np.exp(frame["x1"] - frame["x2"]))).astype(int)
        data = DataSet(name="sizes_data")
        data.load_dataframe(frame)
        data.set_target("y")
        data.set_feature_type("c", "categorical")
        data.set_random_split(test_ratio=0.3, random_state=0)
        experiment = Experiment(name="sizes")
        experiment.data_load(data, register_name="sizes_data")
        register_models(experiment, data, {"boost": QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1),
                                           "tree": QoDecisionTreeClassifier(max_depth=3)})
    finally:
        if old_home is None:
            os.environ.pop("MLFLOW_HOME", None)
        else:
            os.environ["MLFLOW_HOME"] = old_home
    notebooks = root / "notebooks"
    notebooks.mkdir()
    cells = [{"cell_type": "code", "execution_count": None, "id": "c%d" % i, "metadata": {}, "outputs": [],
              "source": source} for i, source in enumerate(CELLS)]
    (notebooks / "sizes.ipynb").write_text(json.dumps({
        "cells": cells, "metadata": {"kernelspec": {"display_name": "Python 3", "language": "python",
                                                    "name": "python3"}},
        "nbformat": 4, "nbformat_minor": 5}), encoding="utf-8")
    token = secrets.token_hex(16)
    port = _free_port()
    env = dict(os.environ, MLFLOW_HOME=str(store), OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1",
               JUPYTER_CONFIG_DIR=str(root / "config"), JUPYTER_DATA_DIR=str(root / "data"),
               JUPYTER_RUNTIME_DIR=str(root / "runtime"),
               JUPYTER_PATH=os.pathsep.join(filter(None, [_widget_extensions(), os.environ.get("JUPYTER_PATH")])))
    server = subprocess.Popen(
        [sys.executable, "-m", "jupyterlab", "--no-browser", "--ip=127.0.0.1", "--port=%d" % port,
         "--IdentityProvider.token=" + token, "--ServerApp.root_dir=" + str(notebooks),
         "--LabApp.expose_app_in_browser=True", "--allow-root"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    import requests

    base = "http://127.0.0.1:%d" % port
    if not _wait(lambda: requests.get(base + "/api/status?token=" + token, timeout=2).ok, 60):
        server.kill()
        pytest.fail("JupyterLab did not start")
    yield base, token
    for session in requests.get(base + "/api/sessions?token=" + token, timeout=5).json():
        requests.delete(base + "/api/sessions/" + session["id"] + "?token=" + token, timeout=5)
    server.terminate()
    try:
        server.wait(timeout=20)
    except subprocess.TimeoutExpired:
        server.kill()


def _run_notebook(base, token, width, height):
    """Open the notebook at a window of ``width`` x ``height``, run every cell; the measures."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    options = Options()
    options.binary_location = shutil.which("chromium")
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--window-size=%d,%d" % (width, height)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = tempfile.mkdtemp(prefix="quorlin_lab_browser_")
    options.add_argument("--user-data-dir=" + profile)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    try:
        driver.set_script_timeout(60)
        driver.get(base + "/lab/tree/sizes.ipynb?reset&token=" + token)
        assert _wait(lambda: driver.execute_script(
            "return !!(window.jupyterapp && document.querySelectorAll('.jp-Notebook .jp-Cell').length === %d)"
            % len(CELLS)), 90)
        # The kernel has started once its prompt is idle.
        _wait(lambda: driver.execute_script(
            "return document.querySelector('.jp-Notebook-ExecutionIndicator[data-status=\"idle\"]') !== null"
            " || document.querySelector('.jp-KernelStatus') !== null"), 30)
        time.sleep(2)
        driver.execute_script(_HOOK)
        driver.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells')")
        done = _wait(lambda: driver.execute_script(
            "var prompts = Array.from(document.querySelectorAll('.jp-Cell .jp-InputArea-prompt'));"
            "return prompts.length === %d && prompts.every(function (p) { return /\\[\\d+\\]/.test(p.textContent); })"
            % len(CELLS)), 240)
        assert done, "the cells did not finish"
        # The panels' charts draw once their outputs are attached.
        measured = _wait(lambda: (lambda m: m if len([c for c in m["charts"] if c["drawn"]]) >= 2 else None)(
            driver.execute_script(_MEASURE)), 60)
        assert measured, "no chart was drawn"
        time.sleep(2)
        return driver.execute_script(_MEASURE)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def _overlap(first, second, first_font):
    """Whether two boxes [x, y, width, height] meet; the first (a title) at least as tall as its font."""
    if not first or not second:
        return False
    x, y, w, h = first
    if h < first_font:
        y, h = y + h / 2 - first_font / 2, first_font
    return x < second[0] + second[2] and second[0] < x + w and y < second[1] + second[3] and second[1] < y + h


@pytest.mark.parametrize("width, height", WINDOWS)
def test_charts_fit_their_cards(lab, width, height):
    base, token = lab
    measured = _run_notebook(base, token, width, height)
    charts = [chart for chart in measured["charts"] if chart["drawn"]]
    by_cell = {}
    for chart in charts:
        by_cell.setdefault(chart["cell"], []).append(chart)
    # The heat map of the multivariate panel and the comparison's bars are drawn.
    assert [chart["series"] for chart in by_cell[1]] == [["heatmap"]]
    assert any("bar" in chart["series"] for chart in by_cell[2])
    for chart in charts:
        where = (width, height, chart["cell"], chart["series"])
        # Its card's width, not the screen's: the canvas stands inside the card, nothing scrolls sideways.
        assert chart["canvas_left"] >= chart["card_left"] - 1 and chart["canvas_right"] <= chart["card_right"] + 1, where
        assert not chart["card_overflows"], where
        assert chart["width"] >= 0.8 * (chart["card_right"] - chart["card_left"]) - 2 or chart["width"] >= 900, where
        # Tall enough for its content, and no title under the toolbox.
        assert chart["height"] >= 300, where
        assert not _overlap(chart["title"], chart["toolbox"], chart["title_font"]), where
    (heat,) = by_cell[1]
    # Twelve features and the target; before, ten rows were squeezed into about 35 pixels.
    assert heat["rows"] == 13 and heat["row_height"] >= heat["label_font"], heat
    # No blank band above the data summary's table.
    gaps = [table["gap"] for table in measured["tables"] if table["cell"] == 3]
    assert gaps and max(gaps) < 40, gaps
