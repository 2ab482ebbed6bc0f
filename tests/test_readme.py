"""The README's quick start runs as it stands, and its dashboard cell runs twice in one kernel."""
import os
import re
import subprocess
import sys
from pathlib import Path

README = Path(__file__).resolve().parents[1] / "README.md"


def quick_start_code():
    text = README.read_text(encoding="utf-8")
    section = text.split("## Quick start", 1)[1].split("\n## ", 1)[0]
    (code,) = re.findall(r"```python\n(.*?)```", section, flags=re.DOTALL)
    return code


def dashboard_code():
    text = README.read_text(encoding="utf-8")
    cells = [code for code in re.findall(r"```python\n(.*?)```", text, flags=re.DOTALL) if "Experiment(" in code]
    assert len(cells) == 1
    return cells[0]


def test_quick_start_runs_verbatim(tmp_path):
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    done = subprocess.run([sys.executable, "-c", quick_start_code()], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "GAP" in done.stdout
    report = (tmp_path / "report.html").read_text(encoding="utf-8")
    assert "Report: quick-start" in report and '"accuracy"' in report and '"residual"' in report
    assert list((tmp_path / "images").glob("diagnose_residual*.html"))
    assert (tmp_path / "mlflow_home").is_dir()


def test_dashboard_cell_runs_twice_in_one_kernel(tmp_path):
    # One interpreter, the cell run twice as a notebook kernel would; the panel is built, not shown.
    program = f"cell = {dashboard_code()!r}\nfor _ in range(2):\n    exec(cell, {{}})\nprint('ran twice')\n"
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    done = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.splitlines()[-1] == "ran twice"
