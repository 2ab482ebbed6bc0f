"""Dashboard panels and result charts in JupyterLab's light and dark themes (headless Chromium):
every text a chart draws beside its plot (titles, legends, axis names and tick labels, 2-D and
3-D, colour bars, the "rows shown" note, a tree's node labels) and every text of a panel (its drawer, content area and
fields) is measured against the colour it is read on, and must reach a contrast of 4.5:1 in
both themes. In the dark theme the panels' content area and chart cards take the page's dark
colours; in the light theme they keep theirs. The theme is switched as a user switches it (its
command in the open page), and back."""
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from chart_boxes import BOXES

pytest.importorskip("jupyterlab")
pytest.importorskip("ipykernel")

from chart_sizes_lab import (  # noqa: E402  (the browser and server helpers)
    _HOOK, PATIENCE, _chromium, _free_port, _wait, _widget_extensions)

LEAST_CONTRAST = 4.5
LIGHT, DARK = "JupyterLab Light", "JupyterLab Dark"
# More rows than the 2-D and 3-D charts draw: they show a sample, and say so.
ROWS = 12_000
RESULT = (
    "from quorlin import TestSuite\nfrom quorlin.models import QoDecisionTreeClassifier\n"
    "ds = exp.get_dataset()\nmodel = QoDecisionTreeClassifier(max_depth=3)\n"
    "model.fit(ds.train_x, ds.train_y)\nts = TestSuite(ds, model, name='themes')\n"
    "ts.diagnose_reliability().plot(display=True)"
)
CELLS = [
    "from quorlin.dashboard.experiment import Experiment\nexp = Experiment('themes')",
    "exp.eda_2d()",
    "exp.eda_3d()",
    "exp.eda_multivariate()",
    "exp.data_summary()",
    "exp.model_tune()",
    "exp.model_test()",
    # The fairness panel given one model.
    "from quorlin.dashboard.panels.fairness_panel import FairnessPanel\n"
    "fairness = FairnessPanel(exp)\npanel = fairness.show_panel()\n"
    "fairness.model_select.v_models = ['tree']\nfairness.connect_model(None, None, ['tree'])\npanel",
    RESULT,
    "exp.test_explainability()",
    # The weakness table (its first row selected) and its chart's threshold line.
    "exp.test_weakness()",
    # The registry hub on its DataSet page (the Upload Data button).
    "from quorlin.dashboard.panels.registry_panel import RegistryPanel\n"
    "hub = RegistryPanel()\nhub_page = hub.show_panel()\nhub.selected_item.v_model = 0\n"
    "hub.tab_runs.switch_tab_general(0)\nhub_page",
    # A panel of an experiment without data: its error alerts.
    "Experiment('themes-empty').model_compare()",
    # A result of several charts, each in a frame of its own.
    "ts.diagnose_accuracy_table().plot(display=True)",
]
(EDA_2D, EDA_3D, HEAT, SUMMARY, TUNE, MODEL_TEST, FAIRNESS, RESULT_CELL, EXPLAIN, WEAKNESS, HUB,
 EMPTY, FRAMES) = range(1, len(CELLS))
# Cells whose charts must be drawn, and how many at least: the 2-D and 3-D exploration charts,
# the correlation heat map, the model test's, the result frames', the explained tree, the weakness chart.
CHARTS = {EDA_2D: 1, EDA_3D: 1, HEAT: 1, MODEL_TEST: 1, RESULT_CELL: 1, EXPLAIN: 1, WEAKNESS: 1, FRAMES: 2}
# The cells whose charts draw a sample of the rows and say so.
SAMPLED = (EDA_2D, EDA_3D)

# Contrast of colours as the page composes them: a colour is read through a canvas (any CSS
# form), an element's background is its own over its ancestors' (a frame's over the page behind
# it, unless the frame's page keeps another colour scheme than its element: the browser then
# paints the frame on its scheme's own opaque ground, white for a light one), a text's colour
# over that background.
_CONTRAST = """
var probe = document.createElement('canvas').getContext('2d');
function rgba(text) {
  if (!text || text === 'transparent' || text === 'none') { return [0, 0, 0, 0]; }
  probe.fillStyle = '#000'; probe.fillStyle = String(text);
  var value = probe.fillStyle;
  if (value.charAt(0) === '#') {
    return [parseInt(value.substr(1, 2), 16), parseInt(value.substr(3, 2), 16), parseInt(value.substr(5, 2), 16), 1];
  }
  var parts = value.replace(/[^0-9.,]/g, '').split(',').map(Number);
  return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
}
function over(top, below) {
  var a = top[3] + below[3] * (1 - top[3]);
  if (!a) { return [0, 0, 0, 0]; }
  return [0, 1, 2].map(function (i) { return (top[i] * top[3] + below[i] * below[3] * (1 - top[3])) / a; })
    .concat([a]);
}
function scheme(el) {
  // The colour scheme the browser uses for an element: dark or light.
  var win = el.ownerDocument.defaultView, named = win.getComputedStyle(el).colorScheme.split(' ');
  var dark = named.indexOf('dark') >= 0, light = named.indexOf('light') >= 0;
  return dark && (!light || win.matchMedia('(prefers-color-scheme: dark)').matches) ? 'dark' : 'light';
}
function behind(el) {
  // The colour an element's content is drawn on: the backgrounds of it and its ancestors, over
  // the page of the frame's host when the element is in a frame.
  var layers = [];
  while (el) {
    var win = el.ownerDocument.defaultView, root = el.ownerDocument.documentElement;
    for (var node = el; node && node.nodeType === 1; node = node.parentElement) {
      var style = win.getComputedStyle(node);
      var colour = rgba(style.backgroundColor);
      colour[3] *= Number(style.opacity);
      if (colour[3] > 0) { layers.push(colour); }
    }
    el = win.frameElement;
    if (el && scheme(root) !== scheme(el)) {
      layers.push(scheme(root) === 'dark' ? [18, 18, 18, 1] : [255, 255, 255, 1]);
      break;
    }
  }
  var result = [255, 255, 255, 1];
  for (var i = layers.length - 1; i >= 0; i--) { result = over(layers[i], result); }
  return result;
}
function luminance(c) {
  var l = c.slice(0, 3).map(function (v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}
function contrast(text, ground) {
  var a = luminance(over(text, ground)), b = luminance(ground);
  return Math.round((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05) * 100) / 100;
}
function hex(c) {
  return '#' + c.slice(0, 3).map(function (v) { return ('0' + Math.round(v).toString(16)).slice(-2); }).join('');
}
"""

# Per chart (in a card or an output frame): the texts of its title, legend, axes, colour bar and
# graphics, each with its colour, the colour behind it and their contrast; a 3-D chart's axis
# names and tick labels, which it draws on its canvas, from its axes' settings. Per panel: its
# texts (shown, not disabled, with the values of its fields) the same way, the colours of its
# content area and of its chart cards.
_MEASURE = BOXES + _CONTRAST + """
var PARTS = ['title', 'legend', 'xAxis', 'yAxis', 'visualMap', 'graphic', 'radar', 'parallelAxis', 'singleAxis',
             'markLine'];
function instanceOf(dom, win) {
  var libraries = win === window ? window.__chart_libraries : [win.echarts];
  for (var i = 0; i < libraries.length; i++) {
    var found = libraries[i] && libraries[i].getInstanceByDom(dom);
    if (found) { return found; }
  }
  return null;
}
function chartTexts(chart, dom, cell) {
  var option = chart.getOption(), out = [];
  var ground = over(rgba(option.backgroundColor), behind(dom));
  chart._componentsViews.forEach(function (view) {
    var model = view.__model;
    if (!model || PARTS.indexOf(model.mainType) < 0 || !view.group) { return; }
    view.group.traverse(function (element) {
      // A marked line carries its label as the line's text content, not as a child.
      var label = element.getTextContent ? element.getTextContent() : null;
      [element, label].forEach(function (el) {
        if (!el || el.isGroup || el.ignore || el.invisible || !el.style || el.type !== 'text') { return; }
        var text = String(el.style.text || '').trim();
        if (!text) { return; }
        var colour = rgba(el.style.fill);
        colour[3] *= el.style.opacity === undefined ? 1 : el.style.opacity;
        out.push({cell: cell, part: model.mainType, text: text.slice(0, 40), colour: hex(colour),
                  ground: hex(ground), contrast: contrast(colour, ground)});
      });
    });
  });
  // A tree's node labels, drawn on the chart's ground beside their nodes.
  tree_labels(chart.getModel()).forEach(function (el) {
    if (!String(el.style.text || '').trim()) { return; }
    var colour = rgba(el.style.fill);
    out.push({cell: cell, part: 'tree labels', text: String(el.style.text).slice(0, 40), colour: hex(colour),
              ground: hex(ground), contrast: contrast(colour, ground)});
  });
  // A 3-D axis draws its tick labels and name in its line's colour unless they have their own,
  // each taken from the axis or else from its box (as the 3-D library reads them).
  var grid = chart.getModel().getComponent('grid3D', 0);
  ['xAxis3D', 'yAxis3D', 'zAxis3D'].forEach(function (main) {
    chart.getModel().eachComponent(main, function (axis) {
      var line = axis.get(['axisLine', 'lineStyle', 'color']) || grid.get(['axisLine', 'lineStyle', 'color']);
      [['tick labels', ['axisLabel', 'color']], ['name', ['nameTextStyle', 'color']]].forEach(function (p) {
        var colour = rgba(axis.get(p[1]) || grid.get(p[1]) || line);
        out.push({cell: cell, part: main + ' ' + p[0], text: String(axis.get('name') || ''), colour: hex(colour),
                  ground: hex(ground), contrast: contrast(colour, ground)});
      });
    });
  });
  return out;
}
function shown(el) {
  var r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
}
function panelTexts(panel, cell) {
  var out = [];
  panel.querySelectorAll('*').forEach(function (el) {
    if (!shown(el) || el.closest('[disabled], .v-input--is-disabled, .v-btn--disabled, canvas, svg')) { return; }
    var own = Array.prototype.filter.call(el.childNodes, function (n) { return n.nodeType === 3 && n.textContent.trim(); })
      .map(function (n) { return n.textContent.trim(); }).join(' ');
    if (el.tagName === 'INPUT' && ['text', 'number', ''].indexOf(el.type) >= 0) { own = el.value; }
    if (!own || el.closest('[_echarts_instance_]')) { return; }
    var style = getComputedStyle(el), colour = rgba(style.color);
    colour[3] *= Number(style.opacity);
    var ground = behind(el);
    // A selected table row, an error alert and a button are named as such (each must be measured).
    var kind = el.closest('tr.selected') ? 'selected row ' : el.closest('.v-alert.error') ? 'error alert ' :
      el.closest('.v-btn') ? 'button ' : '';
    out.push({cell: cell, part: kind + el.tagName.toLowerCase() + '.' + String(el.className).split(' ')[0], text: own.slice(0, 40),
              colour: hex(colour), ground: hex(ground), contrast: contrast(colour, ground)});
  });
  return out;
}
var charts = [], texts = [], areas = [], cards = [];
document.querySelectorAll('.jp-Notebook .jp-Cell').forEach(function (cell, index) {
  cell.querySelectorAll('[_echarts_instance_]').forEach(function (dom) {
    var chart = instanceOf(dom, window);
    if (!chart || !chart.getModel() || !chart.getModel().getSeriesCount()) { return; }
    charts.push({cell: index, framed: false});
    texts = texts.concat(chartTexts(chart, dom, index));
    var card = dom.closest('.v-card');
    if (card) { cards.push({cell: index, colour: hex(behind(card)), chart: hex(over(rgba(chart.getOption().backgroundColor), behind(dom)))}); }
  });
  cell.querySelectorAll('.jp-OutputArea-output iframe').forEach(function (frame) {
    var win = frame.contentWindow, dom = win && win.document.querySelector('[_echarts_instance_]');
    var chart = dom && win.echarts && win.echarts.getInstanceByDom(dom);
    if (!chart || !chart.getModel() || !chart.getModel().getSeriesCount()) { return; }
    charts.push({cell: index, framed: true, ground: hex(over(rgba(chart.getOption().backgroundColor), behind(dom)))});
    texts = texts.concat(chartTexts(chart, dom, index));
  });
  cell.querySelectorAll('.quorlin-panel').forEach(function (panel) {
    texts = texts.concat(panelTexts(panel, index));
    panel.querySelectorAll('.quorlin-content').forEach(function (area) {
      areas.push({cell: index, colour: hex(behind(area))});
    });
  });
});
return {charts: charts, texts: texts, areas: areas, cards: cards,
        page: hex(behind(document.querySelector('.jp-Notebook'))), light: document.body.dataset.jpThemeLight};
"""


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    """A JupyterLab on loopback with a token, over a tracking store holding an experiment with a
    split data set of 12,000 rows and a protected column, and two models."""
    if shutil.which("chromium") is None or shutil.which("chromedriver") is None:
        pytest.skip("chromium and chromedriver are needed")
    from dashboard_store import register_models
    from quorlin import DataSet
    from quorlin.dashboard.experiment import Experiment
    from quorlin.models import QoDecisionTreeClassifier

    root = tmp_path_factory.mktemp("themes")
    store = root / "store"
    old_home = os.environ.get("MLFLOW_HOME")
    os.environ["MLFLOW_HOME"] = str(store)
    try:
        rng = np.random.RandomState(0)
        frame = pd.DataFrame({"x%d" % i: rng.normal(size=ROWS) for i in range(4)})
        frame["c"] = rng.randint(0, 3, ROWS)
        frame["y"] = (rng.uniform(size=ROWS) < 1 / (1 + np.exp(frame["x1"] - frame["x2"]))).astype(int)
        data = DataSet(name="themes_data")
        data.load_dataframe(frame)
        data.set_target("y")
        data.set_feature_type("c", "categorical")
        data.set_protected_data(pd.DataFrame({"gender": rng.choice(["F", "M"], ROWS)}))
        data.set_random_split(test_ratio=0.3, random_state=0)
        experiment = Experiment(name="themes")
        experiment.data_load(data, register_name="themes_data")
        register_models(experiment, data, {"tree": QoDecisionTreeClassifier(max_depth=3),
                                           "tree2": QoDecisionTreeClassifier(max_depth=2)})
    finally:
        if old_home is None:
            os.environ.pop("MLFLOW_HOME", None)
        else:
            os.environ["MLFLOW_HOME"] = old_home
    notebooks = root / "notebooks"
    notebooks.mkdir()
    cells = [{"cell_type": "code", "execution_count": None, "id": "c%d" % i, "metadata": {}, "outputs": [],
              "source": source} for i, source in enumerate(CELLS)]
    (notebooks / "themes.ipynb").write_text(json.dumps({
        "cells": cells, "metadata": {"kernelspec": {"display_name": "Python 3", "language": "python",
                                                    "name": "python3"}},
        "nbformat": 4, "nbformat_minor": 5}), encoding="utf-8")
    token = secrets.token_hex(16)
    port = _free_port()
    env = dict(os.environ, MLFLOW_HOME=str(store), OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1",
               JUPYTER_CONFIG_DIR=str(root / "config"), JUPYTER_DATA_DIR=str(root / "data"),
               JUPYTER_RUNTIME_DIR=str(root / "runtime"), JUPYTERLAB_SETTINGS_DIR=str(root / "settings"),
               JUPYTERLAB_WORKSPACES_DIR=str(root / "workspaces"),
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


@pytest.fixture(scope="module")
def notebook(lab):
    """The notebook opened in headless Chromium (1280 x 720), every cell run."""
    base, token = lab
    profile = tempfile.mkdtemp(prefix="quorlin_lab_browser_")
    driver = _chromium((1280, 720), profile)
    try:
        driver.get(base + "/lab/tree/themes.ipynb?reset&token=" + token)
        assert _wait(lambda: driver.execute_script(
            "var panel = window.jupyterapp && window.jupyterapp.shell.currentWidget;"
            "var kernel = panel && panel.sessionContext && panel.sessionContext.session"
            "  && panel.sessionContext.session.kernel;"
            "return !!kernel && kernel.status === 'idle' && document.querySelectorAll('.jp-Cell').length === %d;"
            % len(CELLS))), "the notebook did not open with an idle kernel"
        driver.execute_script(_HOOK)
        driver.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells')")
        assert _wait(lambda: driver.execute_script(
            "var prompts = Array.from(document.querySelectorAll('.jp-Cell .jp-InputArea-prompt'));"
            "var kernel = window.jupyterapp.shell.currentWidget.sessionContext.session.kernel;"
            "return kernel.status === 'idle' && prompts.length === %d && prompts.every(function (p) {"
            "  return /\\[\\d+\\]/.test(p.textContent); });" % len(CELLS)), 2 * PATIENCE), "the cells did not run"
        errors = driver.execute_script("return Array.from(document.querySelectorAll('.jp-OutputArea-output'))"
                                       ".filter(function (o) { return o.dataset.mimeType === "
                                       "'application/vnd.jupyter.stderr' && /Error/.test(o.innerText); })"
                                       ".map(function (o) { return o.innerText.slice(-500); });")
        assert errors == [], errors
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def _switch(driver, theme):
    driver.execute_script("return window.jupyterapp.commands.execute('apputils:change-theme', {theme: arguments[0]});",
                          theme)
    light = "true" if theme == LIGHT else "false"
    assert _wait(lambda: driver.execute_script(
        "return document.body.dataset.jpThemeLight === arguments[0] && document.body.dataset.jpThemeName === arguments[1];",
        light, theme)), "the theme did not change"


def _measured(driver):
    """The page's measures once every chart is drawn; the next chart comes into view each time,
    as a user scrolling through the notebook brings it (a frame draws only near the view)."""
    turn = {"at": 0}

    def drawn():
        measured = driver.execute_script(_MEASURE)
        driver.execute_script(
            "var parts = document.querySelectorAll('.jp-Cell .jp-OutputArea-output');"
            "if (parts.length) { parts[arguments[0] % parts.length].scrollIntoView({block: 'center'}); }", turn["at"])
        turn["at"] += 1
        counted = {cell: sum(chart["cell"] == cell for chart in measured["charts"]) for cell in CHARTS}
        return measured if all(counted[cell] >= least for cell, least in CHARTS.items()) else None

    measured = _wait(drawn)
    assert measured, "not every chart was drawn"
    return measured


def _faint(measured):
    """The texts that read at less than the least contrast, each kind once (cell, part, colours)."""
    faint = {}
    for text in measured["texts"]:
        if text["contrast"] < LEAST_CONTRAST:
            faint.setdefault((text["cell"], text["part"], text["colour"], text["ground"]), text)
    return list(faint.values())


def _model_name(driver):
    """The tuning panel's "Model Name" field: the colour of its value, what it stands on and their
    contrast (it is shown greyed until a search has run, and must still be read)."""
    return driver.execute_script(_CONTRAST + """
      var label = Array.from(document.querySelectorAll('.jp-Cell')[arguments[0]].querySelectorAll('label'))
        .filter(function (l) { return l.textContent.trim() === 'Model Name'; })[0];
      var input = label && label.closest('.v-input').querySelector('input');
      if (!input) { return null; }
      var style = getComputedStyle(input), colour = rgba(style.color), ground = behind(input);
      return {value: input.value, colour: hex(colour), ground: hex(ground), contrast: contrast(colour, ground)};
    """, TUNE)


def _coverage(measured):
    """What the measures must hold for the test to mean something: the titles, colour bar, axis
    names and tick labels, 3-D axes, legends and sample notes, and the panels' own texts."""
    parts = {(text["cell"], text["part"]) for text in measured["texts"]}
    notes = {text["cell"] for text in measured["texts"] if text["part"] == "graphic" and "rows shown" in text["text"]}
    missing = [(cell, part) for cell, part in [(HEAT, "title"), (HEAT, "visualMap"), (EDA_2D, "xAxis"),
                                               (EDA_3D, "xAxis3D tick labels"), (EDA_3D, "zAxis3D name"),
                                               (RESULT_CELL, "legend"), (RESULT_CELL, "title"),
                                               (FRAMES, "title"), (FRAMES, "xAxis"), (FRAMES, "yAxis"),
                                               (EXPLAIN, "tree labels")]
               if (cell, part) not in parts]
    missing += [("rows shown", cell) for cell in SAMPLED if cell not in notes]
    # The summary's table too: on a loaded machine its widgets may draw after the cells have run,
    # and measures taken before would lack its texts.
    missing += [("panel texts", cell) for cell in (EDA_2D, SUMMARY, TUNE, MODEL_TEST)
                if not any(text["cell"] == cell and "." in text["part"] for text in measured["texts"])]
    # The weakness chart's threshold label and selected table row, the hub's Upload Data button and
    # the error alerts of a panel without data.
    wanted = [(WEAKNESS, "markLine", "Threshold"), (WEAKNESS, "selected row", ""), (HUB, "button", "Upload Data"),
              (EMPTY, "error alert", "No splitted data")]
    missing += [(cell, part, text) for cell, part, text in wanted
                if not any(found["cell"] == cell and found["part"].startswith(part) and found["text"].startswith(text)
                           for found in measured["texts"])]
    return missing


def _colours(measured):
    """The colours each part of each cell draws its texts in (which tick labels show depends on the size)."""
    return sorted({(text["cell"], text["part"], text["colour"]) for text in measured["texts"]})


def _changed_colours(before, after):
    """The parts measured both times whose texts' colours differ. A part shown only once is left
    out: which panel texts are measured depends on what the notebook has scrolled into view."""
    def by_part(measured):
        found = {}
        for cell, part, colour in _colours(measured):
            found.setdefault((cell, part), set()).add(colour)
        return found

    then, now = by_part(before), by_part(after)
    return [("colours changed", cell, part, sorted(then[cell, part]), sorted(now[cell, part]))
            for cell, part in sorted(then.keys() & now.keys()) if then[cell, part] != now[cell, part]][:10]


def _lightness(colour):
    return sum(int(colour[i:i + 2], 16) for i in (1, 3, 5)) / (3 * 255)


def _settled(driver, faults):
    """The measures once ``faults(measures)`` finds none (the page takes a moment to take a
    theme's colours); fails with the last faults found."""
    found = {"faults": None}

    def clean():
        measured = _measured(driver)
        found["faults"] = faults(measured)
        return measured if not found["faults"] else None

    measured = _wait(clean, 120)
    if not measured:
        pytest.fail("faults: " + json.dumps(found["faults"], default=str)[:6000])
    return measured


@pytest.fixture(scope="module")
def light(notebook):
    """The page's measures in the light theme, as it opens."""
    _switch(notebook, LIGHT)
    return _settled(notebook, lambda measured: _faint(measured) + _coverage(measured))


def test_light_theme_reads_at_least_4_5_to_1_and_keeps_its_colours(light):
    # The light theme as it was: the panels' grey content area, white cards, the chart library's
    # own title grey and the axes' and notes' greys.
    assert {area["colour"] for area in light["areas"]} == {"#f4f4f4"}
    assert {card["colour"] for card in light["cards"]} == {"#ffffff"}
    colours = {(text["part"], text["colour"]) for text in light["texts"] if text["cell"] in (HEAT, EDA_2D)}
    assert {("title", "#464646"), ("graphic", "#747475"), ("xAxis", "#6e7079")} <= colours, colours


# The panels' style sheets, as the cells' outputs keep them in the page: how many, and each of
# their selectors (those inside conditional groups too) that matches an element of the page
# outside every panel, with how many it matches.
_STYLES_OUTSIDE = """
var found = {}, sheets = Array.from(document.querySelectorAll('style')).filter(function (style) {
  return style.textContent.indexOf('.quorlin-panel') >= 0; });
function walk(rules) {
  Array.from(rules).forEach(function (rule) {
    if (!rule.selectorText) { if (rule.cssRules) { walk(rule.cssRules); } return; }
    rule.selectorText.split(',').forEach(function (selector) {
      var outside = Array.from(document.querySelectorAll(selector)).filter(function (el) {
        return !el.closest('.quorlin-panel'); });
      if (outside.length) { found[selector.trim()] = outside.length; }
    });
  });
}
sheets.forEach(function (style) { walk(style.sheet.cssRules); });
return [sheets.length, found];
"""


def test_the_panels_styles_reach_no_element_of_jupyterlab_outside_a_panel(notebook):
    # Before: ".vuetify-styles" matched the widget library's wrapper of every widget output.
    sheets, outside = notebook.execute_script(_STYLES_OUTSIDE)
    assert sheets > 0 and outside == {}, outside


@pytest.mark.parametrize("size", [(1280, 720), (800, 600), (1920, 1080)])
def test_dark_theme_reads_at_least_4_5_to_1(notebook, light, size):
    # Before, in the dark theme: titles #464646 on the cards' #1e1e1e (1.77:1; 2.00:1 in a result
    # frame), 3-D tick labels and the colour bar's labels #333 (1.32:1), axis ticks #6e7079
    # (3.38:1), axis names, 3-D axis names and the "rows shown" note #747475 (3.57:1), a result's
    # legend 4.04:1, the texts of a result's charts in frames of their own rgba(255,255,255,.87) on
    # the white the browser painted under them (1.00:1: the frame's page kept the light colour
    # scheme under the dark theme's), the model name's white on the content area's #f4f4f4
    # (1.05:1), the drawer's
    # selected tab #2196f3 on #363636 (3.87:1) and the Tune button's white on #2196f3 (3.12:1); the
    # weakness table's selected row white on #bbbbbb (1.92:1), the threshold label red on the card
    # (4.17:1; 4.00:1 on white in the light theme), the error alerts' white on #ff5252 (3.19:1) and
    # the Upload Data button's white on #2196f3 (3.12:1), in both themes.
    notebook.set_window_size(*size)
    _switch(notebook, DARK)

    def faults(measured):
        name = _model_name(notebook)
        found = _faint(measured) + _coverage(measured)
        if not name or name["contrast"] < LEAST_CONTRAST:
            found.append(("model name", name))
        # The content area and the cards stand on the page's dark, not on the light theme's grey
        # or white, and a chart draws on its card's colour.
        found += [("light content area", area) for area in measured["areas"] if area["colour"] != measured["page"]]
        found += [("light card", card) for card in measured["cards"]
                  if card["colour"] != card["chart"] or _lightness(card["colour"]) > 0.25]
        # A chart in a frame of its own stands on the page's dark too, not on a white frame.
        found += [("light frame", chart) for chart in measured["charts"]
                  if chart["framed"] and _lightness(chart["ground"]) > 0.25]
        return found

    _settled(notebook, faults)
    # Back to the light theme: every text takes its light colour again.
    _switch(notebook, LIGHT)
    _settled(notebook, lambda measured: _coverage(measured) + _changed_colours(light, measured))
    notebook.set_window_size(1280, 720)
