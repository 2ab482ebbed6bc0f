"""A headless Chromium, and one that draws result charts and reports what each page drew
(shared by the data, test, explanation, interpretation, tuning and model-family chart tests)."""
import os
import shutil
import tempfile

import pytest

from page_checks import SERIES_DRAWN, wait_for as _wait

# Per series of the page's chart: what ``seriesDrawn`` reports.
_DRAWN = SERIES_DRAWN + "return seriesDrawn(myChart);"


@pytest.fixture(scope="module")
def browser():
    """One headless Chromium per test module, with a fresh profile and the page console kept."""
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
                     "--disable-component-update", "--disable-sync", "--window-size=1000,800"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = tempfile.mkdtemp(prefix="quorlin_test_browser_")
    options.add_argument(f"--user-data-dir={profile}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    driver.set_script_timeout(30)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture(scope="module")
def draw_chart(browser, tmp_path_factory):
    """``draw_chart(options)`` opens the chart's page and returns, per series,
    [type, data items, items drawn, graphic elements drawn]."""
    from lumaplot.render.utils import lumaplot_plot

    folder = tmp_path_factory.mktemp("chart_pages")
    counter = [0]

    def draw(chart_options):
        counter[0] += 1
        page = folder / ("chart%d.html" % counter[0])
        page.write_text(lumaplot_plot(chart_options, return_html=True, silent=True), encoding="utf-8")
        browser.get(page.as_uri())
        assert _wait(lambda: browser.execute_script("return typeof myChart !== 'undefined'"))
        drawn = _wait(lambda: browser.execute_script(_DRAWN))
        errors = [entry for entry in browser.get_log("browser")
                  if entry["level"] == "SEVERE" and entry.get("source") == "javascript"]
        assert errors == []
        return drawn

    return draw
