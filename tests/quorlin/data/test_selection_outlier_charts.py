"""The charts of the feature selectors and outlier detectors, drawn in headless Chromium.

Each page is opened in the shared browser; the page's ECharts instance reports, per series, its
type, its number of data items and how many items have a drawn graphic element; the page's
display list tells whether the dashed line of the threshold or the cut is drawn.
"""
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

# The number of dashed red lines that the page displays at finite positions (the threshold
# or the cut).
_DASHED_LINES = """
var lines = 0;
myChart.getZr().storage.getDisplayList(true).forEach(function (el) {
    var shape = el.shape || {};
    if (el.style && el.style.stroke === 'red' && el.style.lineDash === 'dashed'
            && [shape.x1, shape.y1, shape.x2, shape.y2].every(isFinite)) { lines++; }
});
return lines;
"""


@pytest.fixture(scope="module")
def draw(browser, draw_chart):
    """``draw(options)``: per series [type, data items, items drawn], then the dashed lines."""

    def draw_page(chart_options):
        series = [row[:3] for row in draw_chart(chart_options)]
        return [series, browser.execute_script(_DASHED_LINES)]

    return draw_page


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
