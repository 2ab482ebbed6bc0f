"""The documentation site builds from docs/ alone, as from a clone (warnings as errors): without
the executed notebooks it says where they come from, and a build that asks for them stops with
that word; its defaults read as Python (straight quotes), and its index page logs no console
error in a fresh headless Chromium."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

DOCS = Path(__file__).resolve().parents[1] / "docs"
WORD = "The executed example notebooks are not in "


def sphinx(source, out, *extra):
    env = dict(os.environ, MLFLOW_HOME=str(out.parent / "mlflow_home"))
    return subprocess.run([sys.executable, "-m", "sphinx", "-W", "-b", "html", *extra, str(source), str(out)],
                          cwd=out.parent, env=env, capture_output=True, text=True, timeout=900)


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """docs/ copied as a clone holds it, and the site built from it."""
    base = tmp_path_factory.mktemp("site")
    shutil.copytree(DOCS, base / "docs", ignore=shutil.ignore_patterns("api", "*.ipynb", "__pycache__"))
    done = sphinx(base / "docs", base / "html")
    assert done.returncode == 0, (done.stdout + done.stderr)[-4000:]
    return base, done


def test_the_site_builds_from_docs_alone_and_says_where_the_notebooks_come_from(site):
    base, done = site
    assert WORD + str(base / "docs" / "examples") + ": bash scripts/docs.sh builds the site with them" in done.stdout
    examples = (base / "html" / "examples" / "index.html").read_text(encoding="utf-8")
    assert "This build holds no example notebooks." in examples
    assert WORD + "docs/examples: bash scripts/docs.sh" in examples
    # Asked for (as scripts/docs.sh asks), their absence stops the build before anything is read.
    asked = sphinx(base / "docs", base / "asked", "-D", "examples_required=1")
    assert asked.returncode != 0 and WORD in asked.stderr, asked.stderr[-3000:]
    assert not (base / "asked" / "index.html").exists()


def test_defaults_read_as_python(site):
    base, _done = site
    pages = sorted((base / "html" / "api").glob("*.html"))
    assert pages
    curly = [page.name for page in pages if re.search("[\u201c\u201d\u2018\u2019]", page.read_text(encoding="utf-8"))]
    assert curly == []
    suite = (base / "html" / "api" / "quorlin.TestSuite.html").read_text(encoding="utf-8")
    assert "default=&quot;test&quot;" in suite


def test_the_index_page_logs_no_console_error(site):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    base, _done = site
    driver_path, binary = shutil.which("chromedriver"), shutil.which("chromium")
    if driver_path is None or binary is None:
        pytest.skip("chromium and chromedriver are needed")
    options = Options()
    options.binary_location = binary
    profile = tempfile.mkdtemp(prefix="quorlin_site_browser_")  # fresh: no mode chosen before
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    try:
        driver.get((base / "html" / "index.html").as_uri())
        # The theme's script has set its mode once the page is loaded.
        mode = driver.execute_script("return document.documentElement.dataset.mode")
        logged = driver.get_log("browser")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    assert mode == "auto"
    assert [entry["message"] for entry in logged if entry["level"] in ("SEVERE", "WARNING")] == []
