# Sourced by setup.sh and check-wheel.sh: PyTorch, installed before the rest of the pinned set so
# that nothing else pulls in a build of its own choosing. The CPU build where the package index (or
# a folder of wheels pip is given) has one for the environment's Python, as this kind of machine has
# for 3.11; the pinned release otherwise, which plain PyPI serves on Linux x86_64 as its build with
# CUDA, several GB of libraries: said before it starts.
#
#   install_torch PIP TAG     (TAG starts each line said; a failure shows pip's log and returns 1)
TORCH_VERSION=2.13.0

install_torch() {
  local pip=$1 tag=$2 out want
  out=$(mktemp)
  if "$pip" install --dry-run -q "torch==$TORCH_VERSION+cpu" >"$out" 2>&1; then
    want="torch==$TORCH_VERSION+cpu"
  elif grep -q "No matching distribution found\|ResolutionImpossible" "$out"; then
    want="torch==$TORCH_VERSION"
    echo "[$tag] no CPU build of torch $TORCH_VERSION for $("$(dirname "$pip")/python" -V) on the package" \
      "index: installing $want (on Linux x86_64 the build with CUDA: about 5 GB in the environment, against" \
      "0.8 GB for the CPU build)"
  else
    grep -v "is ignored" "$out" >&2
    rm -f "$out"
    echo "[$tag] pip could not look up torch==$TORCH_VERSION+cpu (above); the pinned dependency set needs torch $TORCH_VERSION" >&2
    return 1
  fi
  if ! "$pip" install -q "$want" >"$out" 2>&1; then
    grep -v "is ignored" "$out" >&2
    rm -f "$out"
    echo "[$tag] pip install $want failed" >&2
    return 1
  fi
  rm -f "$out"
}
