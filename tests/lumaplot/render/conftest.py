"""Hand-written chart option dictionaries and a headless Chromium for the render tests."""

import copy
import os
import shutil
import tempfile

import pytest


def make_options(**changes):
    """A small bar chart option dictionary with every key the renderer reads."""
    options = {
        "chart_id": "chart1",
        "link_id": None,
        "figsize": {"height": 400, "width": 600},
        "style": {"overflow": "auto"},
        "toolbox": {"show": True, "popup": True, "feature": {}},
        "save_img": False,
        "figname": "",
        "auto_size": False,
        "event": None,
        "tooltip": {"custom_tooltip": True},
        "xAxis": [{"type": "category", "data": ["a", "b", "c"]}],
        "yAxis": [{"type": "value", "name": "count", "nameGap": "auto", "nameLocation": "center"}],
        "series": [{"type": "bar", "data": [1, 3, 2]}],
    }
    options.update(copy.deepcopy(changes))
    return options


@pytest.fixture
def bar_options():
    return make_options


def _chromium_options():
    from selenium.webdriver.chrome.options import Options

    options = Options()
    arguments = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1000,800"]
    if os.geteuid() == 0:
        arguments.append("--no-sandbox")
    for argument in arguments:
        options.add_argument(argument)
    for name in ("chromium", "google-chrome", "chromium-browser"):
        found = shutil.which(name)
        if found:
            options.binary_location = found
            break
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


@pytest.fixture(scope="module")
def browser():
    """One headless Chromium per test module, with a fresh profile."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    driver_path = os.environ.get("LUMAPLOT_CHROMEDRIVER") or shutil.which("chromedriver")
    if driver_path is None:
        pytest.skip("chromedriver is not installed")
    profile = tempfile.mkdtemp(prefix="lumaplot_test_browser_")
    options = _chromium_options()
    options.add_argument(f"--user-data-dir={profile}")
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
