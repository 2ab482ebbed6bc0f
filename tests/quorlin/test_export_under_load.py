"""PNG exports whose pages are slow, as on a busy machine: a page that keeps showing progress has
the time it needs, and an image still not written is told, to a script as a QuorlinWarning (an
error under ``-W error`` where it can still be raised) and by the demo in its list and its exit
status. The pages are real ones in a real Chromium, made slow on purpose."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

CHILD = Path(__file__).with_name("slow_export_child.py")
LOST = ("not written in {folder}: PNG export to 'images/k-a.png' failed: TimeoutError: the chart page sent no "
        "image: it showed no progress for 1 seconds after its step 'chart set'; the page was loaded 2 times; "
        "PNG export to 'images/k-b.png' failed: TimeoutError")

# Two charts whose pages fall silent, saved by a script given as a file, with -c or on standard input.
SCRIPT = """import sys
sys.path.insert(0, {here!r})
from slow_export_child import chart, slow_down_pages
slow_down_pages("silent", silence_seconds=1)
from quorlin.utils.results import ValidationResult
ValidationResult("k", options={{"a": chart(1), "b": chart(2)}}).plot_save(file_name="images/k", format="png")
print("returned", flush=True)
"""

pytestmark = pytest.mark.skipif(not shutil.which("chromium") or not shutil.which("chromedriver"),
                                reason="needs Chromium and its driver")


def run(cwd, *args, flags=()):
    return subprocess.run([sys.executable, *flags, str(CHILD), *args], cwd=cwd, capture_output=True, text=True,
                          timeout=600, env=dict(os.environ, OMP_NUM_THREADS="1", MLFLOW_HOME=str(cwd / "home")))


@pytest.mark.parametrize("kind, flags, again", [
    ("slow", [], False), ("silent", [], False), ("silent", ["-W", "error"], False), ("silent", ["-W", "error"], True)])
def test_plot_save_writes_slow_pages_images_and_warns_of_each_image_a_silent_page_lost(tmp_path, kind, flags, again):
    done = run(tmp_path, kind, "plot_save", *(["again"] if again else []), flags=flags)
    images = sorted(path.name for path in (tmp_path / "images").iterdir())
    if kind == "slow":
        assert done.returncode == 0 and "QuorlinWarning" not in done.stderr, done.stderr[-3000:]
        assert images == ["k-a.png", "k-b.png"]
        return
    said = "QuorlinWarning: k-a.png, k-b.png " + LOST.format(folder=tmp_path / "images")
    assert said in done.stderr and "lumaplot: PNG export" not in done.stderr, done.stderr[-3000:]
    assert "returned" in done.stdout and images == []
    if again:  # told at the next export, where the error can stop the script
        assert done.returncode == 1 and "returned again" not in done.stdout
        assert 'ValidationResult("j", options=chart(3)).plot_save' in done.stderr.split(said)[0]
    else:  # told as the script exits, after the interpreter waited for the images
        assert done.returncode == 0 and done.stderr.count("QuorlinWarning") == 1
        # from the line that asked for them, not from the interpreter's exit
        line = next(number for number, text in enumerate(CHILD.read_text().splitlines(), 1)
                    if 'ValidationResult("k"' in text)
        assert (f"{CHILD}:{line}: QuorlinWarning: " in done.stderr) == (flags == [])
        assert "threading.py" not in done.stderr


@pytest.mark.parametrize("road, where", [("file", "{script}"), ("-c", "<string>"), ("stdin", "<stdin>")])
def test_an_image_lost_after_a_script_ended_is_named_at_the_line_that_asked_for_it(tmp_path, road, where):
    script = SCRIPT.format(here=str(CHILD.parent))
    (tmp_path / "script.py").write_text(script)
    args = {"file": [str(tmp_path / "script.py")], "-c": ["-c", script], "stdin": ["-"]}[road]
    done = subprocess.run([sys.executable, *args], cwd=tmp_path, input=script if road == "stdin" else None,
                          capture_output=True, text=True, timeout=600, env=dict(os.environ, OMP_NUM_THREADS="1"))
    line = 1 + script.splitlines().index(next(text for text in script.splitlines() if 'ValidationResult("k"' in text))
    said = where.format(script=tmp_path / "script.py") + f":{line}: QuorlinWarning: k-a.png, k-b.png "
    assert said + LOST.format(folder=tmp_path / "images") in done.stderr, done.stderr[-3000:]
    assert done.returncode == 0 and "returned" in done.stdout and "Error" not in done.stderr.replace("TimeoutError", "")


def test_an_image_lost_in_a_notebook_kernel_is_named_at_the_cells_line_once_its_exports_end(tmp_path):
    from jupyter_client.manager import start_new_kernel

    script = SCRIPT.format(here=str(CHILD.parent))
    line = 1 + script.splitlines().index(next(text for text in script.splitlines() if 'ValidationResult("k"' in text))
    manager, client = start_new_kernel(kernel_name="python3", cwd=str(tmp_path),
                                       env=dict(os.environ, OMP_NUM_THREADS="1"))
    said = []

    def run(code):
        reply = client.execute_interactive(code, timeout=300, output_hook=lambda message: said.append(
            message["content"].get("text", "")) if message["msg_type"] == "stream" else None)
        assert reply["content"]["status"] == "ok", reply["content"]

    try:
        run(script)
        # A later cell that only waits, until the exports have ended and their losses are told.
        run("import sys, time\nfrom lumaplot.render import utils\nlast = time.monotonic() + 120\n"
            "while (utils._running or utils._lost) and time.monotonic() < last:\n    time.sleep(0.1)\n"
            "sys.stderr.flush()")
    finally:
        client.stop_channels()
        manager.shutdown_kernel(now=True)
    told = "".join(said)
    assert re.search(r"ipykernel_\d+/\d+\.py:%d: QuorlinWarning: k-a\.png, k-b\.png " % line
                     + re.escape(LOST.format(folder=tmp_path / "images")), told), told[-3000:]
    assert told.count("QuorlinWarning") == 1 and "Traceback" not in told


def test_the_demo_lists_each_image_a_silent_page_lost_and_exits_with_1(tmp_path):
    done = run(tmp_path, "silent", "demo", str(tmp_path / "out"))
    assert done.returncode == 1, done.stderr[-3000:]
    charts = sorted(path.name for path in (tmp_path / "out" / "images").iterdir())
    missing = [line for line in done.stdout.splitlines() if line.startswith("not written: ")]
    assert charts and all(name.endswith(".html") for name in charts)
    # Each line: "not written: PATH: REASON."
    assert sorted(line.split(".png: ", 1)[0] + ".png" for line in missing) == sorted(
        "not written: " + str(tmp_path / "out" / "images" / name[:-len(".html")]) + ".png" for name in charts)
    assert all(line.endswith("; the page was loaded 2 times.") and ".png: TimeoutError: the chart page sent no image"
               in line for line in missing)
    # The demo told them itself: no warning and no line of the chart package besides.
    assert "QuorlinWarning" not in done.stderr and "lumaplot: PNG export" not in done.stderr
