"""A plain ECharts option, without the chart package's own settings (size, page style, identifiers,
pop-up), is shown and saved with the package's defaults for them, and draws in headless Chromium;
the caller's dictionary stays as it was."""
import copy

import pytest

from lumaplot.render.utils import lumaplot_plot, lumaplot_save
from page_helpers import script_errors, wait_for

# (name, option): axes as one dictionary each, as lists, none at all; an ECharts toolbox.
PLAIN = {
    "bars": {"xAxis": {"type": "category", "data": ["a", "b", "c"]}, "yAxis": {"type": "value"},
             "series": [{"type": "bar", "data": [1, 3, 2]}]},
    "lines": {"xAxis": [{"type": "category", "data": ["a", "b"]}], "yAxis": [{"type": "value", "name": "y"}],
              "toolbox": {"feature": {"saveAsImage": {}}}, "series": [{"type": "line", "data": [2, 5]}]},
    "pie": {"series": [{"type": "pie", "data": [{"name": "a", "value": 1}, {"name": "b", "value": 2}]}]},
}

DRAWN = """
var element = document.querySelector('[_echarts_instance_]');
var chart = element && echarts.getInstanceByDom(element);
if (!chart) { return null; }
var counts = [];
chart.getModel().eachSeries(function (series) {
  var data = series.getData();
  var drawn = 0;
  data.each(function (i) { if (data.getItemGraphicEl(i)) { drawn++; } });
  counts.push(drawn);
});
return counts;
"""


@pytest.mark.parametrize("name", list(PLAIN))
def test_a_plain_echarts_option_is_shown_with_the_default_settings(name):
    options = copy.deepcopy(PLAIN[name])
    page = lumaplot_plot(options, return_html=True, silent=True)
    assert isinstance(page, str) and "echarts" in page
    assert "height: 600px; width: 800px" in page
    assert options == PLAIN[name]


@pytest.mark.parametrize("name", list(PLAIN))
def test_a_plain_echarts_option_saved_as_a_page_draws_every_item(browser, tmp_path, name):
    options = copy.deepcopy(PLAIN[name])
    lumaplot_save(options, file_name=str(tmp_path / name), format="html")
    assert options == PLAIN[name]
    browser.get((tmp_path / (name + ".html")).as_uri())
    expected = [len(series["data"]) for series in PLAIN[name]["series"]]
    drawn = wait_for(lambda: (browser.execute_script(DRAWN) or None) == expected and expected, timeout=20)
    assert drawn == expected, (browser.execute_script(DRAWN), script_errors(browser))
    assert script_errors(browser) == []
