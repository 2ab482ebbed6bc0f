"""The demo validation run, end to end on a small table, against a store in a temporary folder."""
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest


@pytest.mark.parametrize("task", ["classification", "regression"])
def test_demo_run_writes_report_charts_and_store(tmp_path, monkeypatch, capsys, task):
    from quorlin.demo import run_demo

    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "elsewhere"))
    rng = np.random.default_rng(0)
    n = 400
    frame = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.uniform(size=n),
                          "x3": rng.integers(0, 3, size=n)})
    signal = frame["x1"] + np.sin(3 * frame["x2"]) + 0.3 * frame["x3"]
    frame["y"] = (signal + rng.normal(scale=0.5, size=n) > 0.8).astype(int) if task == "classification" \
        else signal + rng.normal(scale=0.1, size=n)
    written = run_demo(frame, output=str(tmp_path / "out"), png=False)

    assert written["store"] == str(tmp_path / "out" / "mlflow_home")
    assert os.path.exists(os.path.join(written["store"], "quorlin.db"))
    # The caller's own store setting is theirs again once the demo is done.
    assert os.environ["MLFLOW_HOME"] == str(tmp_path / "elsewhere")
    with open(written["report"], encoding="utf-8") as file:
        report = file.read()
    for key in ("data_drift", "diagnose_accuracy_table", "diagnose_residual"):
        assert key in report
    charts = written["charts"]
    assert charts and all(path.endswith(".html") and os.path.exists(path) for path in charts)
    assert any(os.path.basename(path).startswith("diagnose_residual") for path in charts)
    # Progress of the steps, of the zoo's training and of the chart export.
    shown = capsys.readouterr()
    assert "== 7. Charts" in shown.out
    assert "demo: 100%" in shown.err and "8/8" in shown.err
    assert "3/3" in shown.err  # the zoo's three models
    assert re.search(r"charts: 100%%\|[^|]*\| %d/%d " % (len(charts), len(charts)), shown.err)
    # Every file it wrote is guarded: changed by the user, it is never replaced.
    from quorlin.demo import DemoOutputError, check_output

    for path in charts + [written["report"]]:
        kept = pathlib.Path(path).read_bytes()
        pathlib.Path(path).write_text("the user's own")
        with pytest.raises(DemoOutputError, match=re.escape(repr(os.path.relpath(path, written["output"])))):
            check_output(written["output"])
        pathlib.Path(path).write_bytes(kept)
    check_output(written["output"])


@pytest.mark.parametrize("name, meant", [("Foo", None), ("taiwancredit", "TaiwanCredit")])
def test_an_unknown_data_name_is_refused_before_anything_is_created(tmp_path, capsys, name, meant):
    from quorlin.demo import main, run_demo

    output = tmp_path / "out"
    with pytest.raises(SystemExit) as stopped:
        main(["--data", name, "--output", str(output)])
    assert stopped.value.code == 2
    said = capsys.readouterr().err
    assert "error: The specified data does not exist. " + repr(name) + " is not a built-in data set" in said
    assert "'BikeSharing', 'TaiwanCredit', 'SimuCredit', 'CaliforniaHousing'" in said
    assert ("did you mean " + repr(meant) in said) if meant else ("did you mean" not in said)
    assert "Traceback" not in said
    with pytest.raises(RuntimeError, match="^The specified data does not exist. "):
        run_demo(name, output=str(output), png=False)
    assert not output.exists()


def _small_table(n=300):
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.uniform(size=n)})
    frame["y"] = frame["x1"] + np.sin(3 * frame["x2"]) + rng.normal(scale=0.1, size=n)
    return frame


def test_a_second_run_replaces_only_its_own_files_and_lists_its_own_results(tmp_path, monkeypatch, capsys):
    from quorlin.demo import run_demo

    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "elsewhere"))
    output = tmp_path / "out"
    first = run_demo(_small_table(), output=str(output), png=False)
    (output / "notes.txt").write_text("mine")
    capsys.readouterr()
    second = run_demo(_small_table(), output=str(output), png=False)
    said = capsys.readouterr().out
    assert sorted(second["charts"]) == sorted(first["charts"])
    assert (output / "notes.txt").read_text() == "mine"
    listing = said.split("registered in the experiment 'demo':", 1)[1].split("(the store also holds", 1)[0]
    assert len(re.findall(r"^\d+\s", listing, flags=re.MULTILINE)) == 4  # this run's four results
    assert "(the store also holds 4 results of earlier runs)" in said
    assert "in the tracking store as 'demo-QoXGBRegressor'" in said


@pytest.mark.parametrize("theirs", ["report.html", "images/diagnose_accuracy_table.html",
                                    "images/data_drift-density-AGE.html", "images/diagnose_residual.html"])
def test_a_file_of_the_users_is_never_replaced(tmp_path, capsys, theirs):
    from quorlin.demo import DemoOutputError, main, run_demo

    output = tmp_path / "out"
    (output / theirs).parent.mkdir(parents=True, exist_ok=True)
    (output / theirs).write_text("the user's own")
    with pytest.raises(SystemExit) as stopped:
        main(["--output", str(output), "--no-png"])
    assert stopped.value.code == 2
    said = capsys.readouterr().err
    assert repr(theirs) + ", which the demo did not write and would replace" in said and "Traceback" not in said
    with pytest.raises(DemoOutputError):
        run_demo(_small_table(), output=str(output), png=False)
    assert (output / theirs).read_text() == "the user's own"
    assert sorted(p.name for p in output.iterdir()) == sorted({theirs.split("/")[0]})


def test_an_output_that_is_a_file_is_a_usage_error(tmp_path, capsys):
    from quorlin.demo import main

    output = tmp_path / "out.txt"
    output.write_text("x")
    with pytest.raises(SystemExit) as stopped:
        main(["--output", str(output)])
    assert stopped.value.code == 2
    said = capsys.readouterr().err
    assert "is a file, not a folder" in said and "Traceback" not in said


@pytest.mark.parametrize("option", ["--output", "--store"])
@pytest.mark.parametrize("under", ["", "/sub/folder"])
def test_an_output_or_store_at_a_dangling_link_is_refused_naming_it(tmp_path, capsys, under, option):
    from quorlin.demo import DemoOutputError, main, run_demo

    link = tmp_path / "linked"
    link.symlink_to(tmp_path / "nowhere")
    given = {"--output": str(tmp_path / "out"), "--store": str(tmp_path / "store"), option: str(link) + under}
    with pytest.raises(SystemExit) as stopped:
        main(["--output", given["--output"], "--store", given["--store"], "--no-png"])
    assert stopped.value.code == 2
    said = capsys.readouterr().err
    assert repr(str(link)) in said and "a link that leads nowhere" in said and "Traceback" not in said
    assert "give another " + option + "," in said
    with pytest.raises(DemoOutputError, match="a link that leads nowhere"):
        run_demo(_small_table(), output=given["--output"], store=given["--store"], png=False)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["linked"] and not (tmp_path / "nowhere").exists()


@pytest.mark.parametrize("option", ["--output", "--store"])
@pytest.mark.parametrize("kind", ["a file", "a link to a file", "under a file"])
def test_an_output_or_store_at_a_file_is_refused_before_anything_runs(tmp_path, capsys, option, kind):
    from quorlin.demo import DemoOutputError, main, run_demo

    (tmp_path / "plain.txt").write_text("the user's own")
    (tmp_path / "linked.txt").symlink_to(tmp_path / "plain.txt")
    at = {"a file": "plain.txt", "a link to a file": "linked.txt", "under a file": "plain.txt/sub"}[kind]
    given = {"--output": str(tmp_path / "out"), "--store": str(tmp_path / "store"), option: str(tmp_path / at)}
    with pytest.raises(SystemExit) as stopped:
        main(["--output", given["--output"], "--store", given["--store"], "--no-png"])
    assert stopped.value.code == 2
    said = capsys.readouterr()
    what = option[2:]
    refusal = (f"The {what} {given[option]!r} " + (f"lies under {str(tmp_path / 'plain.txt')!r}, a file"
                                                    if kind == "under a file" else "is " + kind)
               + f", not a folder: give {option} a folder (it is created when missing).")
    assert refusal in said.err and "Traceback" not in said.err and "== 1." not in said.out
    with pytest.raises(DemoOutputError, match="not a folder"):
        run_demo(_small_table(), output=given["--output"], store=given["--store"], png=False)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["linked.txt", "plain.txt"]
    assert (tmp_path / "plain.txt").read_text() == "the user's own"


def test_a_file_the_user_changed_is_refused_as_changed(tmp_path, monkeypatch, capsys):
    from quorlin.demo import DemoOutputError, check_output, run_demo

    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "elsewhere"))
    output = tmp_path / "out"
    run_demo(_small_table(), output=str(output), png=False)
    (output / "report.html").write_text("edited")
    (output / "images" / "data_drift-x9.html").write_text("the user's own")
    with pytest.raises(DemoOutputError) as refused:
        check_output(str(output))
    assert ("holds 'images/data_drift-x9.html', which the demo did not write and would replace; and 'report.html', "
            "which was changed since the demo wrote it and would be replaced: give another --output, or move "
            "those files away.") in str(refused.value)


def test_a_run_removes_the_drafts_that_killed_runs_left(tmp_path, monkeypatch):
    from quorlin.demo import run_demo

    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "elsewhere"))
    output = tmp_path / "out"
    output.mkdir()
    ended = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
    gone = ended.stdout.strip()
    # The parent's tag: a process that still runs, whose drafts stay.
    with open(f"/proc/{os.getppid()}/stat") as stat:
        running = "%d-%s-" % (os.getppid(), stat.read().rsplit(")", 1)[1].split()[19])
    random = "-0123456789abcdef"
    left = {".quorlin-demo-writing-" + gone + "-12345" + random: True, ".quorlin-demo-writing-a1b2c3_d": True,
            ".quorlin-demo-files-" + gone + "-12345" + random: False,
            ".quorlin-demo-writing-" + running + "fedcba9876543210": True}
    for name, folder in left.items():
        (output / name).mkdir() if folder else (output / name).write_text("{")
    (output / (".quorlin-demo-writing-" + gone + "-1" + random)).symlink_to(tmp_path / "elsewhere", True)
    run_demo(_small_table(), output=str(output), png=False)
    assert sorted(name for name in os.listdir(output) if name.startswith(".quorlin-demo-")) == sorted(
        [".quorlin-demo-files.json", ".quorlin-demo-writing-" + running + "fedcba9876543210",
         ".quorlin-demo-writing-" + gone + "-1" + random])


def _plant(output, outside, kind):
    """Put into the output folder what the case ``kind`` names; returns the name the refusal
    must give."""
    (output / "images").mkdir(parents=True)
    if kind == "linked list":
        (output / ".quorlin-demo-files.json").symlink_to(outside / "victim.txt")
        return ".quorlin-demo-files.json"
    if kind == "dangling report link":
        (output / "report.html").symlink_to(outside / "new.html")
        return "report.html"
    if kind == "linked images folder":
        (output / "images").rmdir()
        (output / "images").symlink_to(outside, target_is_directory=True)
        return "images"
    if kind == "linked chart":
        (output / "images" / "data_drift-summary.html").symlink_to(outside / "victim.txt")
        return "images/data_drift-summary.html"
    # A list of the demo's that names a file of the user's: of an earlier form (names alone),
    # or with a digest of other content.
    (output / "report.html").write_text("the user's own")
    listed = ["report.html"] if kind == "list of names" else {"report.html": "0" * 64}
    (output / ".quorlin-demo-files.json").write_text(json.dumps(listed))
    return "report.html"


@pytest.mark.parametrize("kind", ["linked list", "dangling report link", "linked images folder", "linked chart",
                                  "list of names", "list with another digest"])
def test_a_planted_link_or_list_is_refused_naming_it(tmp_path, capsys, kind):
    from quorlin.demo import main

    output, outside = tmp_path / "out", tmp_path / "outside"
    outside.mkdir()
    (outside / "victim.txt").write_text("outside")
    name = _plant(output, outside, kind)
    before = sorted(str(path.relative_to(tmp_path)) for path in tmp_path.rglob("*"))
    with pytest.raises(SystemExit) as stopped:
        main(["--output", str(output), "--no-png"])
    assert stopped.value.code == 2
    said = capsys.readouterr().err
    refused = {"list with another digest": ", which was changed since the demo wrote it"}
    assert "holds " + repr(name) + (" as a link" if "link" in kind else refused.get(kind, ", which the demo did not "
                                                                                        "write")) in said
    assert "Traceback" not in said
    assert (outside / "victim.txt").read_text() == "outside"
    assert sorted(str(path.relative_to(tmp_path)) for path in tmp_path.rglob("*")) == before


def test_the_same_run_goes_again_after_an_interruption_in_the_chart_step(tmp_path, monkeypatch):
    import quorlin.demo as demo

    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "elsewhere"))
    output = tmp_path / "out"
    # A feature name with path separators names chart files inside images/ all the same.
    table = _small_table().rename(columns={"x2": "x/../../x2"})
    save = demo._save_quietly
    calls = []

    def interrupted(*args):
        calls.append(args)
        if len(calls) == 3:
            raise KeyboardInterrupt
        save(*args)

    monkeypatch.setattr(demo, "_save_quietly", interrupted)
    with pytest.raises(KeyboardInterrupt):
        demo.run_demo(table, output=str(output), png=False)
    # The report and the two charts written before the interruption, each with its digest.
    listed = json.loads((output / ".quorlin-demo-files.json").read_text())
    assert len(listed) == 3 and "report.html" in listed
    assert all(hashlib.sha256((output / name).read_bytes()).hexdigest() == digest for name, digest in listed.items())
    assert sorted(path.name for path in output.iterdir()) == [".quorlin-demo-files.json", "images", "mlflow_home",
                                                              "report.html"]
    monkeypatch.setattr(demo, "_save_quietly", save)
    written = demo.run_demo(table, output=str(output), png=False)
    assert sorted(json.loads((output / ".quorlin-demo-files.json").read_text())) == sorted(
        ["report.html"] + [os.path.relpath(path, output) for path in written["charts"]])
    assert all(os.path.dirname(path) == str(output / "images") for path in written["charts"])
    safe = "data_drift-density-x_.._.._x2-" + hashlib.sha256(b"density-x/../../x2").hexdigest()[:8] + ".html"
    assert str(output / "images" / safe) in written["charts"]
    assert sorted(str(path.relative_to(tmp_path)) for path in tmp_path.rglob("*") if "mlflow_home" not in str(path)
                  and "elsewhere" not in str(path)) == sorted(
        ["out", "out/.quorlin-demo-files.json", "out/images", "out/report.html"]
        + [os.path.relpath(path, tmp_path) for path in written["charts"]])


def test_the_demo_with_its_output_closed_finishes_its_files_without_a_traceback(tmp_path):
    # As `python -m quorlin.demo --no-png | head -3`: the reader goes after a few lines.
    output = tmp_path / "out"
    demo = subprocess.Popen([sys.executable, "-m", "quorlin.demo", "--no-png", "--output", str(output)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, MLFLOW_HOME=str(tmp_path / "elsewhere")))
    first = [demo.stdout.readline() for _ in range(3)]
    demo.stdout.close()
    _, said = demo.communicate(timeout=600)
    assert first[1] == "== 1. Data set\n"
    assert demo.returncode == 0 and "Traceback" not in said and "Error" not in said, said[-3000:]
    listed = json.loads((output / ".quorlin-demo-files.json").read_text())
    assert "report.html" in listed and any(name.startswith("images/diagnose_residual") for name in listed)
    assert all(hashlib.sha256((output / name).read_bytes()).hexdigest() == digest for name, digest in listed.items())


def test_the_demo_with_its_standard_error_closed_finishes_its_files_and_its_account(tmp_path):
    # As `python -m quorlin.demo --no-png > out.txt 2>&1 | head -1` with the streams the other way
    # round: the progress lines' reader goes after the first line, the account goes to a file.
    output, account = tmp_path / "out", tmp_path / "out.txt"
    with open(account, "w") as stdout:
        demo = subprocess.Popen([sys.executable, "-m", "quorlin.demo", "--no-png", "--output", str(output)],
                                stdout=stdout, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, MLFLOW_HOME=str(tmp_path / "elsewhere")))
        first = demo.stderr.readline()
        demo.stderr.close()
        demo.wait(timeout=600)
    assert first.startswith("demo:")
    said = account.read_text()
    assert demo.returncode == 0, said[-3000:]
    assert said.rstrip().endswith("HTML report:    " + str(output / "report.html")), said[-3000:]
    listed = json.loads((output / ".quorlin-demo-files.json").read_text())
    assert "report.html" in listed and any(name.startswith("images/diagnose_residual") for name in listed)
    assert all(hashlib.sha256((output / name).read_bytes()).hexdigest() == digest for name, digest in listed.items())
