#!/usr/bin/env bash
# Sets up the machine (see setup.sh) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VENV=${QUORLIN_VENV:-$HOME/.quorlin-venv}
# One worker per core, as many as the free memory holds; QUORLIN_TEST_WORKERS sets the count.
workers=${QUORLIN_TEST_WORKERS:-$("$VENV/bin/python" scripts/worker_count.py)}
# Each test worker gets one OpenMP thread: with several workers, the boosting libraries'
# default of one thread per core oversubscribes the machine and slows fits a hundredfold.
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-1}
export QUORLIN_NUM_THREADS=${QUORLIN_NUM_THREADS:-1}  # the same for our own kernels
# A whole run also builds the documentation site after the suite, from the example notebooks as
# the suite ran them (their tests keep each executed notebook there).
if [ "$#" -eq 0 ]; then
  export QUORLIN_EXECUTED_NOTEBOOKS="$PWD/build/docs/executed"
  rm -rf "$QUORLIN_EXECUTED_NOTEBOOKS"
fi
# A whole run (no arguments) also runs the native tests against the sanitizer build. The build
# runs beside the suite at the lowest priority: it takes the time the workers leave idle (waits on
# browsers, kernels and child processes, the last files of the run) and gives way to them
# otherwise. Its tests run after the suite, at the usual priority (they start child processes
# that must finish within their timeouts).
san_pid=""
if [ "$#" -eq 0 ]; then
  san_log=$(mktemp)
  # In a session of its own, so that a run stopped early stops the build too; two compile jobs at
  # most, so that the build's memory stays small beside the workers'. Where the kernel shares the
  # cores between sessions first (autogroup, as Debian's and Ubuntu's do), a process's nice value
  # only ranks it within its session, and the build's session would take as much of the cores as
  # the whole suite: the session itself is given the lowest priority as well.
  QUORLIN_VENV="$VENV" QUORLIN_SANITIZE_JOBS=${QUORLIN_SANITIZE_JOBS:-2} \
    setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null
                    exec nice -n 19 bash scripts/sanitize.sh --build-only' >"$san_log" 2>&1 &
  san_pid=$!
  trap 'kill -- "-$san_pid" 2>/dev/null || true' EXIT
fi
# A test file runs whole on one worker, so the tests of a file share their fixtures and store.
# The files go to the workers in the order of the collection, the longest first, those that wait
# on a browser or a server interleaved with those that compute (see tests/conftest.py), so that no
# long file is left to run alone at the end and the cores are not left idle by waits side by side.
# pytest's own exit status is the result: a run that collects no test fails as well.
set +e
"$VENV/bin/python" -m pytest -n "$workers" --dist loadfile --no-loadscope-reorder -q -p no:cacheprovider "$@"
rc=$?
set -e
if [ "$#" -eq 0 ]; then
  set +e
  QUORLIN_VENV="$VENV" bash scripts/docs.sh
  docs=$?
  set -e
  if [ "$rc" -eq 0 ]; then rc=$docs; fi
fi
if [ -n "$san_pid" ]; then
  set +e
  wait "$san_pid"
  trap - EXIT
  cat "$san_log"
  rm -f "$san_log"
  # The build is in place (or its failure is shown again): this runs the native tests.
  QUORLIN_VENV="$VENV" bash scripts/sanitize.sh
  san=$?
  set -e
  if [ "$rc" -eq 0 ]; then rc=$san; fi
fi
exit "$rc"
