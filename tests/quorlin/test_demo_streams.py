"""The demo's streams: its progress lines count a step once it has ended and give no rate; a full
disk under its standard error silences the progress only, and one under its standard output
leaves its files whole and makes the run's status 1 (its account is its output)."""
import hashlib
import json
import os
import subprocess
import sys

import pytest

import quorlin.demo as demo


def test_the_demos_progress_counts_a_step_once_it_has_ended_and_gives_no_rate(monkeypatch, capsys, tmp_path):
    titles = ["1. Data set", "2. Preprocessing", "3. Data drift between train and test", "4. Model zoo",
              "5. Diagnostics", "6. Registry and report", "7. Charts", "Where everything went"]

    def steps(data, output, store, png):
        for title in titles:
            demo._step(title)
        return {"output": output}

    monkeypatch.setattr(demo, "_run_demo", steps)
    demo.run_demo(output=str(tmp_path / "out"))
    lines = capsys.readouterr().err.splitlines()
    assert lines[0].startswith("demo:   0%") and "0/8 [00:00, Data set]" in lines[0], lines
    assert "1/8" in lines[1] and lines[1].endswith(", Preprocessing]"), lines
    assert "7/8" in lines[-2] and "8/8" in lines[-1], lines
    # Steps of seconds to minutes: the time gone, no rate and no time left.
    assert not any("/s" in line or "<" in line or "?" in line for line in lines), lines


def _run_demo(tmp_path, **streams):
    output = tmp_path / "out"
    done = subprocess.run([sys.executable, "-m", "quorlin.demo", "--no-png", "--output", str(output)], **streams,
                          env=dict(os.environ, MLFLOW_HOME=str(tmp_path / "elsewhere")), timeout=600)
    return done, output


def _files_whole(output):
    listed = json.loads((output / ".quorlin-demo-files.json").read_text())
    assert "report.html" in listed and any(name.startswith("images/diagnose_residual") for name in listed)
    assert all(hashlib.sha256((output / name).read_bytes()).hexdigest() == digest for name, digest in listed.items())
    assert (output / "mlflow_home" / "quorlin.db").exists()


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full: a device that is always full")
def test_the_demo_with_its_standard_error_on_a_full_disk_ends_0_with_its_files_and_account(tmp_path):
    # As `python -m quorlin.demo 2>/dev/full > out.txt`.
    account = tmp_path / "out.txt"
    with open("/dev/full", "w") as full, open(account, "w") as stdout:
        done, output = _run_demo(tmp_path, stdout=stdout, stderr=full)
    said = account.read_text()
    assert done.returncode == 0, said[-3000:]
    assert said.rstrip().endswith("HTML report:    " + str(output / "report.html")), said[-3000:]
    _files_whole(output)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full: a device that is always full")
def test_the_demo_with_its_standard_output_on_a_full_disk_writes_its_files_and_ends_1_saying_why(tmp_path):
    # As `python -m quorlin.demo > /dev/full`: the account is lost, the files are whole.
    with open("/dev/full", "w") as full:
        done, output = _run_demo(tmp_path, stdout=full, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 1, done.stderr[-3000:]
    assert "Traceback" not in done.stderr, done.stderr[-3000:]
    assert done.stderr.endswith("its account on standard output is incomplete, a write failed (No space left on "
                                "device); the files it wrote are whole in " + str(output) + "\n"), done.stderr[-3000:]
    assert "8/8" in done.stderr
    _files_whole(output)
