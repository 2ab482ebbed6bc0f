"""Showing a chart in the notebook and saving it as an HTML page or a PNG image."""

import importlib
import os
import platform as _platform
import shutil
import sys
import tempfile
import threading
import time
import traceback

from .renderer import renderer

# Both waits of a PNG export; each ends early once the image has been written.
EXPORT_WAIT_SECONDS = 5
# Settings that name a browser driver (or browser binary) to use instead of searching.
DRIVER_SETTINGS = {"chrome": "LUMAPLOT_CHROMEDRIVER", "firefox": "LUMAPLOT_GECKODRIVER", "edge": "LUMAPLOT_MSEDGEDRIVER"}
CHROME_BINARY_SETTING = "LUMAPLOT_CHROME_BINARY"
DRIVER_EXECUTABLES = {"chrome": "chromedriver", "firefox": "geckodriver", "edge": "msedgedriver"}
NO_BROWSER_MESSAGE = (
    "No supported browser found. Please install at least one of the following: Chrome, Firefox, Edge, Safari."
)


def _image_routes():
    # The image registry lives beside the server's routes; loading it loads the
    # web framework, which only a render or an export needs.
    # By module path: the endpoints package binds the name to its router.
    return importlib.import_module("lumaplot.render.local_server.local_endpoints.js2py")


def _is_colab():
    return "google.colab" in sys.modules


def lumaplot_plot(options, return_html=False, silent=False, save_fig_path=None):
    """Show lumaplot plot

    Parameters
    ----------
    options : dict
        The chart option dictionary.
    return_html : bool
        Whether to return the plot as an HTML string.
    silent : bool
        When true, nothing is shown. Outside a notebook front end (a plain script)
        nothing is shown either: there is no page to draw on.
    save_fig_path : str or None
        The path to save the chart. If None, the chart will not be saved.
    """
    if save_fig_path is not None:
        _image_routes().register_image_path(save_fig_path)
    platform = "colab" if _is_colab() else "jupyter"
    return renderer(data={"options": options}, return_html=return_html, silent=silent,
                    save_fig_path=save_fig_path, platform=platform)


def _browser_arguments(name, user_data_dir):
    arguments = ["--headless", "--disable-dev-shm-usage", "--disable-gpu"]
    if name in ("chrome", "edge"):
        # A quiet, throw-away profile: no first-run pages, no background downloads.
        arguments += [
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            f"--user-data-dir={user_data_dir}",
        ]
    # The sandbox cannot start as root; everywhere else it stays on.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        arguments.append("--no-sandbox")
    return arguments


def _browser_rows():
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options as ChromeOptions
    from selenium.webdriver.chrome.service import Service as ChromeService
    from selenium.webdriver.edge.options import Options as EdgeOptions
    from selenium.webdriver.edge.service import Service as EdgeService
    from selenium.webdriver.firefox.options import Options as FirefoxOptions
    from selenium.webdriver.firefox.service import Service as FirefoxService

    def chrome_manager():
        from webdriver_manager.chrome import ChromeDriverManager
        return ChromeDriverManager().install()

    def firefox_manager():
        from webdriver_manager.firefox import GeckoDriverManager
        return GeckoDriverManager().install()

    def edge_manager():
        from webdriver_manager.microsoft import EdgeChromiumDriverManager
        return EdgeChromiumDriverManager().install()

    return [
        ("chrome", chrome_manager, ChromeOptions, ChromeService, webdriver.Chrome),
        ("firefox", firefox_manager, FirefoxOptions, FirefoxService, webdriver.Firefox),
        ("edge", edge_manager, EdgeOptions, EdgeService, webdriver.Edge),
    ]


def _find_chrome_binary():
    setting = os.environ.get(CHROME_BINARY_SETTING)
    if setting:
        return setting
    for name in ("google-chrome", "google-chrome-stable", "chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def _service_attempts(name, manager, service_type):
    """Driver services to try: a driver named by a setting or found on the search path; only
    when there is none, the driver manager (which may download one) and the client's own discovery."""
    local = []
    setting = os.environ.get(DRIVER_SETTINGS[name])
    if setting:
        local.append(setting)
    on_path = shutil.which(DRIVER_EXECUTABLES[name])
    if on_path and on_path not in local:
        local.append(on_path)
    if local:
        return [lambda path=path: service_type(executable_path=path) for path in local]
    return [lambda: service_type(executable_path=manager()), lambda: service_type()]


def _open_browser(user_data_dir):
    """Open the first browser session that starts, in the order Chrome, Firefox, Edge (, Safari)."""
    for name, manager, options_type, service_type, browser_type in _browser_rows():
        options = options_type()
        for argument in _browser_arguments(name, user_data_dir):
            options.add_argument(argument)
        if name == "chrome":
            binary = _find_chrome_binary()
            if binary:
                options.binary_location = binary
        for attempt in _service_attempts(name, manager, service_type):
            try:
                return browser_type(service=attempt(), options=options)
            except Exception:
                continue
    if _platform.system() == "Darwin":
        from selenium import webdriver
        from selenium.webdriver.safari.service import Service as SafariService
        try:
            return webdriver.Safari(service=SafariService())
        except Exception:
            pass
    raise RuntimeError(NO_BROWSER_MESSAGE)


def _report_export_failure(save_path, cause):
    sys.stderr.write(f"lumaplot: PNG export to {save_path!r} failed: {cause}\n")


def _export_png(options, save_path, get_available_browser, profile):
    """Render the page in a headless browser until its image is written; report failures on stderr."""
    temp_page = None
    browser = None
    try:
        browser = get_available_browser()
        html_text = lumaplot_plot(options, return_html=True, silent=True, save_fig_path=save_path)
        temp_page = os.path.join(os.getcwd(), "lumaplot_html" + str(time.time()) + ".html")
        with open(temp_page, "w", encoding="utf-8") as handle:
            handle.write(html_text)
        browser.get("file:///" + os.path.abspath(temp_page))
        arrived, error = _image_routes().wait_for_image(save_path, EXPORT_WAIT_SECONDS)
        if os.path.exists(temp_page):
            os.remove(temp_page)
        if not arrived:
            arrived, error = _image_routes().wait_for_image(save_path, EXPORT_WAIT_SECONDS)
        if not arrived:
            _image_routes().unregister_image_path(save_path)
            _report_export_failure(
                save_path, f"TimeoutError: the chart page sent no image within {2 * EXPORT_WAIT_SECONDS} seconds")
        elif error is not None:
            _report_export_failure(save_path, f"the image could not be written: {error}")
    except BaseException as exc:
        _image_routes().unregister_image_path(save_path)
        _report_export_failure(save_path, f"{type(exc).__name__}: {exc}")
        if not isinstance(exc, Exception):
            raise
        traceback.print_exc(file=sys.stderr)
    finally:
        if browser is not None:
            try:
                browser.quit()
            except Exception:
                pass
        if temp_page is not None and os.path.exists(temp_page):
            os.remove(temp_page)
        if profile.get("dir"):
            shutil.rmtree(profile["dir"], ignore_errors=True)


def lumaplot_save(options, file_name="lumaplot", format="png"):
    """Save lumaplot plot without rendering

    Parameters
    ----------
    options : dict
        The chart option dictionary.
    file_name : str
        The path or name of the file to save the plot.
    format : str
        "html" or "png".
    """
    if "/" in file_name:
        pieces = file_name.split("/")
        folder = "/".join(pieces[:-1]) + "/"
        base_name = pieces[-1]
    else:
        folder, base_name = "", file_name
    try:
        os.mkdir(folder)
    except Exception:
        pass
    save_path = folder + base_name + "." + format

    profile = {}

    def get_available_browser():
        """Detects the best available browser dynamically and applies optimized settings."""
        profile["dir"] = tempfile.mkdtemp(prefix="lumaplot_browser_")
        return _open_browser(profile["dir"])

    def fake_browser_save():
        """Render ECharts and save as an image."""
        _export_png(options, save_path, get_available_browser, profile)

    if format == "png":
        # Not a daemon: a script's exit waits for its image.
        worker = threading.Thread(target=fake_browser_save, name="lumaplot-png-export")
        worker.start()
        return None
    if format == "html":
        html_text = lumaplot_plot(options, return_html=True, silent=True)
        with open(save_path, "w", encoding="utf-8") as handle:
            handle.write(html_text)
        return None
    raise ValueError('format should be "png" or "html"')
