"""The charts of the feature selectors and outlier detectors, drawn in headless Chromium.

Each page is opened in one browser; the page's ECharts instance reports, per series, its type,
its number of data items and how many items have a drawn graphic element; the page's display
list tells whether the dashed line of the threshold or the cut is drawn.
"""
import os
import shutil
import tempfile
import time

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase
from quorlin.data.feature_selection.correlation import FeatureSelectCORR
from quorlin.data.feature_selection.rcit import FeatureSelectRCIT
from quorlin.data.feature_selection.xgbpfi import FeatureSelectXGBPFI
from quorlin.data.outlier_detection.cblof import ODCBLOF
from quorlin.data.outlier_detection.isolation_forest import ODIsolationForest
from quorlin.data.outlier_detection.pca import ODPCA

# Per series: type, data items and items with a drawn element; then the number of dashed
# red lines that the page displays at finite positions (the threshold or the cut).
_DRAWN = """
var series = myChart.getModel().getSeries().map(function (series) {
    var data = series.getData();
    var items = 0;
    data.each(function (i) { if (data.getItemGraphicEl(i)) { items++; } });
    return [series.subType, data.count(), items];
});
var lines = 0;
myChart.getZr().storage.getDisplayList(true).forEach(function (el) {
    var shape = el.shape || {};
    if (el.style && el.style.stroke === 'red' && el.style.lineDash === 'dashed'
            && [shape.x1, shape.y1, shape.x2, shape.y2].every(isFinite)) { lines++; }
});
return [series, lines];
"""


def _wait(condition, timeout=20):
    deadline = time.time() + timeout
    value = condition()
    while not value and time.time() < deadline:
        time.sleep(0.1)
        value = condition()
    return value


@pytest.fixture(scope="module")
def draw(tmp_path_factory):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    from lumaplot.render.utils import lumaplot_plot

    driver_path, binary = shutil.which("chromedriver"), shutil.which("chromium")
    if driver_path is None or binary is None:
        pytest.skip("chromium and chromedriver are needed")
    options = Options()
    options.binary_location = binary
    profile = tempfile.mkdtemp(prefix="quorlin_fs_od_browser_")
    for argument in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1000,800", "--user-data-dir=" + profile):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    folder = tmp_path_factory.mktemp("fs_od_pages")
    counter = [0]

    def draw_page(chart_options):
        counter[0] += 1
        page = folder / ("chart%d.html" % counter[0])
        page.write_text(lumaplot_plot(chart_options, return_html=True, silent=True), encoding="utf-8")
        driver.get(page.as_uri())
        assert _wait(lambda: driver.execute_script("return typeof myChart !== 'undefined'"))
        drawn = _wait(lambda: driver.execute_script(_DRAWN))
        errors = [entry for entry in driver.get_log("browser")
                  if entry["level"] == "SEVERE" and entry.get("source") == "javascript"]
        assert errors == []
        return drawn

    yield draw_page
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture(scope="module")
def ds():
    rng = np.random.default_rng(0)
    n = 200
    a, b, c = rng.normal(size=(3, n))
    table = pd.DataFrame({"a": a, "b": b, "c": c, "flat": 1.0, "y": a + 0.5 * b + 0.1 * rng.normal(size=n)})
    table.loc[[5, 60], ["a", "b", "c"]] = [[7.0, -7.0, 7.0], [-7.0, 7.0, -7.0]]
    data = DataSetBase(name="charts")
    data.load_dataframe(table)
    for name in ("a", "b", "c", "flat", "y"):
        data.set_feature_type(name, "numerical")
    data.set_target("y")
    data.set_random_split()
    return data


def test_importance_bars(ds, draw):
    # One bar per feature; the constant column has no correlation and draws no bar.
    assert draw(FeatureSelectCORR(ds).run().options) == [[["bar", 4, 3]], 1]
    assert draw(FeatureSelectXGBPFI(ds).run(n_repeats=2).options) == [[["bar", 4, 4]], 1]


def test_step_heatmaps(ds, draw):
    result = FeatureSelectRCIT(ds).run(threshold=0.01)
    steps = len(result.value["step_logs"])
    assert steps >= 2
    assert draw(result.options) == [[["heatmap", 4 * steps, 4 * steps]], 0]
    # A search without a step: the feature axis stays, no cell is drawn.
    assert draw(FeatureSelectRCIT(ds).run(threshold=-1.0).options) == [[["heatmap", 4, 0]], 0]


@pytest.mark.parametrize("detector", [ODPCA, ODIsolationForest, ODCBLOF])
def test_score_histograms(ds, draw, detector):
    result = detector(ds).run(**({"n_clusters": 3} if detector is ODCBLOF else {}))
    scores = result.func(ds.get_X_y_data("main")[0])
    counts = np.histogram(scores, bins=10)[0]
    assert [height for _, height in result.options["series"][0]["data"]] == list(counts)
    assert draw(result.options) == [[["bar", 10, 10]], 1]
