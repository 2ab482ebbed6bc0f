#!/usr/bin/env bash
# Sets up everything quorlin needs on a fresh Debian machine: system packages, a Python
# environment with the pinned dependency set, the chart libraries from npm, and the native build.
# Safe to run again: every step skips what is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
VENV=${QUORLIN_VENV:-$HOME/.quorlin-venv}
PY=${QUORLIN_PYTHON:-python3}

log() { printf '[setup] %s\n' "$*"; }
. scripts/torch.sh

# pip, quiet on success; on failure its whole log is shown and the setup stops.
pip_quiet() {
  local out
  out=$(mktemp)
  if ! "$VENV/bin/pip" "$@" >"$out" 2>&1; then
    grep -v "is ignored" "$out" >&2
    rm -f "$out"
    echo "[setup] pip $* failed" >&2
    exit 1
  fi
  rm -f "$out"
}

# 1. System packages: Eigen for the native core, Chromium and its driver for PNG export and
#    browser tests, a Java runtime for the local Spark session, ccache for cheap rebuilds.
need_apt=()
for pkg in libeigen3-dev chromium chromium-driver openjdk-17-jre-headless ccache; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need_apt+=("$pkg")
done
if [ ${#need_apt[@]} -gt 0 ]; then
  log "installing Debian packages: ${need_apt[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need_apt[@]}" >/dev/null
fi

# 2. The Python environment.
if [ ! -x "$VENV/bin/python" ]; then
  if ! "$PY" -c 'import sys; sys.exit(sys.version_info < (3, 11))' 2>/dev/null; then
    echo "[setup] quorlin needs Python 3.11 or newer; $PY is $("$PY" -V 2>&1 || echo 'not found')." \
      "Name another with QUORLIN_PYTHON=/path/to/python3.12" >&2
    exit 1
  fi
  log "creating the Python environment in $VENV with $("$PY" -V)"
  "$PY" -m venv "$VENV"
  "$VENV/bin/pip" install -q --upgrade pip
fi
stamp="$VENV/.quorlin-deps"
want=$(sha256sum pyproject.toml | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  log "installing the pinned dependency set (first run takes a few minutes)"
  # PyTorch first: its CPU build where the index has one for this Python (scripts/torch.sh).
  if ! "$VENV/bin/python" -c "import torch" 2>/dev/null; then
    install_torch "$VENV/bin/pip" setup || exit 1
  fi
  reqs=$(mktemp)
  trap 'rm -f "$reqs"' EXIT
  "$VENV/bin/python" - <<'PYEOF' > "$reqs"
import tomllib
cfg = tomllib.load(open("pyproject.toml", "rb"))
deps = list(cfg["project"]["dependencies"])
for extra in ("test", "spark", "docs"):
    deps += cfg["project"]["optional-dependencies"][extra]
deps += cfg["build-system"]["requires"]
deps.append("cython==3.3.2")  # builds scikit-learn-extra
print("\n".join(deps))
PYEOF
  pip_quiet install -r "$reqs"
  # k-medoids (residual clustering): scikit-learn-extra's wheels are built for NumPy 1, so it is
  # compiled here against the installed NumPy 2 (without build isolation, which would fetch
  # another NumPy to build against).
  pip_quiet install --no-build-isolation --no-binary scikit-learn-extra "scikit-learn-extra==0.3.0"
  "$VENV/bin/python" -c "import numpy, pandas, sklearn, xgboost, mlflow, torch" 
  echo "$want" > "$stamp"
fi

# 3. The chart libraries, pinned in the lock file, copied unedited beside the chart package.
FRONT=lumaplot/render/frontend
if [ ! -f "$FRONT/dist/js/echarts.min.js" ] || [ "$FRONT/package-lock.json" -nt "$FRONT/dist/js/echarts.min.js" ]; then
  log "installing the chart libraries from npm"
  (cd "$FRONT" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
  mkdir -p "$FRONT/dist/js"
  cp "$FRONT/node_modules/echarts/dist/echarts.min.js" "$FRONT/dist/js/echarts.min.js"
  cp "$FRONT/node_modules/echarts-gl/dist/echarts-gl.min.js" "$FRONT/dist/js/echarts-gl.min.js"
  cp "$FRONT/node_modules/echarts-wordcloud/dist/echarts-wordcloud.min.js" "$FRONT/dist/js/echarts-wordcloud.min.js"
  cp "$FRONT/node_modules/dat.gui/build/dat.gui.min.js" "$FRONT/dist/js/dat.gui.min.js"
fi

# 4. The native core and the editable install of both packages (incremental in build/).
log "building the native core"
pip_quiet install -e . --no-build-isolation --no-deps
"$VENV/bin/python" -c "import quorlin._native, lumaplot._native"

# 5. The bytecode of both packages and of the tests' helpers, cached once: where the environment
#    forbids writing it (PYTHONDONTWRITEBYTECODE, as CI machines set), every test worker, kernel and
#    child process would otherwise compile the toolkit from source again. Python still reads the
#    cache, and checks each file against its source's time stamp; an up-to-date file is skipped.
#    (The npm tree beside the chart package holds Python 2 build scripts of its own: left out.)
"$VENV/bin/python" -m compileall -q -j 0 --invalidation-mode timestamp -x /node_modules/ quorlin lumaplot tests \
  >/dev/null
log "ready: $VENV/bin/python"
