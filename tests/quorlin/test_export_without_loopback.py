"""A PNG export that cannot reach 127.0.0.1 (the loopback interface down, as in a network
namespace of its own) says so, and the caller learns it: a QuorlinWarning (an error under
``-W error``), and a line of the demo's files not written."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

CHILD = Path(__file__).with_name("interrupted_child.py")
SAVE = """
from quorlin.utils.results import ValidationResult

def chart(i):
    return {"chart_id": "c%d" % i, "link_id": None, "toolbox": {"show": True}, "style": {"overflow": "auto"},
            "series": [{"type": "bar", "data": [1, 2]}], "xAxis": [{"type": "category", "data": ["a", "b"]}],
            "yAxis": [{"type": "value"}], "figsize": {"width": 1, "height": 1}, "save_img": False, "figname": "",
            "auto_size": False, "event": None, "tooltip": {}}

ValidationResult("k", options={"a": chart(1), "b": chart(2)}).plot_save(file_name="images/k", format="png")
print("returned")
"""
CAUSE = "the loopback interface (127.0.0.1) cannot be reached"


def _no_loopback():
    return shutil.which("unshare") is not None and subprocess.run(
        ["unshare", "-n", "true"], capture_output=True).returncode == 0


pytestmark = pytest.mark.skipif(not _no_loopback(), reason="needs a network namespace of its own (unshare -n)")


def without_loopback(args, cwd, **env):
    return subprocess.run(["unshare", "-n", sys.executable, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=600, env=dict(os.environ, OMP_NUM_THREADS="1", **env))


@pytest.mark.parametrize("flags", [[], ["-W", "error"]])
def test_plot_save_warns_of_the_images_not_written_and_why(tmp_path, flags):
    done = without_loopback([*flags, "-c", SAVE], tmp_path)
    said = "k-a.png, k-b.png not written in " + str(tmp_path / "images") + ": PNG export to 'images/k-a.png' failed"
    assert said in done.stderr and CAUSE in done.stderr and "No supported browser" not in done.stderr
    if flags:
        assert done.returncode == 1 and "QuorlinWarning: " + said in done.stderr and "returned" not in done.stdout
    else:
        assert done.returncode == 0 and "QuorlinWarning" in done.stderr and "returned" in done.stdout
    # Refused before the first write: the images' folder is not made either.
    assert not (tmp_path / "images").exists()


def test_the_demo_lists_the_images_not_written_and_why(tmp_path):
    done = without_loopback([str(CHILD), "demo", str(tmp_path / "out"), "png"], tmp_path,
                            MLFLOW_HOME=str(tmp_path / "home"))
    assert done.returncode == 0, done.stderr[-3000:]
    missing = [line for line in done.stdout.splitlines() if line.startswith("not written: ")]
    assert missing and all(".png: RuntimeError: The browser for the PNG export cannot be driven: " + CAUSE
                           in line and "))" not in line for line in missing)
    assert not list((tmp_path / "out" / "images").glob("*.png"))
    pages = sorted(path.stem for path in (tmp_path / "out" / "images").glob("*.html"))
    # One line per lost image, at the path it was meant for: no warning besides (which would
    # point at the toolkit's own line and name the drafts' folder).
    images = [str(tmp_path / "out" / "images" / stem) + ".png: " for stem in pages]
    assert pages and sorted(line[len("not written: "):line.index(".png: ") + 6] for line in missing) == images
    assert "Warning" not in done.stderr and ".quorlin-demo-writing" not in done.stdout + done.stderr, done.stderr
