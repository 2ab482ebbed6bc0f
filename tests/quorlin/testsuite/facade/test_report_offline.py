"""The report page draws its charts with no network at all, from its own copy
of the chart library."""
import os
import shutil
import tempfile
import time

import pytest

# Charts of a classification accuracy table and of a residual analysis.
DRAWN = """
var boxes = document.querySelectorAll("div[id^='plot-']");
return Array.prototype.map.call(boxes, function (box) {
  var chart = echarts.getInstanceByDom(box);
  return [box.id, chart ? chart.getZr().storage.getDisplayList(true).length : 0];
});
"""


@pytest.fixture(scope="module")
def offline_browser():
    """Headless Chromium in which no host name resolves: every network load fails."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    driver_path, binary = shutil.which("chromedriver"), shutil.which("chromium")
    if driver_path is None or binary is None:
        pytest.skip("chromium and chromedriver are needed")
    options = Options()
    options.binary_location = binary
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                     "--host-resolver-rules=MAP * ~NOTFOUND"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = tempfile.mkdtemp(prefix="quorlin_offline_browser_")
    options.add_argument(f"--user-data-dir={profile}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def test_every_chart_of_registered_results_is_drawn_offline(classification_case, tmp_path,
                                                            offline_browser):
    from quorlin import TestSuite

    ds, model = classification_case
    ts = TestSuite(ds, model, name="offline-report")
    accuracy = ts.diagnose_accuracy_table()
    residual = ts.diagnose_residual_analysis(features="x1")
    ts.register("accuracy", accuracy)
    ts.register("residual", residual)
    path = tmp_path / "report.html"
    ts.export_report(str(path))

    offline_browser.get(path.as_uri())
    # The network script fails at once (nothing resolves) and the page's own copy runs.
    deadline = time.time() + 15
    while time.time() < deadline and offline_browser.execute_script("return typeof echarts") != "object":
        time.sleep(0.1)
    assert offline_browser.execute_script("return typeof echarts") == "object"
    expected = len(accuracy.get_figure_names()) + len(residual.get_figure_names())
    deadline = time.time() + 15
    drawn = offline_browser.execute_script(DRAWN)
    while time.time() < deadline and not (drawn and all(count > 0 for _, count in drawn)):
        time.sleep(0.2)
        drawn = offline_browser.execute_script(DRAWN)
    assert len(drawn) == expected > 0
    assert all(count > 0 for _, count in drawn), drawn
    assert [h.text for h in offline_browser.find_elements("tag name", "h3")] == ["accuracy", "residual"]
    assert offline_browser.find_elements("css selector", "#tables-0 td")
    assert "could not be loaded" not in offline_browser.find_element("tag name", "body").text
