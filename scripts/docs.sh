#!/usr/bin/env bash
# Builds the documentation site into build/docs/html (open build/docs/html/index.html in a
# browser): the user guide, the example notebooks with their outputs and the API reference from
# the docstrings, with Sphinx's warnings as errors.
#
# The notebooks are shown with the outputs of their run in the test suite, which keeps them in
# $QUORLIN_EXECUTED_NOTEBOOKS (scripts/test.sh points it at build/docs/executed). A notebook whose
# kept run is missing, or older than its source, is run again here first (through its test, in a
# fresh kernel with a temporary tracking store, as the suite runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${QUORLIN_VENV:-$HOME/.quorlin-venv}
PY="$VENV/bin/python"
OUT=build/docs
export QUORLIN_EXECUTED_NOTEBOOKS=${QUORLIN_EXECUTED_NOTEBOOKS:-$OUT/executed}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-1}
export QUORLIN_NUM_THREADS=${QUORLIN_NUM_THREADS:-1}

"$PY" -c "import sphinx, numpydoc, myst_nb, pydata_sphinx_theme" 2>/dev/null || {
  echo "[docs] the documentation tools are missing: run bash scripts/setup.sh (it installs the docs extra)" >&2
  exit 1
}

# The notebooks without a kept run of their current source.
stale=$("$PY" - <<'PYEOF'
import os, sys
from pathlib import Path
sys.path.insert(0, "tests/examples")
import nbformat
from notebooks import SOURCE_DIGEST, notebook_paths, source_digest
kept = Path(os.environ["QUORLIN_EXECUTED_NOTEBOOKS"])
for path in notebook_paths():
    copy = kept / path.name
    fresh = copy.is_file() and nbformat.read(copy, as_version=4).metadata.get(SOURCE_DIGEST) == \
        source_digest(nbformat.read(path, as_version=4))
    if not fresh:
        print(path.stem)
PYEOF
)
if [ -n "$stale" ]; then
  echo "[docs] running the notebooks without a kept run:" $stale
  workers=$(nproc); [ "$workers" -gt 4 ] && workers=4
  "$PY" -m pytest -q -p no:cacheprovider -n "$workers" --dist loadfile tests/examples \
    -k "$(echo $stale | sed 's/ / or /g')"
fi

# Sphinx reads a copy of docs/ with the executed notebooks beside it, and writes the reference's
# pages into that copy, never into the repository's docs/.
rm -rf "$OUT/source" "$OUT/html"
mkdir -p "$OUT/source"
cp -r docs/. "$OUT/source/"
# The dashboard's panels draw only in a running notebook: their widgets' state is left out, and
# with it the scripts from the network that would try to draw them.
"$PY" - "$QUORLIN_EXECUTED_NOTEBOOKS" "$OUT/source/examples" <<'PYEOF'
import sys
from pathlib import Path
import nbformat
for path in sorted(Path(sys.argv[1]).glob("*.ipynb")):
    nb = nbformat.read(path, as_version=4)
    nb.metadata.pop("widgets", None)
    nbformat.write(nb, Path(sys.argv[2]) / path.name)
PYEOF
# The examples are asked for: a notebook whose run went missing stops the build, naming it.
"$PY" -m sphinx -W --keep-going -q -j auto -D examples_required=1 -b html -d "$OUT/doctrees" "$OUT/source" "$OUT/html"
echo "[docs] built: $OUT/html/index.html"
