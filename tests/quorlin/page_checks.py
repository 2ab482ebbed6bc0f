"""What a chart page drew, and waiting for it (shared by the chart tests of quorlin)."""
import time

# A script function: per series of an ECharts instance, its type, the number of its data items,
# the number of items that have a drawn graphic element, and the number of graphic elements its
# view drew.
SERIES_DRAWN = """
function seriesDrawn(chart) {
  return chart.getModel().getSeries().map(function (series) {
    var data = series.getData();
    var items = 0;
    data.each(function (i) { if (data.getItemGraphicEl(i)) { items++; } });
    var elements = 0;
    chart.getViewOfSeriesModel(series).group.traverse(function (element) {
      if (!element.isGroup && !element.invisible) { elements++; }
    });
    return [series.subType, data.count(), items, elements];
  });
}
"""


def wait_for(condition, timeout=20):
    """The first true value of ``condition()`` within ``timeout`` seconds, else its last value."""
    deadline = time.time() + timeout
    value = condition()
    while not value and time.time() < deadline:
        time.sleep(0.1)
        value = condition()
    return value
