"""Showing a chart in the notebook and saving it as an HTML page or a PNG image."""

import contextlib
import functools
import importlib
import json
import os
import platform as _platform
import secrets
import shutil
import stat
import sys
import tempfile
import threading
import time
import traceback

from .. import _processes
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


def _driver_start_options():
    """How a browser driver is started: in a process group of its own (a Ctrl-C at the terminal
    is the export's to handle, and the export can end the driver with its browser), and on
    Linux with a parent-death signal, so that it ends when the thread that started it ends."""
    if os.name != "posix":
        return {}
    start = {"process_group": 0}
    if sys.platform.startswith("linux"):
        import ctypes
        import signal

        prctl = ctypes.CDLL(None, use_errno=True).prctl
        parent = os.getpid()

        def die_with_parent():
            prctl(1, int(signal.SIGKILL), 0, 0, 0)  # PR_SET_PDEATHSIG
            if os.getppid() != parent:  # the parent ended before the signal was asked for
                os._exit(1)

        start["preexec_fn"] = die_with_parent
    return start


def _open_browser(user_data_dir, scratch=None):
    """Open the first browser session that starts, in the order Chrome, Firefox, Edge (, Safari).
    The driver and its browser keep their temporary files in the folder ``scratch`` when given.

    When none starts, the ``RuntimeError`` says why the browsers that were found did not
    start; ``NO_BROWSER_MESSAGE`` only when none was found.
    """
    # Every driver is spoken to at 127.0.0.1: without it none can start, and each would only
    # say, after its time-out, that it cannot be connected to.
    loopback = _loopback_problem()
    if loopback:
        raise RuntimeError("The browser for the PNG export cannot be driven: " + loopback + ".")
    causes = []
    start = _driver_start_options()
    for name, manager, options_type, service_type, browser_type in _browser_rows():
        options = options_type()
        for argument in _browser_arguments(name, user_data_dir):
            options.add_argument(argument)
        if name == "chrome":
            binary = _find_chrome_binary()
            if binary:
                options.binary_location = binary
        started_service = service_type
        if start or scratch:
            # A browser that is killed leaves its temporary folders where it was told to keep them.
            started_service = functools.partial(service_type, popen_kw=dict(start),
                                                env=dict(os.environ, TMPDIR=scratch) if scratch else None)
        local = bool(os.environ.get(DRIVER_SETTINGS[name]) or shutil.which(DRIVER_EXECUTABLES[name]))
        for attempt in _service_attempts(name, manager, started_service):
            try:
                return browser_type(service=attempt(), options=options)
            except Exception as error:
                if local:  # a driver that is there but does not start: its cause is the news
                    causes.append(f"{name}: {type(error).__name__}: {_first_line(error)}")
                continue
    if _platform.system() == "Darwin":
        from selenium import webdriver
        from selenium.webdriver.safari.service import Service as SafariService
        try:
            return webdriver.Safari(service=SafariService())
        except Exception:
            pass
    if causes:
        raise RuntimeError("The browser for the PNG export could not be started (" + "; ".join(causes) + ").")
    raise RuntimeError(NO_BROWSER_MESSAGE)


def _loopback_problem():
    """Why this process cannot reach itself at 127.0.0.1, where drivers and the chart server
    listen; None when it can."""
    import socket

    try:
        with socket.socket() as server, socket.socket() as client:
            server.bind(("127.0.0.1", 0))
            server.listen(1)
            client.settimeout(2)
            client.connect(server.getsockname())
    except OSError as error:
        return f"the loopback interface (127.0.0.1) cannot be reached: {error}"
    return None


def _first_line(error):
    lines = str(error).strip().splitlines()
    return lines[0] if lines else ""


def _report_export_failure(save_path, cause):
    sys.stderr.write(f"lumaplot: PNG export to {save_path!r} failed: {cause}\n")


class PngExportError(RuntimeError):
    """A PNG export that could not start its browser: its image is not written."""


# Each export records its folder and its browsers' process group in a file of this user's
# private folder, named by the process that runs it, so that an export of a later process
# ends what one of a killed process left.
_RECORD_PREFIX = "export-"
_FOLDER_PREFIX = "lumaplot-export-"
# The exports under way, whose browsers an interrupted exit ends.
_running = set()
_exit_hook = []


def _records_folder():
    """This user's private folder of export records, or None where there is none to trust."""
    if not hasattr(os, "getuid"):
        return None
    path = os.path.join(tempfile.gettempdir(), "lumaplot-" + str(os.getuid()))
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    except OSError:
        return None
    info = os.lstat(path)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid() or info.st_mode & 0o077:
        return None
    return path


def _read_record(path):
    try:
        with os.fdopen(os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0)), encoding="utf-8") as file:
            record = json.loads(file.read(1 << 16))
    except (OSError, ValueError):
        return {}
    return record if isinstance(record, dict) else {}


def _is_export_folder(path):
    """Whether ``path`` is an export's folder of this user (a folder, not a link)."""
    if not isinstance(path, str) or os.path.dirname(path) != tempfile.gettempdir():
        return False
    if not os.path.basename(path).startswith(_FOLDER_PREFIX):
        return False
    try:
        info = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid()


def _end_left_exports(records):
    """End the browsers and remove the folders that exports of ended processes left."""
    for name in os.listdir(records):
        if not _processes.left_behind(name, _RECORD_PREFIX):
            continue
        path = os.path.join(records, name)
        record = _read_record(path)
        group, started = record.get("group"), record.get("group_started")
        if isinstance(group, int) and isinstance(started, int):
            _processes.end_group(group, started)
        if _is_export_folder(record.get("folder")):
            shutil.rmtree(record["folder"], ignore_errors=True)
        with contextlib.suppress(OSError):
            os.remove(path)


def _end_exports_on_interrupt():
    # Runs as the interpreter begins to exit, before it waits for the export threads: an exit
    # by Ctrl-C ends their browsers, so that the threads end at once, rather than making the
    # user wait for images nobody waits for any more.
    if isinstance(getattr(sys, "last_value", None), KeyboardInterrupt):
        for export in list(_running):
            export.abandon()


class _Export:
    """One PNG export's private folder (its page and browser profile, readable by the user
    alone), its browsers' process group, and the record of both."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix=_FOLDER_PREFIX)
        self.profile = os.path.join(self.folder, "browser")
        self.page = os.path.join(self.folder, "page.html")
        self.group = self.group_started = None
        self.abandoned = threading.Event()
        self.record = None
        records = _records_folder()
        if records is not None:
            _end_left_exports(records)
            self.record = os.path.join(records, _RECORD_PREFIX + _processes.owner_tag() + secrets.token_hex(8))
            self._save()
        if not _exit_hook and hasattr(threading, "_register_atexit"):
            with contextlib.suppress(RuntimeError):  # the interpreter is exiting already
                threading._register_atexit(_end_exports_on_interrupt)
                _exit_hook.append(True)
        _running.add(self)

    def _save(self):
        if self.record is None:
            return
        draft = self.record + ".new"
        with contextlib.suppress(OSError):
            os.remove(draft)
        fd = os.open(draft, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0), 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as file:
            json.dump({"folder": self.folder, "group": self.group, "group_started": self.group_started}, file)
        os.replace(draft, self.record)

    def opened(self, browser):
        """Record the process group of ``browser``'s driver (its leader)."""
        process = getattr(getattr(browser, "service", None), "process", None)
        if process is not None and os.name == "posix":
            self.group = process.pid
            self.group_started = _processes.start_time(process.pid)
            self._save()

    def write_page(self, text):
        fd = os.open(self.page, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0), 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as handle:
            handle.write(text)
        return self.page

    def abandon(self):
        """Stop the export: its waits end and its browsers are killed."""
        self.abandoned.set()
        self.end_browsers()

    def end_browsers(self):
        if self.group is not None and self.group_started is not None:
            _processes.end_group(self.group, self.group_started)

    def close(self):
        self.end_browsers()
        shutil.rmtree(self.folder, ignore_errors=True)
        if self.record is not None:
            with contextlib.suppress(OSError):
                os.remove(self.record)
        _running.discard(self)


def _wait_for_image(export, save_path, seconds):
    """Wait up to ``seconds`` for the image, in short slices, so that an abandoned export stops."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        arrived, error = _image_routes().wait_for_image(save_path, max(0.0, min(0.2, left)))
        if arrived or left <= 0 or export.abandoned.is_set():
            return arrived, error


def _export_png(options, save_path, export, opened):
    """Render the page in a headless browser until its image is written. Whether a browser
    could be opened is told through ``opened`` (a list that receives the error, then set);
    later failures are reported on stderr."""
    browser = None
    told = False
    try:
        try:
            browser = _open_browser(export.profile, export.folder)
        except Exception as exc:
            opened.error = exc
            _image_routes().give_up_image(save_path, f"{type(exc).__name__}: {exc}")
            return
        finally:
            if browser is not None:
                export.opened(browser)
            told = True
            opened.set()
        if export.abandoned.is_set():
            return
        html_text = lumaplot_plot(options, return_html=True, silent=True, save_fig_path=save_path)
        browser.get("file://" + export.write_page(html_text))
        arrived, error = _wait_for_image(export, save_path, EXPORT_WAIT_SECONDS)
        with contextlib.suppress(OSError):
            os.remove(export.page)
        if not arrived:
            arrived, error = _wait_for_image(export, save_path, EXPORT_WAIT_SECONDS)
        if export.abandoned.is_set() and not arrived:
            _image_routes().give_up_image(save_path, "the export was interrupted")
        elif not arrived:
            cause = f"TimeoutError: the chart page sent no image within {2 * EXPORT_WAIT_SECONDS} seconds"
            _image_routes().give_up_image(save_path, cause)
            _report_export_failure(save_path, cause)
        elif error is not None:
            _report_export_failure(save_path, f"the image could not be written: {error}")
    except BaseException as exc:
        _image_routes().give_up_image(save_path, f"{type(exc).__name__}: {exc}")
        if not export.abandoned.is_set():
            _report_export_failure(save_path, f"{type(exc).__name__}: {exc}")
        if not isinstance(exc, Exception):
            raise
        if not export.abandoned.is_set():
            traceback.print_exc(file=sys.stderr)
    finally:
        if not told:
            opened.set()
        if browser is not None and not export.abandoned.is_set():
            with contextlib.suppress(Exception):
                browser.quit()
        export.close()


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

    Raises
    ------
    PngExportError
        With "png", a browser could not be started (the message says why); the call
        otherwise returns once the browser is open, and the image is written after it returns.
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

    if format == "png":
        _start_png_export(options, save_path)
        return None
    if format == "html":
        html_text = lumaplot_plot(options, return_html=True, silent=True)
        with open(save_path, "w", encoding="utf-8") as handle:
            handle.write(html_text)
        return None
    raise ValueError('format should be "png" or "html"')


def _start_png_export(options, save_path):
    """Start the export thread and wait until its browser is open: a browser that cannot be
    started is the caller's to know (``PngExportError``); the image itself is written later."""
    export = _Export()
    opened = threading.Event()
    opened.error = None
    # Not a daemon: a script's exit waits for its image.
    worker = threading.Thread(target=_export_png, args=(options, save_path, export, opened),
                              name="lumaplot-png-export")
    try:
        worker.start()
        while not opened.wait(0.2):
            pass
    except BaseException:
        export.abandon()
        raise
    if opened.error is not None:
        worker.join()
        raise PngExportError(f"PNG export to {save_path!r} failed: {opened.error}") from opened.error
