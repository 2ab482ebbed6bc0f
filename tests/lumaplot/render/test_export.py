import importlib
import os
import pathlib
import shutil
import struct
import tempfile
import threading
import zlib

import pytest

from lumaplot.render import utils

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


@pytest.mark.parametrize("fmt", ["PNG", "svg"])
def test_unknown_format(bar_options, in_tmp, fmt):
    with pytest.raises(ValueError) as info:
        utils.lumaplot_save(bar_options(), file_name="made/roc", format=fmt)
    assert str(info.value) == 'format should be "png" or "html"'
    assert (in_tmp / "made").is_dir()


def test_not_colab_here():
    assert utils._is_colab() is False


def test_png_export_writes_the_figure(bar_options, in_tmp):
    options = bar_options(figsize={"height": 300, "width": 500})
    assert utils.lumaplot_save(options, file_name="images/bar", format="png") is None
    assert not (in_tmp / "images" / "bar.png").exists()
    thread = export_threads()[0]
    assert not thread.daemon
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


def test_export_whose_page_sends_no_image_cleans_up(bar_options, in_tmp, monkeypatch, capfd):
    monkeypatch.setattr(utils, "EXPORT_WAIT_SECONDS", 1)
    # An unknown series type makes the chart fail to draw, so no image is ever sent.
    utils.lumaplot_save(bar_options(series=[{"type": "no-such-series"}]), file_name="broken", format="png")
    wait_for_exports()
    err = capfd.readouterr().err
    assert "PNG export to 'broken.png' failed: TimeoutError" in err
    assert not list(in_tmp.glob("lumaplot_html*")) and not (in_tmp / "broken.png").exists()
    assert "broken.png" not in js2py_module.registered_image_paths


def test_export_into_a_missing_folder_reports_the_write_error(bar_options, in_tmp, capfd):
    utils.lumaplot_save(bar_options(), file_name="a/b/roc", format="png")
    wait_for_exports()
    err = capfd.readouterr().err
    assert "PNG export to 'a/b/roc.png' failed: the image could not be written: FileNotFoundError" in err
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


def _group_members(group):
    from lumaplot import _processes

    members = []
    for entry in os.listdir("/proc"):
        fields = _processes._stat_fields(entry) if entry.isdigit() else None
        if fields and int(fields[2]) == group:
            members.append(int(entry))
    return members


@pytest.mark.skipif(not os.path.isdir("/proc"), reason="reads /proc")
def test_a_killed_export_leaves_nothing_that_the_next_one_does_not_end(in_tmp):
    import json
    import signal
    import subprocess
    import sys
    import time

    # A folder of its own for the records and the exports' folders; short, as the browser's
    # profile holds a socket whose path must be short.
    private = pathlib.Path(tempfile.mkdtemp(prefix="lp"))
    env = dict(os.environ, TMPDIR=str(private))
    here = os.path.dirname(__file__)

    def export(name, linger):
        return subprocess.Popen([sys.executable, "-c", EXPORT_THEN_WAIT.format(here=here, name=name), str(linger)],
                                env=env, cwd=in_tmp, stdout=subprocess.PIPE, text=True)

    killed = export("first", 60)
    assert killed.stdout.readline().strip() == "opened"
    records = private / ("lumaplot-" + str(os.getuid()))
    assert oct(records.stat().st_mode & 0o777) == "0o700"
    (record,) = records.iterdir()
    group = json.loads(record.read_text())["group"]
    assert group and group in _group_members(group)
    killed.send_signal(signal.SIGKILL)
    killed.wait()
    deadline = time.monotonic() + 10
    while os.path.exists(f"/proc/{group}") and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not os.path.exists(f"/proc/{group}")  # the driver ended with its parent
    assert list(private.glob("lumaplot-export-*"))  # its folder is left, for the next export
    later = export("second", 0)
    assert later.stdout.readline().strip() == "opened"
    assert later.wait(timeout=120) == 0
    assert not _group_members(group)
    assert not list(private.glob("lumaplot-export-*")) and not list(records.iterdir())
    assert (in_tmp / "second.png").is_file() and not (in_tmp / "first.png").exists()
    assert sorted(path.name for path in in_tmp.iterdir()) == ["second.png"]
    shutil.rmtree(private)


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
