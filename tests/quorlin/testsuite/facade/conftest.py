"""A small classification data set with a fitted XGBoost model, and a headless Chromium."""
import os
import shutil
import tempfile

import numpy as np
import pandas as pd
import pytest


def make_frame(n=300, seed=0, first_column="x1"):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    logit = 1.5 * x[:, 0] - x[:, 1] + 0.5 * x[:, 2] ** 2
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    return pd.DataFrame({first_column: x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "y": y})


@pytest.fixture(scope="module")
def classification_case(module_mlflow_home):
    from quorlin import DataSet
    from quorlin.models import QoXGBClassifier

    ds = DataSet()
    ds.load_dataframe(make_frame())
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    model = QoXGBClassifier(n_estimators=20, max_depth=2, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


@pytest.fixture(scope="module")
def browser():
    """One headless Chromium per test module, with a fresh profile."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    driver_path = shutil.which("chromedriver")
    binary = shutil.which("chromium")
    if driver_path is None or binary is None:
        pytest.skip("chromium and chromedriver are needed")
    options = Options()
    options.binary_location = binary
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1400,1000"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = tempfile.mkdtemp(prefix="quorlin_report_browser_")
    options.add_argument(f"--user-data-dir={profile}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture
def local_echarts_page():
    return _local_echarts_page


def _local_echarts_page(page_path):
    """Point a report page at the packaged ECharts copy: the test browser has no network."""
    import lumaplot

    local = os.path.join(os.path.dirname(lumaplot.__file__), "render", "frontend", "dist", "js", "echarts.min.js")
    from quorlin.dashboard.utils.report import ECHARTS_URL

    with open(page_path, encoding="utf-8") as file:
        text = file.read()
    assert ECHARTS_URL in text
    with open(page_path, "w", encoding="utf-8") as file:
        file.write(text.replace(ECHARTS_URL, "file://" + local))
