"""The toolkit's progress lines and messages go quiet when their stream has gone (a pipe whose
reader left, as ``| head`` does; a closed file), and the work goes on: the process ends with
status 0 once its work is done, Python's own flush at exit included."""
import io
import os
import subprocess
import sys

import pytest

from quorlin.utils._progress import progress_bar
from lumaplot._streams import QuietStream, say, write_text

# A script's work with progress, the toolkit's warnings and messages on the way, and its result.
WORK = """
import sys
from quorlin.utils._progress import progress_bar
from lumaplot._streams import say
from quorlin.utils._warning import warn

with progress_bar(total=40, desc="work", leave=True) as bar:
    for step in range(40):
        bar.set_postfix_str("step %d" % step)
        warn("a toolkit warning of step %d" % step)
        say("done step", step)
        bar.update(1)
with open(sys.argv[1], "w") as result:
    result.write("all done")
say("result written")
"""


@pytest.mark.parametrize("gone", ["stderr", "stdout", "both"])
def test_work_goes_on_to_status_0_when_its_streams_reader_has_gone(tmp_path, gone):
    kept = open(tmp_path / "kept.txt", "w")
    streams = {"stderr": dict(stdout=kept, stderr=subprocess.PIPE),
               "stdout": dict(stdout=subprocess.PIPE, stderr=kept),
               "both": dict(stdout=subprocess.PIPE, stderr=subprocess.STDOUT)}[gone]
    with kept:
        child = subprocess.Popen([sys.executable, "-c", WORK, str(tmp_path / "result.txt")], **streams,
                                 env=dict(os.environ, PYTHONWARNINGS="default"))
        # The reader goes before the first line is written.
        (child.stdout or child.stderr).close()
        child.wait(timeout=120)
    said = (tmp_path / "kept.txt").read_text()
    assert child.returncode == 0, said[-3000:]
    assert (tmp_path / "result.txt").read_text() == "all done"
    assert "Traceback" not in said and "Exception ignored" not in said, said[-3000:]
    if gone == "stderr":
        assert said.endswith("done step 39\nresult written\n")
    elif gone == "stdout":
        assert "a toolkit warning of step 39" in said and "40/40" in said


def test_writes_to_a_closed_stream_are_dropped_and_the_bar_goes_on():
    closed = io.StringIO()
    closed.close()
    assert write_text("gone\n", closed) is False
    assert say("gone", stream=closed) is False
    with progress_bar(total=3, desc="work", file=closed) as bar:
        for _ in range(3):
            bar.set_postfix_str("on")
            bar.update(1)
    assert bar.n == 3
    # A stream that works is written as it is, and a wrapper compares equal to it.
    open_stream = io.StringIO()
    assert write_text("here\n", open_stream) and open_stream.getvalue() == "here\n"
    assert QuietStream(sys.stderr) == sys.stderr
