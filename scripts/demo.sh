#!/usr/bin/env bash
# Sets up the machine (see setup.sh) and runs the demo validation job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VENV=${QUORLIN_VENV:-$HOME/.quorlin-venv}
exec "$VENV/bin/python" -m quorlin.demo "$@"
