"""The JupyterLab, browser and measures of the chart-size walks (test_chart_sizes_*_in_jupyterlab.py),
one file per window size so that the walks run on several workers at once:

Dashboard charts as a user sees them: panels and result charts shown by a real JupyterLab in
headless Chromium at a small and a large window and at the common laptop sizes, also in a split
view, each chart measured against the card (or frame) that holds it and its parts against each
other (no text cut at the chart's edge, none under the toolbox, no tick labels over each other);
then the window is resized and the side bar collapsed, and every chart must follow its card.
Every measure is waited for until it holds. Last, the saved notebook is opened again after its
kernel has stopped: its charts draw without calling the chart server that has gone."""
import json
import os
import re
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
from chart_boxes import BOXES, CHART_LIBRARIES as _HOOK

pytest.importorskip("jupyterlab")
pytest.importorskip("ipykernel")

SMALL, LARGE = (800, 600), (1920, 1080)
LAPTOP, WIDE_LAPTOP = (1280, 720), (1366, 768)
# A chart of a card gets at least this width where its panel has room for it.
LEAST_CHART = 400
# On a busy machine a kernel starts, and cells and charts draw, minutes late.
PATIENCE = 600
# Names of 45 to 50 characters, as tables of one's own have them; the second one splits the tree.
LONG_NAMES = {"x0": "number_of_months_since_the_most_recent_delinquency",
              "x2": "applicant_monthly_income_in_local_currency_units"}
ELLIPSIS = "\u2026"
# A colour bar's or axis's end that reads as a negative zero.
NEGATIVE_ZERO = re.compile(r"^-0(\.0*)?$")
# The result charts are built from the registered data set and a small model fitted in the notebook.
RESULTS = (
    "from quorlin import TestSuite\nfrom quorlin.models import QoXGBClassifier\n"
    "ds = exp.get_dataset()\nmodel = QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1)\n"
    "model.fit(ds.train_x, ds.train_y)\nts = TestSuite(ds, model, name='sizes')"
)
# The mitigation tabs take one model: the panel is given one, and the editor's first pair of groups.
FAIRNESS_PANEL = (
    "from quorlin.dashboard.panels.fairness_panel import FairnessPanel\n"
    "fairness = FairnessPanel(exp)\npanel = fairness.show_panel()\n"
    "fairness.model_select.v_models = ['xgb']\nfairness.connect_model(None, None, ['xgb'])\n"
    "fairness.add_one_line(None, None, None)\npanel"
)
# (name, source, tab to open): the cells of the notebook, in order.
NOTEBOOK = [
    ("setup", "from quorlin.dashboard.experiment import Experiment\nexp = Experiment('sizes')", None),
    ("heat", "exp.eda_multivariate()", None),
    ("compare", "exp.model_compare()", None),
    ("summary", "exp.data_summary()", None),
    ("model_test", "exp.model_test()", None),
    ("explain", "exp.test_explainability()", None),
    ("weakness", "exp.test_weakness()", None),
    ("train", "exp.model_train()", None),
    ("reliability_tab", "exp.model_test()", "Reliability"),
    ("fairness", FAIRNESS_PANEL, "Bias Mitigation-Binning"),
    ("results", RESULTS, None),
    ("slicing", "ts.diagnose_slicing_accuracy(features='x3').plot(display=True)", None),
    ("reliability", "ts.diagnose_reliability().plot(display=True)", None),
    # Regions of these few rows: coarse bins. (Which features' distributions it draws depends on
    # the regions found; the effect curve below is the one of the feature of large values.)
    ("region", "ts.diagnose_weakness_region(bins=3, min_count=5, top_n_features=3).plot(display=True)", None),
    ("effects", "ts.interpret_effects(features='AmountPastDue').plot(display=True)", None),
    ("roc", "ts.diagnose_accuracy_table().plot(('roc_auc', 'test'), display=True)", None),
]
CELLS = [source for _name, source, _tab in NOTEBOOK]
TABS = {index: tab for index, (_name, _source, tab) in enumerate(NOTEBOOK) if tab}
(HEAT, COMPARE, SUMMARY, MODEL_TEST, EXPLAIN, WEAKNESS, TRAIN, RELIABILITY_TAB, FAIRNESS, SLICING, RELIABILITY,
 REGION, EFFECTS, ROC) = (index for index, (name, _source, _tab) in enumerate(NOTEBOOK)
                          if name not in ("setup", "results"))
# The charts that must be drawn, by cell: the first series types of at least one of them.
EXPECTED = {HEAT: ["heatmap"], COMPARE: ["bar"], MODEL_TEST: ["scatter"], EXPLAIN: ["tree"],
            WEAKNESS: ["line", "bar"], RELIABILITY_TAB: ["line", "line"], FAIRNESS: ["bar", "bar"],
            SLICING: ["line", "bar"], RELIABILITY: ["line", "scatter"], REGION: ["heatmap"], EFFECTS: ["line"],
            ROC: ["line"]}


# Per drawn chart in a card or an output frame: its size, its holder's (and the width of the panel's
# content area), where its canvas ends; the boxes [x, y, width, height] of its title, toolbox,
# legend, colour bar, plot areas and axis names and labels (all of an axis's, and each one in the
# frame of its rotation); every text it draws but the toolbox's own, with its box; the label texts
# of its category x axes, its tree labels (height, font size, lines, left and right end) and the
# labels of its reference lines. Per panel: its drawer's selects (label and value clipped or not,
# value inside its box) and its tables (scrolling inside their card).
_MEASURE = BOXES + """
function instanceOf(dom, win) {
  var libraries = win === window ? window.__chart_libraries : [win.echarts];
  for (var i = 0; i < libraries.length; i++) {
    var found = libraries[i] && libraries[i].getInstanceByDom(dom);
    if (found) { return found; }
  }
  return null;
}
function component(chart, main) {
  var model = chart.getModel().getComponent(main, 0);
  return model && model.get('show') !== false ? box(chart.getViewOfComponentModel(model)) : null;
}
function parts(chart) {
  var model = chart.getModel();
  var out = {series: model.getSeries().map(function (s) { return s.subType; }), title: component(chart, 'title'),
             title_font: (model.getComponent('title', 0) || {get: function () {}}).get('textStyle') &&
                         model.getComponent('title', 0).get('textStyle').fontSize || 18,
             toolbox: component(chart, 'toolbox'), legend: component(chart, 'legend'),
             visual: component(chart, 'visualMap'), grids: [], axes: [], categories: [], tree: [], marks: []};
  model.eachComponent('grid', function (grid) {
    var r = grid.coordinateSystem.getRect();
    out.grids.push([r.x, r.y, r.width, r.height]);
  });
  ['xAxis', 'yAxis'].forEach(function (main) {
    model.eachComponent(main, function (axis) {
      if (axis.get('show') === false) { return; }
      var view = chart.getViewOfComponentModel(axis);
      var label = function (el) { return String(el.anid || '').indexOf('label_') === 0; };
      var each = [];
      view.group.traverse(function (el) {
        if (!el.isGroup && !el.ignore && !el.invisible && label(el)) {
          each.push(aligned(el).concat([String(el.style.text)]));
        }
      });
      out.axes.push({main: main, labels: box(view, label), each: each,
                     name: axis.get('name') ? box(view, function (el) {
                       return !label(el) && el.style && el.style.text === axis.get('name'); }) : null});
      if (main === 'xAxis' && axis.axis.type === 'category') {
        out.categories.push(axis.axis.getViewLabels().map(function (l) { return l.formattedLabel; }));
        out.columns = (axis.get('data') || []).length;
      }
    });
  });
  tree_labels(model).forEach(function (text) {
    var r = rect(text);
    out.tree.push([text.getBoundingRect().height, text.style.fontSize, String(text.style.text).split('\\n').length,
                   r.x, r.x + r.width]);
  });
  var tools = model.getComponent('toolbox', 0);
  var tool_view = tools && chart.getViewOfComponentModel(tools);
  var own = [];
  if (tool_view && tool_view.group) {
    tool_view.group.traverse(function (el) { own.push(el, el.getTextContent && el.getTextContent()); });
  }
  out.texts = [];
  // Reference lines draw their labels apart from their series.
  chart.getZr().storage.getDisplayList().forEach(function (el) {
    var shown = el.style && !el.ignore && !el.invisible ? String(el.style.text || '') : '';
    if (!shown || own.indexOf(el) >= 0 || own.indexOf(el.parent) >= 0) { return; }
    var r = rect(el);
    if (r.width > 0 && r.height > 0) { out.texts.push([r.x, r.y, r.width, r.height, shown]); }
    if (shown.indexOf('Threshold') === 0) { out.marks.push(shown); }
  });
  return out;
}
function measure(dom, holder, win) {
  var chart = instanceOf(dom, win);
  var canvas = dom.querySelector('canvas');
  // Sideways positions relative to the holder: scrolling the page moves both.
  var offset = win === window ? {left: 0} : win.frameElement.getBoundingClientRect();
  var held = holder.getBoundingClientRect();
  var drawn = canvas ? canvas.getBoundingClientRect() : null;
  var content = win === window ? dom.closest('.quorlin-content') : null;
  var item = {width: dom.getBoundingClientRect().width, height: dom.getBoundingClientRect().height,
              chart_width: chart ? chart.getWidth() : 0, holder_width: held.width,
              room: content ? content.getBoundingClientRect().width : null,
              holder_overflows: holder.scrollWidth > holder.clientWidth + 1,
              canvas_left: drawn && drawn.left + offset.left - held.left,
              canvas_right: drawn && drawn.right + offset.left - held.left, drawn: !!chart};
  if (chart && chart.getModel() && chart.getModel().getSeriesCount()) {
    var found = parts(chart);
    Object.keys(found).forEach(function (key) { item[key] = found[key]; });
  } else {
    item.drawn = false;
  }
  return item;
}
function clipped(el) { return !!el && el.scrollWidth > el.clientWidth + 1; }
function inside(el, outer) {
  var r = el.getBoundingClientRect(), o = outer.getBoundingClientRect();
  return r.width > 0 && r.left >= o.left - 1 && r.right <= o.right + 1 && r.top >= o.top - 1 && r.bottom <= o.bottom + 1;
}
var charts = [], selects = [], tables = [], fields = [];
document.querySelectorAll('.jp-Notebook .jp-Cell').forEach(function (cell, index) {
  cell.querySelectorAll('.v-card [_echarts_instance_]').forEach(function (dom) {
    var item = measure(dom, dom.closest('.v-card'), window);
    item.cell = index;
    charts.push(item);
  });
  cell.querySelectorAll('.jp-OutputArea-output iframe').forEach(function (frame) {
    var win = frame.contentWindow;
    var dom = win && win.document.querySelector('[_echarts_instance_]');
    if (dom && win.echarts) {
      var item = measure(dom, frame, win);
      item.cell = index;
      item.framed = true;
      charts.push(item);
    }
  });
  cell.querySelectorAll('.quorlin-drawer .v-select').forEach(function (select) {
    var slot = select.querySelector('.v-input__slot');
    if (!slot || !slot.getBoundingClientRect().width) { return; }  // a hidden setting
    var values = Array.prototype.filter.call(select.querySelectorAll('.v-select__selections > :not(input)'),
                                             function (el) { return el.textContent.trim(); });
    selects.push({cell: index, label: (select.querySelector('label') || {}).textContent || '',
                  label_clipped: clipped(select.querySelector('label')),
                  values: values.map(function (el) { return el.textContent.trim(); }),
                  values_shown: values.every(function (el) { return inside(el, slot) && !clipped(el); })});
  });
  cell.querySelectorAll('.quorlin-content .v-input').forEach(function (input) {
    var label = input.querySelector('label');
    if (label && input.getBoundingClientRect().width) {
      fields.push({cell: index, label: label.textContent, clipped: clipped(label)});
    }
  });
  cell.querySelectorAll('.quorlin-content .v-card .v-data-table').forEach(function (table) {
    if (!table.getBoundingClientRect().width) { return; }  // a hidden card's
    var card = table.closest('.v-card');
    var wrapper = table.querySelector('.v-data-table__wrapper');
    // The narrowest the table can be with its numbers and words whole (its min-content width).
    var grid = wrapper.querySelector('table'), width = grid.style.width;
    grid.style.width = 'min-content';
    var least = grid.getBoundingClientRect().width;
    grid.style.width = width;
    tables.push({cell: index, gap: table.getBoundingClientRect().top - card.getBoundingClientRect().top,
                 least: least, room: wrapper.clientWidth,
                 card_overflows: card.scrollWidth > card.clientWidth + 1,
                 fits: wrapper.scrollWidth <= wrapper.clientWidth + 1,
                 scrolls: wrapper.scrollWidth <= wrapper.clientWidth + 1 ||
                          ['auto', 'scroll'].indexOf(getComputedStyle(wrapper).overflowX) >= 0,
                 inside: inside(wrapper, card)});
  });
});
return {charts: charts, selects: selects, tables: tables, fields: fields};
"""


# Clicks the drawer's tab of that name in the panel of a cell, as a user does, once a user could:
# drawn, in the view and on top at its middle; whether it was clicked.
_OPEN_TAB = """
var cell = document.querySelectorAll('.jp-Notebook .jp-Cell')[arguments[0]], name = arguments[1];
var tab = Array.prototype.filter.call(cell ? cell.querySelectorAll('.quorlin-drawer .v-list-item') : [],
                                      function (item) { return item.textContent.trim() === name; })[0];
if (!tab) { return false; }
tab.scrollIntoView({block: 'center'});
var box = tab.getBoundingClientRect();
if (box.width < 1 || box.height < 1) { return false; }
var top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
if (!top || !(top === tab || tab.contains(top))) { return false; }
tab.click();
return true;
"""


# The tooltip text of the first drawn item of a cell's chart whose first series is of the given
# type, from that item on when an index is given, the mouse moved onto its middle; null before it draws.
_TOOLTIP = """
var cell = document.querySelectorAll('.jp-Notebook .jp-Cell')[arguments[0]], type = arguments[1];
var from = arguments[2] || 0, found = null;
(cell ? cell.querySelectorAll('.v-card [_echarts_instance_]') : []).forEach(function (dom) {
  var chart = window.__chart_libraries.map(function (l) { return l.getInstanceByDom(dom); }).filter(Boolean)[0];
  var series = chart && chart.getModel() && chart.getModel().getSeries()[0];
  if (!series || series.subType !== type || found) { return; }
  dom.scrollIntoView({block: 'center'});
  var data = series.getData(), item = null;
  data.each(function (i) { if (!item && i >= from && data.getItemGraphicEl(i)) { item = data.getItemGraphicEl(i); } });
  if (!item) { return; }
  var shape = item.isGroup && item.childAt(0) ? item.childAt(0) : item;
  var r = shape.getBoundingRect().clone(), own = shape.getComputedTransform();
  if (own) { r.applyTransform(own); }
  var handler = chart.getZr().handler;
  handler.dispatch('mousemove', {zrX: 1, zrY: 1});
  handler.dispatch('mousemove', {zrX: r.x + r.width / 2, zrY: r.y + r.height / 2});
  var tip = Array.prototype.filter.call(dom.querySelectorAll('div'), function (d) { return d.style.zIndex === '9999999'; })[0];
  found = tip && tip.style.display !== 'none' ? tip.innerText : null;
});
return found;
"""


def _free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _wait(condition, timeout=PATIENCE):
    """The first true value of ``condition()`` within ``timeout`` seconds (errors of a page that is
    still loading count as not yet), else None."""
    deadline = time.time() + timeout
    while True:
        try:
            value = condition()
        except Exception:
            value = None
        if value or time.time() > deadline:
            return value
        time.sleep(0.5)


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
    split data set of twelve features (two with names of 45 to 50 characters, one with large values
    and missing values, as tables have them) and a protected column, and two models."""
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
        frame["x1"] = np.where(rng.uniform(size=300) < 0.1, np.nan, np.exp(frame["x1"]) * 1e5)
        frame["x2"] = frame["x2"] * 1e5 + 6e5
        frame = frame.rename(columns={"x1": "AmountPastDue", **LONG_NAMES})
        data = DataSet(name="sizes_data")
        data.load_dataframe(frame)
        data.set_target("y")
        data.set_feature_type("c", "categorical")
        data.set_protected_data(pd.DataFrame({"gender": rng.choice(["F", "M"], 300)}))
        data.set_random_split(test_ratio=0.3, random_state=0)
        experiment = Experiment(name="sizes")
        experiment.data_load(data, register_name="sizes_data")
        # Listed by name: the single-model panels show the tree first.
        register_models(experiment, data, {"xgb": QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1),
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
    command = [sys.executable, "-m", "jupyterlab", "--no-browser", "--ip=127.0.0.1", "--port=%d" % port,
               "--IdentityProvider.token=" + token, "--ServerApp.root_dir=" + str(notebooks),
               "--LabApp.expose_app_in_browser=True"]
    if os.geteuid() == 0:
        command.append("--allow-root")
    server = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    import requests

    base = "http://127.0.0.1:%d" % port
    if not _wait(lambda: requests.get(base + "/api/status?token=" + token, timeout=2).ok, PATIENCE):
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


def _chromium(size, profile, logged=False):
    """A fresh headless Chromium of window ``size``; ``logged``: it keeps its console and every
    request its pages make."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    options = Options()
    options.binary_location = shutil.which("chromium")
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--window-size=%d,%d" % size, "--user-data-dir=" + profile):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if logged:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_script_timeout(60)
    return driver


def _open_notebook(driver, base, token):
    # A fresh workspace: JupyterLab's default layout, the file browser open.
    driver.get(base + "/lab/tree/sizes.ipynb?reset&token=" + token)
    assert _wait(lambda: driver.execute_script(
        "return !!(window.jupyterapp && document.querySelectorAll('.jp-Notebook .jp-Cell').length === %d)"
        % len(CELLS))), "the notebook did not open"


class Notebook:
    """The notebook opened in a fresh headless Chromium of ``size``, every cell run."""

    def __init__(self, base, token, size):
        self.profile = tempfile.mkdtemp(prefix="quorlin_lab_browser_")
        self._idle_since = None
        self.driver = _chromium(size, self.profile)
        try:
            self._run(base, token)
        except BaseException:
            self.close()
            raise

    def _all_run(self):
        """Whether every cell shows a run number. On a starved machine JupyterLab can drop the rest
        of a run-all (the kernel idle, cells left unrun): after a minute of that, the cells from the
        first unrun one on are run again."""
        state = self.driver.execute_script(
            "var panel = window.jupyterapp.shell.currentWidget;"
            "var kernel = panel && panel.sessionContext && panel.sessionContext.session"
            "  && panel.sessionContext.session.kernel;"
            "var prompts = Array.from(document.querySelectorAll('.jp-Cell .jp-InputArea-prompt'));"
            "return {count: prompts.length, idle: !!kernel && kernel.status === 'idle',"
            "  unrun: prompts.findIndex(function (p) { return !/\\[\\d+\\]/.test(p.textContent); })};")
        if state["count"] == len(CELLS) and state["unrun"] < 0:
            return True
        if not state["idle"] or state["unrun"] < 0:
            self._idle_since = None
        elif self._idle_since is None:
            self._idle_since = time.time()
        elif time.time() - self._idle_since > 60:
            self._idle_since = None
            self.driver.execute_script(
                "var panel = window.jupyterapp.shell.currentWidget;"
                "panel.content.activeCellIndex = arguments[0];"
                "window.jupyterapp.commands.execute('notebook:run-all-below');", state["unrun"])
        return False

    def _run(self, base, token):
        driver = self.driver
        _open_notebook(driver, base, token)
        assert _wait(lambda: driver.execute_script(
            "var panel = window.jupyterapp.shell.currentWidget;"
            "var kernel = panel && panel.sessionContext && panel.sessionContext.session"
            "  && panel.sessionContext.session.kernel;"
            "return !!kernel && kernel.status === 'idle';")), "the kernel did not start"
        driver.execute_script(_HOOK)
        driver.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells')")
        assert _wait(lambda: self._all_run(), 2 * PATIENCE), "the cells did not finish"
        errors = driver.execute_script("return Array.from(document.querySelectorAll('.jp-OutputArea-output'))"
                                       ".filter(function (o) { return o.dataset.mimeType === "
                                       "'application/vnd.jupyter.stderr' && /Error/.test(o.innerText); })"
                                       ".map(function (o) { return o.innerText.slice(-500); });")
        assert errors == [], errors
        for cell, tab in TABS.items():
            assert _wait(lambda: driver.execute_script(_OPEN_TAB, cell, tab)), ("the tab did not open", tab)

    def measure(self):
        """The page's measures; then the next chart or drawer comes into view, as a user scrolling
        through the notebook brings it: JupyterLab lays out (and a frame draws) only what is near
        the view, and a chart follows its card once it is laid out."""
        measured = self.driver.execute_script(_MEASURE)
        self.turn = getattr(self, "turn", -1) + 1
        # How many parts there are to bring into view in turn (``settled`` waits for a whole round).
        self.parts = self.driver.execute_script(
            "var parts = document.querySelectorAll('.v-card [_echarts_instance_], .jp-OutputArea-output iframe,"
            " .quorlin-drawer');"
            "if (parts.length) { parts[arguments[0] % parts.length].scrollIntoView({block: 'center'}); }"
            "return parts.length;", self.turn)
        return measured

    def settled(self, check):
        """The measures once ``check(measures)`` has found no fault while every chart and drawer
        came into view in turn; fails with the last faults found. (The measures themselves move as
        the page scrolls and frames draw, so no two need be equal.) A round is one turn a part, of
        the parts the page holds throughout it: a part added or gone starts the round again."""
        found = {"faults": ["nothing measured"], "since": getattr(self, "turn", -1), "parts": None}

        def clean():
            measured = self.measure()
            faults = check(measured)
            if faults or self.parts != found["parts"]:
                found["since"] = self.turn
            found["faults"], found["parts"] = faults, self.parts
            # Each clean measure since the round began saw the part brought into view the turn before.
            seen_all = self.turn - found["since"] > self.parts
            return measured if seen_all and not faults else None

        measured = _wait(clean)
        assert measured, found["faults"]
        return measured

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


def _meets(first, second, first_font=0):
    """Whether two boxes [x, y, width, height] meet; the first at least ``first_font`` tall (a title)."""
    if not first or not second:
        return False
    x, y, w, h = first
    if h < first_font:
        y, h = y + h / 2 - first_font / 2, first_font
    return x < second[0] + second[2] and second[0] < x + w and y < second[1] + second[3] and second[1] < y + h


def _inset(box, by=0.5):
    """A box drawn ``by`` pixels smaller on each side: labels that only touch do not meet."""
    return [box[0] + by, box[1] + by, box[2] - 2 * by, box[3] - 2 * by]


def chart_faults(chart):
    """What is wrong with one drawn chart: the chart off its card or frame or short of its width,
    parts over each other or outside the chart, labels stacked or cut."""
    where = (chart["cell"], chart["series"])
    faults = []
    width, height = chart["chart_width"], chart["height"]
    holder = chart["holder_width"]
    if not (chart["canvas_left"] >= -1 and chart["canvas_right"] <= holder + 1):
        faults.append(("canvas outside its card", where))
    if chart["holder_overflows"]:
        faults.append(("card scrolls sideways", where))
    if not chart.get("framed") and not (width >= 0.8 * holder - 2 or width >= 900):
        faults.append(("narrower than its card", where, width, holder))
    # A card's chart gets its least width wherever the panel's content has room for it: cards
    # side by side (or a drawer beside the content) must not squeeze it.
    if chart["room"] and width < min(LEAST_CHART, 0.85 * chart["room"]):
        faults.append(("narrower than the panel has room for", where, width, chart["room"]))
    if abs(width - chart["width"]) > 1:
        faults.append(("drawn at another width than its element", where, width, chart["width"]))
    if height < 300:
        faults.append(("too low", where, height))
    if _meets(chart["title"], chart["toolbox"], chart["title_font"]):
        faults.append(("title under the toolbox", where))
    for side in ("legend", "visual"):
        if _meets(chart[side], chart["toolbox"]):
            faults.append((side + " over the toolbox", where))
        if any(_meets(chart[side], grid) for grid in chart["grids"]):
            faults.append((side + " over the plot", where, chart[side], chart["grids"]))
    if any(grid[0] < -1 or grid[0] + grid[2] > width + 1 for grid in chart["grids"]):
        faults.append(("plot beyond the chart", where, chart["grids"]))
    for axis in chart["axes"]:
        name, labels = axis["name"], axis["labels"]
        if name and not (name[0] >= -1 and name[0] + name[2] <= width + 1 and name[1] + name[3] <= height + 1):
            faults.append(("axis name outside the chart", where, name))
        if name and labels and axis["main"] == "xAxis" and name[1] < labels[1] + labels[3] - 1:
            faults.append(("x axis name over its labels", where, name, labels))
        shown = axis["each"]
        if any(_meets(_inset(a), _inset(b)) for i, a in enumerate(shown) for b in shown[i + 1:]):
            faults.append(("tick labels over each other", where, axis["main"], [box[4] for box in shown]))
    for x, y, w, h, text in chart["texts"]:
        if x < -1 or x + w > width + 1 or y < -1 or y + h > height + 1:
            faults.append(("text cut at the chart's edge", where, text, [x, y, w, h]))
        if _meets([x, y, w, h], chart["toolbox"]):
            faults.append(("text under the toolbox", where, text, [x, y, w, h], chart["toolbox"]))
    for *_box, text in chart["texts"]:
        if NEGATIVE_ZERO.match(text):
            faults.append(("negative zero shown", where, text))
    for label_height, font, lines, left, right in chart["tree"]:
        if label_height < lines * font:
            faults.append(("tree label lines over each other", where, label_height, lines, font))
        if left < -1 or right > width + 1:
            faults.append(("tree label outside the chart", where, left, right))
    return faults


def faults_of(measured, cells_drawn=EXPECTED):
    """Every fault of the measured page: missing charts, faults of each chart, of the drawer selects
    and of the tables, and the labels each item of the issue names."""
    charts = [chart for chart in measured["charts"] if chart["drawn"]]
    faults = []
    for cell, series in cells_drawn.items():
        if not any(chart["cell"] == cell and chart["series"][:len(series)] == series for chart in charts):
            faults.append(("chart not drawn", cell, series))
    for chart in charts:
        faults += chart_faults(chart)
    for select in measured["selects"]:
        if select["label_clipped"] or not select["values_shown"]:
            faults.append(("select cut", select))
    for table in measured["tables"]:
        if table["card_overflows"] or not table["scrolls"] or not table["inside"]:
            faults.append(("table not scrolling inside its card", table))
        # The weakness table shows its every column, Threshold and Weak last, wherever its card
        # holds its numbers and words whole (before, its long names and scores took 847 pixels of
        # a 535-pixel card and hid them behind a scroll); a narrower card scrolls it, since a
        # number split to fit ("0.9" over "068") reads as two.
        if table["cell"] == WEAKNESS and not table["fits"] and table["least"] <= table["room"] + 1:
            faults.append(("weakness table wider than its card", table))
    for field in measured["fields"]:
        if field["clipped"]:
            faults.append(("field label cut", field))
    for chart in charts:
        if chart["cell"] == SLICING and chart["series"] == ["line", "bar"] and not chart["marks"]:
            faults.append(("threshold line without its label", chart["cell"]))
        if chart["cell"] == HEAT:
            faults += _long_name_faults(chart)
        if chart["cell"] == ROC and chart["series"] == ["line"]:
            ends = [[label[4] for label in axis["each"] if label[4] in ("0", "1")] for axis in chart["axes"]]
            if ends != [["0", "1"], ["0", "1"]]:
                faults.append(("ROC axes without their 0 and 1", ends))
        if chart["cell"] == WEAKNESS and chart["series"] == ["line", "bar"]:
            shown = [label for labels in chart["categories"] for label in labels]
            # The bins of a numerical feature are shown by their midpoints, whole.
            if not shown or any(label.endswith("..") or not label.replace(".", "", 1).replace("-", "", 1).isdigit()
                                for label in shown if label != "Missing"):
                faults.append(("weakness bin labels", shown))
    return faults


def _long_name_faults(heat):
    """Faults of the heat map of long names: its labels shortened with an ellipsis, its plot
    most of the chart. (Before, at 1280 x 720 its names took half the chart and left a plot
    of about 130 pixels, and its x labels were cut as "applicant_mont..".)"""
    faults = []
    labels = [label[4] for axis in heat["axes"] for label in axis["each"]]
    for name in LONG_NAMES.values():
        shown = [label for label in labels if label.endswith(ELLIPSIS) and name.startswith(label[:-1])]
        if not shown or name in labels:
            faults.append(("long name not shortened with an ellipsis", name, labels))
    if any(label.endswith("..") for label in labels):
        faults.append(("labels cut", labels))
    plot = max(grid[2] for grid in heat["grids"])
    if heat["chart_width"] >= LEAST_CHART and plot < 0.5 * heat["chart_width"]:
        faults.append(("heat map plot less than half its chart", plot, heat["chart_width"]))
    return faults


def _table_gap(measured):
    # No blank band above the data summary's table.
    gaps = [table["gap"] for table in measured["tables"] if table["cell"] == SUMMARY]
    return [] if gaps and max(gaps) < 40 else [("gap above the summary table", gaps)]


def _heat_map(measured):
    (heat,) = [chart for chart in measured["charts"] if chart["drawn"] and chart["cell"] == HEAT]
    return heat


def _opened(lab, size):
    notebook = Notebook(*lab, size)
    yield notebook
    notebook.close()


def _fits(notebook):
    measured = notebook.settled(lambda found: faults_of(found) + _table_gap(found))
    # Twelve features and the target, every column inside the chart.
    heat = _heat_map(measured)
    assert heat["columns"] == 13, heat
    return measured
