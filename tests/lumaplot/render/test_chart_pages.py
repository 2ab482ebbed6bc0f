"""Chart functions drawn in headless Chromium: what the page draws is what the chart asks for.

Drawn items are counted through the page's ECharts instance (item layouts, the graphic element
of each item and its label), pixels are compared where only an image shows the result.
"""

import json
import socket
import threading
import time

import numpy as np
import pytest

from lumaplot.plot.charts import (
    barplot,
    heatmap,
    histplot,
    kdeplot,
    lineplot,
    scatterplot,
    text,
    treeplot,
    wordcloud,
)
from lumaplot.plot.charts.other_widget import colored_text
from lumaplot.plot.utils import auto_round
from lumaplot.render import renderer
from lumaplot.render.frontend import html_template
from lumaplot.render.utils import lumaplot_plot, lumaplot_save
from chart_boxes import BOXES
from page_helpers import COUNT_PAINTED, script_errors, serving, wait_for

CHART = "var chart = echarts.getInstanceByDom(document.getElementById(arguments[0]));"

# Layout of every item of every series: [x, y, width, height] in pixels (null when not laid out).
BAR_LAYOUTS = CHART + """
var grid = chart.getModel().getComponent('grid', 0).coordinateSystem.getRect();
var out = {grid: [grid.x, grid.y, grid.width, grid.height], series: []};
chart.getModel().eachSeries(function (series) {
  var data = series.getData();
  var rows = [];
  data.each(function (i) {
    var layout = data.getItemLayout(i);
    rows.push(layout ? [layout.x, layout.y, layout.width, layout.height] : null);
  });
  out.series.push(rows);
});
return out;
"""

# Every drawn item of a series: its symbol size, its label text and the label's outline colour.
DRAWN_ITEMS = CHART + """
var series = chart.getModel().getSeriesByIndex(arguments[1]);
var data = series.getData();
var out = [];
data.each(function (i) {
  var el = data.getItemGraphicEl(i);
  if (!el) { out.push(null); return; }
  // A symbol is a group whose first child carries the label.
  var host = el.isGroup && el.childAt(0) ? el.childAt(0) : el;
  var label = host.getTextContent ? host.getTextContent() : null;
  out.push({
    size: data.getItemVisual(i, 'symbolSize'),
    label: label && !label.ignore ? String(label.style.text) : null,
    stroke: label && !label.ignore ? (label.style.stroke || null) : null,
    colour: data.getVisual('style') ? data.getVisual('style').fill : null
  });
});
return out;
"""

# Counts the calls the page makes: installed before any script of a new document runs.
RECORD_FETCH = """
window.lumaplot_calls = [];
var original_fetch = window.fetch;
window.fetch = function (url, request) {
  window.lumaplot_calls.push([(request && request.method) || 'GET', String(url)]);
  return original_fetch.apply(this, arguments);
};
"""


def chart_options(fig, chart_id, **changes):
    options = fig.render()
    options["chart_id"] = chart_id
    options.update(changes)
    return options


def open_chart(driver, folder, fig, chart_id, **changes):
    """Save the figure as an HTML page, open it and wait until the chart holds its series."""
    lumaplot_save(chart_options(fig, chart_id, **changes), file_name=str(folder / chart_id), format="html")
    driver.get((folder / f"{chart_id}.html").as_uri())
    # The page unpacks its chart library after it has loaded (a stream the browser inflates):
    # until then there is no library to ask.
    assert wait_for(lambda: driver.execute_script(
        "if (typeof echarts === 'undefined') return false;"
        + CHART + "return !!chart && chart.getOption().series.length > 0;", chart_id)), script_errors(driver)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("chart_pages")


@pytest.fixture(scope="module")
def offline_pages():
    # Pages are built as without the network: the pop-up loads the libraries from the server.
    saved = html_template.network_available
    html_template.network_available = False
    yield
    html_template.network_available = saved


@pytest.fixture(scope="module")
def page_server(folder):
    """Serves the page folder over loopback HTTP, as a local notebook server serves its outputs."""
    with serving(folder) as url:
        yield url


@pytest.fixture(scope="module")
def recording(browser):
    """From here on, every new document of the browser records its fetch calls."""
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_FETCH})
    return browser


# -- notebook outputs ----------------------------------------------------------------------

# Puts notebook outputs into one document the way a notebook front end does: the output's
# markup goes into its own element and its scripts are made again, in order, with their
# attributes (JupyterLab copies them, so a script of a data type stays data).
ADD_OUTPUT = """function add_output(markup) {
  var cell = document.createElement('div');
  cell.innerHTML = markup;
  document.body.appendChild(cell);
  Array.prototype.slice.call(cell.getElementsByTagName('script')).forEach(function (old) {
    var fresh = document.createElement('script');
    for (var i = 0; i < old.attributes.length; i++) {
      fresh.setAttribute(old.attributes[i].name, old.attributes[i].value);
    }
    fresh.text = old.text;
    old.parentNode.replaceChild(fresh, old);
  });
}
"""
NOTEBOOK_HOST = """<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
""" + ADD_OUTPUT + """var outputs = %s;
outputs.forEach(function (markup) { add_output(markup); });
</script>
</body></html>
"""


def notebook_document(path, outputs):
    literal = json.dumps(outputs).replace("</", "<\\/")
    path.write_text(NOTEBOOK_HOST % literal, encoding="utf-8")


def test_every_notebook_output_draws_on_its_own(recording, folder, monkeypatch):
    shown = []
    import IPython.display

    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj.data))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)  # as in a notebook kernel
    monkeypatch.setattr(renderer, "loaded", False)
    figures = {"first": barplot(["a", "b", "c"], [3, 1, 2]), "second": lineplot([1, 2, 3], [2, 5, 4])}
    for chart_id, fig in figures.items():
        renderer.renderer({"options": chart_options(fig, chart_id)})
    assert len(shown) == 2

    def painted(chart_id):
        # Pixels, not the instance: an output that loads the libraries again gets its own
        # chart registry, and the charts of earlier outputs live on in the old one.
        canvas = recording.find_elements("css selector", f"#{chart_id} canvas")
        return bool(canvas) and recording.execute_script(COUNT_PAINTED, canvas[0]) > 1000

    # The first output was cleared (or the notebook reopened without it): the second draws.
    notebook_document(folder / "second_only.html", [shown[1]])
    recording.get((folder / "second_only.html").as_uri())
    assert wait_for(lambda: painted("second"))
    assert script_errors(recording) == []

    # Both outputs in one document: the scripts are defined twice, harmlessly.
    notebook_document(folder / "both.html", shown)
    recording.get((folder / "both.html").as_uri())
    assert wait_for(lambda: painted("first") and painted("second"))
    assert script_errors(recording) == []


# Counts the runs of each chart library in the window (each run sets its global anew), then adds
# notebook outputs as NOTEBOOK_HOST does: all in one task (``gap`` null, as a reopened notebook
# restores its outputs), or each in a task of its own ``gap`` ms after the one before.
STAGED_HOST = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
window.library_runs = {};
['echarts', 'echarts-gl', 'echarts-wordcloud', 'dat'].forEach(function (name) {
  var value;
  window.library_runs[name] = 0;
  Object.defineProperty(window, name, {configurable: true, get: function () { return value; },
                                       set: function (library) { window.library_runs[name]++; value = library; }});
});
""" + ADD_OUTPUT + """function add_outputs(outputs, gap) {
  outputs.forEach(function (markup, i) {
    if (gap === null) { add_output(markup); } else { setTimeout(function () { add_output(markup); }, i * gap); }
  });
}
</script></head><body>
<script>add_outputs(%s, %s);</script>
</body></html>
"""
# The ids of the charts that some copy of ECharts has started on their elements.
STARTED = """
return arguments[0].filter(function (id) {
  var element = document.getElementById(id);
  return !!element && !!element.getAttribute('_echarts_instance_');
});"""
# The ids of the charts drawn, each by the window's one ECharts.
DRAWN_BY_THE_WINDOW = """
return arguments[0].filter(function (id) {
  var chart = window.echarts && echarts.getInstanceByDom(document.getElementById(id));
  return !!chart && chart.getOption().series.length > 0;
});"""


@pytest.mark.parametrize("first, gap", [
    (None, None),  # every output at once, as a reopened notebook restores them
    (None, 15),    # one after another, each while the copy that the first started is still unpacked
    (1, None),     # the first drawn, then the others at once (cells run one by one, a tab shown)
], ids=["together", "staggered", "after-the-first"])
def test_the_pages_of_a_window_run_one_copy_of_each_library(recording, folder, monkeypatch, first, gap):
    import IPython.display

    from lumaplot.plot.charts.scatter3Dplot import scatter3Dplot

    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj.data))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)
    figures = [("bars-%d" % i, barplot(["a", "b", "c"], [3, 1, i + 1])) for i in range(3)]
    figures += [("cube-%d" % i, scatter3Dplot([1, 2, 3], [3, 1, 2], [2, 3, i])) for i in range(2)]
    figures += [("cloud", wordcloud([{"name": "w%d" % i, "value": 9 - i} for i in range(6)]))]
    for chart_id, fig in figures:
        renderer.renderer({"options": chart_options(fig, chart_id)})
    ids = [chart_id for chart_id, _ in figures]
    start, rest = (shown, []) if first is None else (shown[:first], shown[first:])
    literal = json.dumps(start).replace("</", "<\\/")
    (folder / "staged.html").write_text(STAGED_HOST % (literal, json.dumps(gap)), encoding="utf-8")
    recording.get((folder / "staged.html").as_uri())
    if rest:
        assert wait_for(lambda: recording.execute_script(DRAWN_BY_THE_WINDOW, ids[:first]) == ids[:first])
        recording.execute_script("add_outputs(arguments[0], null);", rest)
    # A chart script runs once its libraries have: then no copy is still to come.
    assert wait_for(lambda: recording.execute_script(STARTED, ids) == ids, timeout=30), (
        recording.execute_script(STARTED, ids), script_errors(recording))
    runs = recording.execute_script("return window.library_runs;")
    assert runs == {"echarts": 1, "echarts-gl": 1, "echarts-wordcloud": 1, "dat": 0}, runs
    assert wait_for(lambda: recording.execute_script(DRAWN_BY_THE_WINDOW, ids) == ids), (
        recording.execute_script(DRAWN_BY_THE_WINDOW, ids))
    assert script_errors(recording) == []


def test_outputs_shown_in_two_views_draw_in_each(recording, folder, monkeypatch):
    # A notebook's second view (or an output's own view) shows the same outputs again, under the
    # same element ids: a chart of its own and a chart linked into another output's element.
    shown = []
    import IPython.display

    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj.data))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)
    monkeypatch.setattr(renderer, "loaded", False)
    renderer.renderer({"options": chart_options(barplot(["a", "b"], [3, 1]), "viewed")})
    renderer.renderer({"options": chart_options(barplot(["a"], [1]), "placeholder")})
    renderer.renderer({"options": chart_options(lineplot([1, 2, 3], [2, 5, 4]), "linked", link_id="placeholder")})
    # Each view holds its outputs in an element of its own.
    views = ['<div class="view">' + "".join(shown) + "</div>"] * 2
    notebook_document(folder / "two_views.html", views)
    recording.get((folder / "two_views.html").as_uri())
    each_view = """
    return Array.prototype.map.call(document.querySelectorAll('.view'), function (view) {
      return ['viewed', 'placeholder'].map(function (id) {
        var element = view.querySelector('#' + id), canvas = element && element.querySelector('canvas');
        var charts = (window.lumaplot_charts || []).filter(function (chart) { return chart.getDom() === element; });
        return canvas && charts.length === 1 ? charts[0].getOption().series[0].type : null;
      });
    });"""
    expected = [["bar", "line"], ["bar", "line"]]
    assert wait_for(lambda: recording.execute_script(each_view) == expected), (
        recording.execute_script(each_view), script_errors(recording))
    assert script_errors(recording) == []


# Per view: the id of the element each "kernel is gone" note of the view stands under.
NOTES_PER_VIEW = """
return Array.prototype.map.call(document.querySelectorAll('.view'), function (view) {
  return Array.prototype.map.call(view.querySelectorAll('.lumaplot-gone'), function (note) {
    return note.previousElementSibling && note.previousElementSibling.id;
  });
});"""

# Uses the chart of element id arguments[1] in view arguments[0]: a click on a bar, or its
# pop-up tool.
USE_IN_VIEW = """
var element = document.querySelectorAll('.view')[arguments[0]].querySelector('#' + arguments[1]);
var chart = (window.lumaplot_charts || []).filter(function (chart) { return chart.getDom() === element; })[0];
if (arguments[2] === 'pop-up') {
  chart.getOption().toolbox[0].feature.myPopup.onclick();
} else {
  chart.trigger('click', {name: 'a', value: 1, seriesIndex: 0, dataIndex: 0});
}"""


def test_a_kernel_gone_is_said_in_the_view_that_was_used(recording, folder, page_server, monkeypatch):
    lumaplot_plot(chart_options(barplot(["a"], [1]), "warm"), return_html=True, silent=True)  # server started
    shown = []
    import IPython.display

    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj.data))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)
    monkeypatch.setattr(renderer, "loaded", False)
    monkeypatch.setattr(renderer, "port", _dead_port())  # the kernel that drew them is gone
    monkeypatch.setattr(html_template, "network_available", False)  # the pop-up needs the server
    click = {"type_": "click", "task": "singleselect", "event_id": "e"}
    renderer.renderer({"options": chart_options(barplot(["a", "b"], [1, 2]), "clicked", event=click)})
    renderer.renderer({"options": chart_options(barplot(["a"], [1]), "placeholder")})
    renderer.renderer({"options": chart_options(barplot(["a", "b"], [2, 1]), "linking", event=click,
                                                link_id="placeholder")})
    monkeypatch.undo()
    views = ['<div class="view">' + "".join(shown) + "</div>"] * 2
    notebook_document(folder / "two_views_gone.html", views)
    recording.get(page_server + "/two_views_gone.html")
    # In each view: the chart clicked, and the chart linked into the placeholder in its stead.
    drawn = "return (window.lumaplot_charts || []).length;"
    assert wait_for(lambda: recording.execute_script(drawn) == 4), script_errors(recording)
    windows = len(recording.window_handles)
    # Each use is said once, under the chart used, in the view used.
    for view, chart_id, use, notes in ((1, "clicked", "pop-up", [[], ["clicked"]]),
                                       (0, "placeholder", "click", [["placeholder"], ["clicked"]]),
                                       (1, "clicked", "click", [["placeholder"], ["clicked"]]),
                                       (0, "clicked", "click", [["clicked", "placeholder"], ["clicked"]])):
        recording.execute_script(USE_IN_VIEW, view, chart_id, use)
        assert wait_for(lambda: recording.execute_script(NOTES_PER_VIEW) == notes), (
            view, chart_id, use, recording.execute_script(NOTES_PER_VIEW))
    assert wait_for(lambda: len(recording.window_handles) == windows)
    assert script_errors(recording) == []


# -- stacked bars --------------------------------------------------------------------------

def _stacked_parts(layouts):
    """Per series, the bars that show a part, each checked to sit inside the grid and on the
    bar of the series before it at the same position."""
    gx, _gy, gw, _gh = layouts["grid"]
    tops = {}
    visible = []
    for rows in layouts["series"]:
        count = 0
        for x, y, width, height in [row for row in rows if row is not None]:
            if abs(height) < 0.5:
                continue
            key = round(x + width / 2)
            assert gx - 1 <= x and x + width <= gx + gw + 1, "bar drawn outside the grid"
            if key in tops:
                assert y == pytest.approx(tops[key], abs=1), "bar does not stand on the one below"
            tops[key] = y + height
            count += 1
        visible.append(count)
    return visible


def test_stacked_histogram_and_bars_stack(recording, folder):
    rng = np.random.RandomState(0)
    sample = rng.normal(size=300)
    labels = np.where(rng.rand(300) > 0.5, "a", "b")
    fig = histplot(sample, label=labels, bins=8, multiple="stack")
    heights = [[h for _, h in serie["data"]] for serie in fig.render()["series"]]
    open_chart(recording, folder, fig, "hist_stack")
    visible = _stacked_parts(recording.execute_script(BAR_LAYOUTS, "hist_stack"))
    assert visible == [sum(h > 0 for h in label_heights) for label_heights in heights]
    # A click reports the bar's value as the chart gave it: position first, then height.
    clicked = recording.execute_script(
        "return lumaplot_given_value(option, {seriesIndex: 1, value: option.series[1].data[2]});")
    assert clicked == fig.render()["series"][1]["data"][2]

    # Numeric x in another order for each label: the parts still meet at each position.
    bars = barplot([1, 2, 3, 3, 2, 1], [4, 2, 3, 1, 5, 2], label=list("aaabbb"), multiple="stack")
    open_chart(recording, folder, bars, "bar_stack")
    assert _stacked_parts(recording.execute_script(BAR_LAYOUTS, "bar_stack")) == [3, 3]
    assert script_errors(recording) == []


@pytest.mark.parametrize("kwargs", [{}, {"label": []}, {"orient": "horizontal"}, {"multiple": "stack"}],
                         ids=["one label", "no labels", "horizontal", "stacked"])
def test_a_bar_chart_of_no_bars_draws_empty(recording, folder, kwargs):
    fig = barplot([], [], **kwargs)
    fig.set_title("nothing")
    open_chart(recording, folder, fig, "no_bars")
    drawn = recording.execute_script(BAR_LAYOUTS, "no_bars")
    assert drawn["series"] == [[]] and drawn["grid"][2] > 0
    assert script_errors(recording) == []


# -- scatter charts ------------------------------------------------------------------------

def test_scatter_per_point_sizes_draw(recording, folder):
    sizes = [6, 12, 24, 36]
    fig = scatterplot([1, 2, 3, 4], [4, 1, 3, 2], symbol_size=sizes)
    open_chart(recording, folder, fig, "sizes")
    items = recording.execute_script(DRAWN_ITEMS, "sizes", 0)
    assert [item["size"] for item in items] == sizes
    # Beyond the large-mode threshold every point still gets its own size.
    many = np.random.RandomState(4).randint(3, 20, size=1200).tolist()
    fig = scatterplot(list(range(1200)), many, symbol_size=many)
    open_chart(recording, folder, fig, "many_sizes")
    items = recording.execute_script(DRAWN_ITEMS, "many_sizes", 0)
    assert [item and item["size"] for item in items] == many
    assert script_errors(recording) == []


def test_scatter_point_labels_draw(recording, folder):
    fig = scatterplot([1, 2, 3], [3, 1, 2], label=["a", "b", "a"], show_label="point")
    open_chart(recording, folder, fig, "point_labels")
    labels = [item["label"] for serie in (0, 1) for item in recording.execute_script(DRAWN_ITEMS, "point_labels", serie)]
    assert labels == ["a", "a", "b"]
    assert script_errors(recording) == []


def test_scatter_group_labels_take_their_series_colour(recording, folder):
    # Group labels without colours: white text outlined in the colour of its series.
    fig = scatterplot([1, 2, 3, 4], [1, 2, 3, 4], label=["a", "a", "b", "b"], show_label="serie")
    open_chart(recording, folder, fig, "serie_labels")
    for serie in (1, 3):
        (item,) = recording.execute_script(DRAWN_ITEMS, "serie_labels", serie)
        assert item["label"] in ("a", "b")
        assert item["stroke"] not in (None, "#ffffff", "none") and item["stroke"] == item["colour"]
    assert script_errors(recording) == []


# -- line tooltip --------------------------------------------------------------------------

TOOLTIP_TEXT = CHART + """
var shown = [];
chart.getDom().querySelectorAll('div').forEach(function (el) {
  var style = window.getComputedStyle(el);
  if (el.style.zIndex === '9999999' && style.display !== 'none' && style.visibility !== 'hidden' &&
      parseFloat(style.opacity) > 0) { shown.push(el.innerText); }
});
return shown.join('|');
"""


def test_line_chart_shows_its_axis_tooltip(recording, folder):
    from selenium.webdriver.common.action_chains import ActionChains

    fig = lineplot([1, 2, 3, 4], [2, 5, 4, 6], label=["up"] * 4)
    options = chart_options(fig, "line")
    assert options["tooltip"]["trigger"] == "axis"
    open_chart(recording, folder, fig, "line")
    time.sleep(1.2)  # the line's entry animation
    x, y = recording.execute_script(CHART + "return chart.convertToPixel({seriesIndex: 0}, [2, 5]);", "line")
    canvas = recording.find_element("tag name", "canvas")
    size = canvas.size
    ActionChains(recording).move_to_element_with_offset(
        canvas, int(x - size["width"] / 2), int(y - size["height"] / 2)).perform()
    assert "up" in wait_for(lambda: recording.execute_script(TOOLTIP_TEXT, "line"), timeout=5)


# -- PNG of a chart whose layout finishes late ---------------------------------------------

def _png_painted(path):
    from PIL import Image

    pixels = np.asarray(Image.open(path).convert("RGB"), dtype=int)
    return int(np.count_nonzero((255 - pixels).sum(axis=2) > 30))


def test_word_cloud_png_holds_the_whole_cloud(recording, folder):
    words = [{"name": f"word{i}", "value": 30 - i} for i in range(25)]
    options = chart_options(wordcloud(words), "cloud")
    # The page itself: wait until the layout has placed every word it will place.
    lumaplot_save(options, file_name=str(folder / "cloud"), format="html")
    recording.get((folder / "cloud.html").as_uri())
    canvas = wait_for(lambda: recording.find_elements("tag name", "canvas"))[0]
    counts = []

    def settled():
        counts.append(recording.execute_script(COUNT_PAINTED, canvas))
        return len(counts) > 8 and counts[-1] == counts[-8] and counts[-1] > 0
    assert wait_for(settled, timeout=20)
    # Exported alone, the same chart's PNG holds about as much ink as the settled page.
    lumaplot_save(options, file_name=str(folder / "cloud"), format="png")
    for thread in threading.enumerate():
        if thread.name == "lumaplot-png-export":
            thread.join(timeout=60)
    assert (folder / "cloud.png").is_file()
    assert _png_painted(folder / "cloud.png") > 0.6 * counts[-1]


# -- text labels, coloured text, heat-map labels, density axes -----------------------------

def test_text_labels_all_fall_inside_the_grid(recording, folder):
    xs, ys = [0, 10, 20, -15], [0, 10, -5, 30]
    open_chart(recording, folder, text(xs, ys, ["origin", "ten", "twenty", "far"]), "text")
    inside = recording.execute_script(CHART + """
var grid = chart.getModel().getComponent('grid', 0).coordinateSystem.getRect();
return arguments[1].map(function (point) {
  var pixel = chart.convertToPixel({seriesIndex: 0}, point);
  return grid.contain(pixel[0], pixel[1]);
});""", "text", [list(point) for point in zip(xs, ys)])
    assert inside == [True] * 4
    assert [item["label"] for item in recording.execute_script(DRAWN_ITEMS, "text", 0)] == [
        "origin", "ten", "twenty", "far"]


def test_coloured_text_marks_only_words_of_the_document(recording, folder):
    doc = "The class of a span: a span class, and the class again."
    tokens = ["class", "span", "class", "span", "class", "the"]
    page = colored_text(doc, tokens, np.array([0.9, 0.6, 0.7, -0.8, 0.5, 0.95]), silent=True)
    (folder / "coloured.html").write_text("<!DOCTYPE html><html><body>" + page + "</body></html>",
                                          encoding="utf-8")
    recording.get((folder / "coloured.html").as_uri())
    shown = recording.execute_script("""
return [document.body.innerText,
        Array.prototype.map.call(document.querySelectorAll('span'), function (el) { return el.textContent; })];""")
    assert shown[0] == doc
    assert shown[1] == ["The", "class", "span", "span", "class", "class"]


def test_heatmap_labels_are_rounded(recording, folder):
    matrix = np.random.RandomState(1).rand(3, 4) * np.array([1.0, 10.0, 0.01, 1000.0])
    open_chart(recording, folder, heatmap(matrix, show_label=True), "heat")
    labels = [item["label"] for item in recording.execute_script(DRAWN_ITEMS, "heat", 0)]
    expected = auto_round(matrix.ravel(), 4)
    assert len(labels) == matrix.size
    assert [float(label) for label in labels] == pytest.approx(expected.tolist(), rel=1e-12)
    assert max(len(label) for label in labels) <= 11


ITEMS_AND_SCALE = CHART + """
var option = chart.getOption();
var counts = [];
chart.getModel().eachSeries(function (series) { counts.push(series.getData().count()); });
var map = option.visualMap && option.visualMap.length ? [option.visualMap[0].min, option.visualMap[0].max] : null;
return {counts: counts, map: map};
"""


def _empty_line_with_a_marker():
    fig = lineplot(np.zeros(0), np.zeros(0))
    fig.add_hline(y=0.5)
    return fig


@pytest.mark.parametrize("chart_id, fig, counts, scale", [
    # No cell holds a number: nothing is coloured, and the colour scale keeps a plain range.
    ("heat_missing", lambda: heatmap(np.full((3, 4), np.nan)), [12], [0, 1]),
    # No rows: one empty line, which still carries a marker line.
    ("line_empty", _empty_line_with_a_marker, [0], None),
])
def test_charts_without_numbers_draw_without_errors(recording, folder, chart_id, fig, counts, scale):
    open_chart(recording, folder, fig(), chart_id)
    drawn = recording.execute_script(ITEMS_AND_SCALE, chart_id)
    assert drawn["counts"] == counts and drawn["map"] == scale
    assert script_errors(recording) == []


Y_EXTENT = CHART + "return chart.getModel().getComponent('yAxis', 0).axis.scale.getExtent();"


@pytest.mark.parametrize("chart_id, fig", [
    ("hist_count", lambda: histplot([1, 2, 2, 3, 3, 3, 4], bins=4)),
    ("hist_density", lambda: histplot(np.random.RandomState(2).normal(size=80), stat="density")),
    ("kde", lambda: kdeplot(np.random.RandomState(3).normal(size=60), label=["a", "b"] * 30)),
])
def test_count_and_density_axes_start_at_zero(recording, folder, chart_id, fig):
    open_chart(recording, folder, fig(), chart_id)
    low, high = recording.execute_script(Y_EXTENT, chart_id)
    assert low == 0 and high > 0


# -- pages and their local server ----------------------------------------------------------

def _popup_shown(driver, chart_id):
    return driver.execute_script(
        CHART + "var feature = chart.getOption().toolbox[0].feature.myPopup; return !!feature && feature.show;",
        chart_id)


def _calls(driver):
    return driver.execute_script("return window.lumaplot_calls;")


def _dead_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def test_page_from_a_file_calls_no_server_and_hides_the_popup(recording, folder, offline_pages):
    open_chart(recording, folder, barplot(["a", "b"], [1, 2]), "from_file")
    time.sleep(0.5)
    assert _calls(recording) == []
    assert _popup_shown(recording, "from_file") is False


def _gone_note(driver):
    return driver.execute_script(
        "return Array.prototype.map.call(document.querySelectorAll('.lumaplot-gone'), function (p) {"
        "  return p.textContent; });")


def _click_first_bar(driver, chart_id):
    driver.execute_script(CHART + "chart.trigger('click', {name: 'a', value: 1, seriesIndex: 0, dataIndex: 0});",
                          chart_id)


def test_page_whose_server_stopped_calls_it_only_when_used(recording, folder, page_server, offline_pages,
                                                           monkeypatch):
    lumaplot_plot(chart_options(barplot(["a"], [1]), "warm"), return_html=True, silent=True)  # server started
    # Built while a server answered at this port; opened after it has gone (a reopened notebook).
    monkeypatch.setattr(renderer, "port", _dead_port())
    options = chart_options(barplot(["a", "b"], [1, 2]), "stopped")
    (folder / "stopped.html").write_text(lumaplot_plot(options, return_html=True, silent=True), encoding="utf-8")
    recording.get(page_server + "/stopped.html")
    assert wait_for(lambda: parts(recording, "stopped")["grids"])
    time.sleep(1.0)
    # Before, every page asked its server on load (about 15 refused connections per notebook).
    assert _calls(recording) == []
    assert _popup_shown(recording, "stopped") is True
    windows = len(recording.window_handles)
    recording.execute_script(CHART + "chart.getOption().toolbox[0].feature.myPopup.onclick();", "stopped")
    # Used, the page asks once, closes the window it opened and says why.
    assert wait_for(lambda: _gone_note(recording))
    assert [method for method, _url in _calls(recording)] == ["GET"]
    assert wait_for(lambda: len(recording.window_handles) == windows)
    assert _gone_note(recording) == ["lumaplot: the kernel that drew this chart is gone, so the chart can no "
                                     "longer call it. Run its cell again to use it."]
    assert script_errors(recording) == []


def test_clicked_chart_whose_kernel_is_gone_says_so(recording, folder, page_server, monkeypatch):
    lumaplot_plot(chart_options(barplot(["a"], [1]), "warm"), return_html=True, silent=True)
    for name, port, token in (("gone", _dead_port(), renderer.token),
                              # A kernel started since listens on the port: it refuses the old token.
                              ("other_kernel", renderer.port, "an-old-kernels-token")):
        monkeypatch.setattr(renderer, "port", port)
        monkeypatch.setattr(renderer, "token", token)
        fig = barplot(["a", "b"], [1, 2])
        options = chart_options(fig, name, event={"type_": "click", "task": "singleselect", "event_id": "e"})
        (folder / (name + ".html")).write_text(lumaplot_plot(options, return_html=True, silent=True),
                                                encoding="utf-8")
        monkeypatch.undo()
        recording.get(page_server + "/" + name + ".html")
        assert wait_for(lambda: parts(recording, name)["grids"])
        assert _calls(recording) == [] and _gone_note(recording) == []
        _click_first_bar(recording, name)
        assert wait_for(lambda: _gone_note(recording)), (name, _calls(recording))


def test_page_with_a_live_server_calls_it_when_used(recording, folder, page_server, offline_pages):
    options = chart_options(barplot(["a", "b"], [1, 2]), "live")
    (folder / "live.html").write_text(lumaplot_plot(options, return_html=True, silent=True), encoding="utf-8")
    recording.get(page_server + "/live.html")
    assert wait_for(lambda: _popup_shown(recording, "live"))
    time.sleep(0.5)
    assert _calls(recording) == []
    main_window = recording.current_window_handle
    recording.execute_script(CHART + "chart.getOption().toolbox[0].feature.myPopup.onclick();", "live")
    assert wait_for(lambda: len(recording.window_handles) == 2)
    popup = [handle for handle in recording.window_handles if handle != main_window][0]
    recording.switch_to.window(popup)
    try:
        assert wait_for(lambda: recording.execute_script(
            "return typeof echarts !== 'undefined' && !!document.querySelector('canvas');"))
    finally:
        recording.close()
        recording.switch_to.window(main_window)
    assert [method for method, _url in _calls(recording)] == ["GET"]
    assert _gone_note(recording) == [] and script_errors(recording) == []


# -- charts laid out for their size --------------------------------------------------------

# Where the chart draws its parts, in pixels [x, y, width, height]: the plot area of each grid,
# the boxes of the legend, the toolbox and each axis's tick labels (all, and each one in the frame
# of its rotation) and name, every text drawn but the toolbox's own, the height of each tree label
# with its font size and line count, and the texts of the x axis's labels.
PARTS = CHART + BOXES + """
var model = chart.getModel();
var out = {width: chart.getWidth(), height: chart.getHeight(), dom: chart.getDom().clientWidth, grids: [], axes: [],
           tree: [], labels: [], texts: []};
model.eachComponent('grid', function (grid) {
  var r = grid.coordinateSystem.getRect();
  out.grids.push([r.x, r.y, r.width, r.height]);
});
['legend', 'toolbox'].forEach(function (main) {
  var component = model.getComponent(main, 0);
  out[main] = component ? box(chart.getViewOfComponentModel(component)) : null;
});
['xAxis', 'yAxis'].forEach(function (main) {
  model.eachComponent(main, function (axis) {
    var view = chart.getViewOfComponentModel(axis);
    var label = function (el) { return String(el.anid || '').indexOf('label_') === 0; };
    var each = [];
    view.group.traverse(function (el) {
      if (!el.isGroup && !el.ignore && !el.invisible && label(el)) { each.push(aligned(el)); }
    });
    out.axes.push({main: main, labels: box(view, label), each: each,
                   name: axis.get('name') ? box(view, function (el) {
                     return !label(el) && el.style && el.style.text === axis.get('name'); }) : null});
  });
});
var tools = model.getComponent('toolbox', 0), own = [];
if (tools) {
  chart.getViewOfComponentModel(tools).group.traverse(function (el) {
    own.push(el, el.getTextContent && el.getTextContent());
  });
}
chart.getZr().storage.getDisplayList().forEach(function (el) {
  var shown = el.style && !el.ignore && !el.invisible ? String(el.style.text || '') : '';
  if (shown && own.indexOf(el) < 0 && own.indexOf(el.parent) < 0) {
    var r = rect(el);
    out.texts.push([r.x, r.y, r.width, r.height, shown]);
  }
});
tree_labels(model).forEach(function (text) {
  out.tree.push([text.getBoundingRect().height, text.style.fontSize, String(text.style.text).split('\\n').length]);
});
var x = model.getComponent('xAxis', 0);
if (x && x.axis && x.axis.type === 'category') {
  out.labels = x.axis.getViewLabels().map(function (label) { return label.formattedLabel; });
}
return out;
"""


def parts(driver, chart_id):
    return driver.execute_script(PARTS, chart_id)


def _meets(a, b):
    return bool(a and b and a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3])


def _inset(box, by=0.5):
    """A box drawn ``by`` pixels smaller on each side: labels that only touch do not meet."""
    return [box[0] + by, box[1] + by, box[2] - 2 * by, box[3] - 2 * by]


def _long_legend():
    fig = lineplot(np.tile(np.linspace(0, 1, 20), 3), np.arange(60.0) % 7,
                   label=np.repeat(["Pred Set: {0}", "Pred Set: {0, 1}", "Pred Set: {1}"], 20))
    fig.set_legend()
    return fig


def _rotated_names():
    fig = barplot(["[%d.00, %d.00)" % (1000 * i, 1000 * (i + 1)) for i in range(8)], np.arange(1.0, 9.0))
    fig.set_xaxis(axis_name="income", axis_label_rotate=20)
    return fig


def _tree():
    leaf = {"name": "gini = 0.1\nsamples = 5\nvalue = [4, 1]"}
    return treeplot({"name": "x <= 0.5\ngini = 0.4\nsamples = 10\nvalue = [6, 4]",
                     "children": [dict(leaf), dict(leaf)]})


def _long_names():
    # Bars by feature name, side by side with a second plot, as the binning mitigation draws them.
    names = ["Utilization", "OpenTrade", "AmountPastDue", "Mortgage"]
    fig = barplot(names, [0.8, 0.79, 0.81, 0.785], orient="horizontal")
    fig.set_grid(left="15%", right="55%", contain_label=False)
    return fig


def _wide_title():
    fig = lineplot(np.arange(5.0), np.arange(5.0))
    fig.set_title("Density Comparison (PSI = 0.6387)")
    return fig


def _large_values():
    # Tick labels of large numbers on a short axis ran together ("3.00e+56.00e+5").
    fig = lineplot(np.linspace(1e5, 1.2e6, 20), np.arange(20.0))
    return fig


def _reference_label():
    # The label of a reference line at the line's end ran past the chart's right edge.
    fig = lineplot(np.arange(10.0), np.arange(10.0) / 10)
    fig.add_hline(y=0.7859, line_type="dashed", show_label=True)
    fig.series[0].markLine["label"]["formatter"] = "missing: {c}"
    return fig


@pytest.mark.parametrize("chart_id, fig, width, changes", [
    ("long_legend", _long_legend(), 600, {}),
    ("rotated_names", _rotated_names(), 600, {}),
    ("narrow_names", _rotated_names(), 300, {}),
    ("tree_labels", _tree(), 300, {}),
    ("long_names", _long_names(), 300, {}),
    # A title wider than the chart (no smaller text for small charts here, as a chart that takes
    # its card's width has none) was cut on both sides.
    ("wide_title", _wide_title(), 230, {"auto_size": False, "toolbox": {"show": False, "popup": False}}),
    ("large_values", _large_values(), 250, {}),
    ("reference_label", _reference_label(), 400, {}),
    # A toolbox stood upright at the right edge (a narrow dashboard card): the plot ends before it.
    ("upright_toolbox", _reference_label(), 300,
     {"toolbox": {"show": True, "popup": True, "feature": {"saveAsImage": {}, "restore": {}}, "orient": "vertical",
                  "top": 30}}),
])
def test_chart_parts_stand_clear_of_each_other_and_inside_the_chart(recording, folder, chart_id, fig, width,
                                                                    changes):
    # Drawn without animation: a part on its way (a reference line growing) is not where it stays.
    open_chart(recording, folder, fig, chart_id, figsize={"width": width, "height": 400}, animation=False,
               **changes)

    def laid_out():
        drawn = parts(recording, chart_id)
        if not drawn["grids"]:
            return None
        # A legend beside the plot stands to its right, not over its border.
        if drawn["legend"] and any(_meets(drawn["legend"], grid) for grid in drawn["grids"]):
            return None
        # No text cut at the chart's edge or under the toolbox.
        for x, y, w, h, _text in drawn["texts"]:
            if x < 0 or x + w > width or y < 0 or y + h > 400 or _meets([x, y, w, h], drawn["toolbox"]):
                return None
        # Tick labels stand apart.
        if any(_meets(_inset(a), _inset(b)) for axis in drawn["axes"] for i, a in enumerate(axis["each"])
               for b in axis["each"][i + 1:]):
            return None
        for axis in drawn["axes"]:
            name, labels = axis["name"], axis["labels"]
            if name and not (0 <= name[0] and name[0] + name[2] <= width and name[1] + name[3] <= 400):
                return None  # an axis name outside the chart
            if name and labels and axis["main"] == "xAxis" and name[1] < labels[1] + labels[3]:
                return None  # an x axis name over its rotated labels
        # The lines of a label stand a line apart, also where no font has CJK characters.
        if any(height < lines * size for height, size, lines in drawn["tree"]):
            return None
        return drawn

    assert wait_for(laid_out), parts(recording, chart_id)
    assert script_errors(recording) == []


@pytest.mark.parametrize("width", [300, 600])
def test_a_sampled_chart_says_so_clear_of_its_other_texts(recording, folder, width):
    # A tenth of 900 points is fewer than the sampler's least: 100 are drawn, and the chart says
    # so in its lower left corner, where a long x axis name (centred below the plot) would run
    # over it: the name and the tick labels end above it.
    fig = scatterplot(np.arange(900.0) * 1e3, np.sin(np.arange(900.0)), sampling=True)
    fig.set_xaxis(axis_name="area_in_square_metres_of_the_whole_flat")
    fig.set_yaxis(axis_name="Residual")
    chart_id = "sampled_%d" % width
    open_chart(recording, folder, fig, chart_id, figsize={"width": width, "height": 300}, animation=False)

    def laid_out():
        drawn = parts(recording, chart_id)
        notes = [text for text in drawn["texts"] if text[4] == "100 of 900 rows shown"]
        if len(notes) != 1:
            return None
        x, y, w, h, _ = note = notes[0]
        if x < 0 or x + w > width or y < 0 or y + h > 300:
            return None
        if any(_meets(note[:4], text[:4]) for text in drawn["texts"] if text is not note):
            return None
        return drawn

    assert wait_for(laid_out), parts(recording, chart_id)
    assert recording.execute_script(CHART + "return chart.getModel().getSeriesByIndex(0).getData().count();",
                                    chart_id) == 100
    assert script_errors(recording) == []


def test_chart_follows_the_width_of_its_element(recording, folder):
    open_chart(recording, folder, _long_legend(), "follows", figsize={"width": "100%", "height": 400})
    for width in (900, 420, 700):
        recording.execute_script("document.body.style.width = arguments[0] + 'px';", width)

        def followed():
            drawn = parts(recording, "follows")
            legend = drawn["legend"]
            fits = drawn["width"] == drawn["dom"] == width and legend[0] + legend[2] <= width
            return fits and not _meets(legend, drawn["grids"][0])

        assert wait_for(followed), (width, parts(recording, "follows"))
    assert script_errors(recording) == []


# A label formatter named by its source: the page knows the toolkit's own and runs no other.
_MIDPOINT = ("return ((parseFloat(value.split(',')[0].slice(1))"
             "+parseFloat(value.split(',')[1].slice(0,-1)))/2).toFixed(2);")


@pytest.mark.parametrize("body, shown", [
    (_MIDPOINT, ["1.50", "3.50", "Missing"]),
    ("return value.split(',')[0].slice(1);", ["1", "3", "Missing"]),
    ("window.lumaplot_ran = true; return 'x';", ["[1, 2)", "[3, 4)", "Missing"]),
])
def test_named_label_formatters(recording, folder, body, shown):
    fig = barplot(["[1, 2)", "[3, 4)", "Missing"], [1.0, 2.0, 3.0])
    options = chart_options(fig, "named")
    options["xAxis"][0]["axisLabel"]["formatter_func"] = {"arguments": "value,index", "body": body}
    lumaplot_save(options, file_name=str(folder / "named"), format="html")
    recording.get((folder / "named.html").as_uri())
    assert wait_for(lambda: parts(recording, "named")["labels"] == shown), parts(recording, "named")
    assert recording.execute_script("return window.lumaplot_ran === undefined;")


# -- long category names -------------------------------------------------------------------

LONG_NAME = "applicant_monthly_income_in_local_currency_units"

# The labels each category axis shows with their widths (null for a value axis), and the chart's width.
CATEGORY_LABELS = CHART + """
var out = {width: chart.getWidth()};
['xAxis', 'yAxis'].forEach(function (main) {
  var axis = chart.getModel().getComponent(main, 0).axis;
  out[main] = axis.type !== 'category' ? null : axis.getViewLabels().map(function (l) {
    return [l.formattedLabel, echarts.format.getTextRect(l.formattedLabel, '12px sans-serif').width];
  });
});
return out;
"""

# The tooltip's text once the mouse is on the middle of item ``arguments[1]`` of the first series.
ITEM_TOOLTIP = CHART + """
var data = chart.getModel().getSeriesByIndex(0).getData();
var el = data.getItemGraphicEl(arguments[1]);
var r = el.getBoundingRect().clone(), own = el.getComputedTransform();
if (own) { r.applyTransform(own); }
chart.getZr().handler.dispatch('mousemove', {zrX: r.x + r.width / 2, zrY: r.y + r.height / 2});
var tip = Array.prototype.filter.call(chart.getDom().querySelectorAll('div'), function (d) {
  return d.style.zIndex === '9999999' && d.style.display !== 'none'; })[0];
return tip ? tip.innerText : null;
"""


@pytest.mark.parametrize("chart_id, fig, names, share", [
    # Labels side by side keep 16 characters; labels beside the plot take at most 35 % of the
    # chart's width (a pair of the built-in tables' names stays whole), a heat map's rows 25 %;
    # short names stay whole. Before, an x label ended in "..", and a y label took its whole
    # length (about 300 pixels) from the plot.
    ("long_heat", lambda: heatmap(np.eye(2), row_names=[LONG_NAME, "OceanProximity"],
                                  col_names=[LONG_NAME, "AmountPastDue"]),
     {"xAxis": [LONG_NAME, "OceanProximity"], "yAxis": [LONG_NAME, "AmountPastDue"]}, 0.25),
    ("long_bars", lambda: barplot([LONG_NAME, "AmountPastDue & Utilization"], [1.0, 2.0], orient="horizontal"),
     {"xAxis": None, "yAxis": [LONG_NAME, "AmountPastDue & Utilization"]}, 0.35),
    ("long_columns", lambda: barplot([LONG_NAME, "OceanProximity"], [1.0, 2.0]),
     {"xAxis": [LONG_NAME, "OceanProximity"], "yAxis": None}, None),
])
def test_long_category_names_end_in_an_ellipsis(recording, folder, chart_id, fig, names, share):
    open_chart(recording, folder, fig(), chart_id, figsize={"width": 500, "height": 400})

    def shortened():
        drawn = recording.execute_script(CATEGORY_LABELS, chart_id)
        for main, given in names.items():
            shown = drawn[main]
            if given is None:
                if shown is not None:
                    return None
                continue
            if shown is None or [text for text, _width in shown[1:]] != given[1:]:
                return None  # the short name whole
            text, width = shown[0]
            if not text.endswith("\u2026") or not LONG_NAME.startswith(text[:-1]):
                return None
            if main == "xAxis" and len(text) != 16:
                return None
            if main == "yAxis" and not share * drawn["width"] - 20 <= width <= share * drawn["width"]:
                return None
        return drawn

    assert wait_for(shortened), recording.execute_script(CATEGORY_LABELS, chart_id)
    assert script_errors(recording) == []


def test_heat_map_tooltip_names_its_cell_whole_and_its_scale_ends_read_as_numbers(recording, folder):
    # Correlations from a little below zero to one: the colour bar's lower end read "-0.0".
    fig = heatmap(np.array([[1.0, -0.0412], [-0.0412, 1.0]]), row_names=[LONG_NAME, "x"], col_names=[LONG_NAME, "x"])
    fig.set_tooltip()
    open_chart(recording, folder, fig, "heat_names", figsize={"width": 500, "height": 400}, animation=False)
    # Items run column by column: item 1 is the first column's second row.
    tip = wait_for(lambda: recording.execute_script(ITEM_TOOLTIP, "heat_names", 1))
    assert tip == LONG_NAME + "\nx: -0.0412"
    texts = [text[4] for text in parts(recording, "heat_names")["texts"]]
    assert "-0.04" in texts and "1.00" in texts and "-0.0" not in texts
    assert script_errors(recording) == []


# -- charts taken off the page -------------------------------------------------------------

# The chart drawn on the element of id arguments[0], as the page's watcher of charts holds it.
HELD_CHART = """
var id = arguments[0];
return (window.lumaplot_charts || []).filter(function (chart) { return chart.getDom().id === id; }).length;
"""
# The element's output (its cell marked as a notebook's, when arguments[1]) taken off the page,
# the chart kept by the test; put back after a while, when arguments[2].
TAKE_OFF = """
var element = document.getElementById(arguments[0]), into_cell = arguments[1], back = arguments[2];
var output = element.parentNode;
while (output.parentNode !== document.body) { output = output.parentNode; }
window.__taken = window.lumaplot_charts.filter(function (chart) { return chart.getDom() === element; })[0];
if (into_cell) { output.classList.add('jp-Cell'); }
var done = arguments[arguments.length - 1];
output.remove();
setTimeout(function () {
  if (back) { document.body.appendChild(output); }
  setTimeout(function () { done(window.__taken.isDisposed() === true); }, 300);
}, 300);
"""


@pytest.mark.parametrize("into_cell, back, disposed", [
    (False, False, True),  # an output cleared, a view replaced: the chart goes with its listeners
    (True, True, False),   # a notebook cell attached again once in view keeps its drawing
], ids=["output-removed", "cell-detached-for-a-while"])
def test_a_chart_taken_off_the_page_is_disposed_of(recording, folder, monkeypatch, into_cell, back, disposed):
    shown = []
    import IPython.display

    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj.data))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)
    for chart_id, fig in {"kept": barplot(["a", "b"], [1, 2]), "taken": lineplot([1, 2, 3], [2, 5, 4])}.items():
        renderer.renderer({"options": chart_options(fig, chart_id)})
    notebook_document(folder / "taken_off.html", shown)
    recording.get((folder / "taken_off.html").as_uri())

    def painted(chart_id):
        canvas = recording.find_elements("css selector", f"#{chart_id} canvas")
        return bool(canvas) and recording.execute_script(COUNT_PAINTED, canvas[0]) > 1000

    assert wait_for(lambda: painted("kept") and painted("taken"))
    assert recording.execute_async_script(TAKE_OFF, "taken", into_cell, back) is disposed
    assert recording.execute_script(HELD_CHART, "taken") == (0 if disposed else 1)
    assert recording.execute_script(HELD_CHART, "kept") == 1 and painted("kept")
    if not disposed:
        assert painted("taken")
    assert script_errors(recording) == []
