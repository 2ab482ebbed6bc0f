"""The panels' style sheet on a page of a documentation site (the site's theme, headless Chromium):
a notebook's page keeps the sheet among its cells' outputs, and the site's own header reads as on
a page without it. Before, the sheet's bare ".title" made the site's title 10 px high instead of
33 px, and its bare ".btn" gave the theme's header buttons a margin of 10 px."""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from lab_walk import CHROMIUM, DRIVER, headless_chromium

pytest.importorskip("sphinx")
pytest.importorskip("pydata_sphinx_theme")
pytestmark = pytest.mark.skipif(CHROMIUM is None or DRIVER is None, reason="Chromium and chromedriver are needed")

CONF = 'project = "site"\nhtml_theme = "pydata_sphinx_theme"\nhtml_title = "site 1.0"\n'
PAGE = "A page\n======\n\nText of the page.\n"
# The site's title (its height and padding) and the margins of the header's buttons.
HEADER = """
var title = document.querySelector('.navbar-brand .title');
return {title: title && [title.getBoundingClientRect().height, getComputedStyle(title).padding],
        buttons: Array.from(document.querySelectorAll('.bd-header .btn, .bd-header button')).map(function (button) {
          return getComputedStyle(button).margin; }),
        sheets: Array.from(document.querySelectorAll('style')).filter(function (style) {
          return style.textContent.indexOf('.quorlin-panel') >= 0; }).length};
"""


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """A site of two pages: one that holds the panels' style sheet as a notebook's output holds
    it, and one without it."""
    from quorlin.dashboard.panels.css import STYLE_SHEET

    source = tmp_path_factory.mktemp("site_source")
    (source / "conf.py").write_text(CONF, encoding="utf-8")
    (source / "index.rst").write_text(PAGE + "\n.. toctree::\n\n   panel\n", encoding="utf-8")
    sheet = "".join("   " + line + "\n" for line in STYLE_SHEET.splitlines())
    (source / "panel.rst").write_text("A panel\n=======\n\n.. raw:: html\n\n" + sheet, encoding="utf-8")
    built = tmp_path_factory.mktemp("site_html")
    subprocess.run([sys.executable, "-m", "sphinx", "-q", "-b", "html", str(source), str(built)], check=True,
                   timeout=300)
    return built


def test_a_site_page_holding_the_panels_style_sheet_keeps_its_own_header(site):
    profile = tempfile.mkdtemp(prefix="quorlin_site_browser_")
    driver = headless_chromium(Path(profile))
    try:
        measured = {}
        for page in ("index", "panel"):
            driver.get((site / (page + ".html")).as_uri())
            measured[page] = driver.execute_script(HEADER)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    plain, with_sheet = measured["index"], measured["panel"]
    assert plain["sheets"] == 0 and with_sheet["sheets"] == 1
    assert plain["title"] and plain["title"][0] > 10 and plain["buttons"], plain
    assert with_sheet["title"] == plain["title"] and with_sheet["buttons"] == plain["buttons"], measured
