"""Running a child script at one and at several native threads, for tests of threaded kernels."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(__file__)


def outputs_at_thread_counts(child, counts=("1", "3")):
    """The JSON last printed by ``child`` (a script; ``{here}`` is this folder) run in a fresh
    process at each thread count."""
    found = []
    for threads in counts:
        # The load check would lower the thread count on a busy machine: the counts are the point.
        env = dict(os.environ, QUORLIN_NUM_THREADS=threads, QUORLIN_TEAM_IGNORE_LOAD="1")
        done = subprocess.run([sys.executable, "-c", child.format(here=HERE)], env=env, capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, done.stderr[-3000:]
        found.append(json.loads(done.stdout.splitlines()[-1]))
    return found
