#!/usr/bin/env bash
# Steps per second of whole default runs (135 x 135 cells, 2000 agents,
# threshold 7, setup timed, pooled over 30 seeds) for the numpy account of the
# rules and, in the same invocation, for the C++ fast step and the literal
# step, with the ratios fast / numpy and literal / numpy. The machine's
# load changes from minute to minute, so only ratios taken in one invocation
# are worth comparing; run it a few times.
#
#   bench/numpy-compare.sh BUILD_DIR [SEEDS]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [SEEDS]" >&2
  exit 2
fi
build=$1
seeds=${2:-30}
here=$(dirname "$0")
# Debian's interpreter, the one its python3-numpy serves.
python=${PYTHON:-/usr/bin/python3}

for program in "$build/bin/whole_run_bench" "$build/bin/vicsek-szalay-run"; do
  if [ ! -x "$program" ]; then
    echo "$0: no $program (build the default preset first)" >&2
    exit 1
  fi
done
if ! "$python" -c 'import numpy' 2>/dev/null; then
  echo "$0: $python has no numpy (scripts/install-deps.sh installs python3-numpy)" >&2
  exit 1
fi

numpy_out=$("$python" "$here/numpy/reference.py" --seeds "$seeds" --runner "$build/bin/vicsek-szalay-run")
echo "$numpy_out"
cpp_out=$("$build/bin/whole_run_bench" --field 135 --seeds "$seeds" --rows world,fast --unpainted)
echo "$cpp_out"

# The steps/s column of a row: the next to last field of its line.
rate() { awk -v title="$2" 'index($0, title) == 1 { print $(NF - 1) }' <<<"$1"; }
numpy=$(sed -n 's/^numpy reference:.* \([0-9][0-9]*\) steps\/s$/\1/p' <<<"$numpy_out")
fast=$(rate "$cpp_out" "fast step")
literal=$(rate "$cpp_out" "window's step")
if [ -z "$numpy" ] || [ -z "$fast" ] || [ -z "$literal" ]; then
  echo "$0: could not read the steps/s of every row" >&2
  exit 1
fi

echo
printf '%-26s %12s %12s\n' "whole default runs" "steps/s" "x numpy"
printf '%-26s %12s %12s\n' "numpy reference" "$numpy" "1.0"
awk -v n="$numpy" -v f="$fast" -v d="$literal" 'BEGIN {
  printf "%-26s %12s %12.1f\n", "C++ literal step", d, d / n
  printf "%-26s %12s %12.1f\n", "C++ fast step", f, f / n
}'
