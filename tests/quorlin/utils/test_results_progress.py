"""Saving the several charts of a result shows its progress: HTML pages as they
are written, PNG images as their export threads deliver them; a line says where they went."""
import re
import shutil
import threading

import pytest

from quorlin.utils.results import ValidationResult


def bars(n):
    import lumaplot as mc

    return {"bar%d" % i: mc.barplot(x=["a", "b"], y=[1.0, 2.0 + i]).render() for i in range(n)}


def finished(err, label, n):
    return re.search(r"%s: 100%%\|[^|]*\| %d/%d " % (label, n, n), err)


def test_html_pages_of_several_charts_show_progress(tmp_path, capsys):
    ValidationResult("several", options=bars(3)).plot_save(file_name=str(tmp_path / "s"), format="html")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s-bar0.html", "s-bar1.html", "s-bar2.html"]
    shown = capsys.readouterr()
    assert finished(shown.err, "several", 3)
    assert shown.out == f"Saved 3 charts in {tmp_path}: s-bar0.html, s-bar1.html, s-bar2.html\n"


def test_one_chart_saves_without_a_bar(tmp_path, capsys, monkeypatch):
    ValidationResult("single", options=bars(1)).plot_save(file_name=str(tmp_path / "s"), format="html")
    shown = capsys.readouterr()
    assert "single" not in shown.err and shown.out == f"Saved 1 chart in {tmp_path}: s-bar0.html\n"
    # The default folder, relative to the working folder, is named in full; long lists are counted.
    monkeypatch.chdir(tmp_path)
    ValidationResult("many", options=bars(5)).plot_save(format="html")
    assert capsys.readouterr().out == (f"Saved 5 charts in {tmp_path / 'images'}: many-bar0.html, many-bar1.html, "
                                       "many-bar2.html and 2 more\n")
    with pytest.raises(ValueError, match="^Invalid key type$"):
        ValidationResult("bad", options={"good": bars(1)["bar0"], 3: bars(1)["bar0"]}).plot_save(format="html")
    assert capsys.readouterr().out.endswith(f"Saved 1 chart in {tmp_path / 'images'}: bad-good.html\n")


def test_png_images_are_counted_as_they_arrive(tmp_path, capsys):
    if shutil.which("chromium") is None or shutil.which("chromedriver") is None:
        pytest.skip("chromium and chromedriver are needed")
    ValidationResult("images", options=bars(2)).plot_save(file_name=str(tmp_path / "p"), format="png")
    for thread in threading.enumerate():
        if thread.name in ("lumaplot-png-export", "quorlin-export-progress"):
            thread.join(timeout=120)
    assert sorted(p.name for p in tmp_path.iterdir() if p.suffix == ".png") == ["p-bar0.png", "p-bar1.png"]
    shown = capsys.readouterr()
    assert finished(shown.err, "images", 2)
    assert shown.out == f"Saving 2 charts as PNG in {tmp_path} (written in the background): p-bar0.png, p-bar1.png\n"


NESTED_BARS = """
import sys
from tqdm import tqdm
from quorlin.utils._progress import progress_bar

steps = progress_bar(total=2, desc="demo", unit="step", leave=True)
for step in range(2):
    steps.update(1)
    steps.set_postfix_str("step %d" % step)
    tqdm.write("== step %d" % step)
    with progress_bar(total=3, desc="charts", unit="file", leave=True) as bar:
        for _ in range(3):
            bar.update(1)
            tqdm.write("written")
steps.close()
"""


def test_bars_off_a_terminal_are_plain_lines_without_cursor_moves():
    """A log or a pipe gets no carriage returns and no cursor moves between nested bars: each
    line written beside the bars stands alone, and a bar is plain lines of its state."""
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", NESTED_BARS], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "\r" not in done.stderr + done.stdout and "\x1b" not in done.stderr + done.stdout
    assert done.stdout.splitlines() == ["== step 0", "written", "written", "written",
                                        "== step 1", "written", "written", "written"]
    # A line as each step begins (the outer bar's postfix names it), and one as each bar ends.
    assert [" ".join(line.split("|")[0].split()) for line in done.stderr.splitlines()] == [
        "demo: 50%", "charts: 100%", "demo: 100%", "charts: 100%", "demo: 100%"]
    assert done.stderr.splitlines()[0].endswith("step 0]") and done.stderr.splitlines()[-1].endswith("step 1]")
