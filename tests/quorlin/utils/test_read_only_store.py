"""A store that may only be read (its folder 0555, or its database 0444): every reading road works,
every writing road is refused before any write, in words that say the store is read-only, name it
and give the way out; the store's files are as they were.

The roads run in a child without the right to override file modes: the suite runs as root here,
whose capabilities (CAP_DAC_OVERRIDE and its kin) would write through any mode. The child drops
them from its bounding set before it starts Python, so that they are gone from it; where that
cannot be done (no such call), the tests are skipped, by name.
"""
import ctypes
import json
import os
import shutil
import subprocess
import sys

import pytest

CHILD = os.path.join(os.path.dirname(__file__), "read_only_child.py")
_PR_CAPBSET_DROP = 24
_CAPABILITIES = (1, 2, 3)  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER


def _without_overrides():
    if os.geteuid() != 0:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    for capability in _CAPABILITIES:
        if libc.prctl(_PR_CAPBSET_DROP, capability, 0, 0, 0) != 0:
            os._exit(77)


def _run(*args, **kwargs):
    return subprocess.run([sys.executable, *args], preexec_fn=_without_overrides, capture_output=True, text=True,
                          **kwargs)


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    probe = tmp_path_factory.mktemp("probe") / "kept"
    probe.write_text("")
    probe.chmod(0o444)
    tried = _run("-c", "open(%r, 'a')" % str(probe), timeout=60)
    if tried.returncode == 0:
        pytest.skip("test_read_only_store: this process's children write through a file's mode (root with its "
                    "capabilities, which could not be dropped)")
    home = tmp_path_factory.mktemp("template") / "store"
    made = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, %r); import read_only_child; "
                           "read_only_child.make(%r)" % (os.path.dirname(CHILD), str(home))],
                          capture_output=True, text=True, timeout=300)
    assert made.returncode == 0, made.stderr[-2000:]
    return home


def _files(home):
    return {os.path.relpath(os.path.join(folder, name), home): os.stat(os.path.join(folder, name)).st_mtime_ns
            for folder, _, names in os.walk(home) for name in names}


@pytest.mark.parametrize("kept", ["folder 0555", "quorlin.db 0444"])
def test_a_read_only_store_is_read_on_every_road_and_refuses_every_write_before_it(template, tmp_path, kept):
    home = tmp_path / "store"
    shutil.copytree(template, home)
    if kept == "folder 0555":
        home.chmod(0o555)
    else:
        (home / "quorlin.db").chmod(0o444)
    before = _files(home)
    try:
        walked = _run(CHILD, str(home), env=dict(os.environ, MLFLOW_HOME=str(home)), timeout=600)
    finally:
        home.chmod(0o755)
    assert walked.returncode == 0, walked.stderr[-3000:]
    said = json.loads(walked.stdout.strip().splitlines()[-1])
    read = {road: answer for road, answer in said.items() if answer[0] == "ok"}
    assert read == {"data sets": ["ok", ["Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit", "Demo-TwCredit", "kd"]],
                    "experiment": ["ok", "kd"], "experiments": ["ok", ["Default", "kx"]], "loading": ["ok", 80],
                    "leaderboard": ["ok", "shown"], "hub": ["ok", "shown"], "zoo models": ["ok", 2],
                    "models of a zoo never used": ["ok", 2],
                    "suite tests": ["ok", 1], "suite tests by name": ["ok", 1],
                    "suite test": ["ok", "diagnose_accuracy_table"], "suite report": ["ok", "written"],
                    "tests of a suite never used": ["ok", 0], "tests of a suite never used by name": ["ok", 0],
                    "test of a suite never used": ["ok", "RegisteredTestNotFound"],
                    "report of a suite never used": ["ok", "written"]}
    refused = {road: answer for road, answer in said.items() if answer[0] != "ok"}
    assert sorted(refused) == sorted(["data set registration", "new experiment", "model registration",
                                      "a zoo's first registration",
                                      "experiment's model registration", "model deletion", "data set deletion",
                                      "link", "test registration", "a suite's first registration",
                                      "test deletion"])
    for road, (_, kind, message) in refused.items():
        assert kind == "ReadOnlyStoreError", (road, message)
        assert message.startswith("The store at '" + str(home) + "' is read-only ("), (road, message)
        assert "MLFLOW_HOME" in message and "copy" in message, (road, message)
    assert _files(home) == before
