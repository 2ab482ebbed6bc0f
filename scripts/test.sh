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
# A test file runs whole on one worker, so the tests of a file share their fixtures and store.
# pytest's own exit status is the result: a run that collects no test fails as well.
set +e
"$VENV/bin/python" -m pytest -n "$workers" --dist loadfile -q -p no:cacheprovider "$@"
rc=$?
set -e
# A whole run (no arguments) also runs the native tests against the sanitizer build.
if [ "$#" -eq 0 ]; then
  set +e
  QUORLIN_VENV="$VENV" bash scripts/sanitize.sh
  san=$?
  set -e
  if [ "$rc" -eq 0 ]; then rc=$san; fi
fi
exit "$rc"
