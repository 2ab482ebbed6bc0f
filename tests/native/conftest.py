"""Native kernels run in child processes here: a crash or a hang then fails one test instead of
taking the test worker down, and each child chooses its own thread count.

The children load the two extension modules from their files alone (the packages would pull in
the model libraries). ``QUORLIN_NATIVE_DIR`` points them at another build, such as the
sanitizer build of scripts/sanitize.sh, with quorlin/ and lumaplot/ beneath it.
"""
import glob
import importlib.util
import json
import os
import re
import subprocess
import sys

import pytest


def _extension(package):
    folder = os.environ.get("QUORLIN_NATIVE_DIR")
    if folder:
        found = sorted(glob.glob(os.path.join(folder, package, "_native*.so")))
        if not found:
            raise FileNotFoundError(f"no {package} extension under {folder}")
        return found[0]
    return importlib.util.find_spec(f"{package}._native").origin


@pytest.fixture(scope="session")
def native_prelude():
    """Python source that binds ``q`` and ``l`` to the two extension modules, ``np``, and
    ``native_threads`` to the thread setting that the package's call sites read."""
    return (
        "import importlib.util, sys\n"
        "import numpy as np\n"
        "def _load(name, path):\n"
        "    spec = importlib.util.spec_from_file_location(name, path)\n"
        "    module = importlib.util.module_from_spec(spec)\n"
        "    spec.loader.exec_module(module)\n"
        "    return module\n"
        f"q = _load('quorlin._native', {_extension('quorlin')!r})\n"
        f"l = _load('lumaplot._native', {_extension('lumaplot')!r})\n"
        f"native_threads = _load('lumaplot._threads', {importlib.util.find_spec('lumaplot._threads').origin!r})"
        ".native_threads\n"
    )


@pytest.fixture(scope="session")
def run_child():
    """Run Python source in a child process: (returncode or None after a timeout, stdout, stderr)."""

    def text(value):
        return value.decode(errors="replace") if isinstance(value, bytes) else (value or "")

    def run(source, stdin="", env=None, timeout=120):
        child_env = dict(os.environ)
        child_env.update(env or {})
        try:
            done = subprocess.run([sys.executable, "-c", source], input=stdin, env=child_env,
                                  capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            return None, text(expired.stdout), text(expired.stderr)
        return done.returncode, done.stdout, done.stderr

    return run


def _usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


@pytest.fixture(scope="session")
def usable_cores():
    """The number of cores this process may run on."""
    return _usable_cores()


# Binds T to the thread setting and keep(name, *arrays) to a digest of the arrays' exact bits.
_DIGEST_PRELUDE = """
import hashlib, json
T = native_threads()
digest = {}

def keep(name, *arrays):
    h = hashlib.sha256()
    for a in arrays:
        a = np.ascontiguousarray(a)
        h.update(str((a.dtype, a.shape)).encode())
        h.update(a.tobytes())
    digest[name] = h.hexdigest()
"""


@pytest.fixture(scope="session")
def thread_digests(native_prelude, run_child):
    """Run kernel source once at 1, 2, 3 and all threads (QUORLIN_NUM_THREADS, as a user sets it):
    {count: {"threads": what the child read, "digest": {name: digest of what it kept}}}."""

    def run(kernels):
        source = native_prelude + _DIGEST_PRELUDE + kernels + '\nprint(json.dumps({"threads": T, "digest": digest}))\n'
        out = {}
        for count in sorted({1, 2, 3, _usable_cores()}):
            # The team is not cut to the cores other processes leave free: the threaded path runs.
            code, stdout, stderr = run_child(source, env={"QUORLIN_NUM_THREADS": str(count),
                                                          "QUORLIN_TEAM_IGNORE_LOAD": "1"}, timeout=300)
            assert code == 0, f"{count} threads: exit {code}\n{stderr[-3000:]}"
            out[count] = json.loads(stdout.splitlines()[-1])
        return out

    return run


_RETURNS = "returns"

# The shorthands every case may use: zero arrays of a shape and dtype, and two threads.
_CASE_CHILD = """
import json, sys
f32 = lambda *shape: np.zeros(shape, np.float32)
f64 = lambda *shape: np.zeros(shape)
i32 = lambda *shape: np.zeros(shape, np.int32)
i64 = lambda *shape: np.zeros(shape, np.int64)
T = 2
{helpers}
for line in sys.stdin:
    case_id, call, check = json.loads(line)
    print(json.dumps({{"start": case_id}}), flush=True)
    outcome = {{"id": case_id}}
    try:
        r = eval(call)
        outcome["raised"] = None
        outcome["check"] = bool(eval(check)) if check else None
    except Exception as error:
        outcome["raised"] = type(error).__name__
        outcome["message"] = str(error)
    print(json.dumps(outcome), flush=True)
"""


@pytest.fixture(scope="session")
def case_outcomes(native_prelude, run_child):
    """Run (id, call, expected) cases in one child process on two threads, each announced before
    it runs; when the child dies or hangs, the announced case is recorded as such and a new
    child takes up the remaining ones. Returns {id: outcome}."""

    def run(helpers, cases):
        source = native_prelude + _CASE_CHILD.format(helpers=helpers)
        pending = [(case_id, call, expected[1] if expected[0] == _RETURNS else "") for case_id, call, expected in cases]
        found = {}
        while pending:
            stdin = "".join(json.dumps(case) + "\n" for case in pending)
            # Sanitizer builds run slowly; a hang is a hang all the same.
            code, stdout, stderr = run_child(source, stdin=stdin, env={"QUORLIN_NUM_THREADS": "2"}, timeout=180)
            started = None
            for line in stdout.splitlines():
                record = json.loads(line)
                if "start" in record:
                    started = record["start"]
                else:
                    found[record["id"]] = record
                    started = None
            if started is None:
                if code != 0:  # died outside any case (while loading, say)
                    raise AssertionError(f"the child process failed (exit {code}):\n{stderr[-3000:]}")
                break
            reason = "hung" if code is None else f"crashed (exit {code})"
            found[started] = {"id": started, "crashed": f"{reason}:\n{stderr[-3000:]}"}
            pending = [case for case in pending if case[0] not in found]
        return found

    return run


@pytest.fixture(scope="session")
def check_outcome():
    """Assert that a case's outcome is what it expects: (exception names joined by "|", message
    pattern), or ("returns", a check of the result r that held)."""

    def check(outcome, call, expected):
        assert "crashed" not in outcome, f"{call} {outcome['crashed']}"
        kind, detail = expected
        if kind == _RETURNS:
            assert outcome["raised"] is None, f"{call} raised {outcome['raised']}: {outcome.get('message')}"
            assert outcome["check"], f"{call} returned, but not {detail}"
        else:
            assert outcome["raised"] is not None, f"{call} returned instead of raising {kind}"
            assert outcome["raised"] in kind.split("|"), f"{call}: {outcome['raised']}: {outcome['message']}"
            assert re.search(detail, outcome["message"]), f"{call}: {outcome['message']!r}"

    return check
