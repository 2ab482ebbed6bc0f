"""The README's quick start runs as it stands."""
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
