"""Small fitted XGBoost models and leaf-kernel engines shared by the leaf-kernel tests."""
import os
import shutil
import tempfile
import time

import pytest
import xgboost
from sklearn.datasets import make_classification, make_regression

from quorlin.models.kernel_xgb.core import LeafKernelCore


class Split:
    def __init__(self, X, y, n_train):
        self.X, self.y = X[:n_train], y[:n_train]
        self.X_val, self.y_val = X[n_train:], y[n_train:]


@pytest.fixture(scope="session")
def reg_split():
    X, y = make_regression(n_samples=300, n_features=4, noise=5.0, random_state=0)
    return Split(X, y, 200)


@pytest.fixture(scope="session")
def clf_split():
    X, y = make_classification(n_samples=300, n_features=4, n_informative=3, n_redundant=0, random_state=0)
    return Split(X, y.astype(float), 200)


@pytest.fixture(scope="session")
def xgb_reg(reg_split):
    return xgboost.XGBRegressor(n_estimators=12, max_depth=3, learning_rate=0.3, random_state=0,
                                n_jobs=1).fit(reg_split.X, reg_split.y)


@pytest.fixture(scope="session")
def xgb_clf(clf_split):
    return xgboost.XGBClassifier(n_estimators=12, max_depth=3, learning_rate=0.3, random_state=0,
                                 n_jobs=1).fit(clf_split.X, clf_split.y)


ENGINE_SETTINGS = dict(kernel_topk=40, n_clusters=4, nystrom_landmarks=60)


@pytest.fixture(scope="session")
def reg_core(xgb_reg, reg_split):
    """A regression engine with a residual repair (treat as read-only)."""
    return LeafKernelCore(xgb_reg, **ENGINE_SETTINGS).fit(reg_split.X, reg_split.y, reg_split.X_val,
                                                          reg_split.y_val)


@pytest.fixture(scope="session")
def clf_core(xgb_clf, clf_split):
    """A classification engine with a residual repair (treat as read-only)."""
    return LeafKernelCore(xgb_clf, classification=True, **ENGINE_SETTINGS).fit(
        clf_split.X, clf_split.y, clf_split.X_val, clf_split.y_val)


# Per series of the page's chart: its type, the number of its data items, the number of
# items with a drawn graphic element, and the number of graphic elements its view drew.
_DRAWN = """
var chart = myChart;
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
"""


def _wait(condition, timeout=20):
    deadline = time.time() + timeout
    value = condition()
    while not value and time.time() < deadline:
        time.sleep(0.1)
        value = condition()
    return value


@pytest.fixture(scope="module")
def draw_chart(tmp_path_factory):
    """``draw_chart(options)`` opens the chart's page in one headless Chromium and returns, per
    series, [type, data items, items drawn, graphic elements drawn]."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    from lumaplot.render.utils import lumaplot_plot

    driver_path, binary = shutil.which("chromedriver"), shutil.which("chromium")
    if driver_path is None or binary is None:
        pytest.skip("chromium and chromedriver are needed")
    options = Options()
    options.binary_location = binary
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1000,800"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = tempfile.mkdtemp(prefix="quorlin_leaf_kernel_browser_")
    options.add_argument(f"--user-data-dir={profile}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    folder = tmp_path_factory.mktemp("leaf_kernel_pages")
    counter = [0]

    def draw(chart_options):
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

    yield draw
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
