"""Tuning charts drawn in headless Chromium: every candidate is a whole line, every value a box."""
import time

import numpy as np
import pytest
from chart_boxes import BOXES

from quorlin.models import ModelTuneGridSearch, ModelTunePSO

# An offline page unpacks its copy of the library after the load event: until then there is no
# `echarts` and no chart.
CHART = ("var chart = typeof echarts === 'undefined' ? null"
         " : echarts.getInstanceByDom(document.getElementById(arguments[0]));")

# Per series: its type and, per data item, the drawn shape's points (lines) or null when not drawn.
DRAWN = CHART + """
if (!chart) { return null; }
var out = [];
chart.getModel().eachSeries(function (series) {
  var data = series.getData();
  var items = [];
  data.each(function (i) {
    var el = data.getItemGraphicEl(i);
    items.push(el ? (el.shape && el.shape.points ? el.shape.points : true) : null);
  });
  out.push({type: series.subType, items: items});
});
return out;
"""

CATEGORY_NAMES = CHART + "return chart.getModel().getComponent('xAxis', 0).getCategories();"


@pytest.fixture(scope="module")
def offline_pages():
    from lumaplot.render.frontend import html_template

    saved = html_template.network_available
    html_template.network_available = False
    yield
    html_template.network_available = saved


def _draw(browser, folder, options, chart_id):
    from lumaplot.render.utils import lumaplot_save

    options = dict(options, chart_id=chart_id)
    lumaplot_save(options, file_name=str(folder / chart_id), format="html")
    browser.get((folder / f"{chart_id}.html").as_uri())
    deadline = time.time() + 15
    drawn = None
    while time.time() < deadline:
        drawn = browser.execute_script(DRAWN, chart_id)
        if drawn:
            break
        time.sleep(0.1)
    errors = [entry["message"] for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert errors == []
    return drawn


def _whole_lines(series, n_axes):
    return all(points is not None and len(points) == n_axes
               and all(x is not None and y is not None and np.isfinite([x, y]).all() for x, y in points)
               for points in series["items"])


def test_tuning_charts_draw_every_candidate(browser, offline_pages, tmp_path, reg_ds, tree_reg):
    grid = {"max_depth": [1, 2], "max_features": [None, "sqrt"], "criterion": ["squared_error", "absolute_error"]}
    result = ModelTuneGridSearch(reg_ds, tree_reg).run(grid, cv=2)

    parallel = _draw(browser, tmp_path, result.options["parallel"], "grid_parallel")
    assert [series["type"] for series in parallel] == ["parallel"]
    assert len(parallel[0]["items"]) == 8 and _whole_lines(parallel[0], 5)

    for param, names in (("max_features", ["None", "sqrt"]), ("criterion", ["absolute_error", "squared_error"]),
                         ("max_depth", None)):
        drawn = _draw(browser, tmp_path, result.options[(param, "MSE")], "box_" + param)
        boxes = [series for series in drawn if series["type"] == "boxplot"][0]
        assert len(boxes["items"]) == 2 and all(boxes["items"])
        if names is not None:
            assert browser.execute_script(CATEGORY_NAMES, "box_" + param) == names

    bounds = {"max_depth": [1, 4], "splitter": ["best", "random"], "min_samples_leaf": [0.02, 0.2]}
    swarm = ModelTunePSO(reg_ds, tree_reg).run(bounds, {"max_depth": "int", "splitter": "categorical"},
                                              n_iter=2, n_particles=3, cv=2)
    drawn = _draw(browser, tmp_path, swarm.options["parallel"], "pso_parallel")
    assert len(drawn[0]["items"]) == 12 and _whole_lines(drawn[0], 5)
    drawn = _draw(browser, tmp_path, swarm.options[("splitter", "MSE")], "pso_box")
    boxes = [series for series in drawn if series["type"] == "boxplot"][0]
    assert len(boxes["items"]) == len(set(swarm.table["splitter"])) and all(boxes["items"])


# Every text the chart draws that is not an axis name, with its box [x, y, width, height].
TICK_LABELS = CHART + BOXES + """
var names = [];
chart.getModel().eachComponent('parallelAxis', function (axis) { names.push(axis.get('name')); });
var out = [];
chart.getZr().storage.getDisplayList().forEach(function (el) {
  var text = el.style && !el.ignore && !el.invisible ? String(el.style.text || '') : '';
  if (text && names.indexOf(text) < 0) { var r = rect(el); out.push([r.x, r.y, r.width, r.height, text]); }
});
return [chart.getWidth(), out];
"""


def test_large_scores_stand_inside_a_narrow_parallel_chart(browser, offline_pages, tmp_path):
    from quorlin.models.tune.utils import visualize_parallel_plot

    # Squared errors of prices near a million: written out ("54,918,037,886") the last axis's
    # labels ran past the chart's right edge.
    record = {"params": [{"max_depth": depth} for depth in range(1, 10)],
              "mean_test_MSE": -np.linspace(3.17e10, 5.49e10, 9)}
    options = visualize_parallel_plot(search_result=record, categorical_params_dict={}, metric_list=["MSE"],
                                      index=True, figsize=(4.2, 4.24))
    _draw(browser, tmp_path, options, "large_scores")
    width, labels = browser.execute_script(TICK_LABELS, "large_scores")
    assert len(labels) > 10 and any(label[4].endswith("e+10") for label in labels)
    assert all(0 <= x and x + w <= width for x, _y, w, _h, _text in labels), labels
