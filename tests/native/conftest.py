"""Native kernels run in child processes here: a crash or a hang then fails one test instead of
taking the test worker down, and each child chooses its own thread count.

The children load the two extension modules from their files alone (the packages would pull in
the model libraries). ``QUORLIN_NATIVE_DIR`` points them at another build, such as the
sanitizer build of scripts/sanitize.sh, with quorlin/ and lumaplot/ beneath it.
"""
import glob
import importlib.util
import os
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
