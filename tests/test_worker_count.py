"""The test command's worker count follows the free memory as well as the cores."""
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "scripts" / "worker_count.py"
_spec = importlib.util.spec_from_file_location("worker_count", SCRIPT)
worker_count = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(worker_count)


@pytest.mark.parametrize("cores, free_gb, expected", [
    (15, 31.0, 15),  # memory for every core
    (15, 23.0, 11),  # fewer GB than cores need: the memory decides
    (15, 9.0, 4),
    (15, 1.9, 1),  # less than one worker's need still runs one
    (15, 0.0, 1),
    (2, 4.0, 2),
    (2, 3.9, 1),
    (4, None, 4),  # no figure: the cores decide
    (0, 8.0, 1),
])
def test_worker_count_from_cores_and_free_memory(cores, free_gb, expected):
    assert worker_count.worker_count(cores, free_gb) == expected


@pytest.mark.parametrize("text, expected", [
    ("MemTotal:       24678064 kB\nMemFree:         1000000 kB\nMemAvailable:   12582912 kB\n", 12.0),
    ("MemTotal:       24678064 kB\nMemFree:         1000000 kB\n", None),  # an old kernel's file
    ("MemAvailable:   many kB\n", None),
    ("MemAvailable:\n", None),
])
def test_free_memory_is_read_from_meminfo(tmp_path, text, expected):
    meminfo = tmp_path / "meminfo"
    meminfo.write_text(text)
    assert worker_count.available_gb(str(meminfo)) == expected
    assert worker_count.available_gb(str(tmp_path / "absent")) is None


def test_the_script_prints_the_count_and_says_why():
    done = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    count = int(done.stdout)
    assert 1 <= count <= len(os.sched_getaffinity(0))
    assert done.stderr.startswith("[test] %d worker" % count) and "QUORLIN_TEST_WORKERS" in done.stderr


def test_the_readme_states_what_a_worker_needs():
    text = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    assert "holds at %g GB a worker" % worker_count.WORKER_GB in text
    assert "15 cores and 9 GB free runs %d workers" % worker_count.worker_count(15, 9.0) in text
