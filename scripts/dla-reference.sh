#!/usr/bin/env bash
# Grows the reference ensemble of lattice DLA again and writes the table the
# analysis calibrates its dimensions against (analysis/DlaReference.inc).
# About half a minute on eight cores.
#
#   scripts/dla-reference.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target dla_reference
"$build/bin/dla_reference" > "$here/analysis/DlaReference.inc.new"
mv "$here/analysis/DlaReference.inc.new" "$here/analysis/DlaReference.inc"
