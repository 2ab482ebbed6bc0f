"""A chart page follows the theme of the JupyterLab page that shows it (headless Chromium): in a
frame of a page marked dark, as JupyterLab marks its dark theme, its faint texts take the page's
font colours and its light grid lines the page's border colour, texts that read well keep
theirs; marked light again, every colour is the chart's own. A page shown on its own, or in a
light page, keeps its colours."""

import pytest

from lumaplot.render.utils import lumaplot_save
from page_helpers import script_errors, serving, wait_for

# The page's colours as JupyterLab's dark theme sets them.
DARK_PAGE = """<!DOCTYPE html><html><head><style>
body { margin: 0; background: #111111; --jp-layout-color0: #111111; --jp-ui-font-color1: rgba(255, 255, 255, 0.87);
       --jp-ui-font-color2: rgba(255, 255, 255, 0.54); --jp-border-color2: #424242; }
.card { background: #1e1e1e; }
</style></head><body data-jp-theme-light="%s"><div class="card"><iframe src="chart.html" width="640"
height="440" style="border: 0"></iframe></div></body></html>"""

# Per themed text of the chart in the frame: its colour as drawn, and its contrast with the
# card's #1e1e1e; the grid lines' colours.
DRAWN = """
var win = arguments[0] ? document.querySelector('iframe').contentWindow : window;
var chart = win.echarts && win.echarts.getInstanceByDom(win.document.querySelector('[_echarts_instance_]'));
if (!chart || !chart.getModel()) { return null; }
var option = chart.getOption();
function luminance(c) {
  var l = c.slice(0, 3).map(function (v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}
function read(colour) {
  var rgba = win.lumaplot_over(win.lumaplot_rgba(colour), [30, 30, 30, 1]);
  var a = luminance(rgba), b = luminance([30, 30, 30]);
  return [colour, Math.round((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05) * 100) / 100];
}
return {title: read(option.title[0].textStyle.color), legend: read(option.legend[0].textStyle.color),
        x_labels: read(option.xAxis[0].axisLabel.color || option.xAxis[0].axisLine.lineStyle.color),
        y_name: read(option.yAxis[0].nameTextStyle.color || option.yAxis[0].axisLine.lineStyle.color),
        note: read(option.graphic[0].elements[0].style.fill), line_labels: read(option.series[1].label.color),
        grid_line: option.yAxis[0].splitLine.lineStyle.color};
"""


def _options(make_options):
    # A legend in a colour of its own that reads on dark as on light, the rest in the library's
    # and this package's light greys (the note's as a panel's chart has it); a title that a
    # narrow chart draws smaller.
    return make_options(
        figsize={"height": 400, "width": "100%"},
        title=[{"text": "Counts of the three groups, one bar each, and their mean"}],
        legend=[{"show": True, "top": 40, "textStyle": {"color": "#ff9f43"}}],
        graphic=[{"type": "text", "id": "note", "left": 8, "bottom": 4,
                  "style": {"text": "3 of 9 rows shown", "fill": "#747475"}}],
        series=[{"type": "bar", "name": "count", "data": [1, 3, 2]},
                {"type": "line", "name": "mean", "data": [2, 2, 2], "label": {"show": True, "color": "black"}}])


@pytest.fixture
def pages(tmp_path_factory, bar_options):
    """A folder served over loopback: the chart's page, and a dark and a light page holding it in a frame."""
    folder = tmp_path_factory.mktemp("themes")
    lumaplot_save(_options(bar_options), file_name=str(folder / "chart"), format="html")
    (folder / "dark.html").write_text(DARK_PAGE % "false", encoding="utf-8")
    (folder / "light.html").write_text(DARK_PAGE % "true", encoding="utf-8")
    with serving(folder) as url:
        yield url


def _drawn(browser, framed=True):
    return wait_for(lambda: browser.execute_script(DRAWN, framed))


def test_chart_in_a_dark_page_reads_and_turns_back_in_a_light_one(browser, pages):
    browser.get(pages + "/light.html")
    own = _drawn(browser)
    assert own is not None and script_errors(browser) == []
    # A light page: the chart's own colours (the chart library's axis grey, its light grid line).
    assert [own[key][0] for key in ("title", "legend", "x_labels", "y_name", "note", "line_labels")] == [
        "#464646", "#ff9f43", "#6E7079", "#6E7079", "#747475", "black"]
    assert own["grid_line"] == ["#E0E6F1"]

    # JupyterLab's theme switched to dark in the open page.
    browser.execute_script("document.body.setAttribute('data-jp-theme-light', 'false');")
    dark = wait_for(lambda: (lambda now: now if now and now["x_labels"][0] != "#6E7079" else None)(_drawn(browser)))
    assert dark, _drawn(browser)
    # Before, the axis labels read at 3.38:1 and the legend, axis name and note at 3.57:1 on the card.
    for key in ("title", "legend", "x_labels", "y_name", "note", "line_labels"):
        assert dark[key][1] >= 4.5, (key, dark[key])
    assert dark["legend"] == own["legend"]  # it read well: kept
    assert dark["title"][0] == "rgba(255, 255, 255, 0.87)" and dark["note"][0] == "rgba(255, 255, 255, 0.54)"
    assert dark["grid_line"] == "#424242"
    # The frame narrowed (the title drawn smaller to fit) and widened again: the layout keeps the
    # theme's colours.
    for width in (320, 640):
        browser.execute_script("document.querySelector('iframe').width = arguments[0];", width)
        assert wait_for(lambda: browser.execute_script(
            "var win = document.querySelector('iframe').contentWindow;"
            "return win.echarts.getInstanceByDom(win.document.querySelector('[_echarts_instance_]')).getWidth();")
            == width)
        assert wait_for(lambda: _drawn(browser) == dark, 3), (width, _drawn(browser))

    # The page turns light, as JupyterLab's theme switched: the chart's own colours again.
    browser.execute_script("document.body.setAttribute('data-jp-theme-light', 'true');")
    back = wait_for(lambda: (lambda now: now if now and now["x_labels"][0] == "#6E7079" else None)(_drawn(browser)))
    assert back == own
    assert script_errors(browser) == []


def test_chart_drawn_in_a_dark_page_reads_from_the_start(browser, pages):
    browser.get(pages + "/dark.html")
    drawn = wait_for(lambda: (lambda now: now if now and now["x_labels"][0] != "#6E7079" else None)(_drawn(browser)))
    assert drawn and all(drawn[key][1] >= 4.5 for key in ("title", "legend", "x_labels", "y_name", "note",
                                                            "line_labels")), drawn
    assert script_errors(browser) == []


def test_chart_page_on_its_own_keeps_its_colours(browser, pages):
    browser.get(pages + "/chart.html")
    drawn = _drawn(browser, framed=False)
    assert drawn["x_labels"][0] == "#6E7079" and drawn["note"][0] == "#747475" and drawn["grid_line"] == ["#E0E6F1"]
    assert script_errors(browser) == []
