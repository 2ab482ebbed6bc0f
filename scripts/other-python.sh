#!/usr/bin/env bash
# Runs the test suite (or the pytest arguments given after the version) on another Python than
# the one CI runs, in an environment of that Python's own, set up first as setup.sh sets one up.
#
#   bash scripts/other-python.sh 3.12                         # the whole suite on Python 3.12
#   bash scripts/other-python.sh 3.13 tests/lumaplot/render   # some tests on Python 3.13
#
# The interpreter is QUORLIN_PYTHON when set, else python<version> on the search path, else the
# newest <version>.* that pyenv has; the environment is QUORLIN_VENV, else ~/.quorlin-venv-<version>.
# QUORLIN_TEST_WORKERS sets the number of test workers (test.sh's default otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -lt 1 ] || ! [[ "$1" =~ ^3\.[0-9]+$ ]]; then
  echo "usage: bash scripts/other-python.sh 3.12 [pytest arguments]" >&2
  exit 2
fi
version=$1
shift
is_version() {  # whether $1 runs, and is Python $version
  [ -n "$1" ] && "$1" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$version'.split('.'))))" \
    >/dev/null 2>&1
}
py=${QUORLIN_PYTHON:-}
if [ -z "$py" ]; then
  # (A pyenv shim of a version that is not selected is on the path, and does not run.)
  candidates=("$(command -v "python$version" || true)")
  if command -v pyenv >/dev/null 2>&1; then
    found=$(ls -d "$(pyenv root)/versions/$version".* 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$found" ] && candidates+=("$found/bin/python")
  fi
  for candidate in "${candidates[@]}"; do
    if is_version "$candidate"; then py=$candidate; break; fi
  done
fi
if ! is_version "$py"; then
  echo "[other-python] no Python $version found (${py:-not on the search path, nor in pyenv}):" \
    "install it, or name it with QUORLIN_PYTHON=/path/to/python$version" >&2
  exit 1
fi
export QUORLIN_PYTHON=$py
export QUORLIN_VENV=${QUORLIN_VENV:-$HOME/.quorlin-venv-$version}
echo "[other-python] $("$py" -V) ($py), environment $QUORLIN_VENV"
# The native tests against the sanitizer build, which test.sh adds to a whole run, are the C++
# core's, the same on every Python: left to CI.
[ "$#" -gt 0 ] || set -- tests
exec bash scripts/test.sh "$@"
