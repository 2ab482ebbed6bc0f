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


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full: a device that is always full")
@pytest.mark.parametrize("full", ["stderr", "stdout", "both"])
def test_work_goes_on_to_status_0_when_its_stream_is_on_a_full_disk(tmp_path, full):
    # As `2>/dev/full`: every write to the stream fails with ENOSPC, from the first progress line on.
    kept = open(tmp_path / "kept.txt", "w")
    with open("/dev/full", "w") as device, kept:
        streams = {"stderr": dict(stdout=kept, stderr=device), "stdout": dict(stdout=device, stderr=kept),
                   "both": dict(stdout=device, stderr=device)}[full]
        done = subprocess.run([sys.executable, "-c", WORK, str(tmp_path / "result.txt")], **streams,
                              env=dict(os.environ, PYTHONWARNINGS="default"), timeout=120)
    said = (tmp_path / "kept.txt").read_text()
    assert done.returncode == 0, said[-3000:]
    assert (tmp_path / "result.txt").read_text() == "all done"
    assert "Traceback" not in said and "Exception ignored" not in said, said[-3000:]
    if full == "stderr":
        assert said.endswith("done step 39\nresult written\n")
    elif full == "stdout":
        assert "a toolkit warning of step 39" in said and "40/40" in said


class _Failing(io.StringIO):
    """A stream whose writes fail with ``error`` once ``after`` of them have been written."""

    def __init__(self, error, after=0):
        super().__init__()
        self.error, self.after = error, after

    def write(self, text):
        if self.after <= 0:
            raise self.error
        self.after -= 1
        return super().write(text)


@pytest.mark.parametrize("code", ["ENOSPC", "EDQUOT", "EFBIG", "EROFS", "EACCES"])
def test_a_stream_whose_write_fails_goes_quiet_and_says_its_text_was_lost(code):
    import errno

    from lumaplot._streams import is_gone, lost_text

    stream = _Failing(OSError(getattr(errno, code), os.strerror(getattr(errno, code))), after=1)
    assert say("kept", stream=stream) is True
    assert say("lost", stream=stream) is False
    assert is_gone(stream) and lost_text(stream).errno == getattr(errno, code)
    with progress_bar(total=3, desc="work", file=stream) as bar:
        for _ in range(3):
            bar.set_postfix_str("on")
            bar.update(1)
    assert bar.n == 3 and stream.getvalue() == "kept\n"


def test_a_reader_gone_is_not_text_lost_and_a_write_that_would_block_drops_its_text_only():
    import errno

    from lumaplot._streams import is_gone, lost_text

    piped = _Failing(BrokenPipeError(errno.EPIPE, "Broken pipe"))
    assert say("gone", stream=piped) is False
    assert is_gone(piped) and lost_text(piped) is None
    closed = io.StringIO()
    closed.close()
    say("gone", stream=closed)
    assert is_gone(closed) and lost_text(closed) is None
    busy = _Failing(BlockingIOError(errno.EAGAIN, "Resource temporarily unavailable"))
    assert say("dropped", stream=busy) is False
    busy.after = 1
    assert say("written", stream=busy) is True
    assert not is_gone(busy) and busy.getvalue() == "written\n"


def test_text_that_the_streams_encoding_cannot_hold_is_written_with_those_characters_replaced():
    stream = io.TextIOWrapper(io.BytesIO(), encoding="ascii")
    assert write_text("done \u2713 in 3 s\n", stream) is True
    assert stream.buffer.getvalue() == b"done ? in 3 s\n"
