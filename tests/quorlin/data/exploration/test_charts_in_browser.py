"""Every exploration chart, opened in headless Chromium: what the page draws.

Each page is drawn once without animation; the coloured pixels of the screenshot are counted,
then the series are removed and the pixels counted again, so that the difference is what the
series themselves drew (three-dimensional charts draw through WebGL, outside the page's 2-D
scene).  The chart's own model gives the number of data items of each series.
"""
import io

import numpy as np
import pytest
from PIL import Image

from lumaplot.render.utils import lumaplot_save
from exploration_fixtures import N_ROWS, explore_table, leaves_out

_REDRAW = """
var done = arguments[arguments.length - 1];
var settle = function () {
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    setTimeout(function () { done(true); }, 50); }); });
};
if (arguments[0]) {
  myChart.setOption({series: []}, {replaceMerge: ['series']});
  settle();
  return;
}
var ready = function () {
  if (typeof myChart === 'undefined' || !myChart.getModel()) { setTimeout(ready, 50); return; }
  option.animation = false;
  myChart.setOption(option, true);
  settle();
};
ready();
"""

_MODEL = """
return myChart.getModel().getSeries().map(function (s) {
  return [s.subType, s.getData().count()];
});
"""


@pytest.fixture(scope="module")
def ds(module_mlflow_home):
    from quorlin import DataSet

    ds = DataSet(name="drawn")
    ds.load_dataframe(explore_table())
    for name, kind in (("empty", "numerical"), ("m", "mixed"), ("k", "categorical")):
        ds.set_feature_type(name, kind)
    ds.set_target("y")
    ds.set_random_split()
    return ds


def _coloured_pixels(browser):
    image = np.asarray(Image.open(io.BytesIO(browser.get_screenshot_as_png())).convert("RGB"))
    image = image.astype(np.int16)
    return int(((image.max(axis=2) - image.min(axis=2)) > 40).sum())


def _draw(browser, folder, name, options):
    """(series types with their item counts, pixels the series drew, 2-D scene size)."""
    lumaplot_save(options, file_name=str(folder / name), format="html")
    browser.get((folder / (name + ".html")).as_uri())
    browser.execute_async_script(_REDRAW, False)
    items = [tuple(entry) for entry in browser.execute_script(_MODEL)]
    scene = browser.execute_script("return myChart.getZr().storage.getDisplayList().length")
    with_series = _coloured_pixels(browser)
    browser.execute_async_script(_REDRAW, True)
    errors = [entry["message"] for entry in browser.get_log("browser")
              if entry["level"] == "SEVERE" and entry.get("source") == "javascript"]
    assert errors == [], errors
    return items, with_series - _coloured_pixels(browser), scene


def test_one_feature_charts(browser, ds, tmp_path):
    items, pixels, _ = _draw(browser, tmp_path, "density", ds.eda_1d("a").options)
    assert items[0][0] == "line" and items[0][1] > 10 and pixels > 200
    items, pixels, _ = _draw(browser, tmp_path, "hist",
                             ds.eda_1d("c", plot_type="histogram", bins=3).options)
    assert items == [("bar", 3)] and pixels > 1000
    items, pixels, _ = _draw(browser, tmp_path, "shares", ds.eda_1d("col").options)
    assert items == [("bar", 3)] and pixels > 1000  # missing values do not stop the chart
    items, pixels, scene = _draw(browser, tmp_path, "nothing", ds.eda_1d("empty").options)
    assert items == [] and pixels == 0 and scene > 0  # the axes of a column without values


def test_two_feature_charts(browser, ds, tmp_path):
    with leaves_out(6):
        options = ds.eda_2d("a", "c", feature_color="col", smoother_order=2).options
    items, pixels, _ = _draw(browser, tmp_path, "scatter", options)
    assert [kind for kind, _ in items] == ["scatter", "line"] * 3
    assert sum(count for kind, count in items if kind == "scatter") == N_ROWS - 6
    assert pixels > 1000
    with leaves_out(3):
        options = ds.eda_2d("a", "c", feature_color="y").options
    items, pixels, _ = _draw(browser, tmp_path, "coloured", options)
    assert items == [("scatter", N_ROWS - 3)] and pixels > 1000
    with leaves_out(5):
        options = ds.eda_2d("col", "a").options
    items, pixels, _ = _draw(browser, tmp_path, "boxes", options)
    assert items[0] == ("boxplot", 3) and pixels > 1000
    with leaves_out(2):
        options = ds.eda_2d("a", "k").options
    items, pixels, _ = _draw(browser, tmp_path, "lying", options)
    assert items[0] == ("boxplot", 3) and pixels > 1000
    with leaves_out(3):
        options = ds.eda_2d("col", "two").options
    items, pixels, _ = _draw(browser, tmp_path, "joint", options)
    assert items == [("bar", 3), ("bar", 3)] and pixels > 1000
    with leaves_out(2):
        options = ds.eda_2d("d", "a").options
    items, pixels, _ = _draw(browser, tmp_path, "dates", options)
    assert items == [("scatter", N_ROWS - 2)] and pixels > 1000
    with leaves_out(N_ROWS):
        options = ds.eda_2d("col", "empty").options
    items, pixels, scene = _draw(browser, tmp_path, "none", options)
    assert items == [] and pixels == 0 and scene > 0


def test_three_dimensional_views(browser, ds, tmp_path):
    with leaves_out(6):
        options = ds.eda_3d("a", "c", "y", feature_color="col").options
    items, pixels, _ = _draw(browser, tmp_path, "cloud", options)
    assert [kind for kind, _ in items] == ["scatter3D"] * 3
    assert sum(count for _, count in items) == N_ROWS - 6 and pixels > 1000
    with leaves_out(3):
        options = ds.eda_3d("a", "c", "y", feature_color="y").options
    items, pixels, _ = _draw(browser, tmp_path, "scale", options)
    assert items == [("scatter3D", N_ROWS - 3)] and pixels > 1000
    with leaves_out(N_ROWS):
        options = ds.eda_3d("a", "empty", "y").options
    items, pixels, _ = _draw(browser, tmp_path, "void", options)
    assert items == [] and pixels == 0

    from quorlin.data.exploration.eda_pca import EDAPCA
    from quorlin.data.exploration.eda_umap import EDAUMAP

    worker = EDAPCA(ds)
    with leaves_out(6, "the embedding"):
        scores = worker.run(features=["a", "c", "y", "col"]).table.values
    items, pixels, _ = _draw(browser, tmp_path, "pcs",
                             worker.visualize_pca_scatter(scores, feature_color="col").options)
    assert sum(count for _, count in items) == len(scores) and pixels > 1000
    embedding = np.random.default_rng(0).normal(size=(50, 3))
    items, pixels, _ = _draw(browser, tmp_path, "umap",
                             EDAUMAP(ds).visualize_umap_scatter(embedding).options)
    assert items == [("scatter3D", 50)] and pixels > 500


# Names of 35 to 40 characters, as tables of one's own have them.
_LONG = ["area_in_square_metres_of_the_whole_flat", "number_of_rooms_in_the_flat_as_counted",
         "price_of_the_flat_in_local_currency"]


def _edge_ink(browser, element_id):
    """Non-white pixels in the outermost three columns of the 3-D view (the chart library cuts
    what it draws there) and of the chart: a text cut at either edge leaves some there."""
    png = browser.find_element("id", element_id).screenshot_as_png
    image = np.asarray(Image.open(io.BytesIO(png)).convert("L"))
    left, width = browser.execute_script(
        "var v = myChart.getModel().getComponent('grid3D', 0).coordinateSystem.viewGL.viewport;"
        "return [Math.round(v.x), Math.round(v.width)];")
    ink = 0
    for start in {0, left, left + width - 3, image.shape[1] - 3}:
        ink += int((image[:, max(start, 0):max(start, 0) + 3] < 230).sum())
    return ink


@pytest.mark.parametrize("width", [400, 1000])
def test_three_dimensional_axis_names_stand_whole_inside_the_chart(browser, tmp_path, width):
    import pandas as pd

    from quorlin.data.base import DataSetBase
    from quorlin.data.exploration.eda3d import EDA3D

    rng = np.random.default_rng(1)
    long = DataSetBase(name="long")
    long.load_dataframe(pd.DataFrame({_LONG[0]: rng.uniform(30, 300, 300), _LONG[1]: rng.integers(1, 8, 300),
                                      _LONG[2]: rng.uniform(1e3, 1e6, 300)}))
    options = EDA3D(long).run(*_LONG).options
    # Shortened with an ellipsis: whole, the names ran over the tick labels and each other.
    assert [options[key][0]["name"] for key in ("xAxis3D", "yAxis3D", "zAxis3D")] == [
        name[:15] + "\u2026" for name in _LONG]
    options["chart_id"] = "names_%d" % width
    options["figsize"] = {"width": width, "height": 424}
    options["toolbox"]["show"] = False
    _draw(browser, tmp_path, "names_%d" % width, options)
    browser.execute_script("myChart.setOption(option, true); lumaplot_fit_layout(myChart);")
    browser.execute_async_script(_REDRAW.split("if (arguments[0])")[0] + "settle();")
    assert _edge_ink(browser, "names_%d" % width) == 0
    # A narrow chart sees its box from farther away, so that the names beside it stay inside;
    # a wide one keeps its own distance.
    distance = browser.execute_script(
        "return myChart.getModel().getComponent('grid3D', 0).get('viewControl').distance;")
    assert (distance > 300) if width == 400 else (distance == 250)


def test_correlation_and_loadings(browser, ds, tmp_path):
    with leaves_out(6, "the correlations"):
        result = ds.eda_correlation()
    items, pixels, _ = _draw(browser, tmp_path, "heat", result.options)
    kept = len(result.table)
    assert items == [("heatmap", kept * kept)] and pixels > 10000  # missing cells included
    with leaves_out(6, "the embedding"):
        result = ds.eda_pca(features=["a", "c", "col", "k"], categorical_encoding="onehot")
    items, pixels, _ = _draw(browser, tmp_path, "loadings", result.options)
    assert items == [("bar", 4), ("heatmap", 4 * 6)] and pixels > 10000
