"""Showing a chart in the notebook and saving it as an HTML page or a PNG image."""

import contextlib
import copy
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
from .._streams import write_text
from .._whole_files import whole_file
from .renderer import renderer

# How long a PNG export's page may go without a sign of life (a step it reports: libraries
# loaded, chart set, chart drawn, image taken) before the export loads it again; each sign
# restarts the wait, so a page on a busy machine has the time it needs.
PAGE_SILENCE_SECONDS = 30
# How many times a page that falls silent is loaded: once, and once more.
PAGE_LOADS = 2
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
    return_html : bool, default=False
        Whether to return the plot as an HTML string.
    silent : bool, default=False
        When true, nothing is shown. Outside a notebook front end (a plain script)
        nothing is shown either: there is no page to draw on.
    save_fig_path : str or None, default=None
        The path to save the chart. If None, the chart will not be saved.

    Notes
    -----
    A plain ECharts option (without the chart package's own settings: its size, page style,
    identifiers and pop-up) is drawn with the package's defaults for them, 800 by 600 pixels.
    """
    options = _with_page_settings(options, save_fig_path is not None)
    if save_fig_path is not None:
        _image_routes().register_image_path(save_fig_path)
    platform = "colab" if _is_colab() else "jupyter"
    return renderer(data={"options": options}, return_html=return_html, silent=silent,
                    save_fig_path=save_fig_path, platform=platform)


# The settings of the chart package's own that a page reads besides the ECharts option, with the
# values a figure gets by default (its size, as Figsize gives it).
_PAGE_SETTINGS = {"chart_id": None, "link_id": None, "figname": None, "figsize": {"height": 600, "width": 800},
                  "style": {"overflow": "auto"}, "toolbox": None, "event": None, "save_img": False,
                  "auto_size": False, "series": []}


def _with_page_settings(options, saved):
    """``options`` with the package's page settings it lacks (a plain ECharts option lacks them
    all): a new dictionary when one is added, the caller's own left as it was. An axis given as
    one dictionary becomes a list of it, and a toolbox without the pop-up switch has none."""
    if not isinstance(options, dict):
        return options
    missing = [key for key in _PAGE_SETTINGS if key not in options]
    if "yAxis" not in options and "yAxis3D" not in options:
        # The page reads a two-dimensional chart's y axes (a pie has none); a 3-D chart has its own.
        missing.append("yAxis")
    axes = [key for key in ("xAxis", "yAxis") if isinstance(options.get(key), dict)]
    toolbox = options.get("toolbox")
    bare_toolbox = isinstance(toolbox, dict) and "popup" not in toolbox
    if not missing and not axes and not bare_toolbox and not (saved and toolbox is None):
        return options
    completed = dict(options)
    for key in missing:
        completed[key] = copy.deepcopy(_PAGE_SETTINGS.get(key))
    for key in axes:
        completed[key] = [options[key]]
    if bare_toolbox:
        completed["toolbox"] = dict(toolbox, popup=False)
    elif saved and completed["toolbox"] is None:
        # An image is taken without the toolbox.
        completed["toolbox"] = {"show": False, "popup": False}
    return completed


def _browser_arguments(name, user_data_dir):
    arguments = ["--headless", "--disable-dev-shm-usage", "--disable-gpu"]
    if name in ("chrome", "edge"):
        # A quiet, throw-away profile: no first-run pages, no background downloads.
        arguments += [
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            # No crash reporter: it would keep its reports under the user's home.
            "--disable-crash-reporter",
            "--disable-breakpad",
            f"--user-data-dir={user_data_dir}",
            # Spoken to through a pipe from its driver, not a port: the browser ends as soon as
            # its driver does, however the driver ends, and no other local program can drive it.
            "--remote-debugging-pipe",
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
        return [functools.partial(service_type, executable_path=path) for path in local]
    return [lambda: service_type(executable_path=manager()), lambda: service_type()]


def _set_driver_problem(name, attempt):
    """What is wrong with the driver path of ``attempt`` when the row's setting names it and it
    cannot be run (the client would only say that it found no driver); None otherwise."""
    if not _names_setting(name, attempt):
        return None
    path = attempt.keywords["executable_path"]
    if not os.path.exists(path):
        problem = "there is no such file"
    elif not os.path.isfile(path):
        problem = "it is not a file"
    elif not os.access(path, os.X_OK):
        problem = "it is not executable"
    else:
        return None
    return f"{name}: {DRIVER_SETTINGS[name]} names {path!r} as its driver, but {problem}"


def _names_setting(name, attempt):
    """Whether ``attempt`` runs the driver that the row's setting names."""
    path = getattr(attempt, "keywords", {}).get("executable_path")
    return path is not None and path == os.environ.get(DRIVER_SETTINGS[name])


def _driver_cause(name, attempt, error):
    """Why the driver of ``attempt`` did not start, naming the setting that named it."""
    cause = f"{type(error).__name__}: {_first_line(error)}"
    if _names_setting(name, attempt):
        path = attempt.keywords["executable_path"]
        return f"{name}: the driver that {DRIVER_SETTINGS[name]} names ({path!r}) did not start: {cause}"
    return f"{name}: {cause}"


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
            # The driver was forked with Ctrl-C held (``_held_at_fork``); one that reached it
            # before it left the terminal's process group was the parent's, and is dropped.
            kept = signal.SIG_IGN if signal.getsignal(signal.SIGINT) == signal.SIG_IGN else signal.SIG_DFL
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
            signal.signal(signal.SIGINT, kept)

        start["preexec_fn"] = die_with_parent
    return start


def _held_at_fork(service_type):
    """``service_type`` whose driver is forked with Ctrl-C held in the forking thread, for start
    options with a ``preexec_fn`` (which lets it go). Such a child runs the interpreter's fork
    handlers before it joins a process group of its own: a Ctrl-C at the terminal landing there
    would be raised inside them, and printed as ignored."""
    import signal

    class Held(service_type):
        def _start_process(self, path):
            held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
            try:
                return super()._start_process(path)
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, held)

    Held.__name__ = service_type.__name__
    return Held


def _recording(service_type, started):
    """``service_type`` that hands its driver's process to ``started`` as soon as it runs,
    before the driver is ready (so that an interrupted export can end it while it starts)."""

    class Recorded(service_type):
        def assert_process_still_running(self):
            started(self.process)
            return super().assert_process_still_running()

    Recorded.__name__ = service_type.__name__
    return Recorded


def _browser_environment(scratch):
    """The environment of a driver and its browser whose files stay in the folder ``scratch``:
    their temporary folders, and what a browser keeps under the home (crash reports, settings
    caches), which would otherwise land in the user's."""
    # The user's own data folder stays, with the fonts installed there.
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return dict(os.environ, TMPDIR=scratch, HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                XDG_CACHE_HOME=os.path.join(scratch, "cache"), XDG_DATA_HOME=data)


def _installed_browser(name):
    """The browser of the row ``name`` where it is installed (its path), else None."""
    if name == "chrome":
        found = _find_chrome_binary()
        return found if found and os.path.isfile(found) else None
    names = {"firefox": ("firefox",), "edge": ("microsoft-edge", "microsoft-edge-stable")}[name]
    return next((found for found in map(shutil.which, names) if found), None)


def _missing_driver_cause(name, browser, error):
    """Why an installed browser could not be driven: its driver is nowhere to be found."""
    return (f"{name}: the browser is installed ({browser!r}), but not its driver: no {DRIVER_EXECUTABLES[name]} "
            f"on the search path, {DRIVER_SETTINGS[name]} names none, and none could be obtained "
            f"({type(error).__name__}: {_first_line(error)})")


def _open_browser(user_data_dir, scratch=None, started=None, stopped=None, notes=None):
    """Open the first browser session that starts, in the order Chrome, Firefox, Edge (, Safari).
    The driver and its browser keep their temporary files (and what they would keep under the
    home) in the folder ``scratch`` when given; ``started`` is handed each driver's process as
    soon as it runs. Once the event ``stopped`` is set, no further browser is tried. A driver
    setting that was passed over for a browser that opened is said in ``notes`` (a list), with why.

    When none starts, the ``RuntimeError`` says why the browsers that were found did not
    start (a browser without its driver names the driver); ``NO_BROWSER_MESSAGE`` only when
    none was found.
    """
    if stopped is not None and stopped.is_set():  # before the browser client is even loaded
        raise RuntimeError("The export was interrupted while its browser started.")
    # Every driver is spoken to at 127.0.0.1: without it none can start, and each would only
    # say, after its time-out, that it cannot be connected to.
    loopback = _loopback_problem()
    if loopback:
        raise RuntimeError("The browser for the PNG export cannot be driven: " + loopback + ".")
    causes = []
    passed_over = []  # the causes that concern a driver a setting names
    start = _driver_start_options()
    for name, manager, options_type, service_type, browser_type in _browser_rows():
        options = options_type()
        for argument in _browser_arguments(name, user_data_dir):
            options.add_argument(argument)
        if name == "chrome":
            binary = _find_chrome_binary()
            if binary:
                options.binary_location = binary
        started_service = _recording(service_type, started) if started is not None else service_type
        if "preexec_fn" in start:
            started_service = _held_at_fork(started_service)
        if start or scratch:
            # A browser that is killed leaves its temporary folders where it was told to keep them.
            started_service = functools.partial(started_service, popen_kw=dict(start),
                                                env=_browser_environment(scratch) if scratch else None)
        local = bool(os.environ.get(DRIVER_SETTINGS[name]) or shutil.which(DRIVER_EXECUTABLES[name]))
        first_error = None
        for attempt in _service_attempts(name, manager, started_service):
            if stopped is not None and stopped.is_set():
                # Its driver was ended by the interruption: the next would only start to end.
                raise RuntimeError("The export was interrupted while its browser started.")
            problem = _set_driver_problem(name, attempt)
            if problem is not None:  # not tried: the client would look for a driver elsewhere
                causes.append(problem)
                passed_over.append(problem)
                continue
            try:
                browser = _driven(browser_type, attempt, options)
            except Exception as error:
                if local:  # a driver that is there but does not start: its cause is the news
                    causes.append(_driver_cause(name, attempt, error))
                    if _names_setting(name, attempt):
                        passed_over.append(causes[-1])
                first_error = first_error or error
                continue
            if notes is not None:
                used = getattr(attempt, "keywords", {}).get("executable_path")
                instead = f"the driver {used!r} is used instead" if used else f"{name} is driven instead"
                notes.extend(f"{cause}: it is not used; {instead}" for cause in passed_over)
            return browser
        browser_path = _installed_browser(name) if not local and first_error is not None else None
        if browser_path:
            causes.append(_missing_driver_cause(name, browser_path, first_error))
    if _platform.system() == "Darwin":
        from selenium import webdriver
        from selenium.webdriver.safari.service import Service as SafariService
        try:
            return webdriver.Safari(service=SafariService())
        except Exception:
            pass
    if causes:
        if scratch and _too_long_for_sockets(scratch):
            causes.append(f"the export's temporary folder {scratch!r} leaves the browser no room for the path of "
                          f"its socket: give TMPDIR a shorter folder")
        raise RuntimeError("The browser for the PNG export could not be started (" + "; ".join(causes) + ").")
    raise RuntimeError(NO_BROWSER_MESSAGE)


def _driven(browser_type, attempt, options):
    """The browser of a new driver service. A driver's port is one that was free a moment before
    it started: when another program of the machine took it meanwhile, the client reads that
    program's web page as the driver's answer, and a driver on another port starts as usual."""
    try:
        return browser_type(service=attempt(), options=options)
    except Exception as error:
        text = str(getattr(error, "msg", None) or error).lstrip().lower()
        if not text.startswith(("<!doctype html", "<html")):
            raise
    return browser_type(service=attempt(), options=options)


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


# The name of every export's thread.
EXPORT_THREAD_NAME = "lumaplot-png-export"


class PngExportError(RuntimeError):
    """A PNG export that could not start its browser: its image is not written."""


# The images that PNG exports ended without writing (path -> why), kept until they are told:
# to a caller that asks for them (``take_lost_images``), else at the next PNG export of the
# process or when the interpreter exits.
_lost = {}
_lost_lock = threading.Lock()


def _tell_on_stderr(lost):
    for save_path, cause in lost:
        write_text(f"lumaplot: PNG export to {save_path!r} failed: {cause}\n", sys.stderr)


_teller = _tell_on_stderr


def tell_lost_images_with(teller):
    """Have ``teller`` tell the images that PNG exports lost, in place of lumaplot's lines on
    standard error (None: those lines again). It is given a list of (save path, why), on the
    caller's thread: when a later PNG export starts (an error it raises, such as a warning
    turned into an error, reaches that caller) and when the interpreter exits."""
    global _teller
    _teller = teller or _tell_on_stderr


def take_lost_images(paths=None, wait=False):
    """The images that PNG exports ended without writing, as (save path, why) pairs, each given
    once: those of the save paths ``paths``, or all. With ``wait`` true, the exports under way
    are waited for first (in short slices, which a Ctrl-C stops)."""
    if wait:
        for export in list(_running):
            while not export.ended.wait(0.2):
                pass
    with _lost_lock:
        chosen = [path for path in _lost if paths is None or path in paths]
        return [(path, _lost.pop(path)) for path in chosen]


def _lose(save_path, cause):
    with _lost_lock:
        _lost[save_path] = cause


def _tell_lost_images():
    lost = take_lost_images()
    if lost:
        _teller(lost)


# Each export records its folder and its browsers' process group in a file of this user's
# private folder, named by the process that runs it, so that an export of a later process
# ends what one of a killed process left, where its watchdog could not.
_RECORD_PREFIX = "export-"
_FOLDER_PREFIX = "lumaplot-export-"
# The exports under way, whose browsers an interrupted exit ends.
_running = set()
_exit_hook = []
_HERE = os.path.dirname(os.path.abspath(__file__))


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


# The browser keeps a socket in a folder it makes in its temporary folder, which is the
# export's folder (for Chromium "org.chromium.Chromium.XXXXXX/SingletonSocket", 45 characters
# with the separators), and a socket's path holds at most 107 bytes (103 on macOS). The export's
# folder leaves this room for it, with some to spare for the names of other builds.
_SOCKET_ROOM = 56
_SOCKET_PATH_MAX = 103 if sys.platform == "darwin" else 107
# The name of an export's folder: the prefix and the 8 characters that ``mkdtemp`` adds.
_FOLDER_NAME_LENGTH = len(_FOLDER_PREFIX) + 8


def _export_bases():
    """The folders an export's folder may be made in: the temporary folder, then the system's
    own, short ones."""
    bases = [tempfile.gettempdir()]
    if os.name == "posix":
        bases += [base for base in ("/tmp", "/var/tmp") if base not in bases]
    return bases


def _too_long_for_sockets(folder):
    """Whether the browser's socket would not fit under ``folder`` (on POSIX)."""
    return os.name == "posix" and len(os.fsencode(folder)) + _SOCKET_ROOM > _SOCKET_PATH_MAX


def _make_export_folder():
    """A new folder that only this user can read, for one export: in the temporary folder when
    its path leaves the browser room for its socket, else in the first of the system's short
    temporary folders that does (a long ``TMPDIR``, as macOS gives, or a user's own)."""
    if os.name == "posix":
        for base in _export_bases():
            if _too_long_for_sockets(os.path.join(base, "x" * _FOLDER_NAME_LENGTH)):
                continue
            try:
                return tempfile.mkdtemp(prefix=_FOLDER_PREFIX, dir=base)
            except OSError:
                continue  # not there, or not writable: the next one
    return tempfile.mkdtemp(prefix=_FOLDER_PREFIX)


def _is_export_folder(path):
    """Whether ``path`` is an export's folder of this user (a folder, not a link)."""
    if not isinstance(path, str) or os.path.dirname(path) not in _export_bases():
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


def _abandon_exports():
    for export in list(_running):
        export.abandon()


def _at_exit():
    # Runs as the interpreter begins to exit, before it waits for the export threads. An exit
    # by Ctrl-C ends their browsers, so that the threads end at once, rather than making the
    # user wait for images nobody waits for any more. Any other exit waits for the images, as
    # it would wait for the threads, and then tells those that were lost. Nothing may escape
    # from here: the interpreter would then skip its waits for every thread.
    if isinstance(getattr(sys, "last_value", None), KeyboardInterrupt):
        _abandon_exports()
        return
    try:
        _tell_lost_images_at_exit()
    except KeyboardInterrupt:
        _abandon_exports()
    except BaseException as error:  # a warning turned into an error: said, as it cannot be raised
        write_text("".join(traceback.format_exception_only(type(error), error)), sys.stderr)


def _tell_lost_images_at_exit():
    for export in list(_running):
        while not export.ended.wait(0.2):
            pass
    _tell_lost_images()


def _start_watchdog(folder, record):
    """A process that ends the export's browsers and removes its folder and record once this
    process dies, however it dies (see ``_watchdog``); None where none can be started."""
    if os.name != "posix" or not sys.executable:
        return None
    import subprocess

    command = [sys.executable, "-I", "-S", os.path.join(_HERE, "_watchdog.py"),
               os.path.join(os.path.dirname(_HERE), "_processes.py"), folder, record or ""]
    try:
        # A session of its own: a Ctrl-C or a hang-up at the terminal is not its to take.
        return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        return None


class _Export:
    """One PNG export's private folder (its page and browser profile, readable by the user
    alone), its browsers' process group, the record of both, and the watchdog that ends them
    should this process die."""

    def __init__(self):
        self.folder = _make_export_folder()
        self.profile = os.path.join(self.folder, "browser")
        self.page = os.path.join(self.folder, "page.html")
        self.group = self.group_started = None
        self.abandoned = threading.Event()
        self.ended = threading.Event()
        self.record = None
        self.records = _records_folder()
        if self.records is not None:
            _end_left_exports(self.records)
            self.record = os.path.join(self.records, _RECORD_PREFIX + _processes.owner_tag() + secrets.token_hex(8))
            self._save()
        self.watchdog = _start_watchdog(self.folder, self.record)
        if not _exit_hook and hasattr(threading, "_register_atexit"):
            with contextlib.suppress(RuntimeError):  # the interpreter is exiting already
                threading._register_atexit(_at_exit)
                _exit_hook.append(True)
        _running.add(self)

    def _save(self):
        if self.record is None:
            return
        for _attempt in range(2):
            try:
                self._write_record()
                return
            except FileNotFoundError:
                # Another export found the folder empty and removed it meanwhile: make it again.
                if _records_folder() != self.records:
                    break
        self.record = None

    def _write_record(self):
        draft = self.record + ".new"
        with contextlib.suppress(OSError):
            os.remove(draft)
        fd = os.open(draft, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0), 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as file:
            json.dump({"folder": self.folder, "group": self.group, "group_started": self.group_started}, file)
        os.replace(draft, self.record)

    def _tell_watchdog(self, line):
        if self.watchdog is not None:
            with contextlib.suppress(OSError, ValueError):
                self.watchdog.stdin.write(line.encode("ascii") + b"\n")
                self.watchdog.stdin.flush()

    def driver_started(self, process):
        """Record the process group of a driver that runs (its leader), as soon as it runs."""
        if os.name != "posix" or process is None or self.group == process.pid:
            return
        self.group = process.pid
        self.group_started = _processes.start_time(process.pid)
        self._save()
        if self.group_started is not None:
            self._tell_watchdog(f"{self.group} {self.group_started}")
        if self.abandoned.is_set():  # stopped while its driver started
            self.end_browsers()

    def opened(self, browser):
        """Record the process group of ``browser``'s driver (its leader)."""
        self.driver_started(getattr(getattr(browser, "service", None), "process", None))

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
        if self.records is not None:
            # The toolkit's own folder, removed once no export keeps a record there (another
            # process may be writing one: the removal fails then, and the folder stays).
            with contextlib.suppress(OSError):
                os.rmdir(self.records)
        if self.watchdog is not None:
            self._tell_watchdog("done")
            with contextlib.suppress(OSError, ValueError):
                self.watchdog.stdin.close()
            with contextlib.suppress(Exception):
                self.watchdog.wait(5)
        _running.discard(self)
        self.ended.set()


def _wait_for_image(export, save_path):
    """Wait for the image while the page shows signs of life: up to ``PAGE_SILENCE_SECONDS``
    after the page was loaded and again after each step it reports, in short slices, so that an
    abandoned export stops. Returns (arrived, the write error or None, why it did not arrive)."""
    routes = _image_routes()
    signs = routes.image_progress(save_path)
    deadline = time.monotonic() + PAGE_SILENCE_SECONDS
    while True:
        arrived, error = routes.wait_for_image(save_path, 0.2)
        if arrived or export.abandoned.is_set():
            return arrived, error, None
        now = routes.image_progress(save_path)
        if now[0] != signs[0]:
            signs, deadline = now, time.monotonic() + PAGE_SILENCE_SECONDS
        elif time.monotonic() >= deadline:
            _count, step, page_error = now
            why = (f"TimeoutError: the chart page sent no image: it showed no progress for "
                   f"{PAGE_SILENCE_SECONDS} seconds " + (f"after its step {step!r}" if step else "after it was loaded"))
            if page_error:
                why += f" (the page reported the error: {page_error})"
            return False, None, why


def _export_png(options, save_path, export, opened):
    """Render the page in a headless browser until its image is written. Whether a browser
    could be opened is told through ``opened`` (a list that receives the error, then set); an
    image not written later is kept for the caller (``take_lost_images``) with its cause. A
    page that falls silent is loaded once more before the export gives up."""
    browser = None
    told = False
    routes = _image_routes()
    try:
        try:
            browser = _open_browser(export.profile, export.folder, started=export.driver_started,
                                    stopped=export.abandoned, notes=opened.notes)
        except Exception as exc:
            opened.error = exc
            routes.give_up_image(save_path, f"{type(exc).__name__}: {exc}")
            return
        finally:
            if browser is not None:
                export.opened(browser)
                # The image's folder, made once a browser is open (a refusal leaves none), before the
                # caller goes on.
                _folder_made(os.path.dirname(save_path))
            told = True
            opened.set()
        if export.abandoned.is_set():
            return
        html_text = lumaplot_plot(options, return_html=True, silent=True, save_fig_path=save_path)
        page = "file://" + export.write_page(html_text)
        arrived, error, why = False, None, None
        for _load in range(PAGE_LOADS):
            routes.forget_image_progress(save_path)
            browser.get(page)
            arrived, error, why = _wait_for_image(export, save_path)
            if arrived or export.abandoned.is_set():
                break
        if export.abandoned.is_set() and not arrived:
            routes.give_up_image(save_path, "the export was interrupted")
        elif not arrived:
            why += f"; the page was loaded {PAGE_LOADS} times"
            routes.give_up_image(save_path, why)
            _lose(save_path, why)
        elif error is not None:
            _lose(save_path, f"the image could not be written: {error}")
    except BaseException as exc:
        routes.give_up_image(save_path, f"{type(exc).__name__}: {exc}")
        if not export.abandoned.is_set():
            _lose(save_path, f"{type(exc).__name__}: {_first_line(exc)}")
        if not isinstance(exc, Exception):
            raise
    finally:
        if not told:
            opened.set()
        if not routes.wait_for_image(save_path, 0)[0]:  # those who wait for it learn it ended
            routes.give_up_image(save_path, "the export was interrupted")
        if browser is not None and not export.abandoned.is_set():
            with contextlib.suppress(Exception):
                browser.quit()
        export.close()
        if not _running and _in_a_kernel():
            _tell_lost_images_now()


def _in_a_kernel():
    """Whether this process is a notebook's kernel (an IPython kernel that runs)."""
    kernel_app = sys.modules.get("ipykernel.kernelapp")
    return kernel_app is not None and kernel_app.IPKernelApp.initialized()


def _tell_lost_images_now():
    # A kernel has no exit that its user sees: the images it lost are told as soon as the last
    # export under way ends (all of them at once, as a script's exit tells them), in the output
    # of the cell that runs then, not only at the next PNG export.
    try:
        _tell_lost_images()
    except Exception as error:  # a warning turned into an error: said, as no caller can take it here
        write_text("".join(traceback.format_exception_only(type(error), error)), sys.stderr)


def lumaplot_save(options, file_name="lumaplot", format="png"):
    """Save lumaplot plot without rendering

    Parameters
    ----------
    options : dict
        The chart option dictionary.
    file_name : str
        The path or name of the file to save the plot. Its folder (the part up to the last "/")
        is made when missing (its parent must exist), once nothing is refused: a call refused
        (another format, no browser for a PNG, a page that cannot be drawn) leaves no folder.
    format : str
        "html" or "png"; another is refused before anything is written.

    Raises
    ------
    PngExportError
        With "png", a browser could not be started (the message says why); the call
        otherwise returns once the browser is open, and the image is written after it returns.
        The page has the time it needs: the export waits as long as the page keeps reporting
        progress, and loads a page that falls silent once more. An image still not written
        is told, with its cause, at the next PNG export or when the interpreter exits (on
        standard error, or as ``tell_lost_images_with`` has it), unless a caller took it with
        ``take_lost_images`` first.
    """
    # Every refusal comes before the first write, the folder's making included.
    if format not in ("png", "html"):
        raise ValueError('format should be "png" or "html"')
    if "/" in file_name:
        pieces = file_name.split("/")
        folder = "/".join(pieces[:-1]) + "/"
        base_name = pieces[-1]
    else:
        folder, base_name = "", file_name
    save_path = folder + base_name + "." + format

    if format == "png":
        # The folder is made once a browser is open for the export (``_export_png``).
        _start_png_export(options, save_path)
        return None
    html_text = lumaplot_plot(options, return_html=True, silent=True)
    made = _folder_made(folder)
    try:
        # A chart page is drawn again at will: not worth the wait for the disk.
        with whole_file(save_path, sync=False) as handle:
            handle.write(html_text)
    except BaseException:
        if made:  # the call leaves nothing it made behind, the folder for its page neither
            with contextlib.suppress(OSError):
                os.rmdir(folder)
        raise
    return None


def _folder_made(folder):
    """Make ``folder`` (one level: its parent must exist) where it is missing; whether it was made
    now. Where it cannot be made, the write that follows says why, naming the file."""
    if not folder:
        return False
    try:
        os.mkdir(folder)
    except OSError:
        return False
    return True


def _start_png_export(options, save_path):
    """Tell the images that earlier exports lost, start the export thread and wait until its
    browser is open: a browser that cannot be started is the caller's to know
    (``PngExportError``); the image itself is written later."""
    _tell_lost_images()
    export = _Export()
    opened = threading.Event()
    opened.error, opened.notes = None, []
    # A script's exit waits for its image: the exit hook waits for every export (``_at_exit``),
    # but not after a Ctrl-C, which must not wait either for an import the thread is in the
    # middle of (seconds on a busy machine): the thread is then a daemon. Without the hook, the
    # interpreter waits for the thread itself.
    worker = threading.Thread(target=_export_png, args=(options, save_path, export, opened),
                              name=EXPORT_THREAD_NAME, daemon=bool(_exit_hook))
    try:
        try:
            worker.start()
        except RuntimeError as error:  # Python 3.12 starts none once the interpreter has begun to exit
            way = (": save the chart before the script ends, not from a function run at its exit"
                   if "shutdown" in str(error) else "")
            raise PngExportError(f"PNG export to {save_path!r} failed: its thread could not be started "
                                 f"({error}){way}.") from error
        while not opened.wait(0.2):
            pass
        if opened.error is None:
            _chart_server_running()
    except BaseException:
        export.abandon()
        if not worker.is_alive() and not export.ended.is_set():
            export.close()  # it never ran
        raise
    _say_once(opened.notes)
    if opened.error is not None:
        worker.join()
        raise PngExportError(f"PNG export to {save_path!r} failed: {opened.error}") from opened.error


def _chart_server_running():
    """Start the chart server, where it does not run yet, on the caller's thread: the export's page
    sends its image there, and the export's thread, which would start it otherwise, may come to it
    once the script has ended, when Python 3.12 starts no thread any more."""
    from lumaplot.render import renderer

    if not renderer.connected:
        renderer.connect_server()
        renderer.connected = True


# What the exports of this process have said on standard error, each said once.
_said = set()


def _say_once(notes):
    for note in notes:
        if note not in _said:
            _said.add(note)
            write_text(f"lumaplot: {note}.\n", sys.stderr)
