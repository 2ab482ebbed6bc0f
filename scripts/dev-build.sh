#!/usr/bin/env bash
# Incremental rebuild of the native modules for development; serialised so that several
# builds started at once do not trip over each other in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${QUORLIN_VENV:-$HOME/.quorlin-venv}
exec flock /tmp/quorlin-build.lock "$VENV/bin/pip" install -q -e . --no-build-isolation --no-deps
