#!/usr/bin/env bash
# Builds both native modules with the address and undefined-behaviour sanitizers in their own
# folder (build/sanitize, apart from the editable build) and runs the native tests against that
# build. Extra arguments go to pytest; --build-only (first) builds without testing.
#
#   bash scripts/sanitize.sh            # build (incremental) and test
#   bash scripts/sanitize.sh --build-only
#   QUORLIN_VENV=/path/to/venv bash scripts/sanitize.sh -x
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${QUORLIN_VENV:-$HOME/.quorlin-venv}
PY="$VENV/bin/python"
BUILD=build/sanitize

for tool in cmake ninja g++; do
  command -v "$tool" >/dev/null || { echo "[sanitize] $tool is needed" >&2; exit 1; }
done

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_SANITIZE=ON \
    -DPython_EXECUTABLE="$PY" >/dev/null
fi
# QUORLIN_SANITIZE_JOBS caps the compile jobs (each takes up to 1.4 GB): the test command sets it
# when the build runs beside the suite.
ninja -C "$BUILD" ${QUORLIN_SANITIZE_JOBS:+-j "$QUORLIN_SANITIZE_JOBS"} quorlin_native lumaplot_native >/dev/null
[ "${1:-}" = "--build-only" ] && exit 0

# The interpreter is not built with the sanitizer, so its runtime is loaded first, with the C++
# library, whose exception entry points the sanitizer must find at start-up. Leak checks are
# off: the interpreter keeps memory until exit by design. Allocations that fail return null,
# so that the kernels' own out-of-memory path (MemoryError) is what runs.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QUORLIN_NATIVE_DIR="$PWD/$BUILD"
export OMP_NUM_THREADS=1
exec "$PY" -m pytest -q -p no:cacheprovider tests/native "$@"
