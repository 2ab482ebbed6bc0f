"""The wheel that `pip wheel .` and `pip install .` build carries what the
packages read at run time, under the package's own version. (The full check,
installing it in a fresh environment, is scripts/check-wheel.sh.)"""
import email.parser
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import quorlin

ROOT = Path(__file__).resolve().parents[1]
SHIPPED = [
    "lumaplot/render/frontend/dist/js/echarts.min.js",
    "lumaplot/render/frontend/dist/js/echarts-gl.min.js",
    "lumaplot/render/frontend/dist/js/echarts-wordcloud.min.js",
    "lumaplot/render/frontend/dist/js/dat.gui.min.js",
    "lumaplot/render/frontend/dist/js/echarts_plugin.js",
    "lumaplot/render/frontend/dist/js/echarts_general_plugin.js",
    "lumaplot/render/frontend/dist/js/echarts_inner_plugin.js",
    "lumaplot/render/frontend/dist/js/echarts_gl_plugin.js",
    "lumaplot/render/frontend/dist/js/echarts_theme.js",
    "lumaplot/render/frontend/dist/js/utils.js",
    "lumaplot/render/frontend/dist/css/inner_html.css",
    "quorlin/data/dataset/TaiwanCredit.csv",
    "quorlin/dashboard/images/logo.jpg",
]


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    if shutil.which("flock") is None:
        pytest.skip("flock is needed to share the build directory")
    out = tmp_path_factory.mktemp("dist")
    # The build directory is the editable build's, so this rebuilds nothing; the lock
    # keeps it from running beside another build.
    done = subprocess.run(
        ["flock", "/tmp/quorlin-build.lock", sys.executable, "-m", "pip", "wheel", str(ROOT),
         "--no-build-isolation", "--no-deps", "-q", "-w", str(out)],
        capture_output=True, text=True, timeout=1800, cwd=ROOT)
    assert done.returncode == 0, done.stderr[-3000:]
    (path,) = out.glob("quorlin-*.whl")
    return path


def test_wheel_carries_chart_libraries_hooks_data_and_native_modules(wheel):
    names = set(zipfile.ZipFile(wheel).namelist())
    assert [name for name in SHIPPED if name not in names] == []
    for package in ("quorlin", "lumaplot"):
        assert any(n.startswith(package + "/_native.") and n.endswith(".so") for n in names)
    # The npm tree and the build stay out.
    assert not any("node_modules" in n or n.startswith("build/") for n in names)
    sizes = {info.filename: info.file_size for info in zipfile.ZipFile(wheel).infolist()}
    source = ROOT / "lumaplot/render/frontend/dist/js/echarts.min.js"
    assert sizes["lumaplot/render/frontend/dist/js/echarts.min.js"] == os.path.getsize(source)


def test_distribution_version_is_the_package_version(wheel):
    archive = zipfile.ZipFile(wheel)
    (metadata,) = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
    fields = email.parser.Parser().parsestr(archive.read(metadata).decode("utf-8"))
    assert fields["Name"] == "quorlin"
    assert fields["Version"] == quorlin.__version__
    assert wheel.name.startswith("quorlin-%s-" % quorlin.__version__)
