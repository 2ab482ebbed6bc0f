"""A bar that tqdm's own setting switches off (TQDM_DISABLE) takes its steps' names quietly."""
import io
import os
import subprocess
import sys

from quorlin.utils._progress import progress_bar


def test_a_disabled_bar_takes_names_and_writes_nothing():
    stream = io.StringIO()
    bar = progress_bar(total=3, desc="work", file=stream, disable=True)
    bar.set_postfix_str("first")
    bar.set_postfix(step=2)
    bar.set_description("other")
    bar.set_description_str("last")
    bar.update(3)
    bar.close()
    assert stream.getvalue() == ""


def test_tqdm_disable_switches_off_the_bars_of_a_test():
    # tqdm reads its TQDM_ settings when it is imported: a process of its own.
    child = ("import io; from quorlin.utils._progress import progress_bar; "
             "b = progress_bar(total=2, desc='w', file=io.StringIO()); b.set_postfix_str('geometry scores'); "
             "b.update(2); b.close(); print('done', b.disable)")
    done = subprocess.run([sys.executable, "-c", child], env=dict(os.environ, TQDM_DISABLE="1"),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["done", "True"]
