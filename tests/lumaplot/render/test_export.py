import importlib
import os
import pathlib
import shutil
import struct
import tempfile
import threading
import warnings
import zlib

import pytest

from lumaplot.render import utils

from slow_pages import slow_down_pages
from process_table import cmdline

js2py_module = importlib.import_module("lumaplot.render.local_server.local_endpoints.js2py")


def export_threads():
    return [thread for thread in threading.enumerate() if thread.name == "lumaplot-png-export"]


def wait_for_exports():
    for thread in export_threads():
        thread.join(timeout=60)


def png_size_and_colours(path):
    """Width, height and number of distinct pixel rows of an 8-bit RGB(A) PNG."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    chunks, pos = [], 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            chunks.append(data[pos + 8:pos + 8 + length])
        pos += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    stride = 1 + width * (4 if colour == 6 else 3)
    distinct_rows = {raw[row * stride + 1:(row + 1) * stride] for row in range(height)}
    return width, height, len(distinct_rows)


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_html_file_holds_the_page(bar_options, in_tmp):
    assert utils.lumaplot_save(bar_options(), file_name="roc", format="html") is None
    expected = utils.lumaplot_plot(bar_options(), return_html=True, silent=True)
    assert (in_tmp / "roc.html").read_text(encoding="utf-8") == expected


@pytest.mark.parametrize("file_name, saved", [
    ("images/roc", "images/roc.html"), ("out/", "out/.html"), ("roc.png", "roc.png.html")])
def test_save_path_forms(bar_options, in_tmp, file_name, saved):
    utils.lumaplot_save(bar_options(), file_name=file_name, format="html")
    assert (in_tmp / saved).is_file()


def test_absolute_and_unmakeable_folders(bar_options, in_tmp):
    utils.lumaplot_save(bar_options(), file_name=f"{in_tmp}/abs/roc", format="html")
    assert (in_tmp / "abs" / "roc.html").is_file()
    with pytest.raises(FileNotFoundError):
        utils.lumaplot_save(bar_options(), file_name="a/b/roc", format="html")
    assert not (in_tmp / "a").exists()


@pytest.mark.parametrize("fmt", ["PNG", "svg", "jpg"])
def test_unknown_format(bar_options, in_tmp, fmt):
    with pytest.raises(ValueError) as info:
        utils.lumaplot_save(bar_options(), file_name="made/roc", format=fmt)
    assert str(info.value) == 'format should be "png" or "html"'
    # Refused before the first write: the folder is not made.
    assert not (in_tmp / "made").exists()


def _figure():
    from lumaplot import barplot

    return barplot(["a", "b"], [1, 2])


def _result(bar_options):
    from quorlin.utils.results import ValidationResult

    return ValidationResult("k", options={"one": bar_options(), "two": bar_options(chart_id="chart2")})


# Every road that saves a chart, refused before its first write: (what it is given, how it is called).
REFUSED_SAVES = {
    "lumaplot_save, a format it does not write": lambda options, name: utils.lumaplot_save(options(), name, "jpg"),
    "Figure.save, a format it does not write": lambda options, name: _figure().save(file_name=name, format="jpg"),
    "plot_save, a format it does not write": lambda options, name: _result(options).plot_save(file_name=name,
                                                                                              format="jpg"),
    "lumaplot_save, a PNG without a browser": lambda options, name: utils.lumaplot_save(options(), name, "png"),
    "plot_save, PNG images without a browser": lambda options, name: _result(options).plot_save(file_name=name,
                                                                                                format="png"),
    "lumaplot_save, a page that cannot be drawn": lambda options, name: utils.lumaplot_save(
        options(series=object()), name, "html"),
}


@pytest.mark.parametrize("road", REFUSED_SAVES)
def test_a_refused_save_leaves_no_folder_behind(bar_options, in_tmp, monkeypatch, road):
    monkeypatch.setattr(utils, "_browser_rows", lambda: [])  # no browser, where a PNG is asked for
    monkeypatch.setattr(utils._platform, "system", lambda: "Linux")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # plot_save warns of the images it could not write
        try:
            REFUSED_SAVES[road](bar_options, "newdir/x")
        except (ValueError, TypeError, utils.PngExportError):
            pass
    wait_for_exports()
    assert list(in_tmp.iterdir()) == []


def test_not_colab_here():
    assert utils._is_colab() is False


def test_png_export_writes_the_figure(bar_options, in_tmp):
    options = bar_options(figsize={"height": 300, "width": 500})
    assert utils.lumaplot_save(options, file_name="images/bar", format="png") is None
    assert not (in_tmp / "images" / "bar.png").exists()
    wait_for_exports()
    width, height, distinct_rows = png_size_and_colours(in_tmp / "images" / "bar.png")
    assert (width, height) == (500, 300) and distinct_rows > 5
    assert "images/bar.png" not in js2py_module.registered_image_paths
    assert not list(in_tmp.glob("lumaplot_html*.html"))


def test_png_export_of_a_chart_too_large_to_animate(bar_options, in_tmp):
    # Thousands of points switch animation off, so the first drawing can finish before the
    # page's handler is attached; the image must arrive all the same.
    n = 8000
    line = {"type": "line", "showSymbol": False, "data": [[i / n, (i / n) ** 2] for i in range(n)]}
    options = bar_options(figsize={"height": 300, "width": 400}, series=[line])
    options["xAxis"][0].update(type="value")
    options["xAxis"][0].pop("data", None)
    utils.lumaplot_save(options, file_name="big", format="png")
    wait_for_exports()
    width, height, distinct_rows = png_size_and_colours(in_tmp / "big.png")
    assert (width, height) == (400, 300) and distinct_rows > 5


def test_export_without_a_browser_tells_the_caller(bar_options, in_tmp, monkeypatch):
    monkeypatch.setattr(utils, "_browser_rows", lambda: [])
    monkeypatch.setattr(utils._platform, "system", lambda: "Linux")
    with pytest.raises(utils.PngExportError, match="'nob.png' failed: " + utils.NO_BROWSER_MESSAGE):
        utils.lumaplot_save(bar_options(), file_name="nob", format="png")
    assert not export_threads() and not list(in_tmp.iterdir())
    assert js2py_module.wait_for_image("nob.png", 0) == (True, "RuntimeError: " + utils.NO_BROWSER_MESSAGE)


@pytest.mark.parametrize("kind", ["slow", "silent", "broken"])
def test_an_export_waits_while_its_page_shows_progress_and_keeps_a_lost_image_for_the_caller(
        bar_options, in_tmp, monkeypatch, capfd, kind):
    if kind == "broken":  # an unknown series type: the chart is set, and never drawn
        options = bar_options(series=[{"type": "no-such-series"}])
        monkeypatch.setattr(utils, "PAGE_SILENCE_SECONDS", 2)
    else:
        options = bar_options()
        # The slow page sends its image 12 s after it was set, later than the fixed 10 s an
        # export once waited, with a step every 4 s, within the 7 s an export waits for one.
        slow_down_pages(kind, pause_ms=4000, silence_seconds=7 if kind == "slow" else 2,
                        set_attribute=monkeypatch.setattr)
    utils.lumaplot_save(options, file_name="late", format="png")
    lost = utils.take_lost_images(wait=True)
    if kind == "slow":
        assert lost == [] and png_size_and_colours(in_tmp / "late.png")[2] > 5
    else:
        seconds = utils.PAGE_SILENCE_SECONDS
        assert lost == [("late.png", f"TimeoutError: the chart page sent no image: it showed no progress for "
                                     f"{seconds} seconds after its step 'chart set'; the page was loaded 2 times")]
        assert utils.take_lost_images() == []  # told once
    assert sorted(path.name for path in in_tmp.iterdir()) == (["late.png"] if kind == "slow" else [])
    assert "late.png" not in js2py_module.registered_image_paths
    assert capfd.readouterr().err == ""  # the caller took it: nothing more is said


LOSE_THEN = """
import sys
sys.path.insert(0, {here!r})
from conftest import make_options
from slow_pages import slow_down_pages
from lumaplot.render import utils
slow_down_pages("silent", silence_seconds=1)
utils.lumaplot_save(make_options(), file_name="lost", format="png")
if sys.argv[1] == "next export":
    for export in list(utils._running):
        export.ended.wait()
    utils.lumaplot_save(make_options(), file_name="second", format="png")
print("returned", flush=True)
"""


@pytest.mark.parametrize("when", ["exit", "next export"])
def test_a_lost_image_nobody_took_is_told_at_the_next_export_or_at_exit(in_tmp, when):
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", LOSE_THEN.format(here=os.path.dirname(__file__)), when],
                          cwd=in_tmp, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and "returned" in done.stdout, done.stderr[-3000:]
    said = [line for line in done.stderr.splitlines() if line.startswith("lumaplot: ")]
    assert said[0].startswith("lumaplot: PNG export to 'lost.png' failed: TimeoutError: the chart page sent no "
                              "image: it showed no progress for 1 seconds")
    assert len(said) == (2 if when == "next export" else 1)  # the second export's page is silent too
    if when == "next export":
        assert done.stderr.index("'lost.png' failed") < done.stderr.index("'second.png' failed")
    assert not list(in_tmp.iterdir())


# Python 3.12 starts no thread once the interpreter has begun to exit, while the exit waits for
# the images; the same refusal is made here on any version, from the moment the saves return (the
# script may end at once), for the first export of the process and for later ones.
AT_EXIT_WITHOUT_THREADS = """
import sys, threading
sys.path.insert(0, {here!r})
from conftest import make_options
from lumaplot.render import utils
for name in sys.argv[1:]:
    utils.lumaplot_save(make_options(), file_name=name, format="png")

def refuse_threads(*args, **kwargs):
    raise RuntimeError("can't create new thread at interpreter shutdown")

for name in ("_start_new_thread", "_start_joinable_thread"):
    if hasattr(threading, name):
        setattr(threading, name, refuse_threads)
print("returned", flush=True)
"""


@pytest.mark.parametrize("names", [["first"], ["first", "second", "third"]], ids=["one image", "three images"])
def test_images_still_under_way_when_a_script_ends_are_written_where_no_thread_starts_any_more(in_tmp, names):
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", AT_EXIT_WITHOUT_THREADS.format(here=os.path.dirname(__file__))]
                          + names, cwd=in_tmp, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and "returned" in done.stdout, done.stderr[-3000:]
    assert "lumaplot:" not in done.stderr, done.stderr[-3000:]
    assert sorted(path.name for path in in_tmp.iterdir()) == sorted(name + ".png" for name in names)
    for name in names:
        assert png_size_and_colours(in_tmp / (name + ".png"))[2] > 5


def test_an_export_whose_thread_cannot_start_says_why_and_leaves_nothing(bar_options, in_tmp, monkeypatch):
    start = threading.Thread.start

    def refused(thread):
        if thread.name == utils.EXPORT_THREAD_NAME:
            raise RuntimeError("can't create new thread at interpreter shutdown")
        start(thread)

    monkeypatch.setattr(threading.Thread, "start", refused)
    running = set(utils._running)
    with pytest.raises(utils.PngExportError) as info:
        utils.lumaplot_save(bar_options(), file_name="charts/roc", format="png")
    assert str(info.value) == (
        "PNG export to 'charts/roc.png' failed: its thread could not be started (can't create new thread at "
        "interpreter shutdown): save the chart before the script ends, not from a function run at its exit.")
    assert list(in_tmp.iterdir()) == [] and utils._running == running
    assert utils.take_lost_images(["charts/roc.png"]) == []


def test_export_into_a_missing_folder_reports_the_write_error(bar_options, in_tmp):
    utils.lumaplot_save(bar_options(), file_name="a/b/roc", format="png")
    ((path, why),) = utils.take_lost_images(wait=True)
    assert path == "a/b/roc.png" and why.startswith("the image could not be written: FileNotFoundError")
    assert not (in_tmp / "a").exists() and not list(in_tmp.glob("lumaplot_html*"))


def test_browser_arguments(monkeypatch):
    monkeypatch.setattr(os, "geteuid", lambda: 1000)
    assert "--no-sandbox" not in utils._browser_arguments("chrome", "/tmp/p")
    monkeypatch.setattr(os, "geteuid", lambda: 0)
    chrome = utils._browser_arguments("chrome", "/tmp/p")
    assert chrome[:3] == ["--headless", "--disable-dev-shm-usage", "--disable-gpu"] and chrome[-1] == "--no-sandbox"
    assert "--user-data-dir=/tmp/p" in chrome and "--disable-background-networking" in chrome
    assert not any("user-data-dir" in a for a in utils._browser_arguments("firefox", "/tmp/p"))


def test_local_driver_means_no_download(monkeypatch):
    made = []

    class Service:
        def __init__(self, executable_path=None):
            made.append(executable_path)

    def manager():
        made.append("downloaded")
        return "/cache/chromedriver"

    def attempted():
        made.clear()
        for attempt in utils._service_attempts("chrome", manager, Service):
            attempt()
        return list(made)

    monkeypatch.setenv("LUMAPLOT_CHROMEDRIVER", "/opt/setting/chromedriver")
    monkeypatch.setattr(utils.shutil, "which", lambda name: "/usr/bin/" + name)
    assert attempted() == ["/opt/setting/chromedriver", "/usr/bin/chromedriver"]
    monkeypatch.delenv("LUMAPLOT_CHROMEDRIVER")
    assert attempted() == ["/usr/bin/chromedriver"]
    monkeypatch.setattr(utils.shutil, "which", lambda name: None)
    assert attempted() == ["downloaded", "/cache/chromedriver", None]


EXPORT_THEN_WAIT = """
import sys, time
sys.path.insert(0, {here!r})
from conftest import make_options
from lumaplot.render import utils
utils.lumaplot_save(make_options(), file_name={name!r}, format="png")
print("opened", flush=True)
time.sleep(float(sys.argv[1]))
"""


def _processes_table():
    """pid -> (parent pid, process group, start time) of every process that is not a zombie."""
    from lumaplot import _processes

    table = {}
    for entry in os.listdir("/proc"):
        fields = _processes._stat_fields(entry) if entry.isdigit() else None
        if fields and len(fields) > 19 and fields[0] != "Z":
            table[int(entry)] = (int(fields[1]), int(fields[2]), int(fields[19]))
    return table


def _group_members(group):
    return [pid for pid, (_parent, in_group, _started) in _processes_table().items() if in_group == group]


def _descendants(pid, group):
    """(pid, start time) of the processes that descend from ``pid`` or run in its browsers' group."""
    table = _processes_table()
    found, grown = {pid}, True
    while grown:
        more = {child for child, (parent, _group, _started) in table.items() if parent in found} - found
        found |= more
        grown = bool(more)
    found |= {member for member, (_parent, in_group, _started) in table.items() if in_group == group}
    return {(member, table[member][2]) for member in found - {pid} if member in table}


def _still_running(recorded):
    table = _processes_table()
    return [pid for pid, started in recorded if pid in table and table[pid][2] == started]


def _start_export(private, cwd, name, linger):
    import subprocess
    import sys

    return subprocess.Popen([sys.executable, "-c", EXPORT_THEN_WAIT.format(here=os.path.dirname(__file__), name=name),
                             str(linger)], env=dict(os.environ, TMPDIR=str(private)), cwd=cwd,
                            stdout=subprocess.PIPE, text=True)


@pytest.fixture
def private():
    # A folder of its own for the records and the exports' folders; short, as the browser's
    # profile holds a socket whose path must be short.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lp"))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def _killed_with_its_browsers(private, cwd):
    """An exporter with its browser open, killed with SIGKILL: (its descendants, recorded before
    the kill; the browsers' group)."""
    import json
    import signal

    killed = _start_export(private, cwd, "first", 120)
    assert killed.stdout.readline().strip() == "opened"
    records = private / ("lumaplot-" + str(os.getuid()))
    assert oct(records.stat().st_mode & 0o777) == "0o700"
    (record,) = records.iterdir()
    group = json.loads(record.read_text())["group"]
    assert group and group in _group_members(group)
    recorded = _descendants(killed.pid, group)
    assert len(recorded) > 3  # the watchdog, the driver and the browser's processes
    return killed, recorded, group


@pytest.mark.skipif(not os.path.isdir("/proc"), reason="reads /proc")
def test_a_killed_exporter_leaves_no_process_and_no_folder(in_tmp, private):
    import signal
    import time

    killed, recorded, group = _killed_with_its_browsers(private, in_tmp)
    killed.send_signal(signal.SIGKILL)
    killed.wait()
    deadline = time.monotonic() + 15
    while _still_running(recorded) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert _still_running(recorded) == [] and not _group_members(group)
    assert os.listdir(private) == []  # its folder, its record and the records' folder
    assert not list(in_tmp.iterdir())


@pytest.mark.skipif(not os.path.isdir("/proc"), reason="reads /proc")
def test_an_exporter_killed_with_its_watchdog_leaves_no_process_and_the_next_export_removes_its_folder(
        in_tmp, private):
    import signal
    import time

    killed, recorded, group = _killed_with_its_browsers(private, in_tmp)
    # Its watchdog killed with it, as a kill of the whole session would.
    watchdogs = [pid for pid, _started in recorded if b"_watchdog.py" in cmdline(pid)]
    assert len(watchdogs) == 1
    os.kill(watchdogs[0], signal.SIGKILL)
    killed.send_signal(signal.SIGKILL)
    killed.wait()
    # The driver ends with its parent, and the browser with its driver.
    deadline = time.monotonic() + 10
    while _still_running(recorded) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert _still_running(recorded) == [] and not _group_members(group)
    assert list(private.glob("lumaplot-export-*"))  # its folder is left, for the next export
    later = _start_export(private, in_tmp, "second", 0)
    assert later.stdout.readline().strip() == "opened"
    assert later.wait(timeout=120) == 0
    assert _still_running(recorded) == [] and not _group_members(group)
    assert os.listdir(private) == []
    assert sorted(path.name for path in in_tmp.iterdir()) == ["second.png"]


def test_the_export_writes_its_page_in_a_private_folder_and_follows_no_planted_link(bar_options, in_tmp,
                                                                                   monkeypatch):
    private = pathlib.Path(tempfile.mkdtemp(prefix="lp"))
    outside = pathlib.Path(tempfile.mkdtemp(prefix="lp"))
    monkeypatch.setattr(tempfile, "tempdir", str(private))
    # A link where the export keeps its records, and links at the names of the page of old.
    (private / ("lumaplot-" + str(os.getuid()))).symlink_to(outside, target_is_directory=True)
    for name in ("lumaplot_html.html", "page.html"):
        (in_tmp / name).symlink_to(outside / name)
    utils.lumaplot_save(bar_options(), file_name="linked", format="png")
    (folder,) = private.glob("lumaplot-export-*")
    assert folder.stat().st_mode & 0o777 == 0o700 and folder.stat().st_uid == os.getuid()
    wait_for_exports()
    assert (in_tmp / "linked.png").is_file()
    assert sorted(path.name for path in in_tmp.iterdir()) == ["linked.png", "lumaplot_html.html", "page.html"]
    assert not list(outside.iterdir())
    assert [path.name for path in private.iterdir()] == ["lumaplot-" + str(os.getuid())]
    shutil.rmtree(private)
    shutil.rmtree(outside)


@pytest.mark.parametrize("setting, problem", [("nowhere/chromedriver", "there is no such file"),
                                              (".", "it is not a file"), ("plain.txt", "it is not executable")])
def test_a_driver_setting_that_names_no_driver_is_named_with_its_path(bar_options, in_tmp, monkeypatch,
                                                                     setting, problem):
    (in_tmp / "plain.txt").write_text("not a driver")
    path = str(in_tmp / setting)
    monkeypatch.setenv("LUMAPLOT_CHROMEDRIVER", path)
    monkeypatch.setenv("PATH", str(in_tmp))  # no other driver to fall back on
    chrome = [row for row in utils._browser_rows() if row[0] == "chrome"]
    monkeypatch.setattr(utils, "_browser_rows", lambda: chrome)
    with pytest.raises(utils.PngExportError) as failed:
        utils.lumaplot_save(bar_options(), file_name="named", format="png")
    assert str(failed.value) == (f"PNG export to 'named.png' failed: The browser for the PNG export could not be "
                                 f"started (chrome: LUMAPLOT_CHROMEDRIVER names {path!r} as its driver, but {problem}).")


def _folder_of_length(root, length):
    """A new folder under ``root`` whose path is ``length`` characters long."""
    path = str(root)
    while len(path) < length:
        path = os.path.join(path, "d" * min(60, length - len(path) - 1))
    assert len(path) == length
    os.makedirs(path)
    return path


@pytest.mark.parametrize("length", [20, 50, 100])
def test_an_export_writes_its_image_whatever_the_length_of_tmpdir_home_and_the_working_folder(
        bar_options, monkeypatch, length):
    root = tempfile.mkdtemp(prefix="lp")
    try:
        temporary, home, working = (_folder_of_length(os.path.join(root, part), length) for part in "thw")
        monkeypatch.setenv("TMPDIR", temporary)
        monkeypatch.setattr(tempfile, "tempdir", temporary)
        monkeypatch.setenv("HOME", home)
        monkeypatch.chdir(working)
        utils.lumaplot_save(bar_options(), file_name="long", format="png")
        (export,) = utils._running
        # The browser's socket lies in the export's folder: it is made where its path fits.
        assert len(export.folder) + utils._SOCKET_ROOM <= utils._SOCKET_PATH_MAX
        assert os.stat(export.folder).st_mode & 0o777 == 0o700
        folder = export.folder
        assert utils.take_lost_images(wait=True) == []
        assert os.listdir(working) == ["long.png"] and png_size_and_colours("long.png")[2] > 5
        assert not os.path.exists(folder) and os.listdir(temporary) == [] and os.listdir(home) == []
    finally:
        shutil.rmtree(root)


SLOW_TO_OPEN = """
import sys, time
sys.path.insert(0, {here!r})
from conftest import make_options
from lumaplot.render import utils

def open_slowly(*args, **kwargs):  # as a first import takes its time on a busy machine
    print("opening", flush=True)
    time.sleep(60)

utils._open_browser = open_slowly
utils.lumaplot_save(make_options(), file_name="never", format="png")
"""


def test_a_ctrl_c_does_not_wait_for_an_export_thread_busy_opening_its_browser(in_tmp):
    import signal
    import subprocess
    import sys
    import time

    child = subprocess.Popen([sys.executable, "-c", SLOW_TO_OPEN.format(here=os.path.dirname(__file__))],
                             cwd=in_tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "opening"
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        child.wait(timeout=40)
    finally:
        child.kill()
    assert time.monotonic() - sent < 20  # not the thread's 60 s
    assert child.returncode == -signal.SIGINT
    assert child.stderr.read().rstrip().splitlines()[-1] == "KeyboardInterrupt"
    assert not list(in_tmp.iterdir())


@pytest.mark.parametrize("setting, problem", [("nowhere/chromedriver", "there is no such file"),
                                              (".", "it is not a file"), ("plain.txt", "it is not executable")])
def test_a_driver_setting_passed_over_for_the_driver_on_the_path_is_said_once(bar_options, in_tmp, monkeypatch,
                                                                              capfd, setting, problem):
    driver = shutil.which("chromedriver")
    if driver is None:
        pytest.skip("chromedriver is not installed")
    (in_tmp / "plain.txt").write_text("not a driver")
    path = str(in_tmp / setting)
    monkeypatch.setenv("LUMAPLOT_CHROMEDRIVER", path)
    monkeypatch.setattr(utils, "_said", set())
    for name in ("first", "second"):
        utils.lumaplot_save(bar_options(), file_name=name, format="png")
    assert utils.take_lost_images(wait=True) == []
    assert sorted(p.name for p in in_tmp.iterdir()) == ["first.png", "plain.txt", "second.png"]
    said = [line for line in capfd.readouterr().err.splitlines() if line.startswith("lumaplot: ")]
    assert said == [f"lumaplot: chrome: LUMAPLOT_CHROMEDRIVER names {path!r} as its driver, but {problem}: it is "
                    f"not used; the driver {driver!r} is used instead."]


def test_an_installed_browser_without_its_driver_is_said_to_lack_the_driver(bar_options, in_tmp, monkeypatch):
    browser = utils._find_chrome_binary()
    if browser is None:
        pytest.skip("no Chromium")
    monkeypatch.delenv("LUMAPLOT_CHROMEDRIVER", raising=False)
    monkeypatch.setenv("PATH", str(in_tmp))  # no driver there
    monkeypatch.setattr(utils, "_find_chrome_binary", lambda: browser)

    def no_download():
        raise ConnectionError("Could not reach host. Are you offline?")

    class NoDriver:
        def __init__(self, *args, **kwargs):
            raise RuntimeError("Unable to obtain driver for chrome")

    chrome = [("chrome", no_download, *row[2:3], NoDriver, *row[4:]) for row in utils._browser_rows()
              if row[0] == "chrome"]
    monkeypatch.setattr(utils, "_browser_rows", lambda: chrome)
    with pytest.raises(utils.PngExportError) as failed:
        utils.lumaplot_save(bar_options(), file_name="nodriver", format="png")
    assert str(failed.value) == (
        f"PNG export to 'nodriver.png' failed: The browser for the PNG export could not be started (chrome: the "
        f"browser is installed ({browser!r}), but not its driver: no chromedriver on the search path, "
        f"LUMAPLOT_CHROMEDRIVER names none, and none could be obtained (ConnectionError: Could not reach host. "
        f"Are you offline?)).")
    assert utils.NO_BROWSER_MESSAGE not in str(failed.value)
