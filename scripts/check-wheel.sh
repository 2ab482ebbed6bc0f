#!/usr/bin/env bash
# Checks the non-editable install: builds the wheel (as `pip wheel .` and `pip install .` do),
# installs it with its dependencies in a fresh environment, imports both packages from there,
# checks that the distribution's version is quorlin.__version__ and that the chart libraries
# and hook scripts came along, and renders one chart page with the network unreachable, which
# headless Chromium must draw.
#
#   bash scripts/check-wheel.sh            (after scripts/setup.sh)
#
# The fresh environment reuses pip's cache, so after the first run it takes about a minute or
# two, most of it unpacking the dependency set.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
VENV=${QUORLIN_VENV:-$HOME/.quorlin-venv}
PY=${QUORLIN_PYTHON:-python3}
WORK=$(mktemp -d -t quorlin-wheel-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

log() { printf '[check-wheel] %s\n' "$*"; }
. scripts/torch.sh

# pip, quiet on success; on failure its log is shown and the check stops.
pip_quiet() {
  local pip=$1 out
  shift
  out=$(mktemp)
  if ! "$pip" "$@" >"$out" 2>&1; then
    grep -v "is ignored" "$out" >&2
    rm -f "$out"
    echo "[check-wheel] pip $* failed" >&2
    exit 1
  fi
  rm -f "$out"
}

log "building the wheel"
# The build directory is shared with the editable build: serialise, as dev-build.sh does.
pip_quiet flock /tmp/quorlin-build.lock "$VENV/bin/pip" wheel . --no-build-isolation --no-deps -w "$WORK/dist"
WHEEL=$(ls "$WORK"/dist/quorlin-*.whl)
log "built $(basename "$WHEEL")"

log "installing it in a fresh environment"
"$PY" -m venv "$WORK/venv"
# PyTorch first, as the setup takes it (its CPU build where the index has one for this Python).
install_torch "$WORK/venv/bin/pip" check-wheel || exit 1
pip_quiet "$WORK/venv/bin/pip" install "$WHEEL"

log "importing both packages and rendering a chart page offline"
mkdir -p "$WORK/run"
cd "$WORK/run"
# An unreachable proxy makes the chart package's network probe fail at once, so pages carry
# the installed copies of the chart libraries.
HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost \
  "$WORK/venv/bin/python" - "$WORK/venv" <<'PYEOF'
import importlib.metadata
import os
import shutil
import sys
import time

venv = os.path.realpath(sys.argv[1])
import lumaplot
import quorlin
import quorlin._native
import lumaplot._native
from lumaplot.render.frontend import html_template

for module in (quorlin, lumaplot, quorlin._native, lumaplot._native):
    assert os.path.realpath(module.__file__).startswith(venv), module.__file__
installed = importlib.metadata.version("quorlin")
assert installed == quorlin.__version__, (installed, quorlin.__version__)

dist = os.path.join(os.path.dirname(lumaplot.__file__), "render", "frontend", "dist")
shipped = ["js/echarts.min.js", "js/echarts-gl.min.js", "js/echarts-wordcloud.min.js",
           "js/dat.gui.min.js", "js/echarts_plugin.js", "js/echarts_general_plugin.js",
           "js/echarts_inner_plugin.js", "js/utils.js", "css/inner_html.css"]
missing = [name for name in shipped if not os.path.getsize(os.path.join(dist, name))]
assert not missing, missing
assert not html_template.network_available

fig = lumaplot.barplot(x=["a", "b", "c"], y=[3.0, 1.0, 2.0])
page = os.path.abspath("bar")
lumaplot.lumaplot_save(fig.render(), file_name=page, format="html")
text = open(page + ".html", encoding="utf-8").read()
assert "cdnjs.cloudflare.com" not in text and 'version="5.5.0"' in text

binary, driver_path = shutil.which("chromium"), shutil.which("chromedriver")
if binary is None or driver_path is None:
    print("quorlin", installed, "installed; Chromium not found, the page was not drawn")
    sys.exit(0)
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

options = Options()
options.binary_location = binary
for argument in ("--headless", "--disable-gpu", "--host-resolver-rules=MAP * ~NOTFOUND",
                 "--user-data-dir=" + os.path.abspath("profile")):
    options.add_argument(argument)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
browser = webdriver.Chrome(service=Service(driver_path), options=options)
try:
    browser.get("file://" + page + ".html")
    deadline = time.time() + 20
    drawn = 0
    while time.time() < deadline and drawn == 0:
        drawn = browser.execute_script(
            "var c = document.querySelector('canvas');"
            "if (!c) { return 0; }"
            "var d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data, n = 0;"
            "for (var i = 3; i < d.length; i += 4) { if (d[i] > 0) { n++; } }"
            "return n;")
        time.sleep(0.2)
finally:
    browser.quit()
assert drawn > 1000, drawn
print("quorlin", installed, "installed from the wheel; chart page drawn offline")
PYEOF
log "done"
